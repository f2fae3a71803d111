#include "messagefile.h"

#include "lines_p.h"

namespace files {

QString parseMessageFile(QStringView fileText)
{
    QString text;
    text.reserve(fileText.size() + 2);
    detail::forEachLine(fileText, [&text](QStringView line) {
        text += line;
        text += u"\r\n";
    });
    return text;
}

QString formatMessageFile(QStringView messageBox)
{
    return detail::withLineEnd(messageBox);
}

} // namespace files
