/*
 * Delivers messages by appending them as JSON lines to a local file. submitAll() groups rows into
 * entries, outboxLine() formats each one, and appendToOutbox() writes them all in one go before
 * any row is reported as submitted. repairOutbox() belongs before the first append, since a new
 * line written after a partial one would join it.
 */
#include "outbox.h"

#include "model/message.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace server {
namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

QByteArray outboxLine(const OutboxEntry &entry)
{
    QJsonObject object;
    object.insert(QStringLiteral("time"), entry.time.toUTC().toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("account"), entry.account);
    object.insert(QStringLiteral("recipients"), QJsonArray::fromStringList(entry.recipients));
    object.insert(QStringLiteral("kind"), entry.kind);
    object.insert(QStringLiteral("text"), entry.text);
    // JSON escapes line breaks inside the text, so the only LF is the one that ends the line;
    // repairOutbox() relies on that.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

bool appendToOutbox(const QString &path, const QByteArray &line)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, ownerOnly))
        return false;
    // The size to go back to if the write fails.
    const qint64 before = file.size();
    // write() may only fill QFile's buffer, so a full disk can first show at flush().
    const bool written = file.write(line) == line.size() && file.flush();
    // A line cut short by a full disk would run into the next one: take it back out.
    if (!written)
        file.resize(before);
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

qint64 repairOutbox(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return 0;
    if (!file.setPermissions(ownerOnly) || !file.open(QIODevice::ReadWrite))
        return -1;
    const qint64 size = file.size();
    if (size == 0)
        return 0;
    // Read back from the end until the last LF; a partial line is at most one message long.
    qint64 end = size;
    QByteArray tail;
    // Steps back in blocks of 64 KiB. In a file of 100 bytes whose last LF is at offset 79, end
    // becomes 80 and the last 20 bytes are the partial line. With no LF at all, end reaches 0 and
    // the whole file is partial.
    while (end > 0) {
        const qint64 start = qMax<qint64>(0, end - 64 * 1024);
        if (!file.seek(start))
            return -1;
        const QByteArray chunk = file.read(end - start);
        tail.prepend(chunk);
        const qsizetype lf = chunk.lastIndexOf('\n');
        if (lf >= 0) {
            end = start + lf + 1;
            break;
        }
        end = start;
    }
    const QByteArray partial = tail.right(size - end);
    if (partial.isEmpty())
        return 0;
    // The partial line is saved and flushed before the outbox is cut, so a failure here leaves the
    // bytes where they were.
    QFile aside(path + QStringLiteral(".partial"));
    if (!aside.open(QIODevice::WriteOnly | QIODevice::Append, ownerOnly)
        || aside.write(partial + '\n') != partial.size() + 1 || !aside.flush())
        return -1;
    aside.close();
    return file.resize(end) ? partial.size() : -1;
}

OutboxBackend::OutboxBackend(const QString &path, QObject *parent)
    : DeliveryBackend(parent)
    , m_path(path)
{
}

void OutboxBackend::submit(const Outgoing &message)
{
    submitAll({message});
}

void OutboxBackend::submitAll(const QList<Outgoing> &messages)
{
    QByteArray lines;
    for (qsizetype first = 0; first < messages.size();) {
        const Outgoing &head = messages.at(first);
        OutboxEntry entry{head.accepted, head.account, {}, kindName(head.kind), head.text};
        qsizetype next = first;
        // Only neighbouring rows are joined: messages 7, 7, 8 give two lines. The first comparison
        // is of the head with itself, so next moves on at least once and the outer loop ends.
        while (next < messages.size() && messages.at(next).message == head.message)
            entry.recipients.append(messages.at(next++).recipient);
        lines += outboxLine(entry);
        first = next;
    }
    // One append covers the whole batch, so if it fails every row is deferred, whichever message
    // it belongs to.
    if (!appendToOutbox(m_path, lines)) {
        for (const Outgoing &message : messages)
            emit deferred(message.id, QStringLiteral("cannot write the outbox \"%1\"").arg(m_path));
        return;
    }
    for (const Outgoing &message : messages)
        emit submitted(message.id, QStringLiteral("outbox"));
}

} // namespace server
