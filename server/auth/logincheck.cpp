#include "logincheck.h"

#include <QDateTime>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <memory>
#include <utility>

namespace server {
namespace {

// Failure books larger than this forget their stale entries; still full, they take no new name or
// address (whose failures then go uncounted, never refused).
constexpr qsizetype bookLimit = 10000;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

LoginCheck::LoginCheck(PasswordCheck &passwords, const LoginLimits &limits, QObject *parent)
    : QObject(parent)
    , m_passwords(passwords)
    , m_limits(limits)
{
    // Argon2id takes 64 MiB a run: two at once at most, however many clients log in.
    const int workers = qBound(1, QThread::idealThreadCount(), 2);
    m_workers.setMaxThreadCount(workers);
    // Started now and kept: a thread started later, with every descriptor taken, could not make its
    // event dispatcher, and the program would end.
    m_workers.setExpiryTimeout(-1);
    // Each run waits until all have started, so each takes a thread of its own. The semaphores are
    // shared: a run may still be leaving acquire() when this constructor returns.
    const auto started = std::make_shared<QSemaphore>();
    const auto go = std::make_shared<QSemaphore>();
    for (int i = 0; i < workers; ++i) {
        m_workers.start([started, go] {
            started->release();
            go->acquire();
        });
    }
    started->acquire(workers);
    go->release(workers);
}

LoginCheck::~LoginCheck()
{
    // Nothing waiting is checked any more: at most the runs under way are waited for, so the program
    // ends within a second of being told to, however many logins were queued. An answer posted to
    // this object and not yet delivered is dropped with it.
    m_queue.clear();
    m_workers.waitForDone();
}

void LoginCheck::check(LoginAttempt attempt, std::function<void(LoginOutcome)> done)
{
    const qint64 now = nowMs();
    // Before the cache: a locked account answers the same whatever password comes, so the cache
    // cannot be used to test guesses quickly during the lockout.
    const auto account = m_accountFailures.constFind(attempt.name);
    if (account != m_accountFailures.cend() && account->lockedUntilMs > now) {
        ++m_refused;
        done(LoginOutcome::LockedOut);
        return;
    }
    if (!attempt.hash.isEmpty() && m_passwords.known(attempt.name, attempt.password, attempt.hash)) {
        m_accountFailures.remove(attempt.name);
        done(LoginOutcome::Matched);
        return;
    }
    const QByteArray key = m_passwords.tagOf(attempt.name, attempt.password) + attempt.hash;
    Pending *same = m_byKey.value(key);
    const bool full = m_counts->waiters >= m_limits.waiters || m_counts->bytes + attempt.bytes > m_limits.waitingBytes
        || (!same
            && (m_counts->checks >= m_limits.total || m_counts->perAddress.value(attempt.peer) >= m_limits.perAddress));
    if (full) {
        ++m_refused;
        done(LoginOutcome::Busy);
        return;
    }
    ++m_counts->waiters;
    m_counts->bytes += attempt.bytes;
    if (same) {
        same->waiters.append(
            {same->waiters.constFirst().slot, attempt.peer, std::move(attempt.alive), std::move(done), attempt.bytes});
        return;
    }
    const auto slot = std::make_shared<Slot>(m_counts, attempt.peer);
    m_queue.push_back({key,
                       attempt.name,
                       attempt.password,
                       attempt.hash,
                       {Waiter{slot, attempt.peer, std::move(attempt.alive), std::move(done), attempt.bytes}}});
    m_byKey.insert(key, &m_queue.back());
    pump();
}

// Starts the next checks while a worker is free, dropping the waiters whose clients left first: a
// check nobody waits for is never run.
void LoginCheck::pump()
{
    while (!m_queue.empty() && int(m_running.size()) < m_workers.maxThreadCount()) {
        Pending &next = m_queue.front();
        QList<Waiter> present;
        for (Waiter &waiter : next.waiters) {
            if (!waiter.alive || waiter.alive())
                present.append(std::move(waiter));
            else
                finish(waiter, LoginOutcome::Gone);
        }
        next.waiters = std::move(present);
        if (next.waiters.isEmpty()) {
            m_byKey.remove(next.key);
            m_queue.pop_front();
            continue;
        }
        m_running.splice(m_running.end(), m_queue, m_queue.begin());
        const Pending *running = &m_running.back();
        m_workers.start([this, running, name = running->name, password = running->password, hash = running->hash] {
            bool matched = false;
            if (hash.isEmpty())
                m_passwords.spendTime(password);
            else
                matched = verifyPassword(password, hash);
            QMetaObject::invokeMethod(
                this,
                [this, running, matched] {
                    for (auto it = m_running.begin(); it != m_running.end(); ++it) {
                        if (&*it != running)
                            continue;
                        const Pending done = std::move(*it);
                        m_byKey.remove(done.key);
                        m_running.erase(it);
                        checked(done, matched);
                        break;
                    }
                    pump();
                },
                Qt::QueuedConnection);
        });
    }
}

// A failure is answered after the longer of the account's and the address's delays, the same for an
// account that does not exist as for a wrong password; its waiters keep their places in the bounds
// meanwhile, so a client that guesses without waiting for answers soon finds them full.
void LoginCheck::checked(const Pending &pending, bool matched)
{
    if (matched) {
        m_passwords.remember(pending.name, pending.password, pending.hash);
        m_accountFailures.remove(pending.name);
        for (const Waiter &waiter : pending.waiters)
            finish(waiter, LoginOutcome::Matched);
        return;
    }
    const qint64 now = nowMs();
    Failures &account = failuresOf(m_accountFailures, pending.name, now);
    ++account.count;
    if (account.count >= m_limits.lockoutAfter && account.lockedUntilMs <= now) {
        account.lockedUntilMs = now + m_limits.lockoutMs;
        emit lockedOut(pending.hash.isEmpty() ? QString() : pending.name, account.count, m_limits.lockoutMs);
    }
    int delay = delayFor(account.count);
    for (const Waiter &waiter : pending.waiters) {
        Failures &address = failuresOf(m_addressFailures, waiter.peer, now);
        ++address.count;
        const int wait = qMax(delay, delayFor(address.count));
        if (wait <= 0) {
            finish(waiter, LoginOutcome::Wrong);
            continue;
        }
        QTimer::singleShot(wait, this, [this, waiter] { finish(waiter, LoginOutcome::Wrong); });
    }
}

void LoginCheck::finish(const Waiter &waiter, LoginOutcome outcome)
{
    --m_counts->waiters;
    m_counts->bytes -= waiter.bytes;
    waiter.done(outcome);
}

LoginCheck::Slot::Slot(std::shared_ptr<Counts> held, const QString &peer)
    : counts(std::move(held))
    , address(peer)
{
    ++counts->checks;
    ++counts->perAddress[address];
}

LoginCheck::Slot::~Slot()
{
    --counts->checks;
    const auto it = counts->perAddress.find(address);
    if (it != counts->perAddress.end() && --*it <= 0)
        counts->perAddress.erase(it);
}

int LoginCheck::delayFor(int failures) const
{
    const int beyond = failures - m_limits.freeFailures;
    if (beyond <= 0)
        return 0;
    qint64 delay = m_limits.firstDelayMs;
    for (int i = 1; i < beyond && delay < m_limits.maxDelayMs; ++i)
        delay *= 2;
    return int(qMin<qint64>(delay, m_limits.maxDelayMs));
}

LoginCheck::Failures &LoginCheck::failuresOf(QHash<QString, Failures> &book, const QString &key, qint64 now)
{
    static Failures uncounted;
    auto found = book.find(key);
    if (found != book.end() && now - found->lastMs > m_limits.forgetMs && found->lockedUntilMs <= now)
        *found = {};
    if (found == book.end()) {
        if (book.size() >= bookLimit) {
            book.removeIf([&](const auto &entry) {
                return now - entry.value().lastMs > m_limits.forgetMs && entry.value().lockedUntilMs <= now;
            });
        }
        if (book.size() >= bookLimit) {
            uncounted = {};
            return uncounted;
        }
        found = book.insert(key, {});
    }
    found->lastMs = now;
    return *found;
}

} // namespace server
