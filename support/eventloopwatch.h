// Tells whether the event thread keeps turning: a timer due every 100 ms (or as often as asked)
// records the longest gap between its ticks, so a gap beyond the interval is time the thread was away. The figures are atomics, so a watchdog thread can read them while the event
// thread is stuck in a handler.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>

class EventLoopWatch : public QObject
{
public:
    static constexpr int intervalMs = 100;

    explicit EventLoopWatch(int tickMs = intervalMs)
    {
        m_clock.start();
        m_timer.setInterval(tickMs);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &EventLoopWatch::tick);
    }

    // Starts a fresh watch; the first gap is counted from now.
    void start()
    {
        m_ticks = 0;
        m_longestGap = 0;
        m_lastTick = m_clock.elapsed();
        m_timer.start();
    }
    // Ends the watch; the time since the last tick counts as a gap too.
    void stop()
    {
        m_timer.stop();
        tick();
    }

    [[nodiscard]] qint64 longestGapMs() const { return m_longestGap.load(); }
    [[nodiscard]] int ticks() const { return m_ticks.load(); }
    [[nodiscard]] qint64 sinceLastTickMs() const { return m_clock.elapsed() - m_lastTick.load(); }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        m_longestGap = qMax(m_longestGap.load(), now - m_lastTick.load());
        m_lastTick = now;
        ++m_ticks;
    }

    QElapsedTimer m_clock;
    QTimer m_timer;
    std::atomic<qint64> m_lastTick{0};
    std::atomic<qint64> m_longestGap{0};
    std::atomic<int> m_ticks{0};
};
