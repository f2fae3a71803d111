// Plain text files as the program keeps them: the 8-bit code page, lines ended by CR LF on writing,
// and on reading a line ends at CR LF or at a lone CR (a lone LF is an ordinary character).
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace common {

inline constexpr QStringView crlf = u"\r\n";

// The lines of a text; the last line may lack a line end, and an empty text has no lines.
[[nodiscard]] QStringList splitLines(QStringView text);

// Each value followed by CR LF.
[[nodiscard]] QString joinValues(const QStringList &values);

// The whole file decoded from the code page, or nothing when it cannot be opened or read
// (missing, not a regular file, no permission).
[[nodiscard]] std::optional<QString> readTextFile(const QString &path);

// Replaces the file with the text in the code page. The write is atomic: when it fails for any
// reason, an existing file keeps its previous content byte for byte.
[[nodiscard]] bool writeTextFile(const QString &path, QStringView text);

} // namespace common
