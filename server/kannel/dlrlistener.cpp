#include "dlrlistener.h"

#include "auth/passwords.h"
#include "common/printable.h"
#include "dlrreport.h"
#include "inboundrequest.h"
#include "wire/connectionbudget.h"
#include "wire/tlsport.h"

#include <QTcpSocket>
#include <QTimer>

#include <optional>
#include <sys/socket.h>

namespace server {
namespace {

constexpr QByteArrayView tokenKey = "token";
// How long a refused request's connection stays to let its answer reach the client, its further
// input thrown away unread, before it is cut.
constexpr int lingerMs = 2000;
// Requests without the token are said once a minute, with their count.
constexpr int forgedLogMs = 60000;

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

// The query as the log shows it: without the token, cut short, its control characters escaped.
QString shownQuery(const QByteArray &query)
{
    return common::escapeControls(QString::fromLatin1(withoutToken(query).left(200)));
}

QByteArray response(int status, const QByteArray &body, bool keepAlive)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + httpReason(status)
        + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
        + (keepAlive ? "\r\nConnection: keep-alive" : "\r\nConnection: close") + "\r\n\r\n" + body;
}

} // namespace

// One client of the listener: reads each request head with readHttpHead, asks the listener whether it
// is refused before its body, reads the body, answers, and goes on with the next one on the same
// connection. Holds at most one request's head and body, and what a single read brought beyond it.
class HttpConnection : public QObject
{
public:
    HttpConnection(QTcpSocket *socket, DlrListener &listener)
        : QObject(&listener)
        , m_socket(socket)
        , m_listener(listener)
    {
        const HttpLimits &http = listener.m_limits.http;
        m_socket->setParent(this);
        m_socket->setReadBufferSize(http.requestLine + http.headers + http.body);
        connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readSome);
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        m_idle.setSingleShot(true);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            m_socket->abort();
            deleteLater();
        });
        m_idle.start(listener.m_limits.idleTimeoutMs);
    }

private:
    void readSome()
    {
        const QByteArray data = m_socket->readAll();
        if (m_closing)
            return;
        m_buffer.append(data);
        while (handleOne()) { }
    }

    // Answers the request at the start of the buffer when it is whole; false when more is needed or
    // the connection is ending.
    bool handleOne()
    {
        if (!m_head) {
            const HttpHeadRead read = readHttpHead(m_buffer, m_listener.m_limits.http);
            if (read.state == HttpHeadRead::State::Incomplete)
                return false;
            if (read.state == HttpHeadRead::State::Refused)
                return refuse(read.status);
            if (const int status = m_listener.refusal(read.head, m_socket->peerAddress()))
                return refuse(status);
            m_head = read.head;
        }
        const qsizetype whole = m_head->size + qsizetype(m_head->contentLength);
        if (m_buffer.size() < whole)
            return false;
        const HttpRequest request{m_head->method, m_head->path, m_head->query,
                                  m_buffer.mid(m_head->size, whole - m_head->size), m_socket->peerAddress()};
        const bool keepAlive = m_head->keepAlive;
        m_buffer.remove(0, whole);
        m_head.reset();
        const HttpReply answer = m_listener.answer(request);
        m_socket->write(response(answer.status, answer.body, keepAlive));
        if (!keepAlive) {
            m_closing = true;
            m_socket->disconnectFromHost();
            return false;
        }
        m_idle.start();
        return true;
    }

    // Answers status and ends the connection without reading further: the sending side is shut so the
    // client sees the answer, what it still sends is thrown away unread, and the connection is cut once
    // the client closes or after a short while.
    bool refuse(int status)
    {
        m_closing = true;
        m_buffer = QByteArray();
        m_head.reset();
        m_socket->write(response(status, httpReason(status) + '\n', false));
        m_socket->flush();
        if (m_socket->bytesToWrite() == 0)
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        else
            m_socket->disconnectFromHost();
        m_idle.start(lingerMs);
        return false;
    }

    QTcpSocket *m_socket;
    DlrListener &m_listener;
    QByteArray m_buffer;
    std::optional<HttpHead> m_head;
    QTimer m_idle;
    bool m_closing = false;
};

DlrListener::DlrListener(const QByteArray &token, QObject *parent)
    : QObject(parent)
    , m_token(token.isEmpty() ? randomToken() : token)
{
    m_routes.insert("/dlr", [this](const HttpRequest &request) { return report(request); });
    m_forged = new ThrottledLog(
        forgedLogMs,
        [](int count) {
            return QStringLiteral("ignored %1 more requests without the gateway's token in the last minute").arg(count);
        },
        this);
    connect(m_forged, &ThrottledLog::logLine, this, &DlrListener::logLine);
    connect(&m_server, &QTcpServer::newConnection, this, &DlrListener::takeConnections);
}

