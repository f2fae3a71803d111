/*
 * Turns ledger rows into a table for a terminal or into JSON, one object a line. Table values go
 * through cell(), which escapes and cuts them, while the JSON keeps them whole. ReportTable holds
 * state: line() adds each row to the totals and remembers resent ones, and footer() prints what
 * has been gathered, so it has to come after the last line(). Incoming messages follow the same
 * two ways, with a plain count at the end.
 */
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
    // Escaping comes before measuring, because an escape is longer than the character it stands
    // for; cutting first could let the result grow past width.
    const QString shown = common::escapeControls(text);
    if (shown.isEmpty())
        return QStringLiteral("-");
    // The ellipsis counts towards the width: with width 10, a value of 12 characters becomes its
    // first 9 and the mark.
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

// A reason is shortened only when it begins with "id:" and also holds stat and err side by side;
// "id:7 text:lost" comes back unchanged.
QString shortReason(const QString &reason)
{
    static const QRegularExpression receipt(QStringLiteral("\\bstat:(\\S+)\\s+err:(\\S+)"));
    const QRegularExpressionMatch match = receipt.match(reason);
    // Both captures go into one arg() call, so a percent sign in the receipt is not taken for a
    // place marker, as it could be with chained calls.
    if (reason.startsWith(u"id:") && match.hasMatch())
        return QStringLiteral("%1 err %2").arg(match.captured(1), match.captured(2));
    return reason;
}

QString ReportTable::header() const
{
    QString out;
    for (size_t i = 0; i < columns.size(); ++i) {
        const QString title = QLatin1String(columns[i].title);
        // The extra 1 is the blank between columns, so TIME fills 17 characters. The last column
        // stays unpadded to avoid trailing blanks. line() must pad the same way.
        out += i + 1 < columns.size() ? title.leftJustified(columns[i].width + 1) : title;
    }
    return out + u'\n';
}

// Formatting a row also counts it, so call this once for each row printed; a second call would
// count the row twice in footer().
QString ReportTable::line(const ReportRow &row)
{
    m_anyResent = m_anyResent || row.resent;
    // The first row of a state creates its zeroed entry here, so footer() lists just the states
    // that occurred, ordered by the enum's number.
    Total &total = m_totals[int(row.state)];
    ++total.rows;
    total.credits += row.credits;
    const QString state = rowStateName(row.state) + (row.resent ? QStringLiteral("*") : QString());
    // Values are matched to columns by index alone, so a new column needs its entry at the same
    // place in both arrays.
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

// The last row is summed from the per-state entries, so it agrees with the rows above it. Two rows
// of 3 credits in one state and one row of 1 credit in another give 2 and 6, 1 and 1, then 3 and 7
// for all.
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
    // QJsonObject sorts its keys, so the output does not follow the order written here. Line
    // breaks inside a value are escaped, so the LF added at the end is the only one in the record.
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

namespace {

// What an incoming message did, in a few words.
QString effectOf(const InboundRow &row)
{
    // The account is named just for opt-outs and opt-ins. An opt-out for account shop with 2 rows
    // suppressed and answered set gives "shop, 2 suppressed, answered".
    QStringList effect;
    if (row.action == InboundAction::OptOut || row.action == InboundAction::OptIn)
        effect.append(row.account.isEmpty() ? QStringLiteral("all accounts") : row.account);
    if (row.suppressed > 0)
        effect.append(QStringLiteral("%1 suppressed").arg(row.suppressed));
    if (row.answered)
        effect.append(QStringLiteral("answered"));
    return effect.join(QStringLiteral(", "));
}

} // namespace

QString inboundTable(const QList<InboundRow> &rows)
{
    // 16 + 16 + 11 + 6 + 32 + 32 characters and five blanks between them: 118.
    constexpr std::array<qsizetype, 6> widths{16, 16, 11, 6, 32, 32};
    QString text
        = QStringLiteral("%1 %2 %3 %4 %5 %6\n")
              .arg(QStringLiteral("TIME").leftJustified(widths[0]), QStringLiteral("FROM").leftJustified(widths[1]),
                   QStringLiteral("TO").leftJustified(widths[2]), QStringLiteral("ACTION").leftJustified(widths[3]),
                   QStringLiteral("EFFECT").leftJustified(widths[4]), QStringLiteral("TEXT"));
    for (const InboundRow &row : rows) {
        const std::array<QString, 6> line{row.received.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                          row.from,
                                          row.to,
                                          inboundActionName(row.action),
                                          effectOf(row),
                                          row.text};
        QString out;
        for (size_t i = 0; i < line.size(); ++i) {
            const QString shown = i == 4 && line[i].isEmpty() ? QStringLiteral("-") : cell(line[i], widths[i]);
            out += i + 1 < line.size() ? shown.leftJustified(widths[i] + 1) : shown;
        }
        text += out + u'\n';
    }
    text += QStringLiteral("\n%1 incoming messages\n").arg(rows.size());
    return text;
}

QByteArray inboundJsonLines(const QList<InboundRow> &rows)
{
    QByteArray out;
    for (const InboundRow &row : rows) {
        // An invalid sent time becomes JSON null, not an empty string, so a reader can tell a
        // missing time from a value.
        const QJsonObject object{
            {"id", row.id},
            {"time", isoTime(row.received)},
            {"from", row.from},
            {"to", row.to},
            {"text", row.text},
            {"sent", row.sent.isValid() ? QJsonValue(isoTime(row.sent)) : QJsonValue()},
            {"action", inboundActionName(row.action)},
            {"account", row.account},
            {"answered", row.answered},
            {"suppressed", row.suppressed},
        };
        out += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    return out;
}

} // namespace server
