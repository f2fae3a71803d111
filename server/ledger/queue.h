// The ledger as the dispatcher uses it: the queue of recipient rows it drains, what the backend and the
// delivery reports say of them, expiry, and the secret the report URL carries. Rows being handed on
// carry a mark that survives a crash.
#pragma once

#include "connection.h"

#include "model/outgoing.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace server {

struct DueRows {
    QList<Outgoing> rows;
    bool more = false; // more rows were due than were taken
};

// What the backend or a delivery report said about one row that was handed on.
struct StateChange {
    enum class Kind { Submitted, Rejected, Deferred, Reported };
    Kind kind = Kind::Submitted;
    qint64 id = 0;
    QString text;                                // Submitted: the backend's reference; otherwise the reason
    ReportState report = ReportState::Delivered; // Reported
    qint64 nextTryMs = 0;                        // Deferred
};

class Queue
{
public:
    explicit Queue(Connection &connection)
        : m_connection(connection)
    {
    }

    // Whether a delivery report of failure gives the row's credits back, as the backend's own refusal
    // and an expiry do ([delivery] refund-failed). Off by default: the SMSC took the message, and the
    // operator may charge for it.
    void setRefundFailedReports(bool on) { m_refundFailedReports = on; }

    int requeueInterrupted(); // at start: rows caught mid hand-over go back to the queue, marked
    [[nodiscard]] DueRows takeDue(int limit, qint64 nowMs);
    [[nodiscard]] std::optional<qint64> nextDueMs();
    // Applies the changes in their order, in one transaction: for each, whether it changed its row
    // (false for a row that is unknown or no longer waiting for it, which stays as it is). Nothing
    // when the transaction failed; then none was applied. Only credits given back wait for the disk;
    // the rest is kept like the hand-over marks.
    [[nodiscard]] std::optional<QList<bool>> applyChanges(const QList<StateChange> &changes);
    // Queued rows accepted before the cutoff expire and their credits go back. How many did.
    int expire(qint64 cutoffMs);
    // Submitted rows last changed before the cutoff, whose delivery report never came (Kannel does not
    // send again one that found the gateway stopped), become unknown with the reason given; credits
    // stay as they are, as the message may well have been delivered. A report that still comes
    // changes the row as before. How many did, or -1.
    int giveUpWaiting(qint64 cutoffMs, const QString &reason);

    // The secret that the delivery-report URL carries, made once per store: reports that Kannel holds
    // for earlier submissions still come back with it after a restart, to any gateway on the store.
    [[nodiscard]] std::optional<QByteArray> reportToken();

private:
    bool refund(const QString &account, qint64 credits);

    Connection &m_connection;
    bool m_refundFailedReports = false;
};

} // namespace server
