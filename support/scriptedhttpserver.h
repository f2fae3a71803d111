// An HTTP server on 127.0.0.1 that answers each request as a script says, for the tests of the
// gateway's HTTP client and of its Kannel backend: Kannel's sendsms interface as the test wants it to
// behave, at the byte level, plain or with TLS.
#pragma once

#include "testcertificates.h"

#include <QByteArrayList>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

// Answers each request as the script says. The script gets the connection's number (from 0), the
// request's number on it (from 0) and the request's head; it returns the bytes to send, with closeNow
// at their end to close the connection after them (alone: without a word), or silence to say nothing.
// With a certificate it speaks TLS; given junk, it answers whatever bytes come with it and closes
// (as a plain HTTP server answers a TLS handshake).
class ScriptedHttpServer : public QTcpServer
{
public:
    static inline const QByteArray closeNow = "<close>";
    static inline const QByteArray silence = "<silence>";
    using Script = std::function<QByteArray(int connection, int request, const QByteArray &head)>;

    explicit ScriptedHttpServer(Script script, const TestCertificates::Pair &tls = {})
        : m_script(std::move(script))
    {
        if (!tls.certificate.isEmpty()) {
            m_tls = QSslConfiguration::defaultConfiguration();
            m_tls.setLocalCertificate(tls.loadCertificate());
            m_tls.setPrivateKey(tls.loadKey());
            m_tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        }
        listen(QHostAddress::LocalHost, 0);
    }

    int connections = 0;
    int mostAtOnce = 0;
    QByteArrayList heads;
    QByteArray junk; // answered to the first bytes of every connection, which is then closed

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket *socket = nullptr;
        if (m_tls.localCertificate().isNull()) {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
        } else {
            auto *ssl = new QSslSocket(this);
            ssl->setSocketDescriptor(descriptor);
            ssl->setSslConfiguration(m_tls);
            ssl->startServerEncryption();
            socket = ssl;
        }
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
            if (!junk.isEmpty()) {
                socket->write(junk);
                socket->disconnectFromHost();
                return;
            }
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
    QSslConfiguration m_tls;
    int m_open = 0;
};
