// A gateway on 127.0.0.1 that answers a request with a flood of progress lines: either a fixed amount
// followed by a success line, or lines without end until it is stopped. It runs in a thread of its
// own, so it keeps talking while the window is busy, and it never holds more than a little unsent
// data, so its own buffers stay out of the window's memory figures.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>

class TalkingGateway : public QThread
{
public:
    struct Script {
        qint64 progressBytes = -1; // how much progress text before the success line; -1: without end
        int lineIntervalMs = 0;    // 0: as fast as the window reads; else one line per interval
        qint64 lineCount = -1;     // instead of progressBytes: this many short lines ("Progress N")
    };

    static constexpr qint64 inFlightLimit = 256 * 1024;

    explicit TalkingGateway(Script script)
        : m_script(script)
    {
        start();
        m_ready.acquire();
    }
    ~TalkingGateway() override
    {
        quit();
        wait();
    }

    [[nodiscard]] quint16 port() const { return m_port; }
    // Ends a talk without end: no more lines go out, the connection stays open.
    void fallSilent() { m_silent = true; }
    [[nodiscard]] qint64 bytesSent() const { return m_sent.load(); }
    [[nodiscard]] qint64 progressLines() const { return m_lines.load(); }
    [[nodiscard]] int requests() const { return m_requests.load(); }
    [[nodiscard]] int connections() const { return m_connections.load(); }
    [[nodiscard]] bool resultSent() const { return m_resultSent.load(); }
    [[nodiscard]] bool clientGone() const { return m_clientGone.load(); }

    static QByteArray successLine() { return QByteArrayLiteral("00 Accepted, queued ok 98 Credits left\r\n"); }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, this] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                take(socket);
        });
        m_ready.release();
        exec();
    }

private:
    void take(QTcpSocket *socket)
    {
        ++m_connections;
        auto *request = new QByteArray;
        QObject::connect(socket, &QObject::destroyed, [request] { delete request; });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            m_clientGone = true;
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            request->append(socket->readAll());
            if (!request->contains('|'))
                return;
            request->clear();
            ++m_requests;
            if (m_script.lineIntervalMs > 0)
                talkPaced(socket);
            else
                talkFlat(socket);
        });
    }

    // Fixed-width lines, so the amount sent is exact: "Progress 0000001 of the reply" CR LF.
    static QByteArray progressLine(qint64 number)
    {
        return "Progress " + QByteArray::number(number).rightJustified(7, '0') + " of the reply\r\n";
    }

    void write(QTcpSocket *socket, const QByteArray &bytes)
    {
        socket->write(bytes);
        m_sent += bytes.size();
    }

    // As fast as the window takes it, topped up whenever the unsent part runs low.
    void talkFlat(QTcpSocket *socket)
    {
        auto topUp = [this, socket] {
            while (socket->bytesToWrite() < inFlightLimit && !m_resultSent) {
                const qint64 left = m_script.lineCount >= 0 ? m_script.lineCount - m_lines
                    : m_script.progressBytes < 0            ? 64 * 1024
                                                            : m_script.progressBytes - m_progress;
                if (left <= 0) {
                    write(socket, successLine());
                    m_resultSent = true;
                    socket->disconnectFromHost();
                    return;
                }
                // Whole lines only, so the success line is never glued to a progress line.
                QByteArray chunk;
                if (m_script.lineCount >= 0) {
                    while (chunk.size() < 64 * 1024 && m_lines < m_script.lineCount)
                        chunk += "Progress " + QByteArray::number(++m_lines) + "\r\n";
                } else {
                    while (chunk.size() < 64 * 1024 && chunk.size() < left)
                        chunk += progressLine(++m_lines);
                }
                m_progress += chunk.size();
                write(socket, chunk);
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
        topUp();
    }

    // "Progress nnn" every interval, without end; lines the window does not take are not piled up.
    void talkPaced(QTcpSocket *socket)
    {
        auto *timer = new QTimer(socket);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer] {
            if (m_silent)
                timer->stop();
            else if (socket->bytesToWrite() < inFlightLimit)
                write(socket, "Progress " + QByteArray::number(++m_lines) + "\r\n");
        });
        timer->start(m_script.lineIntervalMs);
    }

    const Script m_script;
    QSemaphore m_ready;
    quint16 m_port = 0;
    std::atomic<qint64> m_lines{0};
    qint64 m_progress = 0;
    std::atomic<qint64> m_sent{0};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_resultSent{false};
    std::atomic<bool> m_clientGone{false};
    std::atomic<bool> m_silent{false};
};
