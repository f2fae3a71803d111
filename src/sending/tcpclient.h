// The program's TCP client: one connection at a time to the gateway, text in the 8-bit code page,
// and a small set of states and signals the send and reply handling rely on. With TLS chosen the
// connection is encrypted and counts as connected only once the handshake is over and the
// certificate has passed (sending/tlscheck.h).
#pragma once

#include "sending/tlscheck.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QStringList>

#include <optional>

class QTcpSocket;

namespace sending {

// Signals are only ever emitted from the event loop, never from inside a call to this class:
//   connected()        the attempt succeeded (stateChanged(Connected) just before it); with TLS, once
//                      the connection is encrypted and its certificate passed;
//   stateChanged(s)    for changes the network makes: Connected, Closing after the peer closed,
//                      Error after a failed attempt. Changes made by a call (connectToRemote to
//                      Connecting, close() or abort() to Closed) are not signalled: read state().
//   dataArrival(n)     bytes have arrived: n are waiting for getData();
//   closedByPeer()     the remote side ended the connection (never after our own close()). Bytes it
//                      sent before closing come first, with dataArrival.
class TcpClient : public QObject
{
    Q_OBJECT

public:
    enum State { Closed = 0, Open = 1, Connecting = 6, Connected = 7, Closing = 8, Error = 9 };
    Q_ENUM(State)

    explicit TcpClient(QObject *parent = nullptr);
    ~TcpClient() override;

    void setRemoteHost(const QString &host);
    [[nodiscard]] QString remoteHost() const { return m_host; }
    // A port outside 1..65535 is refused and the previous port kept.
    [[nodiscard]] bool setRemotePort(qint32 port);
    [[nodiscard]] std::optional<quint16> remotePort() const { return m_port; }
    // For the next connectToRemote.
    void setTls(const TlsChoice &tls) { m_tls = tls; }
    [[nodiscard]] TlsChoice tls() const { return m_tls; }

    // The certificate of the last encrypted attempt, as far as the checks went.
    struct Certificate {
        QByteArray fingerprint; // SHA-256
        QStringList names;      // the host names and addresses it was made for
        QDateTime expiry, start;
        CertificateDecision decision;
        QString faultText; // the system's words for the fault refused, when it is not one we name
    };
    // Set when the certificate was not used (an Error state follows); empty otherwise.
    [[nodiscard]] std::optional<Certificate> refusedCertificate() const { return m_refused; }
    // The TLS version of the connection, once connected with TLS.
    [[nodiscard]] QString tlsVersion() const { return m_tlsVersion; }

    // Starts an attempt and returns at once; the outcome comes later as connected() or as
    // stateChanged(Error). Refused (false) without a host or port, or while a connection is under way.
    [[nodiscard]] bool connectToRemote();
    [[nodiscard]] int state() const { return m_state; }

    // The text in the code page, nothing appended. False unless connected, or when the socket
    // refuses it (errorText() says why).
    bool sendData(QStringView text);
    // Bytes received and not yet taken: all of them, or at most maxBytes. The socket holds at most
    // 256 KiB unread; the gateway waits for the rest until some is taken.
    [[nodiscard]] QString getData(qint64 maxBytes = -1);
    [[nodiscard]] bool hasData() const;

    // Why the last attempt failed (state() Error) or a send was refused.
    [[nodiscard]] QAbstractSocket::SocketError error() const { return m_error; }
    [[nodiscard]] QString errorText() const { return m_errorText; }

    // Ends the connection or the attempt: state() reads Closed on return, unread bytes are dropped,
    // and no signal is emitted. Bytes already handed to sendData still go out before the connection
    // closes.
    void close();
    // As close(), but what has not gone out yet is dropped.
    void abort();

signals:
    void connected();
    void dataArrival(qint64 bytes);
    void closedByPeer();
    void stateChanged(int state);

private:
    void onSocketConnected(quint64 attempt);
    void onSslErrors(quint64 attempt, const QList<QSslError> &errors);
    void onSocketReadyRead(quint64 attempt);
    void onSocketUnconnected(quint64 attempt);
    [[nodiscard]] bool isCurrent(quint64 attempt) const { return m_socket && attempt == m_attempt; }
    void setState(State state);
    void dropSocket(bool graceful);

    QString m_host;
    std::optional<quint16> m_port;
    State m_state = Closed;
    QTcpSocket *m_socket = nullptr; // one per attempt
    quint64 m_attempt = 0;          // tells this attempt's queued socket events from stale ones
    QAbstractSocket::SocketError m_error = QAbstractSocket::UnknownSocketError;
    QString m_errorText;
    TlsChoice m_tls;
    std::optional<Certificate> m_refused;
    QString m_tlsVersion;
};

} // namespace sending
