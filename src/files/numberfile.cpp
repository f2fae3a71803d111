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

// Writes the number at the start of line to dst and returns how many characters it has.
qsizetype cleanInto(QStringView line, char16_t *dst)
{
    qsizetype length = 0;
    for (const QChar ch : line) {
        const char16_t c = ch.unicode();
        if (c == u' ')
            continue;
        if (!isNumberChar(c))
            break;
        dst[length++] = c;
    }
    return length;
}

} // namespace

QString cleanNumber(QStringView line)
{
    QString number(line.size(), Qt::Uninitialized);
    number.truncate(cleanInto(line, reinterpret_cast<char16_t *>(number.data())));
    return number;
}

NumberList parseNumberFile(QStringView fileText)
{
    // One buffer written in place: a number never has more characters than its line, so the input's
    // size is enough unless many short numbers end with a lone CR (one character in, two out).
    QString out(fileText.size() + 2, Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    qsizetype used = 0;
    qint32 count = 0;
    detail::forEachLine(fileText, [&](QStringView line) {
        const qsizetype needed = used + line.size() + 2;
        if (needed > out.size()) {
            out.resize(std::max(needed, out.size() + out.size() / 2));
            dst = reinterpret_cast<char16_t *>(out.data());
        }
        const qsizetype length = cleanInto(line, dst + used);
        if (length < 2)
            return;
        used += length;
        dst[used++] = u'\r';
        dst[used++] = u'\n';
        ++count;
    });
    out.truncate(used);
    // A file of mostly junk should not leave the list holding the whole file's room.
    if (out.capacity() > 2 * used + 64)
        out.squeeze();
    return { std::move(out), count };
}

QString formatNumberFile(QStringView mobilesBox)
{
    return detail::withLineEnd(mobilesBox);
}

} // namespace files
