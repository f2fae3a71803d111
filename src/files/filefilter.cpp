/*
 * Splits the filter text at its bars, takes the items in pairs, cleans each pattern list and
 * builds one Qt filter per pair. For example, "Text|*.txt; *.*|" gives "Text (*.txt *)".
 */
#include "filefilter.h"

namespace files {
namespace {

QStringList patternsOf(QStringView patternText)
{
    QStringList patterns;
    for (QStringView pattern : patternText.split(u';', Qt::SkipEmptyParts)) {
        pattern = pattern.trimmed();
        if (pattern.isEmpty())
            continue;
        patterns.append(pattern == u"*.*" ? QStringLiteral("*") : pattern.toString());
    }
    return patterns;
}

} // namespace

QStringList nameFilters(const QString &filterText)
{
    const QList<QStringView> items = QStringView(filterText).split(u'|');
    QStringList filters;
    // The "|" after the last item leaves an empty item over, which pairs with nothing.
    for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
        const QStringList patterns = patternsOf(items.at(i + 1));
        // A list such as " ; " trims down to nothing and would leave empty parentheses.
        if (patterns.isEmpty())
            continue;
        // Inside the parentheses Qt separates patterns by blanks, not semicolons.
        const QString joined = patterns.join(u' ');
        const QStringView description = items.at(i).trimmed();
        filters.append((description.isEmpty() ? joined : description.toString()) + QStringLiteral(" (") + joined
                       + QLatin1Char(')'));
    }
    return filters;
}

} // namespace files
