// Helpers of the number and message files: a line walker with the same line ends as
// common::splitLines that builds no list of strings, and the way both files are written.
#pragma once

#include <QString>
#include <QStringView>

namespace files::detail {

inline constexpr bool isLineEnd(char16_t c)
{
    return c == u'\r' || c == u'\n';
}

// Where the line that holds in[i] ends: the index of its CR or LF, or n.
inline qsizetype findLineEnd(const char16_t *in, qsizetype i, qsizetype n)
{
    while (i < n && !isLineEnd(in[i]))
        ++i;
    return i;
}

// Where the next line starts, given the index of a line end: after CR LF, or after a lone CR or LF.
inline qsizetype skipLineEnd(const char16_t *in, qsizetype end, qsizetype n)
{
    if (end >= n)
        return n;
    return in[end] == u'\r' && end + 1 < n && in[end + 1] == u'\n' ? end + 2 : end + 1;
}

// Calls f with every line of text, without its end. A line ends at CR LF, at a lone CR or at a lone
// LF; the last line may lack an end; an empty text has no lines.
template<typename F> void forEachLine(QStringView text, F &&f)
{
    const char16_t *const in = text.utf16();
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        const qsizetype end = findLineEnd(in, start, n);
        f(text.sliced(start, end - start));
        start = skipLineEnd(in, end, n);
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
