// Text to a signed 32-bit number the way the program reads credits and ports.
#pragma once

#include <QString>

#include <optional>

namespace common {

// Blanks around the number are allowed, a fraction is rounded to the nearest integer with halves to
// even, and the locale's decimal separator is used. Empty text, text that is not a number or a value
// outside the signed 32-bit range gives nothing.
[[nodiscard]] std::optional<qint32> toInt32(QStringView text);

// Decimal, a minus sign when negative, no leading blank and no separators.
[[nodiscard]] inline QString fromInt32(qint32 value)
{
    return QString::number(value);
}

} // namespace common
