#include "textfile.h"

#include "codepage.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace common {
namespace {

// The system's own words for an error number, as Qt gives them for failed file operations.
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QStringList splitLines(QStringView text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        lines.append(text.mid(start, i - start).toString());
        if (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n')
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

std::optional<QString> readTextFile(const QString &path, QString *reason)
{
    const auto fail = [reason](const QString &why) -> std::optional<QString> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    // Regular files only: a folder is no text file, a named pipe may wait for a writer that never
    // comes, and a device such as /dev/zero never ends.
    const QFileInfo info(path);
    if (!info.exists())
        return fail(systemReason(ENOENT));
    if (info.isDir())
        return fail(systemReason(EISDIR));
    if (!info.isFile())
        return fail(QStringLiteral("It is not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    return fromCodePage(bytes);
}

bool writeTextFile(const QString &path, QStringView text, QString *reason)
{
    const auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    // QSaveFile would write beside a folder of that name and then fail to put the file in its place,
    // with a reason that speaks of a temporary file; say what stands in the way instead.
    if (QFileInfo(path).isDir())
        return fail(systemReason(EISDIR));
    QSaveFile file(path);
    // Unbuffered, so a failing write (disk full, file too large) is seen here and not lost in a
    // flush that the commit does not report.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    const QByteArray bytes = toCodePage(text);
    errno = 0;
    if (file.write(bytes) != bytes.size()) {
        // Qt loses the reason of a write cut short ("Unknown error"); the system still has it.
        const int error = errno;
        const QString why = error != 0 ? systemReason(error) : file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

} // namespace common
