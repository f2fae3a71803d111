// The status panel's log: the newest entry on top, and the date-time stamp that results carry.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace common {

// The new text of the panel: the entry, CR LF, the previous text, and one more CR LF.
[[nodiscard]] QString addStatusEntry(QStringView entry, QStringView previous);

// The locale's short date and long time (with seconds, without the time zone).
[[nodiscard]] QString dateTimeStamp(const QDateTime &when, const QLocale &locale = QLocale());

} // namespace common
