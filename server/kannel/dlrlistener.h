// The loopback HTTP listener that Kannel's smsbox calls with delivery reports: a small bounded
// HTTP/1.1 server of its own, which refuses a request larger than it takes before reading it.
#pragma once

#include "httprequest.h"
#include "model/inbound.h"
#include "model/outgoing.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <functional>

namespace server {

class AddressCap;
class ConnectionBudget;
class ThrottledLog;
class TlsPort;

// One request whose token was right and whose body was read whole.
struct HttpRequest {
    QByteArray method;
    QByteArray path;
    QByteArray query; // percent-encoded, the token left in
    QByteArray body;
    QHostAddress peer;
};

struct HttpReply {
    int status = 200;
    QByteArray body; // text/plain
};

class DlrListener : public QObject
{
    Q_OBJECT
public:
    struct Limits {
        int idleTimeoutMs = 30000;
        int maxConnectionsPerAddress = 100;
        HttpLimits http;
    };
    using Handler = std::function<HttpReply(const HttpRequest &)>;

    // Every request must carry `token` (see reportUrl()); without one a fresh random token is made,
    // which lasts only as long as this listener. budget, when given, is shared with the gateway's other
    // ports and must outlive this listener.
    explicit DlrListener(const QByteArray &token = {}, QObject *parent = nullptr);
    ~DlrListener() override;

    // Before listen().
    void setLimits(const Limits &limits, ConnectionBudget *budget = nullptr);
    // Serves path (GET or POST) beside /dlr. The token is checked, and the body read, before handler
    // runs; a path nobody serves is answered 404.
    void route(const QByteArray &path, Handler handler);

    // Port 0 picks a free one. False with the reason when the address cannot be used.
    bool listen(const QHostAddress &host, quint16 port, QString *why);
    // Or serves the connections of a TLS port that listens already (on host), instead of a plain
    // port; the port must outlive this listener.
    bool serveTls(TlsPort &port, const QHostAddress &host, QString *why);
    // The URL to give Kannel: http://HOST:PORT/dlr?token=TOKEN (https:// with TLS). It holds the
    // secret: never log it whole (toString(QUrl::RemoveQuery) is safe to show).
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
    // A report that was malformed or lacked the token, and was ignored; the latter said once a minute
    // with a count of the others.
    void logLine(const QString &line);

private:
    friend class HttpConnection;
    // The connection budget and the per-address cap, shared by both kinds of port.
    bool prepare(QString *why);
    [[nodiscard]] bool admit(QTcpSocket *socket);
    void takeConnections();
    HttpReply report(const HttpRequest &request);
    // The status that refuses head before its body is read; 0 when it may go on.
    [[nodiscard]] int refusal(const HttpHead &head, const QHostAddress &peer);
    [[nodiscard]] HttpReply answer(const HttpRequest &request);

    QTcpServer m_server;
    QHash<QByteArray, Handler> m_routes;
    Limits m_limits;
    ConnectionBudget *m_budget = nullptr;
    ConnectionBudget *m_ownBudget = nullptr;
    AddressCap *m_perAddress = nullptr;
    ThrottledLog *m_forged = nullptr;
    QByteArray m_token;
    QHostAddress m_host;
    quint16 m_port = 0;
    bool m_tls = false;
};

} // namespace server
