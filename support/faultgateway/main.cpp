// velmora-fault-gateway: the real velmora-gateway, run in this process on a loopback port of its own,
// behind a front port that misbehaves in one chosen way, so a client can be tried against each fault.
// Only the tests and the benchmarks build it. It takes velmora-gateway's options and two of its own:
//   --mode MODE      normal, refuse, silent, drop, trickle, lf-split, progress-only, no-credits or
//                    delay-accept (below)
//   --delay-ms N     how long delay-accept holds each connection attempt (default 3000)
// Modes that send no result line (silent, drop, progress-only) never pass the request on: no credits
// are taken and nothing reaches the outbox. The others pass it on as it comes and change only how the
// gateway's reply reaches the client.
#include "admin/options.h"
#include "admin/service.h"
#include "model/names.h"

#include "common/terminal.h"

#include "closedport.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

using namespace server;

namespace {

enum class Mode { Normal, Refuse, Silent, Drop, Trickle, LfSplit, ProgressOnly, NoCredits, DelayAccept };

constexpr NameTable<Mode, 9> modeNames{{
    {Mode::Normal, u"normal"},
    {Mode::Refuse, u"refuse"},              // reports a port it bound and closed again: connecting is refused
    {Mode::Silent, u"silent"},              // reads the request, never answers, never closes
    {Mode::Drop, u"drop"},                  // closes right after the request, without a reply
    {Mode::Trickle, u"trickle"},            // the reply one byte at a time, a few milliseconds apart
    {Mode::LfSplit, u"lf-split"},           // every CR ends one write, its LF starts the next, 100 ms later
    {Mode::ProgressOnly, u"progress-only"}, // the two progress lines, then nothing, the connection kept
    {Mode::NoCredits, u"no-credits"},       // a success line without its credits count
    // The port's queue (one place) is kept filled with a connection of our own, so the system drops a
    // client's connection request unanswered and the client's TCP stack retries it (about 1, 3, 7, 15
    // and 31 s after its first try). The place is freed --delay-ms after start-up and after each client
    // taken, and filled again as soon as one is taken: a held client connects at its first retry after
    // the hold ends, and clients come in one at a time.
    {Mode::DelayAccept, u"delay-accept"},
}};

const QByteArray progressLines = QByteArrayLiteral("Connected to Velmora gateway\r\nProcessing request\r\n");
constexpr qsizetype maxRequestBytes = 1024 * 1024;
constexpr int trickleIntervalMs = 3;
constexpr int lfSplitGapMs = 100;

struct FaultOptions {
    Mode mode = Mode::Normal;
    int delayMs = 3000;
};

// The reply cut after every CR, so each LF starts the next write.
QByteArrayList splitAfterCr(const QByteArray &reply)
{
    QByteArrayList pieces;
    qsizetype start = 0;
    for (qsizetype cr = reply.indexOf('\r'); cr >= 0; cr = reply.indexOf('\r', start)) {
        pieces.append(reply.sliced(start, cr + 1 - start));
        start = cr + 1;
    }
    if (start < reply.size())
        pieces.append(reply.sliced(start));
    return pieces;
}

QByteArray withoutCredits(QByteArray reply)
{
    const QByteArray accepted = "00 Accepted, queued ok";
    const qsizetype at = reply.indexOf(accepted);
    if (at < 0)
        return reply;
    const qsizetype end = reply.indexOf("\r\n", at);
    reply.replace(at, (end < 0 ? reply.size() : end) - at, accepted);
    return reply;
}

// One client: what it sends goes to the gateway as it comes (for the modes that pass requests on); the
// gateway's whole reply comes back in the mode's way once the gateway closes.
class Relay : public QObject
{
public:
    Relay(QTcpSocket *client, Mode mode, quint16 gatewayPort, QObject *parent)
        : QObject(parent)
        , m_client(client)
        , m_mode(mode)
    {
        m_client->setParent(this);
        connect(m_client, &QTcpSocket::readyRead, this, &Relay::fromClient);
        connect(m_client, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(&m_pace, &QTimer::timeout, this, &Relay::sendNext);
        if (!passesOn())
            return;
        m_gateway = new QTcpSocket(this);
        connect(m_gateway, &QTcpSocket::readyRead, this, [this] { m_reply += m_gateway->readAll(); });
        connect(m_gateway, &QTcpSocket::disconnected, this, &Relay::gatewayClosed);
        connect(m_gateway, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                gatewayClosed();
        });
        m_gateway->connectToHost(QHostAddress::LocalHost, gatewayPort);
    }

private:
    [[nodiscard]] bool passesOn() const
    {
        return m_mode != Mode::Silent && m_mode != Mode::Drop && m_mode != Mode::ProgressOnly;
    }

