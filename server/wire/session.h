// One client connection: reads its request up to the "|", sends the reply and closes.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class QTcpSocket;

namespace server {

class Session : public QObject
{
    Q_OBJECT

public:
    // Gives the lines for the bytes before the "|" (tooLong when there was no "|" in time) to reply,
    // then or later: any progress lines, then the result line. reply does nothing once the
    // connection is gone.
    using Reply = std::function<void(const QStringList &lines)>;
    using Decide = std::function<void(const QString &peer, const QByteArray &request, bool tooLong, Reply reply)>;

    // Takes the socket over; the session deletes itself when the connection ends.
    // A connection that has not sent its whole request within idleTimeoutMs is closed.
    Session(QTcpSocket *socket, int idleTimeoutMs, Decide decide, QObject *parent = nullptr);

private:
    void readRequest();
    void respond(const QByteArray &request, bool tooLong);
    void deliver(const QByteArray &reply);
    void write(const QByteArray &bytes);

    QTcpSocket *m_socket;
    Decide m_decide;
    QString m_peer;
    QByteArray m_request;
    bool m_answered = false;
    QTimer m_idle;
};

} // namespace server
