/*
 * Runs a single gateway exchange on top of gateway::TcpClient and three one-shot timers. run()
 * starts the connection and waits in an event loop; onConnected() sends the request, and arriving
 * data goes through m_reader to handleLines(), which looks for a result. Endings reached in the
 * handlers go through finish(), which records the exit code and wakes run(). m_requestSent
 * separates failures where nothing was sent from those whose outcome is unknown. Since m_finished
 * is not cleared again, one object serves one run.
 */
#include "sendsession.h"

#include "common/numbers.h"
#include "common/statuspanel.h"
#include "gateway/tcpclient.h"

#include <QDateTime>
#include <QEventLoop>
#include <QTimer>

namespace cli {
namespace {

const QString checkSettings = QStringLiteral(" Check the connection settings and retry.");

// The timer is returned stopped and belongs to parent. Calling start() on a running one begins its
// interval again, which onData() relies on.
QTimer *singleShotTimer(int ms, QObject *parent)
{
    auto *timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setInterval(ms);
    timer->setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5 % early
    return timer;
}

} // namespace

// m_setup is declared before the timers, so it is already filled when m_replyTimer takes its
// interval from it; the setup parameter has been moved from by then.
SendSession::SendSession(Setup setup, Print out, Print err, QObject *parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_out(std::move(out))
    , m_err(std::move(err))
    , m_client(new gateway::TcpClient(this))
    , m_connectTimer(singleShotTimer(connectTimeoutMs, this))
    , m_quietTimer(singleShotTimer(replyQuietMs, this))
    , m_replyTimer(singleShotTimer(m_setup.replyTimeoutMs, this))
{
    connect(m_client, &gateway::TcpClient::connected, this, &SendSession::onConnected);
    connect(m_client, &gateway::TcpClient::stateChanged, this, &SendSession::onStateChanged);
    connect(m_client, &gateway::TcpClient::dataArrival, this, &SendSession::onData);
    connect(m_client, &gateway::TcpClient::closedByPeer, this, &SendSession::onClosedByPeer);
    connect(m_connectTimer, &QTimer::timeout, this, &SendSession::onConnectTimeout);
    connect(m_quietTimer, &QTimer::timeout, this, &SendSession::onQuiet);
    connect(m_replyTimer, &QTimer::timeout, this, &SendSession::onReplyTimeout);
}

SendSession::~SendSession() = default;

ExitCode SendSession::run()
{
    const GatewayAddress &gateway = m_setup.gateway;
    // The window's own texts for a port or host it cannot use.
    const std::optional<qint32> port = common::toInt32(gateway.port);
    // Unusable ports are turned away before the timer starts and before m_loop is set, so these
    // paths return directly instead of calling finish().
    if (!port) {
        m_err(QStringLiteral("The port \"%1\" is not a number, so no connection was made.").arg(gateway.port) + checkSettings);
        return NoConnection;
    }
    m_client->setRemoteHost(gateway.host);
    if (!m_client->setRemotePort(*port)) {
        m_err(QStringLiteral("The port %1 cannot be used, so no connection was made.").arg(*port) + checkSettings);
        return NoConnection;
    }
    m_port = *port;
    trace(QStringLiteral("* connecting to %1 port %2").arg(gateway.host).arg(m_port));
    // Started before the attempt, so a handler that runs during connectToRemote() finds the timer
    // running and can stop it.
    m_connectTimer->start();
    if (!m_client->connectToRemote()) {
        m_connectTimer->stop();
        m_err(QStringLiteral("Could not start a connection to the server \"%1\".").arg(gateway.host) + checkSettings);
        return NoConnection;
    }

    // Each path through the handlers ends in finish(): the connection, its failure or time-out, a
    // result line, the gateway closing, or the reply time-out.
    QEventLoop loop;
    m_loop = &loop;
    while (!m_finished)
        loop.exec();
    m_loop = nullptr;
    return m_code;
}

void SendSession::onConnected()
{
    if (m_finished)
        return;
    m_connectTimer->stop();
    trace(QStringLiteral("* connected"));
    trace(QStringLiteral("> ") + escapeForTrace(asOnWire(m_setup.maskedRequest)));
    if (!m_client->sendData(m_setup.request)) {
        m_client->abort();
        m_err(QStringLiteral("velmora-send: the connection closed before the request could be sent. Nothing was sent."));
        finish(NoConnection);
        return;
    }
    // Set only after sendData() succeeds. From here onStateChanged() no longer reports a failed
    // connection, because the gateway may already have the request.
    m_requestSent = true;
    m_reader.reset();
    m_replyTimer->start();
}

void SendSession::onStateChanged(int state)
{
    if (m_finished || state != gateway::TcpClient::Error || m_requestSent)
        return;
    // Refused, unreachable or an unknown host: no need to wait for the time-out to say so.
    m_connectTimer->stop();
    m_client->abort();
    trace(QStringLiteral("* the connection attempt failed"));
    m_err(QStringLiteral("velmora-send: could not connect to the gateway at %1 port %2 (refused, unreachable or "
                         "unknown host). Nothing was sent.")
              .arg(m_setup.gateway.host)
              .arg(m_port));
    finish(NoConnection);
}

void SendSession::onConnectTimeout()
{
    if (m_finished)
        return;
    m_client->abort();
    // The texts spell out 10 seconds, so they must change together with connectTimeoutMs.
    trace(QStringLiteral("* no connection within 10 seconds"));
    m_err(QStringLiteral("Connection attempt took longer than 10 seconds.") + checkSettings);
    finish(NoConnection);
}

void SendSession::onData()
{
    const QString data = m_client->getData();
    if (m_finished)
        return;
    trace(QStringLiteral("< ") + escapeForTrace(data));
    // Each arrival cancels the quiet wait, which starts again only if a line is still open: with
    // pieces at 0 and 400 ms it fires at 1400 ms, not 1000. The reply timer restarts every time,
    // so it measures silence and not the length of the whole reply.
    m_quietTimer->stop();
    m_replyTimer->start();
    handleLines(m_reader.feed(data));
    if (!m_finished && m_reader.hasPartial())
        m_quietTimer->start();
}

void SendSession::onQuiet()
{
    // A progress or ignored line read this way leaves the send waiting, and the reply timer is not
    // restarted for it.
    if (!m_finished)
        handleLines(m_reader.flush());
}

void SendSession::onClosedByPeer()
{
    if (m_finished)
        return;
    trace(QStringLiteral("* the gateway closed the connection"));
    // A last line the gateway did not end is complete now.
    m_quietTimer->stop();
    handleLines(m_reader.flush());
    // The flushed line may have been the result; then the outcome is known and the warning below
    // must not appear.
    if (m_finished)
        return;
    m_client->close();
    m_err(QStringLiteral("The connection has been dropped at ") + common::dateTimeStamp(QDateTime::currentDateTime()));
    m_err(unknownOutcomeText(QStringLiteral("the gateway closed the connection")));
    finish(OutcomeUnknown);
}

void SendSession::onReplyTimeout()
{
    if (m_finished)
        return;
    handleLines(m_reader.flush());
    if (m_finished)
        return;
    m_client->abort();
    const int seconds = m_setup.replyTimeoutMs / 1000;
    const QString quiet = seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
    trace(QStringLiteral("* nothing from the gateway for ") + quiet);
    m_err(unknownOutcomeText(QStringLiteral("the gateway has been quiet for ") + quiet));
    finish(OutcomeUnknown);
}

// Prints the pieces in order, up to and including the first result. Ignored lines leave no output,
// and progress lines do not end the send. finish() comes last in both result branches, so the
// result text is out before run() returns.
void SendSession::handleLines(const QStringList &pieces)
{
    for (const QString &piece : pieces) {
        const gateway::ReplyLine line = gateway::classifyLine(piece);
        if (line.kind == gateway::LineKind::Ignored)
            continue;
        m_out(line.piece);
        if (line.kind == gateway::LineKind::Progress)
            continue;
        // The first result line decides the send; whatever follows it is not read.
        m_client->close();
        trace(QStringLiteral("* connection closed"));
        if (line.kind == gateway::LineKind::Failure) {
            m_out(QStringLiteral("There was a problem sending: ") + line.shown);
            finish(GatewayFailure);
            return;
        }
        m_out(sentText(m_setup.recipients));
        m_out(line.credits ? common::fromInt32(*line.credits) + QStringLiteral(" Credits Remaining")
                           : QStringLiteral("The gateway did not say how many credits are left."));
        finish(Sent);
        return;
    }
}

// The first call decides the exit code; later ones change nothing. m_finished is set before
// quit(), since run() tests it when the loop returns. m_loop is still null if a handler ends the
// send before run() reaches its loop, and then the same test keeps the loop from starting.
void SendSession::finish(ExitCode code)
{
    if (m_finished)
        return;
    m_finished = true;
    m_code = code;
    m_connectTimer->stop();
    m_quietTimer->stop();
    m_replyTimer->stop();
    if (m_loop)
        m_loop->quit();
}

void SendSession::trace(const QString &line)
{
    if (m_setup.trace)
        m_err(line);
}

} // namespace cli
