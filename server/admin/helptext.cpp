/*
 * Fills words greedily into lines and counts the column itself, with no state kept between calls.
 */
#include "helptext.h"

#include <QStringList>

namespace server {
namespace {

constexpr qsizetype textColumn = 34;
constexpr qsizetype lineWidth = 100;

} // namespace

QString taggedHelp(const QString &tag, const QString &text)
{
    const QString indent(textColumn, u' ');
    QString out = QStringLiteral("  ") + tag;
    // At least two spaces part tag and text, so a tag of 30 characters still fits and one of 31
    // pushes the text down.
    if (out.size() + 2 > textColumn)
        out += u'\n' + indent;
    else
        out = out.leftJustified(textColumn);
    qsizetype column = textColumn;
    bool first = true;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        // A word too long for any line is still placed when first.
        if (!first && column + 1 + word.size() > lineWidth) {
            out += u'\n' + indent;
            column = textColumn;
            first = true;
        }
        if (!first) {
            out += u' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out + u'\n';
}

} // namespace server
