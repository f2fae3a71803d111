// Trimming as the program means it: only the blank (U+0020) counts, so a typed tab stays.
#pragma once

#include <QStringView>

namespace common {

[[nodiscard]] inline QStringView trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin);
}

} // namespace common
