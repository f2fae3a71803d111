#include "listener.h"

#include "pricing.h"
#include "requestline.h"
#include "resultline.h"
#include "session.h"
#include "tlsport.h"

#include "common/codepage.h"
#include "common/printable.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>

#include <algorithm>

#include <utility>

namespace server {

Listener::Listener(const Settings &settings, Store &store, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_store(store)
    , m_budget(settings.budget ? settings.budget : new ConnectionBudget(connectionCapFor(1024), this))
    , m_perAddress(settings.maxConnectionsPerAddress)
    , m_logins(store.intake().passwords())
    , m_refusedLogins(1000,
                      [this](int count) {
                          return QStringLiteral("answered %1 more logins \"try again later\" (%2 since the start)")
                              .arg(count)
                              .arg(m_logins.refused());
                      })
    , m_sliced(store, settings.numbers)
{
    connect(&m_sliced, &SlicedIntake::logLine, this, &Listener::logLine);
    connect(&m_sliced, &SlicedIntake::queued, this, &Listener::accepted);
    connect(&m_refusedLogins, &ThrottledLog::logLine, this, &Listener::logLine);
    connect(&m_logins, &LoginCheck::lockedOut, this, [this](const QString &account, int failures, int ms) {
        emit logLine(QStringLiteral("%1: %2 failed logins in a row; refusing its logins for %3 s")
                         .arg(account.isEmpty() ? QStringLiteral("an unknown account name")
                                                : QStringLiteral("account %1").arg(account))
                         .arg(failures)
                         .arg(ms / 1000));
    });
    if (!settings.budget)
        connect(m_budget, &ConnectionBudget::logLine, this, &Listener::logLine);
    connect(&m_perAddress, &AddressCap::logLine, this, &Listener::logLine);
    m_budget->watch(&m_server);
    if (!store.writeAheadLog().isEmpty())
        m_sync = std::make_unique<DiskSync>(store.writeAheadLog(), store.databaseFile());
    m_commit.setSingleShot(true);
    m_commit.setInterval(0);
    connect(&m_commit, &QTimer::timeout, this, &Listener::commitCharges);
    connect(&m_server, &QTcpServer::newConnection, this, &Listener::takeConnections);
}

bool Listener::start(QString *why)
{
    if (!m_server.listen(m_settings.host, m_settings.port)) {
        *why = m_server.errorString();
        return false;
    }
    m_port = m_server.serverPort();
    QTimer::singleShot(0, this, &Listener::announce);
    return true;
}

void Listener::announce()
{
    if (m_announced)
        return;
    m_announced = true;
    emit ready(m_settings.host, m_port);
}

void Listener::takeConnections()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (admit(socket))
            serve(socket, m_settings.idleTimeoutMs);
    }
}

bool Listener::admit(QTcpSocket *socket)
{
    return m_budget->take(socket) && m_perAddress.take(socket);
}

void Listener::serve(QTcpSocket *socket, int idleTimeoutMs)
{
    new Session(
        socket, idleTimeoutMs,
        [this, socket = QPointer<QTcpSocket>(socket)](const Session::Client &client, const QByteArray &request,
                                                      bool tooLong, const Session::Reply &reply) {
            // A whole request no longer counts against its address: what waits for a password
            // check is bounded by the check's own queue.
            if (socket)
                m_perAddress.release(socket);
            decide(client, request, tooLong, reply);
        },
        this);
}

void Listener::decide(const Session::Client &client, const QByteArray &request, bool tooLong,
                      const Session::Reply &reply)
{
    Verdict verdict;
    if (tooLong) {
        verdict.code = Result::TooLong;
        answer(client.peer, verdict, reply);
        return;
    }
    const std::optional<Request> parsed = parseRequest(common::fromCodePage(request));
    if (!parsed) {
        answer(client.peer, verdict, reply);
        return;
    }
    QByteArray hash;
    const Intake::Lookup found = m_store.intake().passwordHash(parsed->user, &hash);
    if (found == Intake::Lookup::Failed) {
        emit logLine(QStringLiteral("cannot look up an account: %1").arg(m_store.lastError()));
        verdict.code = Result::NotStored;
        answer(client.peer, verdict, reply);
        return;
    }
    // While the check waits only the name and password go with it; the request's bytes stay here,
    // bounded by the check's queue in number and in size, and are read again once the login passes.
    m_logins.check({parsed->user, parsed->password, found == Intake::Lookup::Found ? hash : QByteArray(),
                    client.address, client.alive, request.size()},
                   [this, client, request, hash, reply](LoginOutcome outcome) {
                       loggedIn(client, outcome, request, hash, reply);
                   });
}

