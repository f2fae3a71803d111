// The loopback HTTP listener that Kannel's smsbox calls with delivery reports.
#pragma once

#include "model/inbound.h"
#include "model/outgoing.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class QHttpServer;

namespace server {

class DlrListener : public QObject
{
    Q_OBJECT
public:
    // Every report must carry `token` (see reportUrl()); without one a fresh random token is made,
    // which lasts only as long as this listener.
    explicit DlrListener(const QByteArray &token = {}, QObject *parent = nullptr);
    ~DlrListener() override;

    // Port 0 picks a free one. False with the reason when the address cannot be used.
    bool listen(const QHostAddress &host, quint16 port, QString *why);
    // The URL to give Kannel: http://HOST:PORT/dlr?token=TOKEN. It holds the secret: never log it
    // whole (toString(QUrl::RemoveQuery) is safe to show).
    [[nodiscard]] QUrl reportUrl() const;

    // Incoming messages from Kannel's sms-service come to /inbound with the same token (see
    // inboundrequest.h); the handler is true once the message is kept, and only then is Kannel told
    // it was taken. Set before listen().
    using InboundHandler = std::function<bool(const InboundMessage &message)>;
    void setInboundHandler(InboundHandler handler);
    // http://HOST:PORT/inbound?token=TOKEN&…: the get-url for Kannel, with its placeholders. A secret.
    [[nodiscard]] QByteArray inboundUrl() const;

signals:
    // A well-formed report with the right token; whether the row exists is the store's to decide.
    void reported(qint64 id, server::ReportState state, const QString &reason);
    // A report that was malformed or lacked the token, and was ignored.
    void logLine(const QString &line);

private:
    std::unique_ptr<QHttpServer> m_server;
    QByteArray m_token;
    QHostAddress m_host;
    quint16 m_port = 0;
};

} // namespace server
