#include "kannelbackend.h"

#include "coding/ringtonesms.h"
#include "dlrreport.h"

namespace server {
namespace {

// Kannel's sendsms codings and its delivery-report mask: delivered, failed, buffered, accepted by the
// SMSC and rejected by it.
constexpr int coding7Bit = 0;
constexpr int coding8Bit = 1;
constexpr int codingUcs2 = 2;
constexpr int reportMask = 1 | 2 | 4 | 8 | 16;
constexpr int failureMask = 2 | 16;
constexpr int requestTimeoutMs = 30000;
constexpr int maxConnections = 100;

class Query
{
public:
    Query &add(const char *key, const QByteArray &value)
    {
        if (!m_text.isEmpty())
            m_text += '&';
        m_text += key;
        m_text += '=';
        m_text += value.toPercentEncoding();
        return *this;
    }
    Query &add(const char *key, const QString &value) { return add(key, value.toUtf8()); }
    Query &add(const char *key, int value) { return add(key, QByteArray::number(value)); }
    [[nodiscard]] QByteArray text() const { return m_text; }

private:
    QByteArray m_text;
};

Query common(const Outgoing &message, const QUrl &reportUrl, int mask = reportMask)
{
    // Built by hand: QUrl would turn Kannel's "%d" and "%A" into "%25d" and "%25A".
    // The URL's own query (the listener's token) comes first.
    const QByteArray own = reportUrl.query(QUrl::FullyEncoded).toLatin1();
    const QByteArray report = reportUrl.toEncoded(QUrl::RemoveQuery) + '?' + (own.isEmpty() ? own : own + '&')
        + reportQueryTemplate(message.id);
    Query query;
    query.add("from", message.sender).add("to", message.recipient);
    query.add("dlr-mask", mask).add("dlr-url", report);
    return query;
}

QString firstLine(const QByteArray &body)
{
    return QString::fromUtf8(body).section(u'\n', 0, 0).trimmed().left(200);
}

} // namespace

QList<QByteArray> sendsmsQueries(const Outgoing &message, const QUrl &reportUrl)
{
    if (message.kind == MessageKind::Ringtone) {
        QList<QByteArray> queries;
        const QList<BinaryPart> parts = encodeRingtone(message.text).parts;
        for (const BinaryPart &part : parts) {
            // Each part is an SMS of its own for Kannel, with its own reports: only the last part
            // tells of delivery, any part of a failure, so the row ends as the whole ringtone does.
            const bool last = queries.size() + 1 == parts.size();
            Query query = common(message, reportUrl, last ? reportMask : failureMask);
            query.add("coding", coding8Bit).add("udh", part.udh).add("text", part.data);
            queries.append(query.text());
        }
        return queries;
    }
    Query query = common(message, reportUrl);
    // Kannel turns the UTF-8 text into GSM septets or UCS-2 itself; the coding and the part count
    // are the ones planned at accept and stored with the message, so it never replaces a character
    // by "?" nor cuts the text.
    query.add("coding", message.coding == Coding::Gsm7 ? coding7Bit : codingUcs2).add("charset", QByteArray("UTF-8"));
    query.add("text", message.text);
    query.add("max-messages", message.parts).add("concatenation", 1);
    if (message.kind == MessageKind::Flash)
        query.add("mclass", 0);
    return {query.text()};
}

KannelBackend::KannelBackend(const KannelLink &link, QObject *parent)
    : DeliveryBackend(parent)
    , m_link(link)
    , m_path(link.sendsmsUrl.path(QUrl::FullyEncoded).toLatin1())
    // One connection for each row in flight: a row's request never waits behind another's.
    , m_http(link.sendsmsUrl.host(), quint16(link.sendsmsUrl.port(link.tls.enabled ? 443 : 80)),
             qBound(1, link.maxInFlight, maxConnections))
{
    if (m_path.isEmpty())
        m_path = "/";
    m_http.setQuietLimit(requestTimeoutMs);
    m_http.setTls(link.tls);
}

int KannelBackend::capacity() const
{
    return qMax(0, m_link.maxInFlight - int(m_rows.size()));
}

void KannelBackend::submit(const Outgoing &message)
{
    const QList<QByteArray> queries = sendsmsQueries(message, m_link.reportUrl);
    if (queries.isEmpty()) {
        // Only a ringtone that libgammu cannot convert gives no query, and the plan refused those at
        // accept; a row that still gets here cannot go out.
        emit rejected(message.id, encodeRingtone(message.text).refusal);
        return;
    }
    Row &row = m_rows[message.id];
    row.waiting += int(queries.size());
    for (const QByteArray &query : queries)
        post(message.id, query);
    emit capacityChanged();
}

void KannelBackend::post(qint64 id, const QByteArray &query)
{
    // The password goes last and only here: the queries above are safe to log.
    QByteArray target = m_path + '?' + query;
    target += "&username=" + m_link.username.toUtf8().toPercentEncoding();
    target += "&password=" + m_link.password.toUtf8().toPercentEncoding();
    m_http.get(target, [this, id](const HttpAnswer &answer) { answered(id, answer); });
}

void KannelBackend::answered(qint64 id, const HttpAnswer &answer)
{
    const int status = answer.status;
    const QByteArray &body = answer.body;
    const auto it = m_rows.find(id);
    if (it == m_rows.end())
        return;
    Row &row = *it;
    const QString text = firstLine(body);
    if (status >= 200 && status < 300) {
        if (row.reference.isEmpty())
            row.reference = text;
        m_lastProblem.clear();
    } else if (status >= 400 && status < 500) {
        if (row.rejection.isEmpty())
            row.rejection = QStringLiteral("Kannel refused it: %1 %2").arg(status).arg(text);
        if (status == 401 || status == 403)
            sayOnce(QStringLiteral("auth"),
                    QStringLiteral("Kannel refuses the sendsms user \"%1\" (%2 %3): check [kannel] username and "
                                   "password; messages fail until it is fixed")
                        .arg(m_link.username)
                        .arg(status)
                        .arg(text));
    } else if (answer.certificateRefused) {
        // As if Kannel were down: nothing went out, and a certificate put right lets the queue go on.
        const QString why = QStringLiteral("Kannel's certificate refused: %1").arg(answer.error);
        if (row.deferral.isEmpty())
            row.deferral = why;
        sayOnce(QStringLiteral("certificate"),
                why
                    + QStringLiteral("; check [kannel] sendsms-url, ca-file and fingerprint; messages stay queued and "
                                     "are retried"));
    } else {
        const QString why = status == 0 ? QStringLiteral("Kannel unreachable: %1").arg(answer.error)
                                        : QStringLiteral("Kannel answered %1 %2").arg(status).arg(text);
        if (row.deferral.isEmpty())
            row.deferral = why;
        sayOnce(QStringLiteral("down"), why + QStringLiteral("; messages stay queued and are retried"));
    }
    if (--row.waiting > 0)
        return;
    const Row done = row;
    m_rows.erase(it);
    finish(id, done);
    emit capacityChanged();
}

void KannelBackend::finish(qint64 id, const Row &row)
{
    if (!row.rejection.isEmpty())
        emit rejected(id, row.rejection);
    else if (!row.deferral.isEmpty())
        emit deferred(id, row.deferral);
    else
        emit submitted(id, row.reference);
}

void KannelBackend::sayOnce(const QString &kind, const QString &line)
{
    if (m_lastProblem == kind)
        return;
    m_lastProblem = kind;
    emit logLine(line);
}

} // namespace server
