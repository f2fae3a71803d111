#include "numberfile.h"

#include "lines_p.h"

#include <algorithm>
#include <utility>

namespace files {
namespace {

constexpr bool isNumberChar(char16_t c)
{
    return (c >= u'0' && c <= u'9') || c == u'+';
}

// Appends the number that starts at in[i] to dst[used...] and returns where the scan stopped: the
// first character that is neither a digit, "+" nor a space, or n.
inline qsizetype copyNumber(const char16_t *in, qsizetype i, qsizetype n, char16_t *dst, qsizetype &used)
{
    for (; i < n; ++i) {
        const char16_t c = in[i];
        if (c == u' ')
            continue;
        if (!isNumberChar(c))
            break;
        dst[used++] = c;
    }
    return i;
}

} // namespace

QString cleanNumber(QStringView line)
{
    QString number(line.size(), Qt::Uninitialized);
    qsizetype length = 0;
    copyNumber(line.utf16(), 0, line.size(), reinterpret_cast<char16_t *>(number.data()), length);
    number.truncate(length);
    return number;
}

NumberList parseNumberFile(QStringView fileText)
{
    // One pass written in place. The scan of a line stops at its number's end, which is its line end
    // when the line holds only the number; otherwise the rest of the line is skipped. A number never
    // has more characters than its line, so the buffer needs to grow only when many short numbers
    // end with a lone CR or LF (one character in, two out).
    const char16_t *const in = fileText.utf16();
    const qsizetype n = fileText.size();
    QString out(n + 2, Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    qsizetype used = 0;
    qint32 count = 0;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype needed = used + (n - i) + 2;
        if (needed > out.size()) {
            out.resize(std::max(needed, out.size() + out.size() / 2));
            dst = reinterpret_cast<char16_t *>(out.data());
        }
        const qsizetype start = used;
        i = copyNumber(in, i, n, dst, used);
        // The same line ends as common::splitLines: CR LF, a lone CR or a lone LF.
        i = detail::skipLineEnd(in, detail::findLineEnd(in, i, n), n);
        if (used - start < 2) {
            used = start;
            continue;
        }
        dst[used++] = u'\r';
        dst[used++] = u'\n';
        ++count;
    }
    out.truncate(used);
    // A file of mostly junk should not leave the list holding the whole file's room.
    if (out.capacity() > 2 * used + 64)
        out.squeeze();
    return {std::move(out), count};
}

QString formatNumberFile(QStringView mobilesBox)
{
    return detail::withLineEnd(mobilesBox);
}

} // namespace files
