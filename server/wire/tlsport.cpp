#include "tlsport.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace server {
namespace {

// Handshakes in progress at once. QSslServer counts them as pending connections and stops
// accepting at the limit; one address holds at most its own connection cap of them.
constexpr int maxHandshakes = 1000;

const char *const acceptedAt = "velmoraAcceptedAt"; // the socket's QElapsedTimer start, in ms

} // namespace

void TlsPort::Server::incomingConnection(qintptr descriptor)
{
    QSslServer::incomingConnection(descriptor);
    // QSslServer has just made the connection's socket, its newest child.
    const QObjectList &made = children();
    auto *socket = made.isEmpty() ? nullptr : qobject_cast<QSslSocket *>(made.constLast());
    if (socket && socket->socketDescriptor() == descriptor && accepted)
        accepted(socket);
}

TlsPort::TlsPort(const TlsIdentity &identity, int idleTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_idleTimeoutMs(idleTimeoutMs)
{
    m_server.setSslConfiguration(serverTlsConfiguration(identity));
    // Ours, from the connection's arrival, ends a handshake first; QSslServer's own is the backstop.
    m_server.setHandshakeTimeout(idleTimeoutMs + 1000);
    m_server.setMaxPendingConnections(maxHandshakes);
    m_server.accepted = [this](QSslSocket *socket) { watch(socket); };
    connect(&m_server, &QSslServer::pendingConnectionAvailable, this, &TlsPort::takeEncrypted);
    connect(&m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        emit logLine(QStringLiteral("cannot accept a TLS connection: %1").arg(m_server.errorString()));
    });
}

bool TlsPort::listen(const QHostAddress &host, quint16 port, QString *why)
{
    if (m_server.listen(host, port))
        return true;
    *why = m_server.errorString();
    return false;
}

void TlsPort::setIdentity(const TlsIdentity &identity)
{
    m_server.setSslConfiguration(serverTlsConfiguration(identity));
}

// Every way a handshake can end without encryption passes here: an error QSslServer reports, a
// first byte that is no TLS record (QSslServer closes those without a word), the peer leaving, or
// the idle limit.
void TlsPort::watch(QSslSocket *socket)
{
    const QString peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    // QSslServer stops accepting while its limit of handshakes is reached, and starts again only
    // after a timeout of its own: a connection closed otherwise frees a place too.
    connect(socket, &QObject::destroyed, &m_server, [this] {
        QTimer::singleShot(0, this, [this] {
            if (m_server.isListening())
                m_server.resumeAccepting();
        });
    });
    if (m_admit && !m_admit(socket))
        return;
    QElapsedTimer clock;
    clock.start();
    socket->setProperty(acceptedAt, clock.msecsSinceReference());
    auto said = std::make_shared<bool>(false);
    const auto closed = [this, peer, said](const QString &why) {
        if (!std::exchange(*said, true))
            emit logLine(QStringLiteral("%1: TLS handshake failed (%2); connection closed").arg(peer, why));
    };
    connect(&m_server, &QSslServer::errorOccurred, socket,
            [socket, closed, idle = m_idleTimeoutMs](QSslSocket *failed, QAbstractSocket::SocketError error) {
                if (failed != socket || socket->isEncrypted())
                    return;
                // QSslServer's own handshake limit is the idle limit too, and may end it first: one text.
                closed(error == QAbstractSocket::SocketTimeoutError
                           ? QStringLiteral("no handshake within %1 ms").arg(idle)
                           : socket->errorString());
            });
    connect(socket, &QObject::destroyed, this,
            [this, closed] { closed(QStringLiteral("not a TLS client, or it went away")); });
    QTimer::singleShot(m_idleTimeoutMs, socket, [socket, closed, idle = m_idleTimeoutMs] {
        if (socket->isEncrypted())
            return;
        closed(QStringLiteral("no handshake within %1 ms").arg(idle));
        socket->abort();
        socket->deleteLater();
    });
}

void TlsPort::takeEncrypted()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *tls = qobject_cast<QSslSocket *>(socket);
        // From here on the session's own idle limit holds; the handshake's time counts against it.
        QElapsedTimer clock;
        const QVariant started = socket->property(acceptedAt);
        qint64 spent = 0;
        if (started.isValid()) {
            clock.start();
            spent = clock.msecsSinceReference() - started.toLongLong();
        }
        const int left = int(qMax<qint64>(1, m_idleTimeoutMs - spent));
        // The handshake is done: a later close is the session's business, not a failed handshake.
        disconnect(socket, &QObject::destroyed, this, nullptr);
        if (tls)
            emit encrypted(socket, left);
        else
            socket->deleteLater();
    }
}

} // namespace server
