// A request whose login passed, planned and priced: what the ledger debits and queues.
#pragma once

#include "message.h"
#include "verdict.h"

#include <QByteArray>
#include <QString>

namespace server {

struct Charge {
    QByteArray hash; // the password hash the login was checked against
    Verdict verdict; // Accepted so far, or why it cannot be
    QString sender;  // as the user wrote them: "%26" back to "&"
    QString text;
    Coding coding = Coding::Gsm7;
    int parts = 0;        // SMS parts per recipient
    int perRecipient = 0; // credits per recipient
    // A request taken in in slices (ledger/staging.h): the message whose rows are stored already, its
    // opted-out numbers left out; debiting accepts it.
    qint64 staged = 0;
};

} // namespace server
