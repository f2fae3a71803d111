#include "replyreader.h"

#include "common/numbers.h"

#include <utility>

namespace sending {
namespace {

// 0-based index of character 24, where a success line's credits begin.
constexpr qsizetype creditsStart = 23;

void readCredits(QStringView piece, ReplyLine &line)
{
    const qsizetype c = piece.indexOf(u'C', creditsStart);
    // The count ends two characters before the "C": the character just before it is a separator.
    const qsizetype length = c - creditsStart - 1;
    if (c < 0 || length < 1)
        return;
    line.creditsText = piece.mid(creditsStart, length).toString();
    line.credits = common::toInt32(*line.creditsText);
}

} // namespace

ReplyLine classifyLine(QStringView piece)
{
    ReplyLine line;
    line.piece = piece.toString();
    if (piece.size() < 2) {
        line.kind = LineKind::Ignored;
        return line;
    }
    const QStringView code = piece.first(2);
    if (code == u"Co" || code == u"Pr") {
        line.kind = LineKind::Progress;
        line.shown = line.piece;
        return line;
    }
    line.shown = piece.size() > 3 ? piece.mid(3).toString() : QString();
    if (code == u"00") {
        line.kind = LineKind::Success;
        readCredits(piece, line);
    } else {
        line.kind = LineKind::Failure;
    }
    return line;
}

void ReplyReader::take(QStringView text, QStringList &lines)
{
    if (m_maxLine <= 0) {
        m_partial.append(text);
        return;
    }
    while (!text.isEmpty()) {
        const qsizetype room = m_maxLine - m_partial.size();
        if (text.size() < room) {
            m_partial.append(text);
            return;
        }
        m_partial.append(text.first(room));
        lines.append(std::exchange(m_partial, QString()));
        text = text.mid(room);
    }
}

QStringList ReplyReader::feed(QStringView data)
{
    QStringList lines;
    qsizetype start = 0;
    if (m_afterCr && !data.isEmpty()) {
        m_afterCr = false;
        if (data.front() == u'\n')
            start = 1;
    }
    // A search for the next CR instead of a look at every character: a reply is mostly line text.
    for (qsizetype cr = data.indexOf(u'\r', start); cr >= 0; cr = data.indexOf(u'\r', start)) {
        const QStringView line = data.mid(start, cr - start);
        if (m_partial.isEmpty() && (m_maxLine <= 0 || line.size() < m_maxLine)) {
            lines.append(line.toString());
        } else {
            take(line, lines);
            lines.append(std::exchange(m_partial, QString()));
        }
        start = cr + 1;
        if (start == data.size())
            m_afterCr = true;
        else if (data[start] == u'\n')
            ++start;
    }
    take(data.mid(start), lines);
    return lines;
}

QStringList ReplyReader::flush()
{
    if (m_partial.isEmpty())
        return {};
    return {std::exchange(m_partial, QString())};
}

void ReplyReader::reset()
{
    m_partial.clear();
    m_afterCr = false;
}

} // namespace sending
