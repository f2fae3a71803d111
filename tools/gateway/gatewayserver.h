// The gateway: listens, hands each connection to a session, keeps the accounts and the outbox.
#pragma once

#include "accounts.h"
#include "options.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

namespace gatewaytool {

class Store;

class GatewayServer : public QObject
{
    Q_OBJECT

public:
    struct Settings {
        QHostAddress host = QHostAddress(QHostAddress::LocalHost);
        quint16 port = 0;
        Mode mode = Mode::Normal;
        int delayMs = 0;
        int idleTimeoutMs = 30000;
        int maxConnectionsPerAddress = 100;
    };

    GatewayServer(const Settings &settings, Store &store, QObject *parent = nullptr);

    // Binds the port. ready() follows from the event loop once clients may come.
    [[nodiscard]] bool start(QString *why);

signals:
    void ready(const QHostAddress &host, quint16 port);
    void logLine(const QString &line);
    // A message was committed to the store; the reply goes out after this returns.
    void accepted();

private:
    void takeConnections();
    void announce();
    void plugQueue();
    void dropPlug();
    void openGate();
    [[nodiscard]] bool isPlug(const QTcpSocket *socket) const;
    [[nodiscard]] QString decide(const QString &peer, const QByteArray &request, bool tooLong);
    [[nodiscard]] Verdict judge(const QByteArray &request, bool tooLong);

    [[nodiscard]] bool admit(QTcpSocket *socket);

    Settings m_settings;
    Store &m_store;
    QHash<QHostAddress, int> m_perAddress;
    QSet<QHostAddress> m_refusing;
    QTcpServer m_server;
    quint16 m_port = 0;
    bool m_announced = false;
    QTcpSocket *m_plug = nullptr;
    bool m_gateClosing = false;
    QTimer m_hold;
};

} // namespace gatewaytool
