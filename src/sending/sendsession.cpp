#include "sending/sendsession.h"

#include "common/fingerprint.h"
#include "common/numbers.h"
#include "common/statuspanel.h"
#include "sending/sendtexts.h"
#include "sending/tcpclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace sending {
namespace {

// A long reply is read in slices, so the event thread is never away for long: at most this much is
// taken from the connection at once, and lines are handled for at most this long before the rest
// waits for the next turn of the event loop.
constexpr qint64 sliceBytes = 16 * 1024;
constexpr qint64 sliceMs = 10;

QTimer *singleShotTimer(QObject *parent)
{
    auto *timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5 % early
    return timer;
}

} // namespace

SendSession::SendSession(QObject *parent)
    : QObject(parent)
    , m_client(new TcpClient(this))
    , m_connectTimer(singleShotTimer(this))
    , m_silenceTimer(singleShotTimer(this))
    , m_totalTimer(singleShotTimer(this))
{
    qRegisterMetaType<sending::Outcome>();
    qRegisterMetaType<sending::CertificateQuestion>();
    setLimits(m_limits);
    connect(m_client, &TcpClient::connected, this, &SendSession::onConnected);
    connect(m_client, &TcpClient::stateChanged, this, &SendSession::onStateChanged);
    connect(m_client, &TcpClient::dataArrival, this, &SendSession::onData);
    connect(m_client, &TcpClient::closedByPeer, this, &SendSession::onClosedByPeer);
    connect(m_connectTimer, &QTimer::timeout, this, &SendSession::onConnectTimeout);
    connect(m_silenceTimer, &QTimer::timeout, this, &SendSession::onSilence);
    connect(m_totalTimer, &QTimer::timeout, this, &SendSession::onTotal);
}

SendSession::~SendSession() = default;

void SendSession::setLimits(const Limits &limits)
{
    m_limits = limits;
    m_connectTimer->setInterval(limits.connectMs);
    m_silenceTimer->setInterval(limits.silenceMs);
    m_totalTimer->setInterval(limits.totalMs);
}

void SendSession::start(const SendBoxes &boxes, const GatewayAddress &gateway, const TlsChoice &tls)
{
    if (m_stage != Stage::Idle)
        return;
    m_tls = tls;
    m_stage = Stage::Connecting; // from here on a second start is refused
    const Verdict verdict = validateInput(boxes);
    emit checked(verdict);
    if (!verdict.passed) {
        finish(Outcome::RefusedByChecks, {});
        return;
    }
    SendBoxes sent = boxes;
    if (verdict.message)
        sent.message = *verdict.message; // a ringtone's name cut to 10 characters

    emit building();
    // The window shows the entry before the request is composed; a long numbers box takes a while.
    QCoreApplication::processEvents();
    if (m_stage == Stage::Idle)
        return; // abandoned meanwhile

    m_request = composeRequest(sent);
    emit composed(m_request);
    emit connecting(gateway.host, gateway.port);
    openConnection(gateway);
}

bool SendSession::openConnection(const GatewayAddress &gateway)
{
    m_host = gateway.host;
    m_client->setRemoteHost(gateway.host);
    const std::optional<qint32> port = common::toInt32(gateway.port);
    if (!port) {
        finish(Outcome::NoConnection, text::portNotANumber(gateway.port));
        return false;
    }
    if (!m_client->setRemotePort(*port)) {
        finish(Outcome::NoConnection, text::portUnusable(*port));
        return false;
    }
    m_port = quint16(*port);
    connectAttempt();
    return true;
}

void SendSession::connectAttempt()
{
    m_client->setTls(m_tls);
    m_connectTimer->start();
    if (!m_client->connectToRemote())
        finish(Outcome::NoConnection, text::cannotStart(m_host));
}

void SendSession::answerCertificate(bool trust)
{
    if (m_stage != Stage::Asking)
        return;
    if (!trust) {
        finish(Outcome::NoConnection,
               text::certificateNotTrusted(m_host, m_port, common::formatFingerprint(m_question.fingerprint)));
        return;
    }
    m_tls.trusted = m_question.fingerprint;
    m_stage = Stage::Connecting;
    connectAttempt();
}

