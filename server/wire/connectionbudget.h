// The connections the gateway holds: in all, across its ports, kept well below the descriptor limit
// so that a flood of connections never leaves the store, the threads or the disk sync without a
// descriptor; and per client address, for the connections that have not yet sent a whole request.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace server {

// Says the first line of each interval as it is and counts the rest; when the interval ends with some
// counted, says summary(count) once. Keeps a flood of the same event from filling the log.
class ThrottledLog : public QObject
{
    Q_OBJECT
public:
    using Summary = std::function<QString(int count)>;
    ThrottledLog(int intervalMs, Summary summary, QObject *parent = nullptr);
    void say(const QString &line);

signals:
    void logLine(const QString &line);

private:
    void intervalEnded();

    Summary m_summary;
    QTimer m_interval;
    int m_counted = 0;
};

// Raises the soft descriptor limit to the hard one; gives the soft limit then in force.
[[nodiscard]] quint64 raiseDescriptorLimit();
// The connections the gateway may hold on all its ports under that descriptor limit: half of what is
// left after 64 (a quarter of a smaller limit) kept for the store, the threads, Kannel's connections
// and the log; at least 4.
[[nodiscard]] int connectionCapFor(quint64 descriptorLimit);

class ConnectionBudget : public QObject
{
    Q_OBJECT
public:
    explicit ConnectionBudget(int total, QObject *parent = nullptr);
    ~ConnectionBudget() override;

    [[nodiscard]] int total() const { return m_total; }
    [[nodiscard]] int open() const { return m_open; }

    // Takes one connection of the total for socket, given back when the socket is destroyed. False,
    // with the socket aborted and a line logged at most once a second, when none is left.
    [[nodiscard]] bool take(QTcpSocket *socket);
    // Keeps server accepting after it ran out of descriptors (EMFILE, ENFILE): the connection waiting
    // is taken with a descriptor kept in reserve and closed at once, a line logged at most once a
    // second, and accepting goes on.
    void watch(QTcpServer *server);

signals:
    void logLine(const QString &line);

private:
    void refuseWaiting(QTcpServer *server);

    int m_total;
    int m_open = 0;
    int m_reserve = -1;
    ThrottledLog m_full;
    ThrottledLog m_exhausted;
};

// The connections one client address may hold at once before sending a whole request.
class AddressCap : public QObject
{
    Q_OBJECT
public:
    explicit AddressCap(int cap, QObject *parent = nullptr);
    // False, with the socket aborted and a line logged at most once a second, when its address holds
    // the cap already; else counted until release() or the socket's end.
    [[nodiscard]] bool take(QTcpSocket *socket);
    void release(QTcpSocket *socket);

signals:
    void logLine(const QString &line);

private:
    int m_cap;
    QHash<QHostAddress, int> m_count;
    ThrottledLog m_refusing;
};

} // namespace server
