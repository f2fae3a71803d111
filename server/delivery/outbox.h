// The outbox: one JSON line for every message the gateway accepted, the default delivery backend.
#pragma once

#include "backend.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace server {

struct OutboxEntry {
    QDateTime time;
    QString account;
    QStringList recipients;
    QString kind;
    QString text;
};

// {"time", "account", "recipients", "kind", "text"} in UTF-8, the time in UTC (ISO 8601 with
// milliseconds), ended by one LF.
[[nodiscard]] QByteArray outboxLine(const OutboxEntry &entry);

// Adds the line at the end of the file, creating it readable by its owner only when missing. False
// when the whole line could not be written.
[[nodiscard]] bool appendToOutbox(const QString &path, const QByteArray &line);

// At start: a last line without its LF (the gateway was killed while writing it) is moved to
// "<path>.partial", so every line of the outbox stays whole JSON. The file is made owner-only.
// How many bytes were set aside, or -1 when the file could not be repaired.
[[nodiscard]] qint64 repairOutbox(const QString &path);

// Rows taken together that belong to one message become one line with all their recipients.
class OutboxBackend : public DeliveryBackend
{
    Q_OBJECT

public:
    explicit OutboxBackend(const QString &path, QObject *parent = nullptr);
    [[nodiscard]] int capacity() const override { return 1000; }
    void submit(const Outgoing &message) override;
    void submitAll(const QList<Outgoing> &messages) override;

private:
    QString m_path;
};

} // namespace server
