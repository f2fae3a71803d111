#include "session.h"

#include "requestline.h"

#include "common/codepage.h"

#include <QPointer>
#include <QTcpSocket>

#include <poll.h>
#include <sys/socket.h>
#include <utility>

namespace server {
namespace {

const QByteArray progressLines = QByteArrayLiteral("Connected to Velmora gateway\r\nProcessing request\r\n");

constexpr qint64 readChunk = 64 * 1024;

} // namespace

Session::Session(QTcpSocket *socket, int idleTimeoutMs, Decide decide, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_decide(std::move(decide))
    , m_peer(QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort()))
    , m_address(socket->peerAddress().toString())
{
    m_socket->setParent(this);
    // Bounded, so a client that never sends a "|" cannot make the gateway hold more than it reads.
    m_socket->setReadBufferSize(readChunk);
    connect(m_socket, &QTcpSocket::readyRead, this, &Session::readRequest);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        m_answered = true;
        m_socket->abort();
        deleteLater();
    });
    m_idle.start(idleTimeoutMs);
}

bool Session::isAlive() const
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // The progress lines went out when the request was whole: a client that closed its connection
    // answered them with a reset, which the socket shows here. One that only shut its sending side
    // shows an end of input, and waits for its answer.
    pollfd watched{int(m_socket->socketDescriptor()), POLLIN, 0};
    if (::poll(&watched, 1, 0) < 0)
        return true;
    return (watched.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

void Session::readRequest()
{
    if (m_answered) {
        m_socket->readAll();
        return;
    }
    const QByteArray data = m_socket->peek(m_socket->bytesAvailable());
    const qsizetype bar = data.indexOf('|');
    m_request.append(m_socket->read(bar < 0 ? data.size() : bar));
    if (m_request.size() > maxRequestBytes) {
        respond({}, true);
    } else if (bar >= 0) {
        // The "|" stays unread and the read buffer is made no larger, so the socket reads nothing
        // more: a client that shuts its sending side after the request (a half-close) is not seen
        // as gone, and gets its answer.
        m_socket->setReadBufferSize(1);
        respond(std::exchange(m_request, {}), false);
    }
}

void Session::respond(const QByteArray &request, bool tooLong)
{
    m_idle.stop();
    m_answered = true;
    m_request = QByteArray();
    write(progressLines);
    m_decide({m_peer, m_address, [session = QPointer<Session>(this)] { return session && session->isAlive(); }},
             request, tooLong, [session = QPointer<Session>(this)](const QStringList &lines) {
                 if (!session)
                     return;
                 if (lines.isEmpty()) {
                     session->m_socket->abort();
                     session->deleteLater();
                     return;
                 }
                 QByteArray reply;
                 for (const QString &line : lines)
                     reply += common::toCodePage(line) + "\r\n";
                 session->deliver(reply);
             });
}

void Session::deliver(const QByteArray &reply)
{
    write(reply);
    // Whatever the client sent after its "|" is still unread: closing over it would reset the
    // connection, and the client could lose the answer. Read and drop it first.
    const int fd = int(m_socket->socketDescriptor());
    char sink[4096];
    for (int i = 0; fd >= 0 && i < 256 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) { }
    m_socket->disconnectFromHost();
}

void Session::write(const QByteArray &bytes)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->write(bytes);
    m_socket->flush();
}

} // namespace server
