// A delivery report as Kannel's smsbox calls it back: the query of the report URL the gateway gave.
#pragma once

#include "model/outgoing.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace server {

struct DeliveryReport {
    qint64 id = 0;
    ReportState state = ReportState::Unknown;
    QString reason; // empty for a delivered message
    // Kannel's "accepted by the SMSC": it confirms what its 202 said and changes nothing for the row.
    bool acknowledgement = false;

    friend bool operator==(const DeliveryReport &a, const DeliveryReport &b)
    {
        return a.id == b.id && a.state == b.state && a.reason == b.reason && a.acknowledgement == b.acknowledgement;
    }
};

// The query of the report URL that goes with each submission; Kannel fills in %d and %A.
[[nodiscard]] QByteArray reportQueryTemplate(qint64 id);

// "id=ROW&type=N&answer=TEXT" (form-encoded, each key once, in any order): type is Kannel's report type
// (1 delivered, 2 failed, 4 buffered, 8 accepted by the SMSC, 16 rejected by the SMSC), answer the
// SMSC's text. Nothing for anything else.
[[nodiscard]] std::optional<DeliveryReport> parseDeliveryReport(QByteArrayView query);

} // namespace server
