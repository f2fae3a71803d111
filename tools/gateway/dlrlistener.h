// The loopback HTTP listener that Kannel's smsbox calls with delivery reports.
#pragma once

#include "delivery.h"

#include <QHostAddress>
#include <QObject>
#include <QUrl>

#include <memory>

class QHttpServer;

namespace gatewaytool {

class DlrListener : public QObject
{
    Q_OBJECT
public:
    explicit DlrListener(QObject *parent = nullptr);
    ~DlrListener() override;

    // Port 0 picks a free one. False with the reason when the address cannot be used.
    bool listen(const QHostAddress &host, quint16 port, QString *why);
    // The URL to give Kannel, without its query: http://HOST:PORT/dlr
    [[nodiscard]] QUrl reportUrl() const;

signals:
    // A well-formed report; whether the row exists is the store's to decide.
    void reported(qint64 id, gatewaytool::ReportState state, const QString &reason);
    // A report that was malformed and ignored.
    void logLine(const QString &line);

private:
    std::unique_ptr<QHttpServer> m_server;
    QHostAddress m_host;
    quint16 m_port = 0;
};

} // namespace gatewaytool
