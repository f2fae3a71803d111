#include "statuspanel.h"

#include <QRegularExpression>

namespace common {

QString droppedEntriesText(qint64 dropped)
{
    return QStringLiteral("(%1 older %2 no longer shown: the panel keeps the newest %3)")
        .arg(dropped)
        .arg(dropped == 1 ? QStringLiteral("entry is") : QStringLiteral("entries are"))
        .arg(statusPanelEntries);
}

QString dateTimeStamp(const QDateTime &when, const QLocale &locale)
{
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // The long format may name the time zone ("t", "tt", …); a general date has none.
    static const QRegularExpression zone(QStringLiteral("\\s*t+\\b"));
    timeFormat.remove(zone);
    return locale.toString(when.date(), QLocale::ShortFormat) + u' '
        + locale.toString(when.time(), timeFormat.trimmed());
}

} // namespace common
