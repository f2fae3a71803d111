// The shape of velmora-gateway's help: a tag (an option, a key, a command) and what it does, wrapped
// beside it, which is also what help2man turns into the manual page's tagged paragraphs.
#pragma once

#include <QString>

namespace server {

// "  TAG   TEXT…", the text wrapped at 100 columns and lined up at column 34; a tag too wide for that
// gets a line of its own.
[[nodiscard]] QString taggedHelp(const QString &tag, const QString &text);

} // namespace server
