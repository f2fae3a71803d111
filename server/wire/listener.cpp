#include "listener.h"

#include "pricing.h"
#include "requestline.h"
#include "resultline.h"
#include "session.h"

#include "common/codepage.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <algorithm>

#include <utility>

namespace server {

Listener::Listener(const Settings &settings, Store &store, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_store(store)
    , m_logins(store.intake().passwords())
{
    if (!store.writeAheadLog().isEmpty())
        m_sync = std::make_unique<DiskSync>(store.writeAheadLog(), store.databaseFile());
    m_commit.setSingleShot(true);
    m_commit.setInterval(0);
    connect(&m_commit, &QTimer::timeout, this, &Listener::commitCharges);
    connect(&m_server, &QTcpServer::newConnection, this, &Listener::takeConnections);
    connect(&m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        emit logLine(QStringLiteral("cannot accept a connection: %1").arg(m_server.errorString()));
    });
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
        if (!admit(socket))
            continue;
        new Session(
            socket, m_settings.idleTimeoutMs,
            [this](const QString &peer, const QByteArray &request, bool tooLong, const Session::Reply &reply) {
                decide(peer, request, tooLong, reply);
            },
            this);
    }
}

// Caps the connections one address holds, so one client cannot take every socket the gateway has.
bool Listener::admit(QTcpSocket *socket)
{
    const QHostAddress peer = socket->peerAddress();
    int &count = m_perAddress[peer];
    if (count >= m_settings.maxConnectionsPerAddress) {
        if (!m_refusing.contains(peer)) {
            m_refusing.insert(peer);
            emit logLine(QStringLiteral("%1 holds %2 connections already; closing its new ones")
                             .arg(peer.toString())
                             .arg(count));
        }
        socket->abort();
        socket->deleteLater();
        return false;
    }
    ++count;
    connect(socket, &QObject::destroyed, this, [this, peer] {
        const auto it = m_perAddress.find(peer);
        if (it == m_perAddress.end())
            return;
        m_refusing.remove(peer);
        if (--*it <= 0)
            m_perAddress.erase(it);
    });
    return true;
}

void Listener::decide(const QString &peer, const QByteArray &request, bool tooLong, const Session::Reply &reply)
{
    Verdict verdict;
    if (tooLong) {
        verdict.code = Result::TooLong;
        answer(peer, verdict, reply);
        return;
    }
    const std::optional<Request> parsed = parseRequest(common::fromCodePage(request));
    if (!parsed) {
        answer(peer, verdict, reply);
        return;
    }
    QByteArray hash;
    const Intake::Lookup found = m_store.intake().passwordHash(parsed->user, &hash);
    if (found == Intake::Lookup::Failed) {
        emit logLine(QStringLiteral("cannot look up an account: %1").arg(m_store.lastError()));
        verdict.code = Result::NotStored;
        answer(peer, verdict, reply);
        return;
    }
    m_logins.check(parsed->user, parsed->password, found == Intake::Lookup::Found ? hash : QByteArray(),
                   [this, peer, request = *parsed, hash, reply](bool matched) {
                       if (!matched) {
                           Verdict refused;
                           refused.code = Result::BadLogin;
                           answer(peer, refused, reply);
                           return;
                       }
                       priced(peer, price(request, hash, screen(request)), reply);
                   });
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
    }
    if (any)
        emit accepted();
}

void Listener::answer(const QString &peer, const Verdict &verdict, const Session::Reply &reply)
{
    const QString line = resultLine(verdict);
    // Only a known account is named: a failed login may hold a password typed as the user name.
    const QString who
        = verdict.account.isEmpty() || verdict.code == Result::BadLogin ? QStringLiteral("-") : verdict.account;
    emit logLine(QStringLiteral("%1 %2: %3").arg(peer, who, line));
    reply(verdict.progress + QStringList{line});
}

} // namespace server
