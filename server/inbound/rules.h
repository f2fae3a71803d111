// What an incoming message means: its keyword, matched on the whole message, and the account an
// opt-out or opt-in belongs to. Pure rules, set by the [inbound] section.
#pragma once

#include "model/inbound.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace server {

struct InboundSettings {
    QStringList optOut{QStringLiteral("STOP"),   QStringLiteral("STOPALL"), QStringLiteral("UNSUBSCRIBE"),
                       QStringLiteral("CANCEL"), QStringLiteral("END"),     QStringLiteral("QUIT")};
    QStringList optIn{QStringLiteral("START"), QStringLiteral("YES"), QStringLiteral("UNSTOP")};
    QStringList help{QStringLiteral("HELP")};
    qint64 attributionWindowMs = 90 * 24 * 3600 * 1000LL;
    // Sent back free of charge, at most once per number and keyword a day; empty: none is sent.
    QString stopReply = QStringLiteral("You will get no more messages from us. Reply START to get them again.");
    QString startReply = QStringLiteral("You will get our messages again. Reply STOP to stop them.");
    QString helpReply = QStringLiteral("Reply STOP to get no more messages from us, START to get them again.");
};

// A keyword as it is compared: trimmed and case folded.
[[nodiscard]] QString keywordForm(QStringView text);

// The action the whole message asks for; anything that is not exactly one keyword is a reply.
[[nodiscard]] InboundAction classify(QStringView text, const InboundSettings &settings);

// The text sent back for the action; empty when none is.
[[nodiscard]] QString replyFor(InboundAction action, const InboundSettings &settings);

// The account an opt-out or opt-in belongs to: the one that last sent to the number, when that was
// within the window; otherwise none (a null string): it belongs to every account.
[[nodiscard]] QString attributedAccount(const std::optional<LastSend> &last, qint64 nowMs, qint64 windowMs);

} // namespace server
