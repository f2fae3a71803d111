// velmora-gateway run as a program for a test: started in a folder of the test's choosing, its output
// gathered as it comes, its port taken from its "listening on" line, and stopped by its process id
// with the signal the test chooses (SIGTERM when the test is done with it; killed if it will not end).
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

#include <csignal>
#include <sys/types.h>
#include <utility>

class GatewayProcess
{
public:
    static constexpr int waitMs = 20000;

#if defined(VELMORA_GATEWAY_PROGRAM) && defined(VELMORA_FAULT_GATEWAY_PROGRAM)
    // velmora-fault-gateway when the arguments ask for a fault (a --mode other than normal, which only
    // it knows), else velmora-gateway itself; "--mode normal" is left out for the real one.
    static std::pair<QString, QStringList> programFor(QStringList arguments)
    {
        const qsizetype mode = arguments.indexOf(QStringLiteral("--mode"));
        if (mode >= 0 && mode + 1 < arguments.size() && arguments.at(mode + 1) != QStringLiteral("normal"))
            return {QStringLiteral(VELMORA_FAULT_GATEWAY_PROGRAM), arguments};
        if (mode >= 0)
            arguments.remove(mode, qMin<qsizetype>(2, arguments.size() - mode));
        return {QStringLiteral(VELMORA_GATEWAY_PROGRAM), arguments};
    }
#endif

    GatewayProcess(const QString &program, const QStringList &arguments, const QString &folder = {})
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { m_out += m_process.readAllStandardOutput(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_err += m_process.readAllStandardError(); });
        if (!folder.isEmpty())
            m_process.setWorkingDirectory(folder);
        m_process.start(program, arguments);
    }
    ~GatewayProcess()
    {
        if (!stop(SIGTERM)) {
            m_process.kill();
            m_process.waitForFinished(waitMs);
        }
    }
    GatewayProcess(const GatewayProcess &) = delete;
    GatewayProcess &operator=(const GatewayProcess &) = delete;

    // Waits for the listening line and takes the port from it; false (with what the program said on
    // stderr as a warning) when it ended or never got that far.
    bool waitReady()
    {
        static const QRegularExpression line(QStringLiteral("^velmora-gateway listening on 127\\.0\\.0\\.1:(\\d+)$"),
                                             QRegularExpression::MultilineOption);
        QRegularExpressionMatch match;
        [[maybe_unused]] const bool done = QTest::qWaitFor(
            [&] {
                match = line.match(QString::fromLocal8Bit(m_out));
                return match.hasMatch() || m_process.state() == QProcess::NotRunning;
            },
            waitMs);
        m_port = match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
        if (m_port == 0)
            qWarning("velmora-gateway did not start: %s", m_err.constData());
        return m_port != 0;
    }

    // Sends the signal and waits for the program to end; true at once when it is not running (no
    // signal then: a process id of 0 would reach the test's whole process group).
    bool stop(int signal = SIGTERM)
    {
        if (m_process.state() == QProcess::Starting)
            m_process.waitForStarted(waitMs);
        if (m_process.state() == QProcess::NotRunning)
            return true;
        const qint64 pid = m_process.processId();
        if (pid > 0)
            ::kill(pid_t(pid), signal);
        return waitFinished();
    }

    bool waitFinished()
    {
        return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, waitMs);
    }

    [[nodiscard]] quint16 port() const
    {
        return m_port;
    }
    // The TLS port from its "listening with TLS on" line, once it has said it; 0 before.
    [[nodiscard]] quint16 tlsPort() const
    {
        static const QRegularExpression line(
            QStringLiteral("^velmora-gateway listening with TLS on 127\\.0\\.0\\.1:(\\d+)$"),
            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = line.match(QString::fromLocal8Bit(m_out));
        return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    }
    // Waits for the "listening with TLS on" line; false when it ended or never got that far.
    bool waitTlsReady()
    {
        return QTest::qWaitFor([&] { return tlsPort() != 0 || !running(); }, waitMs) && tlsPort() != 0;
    }
    [[nodiscard]] QByteArray out() const
    {
        return m_out;
    }
    [[nodiscard]] QByteArray err() const
    {
        return m_err;
    }
    [[nodiscard]] bool running() const
    {
        return m_process.state() != QProcess::NotRunning;
    }
    QProcess &process()
    {
        return m_process;
    }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
    quint16 m_port = 0;
};