DlrListener::~DlrListener() = default;

void DlrListener::setLimits(const Limits &limits, ConnectionBudget *budget)
{
    m_limits = limits;
    m_budget = budget;
}

void DlrListener::route(const QByteArray &path, Handler handler)
{
    m_routes.insert(path, std::move(handler));
}

void DlrListener::setInboundHandler(InboundHandler handler)
{
    // The token was checked before the handler runs, as for every path.
    route("/inbound", [this, handler = std::move(handler)](const HttpRequest &request) -> HttpReply {
        const std::optional<InboundMessage> message = parseInboundRequest(request.query);
        if (!message) {
            emit logLine(QStringLiteral("ignored a malformed incoming message from %1").arg(request.peer.toString()));
            return {400, QByteArrayLiteral("malformed message\n")};
        }
        // Kannel is told the message was taken only once it is in the store with its effect.
        if (!handler(*message))
            return {503, QByteArrayLiteral("not stored\n")};
        // An empty body: Kannel sends nothing back itself; the confirmations go through the queue.
        return {200, QByteArray()};
    });
}

QByteArray DlrListener::inboundUrl() const
{
    return inboundGetUrl(m_host, m_port, m_token, m_tls);
}

bool DlrListener::prepare(QString *why)
{
    if (m_token.isEmpty()) {
        if (why)
            *why = QStringLiteral("cannot make a secret for the delivery-report URL");
        return false;
    }
    if (!m_budget) {
        m_ownBudget = new ConnectionBudget(connectionCapFor(1024), this);
        connect(m_ownBudget, &ConnectionBudget::logLine, this, &DlrListener::logLine);
        m_budget = m_ownBudget;
    }
    m_perAddress = new AddressCap(m_limits.maxConnectionsPerAddress, this);
    connect(m_perAddress, &AddressCap::logLine, this, &DlrListener::logLine);
    return true;
}

bool DlrListener::listen(const QHostAddress &host, quint16 port, QString *why)
{
    if (!prepare(why))
        return false;
    m_budget->watch(&m_server);
    if (!m_server.listen(host, port)) {
        if (why)
            *why = m_server.errorString();
        return false;
    }
    m_host = host;
    m_port = m_server.serverPort();
    return true;
}

bool DlrListener::serveTls(TlsPort &port, const QHostAddress &host, QString *why)
{
    if (!prepare(why))
        return false;
    m_budget->watch(&port.tcpServer());
    port.setAdmission([this](QTcpSocket *socket) { return admit(socket); });
    connect(&port, &TlsPort::logLine, this, &DlrListener::logLine);
    connect(&port, &TlsPort::encrypted, this, [this](QTcpSocket *socket, int) {
        new HttpConnection(socket, *this);
        // Bytes that came with the end of the handshake are waiting already, and bring no readyRead.
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
    });
    m_tls = true;
    m_host = host;
    m_port = port.port();
    return true;
}

bool DlrListener::admit(QTcpSocket *socket)
{
    return m_budget->take(socket) && m_perAddress->take(socket);
}

void DlrListener::takeConnections()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (admit(socket))
            new HttpConnection(socket, *this);
    }
}

int DlrListener::refusal(const HttpHead &head, const QHostAddress &peer)
{
    if (!m_routes.contains(head.path))
        return 404;
    if (head.method != "GET" && head.method != "POST")
        return 405;
    if (!carriesToken(head.query, m_token)) {
        // Anyone on this machine can reach the listener; only Kannel was given the token. Shown as
        // it came, cut short and with its control characters escaped: it is outside input.
        m_forged->say(QStringLiteral("ignored a delivery report without the gateway's token from %1: \"%2\"")
                          .arg(peer.toString(), shownQuery(head.query)));
        return 403;
    }
    return 0;
}

HttpReply DlrListener::answer(const HttpRequest &request)
{
    return m_routes.value(request.path)(request);
}

HttpReply DlrListener::report(const HttpRequest &request)
{
    const std::optional<DeliveryReport> report = parseDeliveryReport(request.query);
    if (!report) {
        emit logLine(QStringLiteral("ignored a malformed delivery report from %1: \"%2\"")
                         .arg(request.peer.toString(), shownQuery(request.query)));
        return {400, QByteArrayLiteral("malformed report\n")};
    }
    // An acknowledgement would only cost the store a write per message.
    if (!report->acknowledgement)
        emit reported(report->id, report->state, report->reason);
    return {200, QByteArrayLiteral("ok\n")};
}

QUrl DlrListener::reportUrl() const
{
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(m_host.toString());
    url.setPort(m_port);
    url.setPath(QStringLiteral("/dlr"));
    url.setQuery(QString::fromLatin1(tokenKey.toByteArray() + '=' + m_token));
    return url;
}

} // namespace server
