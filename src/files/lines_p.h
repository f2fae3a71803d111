// Helpers of the number and message files: a line walker with the same line ends as
// common::splitLines that builds no list of strings, and the way both files are written.
#pragma once

#include <QString>
#include <QStringView>

namespace files::detail {

// Calls f with every line of text, without its end. A line ends at CR LF or at a lone CR; a lone LF
// is an ordinary character; the last line may lack an end; an empty text has no lines.
template <typename F>
void forEachLine(QStringView text, F &&f)
{
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = text.indexOf(u'\r', start);
        if (end < 0)
            end = n;
        f(text.sliced(start, end - start));
        start = end + 1;
        if (start < n && text[start] == u'\n')
            ++start;
    }
}

// The text followed by CR LF: how both files are written.
inline QString withLineEnd(QStringView text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += text;
    out += u"\r\n";
    return out;
}

} // namespace files::detail
