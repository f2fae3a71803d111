#include "slicedintake.h"

#include "pricing.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace server {
namespace {

// After a failed slice of the queue's own work, the store is given this long before the next try.
constexpr int retryMs = 1000;

} // namespace

void SlicedIntake::Pace::learn(qsizetype done, qint64 ms)
{
    if (done < items)
        return; // a short last slice says little about the pace
    const qsizetype next = ms <= 0 ? items * 2 : items * sliceBudgetMs / ms;
    items = std::clamp<qsizetype>(next, 16, 1 << 20);
}

SlicedIntake::SlicedIntake(Store &store, NumberSettings numbers, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_numbers(std::move(numbers))
{
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &SlicedIntake::runSlice);
    // Messages whose staging a gateway gave up on become stale while it runs too.
    m_stale.setInterval(int(Staging::staleAfterMs));
    connect(&m_stale, &QTimer::timeout, this, [this] {
        m_dropping = true;
        schedule();
    });
    m_stale.start();
    schedule();
}

bool SlicedIntake::wants(const Request &request)
{
    return countEntries(request.recipients) > sliceAbove;
}

bool SlicedIntake::take(const Request &request, const QByteArray &hash, Priced priced)
{
    if (m_jobs.size() >= maxWaiting)
        return false;
    Job job;
    job.request = request;
    job.hash = hash;
    job.priced = std::move(priced);
    job.screener.emplace(request.recipients, m_numbers);
    m_jobs.push_back(std::move(job));
    schedule();
    return true;
}

void SlicedIntake::settled(const Charge &charge)
{
    if (!charge.staged)
        return;
    if (charge.verdict.code == Result::Accepted) {
        m_releasing = true;
    } else {
        if (!m_store.staging().abandon(charge.staged))
            storeFailed(QStringLiteral("cannot let go of a large send that was not accepted"));
        m_dropping = true;
    }
    schedule();
}

void SlicedIntake::schedule()
{
    if (!m_next.isActive()) {
        m_next.setInterval(0);
        m_next.start();
    }
}

// One slice of work per turn of the event loop: the requests first, then the rows of accepted ones,
// then what nobody will accept.
void SlicedIntake::runSlice()
{
    if (!m_jobs.empty()) {
        advance(m_jobs.front());
    } else if (m_releasing) {
        const std::optional<int> moved
            = storeSlice(m_releasePace, QStringLiteral("cannot queue the rows of a large send"),
                         [this](int limit) { return m_store.staging().release(limit, nowMs()); });
        if (!moved)
            return;
        m_releasing = *moved > 0;
        if (*moved > 0)
            emit queued();
    } else if (m_dropping) {
        // Until a slice finds nothing: the one that finds less than it may take deletes the messages.
        const std::optional<int> dropped
            = storeSlice(m_dropPace, QStringLiteral("cannot delete the rows of a large send that was not accepted"),
                         [this](int limit) { return m_store.staging().drop(limit, nowMs()); });
        if (!dropped)
            return;
        m_dropping = *dropped > 0;
    }
    if (!m_jobs.empty() || m_releasing || m_dropping)
        schedule();
}

std::optional<int> SlicedIntake::storeSlice(Pace &pace, const QString &failure,
                                            const std::function<std::optional<int>(int limit)> &slice)
{
    QElapsedTimer clock;
    clock.start();
    const std::optional<int> done = slice(int(pace.items));
    if (!done) {
        storeFailed(failure);
        m_next.setInterval(retryMs);
        m_next.start();
        return std::nullopt;
    }
    m_failing = false;
    pace.learn(*done, clock.elapsed());
    return done;
}

void SlicedIntake::advance(Job &job)
{
    QElapsedTimer clock;
    clock.start();
    if (job.screener) {
        const qsizetype step = m_screenPace.items;
        const bool done = job.screener->step(step);
        m_screenPace.learn(done ? 0 : step, clock.elapsed());
        if (!done)
            return;
        job.screening = job.screener->take();
        job.screener.reset();
        job.charge = price(job.request, job.hash, job.screening);
        if (job.charge.verdict.code != Result::Accepted) {
            finish(job);
            return;
        }
        const std::optional<qint64> message = m_store.staging().begin(job.charge, nowMs());
        if (!message) {
            notStored(job);
            return;
        }
        job.charge.staged = *message;
        return;
    }
    const QStringList &kept = job.screening.kept;
    const qsizetype step = std::min(m_stagePace.items, kept.size() - job.stored);
    if (!m_store.staging().add(job.charge.staged, job.charge, kept.mid(job.stored, step), nowMs(), &job.optedOut)) {
        notStored(job);
        return;
    }
    m_stagePace.learn(step, clock.elapsed());
    job.stored += step;
    if (job.stored < kept.size())
        return;
    // Every number is stored but those that asked for no more messages: priced for what was stored.
    if (!job.optedOut.isEmpty()) {
        const QSet<QString> out(job.optedOut.cbegin(), job.optedOut.cend());
        leaveOut(job.screening, LeftOutReason::OptedOut, [&](const QString &number) { return out.contains(number); });
    }
    if (!takeRecipients(job.charge, job.screening)) {
        if (!m_store.staging().abandon(job.charge.staged))
            storeFailed(QStringLiteral("cannot let go of a large send that was not accepted"));
        m_dropping = true;
        job.charge.staged = 0;
    }
    finish(job);
}

void SlicedIntake::finish(Job &job)
{
    const Priced priced = std::move(job.priced);
    Charge charge = std::move(job.charge);
    m_jobs.pop_front();
    priced(std::move(charge));
}

// The request is answered "not stored"; what was staged of it is deleted later.
void SlicedIntake::notStored(Job &job)
{
    emit logLine(QStringLiteral("cannot store a message: %1").arg(m_store.lastError()));
    if (job.charge.staged && !m_store.staging().abandon(job.charge.staged))
        storeFailed(QStringLiteral("cannot let go of a large send that was not accepted"));
    job.charge.staged = 0;
    job.charge.verdict.code = Result::NotStored;
    job.charge.verdict.creditsLeft = 0;
    m_dropping = true;
    finish(job);
}

void SlicedIntake::storeFailed(const QString &what)
{
    if (std::exchange(m_failing, true))
        return;
    emit logLine(QStringLiteral("%1: %2; trying again").arg(what, m_store.lastError()));
}

} // namespace server
