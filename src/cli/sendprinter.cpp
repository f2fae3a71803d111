#include "sendprinter.h"

#include "interrupt.h"

#include "common/numbers.h"
#include "common/statuspanel.h"
#include "gateway/sendtexts.h"

#include <QEventLoop>

namespace cli {

SendPrinter::SendPrinter(gateway::SendSession &session, Print out, Print err, bool traced)
    : m_session(session)
    , m_out(std::move(out))
    , m_err(std::move(err))
    , m_trace(traced)
{
    using gateway::SendSession;
    connect(&session, &SendSession::composed, this,
            [this](const gateway::ComposedRequest &request) { m_recipients = request.recipients.count; });
    connect(&session, &SendSession::connecting, this, [this](const QString &host, const QString &port) {
        trace(QStringLiteral("* connecting to %1 port %2").arg(host, port));
    });
    connect(&session, &SendSession::connected, this, [this] { trace(QStringLiteral("* connected")); });
    connect(&session, &SendSession::requestSent, this, [this](const QString &masked) {
        trace(QStringLiteral("> ") + escapeForTrace(asOnWire(masked)));
        // From here a signal that ends the program must not leave the user thinking nothing went.
        sayOutcomeUnknownOnSignal(gateway::text::stoppedWithoutResult());
    });
    connect(&session, &SendSession::dataReceived, this,
            [this](const QString &data) { trace(QStringLiteral("< ") + escapeForTrace(data)); });
    connect(&session, &SendSession::progressLine, this,
            [this](const gateway::ReplyLine &line) { m_out(escapeForTerminal(line.piece)); });
    connect(&session, &SendSession::connectionClosed, this, [this] { trace(QStringLiteral("* connection closed")); });
    connect(&session, &SendSession::resultLine, this, &SendPrinter::onResult);
    connect(&session, &SendSession::timedOut, this, [this] {
        trace(QStringLiteral("* no connection within 10 seconds"));
        m_err(gateway::text::timedOut());
    });
    connect(&session, &SendSession::dropped, this, [this](const QDateTime &when) {
        trace(QStringLiteral("* the gateway closed the connection"));
        m_err(gateway::text::dropped(common::dateTimeStamp(when)));
    });
    connect(&session, &SendSession::ended, this, &SendPrinter::onEnded);
}

ExitCode SendPrinter::run(const gateway::SendBoxes &boxes, const gateway::GatewayAddress &gateway)
{
    const QMetaObject::Connection verdict =
        connect(&m_session, &gateway::SendSession::checked, this,
                [this, &boxes](const gateway::Verdict &v) { printVerdict(v, boxes, m_err); });
    QEventLoop loop;
    connect(&m_session, &gateway::SendSession::ended, &loop, &QEventLoop::quit);
    m_session.start(boxes, gateway);
    // Sleeps until the session ends: every path through it does, within its limits.
    while (m_session.isActive())
        loop.exec();
    disconnect(verdict);
    return m_code;
}

// Each result line is shown in turn, as the window shows it; the last one gives the exit status.
void SendPrinter::onResult(const gateway::ReplyLine &line)
{
    m_out(escapeForTerminal(line.piece));
    if (line.kind == gateway::LineKind::Failure) {
        m_out(QStringLiteral("There was a problem sending: ") + escapeForTerminal(line.shown));
        return;
    }
    m_out(gateway::text::sent(m_recipients));
    m_out(line.credits ? gateway::text::creditsRemaining(common::fromInt32(*line.credits))
                       : QStringLiteral("The gateway did not say how many credits are left."));
}

void SendPrinter::onEnded(gateway::Outcome outcome, const QString &entry)
{
    stopSayingOutcomeUnknownOnSignal();
    if (!entry.isEmpty())
        m_err(entry);
    switch (outcome) {
    case gateway::Outcome::Sent:
        m_code = Sent;
        break;
    case gateway::Outcome::Failed:
        m_code = GatewayFailure;
        break;
    case gateway::Outcome::RefusedByChecks:
        m_code = Refused;
        break;
    case gateway::Outcome::NoConnection:
    case gateway::Outcome::TimedOut:
        m_code = NoConnection;
        break;
    case gateway::Outcome::Dropped:
        m_err(gateway::text::closedWithoutResult());
        m_code = OutcomeUnknown;
        break;
    case gateway::Outcome::NoResult:
    case gateway::Outcome::Abandoned:
        m_code = OutcomeUnknown;
        break;
    }
}

void SendPrinter::trace(const QString &line)
{
    if (m_trace)
        m_err(line);
}

void printVerdict(const gateway::Verdict &verdict, const gateway::SendBoxes &boxes, const SendPrinter::Print &err)
{
    if (!verdict.text.isEmpty())
        err(forTerminal(verdict.text));
    if (verdict.passed || boxes.ringtone || boxes.message.size() <= gateway::textMessageLimit)
        return;
    err(QStringLiteral("velmora-send: nothing was sent and nothing was cut: the message is %1 characters "
                       "long, and a text or flash message holds at most %2 (a line break counts as two).")
            .arg(boxes.message.size())
            .arg(gateway::textMessageLimit));
}

} // namespace cli
