// The gateway: listens, hands each connection to a session, keeps the accounts and the outbox.
#pragma once

#include "accounts.h"
#include "options.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

namespace gatewaytool {

class GatewayServer : public QObject
{
    Q_OBJECT

public:
    struct Settings {
        QHostAddress host = QHostAddress(QHostAddress::LocalHost);
        quint16 port = 0;
        Mode mode = Mode::Normal;
        int delayMs = 0;
        QString outboxPath;
    };

    GatewayServer(const Settings &settings, const AccountBook &accounts, QObject *parent = nullptr);

    // Binds the port. ready() follows from the event loop once clients may come.
    [[nodiscard]] bool start(QString *why);
    [[nodiscard]] const AccountBook &accounts() const { return m_accounts; }

signals:
    void ready(const QHostAddress &host, quint16 port);
    void logLine(const QString &line);

private:
    void takeConnections();
    void announce();
    void plugQueue();
    void dropPlug();
    void openGate();
    [[nodiscard]] bool isPlug(const QTcpSocket *socket) const;
    [[nodiscard]] QString decide(const QString &peer, const QByteArray &request, bool tooLong);
    [[nodiscard]] Verdict judge(const QByteArray &request, bool tooLong);

    Settings m_settings;
    AccountBook m_accounts;
    QTcpServer m_server;
    quint16 m_port = 0;
    bool m_announced = false;
    QTcpSocket *m_plug = nullptr;
    bool m_gateClosing = false;
    QTimer m_hold;
};

} // namespace gatewaytool
