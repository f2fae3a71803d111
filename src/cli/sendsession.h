// One send over one connection: connect within 10 seconds, hand over the request line, read the
// reply line by line until its result, and tell how it ended.
#pragma once

#include "output.h"

#include "gateway/replyreader.h"

#include <QObject>
#include <QString>

#include <functional>

class QEventLoop;
class QTimer;

namespace gateway {
class TcpClient;
}

namespace cli {

class SendSession : public QObject
{
    Q_OBJECT

public:
    using Print = std::function<void(const QString &line)>;

    struct Setup {
        GatewayAddress gateway;
        QString request;       // sent as it is
        QString maskedRequest; // what the trace shows instead
        qint32 recipients = 0;
        int replyTimeoutMs = 60 * 1000;
        bool trace = false;
    };

    // Reply lines and the result go to out; refusals, errors and the trace to err. Lines come
    // without their line end.
    SendSession(Setup setup, Print out, Print err, QObject *parent = nullptr);
    ~SendSession() override;

    // Runs the send to its end and gives the exit code. Never sends the request twice.
    [[nodiscard]] ExitCode run();

    static constexpr int connectTimeoutMs = 10000;
    // A reply line without its line end is read as it is after this much quiet, as the window does.
    static constexpr int replyQuietMs = 1000;

private:
    void onConnected();
    void onStateChanged(int state);
    void onConnectTimeout();
    void onData();
    void onClosedByPeer();
    void onQuiet();
    void onReplyTimeout();
    void handleLines(const QStringList &pieces);
    void finish(ExitCode code);
    void trace(const QString &line);

    Setup m_setup;
    Print m_out;
    Print m_err;
    gateway::TcpClient *m_client = nullptr;
    QTimer *m_connectTimer = nullptr;
    QTimer *m_quietTimer = nullptr;
    QTimer *m_replyTimer = nullptr;
    QEventLoop *m_loop = nullptr;
    gateway::ReplyReader m_reader;
    qint32 m_port = 0;
    bool m_requestSent = false;
    bool m_finished = false;
    ExitCode m_code = OutcomeUnknown;
};

} // namespace cli
