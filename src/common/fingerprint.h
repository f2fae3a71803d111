// A certificate's SHA-256 fingerprint as people read and type it: "SHA256:" and the 32 bytes in
// upper-case hex joined by colons, as `openssl x509 -noout -fingerprint -sha256` prints them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace common {

inline constexpr qsizetype fingerprintBytes = 32;

// The 32 bytes from "SHA256:AB:CD:…", from the same without "SHA256:", without colons, or in lower
// case; blanks around it are allowed. Anything else (another length, a stray character, colons
// between some bytes only) is nothing.
[[nodiscard]] std::optional<QByteArray> parseFingerprint(QStringView text);

// "SHA256:AB:CD:…"; empty for a value that is not 32 bytes.
[[nodiscard]] QString formatFingerprint(const QByteArray &digest);

} // namespace common
