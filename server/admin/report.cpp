#include "report.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace server {
namespace {

QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

QString reportTable(const QList<ReportRow> &rows)
{
    using Line = std::array<QString, 11>;
    QList<Line> lines{
        {"TIME", "ACCOUNT", "RECIPIENT", "KIND", "CODING", "PARTS", "CREDITS", "STATE", "REASON", "UPDATED", "RESENT"}};
    for (const ReportRow &row : rows) {
        lines.append({isoTime(row.accepted), row.account, row.recipient, row.kind, row.coding,
                      QString::number(row.parts), QString::number(row.credits), rowStateName(row.state),
                      row.reason.isEmpty() ? QStringLiteral("-") : row.reason, isoTime(row.updated),
                      row.resent ? QStringLiteral("resent") : QStringLiteral("-")});
    }
    std::array<qsizetype, 11> widths{};
    for (const Line &line : lines) {
        for (size_t i = 0; i < line.size(); ++i)
            widths[i] = qMax(widths[i], line[i].size());
    }
    QString text;
    for (const Line &line : lines) {
        QString out;
        for (size_t i = 0; i < line.size(); ++i)
            out += i + 1 < line.size() ? line[i].leftJustified(widths[i] + 2) : line[i];
        text += out + u'\n';
    }
    return text;
}

QByteArray reportJsonLines(const QList<ReportRow> &rows)
{
    QByteArray out;
    for (const ReportRow &row : rows) {
        const QJsonObject object{
            {"time", isoTime(row.accepted)}, {"account", row.account},
            {"recipient", row.recipient},    {"kind", row.kind},
            {"coding", row.coding},          {"parts", row.parts},
            {"credits", row.credits},        {"state", rowStateName(row.state)},
            {"reason", row.reason},          {"updated", isoTime(row.updated)},
            {"resent", row.resent},
        };
        out += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    return out;
}

} // namespace server
