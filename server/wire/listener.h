// The client port: listens, hands each connection to a session, checks each login away from the event
// thread, and debits and queues the requests of one event-loop turn together in the ledger.
#pragma once

#include "auth/logincheck.h"
#include "ledger/disksync.h"
#include "ledger/store.h"
#include "model/charge.h"
#include "model/request.h"
#include "model/verdict.h"
#include "screening.h"
#include "session.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

#include <memory>

class QTcpSocket;

namespace server {

class Listener : public QObject
{
    Q_OBJECT

public:
    struct Settings {
        QHostAddress host = QHostAddress(QHostAddress::LocalHost);
        quint16 port = 0;
        int idleTimeoutMs = 30000;
        int maxConnectionsPerAddress = 100;
        NumberSettings numbers; // how recipients are screened at accept
    };

    Listener(const Settings &settings, Store &store, QObject *parent = nullptr);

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
        Charge charge;
        Session::Reply reply;
    };

    void takeConnections();
    void announce();
    void decide(const QString &peer, const QByteArray &request, bool tooLong, const Session::Reply &reply);
    [[nodiscard]] Screening screen(const Request &request);
    void priced(const QString &peer, Charge charge, const Session::Reply &reply);
    void commitCharges();
    void answerAll(const QList<Waiting> &waiting, const QList<Charge> &charges);
    void answer(const QString &peer, const Verdict &verdict, const Session::Reply &reply);

    [[nodiscard]] bool admit(QTcpSocket *socket);

    Settings m_settings;
    Store &m_store;
    QHash<QHostAddress, int> m_perAddress;
    QSet<QHostAddress> m_refusing;
    QTcpServer m_server;
    quint16 m_port = 0;
    bool m_announced = false;
    LoginCheck m_logins;
    std::unique_ptr<DiskSync> m_sync; // SQLite files: accepts committed, then synced together
    QList<Waiting> m_waiting;
    QTimer m_commit;
};

} // namespace server
