/*
 * Turns an accepted message into one line of JSON and appends such lines to a file, opening and
 * closing it for each call.
 */
#include "outbox.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace gatewaytool {

QByteArray outboxLine(const OutboxEntry &entry)
{
    QJsonObject object;
    object.insert(QStringLiteral("time"), entry.time.toUTC().toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("account"), entry.account);
    object.insert(QStringLiteral("recipients"), QJsonArray::fromStringList(entry.recipients));
    object.insert(QStringLiteral("kind"), entry.kind);
    object.insert(QStringLiteral("text"), entry.text);
    // Compact output has no line breaks and JSON escapes those inside the text, so one entry stays
    // one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

bool appendToOutbox(const QString &path, const QByteArray &line)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const bool written = file.write(line) == line.size() && file.flush();
    file.close();
    // error() is read after close(), so a failure while closing counts too.
    return written && file.error() == QFileDevice::NoError;
}

} // namespace gatewaytool
