// Statements that several parts of the ledger run on the rows of a send.
#pragma once

#include "connection.h"

#include "model/charge.h"

#include <QString>

#include <optional>

namespace server {

// The charge's message, accepted at accepted (a staged one: minus the time its staging began); its id.
[[nodiscard]] std::optional<qint64> insertMessage(Connection &connection, const Charge &charge, qint64 accepted);

// One recipient row of the message, queued and due at now.
[[nodiscard]] bool insertRecipient(Connection &connection, qint64 message, const QString &number, qint64 credits,
                                   qint64 now);

// Whether the number asked the account, or every account, to send it no more messages.
[[nodiscard]] std::optional<bool> isOptedOut(Connection &connection, const QString &number, const QString &account);

} // namespace server
