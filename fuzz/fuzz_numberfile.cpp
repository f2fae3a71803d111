// Loading a numbers file: every kept line is a number of 2 or more characters of "0"-"9" and "+",
// the count says how many, the one-pass loader agrees with cleaning the shared splitter's lines one
// by one, and saving what was loaded then loading it again changes nothing.
//
// Input: flags byte, then the file's text.

#include "fuzzinput.h"

#include "common/textfile.h"
#include "files/numberfile.h"

#include <algorithm>

using files::NumberList;

namespace {

bool isNumberChar(QChar ch)
{
    return (ch >= u'0' && ch <= u'9') || ch == u'+';
}

QByteArray shown(const NumberList &list)
{
    return "count " + QByteArray::number(list.count) + ", " + fuzz::shown(list.text);
}

void checkCleaned(const QString &line)
{
    const QString number = files::cleanNumber(line);
    const auto where = [&] { return "line " + fuzz::shown(line) + "\nnumber " + fuzz::shown(number); };
    FUZZ_CHECK(std::all_of(number.cbegin(), number.cend(), isNumberChar), where);
    // The number is the line's start with its blanks taken out, up to the first other character.
    QString start = line;
    start.remove(u' ');
    FUZZ_CHECK(start.startsWith(number), where);
    FUZZ_CHECK(number.size() == start.size() || !isNumberChar(start[number.size()]), where);
    FUZZ_CHECK(files::cleanNumber(number) == number, where);
}

NumberList numbersBySplitLines(const QString &text)
{
    NumberList list;
    for (const QString &line : common::splitLines(text)) {
        checkCleaned(line);
        const QString number = files::cleanNumber(line);
        if (number.size() >= 2) {
            list.text += number + QStringLiteral("\r\n");
            ++list.count;
        }
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::Input in = fuzz::readInput(data, size);
    const NumberList loaded = files::parseNumberFile(in.text);
    const auto where = [&] { return "file " + fuzz::shown(in.text) + "\nloaded " + shown(loaded); };

    FUZZ_CHECK(loaded.text.isEmpty() || loaded.text.endsWith(QStringLiteral("\r\n")), where);
    const QStringList lines = loaded.text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    FUZZ_CHECK(lines.size() == loaded.count, where);
    FUZZ_CHECK(loaded.text.size() == loaded.count * 2 + lines.join(QString()).size(), where);
    for (const QString &line : lines) {
        FUZZ_CHECK(line.size() >= 2 && std::all_of(line.cbegin(), line.cend(), isNumberChar),
                   where() + "\nline " + fuzz::shown(line));
    }

    const NumberList byLines = numbersBySplitLines(in.text);
    FUZZ_CHECK(loaded == byLines, where() + "\nline by line " + shown(byLines));

    const NumberList reloaded = files::parseNumberFile(files::formatNumberFile(loaded.text));
    FUZZ_CHECK(reloaded == loaded, where() + "\nreloaded " + shown(reloaded));
    return 0;
}