    void fromClient()
    {
        const QByteArray data = m_client->readAll();
        if (m_gateway) {
            m_gateway->write(data);
            return;
        }
        if (m_seenRequest)
            return;
        m_request += data;
        if (!data.contains('|') && m_request.size() <= maxRequestBytes)
            return;
        m_seenRequest = true;
        m_request.clear();
        if (m_mode == Mode::Drop)
            m_client->disconnectFromHost();
        else if (m_mode == Mode::ProgressOnly)
            m_client->write(progressLines);
    }

    void gatewayClosed()
    {
        if (m_closing)
            return;
        m_closing = true;
        m_reply += m_gateway->readAll();
        switch (m_mode) {
        case Mode::Trickle:
            for (const char byte : std::as_const(m_reply))
                m_pieces.append(QByteArray(1, byte));
            m_pace.start(trickleIntervalMs);
            return;
        case Mode::LfSplit:
            m_pieces = splitAfterCr(m_reply);
            m_pace.setSingleShot(true);
            sendNext();
            return;
        case Mode::NoCredits:
            m_pieces = {withoutCredits(m_reply)};
            sendNext();
            return;
        default:
            m_pieces = {m_reply};
            sendNext();
            return;
        }
    }

    void sendNext()
    {
        if (m_client->state() != QAbstractSocket::ConnectedState) {
            m_pace.stop();
            return;
        }
        if (!m_pieces.isEmpty()) {
            m_client->write(m_pieces.takeFirst());
            m_client->flush();
        }
        if (m_pieces.isEmpty()) {
            m_pace.stop();
            m_client->disconnectFromHost();
        } else if (m_mode == Mode::LfSplit) {
            m_pace.start(lfSplitGapMs);
        }
    }

    QTcpSocket *m_client;
    QTcpSocket *m_gateway = nullptr;
    Mode m_mode;
    QByteArray m_request;
    bool m_seenRequest = false;
    QByteArray m_reply;
    bool m_closing = false;
    QByteArrayList m_pieces;
    QTimer m_pace;
};

// The port clients reach.
class Front : public QObject
{
public:
    Front(const FaultOptions &faults, quint16 gatewayPort)
        : m_faults(faults)
        , m_gatewayPort(gatewayPort)
    {
        m_hold.setSingleShot(true);
        connect(&m_hold, &QTimer::timeout, this, [this] { m_server.resumeAccepting(); });
        connect(&m_server, &QTcpServer::newConnection, this, &Front::take);
    }

    // Listens; calls ready with the port once clients may come (for delay-accept, once the plug holds
    // the queue). False with why when the port cannot be had.
    bool start(const QHostAddress &host, quint16 port, std::function<void(quint16)> ready, QString *why)
    {
        m_ready = std::move(ready);
        m_host = host;
        if (m_faults.mode == Mode::Refuse) {
            // A port bound and never listened on, for as long as this runs: connecting there is refused,
            // and no other program can take it in the meantime.
            m_closed = std::make_unique<ClosedPort>(port, host.toIPv4Address());
            if (!m_closed->isValid()) {
                *why = m_closed->error();
                return false;
            }
            m_port = m_closed->port();
            QTimer::singleShot(0, this, [this] { m_ready(m_port); });
            return true;
        }
        // With a backlog of 0 the system queues one connection; the plug fills that place.
        if (m_faults.mode == Mode::DelayAccept)
            m_server.setListenBacklogSize(0);
        if (!m_server.listen(host, port)) {
            *why = m_server.errorString();
            return false;
        }
        m_port = m_server.serverPort();
        if (m_faults.mode == Mode::DelayAccept) {
            m_server.pauseAccepting();
            plugQueue();
        } else {
            QTimer::singleShot(0, this, [this] { m_ready(m_port); });
        }
        return true;
    }

private:
    void take()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            if (m_plug && socket->peerPort() == m_plug->localPort()
                && socket->peerAddress() == m_plug->localAddress()) {
                socket->abort();
                socket->deleteLater();
                dropPlug();
                continue;
            }
            new Relay(socket, m_faults.mode, m_gatewayPort, this);
            if (m_faults.mode == Mode::DelayAccept && !m_gateClosing) {
                // Close the gate behind this client. The new plug waits for the event loop: the server
                // may still be accepting in this very call and would take it at once.
                m_gateClosing = true;
                m_server.pauseAccepting();
                QTimer::singleShot(0, this, [this] {
                    m_gateClosing = false;
                    dropPlug();
                    plugQueue();
                });
            }
        }
    }

    // The system completes a client's handshake by itself while a place in the queue is free, so not
    // accepting would not hold the client's connect(). A connection of our own in the only place makes
    // the system drop the client's request until the place is free again.
    void plugQueue()
    {
        m_plug = new QTcpSocket(this);
        connect(m_plug, &QTcpSocket::connected, this, [this] {
            if (!std::exchange(m_announced, true))
                m_ready(m_port);
        });
        const bool any = m_host == QHostAddress(QHostAddress::Any) || m_host == QHostAddress(QHostAddress::AnyIPv4);
        const QHostAddress target = any                     ? QHostAddress(QHostAddress::LocalHost)
            : m_host == QHostAddress(QHostAddress::AnyIPv6) ? QHostAddress(QHostAddress::LocalHostIPv6)
                                                            : m_host;
        m_plug->connectToHost(target, m_port);
        m_hold.start(m_faults.delayMs);
    }

    void dropPlug()
    {
        if (!m_plug)
            return;
        m_plug->abort();
        m_plug->deleteLater();
        m_plug = nullptr;
    }

    FaultOptions m_faults;
    quint16 m_gatewayPort;
    QHostAddress m_host;
    quint16 m_port = 0;
    std::function<void(quint16)> m_ready;
    QTcpServer m_server;
    std::unique_ptr<ClosedPort> m_closed; // refuse mode
    QTcpSocket *m_plug = nullptr;
    bool m_gateClosing = false;
    bool m_announced = false;
    QTimer m_hold;
};

