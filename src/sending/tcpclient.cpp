#include "tcpclient.h"

#include "common/certificates.h"
#include "common/codepage.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace sending {
namespace {

// How long a closed connection may still take to hand its last bytes to the network.
constexpr int lingerMs = 10000;

// What the socket holds of a reply that has not been taken yet. Beyond it the socket stops reading
// and the network holds the gateway back, so a flood costs no more memory than this.
constexpr qint64 readBufferBytes = 256 * 1024;

} // namespace

TcpClient::TcpClient(QObject *parent)
    : QObject(parent)
{
}

TcpClient::~TcpClient()
{
    dropSocket(false);
}

void TcpClient::setRemoteHost(const QString &host)
{
    m_host = host;
}

bool TcpClient::setRemotePort(qint32 port)
{
    if (port < 1 || port > 65535)
        return false;
    m_port = quint16(port);
    return true;
}

bool TcpClient::connectToRemote()
{
    if (m_host.isEmpty() || !m_port)
        return false;
    if (m_state != Closed && m_state != Error)
        return false;
    dropSocket(false);
    m_error = QAbstractSocket::UnknownSocketError;
    m_errorText.clear();
    m_refused.reset();
    m_tlsVersion.clear();

    // The socket's signals come back queued: a loopback connect or an early failure may be reported
    // inside connectToHost(), and our callers must not see an event before this call has returned.
    const quint64 attempt = ++m_attempt;
    QSslSocket *ssl = m_tls.enabled ? new QSslSocket(this) : nullptr;
    m_socket = ssl ? ssl : new QTcpSocket(this);
    m_socket->setReadBufferSize(readBufferBytes);
    if (ssl) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        ssl->setSslConfiguration(configuration);
        // Decided while the handshake waits for it: a certificate not forgiven here ends the attempt.
        connect(ssl, &QSslSocket::sslErrors, this,
                [this, attempt](const QList<QSslError> &errors) { onSslErrors(attempt, errors); });
        // Nothing counts as connected before the connection is encrypted: the request never goes
        // out in clear.
        connect(
            ssl, &QSslSocket::encrypted, this, [this, attempt] { onSocketConnected(attempt); }, Qt::QueuedConnection);
    } else {
        connect(
            m_socket, &QTcpSocket::connected, this, [this, attempt] { onSocketConnected(attempt); },
            Qt::QueuedConnection);
    }
    connect(
        m_socket, &QTcpSocket::readyRead, this, [this, attempt] { onSocketReadyRead(attempt); }, Qt::QueuedConnection);
    connect(
        m_socket, &QTcpSocket::stateChanged, this,
        [this, attempt](QAbstractSocket::SocketState s) {
            if (s == QAbstractSocket::UnconnectedState)
                onSocketUnconnected(attempt);
        },
        Qt::QueuedConnection);
    m_state = Connecting;
    if (ssl)
        ssl->connectToHostEncrypted(m_host, *m_port);
    else
        m_socket->connectToHost(m_host, *m_port);
    return true;
}

bool TcpClient::sendData(QStringView text)
{
    if ((m_state != Connected && m_state != Open) || !m_socket)
        return false;
    const QByteArray bytes = common::toCodePage(text);
    if (m_socket->write(bytes) == bytes.size())
        return true;
    m_errorText = m_socket->errorString();
    return false;
}

QString TcpClient::getData(qint64 maxBytes)
{
    if (!m_socket)
        return {};
    return common::fromCodePage(maxBytes < 0 ? m_socket->readAll() : m_socket->read(maxBytes));
}

bool TcpClient::hasData() const
{
    return m_socket && m_socket->bytesAvailable() > 0;
}

void TcpClient::close()
{
    dropSocket(true);
    m_state = Closed;
}

void TcpClient::abort()
{
    dropSocket(false);
    m_state = Closed;
}

void TcpClient::onSocketConnected(quint64 attempt)
{
    if (!isCurrent(attempt) || m_state != Connecting)
        return;
    if (auto *ssl = qobject_cast<QSslSocket *>(m_socket))
        m_tlsVersion = tlsVersionName(int(ssl->sessionProtocol()));
    setState(Connected);
    emit connected();
}

void TcpClient::onSslErrors(quint64 attempt, const QList<QSslError> &errors)
{
    auto *ssl = qobject_cast<QSslSocket *>(m_socket);
    if (!isCurrent(attempt) || !ssl)
        return;
    const QSslCertificate certificate = ssl->peerCertificate();
    Certificate seen;
    seen.fingerprint = common::fingerprintOf(certificate);
    seen.names = common::certificateNames(certificate, common::AlternativeNames::All);
    seen.expiry = certificate.expiryDate();
    seen.start = certificate.effectiveDate();
    QList<QSslError::SslError> kinds;
    for (const QSslError &error : errors)
        kinds.append(error.error());
    seen.decision = decideCertificate(kinds, seen.fingerprint, m_tls.trusted);
    if (seen.decision.action == CertificateDecision::Action::Accept) {
        ssl->ignoreSslErrors(errors);
        return;
    }
    if (seen.decision.faultIndex >= 0)
        seen.faultText = errors.at(seen.decision.faultIndex).errorString();
    // Not ignored: the socket ends the handshake, and the attempt fails with this on record.
    m_refused = seen;
}

void TcpClient::onSocketReadyRead(quint64 attempt)
{
    if (!isCurrent(attempt))
        return;
    const qint64 n = m_socket->bytesAvailable();
    if (n > 0)
        emit dataArrival(n);
}

void TcpClient::onSocketUnconnected(quint64 attempt)
{
    if (!isCurrent(attempt))
        return;
    if (m_state == Connecting) {
        m_error = m_socket->error();
        m_errorText = m_socket->errorString();
        setState(Error);
        return;
    }
    if (m_state != Connected)
        return;
    // What the peer sent before closing is offered before it is told that the peer has gone; the
    // socket keeps it readable after the close.
    const qint64 n = m_socket->bytesAvailable();
    if (n > 0) {
        emit dataArrival(n);
        if (!isCurrent(attempt) || m_state != Connected)
            return; // the handler closed the connection itself
    }
    setState(Closing);
    emit closedByPeer();
}

void TcpClient::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(int(state));
}

// Detaches the socket from this client before it is closed, so nothing the socket does from here on
// reaches our callers. A graceful close lets the socket finish sending on its own, for a limited time.
void TcpClient::dropSocket(bool graceful)
{
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    if (!socket)
        return;
    ++m_attempt;
    socket->disconnect(this);
    if (!graceful || socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(lingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

} // namespace sending
