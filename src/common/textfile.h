// Plain text files as the program keeps them: the 8-bit code page, lines ended by CR LF on writing,
// and on reading a line ends at CR LF, at a lone CR or at a lone LF, so files written by the editors
// of this platform read line by line too.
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
// (missing, not a regular file, no permission); then reason, when given, says why in the system's
// words ("No such file or directory").
[[nodiscard]] std::optional<QString> readTextFile(const QString &path, QString *reason = nullptr);

// Replaces the file with the text in the code page. The write is atomic: when it fails for any
// reason, an existing file keeps its previous content byte for byte, and reason, when given, says
// why ("No space left on device").
[[nodiscard]] bool writeTextFile(const QString &path, QStringView text, QString *reason = nullptr);

} // namespace common
