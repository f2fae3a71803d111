// The answer one request earns, before it becomes a result line.
#pragma once

#include "message.h"

#include <QString>
#include <QStringList>

namespace server {

enum class Result {
    Accepted,
    BadLogin,
    LoginsBusy, // too many logins waiting for their check: refused unchecked
    LockedOut,  // too many failed logins of that account name: refused unchecked
    NoCredits,
    NoRecipient,
    Malformed,
    TooLong,
    NotStored,
    LargeSendsBusy, // too many large sends waiting to be stored: refused before anything was stored
    Refused
};

// For a refusal only code (and for NoCredits the cost and credits) mean anything.
struct Verdict {
    Result code = Result::Malformed;
    QString account;
    QStringList recipients;
    MessageKind kind = MessageKind::Text;
    qint64 cost = 0;
    qint64 creditsLeft = 0;
    QString reason;       // for Refused: why the message cannot be sent; for NoRecipient: what left them out
    QStringList progress; // lines the client reads before the result line, each "Progress: ..."

    friend bool operator==(const Verdict &a, const Verdict &b)
    {
        return a.code == b.code && a.account == b.account && a.recipients == b.recipients && a.kind == b.kind
            && a.cost == b.cost && a.creditsLeft == b.creditsLeft && a.reason == b.reason && a.progress == b.progress;
    }
};

} // namespace server
