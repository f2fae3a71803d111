// Message files: the message text, ringtones included, kept line by line with nothing cleaned.
#pragma once

#include <QString>

namespace files {

// What an open puts in the message box: the lines of the file joined by CR LF, blank lines included
// (a line ends at CR LF, a lone CR or a lone LF). The line end after the last line is not part of
// the message, so a message saved and opened again is the same message. An empty file, or one
// holding a single line end, gives an empty text.
[[nodiscard]] QString parseMessageFile(QStringView fileText);

// The file a save writes: the box's text unchanged, followed by CR LF.
[[nodiscard]] QString formatMessageFile(QStringView messageBox);

} // namespace files
