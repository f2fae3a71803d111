// Drains the store's queue into a delivery backend and records what the backend and the delivery
// reports say: submitted, failed (credits back), retried with a growing wait, expired (credits back).
#pragma once

#include "delivery.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <utility>

namespace gatewaytool {

class Store;

class Dispatcher : public QObject
{
    Q_OBJECT

public:
    struct Settings {
        qint64 retryFirstMs = 1000;
        qint64 retryCapMs = 300000;
        qint64 expiryMs = 24 * 3600 * 1000LL;
        int pollMs = 1000;      // rows other gateways queued in a shared store, and expiry
        int batch = 500;        // rows taken from the store in one transaction at most
    };

    Dispatcher(Store &store, DeliveryBackend *backend, const Settings &settings, QObject *parent = nullptr);

    // Puts rows caught mid hand-over by an earlier stop back in the queue, then starts draining.
    void start();
    // Hands on what is due now; called after each accept and whenever the backend has room.
    void drain();
    // Writes the pending submitted marks now (also done from the event loop).
    void flush();

signals:
    void logLine(const QString &line);

private:
    void onSubmitted(qint64 id, const QString &reference);
    void onRejected(qint64 id, const QString &reason);
    void onDeferred(qint64 id, const QString &reason);
    void onReported(qint64 id, gatewaytool::ReportState state, const QString &reason);
    void tick();
    void planWakeUp();

    Store &m_store;
    DeliveryBackend *m_backend;
    Settings m_settings;
    QList<std::pair<qint64, QString>> m_submitted;
    QHash<qint64, int> m_attempts;
    QTimer m_flush;
    QTimer m_poll;
    QTimer m_wake;
    bool m_draining = false;
    bool m_again = false;
};

} // namespace gatewaytool
