/*
 * Collects bytes from one socket up to the first "|" or the size limit, hands them once to the
 * decide callback, writes the reply when it comes and disconnects. m_answered marks the point
 * after which input is thrown away, whether the request was handed on or the idle time ran out.
 */
#include "session.h"

#include "requestline.h"

#include "common/codepage.h"

#include <QPointer>
#include <QTcpSocket>

#include <utility>

namespace server {
namespace {

// Goes out in front of the answer's own lines in the same write, not when the client connects.
const QByteArray progressLines = QByteArrayLiteral("Connected to Velmora gateway\r\nProcessing request\r\n");

constexpr qint64 readChunk = 64 * 1024;

} // namespace

Session::Session(QTcpSocket *socket, int idleTimeoutMs, Decide decide, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_decide(std::move(decide))
    , m_peer(QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort()))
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

void Session::readRequest()
{
    // Read even after the request was handed on, so late bytes are dropped and the bounded buffer
    // keeps emptying.
    const QByteArray data = m_socket->readAll();
    if (m_answered)
        return;
    const qsizetype bar = data.indexOf('|');
    m_request.append(bar < 0 ? data : data.first(bar));
    // Tested before the "|", so a request that ends but is over the limit still counts as too
    // long; exactly maxRequestBytes passes.
    if (m_request.size() > maxRequestBytes)
        respond({}, true);
    else if (bar >= 0)
        respond(std::exchange(m_request, {}), false);
}

void Session::respond(const QByteArray &request, bool tooLong)
{
    // From here the decision may take longer than the idle limit without the connection being cut.
    m_idle.stop();
    m_answered = true;
    // request must not refer to m_request itself, since this empties it before request is used.
    m_request = QByteArray();
    m_decide(m_peer, request, tooLong, [session = QPointer<Session>(this)](const QStringList &lines) {
        if (!session)
            return;
        QByteArray reply = progressLines;
        for (const QString &line : lines)
            reply += common::toCodePage(line) + "\r\n";
        session->deliver(reply);
    });
}

void Session::deliver(const QByteArray &reply)
{
    write(reply);
    // Bytes still waiting to be written go out before the close; abort() would drop them.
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
