// Delivery through Kannel: each recipient row is posted to smsbox's sendsms interface with the coding,
// parts and delivery-report request the gateway chose, never left to Kannel.
#pragma once

#include "delivery/backend.h"
#include "httpclient.h"

#include <QHash>
#include <QUrl>

namespace server {

struct KannelLink {
    QUrl sendsmsUrl;  // http://HOST:PORT/cgi-bin/sendsms, or https:// (then tls.enabled)
    QString username; // the sendsms-user
    QString password;
    int maxInFlight = 10; // rows handed to Kannel and not yet answered
    QUrl reportUrl;       // where smsbox calls back with delivery reports (DlrListener::reportUrl)
    HttpTls tls;          // how smsbox's certificate is checked, for an https:// sendsms URL
};

// The sendsms query for one row: every parameter but the password, in a fixed order. A ringtone gives
// one query per SMS part; a text one for all its parts (Kannel cuts it, told how many parts to make).
[[nodiscard]] QList<QByteArray> sendsmsQueries(const Outgoing &message, const QUrl &reportUrl);

class KannelBackend : public DeliveryBackend
{
    Q_OBJECT
public:
    explicit KannelBackend(const KannelLink &link, QObject *parent = nullptr);

    [[nodiscard]] int capacity() const override;
    void submit(const Outgoing &message) override;

signals:
    // A problem worth the operator's attention, said once until it goes away.
    void logLine(const QString &line);

private:
    struct Row {
        int waiting = 0; // requests not yet answered
        QString reference;
        QString rejection; // the first permanent refusal
        QString deferral;  // the first temporary failure
    };

    void post(qint64 id, const QByteArray &query);
    void answered(qint64 id, const HttpAnswer &answer);
    void finish(qint64 id, const Row &row);
    void sayOnce(const QString &kind, const QString &line);

    KannelLink m_link;
    QByteArray m_path; // of the sendsms URL, encoded
    HttpGetPool m_http;
    QHash<qint64, Row> m_rows;
    QString m_lastProblem;
};

} // namespace server
