/*
 * Answers HTTP requests on /dlr: each query is parsed into a report, which is passed on as a
 * signal unless it is a mere acknowledgement. listen() must succeed before reportUrl() gives a
 * usable address, because it stores the host and port.
 */
#include "dlrlistener.h"

#include "dlrreport.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>

namespace gatewaytool {

DlrListener::DlrListener(QObject *parent)
    : QObject(parent), m_server(std::make_unique<QHttpServer>())
{
    m_server->route(QStringLiteral("/dlr"), [this](const QHttpServerRequest &request) {
        // The fully encoded form is plain ASCII, so the Latin-1 conversion loses nothing.
        const QByteArray query = request.url().query(QUrl::FullyEncoded).toLatin1();
        const std::optional<DeliveryReport> report = parseDeliveryReport(query);
        if (!report) {
            // Shown as it came, cut short: it is outside input.
            emit logLine(QStringLiteral("ignored a malformed delivery report from %1: \"%2\"")
                             .arg(request.remoteAddress().toString(),
                                  QString::fromLatin1(query.left(200))));
            return QHttpServerResponse(QByteArrayLiteral("malformed report\n"),
                                       QHttpServerResponse::StatusCode::BadRequest);
        }
        // An acknowledgement would only cost the store a write per message.
        if (!report->acknowledgement)
            emit reported(report->id, report->state, report->reason);
        return QHttpServerResponse(QByteArrayLiteral("ok\n"), QHttpServerResponse::StatusCode::Ok);
    });
}

DlrListener::~DlrListener() = default;

bool DlrListener::listen(const QHostAddress &host, quint16 port, QString *why)
{
    // The return value is the port really bound, which matters when 0 was asked for.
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
    return url;
}

} // namespace gatewaytool
