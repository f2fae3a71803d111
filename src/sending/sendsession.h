// One send, from the boxes to its outcome, without a window: the checks, the request line, the
// connection with its 10-second limit, the reply line by line, and every way a send can end. Each
// step is a signal; the window and velmora-send only show them.
#pragma once

#include "sending/replyreader.h"
#include "sending/sendinput.h"
#include "sending/tlscheck.h"

#include <QDateTime>
#include <QObject>
#include <QString>

class QTimer;

namespace sending {

class TcpClient;

struct GatewayAddress {
    QString host;
    QString port; // as text: converted only when connecting

    friend bool operator==(const GatewayAddress &a, const GatewayAddress &b)
    {
        return a.host == b.host && a.port == b.port;
    }
};

enum class Outcome {
    Sent,            // a success line (the last result line of the reply decides)
    Failed,          // a failure line
    RefusedByChecks, // nothing was sent
    NoConnection,    // an unusable port, a refused or failed attempt, a refused write: nothing was sent
    TimedOut,        // no connection within the connection limit: nothing was sent
    Dropped,         // the gateway closed the connection without a result
    NoResult,        // the reply limits ran out, or the reply grew too large: the outcome is unknown
    Abandoned,       // abandon() ended it
};

// What the user is asked about a certificate no authority vouches for.
struct CertificateQuestion {
    QString host;
    quint16 port = 0;
    QByteArray fingerprint;
};

// Signals, in the order a send gives them (each only where it applies):
//   checked(verdict)        the checks' verdict; after a refusal only ended() follows
//   building()              the request is about to be composed
//   composed(request)       the request line, the tidied numbers and their count
//   connecting(host, port)  the attempt starts (also when the port turns out to be unusable)
//   certificateQuestion(q)  encrypted, and no authority vouches for the certificate and no fingerprint
//                           is trusted yet: the attempt is over, and the send waits for
//                           answerCertificate(); Yes connects again trusting that fingerprint
//   certificateChanged(c)   the certificate is not the one trusted by its fingerprint; ended() follows
//   encrypted(version)      the connection is encrypted (TLS only), just before connected()
//   connected()             the connection is up; the request goes out right after
//   requestSent(masked)     the request went out (the password as "*")
//   dataReceived(text)      a slice of the reply was taken (a long reply comes in several)
//   progressLine(line)      a progress line
//   connectionClosed()      a result line closed the connection; precedes its resultLine
//   resultLine(line)        a success or failure line; several may follow one another
//   timedOut()              the connection limit ran out (a plain connection; an encrypted one ends
//                           with its own entry, which says nothing was sent)
//   dropped(when)           the gateway closed the connection without a result
//   ended(outcome, entry)   the send is over; entry says why when no line above has said it
class SendSession : public QObject
{
    Q_OBJECT

public:
    struct Limits {
        int connectMs = 10 * 1000;
        int silenceMs = 60 * 1000;   // after the request, nothing from the gateway for this long
        int totalMs = 5 * 60 * 1000; // after the request, no result within this long
        qsizetype lineChars = 64 * 1024;
        qint64 replyChars = 16 * 1024 * 1024;
    };

    explicit SendSession(QObject *parent = nullptr);
    ~SendSession() override;

    [[nodiscard]] TcpClient *client() const { return m_client; }
    [[nodiscard]] QTimer *connectTimer() const { return m_connectTimer; }

    [[nodiscard]] Limits limits() const { return m_limits; }
    void setLimits(const Limits &limits);

    // Starts a send; returns once the attempt to connect is under way or the send has ended. With
    // tls enabled the connection is encrypted, and never falls back to a plain one.
    void start(const SendBoxes &boxes, const GatewayAddress &gateway, const TlsChoice &tls = {});
    // The user's answer to certificateQuestion: true trusts the certificate's fingerprint and connects
    // again, with a connection limit of its own; false ends the send, nothing sent.
    void answerCertificate(bool trust);
    // Until the send is under way: connecting, or waiting for the answer about a certificate.
    [[nodiscard]] bool isConnecting() const { return m_stage == Stage::Connecting || m_stage == Stage::Asking; }
    [[nodiscard]] bool isActive() const { return m_stage != Stage::Idle; }
    // Ends the send at once with no further signal but ended(Abandoned): the connection is dropped.
    void abandon();

signals:
    void checked(const sending::Verdict &verdict);
    void building();
    void composed(const sending::ComposedRequest &request);
    void connecting(const QString &host, const QString &port);
    void certificateQuestion(const sending::CertificateQuestion &question);
    void certificateChanged(const sending::CertificateQuestion &shown);
    void encrypted(const QString &version);
    void connected();
    void requestSent(const QString &maskedLine);
    void dataReceived(const QString &text);
    void progressLine(const sending::ReplyLine &line);
    void connectionClosed();
    void resultLine(const sending::ReplyLine &line);
    void timedOut();
    void dropped(const QDateTime &when);
    void ended(sending::Outcome outcome, const QString &entry);

private:
    enum class Stage { Idle, Connecting, Asking, Replying };

    bool openConnection(const GatewayAddress &gateway);
    void connectAttempt();
    [[nodiscard]] QString failedAttemptEntry();
    void onConnected();
    void onStateChanged(int state);
    void onConnectTimeout();
    void onData();
    void onClosedByPeer();
    void onSilence();
    void onTotal();
    void scheduleRead();
    void readSlice();
    void handle(const QString &piece);
    void endAfterResult();
    void endWithoutResult(Outcome outcome, const QString &entry);
    void finish(Outcome outcome, const QString &entry);

    Limits m_limits;
    TcpClient *m_client = nullptr;
    QTimer *m_connectTimer = nullptr;
    QTimer *m_silenceTimer = nullptr;
    QTimer *m_totalTimer = nullptr;
    Stage m_stage = Stage::Idle;
    ComposedRequest m_request;
    QString m_host;
    quint16 m_port = 0;
    TlsChoice m_tls;
    CertificateQuestion m_question;
    ReplyReader m_reader;
    QStringList m_lines; // lines taken from the reply and not yet handled
    qsizetype m_next = 0;
    qint64 m_replyChars = 0;
    bool m_readScheduled = false;
    bool m_peerClosed = false;
    std::optional<LineKind> m_result; // the last result line so far
};

} // namespace sending

Q_DECLARE_METATYPE(sending::Outcome)
Q_DECLARE_METATYPE(sending::CertificateQuestion)
