// The GSM 03.38 default alphabet with its extension table, and how a text is cut into SMS parts.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace server {

// Septets of one SMS alone, and of each part of a concatenated one (the rest holds the part header).
inline constexpr int gsm7Single = 160;
inline constexpr int gsm7PerPart = 153;
// UTF-16 code units of one UCS-2 SMS alone, and of each part of a concatenated one.
inline constexpr int ucs2Single = 70;
inline constexpr int ucs2PerPart = 67;

// One septet per byte (not packed); an extension character is the escape 0x1B and its septet.
// Nothing when a character is in neither table.
[[nodiscard]] std::optional<QByteArray> toGsm7(QStringView text);
// The text of unpacked septets; nothing when a byte is above 0x7F or an escape leads nowhere.
[[nodiscard]] std::optional<QString> fromGsm7(QByteArrayView septets);
// How many septets the text takes (an extension character two), or -1 when it does not fit GSM 7-bit.
[[nodiscard]] int gsm7Length(QStringView text);

// The text of each SMS part. An extension character (escape and septet) and a surrogate pair never
// straddle two parts, so a part may hold one unit less than the limit. An empty text is one part.
[[nodiscard]] QStringList splitGsm7(QStringView text);
[[nodiscard]] QStringList splitUcs2(QStringView text);

} // namespace server
