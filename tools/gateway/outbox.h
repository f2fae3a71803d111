// The outbox: one JSON line for every message the gateway accepted.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace gatewaytool {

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

// Adds the line at the end of the file, creating it when missing. False when the whole line could
// not be written.
[[nodiscard]] bool appendToOutbox(const QString &path, const QByteArray &line);

} // namespace gatewaytool
