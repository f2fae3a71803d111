/*
 * Spells out characters that could disturb a terminal or log line: the public function walks the
 * UTF-16 units, copies plain ones, and hands the others to a helper that picks the notation. The
 * backslash is escaped as well, so a typed \n and a real line end look different in the output.
 */
#include "printable.h"

namespace common {
namespace {

QString escaped(char16_t ch)
{
    switch (ch) {
    case u'\\':
        return QStringLiteral("\\\\");
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    case 0x1b:
        return QStringLiteral("\\e");
    default:
        break;
    }
    if (ch < 0x20 || (ch >= 0x7f && ch < 0xa0))
        return QStringLiteral("\\x%1").arg(uint(ch), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u{%1}").arg(uint(ch), 4, 16, QLatin1Char('0'));
}

} // namespace

QString escapeControls(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        // A pair is copied whole; a half on its own falls through and is escaped.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += ch;
            out += text.at(++i);
            continue;
        }
        const QChar::Category category = ch.category();
        const bool plain = ch != u'\\' && !ch.isSurrogate() && category != QChar::Other_Control
            && category != QChar::Other_Format && category != QChar::Separator_Line
            && category != QChar::Separator_Paragraph;
        if (plain)
            out += ch;
        else
            out += escaped(ch.unicode());
    }
    return out;
}

} // namespace common
