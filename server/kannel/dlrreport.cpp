#include "dlrreport.h"

#include <QList>

namespace server {
namespace {

// Kannel's report types.
enum : int { Delivered = 1, Failed = 2, Buffered = 4, SmscAccepted = 8, SmscRejected = 16 };

constexpr qsizetype maxReason = 200;

// Kannel form-encodes: "+" is a blank, "%XX" a byte; the text is UTF-8.
QString formDecoded(QByteArrayView value)
{
    QByteArray bytes = value.toByteArray();
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

std::optional<qint64> positiveNumber(const QString &text)
{
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (const QChar ch : text) {
        if (ch < u'0' || ch > u'9')
            return std::nullopt;
    }
    const qint64 number = text.toLongLong();
    return number > 0 ? std::optional<qint64>(number) : std::nullopt;
}

// The SMSC's words, without control characters, short enough for a report column.
QString reasonFrom(const QString &answer)
{
    QString reason;
    for (const QChar ch : answer)
        reason.append(ch.isPrint() ? ch : QChar(u' '));
    reason = reason.simplified();
    if (reason.size() > maxReason)
        reason = reason.first(maxReason).trimmed();
    return reason;
}

} // namespace

QByteArray reportQueryTemplate(qint64 id)
{
    return "id=" + QByteArray::number(id) + "&type=%d&answer=%A";
}

std::optional<DeliveryReport> parseDeliveryReport(QByteArrayView query)
{
    std::optional<QString> id, type, answer;
    for (const QByteArrayView pair : QByteArray(query.toByteArray()).split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0)
            return std::nullopt;
        const QByteArrayView key = pair.first(equals);
        std::optional<QString> *field = key == "id" ? &id : key == "type" ? &type : key == "answer" ? &answer : nullptr;
        if (!field)
            continue; // later versions may add keys
        if (field->has_value())
            return std::nullopt; // a key twice: which one would be the report?
        *field = formDecoded(pair.sliced(equals + 1));
    }
    if (!id || !type)
        return std::nullopt;
    const std::optional<qint64> row = positiveNumber(*id);
    if (!row)
        return std::nullopt;
    const QString reason = reasonFrom(answer.value_or(QString()));
    switch (positiveNumber(*type).value_or(0)) {
    case Delivered:
        return DeliveryReport{*row, ReportState::Delivered, {}};
    case Failed:
        // Kannel reports an expired message as a failure; the receipt text tells them apart.
        return DeliveryReport{*row, reason.contains(u"stat:EXPIRED") ? ReportState::Expired : ReportState::Failed,
                              reason};
    case Buffered:
        return DeliveryReport{*row, ReportState::Buffered, reason};
    case SmscAccepted:
        return DeliveryReport{*row, ReportState::Buffered, reason, true};
    case SmscRejected:
        return DeliveryReport{*row, ReportState::Failed, reason};
    default:
        return std::nullopt;
    }
}

} // namespace server
