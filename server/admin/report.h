// What `velmora-gateway report` prints: a table for people, or one JSON object a line.
#pragma once

#include "ledger/store.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace server {

// A header line, then one line per row, columns padded to line up. Times in UTC, ISO 8601.
[[nodiscard]] QString reportTable(const QList<ReportRow> &rows);
// Keys time, account, recipient, kind, coding, parts, credits, state, reason, updated, resent.
[[nodiscard]] QByteArray reportJsonLines(const QList<ReportRow> &rows);

} // namespace server
