#include "numbers.h"

#include "blanks.h"

#include <QLocale>

#include <cfenv>
#include <cmath>
#include <limits>

namespace common {

std::optional<qint32> toInt32(QStringView text)
{
    const QStringView number = trimBlanks(text);
    // Only blanks may surround the number; the locale's parser would also skip tabs and line ends.
    if (number.isEmpty() || number.front().isSpace() || number.back().isSpace())
        return std::nullopt;

    bool ok = false;
    double value = QLocale().toDouble(number, &ok);
    if (!ok) // "12.5" is still a number where the locale writes "12,5"
        value = QLocale::c().toDouble(number, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;

    // The default rounding mode rounds halves to even.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(mode);
    if (rounded < double(std::numeric_limits<qint32>::min()) || rounded > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(rounded);
}

} // namespace common
