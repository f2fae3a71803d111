// Message files: the message text, ringtones included, kept line by line with nothing cleaned.
#pragma once

#include <QString>

namespace files {

// What an open puts in the message box: every line of the file followed by CR LF, blank lines
// included (a line ends at CR LF or a lone CR; a lone LF is an ordinary character). An empty file
// gives an empty text.
[[nodiscard]] QString parseMessageFile(QStringView fileText);

// The file a save writes: the box's text unchanged, followed by CR LF.
[[nodiscard]] QString formatMessageFile(QStringView messageBox);

} // namespace files
