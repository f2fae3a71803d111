/*
 * Moves due rows from the store to the backend and writes the backend's answers back. After
 * start(), the poll timer drives tick(), which expires old rows and calls drain(); the wake timer
 * and the backend's capacity signal also lead to drain(). The on... slots record each row's
 * outcome. Submitted marks collect in m_submitted until flush() writes them together, so a slot
 * that records a rejection or a report flushes first to keep the store's history in order.
 */
#include "dispatcher.h"

#include "store.h"

#include <QDateTime>

namespace gatewaytool {

Dispatcher::Dispatcher(Store &store, DeliveryBackend *backend, const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_backend(backend)
    , m_settings(settings)
{
    m_flush.setSingleShot(true);
    m_flush.setInterval(0);
    connect(&m_flush, &QTimer::timeout, this, &Dispatcher::flush);
    m_poll.setInterval(m_settings.pollMs);
    connect(&m_poll, &QTimer::timeout, this, &Dispatcher::tick);
    m_wake.setSingleShot(true);
    connect(&m_wake, &QTimer::timeout, this, &Dispatcher::drain);
    connect(m_backend, &DeliveryBackend::submitted, this, &Dispatcher::onSubmitted);
    connect(m_backend, &DeliveryBackend::rejected, this, &Dispatcher::onRejected);
    connect(m_backend, &DeliveryBackend::deferred, this, &Dispatcher::onDeferred);
    connect(m_backend, &DeliveryBackend::reported, this, &Dispatcher::onReported);
    // Queued, so a capacity change signalled in the middle of a hand-over starts its drain from
    // the event loop.
    connect(m_backend, &DeliveryBackend::capacityChanged, this, &Dispatcher::drain, Qt::QueuedConnection);
}

void Dispatcher::start()
{
    const int again = m_store.requeueInterrupted();
    if (again > 0)
        emit logLine(QStringLiteral("%1 messages were being handed on when the gateway last stopped: queued again, "
                                    "marked as resent (they may arrive twice)")
                         .arg(again));
    else if (again < 0)
        emit logLine(QStringLiteral("cannot look for interrupted hand-overs: %1").arg(m_store.lastError()));
    m_poll.start();
    tick();
}

// Once a second: expiry, and rows that became due or that other gateways sharing the store queued.
void Dispatcher::tick()
{
    // The cutoff lies expiryMs in the past, 24 hours by default. Expiry comes before the drain so
    // that rows too old are not handed on.
    const int expired = m_store.expire(QDateTime::currentMSecsSinceEpoch() - m_settings.expiryMs);
    if (expired > 0)
        emit logLine(QStringLiteral("%1 messages expired undelivered; their credits went back").arg(expired));
    drain();
    planWakeUp();
}

void Dispatcher::drain()
{
    // The backend may answer inside submitAll(), which may ask for another drain: do it after this one.
    if (m_draining) {
        m_again = true;
        return;
    }
    m_draining = true;
    // Taken once for the whole loop: a row deferred meanwhile gets a later due time and cannot
    // keep this drain running.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    bool more = true;
    while (more) {
        // Cleared before the hand-over, so a request made during this round is still seen at its
        // end.
        m_again = false;
        flush();
        // A capacity of 800 with a batch of 500 takes 500 rows now and leaves the others to the
        // next round.
        const int room = qMin(m_backend->capacity(), m_settings.batch);
        if (room <= 0)
            break;
        const DueRows due = m_store.takeDue(room, now);
        if (!due.rows.isEmpty())
            m_backend->submitAll(due.rows);
        // A repeated request counts only if this round handed something on; otherwise an empty
        // queue could keep the loop spinning.
        more = due.more || (m_again && !due.rows.isEmpty());
    }
    m_draining = false;
}

void Dispatcher::flush()
{
    if (m_submitted.isEmpty())
        return;
    // On failure the list is not cleared, so the next flush tries the same marks again together
    // with newer ones.
    if (!m_store.markSubmitted(m_submitted)) {
        emit logLine(QStringLiteral("cannot record %1 hand-overs: %2").arg(m_submitted.size()).arg(m_store.lastError()));
        return;   // the rows stay marked in flight and go out again after a restart
    }
    m_submitted.clear();
}

void Dispatcher::planWakeUp()
{
    const std::optional<qint64> next = m_store.nextDueMs();
    if (!next)
        return;
    const qint64 wait = qMax<qint64>(0, *next - QDateTime::currentMSecsSinceEpoch());
    // Waits of a full poll interval or more are left to the poll. A running timer is only ever
    // moved earlier: with 700 ms remaining, a row due in 300 ms restarts it at 300.
    if (wait < m_settings.pollMs && (!m_wake.isActive() || m_wake.remainingTime() > wait))
        m_wake.start(int(wait));
}

void Dispatcher::onSubmitted(qint64 id, const QString &reference)
{
    m_attempts.remove(id);
    // Marks are written together in one transaction once this turn of the event loop is over.
    m_submitted.append({id, reference});
    if (!m_flush.isActive())
        m_flush.start();
}

void Dispatcher::onRejected(qint64 id, const QString &reason)
{
    m_attempts.remove(id);
    flush();
    if (m_store.markRejected(id, reason))
        emit logLine(QStringLiteral("message row %1 failed: %2; credits returned").arg(id).arg(reason));
    else
        emit logLine(QStringLiteral("message row %1 failed (%2) but was not waiting: left as it is").arg(id).arg(reason));
}

void Dispatcher::onDeferred(qint64 id, const QString &reason)
{
    const int attempt = ++m_attempts[id];
    qint64 wait = m_settings.retryFirstMs;
    // With the defaults the waits are 1, 2, 4 seconds and so on up to 256 for the ninth attempt;
    // the tenth reaches 512 and is cut to 300. Stopping at the cap also keeps the value from
    // overflowing.
    for (int i = 1; i < attempt && wait < m_settings.retryCapMs; ++i)
        wait *= 2;
    wait = qMin(wait, m_settings.retryCapMs);
    if (!m_store.markDeferred(id, reason, QDateTime::currentMSecsSinceEpoch() + wait))
        emit logLine(QStringLiteral("cannot record the retry of message row %1: %2").arg(id).arg(m_store.lastError()));
    else if (attempt == 1 || wait == m_settings.retryCapMs)
        emit logLine(QStringLiteral("message row %1 not handed on (%2); retrying in %3 s").arg(id).arg(reason).arg(wait / 1000.0));
    // This slot may run inside a drain, so the wake-up is planned from the event loop, when that
    // drain has ended.
    QTimer::singleShot(0, this, &Dispatcher::planWakeUp);
}

void Dispatcher::onReported(qint64 id, ReportState state, const QString &reason)
{
    // The report can overtake the row's own submitted mark, which may still be waiting in
    // m_submitted.
    flush();
    if (!m_store.applyReport(id, state, reason))
        emit logLine(QStringLiteral("delivery report for unknown or finished message row %1 ignored").arg(id));
}

} // namespace gatewaytool
