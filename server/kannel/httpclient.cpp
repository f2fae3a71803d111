#include "httpclient.h"

#include <QTcpSocket>
#include <QTimer>

namespace server {

HttpGetPool::HttpGetPool(const QString &host, quint16 port, int connections, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
    , m_hostHeader((host.contains(u':') ? '[' + host.toLatin1() + ']' : host.toLatin1()) + ':'
                   + QByteArray::number(port))
    , m_maxLinks(qMax(1, connections))
{
}

HttpGetPool::~HttpGetPool()
{
    // Answers still owed are not given: whoever asked is going away with the pool.
    for (const std::unique_ptr<Link> &link : m_links)
        link->socket->disconnect(this);
}

void HttpGetPool::get(const QByteArray &target, Done done)
{
    m_waiting.push_back(std::make_unique<Job>(Job{target, std::move(done)}));
    pump();
}

// Gives waiting requests to idle connections, opening new ones up to the limit.
void HttpGetPool::pump()
{
    while (!m_waiting.empty()) {
        Link *idle = nullptr;
        for (const std::unique_ptr<Link> &link : m_links) {
            if (!link->job) {
                idle = link.get();
                break;
            }
        }
        if (!idle) {
            if (int(m_links.size()) >= m_maxLinks)
                return;
            auto link = std::make_unique<Link>();
            QTcpSocket *socket = link->socket = new QTcpSocket(this);
            link->quiet = new QTimer(socket);
            link->quiet->setSingleShot(true);
            connect(link->quiet, &QTimer::timeout, this, [this, socket] {
                lost(socket, QStringLiteral("no answer within %1 s").arg(m_quietLimitMs / 1000.0), false);
            });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
                lost(socket, socket->errorString(), error == QAbstractSocket::RemoteHostClosedError);
            });
            connect(socket, &QTcpSocket::disconnected, this,
                    [this, socket] { lost(socket, QStringLiteral("the server closed the connection"), true); });
            socket->connectToHost(m_host, m_port);
            idle = link.get();
            m_links.push_back(std::move(link));
        }
        std::unique_ptr<Job> job = std::move(m_waiting.front());
        m_waiting.pop_front();
        start(*idle, std::move(job));
    }
}

void HttpGetPool::start(Link &link, std::unique_ptr<Job> job)
{
    link.reader = HttpResponseReader();
    // Written at once on an open connection, when it opens on a new one.
    link.socket->write("GET " + job->target + " HTTP/1.1\r\nHost: " + m_hostHeader + "\r\n\r\n");
    link.job = std::move(job);
    link.quiet->start(m_quietLimitMs);
}

HttpGetPool::Link *HttpGetPool::linkOf(const QTcpSocket *socket)
{
    for (const std::unique_ptr<Link> &link : m_links) {
        if (link->socket == socket)
            return link.get();
    }
    return nullptr;
}

void HttpGetPool::readFrom(QTcpSocket *socket)
{
    Link *link = linkOf(socket);
    if (!link)
        return;
    const QByteArray bytes = socket->readAll();
    if (!link->job) {
        // Nothing was asked: whatever this is, the connection is not fit for the next request.
        drop(socket);
        pump();
        return;
    }
    link->quiet->start(m_quietLimitMs);
    switch (link->reader.feed(bytes)) {
    case HttpResponseReader::State::Reading:
        return;
    case HttpResponseReader::State::Failed:
        lost(socket, link->reader.error(), false);
        return;
    case HttpResponseReader::State::Done:
        break;
    }
    link->quiet->stop();
    ++link->served;
    std::unique_ptr<Job> job = std::move(link->job);
    HttpAnswer answered{link->reader.status(), link->reader.body(), {}};
    if (!link->reader.keepAlive())
        drop(socket);
    pump();
    answer(std::move(job), std::move(answered));
}

// The connection ended or went wrong: its request, if any, is answered (or sent again) and the
// connection goes.
void HttpGetPool::lost(QTcpSocket *socket, const QString &why, bool peerClosed)
{
    Link *link = linkOf(socket);
    if (!link)
        return;
    std::unique_ptr<Job> job = std::move(link->job);
    HttpAnswer answered;
    if (job) {
        if (socket->bytesAvailable() > 0)
            link->reader.feed(socket->readAll());
        // An answer whose body runs to the close is complete when the server closes.
        if (link->reader.state() == HttpResponseReader::State::Done
            || (peerClosed && link->reader.closed() == HttpResponseReader::State::Done))
            answered = {link->reader.status(), link->reader.body(), {}};
        else
            answered.error = link->reader.state() == HttpResponseReader::State::Failed ? link->reader.error() : why;
    }
    const bool again = job && answered.status == 0 && !link->reader.started() && link->served > 0 && !job->resent;
    drop(socket);
    if (again) {
        job->resent = true;
        m_waiting.push_front(std::move(job));
    }
    pump();
    if (job)
        answer(std::move(job), std::move(answered));
}

void HttpGetPool::drop(QTcpSocket *socket)
{
    for (auto it = m_links.begin(); it != m_links.end(); ++it) {
        if ((*it)->socket == socket) {
            m_links.erase(it);
            break;
        }
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void HttpGetPool::answer(std::unique_ptr<Job> job, HttpAnswer answer)
{
    job->done(answer);
}

} // namespace server
