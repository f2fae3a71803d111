// What `velmora-gateway report` prints: a table for people, or one JSON object a line.
#pragma once

#include "ledger/books.h"
#include "ledger/inbox.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace server {

// The reason as a person reads it: Kannel's delivery receipt ("id:… sub:001 dlvrd:000 submit date:…
// stat:UNDELIV err:001 text:…") becomes its state and error ("UNDELIV err 001"); any other reason stays
// as it is.
[[nodiscard]] QString shortReason(const QString &reason);

// The table, written as the rows come: a header line, then one line per row within 120 columns (long
// values cut, marked with "…"; each column as wide as its widest value may be, since the rows to come
// are unknown), then the rows and credits per state. Times in UTC to the minute.
class ReportTable
{
public:
    [[nodiscard]] QString header() const;
    [[nodiscard]] QString line(const ReportRow &row);
    [[nodiscard]] QString footer() const;

private:
    struct Total {
        qint64 rows = 0;
        qint64 credits = 0;
    };
    QMap<int, Total> m_totals;
    bool m_anyResent = false;
};

// The whole table at once.
[[nodiscard]] QString reportTable(const QList<ReportRow> &rows);
// Keys time, message, account, sender, recipient, kind, coding, parts, credits, state, reason (the raw
// text), updated, resent and text; times in UTC, ISO 8601. One line, its LF included.
[[nodiscard]] QByteArray reportJsonLine(const ReportRow &row);
[[nodiscard]] QByteArray reportJsonLines(const QList<ReportRow> &rows);

// `report --inbound`: one line per incoming message (time received, from, to, action, its effect: the
// account an opt-out or opt-in concerns, rows suppressed, answered; the text), then the count.
[[nodiscard]] QString inboundTable(const QList<InboundRow> &rows);
// Keys id, time, from, to, text, sent (null when the SMSC did not say), action, account (empty: every
// account), answered and suppressed.
[[nodiscard]] QByteArray inboundJsonLines(const QList<InboundRow> &rows);

} // namespace server
