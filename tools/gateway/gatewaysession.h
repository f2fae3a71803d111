// One client connection: reads its request up to the "|" and sends the reply the mode calls for.
#pragma once

#include "options.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <QTimer>

#include <functional>

class QTcpSocket;

namespace gatewaytool {

class GatewaySession : public QObject
{
    Q_OBJECT

public:
    // Gives the result line for the bytes before the "|" (tooLong when there was no "|" in time) to
    // reply, then or later; reply does nothing once the connection is gone.
    using Reply = std::function<void(const QString &line)>;
    using Decide = std::function<void(const QString &peer, const QByteArray &request, bool tooLong, Reply reply)>;

    // Takes the socket over; the session deletes itself when the connection ends.
    // A connection that has not sent its whole request within idleTimeoutMs is closed.
    GatewaySession(QTcpSocket *socket, Mode mode, int idleTimeoutMs, Decide decide, QObject *parent = nullptr);

private:
    void readRequest();
    void respond(const QByteArray &request, bool tooLong);
    void deliver(const QByteArray &reply);
    void sendNextByte();
    void sendNextPiece();
    void write(const QByteArray &bytes);

    QTcpSocket *m_socket;
    Mode m_mode;
    Decide m_decide;
    QString m_peer;
    QByteArray m_request;
    bool m_answered = false;
    QByteArrayList m_pieces;
    QTimer m_pace;
    QTimer m_idle;
};

} // namespace gatewaytool
