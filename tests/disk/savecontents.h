// The two contents that velmora-savewriter saves in turn, for each kind of file the program keeps.
// Both are a few megabytes, so that a kill lands in the middle of a write, and they differ in length
// and throughout, so that any mix of the two, or a cut, is told apart from either.
#pragma once

#include "files/messagefile.h"
#include "files/numberfile.h"
#include "settings/settingsfile.h"

#include <QString>
#include <QStringList>

namespace savecontents {

inline QStringList kinds()
{
    return {QStringLiteral("settings"), QStringLiteral("numbers"), QStringLiteral("message")};
}

// A text of at least `size` characters: before, a running number and after, over and over.
inline QString numbered(const QString &before, const QString &after, qsizetype size)
{
    QString text;
    text.reserve(size + before.size() + after.size() + 16);
    for (int i = 0; text.size() < size; ++i) {
        text += before;
        text += QString::number(i);
        text += after;
    }
    return text;
}

// The text the program writes for `kind`; which is 0 for the first content and 1 for the second.
inline QString content(const QString &kind, int which)
{
    const qsizetype size = which == 0 ? 1000000 : 1700000;
    if (kind == u"settings") {
        // A host name no one types, but the file is the program's own three lines all the same.
        const QString host = which == 0 ? numbered(QStringLiteral("alpha"), QStringLiteral(".example."), size)
                                        : numbered(QStringLiteral("bravo-gw"), QStringLiteral("."), size);
        return settings::format(
            {host, which == 0 ? QStringLiteral("743") : QStringLiteral("8000"), which == 0 ? 250 : -7});
    }
    if (kind == u"numbers") {
        const QString box = which == 0 ? numbered(QStringLiteral("07700 900"), QStringLiteral("\r\n"), size)
                                       : numbered(QStringLiteral("+44 7700 9"), QStringLiteral(", Fred\r\n"), size);
        return files::formatNumberFile(box);
    }
    const QString message = which == 0
        ? numbered(QStringLiteral("Meet at gate "), QStringLiteral(" at noon\r\n"), size)
        : numbered(QString::fromUtf8("Caf\u00e9 \u20ac"), QString::fromUtf8(" \u2013 see you there\r\n"), size);
    return files::formatMessageFile(message);
}

} // namespace savecontents
