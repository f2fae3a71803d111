// Requests with more recipients than one turn of the event loop can take (ledger/staging.h). Each is
// screened and its rows stored a slice at a time, every slice a turn of its own, so that other
// clients are served between them; then it is priced once more, its opted-out numbers left out, and
// handed back to be debited and accepted with the other requests of its turn. Afterwards its rows
// join the queue, again a slice at a time. What a stopped gateway left half done is finished at
// start: rows of accepted messages are queued, those of messages never accepted deleted.
#pragma once

#include "screening.h"

#include "ledger/store.h"
#include "model/charge.h"
#include "model/request.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

namespace server {

class SlicedIntake : public QObject
{
    Q_OBJECT

public:
    // A request with more recipients than this is taken in slices.
    static constexpr qsizetype sliceAbove = 2000;
    // How long one slice should keep the event thread; its size follows from the slices before it.
    static constexpr qint64 sliceBudgetMs = 10;
    // Large sends waiting at most, the one being stored included: each holds its request (up to 1 MiB
    // of text) until its turn.
    static constexpr std::size_t maxWaiting = 8;

    SlicedIntake(Store &store, NumberSettings numbers, QObject *parent = nullptr);

    // Whether the request is taken in slices.
    [[nodiscard]] static bool wants(const Request &request);

    // Takes the request, whose login passed, in; priced gets its charge once its rows are stored
    // (charge.staged), or with the refusal when there is nothing to store. False, and nothing taken,
    // when maxWaiting large sends wait already.
    using Priced = std::function<void(Charge charge)>;
    [[nodiscard]] bool take(const Request &request, const QByteArray &hash, Priced priced);
    // What became of a staged charge once its turn's transaction is on disk: accepted, its rows join
    // the queue; otherwise they are deleted.
    void settled(const Charge &charge);

signals:
    void logLine(const QString &line);
    // Rows joined the queue.
    void queued();

private:
    struct Job {
        Request request;
        QByteArray hash;
        Priced priced;
        std::optional<RecipientScreener> screener;
        Screening screening;
        Charge charge;
        qsizetype stored = 0; // numbers of screening.kept offered to the store so far
        QStringList optedOut;
    };
    // How many items the next slice of one kind takes, learnt from the last one.
    struct Pace {
        qsizetype items = 256;
        void learn(qsizetype done, qint64 ms);
    };

    void schedule();
    void runSlice();
    // One slice of the store's own work, of pace's size: what it did, or nothing when the store failed
    // (said once, and tried again a little later).
    std::optional<int> storeSlice(Pace &pace, const QString &failure,
                                  const std::function<std::optional<int>(int limit)> &slice);
    void advance(Job &job);
    void finish(Job &job);
    void notStored(Job &job);
    void storeFailed(const QString &what);

    Store &m_store;
    NumberSettings m_numbers;
    std::deque<Job> m_jobs;
    bool m_releasing = true; // at start: whatever a stopped gateway left
    bool m_dropping = true;
    bool m_failing = false; // the store failed, and that was said
    Pace m_screenPace;
    Pace m_stagePace;
    Pace m_releasePace;
    Pace m_dropPace;
    QTimer m_next;
    QTimer m_stale;
};

} // namespace server
