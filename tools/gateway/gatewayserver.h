// The gateway: listens, hands each connection to a session, keeps the accounts and the outbox.
#pragma once

#include "accounts.h"
#include "disksync.h"
#include "gatewaysession.h"
#include "logincheck.h"
#include "options.h"
#include "store.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

#include <memory>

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
        int idleTimeoutMs = 30000;
        int maxConnectionsPerAddress = 100;
    };

    GatewayServer(const Settings &settings, Store &store, QObject *parent = nullptr);

    // Binds the port. ready() follows from the event loop once clients may come.
    [[nodiscard]] bool start(QString *why);

signals:
    void ready(const QHostAddress &host, quint16 port);
    void logLine(const QString &line);
    // Messages were committed to the store and their replies written.
    void accepted();

private:
    // A request whose login passed, debited and queued with the others of its event-loop turn.
    struct Waiting {
        QString peer;
        Store::Charge charge;
        GatewaySession::Reply reply;
    };

    void takeConnections();
    void announce();
    void plugQueue();
    void dropPlug();
    void openGate();
    [[nodiscard]] bool isPlug(const QTcpSocket *socket) const;
    void decide(const QString &peer, const QByteArray &request, bool tooLong, const GatewaySession::Reply &reply);
    void priced(const QString &peer, Store::Charge charge, const GatewaySession::Reply &reply);
    void commitCharges();
    void answerAll(const QList<Waiting> &waiting, const QList<Store::Charge> &charges);
    void answer(const QString &peer, const Verdict &verdict, const GatewaySession::Reply &reply);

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
    LoginCheck m_logins;
    std::unique_ptr<DiskSync> m_sync;   // SQLite files: accepts committed, then synced together
    QList<Waiting> m_waiting;
    QTimer m_commit;
};

} // namespace gatewaytool
