// Whole files as bytes, for the disk tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives "<missing>", which a comparison tells apart from an empty
    // file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // WriteOnly creates the file or empties an old one first.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
