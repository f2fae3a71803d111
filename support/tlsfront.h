// Relays for TLS tests, on 127.0.0.1, each connection relayed to a target port on 127.0.0.1:
//   TlsFront        ends TLS with the test's certificate and passes the plain bytes on, as the
//                   gateway's own TLS port would (our real velmora-gateway behind it);
//   RecordingRelay  passes the bytes on untouched and keeps them, so a test reads what crossed the
//                   network between the client and the next hop.
#pragma once

#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace relaying {

// Joins a client's connection to a new one to the target; what either sends goes to the other,
// what arrives before the target is reached waits, and either end closing closes the other.
inline void join(QTcpSocket *client, quint16 targetPort, QObject *owner, QByteArray *up, QByteArray *down)
{
    auto *target = new QTcpSocket(owner);
    auto *waiting = new QByteArray;
    QObject::connect(target, &QTcpSocket::connected, target, [target, waiting] {
        target->write(*waiting);
        waiting->clear();
    });
    QPointer<QTcpSocket> guardedClient(client);
    QPointer<QTcpSocket> guardedTarget(target);
    QObject::connect(client, &QTcpSocket::readyRead, target, [=] {
        const QByteArray bytes = guardedClient->readAll();
        if (up)
            up->append(bytes);
        if (guardedTarget->state() == QAbstractSocket::ConnectedState)
            guardedTarget->write(bytes);
        else
            waiting->append(bytes);
    });
    QObject::connect(target, &QTcpSocket::readyRead, client, [=] {
        const QByteArray bytes = guardedTarget->readAll();
        if (down)
            down->append(bytes);
        guardedClient->write(bytes);
    });
    QObject::connect(client, &QTcpSocket::disconnected, target, [=] {
        if (guardedTarget)
            guardedTarget->disconnectFromHost();
    });
    QObject::connect(target, &QTcpSocket::disconnected, client, [=] {
        if (guardedClient)
            guardedClient->disconnectFromHost();
    });
    QObject::connect(target, &QObject::destroyed, [waiting] { delete waiting; });
    target->connectToHost(QHostAddress::LocalHost, targetPort);
}

} // namespace relaying

class TlsFront : public QObject
{
public:
    TlsFront(const QSslCertificate &certificate, const QSslKey &key, quint16 targetPort)
        : m_target(targetPort)
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(configuration);
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
            // QSslServer hands a connection over once its handshake is done.
            while (auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection())) {
                socket->setParent(this);
                if (socket->isEncrypted())
                    relay(socket);
                else
                    connect(socket, &QSslSocket::encrypted, this, [this, socket] { relay(socket); });
            }
        });
    }

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    int handshakes = 0; // connections that became encrypted

private:
    void relay(QSslSocket *socket)
    {
        ++handshakes;
        relaying::join(socket, m_target, this, nullptr, nullptr);
        // Bytes that came with the end of the handshake are already waiting.
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(
                socket, [socket] { emit socket->readyRead(); }, Qt::QueuedConnection);
    }

    QSslServer m_server;
    quint16 m_target;
};

class RecordingRelay : public QObject
{
public:
    explicit RecordingRelay(quint16 targetPort)
        : m_target(targetPort)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                socket->setParent(this);
                relaying::join(socket, m_target, this, &fromClient, &toClient);
            }
        });
    }

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    QByteArray fromClient; // every byte the clients sent, connections one after another
    QByteArray toClient;
    int connections = 0;

private:
    QTcpServer m_server;
    quint16 m_target;
};