void SendSession::onConnected()
{
    if (m_stage != Stage::Connecting)
        return;
    m_connectTimer->stop();
    if (m_tls.enabled) {
        emit encrypted(m_client->tlsVersion());
        if (m_stage != Stage::Connecting)
            return; // abandoned by a handler
    }
    emit connected();
    if (m_stage != Stage::Connecting)
        return; // abandoned by a handler
    const int state = m_client->state();
    if (state != TcpClient::Connected && state != TcpClient::Open) {
        m_client->abort();
        finish(Outcome::NoConnection, text::closedBeforeSending());
        return;
    }
    if (!m_client->sendData(m_request.line)) {
        const QString why = m_client->errorText();
        m_client->abort();
        finish(Outcome::NoConnection, text::writeRefused(why));
        return;
    }
    m_stage = Stage::Replying;
    m_reader = ReplyReader(m_limits.lineChars);
    m_lines.clear();
    m_next = 0;
    m_replyChars = 0;
    m_peerClosed = false;
    m_result.reset();
    m_silenceTimer->start();
    m_totalTimer->start();
    emit requestSent(m_request.maskedLine());
}

void SendSession::onStateChanged(int state)
{
    if (m_stage != Stage::Connecting || state != TcpClient::Error)
        return;
    // The attempt has failed for good: there is nothing left to wait for.
    const std::optional<TcpClient::Certificate> certificate = m_client->refusedCertificate();
    if (certificate && certificate->decision.action == CertificateDecision::Action::Ask) {
        m_connectTimer->stop(); // the user takes the time to answer; a Yes connects anew
        m_client->abort();
        m_stage = Stage::Asking;
        m_question = {m_host, m_port, certificate->fingerprint};
        emit certificateQuestion(m_question);
        return;
    }
    const QString entry = failedAttemptEntry();
    m_client->abort();
    if (certificate && certificate->decision.action == CertificateDecision::Action::Changed)
        emit certificateChanged({m_host, m_port, certificate->fingerprint});
    finish(Outcome::NoConnection, entry);
}

QString SendSession::failedAttemptEntry()
{
    if (m_client->error() == QAbstractSocket::ConnectionRefusedError)
        return text::refused(m_host, m_port);
    const std::optional<TcpClient::Certificate> certificate = m_client->refusedCertificate();
    if (!certificate) {
        if (m_tls.enabled && m_client->error() != QAbstractSocket::HostNotFoundError)
            return text::handshakeFailed(m_host, m_port, m_client->errorText());
        return text::couldNotConnect(m_host, m_port, m_client->errorText());
    }
    if (certificate->decision.action == CertificateDecision::Action::Changed)
        return text::certificateChanged(m_host, m_port, common::formatFingerprint(m_tls.trusted),
                                        common::formatFingerprint(certificate->fingerprint));
    switch (certificate->decision.fault) {
    case CertificateFault::Expired:
        return text::certificateExpired(m_host, m_port, certificate->expiry);
    case CertificateFault::NotYetValid:
        return text::certificateNotYetValid(m_host, m_port, certificate->start);
    case CertificateFault::WrongName:
        return text::certificateWrongName(m_host, m_port, certificate->names);
    case CertificateFault::Untrusted:
    case CertificateFault::Other:
        break;
    }
    return text::certificateFault(m_host, m_port, certificate->faultText);
}

void SendSession::onConnectTimeout()
{
    if (m_stage != Stage::Connecting)
        return;
    if (m_tls.enabled) {
        m_client->abort();
        finish(Outcome::TimedOut, text::tlsTimedOut(m_limits.connectMs));
        return;
    }
    m_client->close();
    emit timedOut();
    finish(Outcome::TimedOut, {});
}

void SendSession::onData()
{
    if (m_stage == Stage::Replying)
        scheduleRead();
}

