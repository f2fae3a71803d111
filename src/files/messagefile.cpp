#include "messagefile.h"

#include "lines_p.h"

namespace files {

QString parseMessageFile(QStringView fileText)
{
    // The line end after the last line is the one a save adds; the lines before it are joined
    // with CR LF, as the message box holds them.
    QString text;
    text.reserve(fileText.size() + fileText.size() / 8);
    bool first = true;
    detail::forEachLine(fileText, [&](QStringView line) {
        if (!first)
            text += u"\r\n";
        text += line;
        first = false;
    });
    return text;
}

QString formatMessageFile(QStringView messageBox)
{
    return detail::withLineEnd(messageBox);
}

} // namespace files
