// What `velmora-gateway report` prints: a table for people, or one JSON object a line.
#pragma once

#include "ledger/books.h"
#include "ledger/inbox.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace server {

// The reason as a person reads it: Kannel's delivery receipt ("id:… sub:001 dlvrd:000 submit date:…
// stat:UNDELIV err:001 text:…") becomes its state and error ("UNDELIV err 001"); any other reason stays
// as it is.
[[nodiscard]] QString shortReason(const QString &reason);

// A header line, then one line per row within 120 columns (long values cut, marked with "…"), then
// the rows and credits per state. Times in UTC to the minute.
[[nodiscard]] QString reportTable(const QList<ReportRow> &rows);
// Keys time, message, account, sender, recipient, kind, coding, parts, credits, state, reason (the raw
// text), updated, resent and text; times in UTC, ISO 8601.
[[nodiscard]] QByteArray reportJsonLines(const QList<ReportRow> &rows);

// `report --inbound`: one line per incoming message (time received, from, to, action, its effect: the
// account an opt-out or opt-in concerns, rows suppressed, answered; the text), then the count.
[[nodiscard]] QString inboundTable(const QList<InboundRow> &rows);
// Keys id, time, from, to, text, sent (null when the SMSC did not say), action, account (empty: every
// account), answered and suppressed.
[[nodiscard]] QByteArray inboundJsonLines(const QList<InboundRow> &rows);

} // namespace server
