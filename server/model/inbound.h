// An incoming message as Kannel hands it over, and what the gateway makes of it.
#pragma once

#include <QString>

#include <optional>

namespace server {

struct InboundMessage {
    QString from;      // the customer's number, as the SMSC gave it
    QString to;        // the number or short code the customer wrote to
    QString text;      // as received
    qint64 sentMs = 0; // when the SMSC says it was sent; 0 when it did not say

    friend bool operator==(const InboundMessage &a, const InboundMessage &b)
    {
        return a.from == b.from && a.to == b.to && a.text == b.text && a.sentMs == b.sentMs;
    }
};

// The last message an account sent to a number, as the ledger knows it.
struct LastSend {
    QString account;
    qint64 acceptedMs = 0;
};

// Ordinary replies are kept; the keywords change what the number receives.
enum class InboundAction { Reply, OptOut, OptIn, Help };

// "reply", "stop", "start", "help": the action's name in the store and the report.
[[nodiscard]] QString inboundActionName(InboundAction action);
[[nodiscard]] std::optional<InboundAction> inboundActionFromName(QStringView name);

} // namespace server
