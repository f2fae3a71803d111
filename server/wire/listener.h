// The client port: listens, hands each connection to a session, checks each login away from the event
// thread, and debits and queues the requests of one event-loop turn together in the ledger.
#pragma once

#include "auth/logincheck.h"
#include "connectionbudget.h"
#include "ledger/disksync.h"
#include "ledger/store.h"
#include "model/charge.h"
#include "model/request.h"
#include "model/verdict.h"
#include "screening.h"
#include "session.h"
#include "slicedintake.h"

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

class TlsPort;

class Listener : public QObject
{
    Q_OBJECT

public:
    struct Settings {
        QHostAddress host = QHostAddress(QHostAddress::LocalHost);
        quint16 port = 0;
        int idleTimeoutMs = 30000;
        int maxConnectionsPerAddress = 100;
        // Shared with the gateway's other ports; when null, the listener keeps its own.
        ConnectionBudget *budget = nullptr;
        NumberSettings numbers; // how recipients are screened at accept
    };

    Listener(const Settings &settings, Store &store, QObject *parent = nullptr);

    // Binds the port. ready() follows from the event loop once clients may come.
    [[nodiscard]] bool start(QString *why);

    // Serves the TLS port's connections too: each counts against its address's cap from its arrival,
    // and is served as a plain one once its handshake is done.
    void serveTls(TlsPort &port);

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
    // Whether a new connection may stay: within the gateway's budget and its address's cap.
    [[nodiscard]] bool admit(QTcpSocket *socket);
    // Serves the connection's request; idleTimeoutMs is what its client has to send it.
    void serve(QTcpSocket *socket, int idleTimeoutMs);
    void announce();
    void decide(const Session::Client &client, const QByteArray &request, bool tooLong, const Session::Reply &reply);
    void loggedIn(const Session::Client &client, LoginOutcome outcome, const QByteArray &request,
                  const QByteArray &hash, const Session::Reply &reply);
    [[nodiscard]] Screening screen(const Request &request);
    void priced(const QString &peer, Charge charge, const Session::Reply &reply);
    void commitCharges();
    void answerAll(const QList<Waiting> &waiting, const QList<Charge> &charges);
    void answer(const QString &peer, const Verdict &verdict, const Session::Reply &reply);

    Settings m_settings;
    Store &m_store;
    ConnectionBudget *m_budget;
    AddressCap m_perAddress;
    QTcpServer m_server;
    quint16 m_port = 0;
    bool m_announced = false;
    LoginCheck m_logins;
    ThrottledLog m_refusedLogins;
    std::unique_ptr<DiskSync> m_sync; // SQLite files: accepts committed, then synced together
    QList<Waiting> m_waiting;
    QTimer m_commit;
    SlicedIntake m_sliced;
};

} // namespace server
