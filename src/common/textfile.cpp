#include "textfile.h"

#include "codepage.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace common {

QStringList splitLines(QStringView text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] != u'\r')
            continue;
        lines.append(text.mid(start, i - start).toString());
        if (i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start).toString());
    return lines;
}

QString joinValues(const QStringList &values)
{
    QString out;
    qsizetype size = 0;
    for (const QString &v : values)
        size += v.size() + 2;
    out.reserve(size);
    for (const QString &v : values) {
        out += v;
        out += crlf;
    }
    return out;
}

std::optional<QString> readTextFile(const QString &path)
{
    // Regular files only: a folder is no text file, a named pipe may wait for a writer that never
    // comes, and a device such as /dev/zero never ends.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return fromCodePage(bytes);
}

bool writeTextFile(const QString &path, QStringView text)
{
    QSaveFile file(path);
    // Unbuffered, so a failing write (disk full, file too large) is seen here and not lost in a
    // flush that the commit does not report.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray bytes = toCodePage(text);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace common
