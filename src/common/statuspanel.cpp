#include "statuspanel.h"

#include "textfile.h"

#include <QRegularExpression>

namespace common {

QString addStatusEntry(QStringView entry, QStringView previous)
{
    QString text;
    text.reserve(entry.size() + previous.size() + 4);
    text += entry;
    text += crlf;
    text += previous;
    text += crlf;
    return text;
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
