// The TLS port: takes connections, gives each handshake the idle limit from the moment the
// connection came, and hands each encrypted connection on to be served as a plain one. A handshake
// that fails, stalls or is no TLS at all is closed and logged once, with the peer's address.
#pragma once

#include "tlsidentity.h"

#include <QHostAddress>
#include <QObject>
#include <QSslServer>

#include <functional>

class QTcpSocket;

namespace server {

class TlsPort : public QObject
{
    Q_OBJECT

public:
    // Said yes or no to each connection as it comes, before its handshake; no closes it.
    using Admit = std::function<bool(QTcpSocket *socket)>;

    TlsPort(const TlsIdentity &identity, int idleTimeoutMs, QObject *parent = nullptr);

    [[nodiscard]] bool listen(const QHostAddress &host, quint16 port, QString *why);
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }

    // Connections from now on show this certificate; those in their handshake keep the old one.
    void setIdentity(const TlsIdentity &identity);
    void setAdmission(Admit admit) { m_admit = std::move(admit); }
    // The listening socket, for whoever keeps it accepting when descriptors run short.
    [[nodiscard]] QTcpServer &tcpServer() { return m_server; }

signals:
    // Encrypted; idleLeftMs is what is left of the idle limit for its request.
    void encrypted(QTcpSocket *socket, int idleLeftMs);
    void logLine(const QString &line);

private:
    // QSslServer starts each handshake itself; this tells the port of each connection as it comes.
    class Server : public QSslServer
    {
    public:
        std::function<void(QSslSocket *)> accepted;

    protected:
        void incomingConnection(qintptr descriptor) override;
    };

    void watch(QSslSocket *socket);
    void takeEncrypted();

    Server m_server;
    int m_idleTimeoutMs;
    Admit m_admit;
};

} // namespace server