// Takes --mode and --delay-ms out of the arguments; why says what is wrong with them.
std::optional<FaultOptions> takeFaultOptions(QStringList &arguments, QString *why)
{
    FaultOptions faults;
    bool delayGiven = false;
    for (qsizetype i = 1; i < arguments.size();) {
        const QString &argument = arguments.at(i);
        if (argument != u"--mode" && argument != u"--delay-ms") {
            ++i;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            *why = QStringLiteral("%1 needs a value").arg(argument);
            return std::nullopt;
        }
        const QString value = arguments.at(i + 1);
        if (argument == u"--mode") {
            const std::optional<Mode> mode = valueOf(modeNames, value);
            if (!mode) {
                *why = QStringLiteral("unknown mode \"%1\"").arg(value);
                return std::nullopt;
            }
            faults.mode = *mode;
        } else {
            bool ok = false;
            faults.delayMs = value.toInt(&ok);
            if (!ok || faults.delayMs < 0 || value.startsWith(u'+')) {
                *why = QStringLiteral("--delay-ms wants a whole number of milliseconds, not \"%1\"").arg(value);
                return std::nullopt;
            }
            delayGiven = true;
        }
        arguments.remove(i, 2);
    }
    if (delayGiven && faults.mode != Mode::DelayAccept) {
        *why = QStringLiteral("--delay-ms applies to --mode delay-accept only");
        return std::nullopt;
    }
    return faults;
}

int fail(const QString &why, int status)
{
    common::print(stderr, QStringLiteral("velmora-gateway: %1\n").arg(why));
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-gateway"));
    QCoreApplication::setApplicationVersion(QStringLiteral("fault"));

    QStringList arguments = QCoreApplication::arguments();
    QString why;
    const std::optional<FaultOptions> faults = takeFaultOptions(arguments, &why);
    if (!faults)
        return fail(why, 2);
    const CommandLine commandLine = parseCommandLine(arguments);
    if (commandLine.action != CommandLine::Action::Run)
        return fail(commandLine.text, 2);

    // The gateway itself listens on a free loopback port; the front takes the address asked for.
    Options inner = commandLine.options;
    inner.host = QHostAddress(QHostAddress::LocalHost);
    inner.port = 0;
    inner.listenGiven = true;
    inner.portFile.clear();
    const QHostAddress host = commandLine.options.host;
    const quint16 port = commandLine.options.port;
    const QString portFile = commandLine.options.portFile;
    Front *front = nullptr;
    const int status = runGateway(app, inner, [&](const QHostAddress &, quint16 gatewayPort) {
        front = new Front(*faults, gatewayPort);
        front->setParent(&app);
        QString frontWhy;
        const auto ready = [host, portFile](quint16 frontPort) {
            if (!portFile.isEmpty()) {
                QSaveFile file(portFile);
                if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(frontPort) + '\n') < 0
                    || !file.commit()) {
                    fail(QStringLiteral("cannot write the port file \"%1\"").arg(portFile), 1);
                    QCoreApplication::exit(1);
                    return;
                }
            }
            common::print(stdout,
                          QStringLiteral("velmora-gateway listening on %1\n").arg(hostAndPort(host, frontPort)));
        };
        if (!front->start(host, port, ready, &frontWhy)) {
            fail(QStringLiteral("cannot listen on %1: %2").arg(hostAndPort(host, port), frontWhy), 1);
            return false;
        }
        return true;
    });
    return status;
}