void Listener::loggedIn(const Session::Client &client, LoginOutcome outcome, const QByteArray &request,
                        const QByteArray &hash, const Session::Reply &reply)
{
    Verdict verdict;
    switch (outcome) {
    case LoginOutcome::Matched: {
        const Request parsed = *parseRequest(common::fromCodePage(request));
        if (SlicedIntake::wants(parsed)) {
            const bool taken = m_sliced.take(parsed, hash, [this, peer = client.peer, reply](Charge charge) {
                priced(peer, std::move(charge), reply);
            });
            if (!taken) {
                verdict.code = Result::LargeSendsBusy;
                verdict.account = parsed.user;
                answer(client.peer, verdict, reply);
            }
            return;
        }
        priced(client.peer, price(parsed, hash, screen(parsed)), reply);
        return;
    }
    case LoginOutcome::Wrong:
        verdict.code = Result::BadLogin;
        answer(client.peer, verdict, reply);
        return;
    case LoginOutcome::Busy:
    case LoginOutcome::LockedOut:
        verdict.code = outcome == LoginOutcome::Busy ? Result::LoginsBusy : Result::LockedOut;
        m_refusedLogins.say(QStringLiteral("%1 -: %2 (%3 logins answered so since the start; said once a second)")
                                .arg(client.peer, resultLine(verdict))
                                .arg(m_logins.refused()));
        reply({resultLine(verdict)});
        return;
    case LoginOutcome::Gone:
        reply({});
        return;
    }
}

// The numbers as the store keeps them, without those that asked this account for no more messages.
// The ledger checks once more as it debits, for an opt-out that arrives meanwhile.
Screening Listener::screen(const Request &request)
{
    Screening screening = screenRecipients(request.recipients, m_settings.numbers);
    const std::optional<QSet<QString>> optedOut = m_store.inbox().optedOut(request.user, screening.kept);
    if (optedOut && !optedOut->isEmpty())
        leaveOut(screening, LeftOutReason::OptedOut, [&](const QString &number) { return optedOut->contains(number); });
    return screening;
}

void Listener::priced(const QString &peer, Charge charge, const Session::Reply &reply)
{
    if (charge.verdict.code != Result::Accepted) {
        answer(peer, charge.verdict, reply);
        return;
    }
    m_waiting.append({peer, std::move(charge), reply});
    if (!m_commit.isActive())
        m_commit.start();
}

// One transaction, one commit for every request of this turn; each reply only once that commit is
// on disk. With a write-ahead log the sync runs on a worker, and the next turns' requests are taken
// meanwhile.
void Listener::commitCharges()
{
    const QList<Waiting> waiting = std::exchange(m_waiting, {});
    QList<Charge> charges;
    charges.reserve(waiting.size());
    for (const Waiting &each : waiting)
        charges.append(each.charge);
    m_store.intake().debitAndQueue(charges, m_sync ? Intake::Commit::SyncedByCaller : Intake::Commit::Durable);
    const bool any = std::any_of(charges.cbegin(), charges.cend(),
                                 [](const Charge &charge) { return charge.verdict.code == Result::Accepted; });
    if (!m_sync || !any) {
        answerAll(waiting, charges);
        return;
    }
    m_sync->after([this, waiting, charges](bool synced, const QString &why) {
        if (synced) {
            answerAll(waiting, charges);
            return;
        }
        // The messages are in the store, but whether they would outlive a power cut is unknown: no
        // client is told either way. Stop, as after a crash; a restart finds what the disk kept.
        emit logLine(QStringLiteral("cannot sync the store to disk (%1): stopping without answering %2 requests")
                         .arg(why)
                         .arg(waiting.size()));
        QCoreApplication::exit(1);
    });
}

void Listener::answerAll(const QList<Waiting> &waiting, const QList<Charge> &charges)
{
    bool any = false;
    bool failureSaid = false;
    for (qsizetype i = 0; i < waiting.size(); ++i) {
        const Verdict &verdict = charges.at(i).verdict;
        if (verdict.code == Result::NotStored && !std::exchange(failureSaid, true))
            emit logLine(QStringLiteral("cannot store a message: %1").arg(m_store.lastError()));
        any = any || verdict.code == Result::Accepted;
        answer(waiting.at(i).peer, verdict, waiting.at(i).reply);
        m_sliced.settled(charges.at(i));
    }
    if (any)
        emit accepted();
}

void Listener::answer(const QString &peer, const Verdict &verdict, const Session::Reply &reply)
{
    const QString line = resultLine(verdict);
    // Only a known account is named: a failed login may hold a password typed as the user name.
    const QString who = verdict.account.isEmpty() || verdict.code == Result::BadLogin
        ? QStringLiteral("-")
        : common::escapeControls(verdict.account);
    emit logLine(QStringLiteral("%1 %2: %3").arg(peer, who, line));
    reply(verdict.progress + QStringList{line});
}

void Listener::serveTls(TlsPort &port)
{
    m_budget->watch(&port.tcpServer());
    port.setAdmission([this](QTcpSocket *socket) { return admit(socket); });
    connect(&port, &TlsPort::encrypted, this, [this](QTcpSocket *socket, int idleLeftMs) {
        serve(socket, idleLeftMs);
        // Bytes that came with the end of the handshake are waiting already, and bring no readyRead.
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
    });
}

} // namespace server
