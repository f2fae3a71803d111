#include "report.h"

#include "common/printable.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

#include <array>

namespace server {
namespace {

QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// What the operator's terminal shows of a client's text: control characters escaped, so a sender
// or a message cannot move the cursor or change the terminal; then cut to width.
QString cell(const QString &text, qsizetype width)
{
    const QString shown = common::escapeControls(text);
    if (shown.isEmpty())
        return QStringLiteral("-");
    return shown.size() <= width ? shown : shown.first(width - 1) + QChar(0x2026);
}

struct Column {
    const char *title;
    qsizetype width; // the widest it may be; narrower when every value is
};

// 16 + 10 + 10 + 11 + 16 + 7 + 10 + 16 + 16 characters and eight blanks between them: 120. The message's
// number and a number in its longest form (15 digits and a "+") are never cut.
constexpr std::array<Column, 9> columns{{
    {"TIME", 16},
    {"MSG", 10},
    {"ACCOUNT", 10},
    {"SENDER", 11},
    {"RECIPIENT", 16},
    {"CREDITS", 7},
    {"STATE", 10},
    {"REASON", 16},
    {"TEXT", 16},
}};

} // namespace

QString shortReason(const QString &reason)
{
    static const QRegularExpression receipt(QStringLiteral("\\bstat:(\\S+)\\s+err:(\\S+)"));
    const QRegularExpressionMatch match = receipt.match(reason);
    if (reason.startsWith(u"id:") && match.hasMatch())
        return QStringLiteral("%1 err %2").arg(match.captured(1), match.captured(2));
    return reason;
}

QString ReportTable::header() const
{
    QString out;
    for (size_t i = 0; i < columns.size(); ++i) {
        const QString title = QLatin1String(columns[i].title);
        out += i + 1 < columns.size() ? title.leftJustified(columns[i].width + 1) : title;
    }
    return out + u'\n';
}

QString ReportTable::line(const ReportRow &row)
{
    m_anyResent = m_anyResent || row.resent;
    Total &total = m_totals[int(row.state)];
    ++total.rows;
    total.credits += row.credits;
    const QString state = rowStateName(row.state) + (row.resent ? QStringLiteral("*") : QString());
    const std::array<QString, columns.size()> values{row.accepted.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                                     QString::number(row.message),
                                                     row.account,
                                                     row.sender,
                                                     row.recipient,
                                                     QString::number(row.credits),
                                                     state,
                                                     shortReason(row.reason),
                                                     row.text};
    QString out;
    for (size_t i = 0; i < columns.size(); ++i) {
        const QString shown = cell(values[i], columns[i].width);
        out += i + 1 < columns.size() ? shown.leftJustified(columns[i].width + 1) : shown;
    }
    return out + u'\n';
}

QString ReportTable::footer() const
{
    QString text;
    if (m_anyResent)
        text
            += QStringLiteral("* handed on again after the gateway stopped while handing it on: it may arrive twice\n");
    text += QStringLiteral("\n%1 %2 %3\n")
                .arg(QStringLiteral("STATE").leftJustified(10), QStringLiteral("ROWS").rightJustified(8),
                     QStringLiteral("CREDITS").rightJustified(10));
    Total all;
    for (auto it = m_totals.cbegin(); it != m_totals.cend(); ++it) {
        text += QStringLiteral("%1 %2 %3\n")
                    .arg(rowStateName(RowState(it.key())).leftJustified(10))
                    .arg(it->rows, 8)
                    .arg(it->credits, 10);
        all.rows += it->rows;
        all.credits += it->credits;
    }
    text += QStringLiteral("%1 %2 %3\n")
                .arg(QStringLiteral("all").leftJustified(10))
                .arg(all.rows, 8)
                .arg(all.credits, 10);
    return text;
}

QString reportTable(const QList<ReportRow> &rows)
{
    ReportTable table;
    QString text = table.header();
    for (const ReportRow &row : rows)
        text += table.line(row);
    return text + table.footer();
}

QByteArray reportJsonLine(const ReportRow &row)
{
    const QJsonObject object{
        {"time", isoTime(row.accepted)}, {"message", row.message},
        {"account", row.account},        {"sender", row.sender},
        {"recipient", row.recipient},    {"kind", row.kind},
        {"coding", row.coding},          {"parts", row.parts},
        {"credits", row.credits},        {"state", rowStateName(row.state)},
        {"reason", row.reason},          {"updated", isoTime(row.updated)},
        {"resent", row.resent},          {"text", row.text},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray reportJsonLines(const QList<ReportRow> &rows)
{
    QByteArray out;
    for (const ReportRow &row : rows)
        out += reportJsonLine(row);
    return out;
}

} // namespace server