void SendSession::onClosedByPeer()
{
    if (m_stage != Stage::Replying)
        return;
    // What the gateway sent before it closed is read first.
    m_peerClosed = true;
    scheduleRead();
}

void SendSession::scheduleRead()
{
    if (m_readScheduled)
        return;
    m_readScheduled = true;
    QMetaObject::invokeMethod(this, &SendSession::readSlice, Qt::QueuedConnection);
}

void SendSession::readSlice()
{
    m_readScheduled = false;
    QElapsedTimer slice;
    slice.start();
    while (m_stage == Stage::Replying && !m_result && slice.elapsed() < sliceMs) {
        if (m_next < m_lines.size()) {
            handle(m_lines[m_next++]);
            continue;
        }
        const QString data = m_client->getData(sliceBytes);
        if (data.isEmpty())
            break;
        m_replyChars += data.size();
        m_silenceTimer->start();
        emit dataReceived(data);
        if (m_replyChars > m_limits.replyChars) {
            endWithoutResult(Outcome::NoResult, text::tooMuch(m_limits.replyChars));
            return;
        }
        m_lines = m_reader.feed(data);
        m_next = 0;
    }
    if (m_stage != Stage::Replying)
        return;
    if (m_result) {
        endAfterResult();
        return;
    }
    if (m_next < m_lines.size() || m_client->hasData()) {
        scheduleRead();
        return;
    }
    if (m_peerClosed) {
        // A last line the gateway did not end is complete now.
        for (const QString &piece : m_reader.flush())
            handle(piece);
        if (m_result) {
            endAfterResult();
            return;
        }
        m_client->close();
        emit dropped(QDateTime::currentDateTime());
        finish(Outcome::Dropped, {});
    }
}

void SendSession::handle(const QString &piece)
{
    const ReplyLine line = classifyLine(piece);
    switch (line.kind) {
    case LineKind::Ignored:
        return;
    case LineKind::Progress:
        emit progressLine(line);
        return;
    case LineKind::Success:
    case LineKind::Failure:
        m_client->close();
        m_result = line.kind;
        emit connectionClosed();
        emit resultLine(line);
        return;
    }
}

// A result line has closed the connection. The rest of what had arrived with it is still read, each
// further result line in turn; the last one decides.
void SendSession::endAfterResult()
{
    while (m_stage == Stage::Replying && m_next < m_lines.size())
        handle(m_lines[m_next++]);
    if (m_stage != Stage::Replying)
        return;
    for (const QString &piece : m_reader.flush())
        handle(piece);
    if (m_stage != Stage::Replying)
        return;
    finish(m_result == LineKind::Success ? Outcome::Sent : Outcome::Failed, {});
}

void SendSession::onSilence()
{
    if (m_stage != Stage::Replying)
        return;
    if (m_next < m_lines.size() || m_client->hasData()) {
        m_silenceTimer->start(); // what waits to be read is no silence
        return;
    }
    // A last line that never got its line end is read as it stands.
    for (const QString &piece : m_reader.flush())
        handle(piece);
    if (m_result) {
        endAfterResult();
        return;
    }
    endWithoutResult(Outcome::NoResult, text::quiet(m_limits.silenceMs));
}

void SendSession::onTotal()
{
    if (m_stage == Stage::Replying && !m_result)
        endWithoutResult(Outcome::NoResult, text::endless(m_limits.totalMs));
}

void SendSession::endWithoutResult(Outcome outcome, const QString &entry)
{
    m_client->abort();
    finish(outcome, entry);
}

void SendSession::abandon()
{
    if (m_stage == Stage::Idle)
        return;
    m_client->abort();
    finish(Outcome::Abandoned, {});
}

void SendSession::finish(Outcome outcome, const QString &entry)
{
    m_stage = Stage::Idle;
    m_connectTimer->stop();
    m_silenceTimer->stop();
    m_totalTimer->stop();
    m_lines.clear();
    m_next = 0;
    m_reader.reset();
    emit ended(outcome, entry);
}

} // namespace sending
