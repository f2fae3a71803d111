/*
 * Moves due rows from the store to the backend and writes the answers back in batches. Three
 * timers drive it: m_poll runs tick(), m_wake drains sooner when a row falls due before the next
 * poll, and m_turn fires once control is back in the event loop. Answers and reports are collected
 * in m_pending by record(), and flush() applies the whole list at once and logs the results.
 * Connect logLine before calling start(), which can already emit lines.
 */
#include "dispatcher.h"

#include "ledger/store.h"

namespace server {

// The store and the backend are held but not owned: both must outlive the dispatcher.
Dispatcher::Dispatcher(Store &store, DeliveryBackend *backend, const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_backend(backend)
    , m_settings(settings)
{
    // Everything the backend and the reports said in one turn of the event loop is written at its
    // end, in one transaction.
    m_turn.setSingleShot(true);
    m_turn.setInterval(0);
    connect(&m_turn, &QTimer::timeout, this, &Dispatcher::endOfTurn);
    m_poll.setInterval(m_settings.pollMs);
    connect(&m_poll, &QTimer::timeout, this, &Dispatcher::tick);
    m_wake.setSingleShot(true);
    connect(&m_wake, &QTimer::timeout, this, &Dispatcher::drain);
    connect(m_backend, &DeliveryBackend::submitted, this, &Dispatcher::onSubmitted);
    connect(m_backend, &DeliveryBackend::rejected, this, &Dispatcher::onRejected);
    connect(m_backend, &DeliveryBackend::deferred, this, &Dispatcher::onDeferred);
    connect(m_backend, &DeliveryBackend::reported, this, &Dispatcher::onReported);
    // Only sets a flag and starts the turn timer, so a backend that signals room from inside
    // submitAll() does not re-enter drain(), and several signals in one turn cost one drain.
    connect(m_backend, &DeliveryBackend::capacityChanged, this, [this] {
        m_roomWaiting = true;
        m_turn.start();
    });
}

void Dispatcher::start()
{
    // Runs before the first drain, so that rows left over from the last run are not confused with
    // rows handed on in this one. A negative result is a store error; it is logged and the
    // dispatcher starts all the same.
    const int again = m_store.queue().requeueInterrupted();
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
    const qint64 now = m_settings.now();
    // Expiry comes before drain(), so a row past its time is not handed on in the same tick.
    const int expired = m_store.queue().expire(now - m_settings.expiryMs);
    if (expired > 0)
        emit logLine(QStringLiteral("%1 messages expired undelivered; their credits went back").arg(expired));
    giveUpWaiting(now);
    drain();
    // Comes last, because the drain changes which row is due next.
    planWakeUp();
}

namespace {

// Picks the largest unit that divides the time exactly, so nothing is rounded: 172800000 ms gives
// "2d", 5400000 ms gives "90m" because it is not a whole number of hours, and 1500 ms stays
// "1500ms".
QString durationText(qint64 ms)
{
    const std::pair<qint64, const char *> units[] = {{24 * 3600000LL, "d"}, {3600000, "h"}, {60000, "m"}, {1000, "s"}};
    for (const auto &[size, unit] : units) {
        if (ms % size == 0)
            return QString::number(ms / size) + QLatin1String(unit);
    }
    return QString::number(ms) + QStringLiteral("ms");
}

} // namespace

// Once a minute, or as often as the wait itself when it is shorter: the rows it finds are days old,
// and the statement reads every submitted row.
void Dispatcher::giveUpWaiting(qint64 now)
{
    // m_waitCheckedMs starts at 0, so with a clock that counts from the epoch the first tick gets
    // past this test.
    if (now - m_waitCheckedMs < qMin<qint64>(m_settings.reportWaitMs, 60000))
        return;
    m_waitCheckedMs = now;
    const QString wait = durationText(m_settings.reportWaitMs);
    const int unknown = m_store.queue().giveUpWaiting(
        now - m_settings.reportWaitMs,
        QStringLiteral("no delivery report within %1 ([dlr] wait); it may still have been delivered").arg(wait));
    if (unknown > 0)
        emit logLine(QStringLiteral("%1 messages had no delivery report within %2: now unknown, credits kept")
                         .arg(unknown)
                         .arg(wait));
}

void Dispatcher::drain()
{
    // The backend may answer inside submitAll(), which may ask for another drain: do it after this one.
    if (m_draining) {
        m_again = true;
        return;
    }
    m_draining = true;
    const qint64 now = m_settings.now();
    bool more = true;
    while (more) {
        m_again = false;
        // Writes what the backend answered in the previous pass before more rows are taken.
        // Answers to the last pass wait for the turn timer.
        flush();
        const int room = qMin(m_backend->capacity(), m_settings.batch);
        // A full backend ends the loop; its capacityChanged signal or the next tick starts the
        // drain again.
        if (room <= 0)
            break;
        const DueRows due = m_store.queue().takeDue(room, now);
        if (!due.rows.isEmpty())
            m_backend->submitAll(due.rows);
        // A nested request counts only if this pass took rows; otherwise one raised during flush()
        // could keep the loop turning with nothing to hand on.
        more = due.more || (m_again && !due.rows.isEmpty());
    }
    m_draining = false;
}

void Dispatcher::endOfTurn()
{
    if (std::exchange(m_roomWaiting, false))
        drain(); // flushes first
    else
        flush();
}

// Applies m_pending in the order it was recorded. On a store error the list is left whole for a
// later try, and m_flushFailing keeps the log to one line when the trouble starts and one when it
// ends.
void Dispatcher::flush()
{
    if (m_pending.isEmpty())
        return;
    QList<StateChange> changes;
    changes.reserve(m_pending.size());
    for (const Pending &pending : std::as_const(m_pending))
        changes.append(pending.change);
    const std::optional<QList<bool>> applied = m_store.queue().applyChanges(changes);
    if (!applied) {
        // Kept, and tried again with the next turn's changes or at the next tick. Submitted marks
        // that never make it only mean the rows go out again after a restart.
        if (!std::exchange(m_flushFailing, true))
            emit logLine(QStringLiteral("cannot record %1 changes of state yet: %2")
                             .arg(changes.size())
                             .arg(m_store.lastError()));
        return;
    }
    if (std::exchange(m_flushFailing, false))
        emit logLine(QStringLiteral("changes of state recorded again"));
    // The list is emptied before report() emits anything, so a change recorded by a slot of
    // logLine lands in the new list and is not lost. Results match the changes by index.
    const QList<Pending> done = std::exchange(m_pending, {});
    bool deferred = false;
    for (qsizetype i = 0; i < done.size(); ++i) {
        report(done.at(i), applied->at(i));
        deferred = deferred || done.at(i).change.kind == StateChange::Kind::Deferred;
    }
    // A retry may be due before the next poll, and only now does the store know its time.
    if (deferred)
        planWakeUp();
}

void Dispatcher::report(const Pending &pending, bool applied)
{
    const StateChange &change = pending.change;
    switch (change.kind) {
    case StateChange::Kind::Submitted:
        break;
    case StateChange::Kind::Rejected:
        if (applied)
            emit logLine(QStringLiteral("message row %1 failed: %2; credits returned").arg(change.id).arg(change.text));
        else
            emit logLine(QStringLiteral("message row %1 failed (%2) but was not waiting: left as it is")
                             .arg(change.id)
                             .arg(change.text));
        break;
    // A deferral that was applied is logged on the first try and again whenever the wait equals
    // the cap; the tries between are left out of the log.
    case StateChange::Kind::Deferred:
        if (!applied)
            emit logLine(QStringLiteral("message row %1 not handed on (%2) but was not waiting: left as it is")
                             .arg(change.id)
                             .arg(change.text));
        else if (pending.attempt == 1 || pending.waitMs == m_settings.retryCapMs)
            emit logLine(QStringLiteral("message row %1 not handed on (%2); retrying in %3 s")
                             .arg(change.id)
                             .arg(change.text)
                             .arg(pending.waitMs / 1000.0));
        break;
    case StateChange::Kind::Reported:
        if (!applied)
            emit logLine(
                QStringLiteral("delivery report for unknown or finished message row %1 ignored").arg(change.id));
        break;
    }
}

void Dispatcher::planWakeUp()
{
    const std::optional<qint64> next = m_store.queue().nextDueMs();
    if (!next)
        return;
    // A row already overdue gives 0, which fires on the next pass of the event loop.
    const qint64 wait = qMax<qint64>(0, *next - m_settings.now());
    // Rows due after a full poll interval or more are left to tick(). A running timer is only ever
    // moved forward: with 900 ms remaining and a row due in 400 ms it restarts at 400, but not the
    // other way round.
    if (wait < m_settings.pollMs && (!m_wake.isActive() || m_wake.remainingTime() > wait))
        m_wake.start(int(wait));
}

// The zero-interval timer is started by the first change of a turn, and those that follow join the
// same transaction.
void Dispatcher::record(const Pending &pending)
{
    m_pending.append(pending);
    if (!m_turn.isActive())
        m_turn.start();
}

void Dispatcher::onSubmitted(qint64 id, const QString &reference)
{
    // The attempts count failures in a row, so a final answer forgets them.
    m_attempts.remove(id);
    record({{StateChange::Kind::Submitted, id, reference, ReportState::Unknown, 0}});
}

void Dispatcher::onRejected(qint64 id, const QString &reason)
{
    m_attempts.remove(id);
    record({{StateChange::Kind::Rejected, id, reason, ReportState::Failed, 0}});
}

void Dispatcher::onDeferred(qint64 id, const QString &reason)
{
    const int attempt = ++m_attempts[id];
    qint64 wait = m_settings.retryFirstMs;
    // Doubles once for each earlier failure, and stops at the cap so the value cannot overflow.
    // With the default settings tries 1, 2 and 3 wait 1, 2 and 4 s, try 9 waits 256 s, and try 10
    // would reach 512 s but is cut to 300 s.
    for (int i = 1; i < attempt && wait < m_settings.retryCapMs; ++i)
        wait *= 2;
    wait = qMin(wait, m_settings.retryCapMs);
    record({{StateChange::Kind::Deferred, id, reason, ReportState::Unknown, m_settings.now() + wait}, attempt, wait});
}

void Dispatcher::onReported(qint64 id, ReportState state, const QString &reason)
{
    record({{StateChange::Kind::Reported, id, reason, state, 0}});
}

} // namespace server
