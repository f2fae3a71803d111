// A gateway on 127.0.0.1 that plays a scripted reply to each request and records what it received.
#pragma once

#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class ScriptedGateway : public QObject
{
public:
    struct Step {
        QByteArray bytes;
        int delayMs = 0; // before these bytes go out
    };

    ScriptedGateway()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, &ScriptedGateway::accept);
    }

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }

    // The reply to every request; closeAfter: the gateway closes the connection after the last step.
    void setReply(QList<Step> steps, bool closeAfter = true)
    {
        m_steps = std::move(steps);
        m_closeAfter = closeAfter;
    }
    // The usual reply: progress lines and a success with the credits left, each ended by CR LF.
    void setSuccess(int creditsLeft)
    {
        setReply({{"Connected to the gateway\r\nProcessing request\r\n00 Accepted, queued ok "
                   + QByteArray::number(creditsLeft) + " Credits left\r\n"}});
    }

    QList<QByteArray> requests; // each up to and including its "|"
    int connections = 0;

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++connections;
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            socket->setParent(this);
            auto *buffer = new QByteArray;
            connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype bar = buffer->indexOf('|');
                if (bar < 0)
                    return;
                requests.append(buffer->left(bar + 1));
                buffer->remove(0, bar + 1);
                play(socket, 0);
            });
        }
    }

    void play(QTcpSocket *socket, int step)
    {
        QPointer<QTcpSocket> alive(socket);
        if (step >= m_steps.size()) {
            if (m_closeAfter)
                socket->disconnectFromHost();
            return;
        }
        QTimer::singleShot(m_steps[step].delayMs, this, [this, alive, step] {
            if (!alive || alive->state() != QAbstractSocket::ConnectedState)
                return;
            alive->write(m_steps[step].bytes);
            alive->flush();
            play(alive, step + 1);
        });
    }

    QTcpServer m_server;
    QList<Step> m_steps;
    bool m_closeAfter = true;
};
