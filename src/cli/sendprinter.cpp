/*
 * Turns the signals of a sending::SendSession into terminal lines and an exit status. The
 * constructor wires up the signals, run() starts the session and waits in a local event loop, and
 * the handlers print as the signals arrive. Two values are held between signals: the recipient
 * count, kept for the result, and the certificate hint, kept until the end. onEnded() maps the
 * outcome to the status that run() returns.
 */
#include "sendprinter.h"

#include "interrupt.h"

#include "common/fingerprint.h"
#include "common/numbers.h"
#include "common/statuspanel.h"
#include "sending/sendtexts.h"

#include <QEventLoop>

#include <utility>

namespace cli {

// The session is held by reference and must outlive run(). The handlers use this object as their
// context, so they are disconnected when it is destroyed.
SendPrinter::SendPrinter(sending::SendSession &session, Print out, Print err, bool traced)
    : m_session(session)
    , m_out(std::move(out))
    , m_err(std::move(err))
    , m_trace(traced)
{
    using sending::SendSession;
    connect(&session, &SendSession::composed, this,
            [this](const sending::ComposedRequest &request) { m_recipients = request.recipients.count; });
    connect(&session, &SendSession::connecting, this, [this](const QString &host, const QString &port) {
        trace(QStringLiteral("* connecting to %1 port %2").arg(host, port));
    });
    // Never a question on a terminal: a certificate no authority vouches for is trusted only by
    // --tls-fingerprint (or the settings file's F: line).
    connect(&session, &SendSession::certificateQuestion, this, [this](const sending::CertificateQuestion &question) {
        // The hint is stored before the answer is given, so it is in place even if refusing ends
        // the session within the same call.
        m_hint = sending::text::trustWithOption(common::formatFingerprint(question.fingerprint));
        m_session.answerCertificate(false);
    });
    connect(&session, &SendSession::certificateChanged, this, [this](const sending::CertificateQuestion &shown) {
        m_hint = sending::text::trustWithOption(common::formatFingerprint(shown.fingerprint));
    });
    connect(&session, &SendSession::encrypted, this, [this](const QString &version) {
        trace(QStringLiteral("* encrypted with ") + version);
        m_err(sending::text::encrypted(version));
    });
    connect(&session, &SendSession::connected, this, [this] { trace(QStringLiteral("* connected")); });
    connect(&session, &SendSession::requestSent, this, [this](const QString &masked) {
        // The line arrives already masked; asOnWire() shows the characters it loses as "?", and
        // escapeForTrace() keeps it on one line.
        trace(QStringLiteral("> ") + escapeForTrace(asOnWire(masked)));
        // From here a signal that ends the program must not leave the user thinking nothing went.
        sayOutcomeUnknownOnSignal(sending::text::stoppedWithoutResult());
    });
    connect(&session, &SendSession::dataReceived, this,
            [this](const QString &data) { trace(QStringLiteral("< ") + escapeForTrace(data)); });
    connect(&session, &SendSession::progressLine, this,
            [this](const sending::ReplyLine &line) { m_out(escapeForTerminal(line.piece)); });
    connect(&session, &SendSession::connectionClosed, this, [this] { trace(QStringLiteral("* connection closed")); });
    connect(&session, &SendSession::resultLine, this, &SendPrinter::onResult);
    connect(&session, &SendSession::timedOut, this, [this] {
        const int connectMs = m_session.limits().connectMs;
        trace(QStringLiteral("* no connection within ") + sending::text::duration(connectMs));
        m_err(sending::text::timedOut(connectMs));
    });
    connect(&session, &SendSession::dropped, this, [this](const QDateTime &when) {
        trace(QStringLiteral("* the gateway closed the connection"));
        m_err(sending::text::dropped(common::dateTimeStamp(when)));
    });
    connect(&session, &SendSession::ended, this, &SendPrinter::onEnded);
}

ExitCode SendPrinter::run(const sending::SendBoxes &boxes, const sending::GatewayAddress &gateway,
                          const sending::TlsChoice &tls)
{
    // The verdict is printed with the boxes, which are known only here. The handler holds them by
    // reference, so it is disconnected before run() returns and the reference can go stale.
    const QMetaObject::Connection verdict
        = connect(&m_session, &sending::SendSession::checked, this,
                  [this, &boxes](const sending::Verdict &v) { printVerdict(v, boxes, m_err); });
    QEventLoop loop;
    // Connected after onEnded(), so with direct delivery m_code is set before the loop is told to
    // quit. If the session ends inside start(), quit() has no effect, and the isActive() test
    // below is what keeps the loop from being entered.
    connect(&m_session, &sending::SendSession::ended, &loop, &QEventLoop::quit);
    m_session.start(boxes, gateway, tls);
    // Sleeps until the session ends: every path through it does, within its limits.
    while (m_session.isActive())
        loop.exec();
    disconnect(verdict);
    return m_code;
}

// Each result line is shown in turn, as the window shows it; the last one gives the exit status.
void SendPrinter::onResult(const sending::ReplyLine &line)
{
    m_out(escapeForTerminal(line.piece));
    if (line.kind == sending::LineKind::Failure) {
        m_out(QStringLiteral("There was a problem sending: ") + escapeForTerminal(line.shown));
        return;
    }
    m_out(sending::text::sent(m_recipients));
    // Tests whether a number was given at all, so a balance of 0 is still printed as a number.
    m_out(line.credits ? sending::text::creditsRemaining(common::fromInt32(*line.credits))
                       : QStringLiteral("The gateway did not say how many credits are left."));
}

void SendPrinter::onEnded(sending::Outcome outcome, const QString &entry)
{
    // Withdrawn first, because the session has ended and its own outcome is reported from here on.
    stopSayingOutcomeUnknownOnSignal();
    if (!entry.isEmpty())
        m_err(entry);
    // exchange() empties the hint as it is printed, so a later end cannot repeat it.
    if (!m_hint.isEmpty())
        m_err(std::exchange(m_hint, {}));
    switch (outcome) {
    case sending::Outcome::Sent:
        m_code = Sent;
        break;
    case sending::Outcome::Failed:
        m_code = GatewayFailure;
        break;
    case sending::Outcome::RefusedByChecks:
        m_code = Refused;
        break;
    case sending::Outcome::NoConnection:
    case sending::Outcome::TimedOut:
        m_code = NoConnection;
        break;
    // The two unknown outcomes below give the same status but add no line of their own.
    case sending::Outcome::Dropped:
        m_err(sending::text::closedWithoutResult());
        m_code = OutcomeUnknown;
        break;
    case sending::Outcome::NoResult:
    case sending::Outcome::Abandoned:
        m_code = OutcomeUnknown;
        break;
    }
}

void SendPrinter::trace(const QString &line)
{
    if (m_trace)
        m_err(line);
}

void printVerdict(const sending::Verdict &verdict, const sending::SendBoxes &boxes, const SendPrinter::Print &err)
{
    // A verdict can pass and still carry a remark, so the text is printed before looking at
    // passed.
    if (!verdict.text.isEmpty())
        err(forTerminal(verdict.text));
    // Only a failed check without a ringtone, on a message over the limit, gets past here; a
    // message of exactly textMessageLimit characters is still within it.
    if (verdict.passed || boxes.ringtone || boxes.message.size() <= sending::textMessageLimit)
        return;
    err(QStringLiteral("velmora-send: nothing was sent and nothing was cut: the message is %1 characters "
                       "long, and a text or flash message holds at most %2 (a line break counts as two).")
            .arg(boxes.message.size())
            .arg(sending::textMessageLimit));
}

} // namespace cli
