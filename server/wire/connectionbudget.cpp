/*
 * Limits connections by tying each count to the socket's lifetime. An admitted socket gets a child
 * object whose destructor gives its place back, so a count falls when the socket object is
 * destroyed, not when it disconnects; the count per address can also be given back earlier through
 * release(). Refused sockets are aborted and scheduled for deletion here, so a caller must drop
 * them when take() returns false. Repeated refusals go through throttled logs, whose lines are
 * passed on by the logLine signals of their owners.
 */
#include "connectionbudget.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace server {
namespace {

constexpr int refusalLogMs = 1000;

// A child of a socket that runs `end` when the socket goes, or when it is deleted itself.
class Held : public QObject
{
public:
    Held(QObject *socket, const char *name, std::function<void()> end)
        : QObject(socket)
        , m_end(std::move(end))
    {
        setObjectName(QString::fromLatin1(name));
    }
    // Qt deletes children in the parent's QObject destructor, when the socket part is already
    // gone, so the callback must not touch the socket.
    ~Held() override { m_end(); }

private:
    std::function<void()> m_end;
};

int openReserve()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

ThrottledLog::ThrottledLog(int intervalMs, Summary summary, QObject *parent)
    : QObject(parent)
    , m_summary(std::move(summary))
{
    m_interval.setSingleShot(true);
    m_interval.setInterval(intervalMs);
    connect(&m_interval, &QTimer::timeout, this, &ThrottledLog::intervalEnded);
}

void ThrottledLog::say(const QString &line)
{
    // With five calls inside one interval, the first is emitted and starts the timer, the other
    // four are counted, and the timeout emits the summary for 4.
    if (m_interval.isActive()) {
        ++m_counted;
        return;
    }
    emit logLine(line);
    m_interval.start();
}

void ThrottledLog::intervalEnded()
{
    if (m_counted == 0)
        return;
    emit logLine(m_summary(std::exchange(m_counted, 0)));
    // The next event starts a new interval, said in full again.
}

quint64 raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // An unlimited value is replaced by 1048576, a finite number to compute with.
    return limit.rlim_cur == RLIM_INFINITY ? quint64(1) << 20 : quint64(limit.rlim_cur);
}

int connectionCapFor(quint64 descriptorLimit)
{
    // A limit of 1024 keeps 64 and gives (1024 - 64) / 2 = 480; a limit of 100 keeps 25 and gives
    // 37. The upper bound keeps the result within int.
    const quint64 kept = qMin<quint64>(64, descriptorLimit / 4);
    return int(qBound<quint64>(4, (descriptorLimit - kept) / 2, 1 << 20));
}

ConnectionBudget::ConnectionBudget(int total, QObject *parent)
    : QObject(parent)
    , m_total(total)
    , m_reserve(openReserve())
    , m_full(refusalLogMs,
             [total](int count) {
                 return QStringLiteral("refused %1 more connections at the limit of %2 on all ports")
                     .arg(count)
                     .arg(total);
             })
    , m_exhausted(refusalLogMs, [](int count) {
        return QStringLiteral("refused %1 more connections for want of descriptors").arg(count);
    })
{
    connect(&m_full, &ThrottledLog::logLine, this, &ConnectionBudget::logLine);
    connect(&m_exhausted, &ThrottledLog::logLine, this, &ConnectionBudget::logLine);
}

ConnectionBudget::~ConnectionBudget()
{
    if (m_reserve >= 0)
        ::close(m_reserve);
}

bool ConnectionBudget::take(QTcpSocket *socket)
{
    if (m_open >= m_total) {
        m_full.say(QStringLiteral("%1 connections open on all ports, the most this gateway holds; refusing new ones "
                                  "(said once a second)")
                       .arg(m_open));
        socket->abort();
        socket->deleteLater();
        return false;
    }
    ++m_open;
    // The QPointer turns null if the budget is destroyed before the socket, and the callback then
    // does nothing.
    new Held(socket, "total", [budget = QPointer<ConnectionBudget>(this)] {
        if (budget)
            --budget->m_open;
    });
    return true;
}

void ConnectionBudget::watch(QTcpServer *server)
{
    connect(server, &QTcpServer::acceptError, this, [this, server](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::SocketResourceError) {
            refuseWaiting(server);
            return;
        }
        emit logLine(QStringLiteral("cannot accept a connection: %1").arg(server->errorString()));
        server->resumeAccepting();
    });
}

// Qt stops accepting after a failed accept. The connection that failed stays in the backlog and
// would fail again at once: it is taken with the reserve descriptor and closed, so the client hears
// a refusal instead of waiting, and the next one may find a descriptor free.
void ConnectionBudget::refuseWaiting(QTcpServer *server)
{
    m_exhausted.say(QStringLiteral("out of descriptors (%1); refusing new connections until some close "
                                   "(said once a second)")
                        .arg(server->errorString()));
    if (m_reserve >= 0) {
        ::close(m_reserve);
        // The order matters: closing the reserve frees the one descriptor accept4 needs, and
        // closing the accepted connection frees it again for the new reserve.
        const int taken = ::accept4(int(server->socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (taken >= 0)
            ::close(taken);
        m_reserve = openReserve();
    }
    // Without a reserve, a pause keeps the failing accept from spinning.
    QTimer::singleShot(m_reserve >= 0 ? 0 : 100, server, &QTcpServer::resumeAccepting);
}

AddressCap::AddressCap(int cap, QObject *parent)
    : QObject(parent)
    , m_cap(cap)
    , m_refusing(refusalLogMs, [](int count) {
        return QStringLiteral("refused %1 more connections of addresses at their limit").arg(count);
    })
{
    connect(&m_refusing, &ThrottledLog::logLine, this, &AddressCap::logLine);
}

bool AddressCap::take(QTcpSocket *socket)
{
    const QHostAddress peer = socket->peerAddress();
    int &count = m_count[peer];
    if (count >= m_cap) {
        m_refusing.say(QStringLiteral("%1 holds %2 connections that have sent no whole request; closing its new ones")
                           .arg(peer.toString())
                           .arg(count));
        socket->abort();
        socket->deleteLater();
        return false;
    }
    ++count;
    new Held(socket, "address", [cap = QPointer<AddressCap>(this), peer] {
        if (!cap)
            return;
        // The entry goes with its last connection, so the hash doesn't grow with every address
        // that ever connected.
        const auto it = cap->m_count.find(peer);
        if (it != cap->m_count.end() && --*it <= 0)
            cap->m_count.erase(it);
    });
    return true;
}

void AddressCap::release(QTcpSocket *socket)
{
    for (QObject *child : socket->children()) {
        // The name tells this count from the one for the total, which stays until the socket is
        // destroyed. Deleting the child runs its callback at once and changes the list being
        // walked, hence the immediate return. A second call finds no such child and does nothing.
        if (child->objectName() == u"address" && dynamic_cast<Held *>(child)) {
            delete child;
            return;
        }
    }
}

} // namespace server
