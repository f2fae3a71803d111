#include "dlrlistener.h"

#include "auth/passwords.h"
#include "dlrreport.h"
#include "inboundrequest.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>

namespace server {
namespace {

constexpr QByteArrayView tokenKey = "token";
// Said outright: left out, the server sniffs every answer's type from its bytes.
const QByteArray plainText = QByteArrayLiteral("text/plain");

QByteArrayView keyOf(QByteArrayView pair)
{
    const qsizetype equals = pair.indexOf('=');
    return equals < 0 ? pair : pair.first(equals);
}

// True when the query holds the token exactly once, with the right value (compared in constant time).
bool carriesToken(const QByteArray &query, const QByteArray &token)
{
    int found = 0;
    bool matches = false;
    for (const QByteArray &pair : query.split('&')) {
        if (keyOf(pair) != tokenKey)
            continue;
        ++found;
        const QByteArrayView value
            = pair.size() > tokenKey.size() ? QByteArrayView(pair).sliced(tokenKey.size() + 1) : QByteArrayView();
        matches = sameSecret(value, token);
    }
    return found == 1 && matches && !token.isEmpty();
}

// The query as it may be logged: without the token, right or wrong.
QByteArray withoutToken(const QByteArray &query)
{
    QByteArrayList kept;
    for (const QByteArray &pair : query.split('&')) {
        if (keyOf(pair) != tokenKey)
            kept.append(pair);
    }
    return kept.join('&');
}

} // namespace

DlrListener::DlrListener(const QByteArray &token, QObject *parent)
    : QObject(parent)
    , m_server(std::make_unique<QHttpServer>())
    , m_token(token.isEmpty() ? randomToken() : token)
{
    m_server->route(QStringLiteral("/dlr"), [this](const QHttpServerRequest &request) {
        const QByteArray query = request.url().query(QUrl::FullyEncoded).toLatin1();
        // Shown as it came, cut short: it is outside input.
        const QString shown = QString::fromLatin1(withoutToken(query).left(200));
        if (!carriesToken(query, m_token)) {
            // Anyone on this machine can reach the listener; only Kannel was given the token.
            emit logLine(QStringLiteral("ignored a delivery report without the gateway's token from %1: \"%2\"")
                             .arg(request.remoteAddress().toString(), shown));
            return QHttpServerResponse(plainText, QByteArrayLiteral("forbidden\n"),
                                       QHttpServerResponse::StatusCode::Forbidden);
        }
        const std::optional<DeliveryReport> report = parseDeliveryReport(query);
        if (!report) {
            emit logLine(QStringLiteral("ignored a malformed delivery report from %1: \"%2\"")
                             .arg(request.remoteAddress().toString(), shown));
            return QHttpServerResponse(plainText, QByteArrayLiteral("malformed report\n"),
                                       QHttpServerResponse::StatusCode::BadRequest);
        }
        // An acknowledgement would only cost the store a write per message.
        if (!report->acknowledgement)
            emit reported(report->id, report->state, report->reason);
        return QHttpServerResponse(plainText, QByteArrayLiteral("ok\n"), QHttpServerResponse::StatusCode::Ok);
    });
}

DlrListener::~DlrListener() = default;

void DlrListener::setInboundHandler(InboundHandler handler)
{
    m_server->route(QStringLiteral("/inbound"), [this, handler](const QHttpServerRequest &request) {
        const QByteArray query = request.url().query(QUrl::FullyEncoded).toLatin1();
        if (!carriesToken(query, m_token)) {
            emit logLine(QStringLiteral("ignored an incoming message without the gateway's token from %1")
                             .arg(request.remoteAddress().toString()));
            return QHttpServerResponse(plainText, QByteArrayLiteral("forbidden\n"),
                                       QHttpServerResponse::StatusCode::Forbidden);
        }
        const std::optional<InboundMessage> message = parseInboundRequest(query);
        if (!message) {
            emit logLine(
                QStringLiteral("ignored a malformed incoming message from %1").arg(request.remoteAddress().toString()));
            return QHttpServerResponse(plainText, QByteArrayLiteral("malformed message\n"),
                                       QHttpServerResponse::StatusCode::BadRequest);
        }
        // Kannel is told the message was taken only once it is in the store with its effect.
        if (!handler(*message))
            return QHttpServerResponse(plainText, QByteArrayLiteral("not stored\n"),
                                       QHttpServerResponse::StatusCode::ServiceUnavailable);
        // An empty body: Kannel sends nothing back itself; the confirmations go through the queue.
        return QHttpServerResponse(plainText, QByteArray(), QHttpServerResponse::StatusCode::Ok);
    });
}

QByteArray DlrListener::inboundUrl() const
{
    return inboundGetUrl(m_host, m_port, m_token);
}

bool DlrListener::listen(const QHostAddress &host, quint16 port, QString *why)
{
    if (m_token.isEmpty()) {
        if (why)
            *why = QStringLiteral("cannot make a secret for the delivery-report URL");
        return false;
    }
    const quint16 bound = m_server->listen(host, port);
    if (bound == 0) {
        if (why)
            *why = QStringLiteral("cannot listen for delivery reports on %1:%2").arg(host.toString()).arg(port);
        return false;
    }
    m_host = host;
    m_port = bound;
    return true;
}

QUrl DlrListener::reportUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_host.toString());
    url.setPort(m_port);
    url.setPath(QStringLiteral("/dlr"));
    url.setQuery(QString::fromLatin1(tokenKey.toByteArray() + '=' + m_token));
    return url;
}

} // namespace server
