// One recipient row on its way out, and what a delivery report can say of it.
#pragma once

#include "message.h"

#include <QDateTime>
#include <QString>

namespace server {

struct Outgoing {
    qint64 id = 0;      // the recipient row in the store
    qint64 message = 0; // the accepted message the row belongs to
    QDateTime accepted; // when the gateway accepted the message (UTC)
    QString account;
    QString sender;
    QString recipient;
    MessageKind kind = MessageKind::Text;
    QString text;                 // decoded from Windows-1252, as the client sent it
    Coding coding = Coding::Gsm7; // as planned when the message was accepted
    int parts = 0;                // SMS parts per recipient, as planned then
};

enum class ReportState { Delivered, Failed, Buffered, Expired, Unknown };

} // namespace server
