// The 8-bit code page of every file the program keeps and of everything on the wire: Windows-1252.
#pragma once

#include <QByteArray>
#include <QString>

namespace common {

// A character the code page cannot hold becomes "?" (never a control byte).
[[nodiscard]] QByteArray toCodePage(QStringView text);
[[nodiscard]] QString fromCodePage(QByteArrayView bytes);

// The first character of text that the code page cannot hold (a surrogate pair as one character),
// or an empty text when it holds them all.
[[nodiscard]] QString firstCharacterOutsideCodePage(QStringView text);

} // namespace common
