// The status panel's log: the newest entry on top, how many it keeps, and the date-time stamp that
// results carry.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace common {

// The panel keeps the newest entries up to this many; one more entry at the bottom says how many
// older ones were dropped, so a gateway that never stops talking cannot fill the memory.
inline constexpr int statusPanelEntries = 10000;
[[nodiscard]] QString droppedEntriesText(qint64 dropped);

// The locale's short date and long time (with seconds, without the time zone).
[[nodiscard]] QString dateTimeStamp(const QDateTime &when, const QLocale &locale = QLocale());

} // namespace common
