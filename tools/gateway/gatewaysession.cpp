/*
 * Serves one client connection with at most one request. readRequest() gathers bytes up to the
 * first "|", respond() passes them to the decide callback, and deliver() sends the answer in the
 * manner the mode asks for. m_answered closes the reading side after that first request, while
 * m_pieces and m_pace carry a reply that is sent in parts.
 */
#include "gatewaysession.h"

#include "request.h"

#include "common/codepage.h"

#include <QPointer>
#include <QTcpSocket>

#include <utility>

namespace gatewaytool {
namespace {

const QByteArray progressLines = QByteArrayLiteral("Connected to Velmora gateway\r\nProcessing request\r\n");

constexpr int trickleIntervalMs = 3;
constexpr int lfSplitGapMs = 100;
constexpr qint64 readChunk = 64 * 1024;

// The reply cut after every CR, so each LF starts the next write.
QByteArrayList splitAfterCr(const QByteArray &reply)
{
    // "a\r\nb\r\n" becomes "a\r", "\nb\r" and "\n".
    QByteArrayList pieces;
    qsizetype start = 0;
    for (qsizetype cr = reply.indexOf('\r'); cr >= 0; cr = reply.indexOf('\r', start)) {
        pieces.append(reply.sliced(start, cr + 1 - start));
        start = cr + 1;
    }
    if (start < reply.size())
        pieces.append(reply.sliced(start));
    return pieces;
}

} // namespace

GatewaySession::GatewaySession(QTcpSocket *socket, Mode mode, int idleTimeoutMs, Decide decide, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_mode(mode)
    , m_decide(std::move(decide))
    , m_peer(QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort()))
{
    // The session owns the socket from here on, so deleting the session closes the connection too.
    m_socket->setParent(this);
    // Bounded, so a client that never sends a "|" cannot make the gateway hold more than it reads.
    m_socket->setReadBufferSize(readChunk);
    connect(m_socket, &QTcpSocket::readyRead, this, &GatewaySession::readRequest);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(&m_pace, &QTimer::timeout, this, [this] {
        if (m_mode == Mode::Trickle)
            sendNextByte();
        else
            sendNextPiece();
    });
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        m_answered = true;
        m_socket->abort();
        deleteLater();
    });
    m_idle.start(idleTimeoutMs);
}

void GatewaySession::readRequest()
{
    // Read even after the answer, since unread data would fill the bounded buffer.
    const QByteArray data = m_socket->readAll();
    // In this mode a complete request is left hanging, so the timeout must not end the connection;
    // an incomplete one still times out.
    if (m_mode == Mode::Silent && data.contains('|'))
        m_idle.stop();
    if (m_answered || m_mode == Mode::Silent)
        return;
    const qsizetype bar = data.indexOf('|');
    // A request may arrive in parts: "ab" and then "c|d" give "abc", and what follows the bar is
    // dropped.
    m_request.append(bar < 0 ? data : data.first(bar));
    if (m_request.size() > maxRequestBytes)
        respond({}, true);
    else if (bar >= 0)
        respond(std::exchange(m_request, {}), false);
}

void GatewaySession::respond(const QByteArray &request, bool tooLong)
{
    m_idle.stop();
    m_answered = true;
    m_request = QByteArray();
    switch (m_mode) {
    case Mode::Drop:
        m_socket->disconnectFromHost();
        return;
    case Mode::ProgressOnly:
        write(progressLines);
        return;
    default:
        break;
    }
    // The answer may come after the client has left and the session is gone; the QPointer is then
    // null and the line is dropped.
    m_decide(m_peer, request, tooLong, [session = QPointer<GatewaySession>(this)](const QString &line) {
        if (session)
            session->deliver(progressLines + common::toCodePage(line) + "\r\n");
    });
}

void GatewaySession::deliver(const QByteArray &reply)
{
    if (m_mode == Mode::Trickle) {
        m_pieces = {reply};
        m_pace.start(trickleIntervalMs);
        return;
    }
    if (m_mode == Mode::LfSplit) {
        m_pieces = splitAfterCr(reply);
        // sendNextPiece() restarts the timer itself after each piece, so the gap is counted from
        // the last write.
        m_pace.setSingleShot(true);
        sendNextPiece();
        return;
    }
    write(reply);
    // Qt closes the socket only after the pending bytes are written.
    m_socket->disconnectFromHost();
}

void GatewaySession::sendNextByte()
{
    // A reference, so that removing a byte shortens the stored reply. It starts non-empty because
    // the progress lines are always in it.
    QByteArray &rest = m_pieces.first();
    write(rest.first(1));
    rest.remove(0, 1);
    if (rest.isEmpty()) {
        m_pace.stop();
        m_socket->disconnectFromHost();
    }
}

void GatewaySession::sendNextPiece()
{
    write(m_pieces.takeFirst());
    if (m_pieces.isEmpty())
        m_socket->disconnectFromHost();
    else
        m_pace.start(lfSplitGapMs);
}

void GatewaySession::write(const QByteArray &bytes)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->write(bytes);
    // Pushes the bytes out now; otherwise Qt could merge them with the next piece.
    m_socket->flush();
}

} // namespace gatewaytool
