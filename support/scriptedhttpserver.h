// An HTTP server on 127.0.0.1 that answers each request as a script says, for the tests of the
// gateway's HTTP client and of its Kannel backend: Kannel's sendsms interface as the test wants it to
// behave, at the byte level.
#pragma once

#include <QByteArrayList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

// The script gets the connection's number (from 0), the request's number on it (from 0) and the
// request's head; it returns the bytes to send, with closeNow at their end to close the connection
// after them (alone: without a word), or silence to say nothing.
class ScriptedHttpServer : public QTcpServer
{
public:
    static inline const QByteArray closeNow = "<close>";
    static inline const QByteArray silence = "<silence>";
    using Script = std::function<QByteArray(int connection, int request, const QByteArray &head)>;

    explicit ScriptedHttpServer(Script script)
        : m_script(std::move(script))
    {
        listen(QHostAddress::LocalHost, 0);
    }

    int connections = 0;
    int mostAtOnce = 0;
    QByteArrayList heads;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        const int connection = connections++;
        mostAtOnce = qMax(mostAtOnce, ++m_open);
        auto buffer = std::make_shared<QByteArray>();
        auto served = std::make_shared<int>(0);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --m_open;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, served, connection] {
            buffer->append(socket->readAll());
            for (qsizetype end = buffer->indexOf("\r\n\r\n"); end >= 0; end = buffer->indexOf("\r\n\r\n")) {
                const QByteArray head = buffer->first(end);
                buffer->remove(0, end + 4);
                heads.append(head);
                const QByteArray answer = m_script(connection, (*served)++, head);
                if (answer == silence)
                    continue;
                socket->write(answer.endsWith(closeNow) ? answer.chopped(closeNow.size()) : answer);
                if (answer.endsWith(closeNow)) {
                    socket->disconnectFromHost();
                    return;
                }
            }
        });
    }

private:
    Script m_script;
    int m_open = 0;
};
