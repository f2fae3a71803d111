// The ledger as the incoming side uses it: each incoming message stored with its effect in one
// transaction (opt-outs made or lifted, queued rows suppressed with their credits back, a confirmation
// queued), the opt-outs the operator manages, and the list of incoming messages.
#pragma once

#include "connection.h"

#include "model/inbound.h"
#include "model/message.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace server {

// A message the gateway sends back free of charge, planned by the caller.
struct Confirmation {
    QString text;
    Coding coding = Coding::Gsm7;
    int parts = 1;
};

// What became of one incoming message.
struct InboundOutcome {
    qint64 id = 0;
    QString account;    // the account it concerns; null: every account
    int suppressed = 0; // queued rows turned suppressed, their credits given back
    bool answered = false;
};

// One incoming message as `report --inbound` shows it.
struct InboundRow {
    qint64 id = 0;
    QDateTime received;
    QString from;
    QString to;
    QString text;
    QDateTime sent; // invalid when the SMSC did not say
    InboundAction action = InboundAction::Reply;
    QString account; // empty: every account
    bool answered = false;
    int suppressed = 0;
};

struct OptOutEntry {
    QString number;
    QString account; // empty: every account
    QDateTime since;
    qint64 message = 0; // the incoming message that asked; 0 when the operator added it

    friend bool operator==(const OptOutEntry &a, const OptOutEntry &b)
    {
        return a.number == b.number && a.account == b.account && a.since == b.since && a.message == b.message;
    }
};

// The reason a row gives when it was not sent because its number asked for no more messages.
[[nodiscard]] QString suppressedReason();

class Inbox
{
public:
    explicit Inbox(Connection &connection)
        : m_connection(connection)
    {
    }

    // Picks the account an opt-out or opt-in belongs to from the last send to the number (null:
    // every account).
    using Attribute = std::function<QString(const std::optional<LastSend> &last)>;

    // Stores the message and its effect in one transaction, committed to disk before it returns: an
    // opt-out made (and that account's queued rows to the number suppressed, credits back), an opt-in
    // lifted, and the confirmation queued unless one for the same number and action went out within
    // the last day. The message's from is the number as the gateway stores it. Nothing when the store
    // failed; then nothing was kept.
    [[nodiscard]] std::optional<InboundOutcome> take(const InboundMessage &message, InboundAction action,
                                                     const Attribute &attribute,
                                                     const std::optional<Confirmation> &confirmation);

    // Those of the numbers that asked the account (or every account) for no more messages; nothing
    // when the store failed.
    [[nodiscard]] std::optional<QSet<QString>> optedOut(const QString &account, const QStringList &numbers);

    // Every incoming message since the time (invalid: all), oldest first.
    [[nodiscard]] std::optional<QList<InboundRow>> inbound(const QDateTime &since);

    // The opt-outs of one number (null: every number) for one account (null: any), by number.
    [[nodiscard]] std::optional<QList<OptOutEntry>> optOuts(const QString &number, const QString &account);
    // An account (null: every account) stops or starts reaching a number, as the operator says. Whether
    // it changed anything; nothing when the store failed.
    [[nodiscard]] std::optional<bool> addOptOut(const QString &number, const QString &account);
    [[nodiscard]] std::optional<bool> removeOptOut(const QString &number, const QString &account);

    // Every opt-out stored under another form of its number (kept before numbers were read in one
    // form) stands under the form the store now keeps too, with its account, time and message, so it
    // still leaves the number out. How many were added; nothing when the store failed.
    [[nodiscard]] std::optional<int> addOptOutsInForm(const std::function<QString(const QString &number)> &form);

private:
    std::optional<LastSend> lastSend(const QString &number);
    bool optOut(const QString &number, const QString &account, qint64 message, qint64 now);
    bool optIn(const QString &number, const QString &account);
    std::optional<int> suppress(const QString &number, const QString &account, qint64 now);
    std::optional<bool> answeredToday(const QString &number, InboundAction action, qint64 now);
    bool queueConfirmation(const InboundMessage &message, const Confirmation &confirmation, qint64 now);

    Connection &m_connection;
};

} // namespace server
