// Drains the store's queue into a delivery backend and records what the backend and the delivery
// reports say: submitted, failed (credits back), retried with a growing wait, expired (credits back).
#pragma once

#include "backend.h"
#include "ledger/store.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

namespace server {

class Dispatcher : public QObject
{
    Q_OBJECT

public:
    struct Settings {
        qint64 retryFirstMs = 1000;
        qint64 retryCapMs = 300000;
        qint64 expiryMs = 24 * 3600 * 1000LL;
        qint64 reportWaitMs = 48 * 3600 * 1000LL; // submitted rows without a report then become unknown
        int pollMs = 1000;                        // rows other gateways queued in a shared store, and expiry
        int batch = 500;                          // rows taken from the store in one transaction at most
        // Milliseconds since the epoch, for what is due, the waits between tries and expiry.
        std::function<qint64()> now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    };

    Dispatcher(Store &store, DeliveryBackend *backend, const Settings &settings, QObject *parent = nullptr);

    // Puts rows caught mid hand-over by an earlier stop back in the queue, then starts draining.
    void start();
    // Hands on what is due now; called after each accept and whenever the backend has room.
    void drain();
    // Writes the state changes collected so far now, in one transaction (else done once per turn of
    // the event loop, after every answer and report that turn brought).
    void flush();

signals:
    void logLine(const QString &line);

private:
    struct Pending {
        StateChange change;
        int attempt = 0;   // Deferred: how many times in a row
        qint64 waitMs = 0; // Deferred: until the next try
    };

    void record(const Pending &pending);
    void endOfTurn();
    void report(const Pending &pending, bool applied);
    void onSubmitted(qint64 id, const QString &reference);
    void onRejected(qint64 id, const QString &reason);
    void onDeferred(qint64 id, const QString &reason);
    void onReported(qint64 id, server::ReportState state, const QString &reason);
    void tick();
    void giveUpWaiting(qint64 now);
    void planWakeUp();

    Store &m_store;
    DeliveryBackend *m_backend;
    Settings m_settings;
    QList<Pending> m_pending;
    QHash<qint64, int> m_attempts;
    QTimer m_turn;
    QTimer m_poll;
    QTimer m_wake;
    bool m_draining = false;
    bool m_again = false;
    bool m_roomWaiting = false; // the backend has room again: drain at the end of this turn
    bool m_flushFailing = false;
    qint64 m_waitCheckedMs = 0; // when submitted rows were last looked at for a report too late
};

} // namespace server
