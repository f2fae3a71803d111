// What a request whose login passed will cost: its recipients, its plan (coding, parts) and its price.
#pragma once

#include "model/charge.h"
#include "model/request.h"
#include "screening.h"

#include <QByteArray>

namespace server {

// The charge for the request (its verdict Accepted so far, or why it cannot be) to the recipients the
// screening kept: the message is planned here, once, and the ledger stores the plan with it. The
// sender must pass senderRefusal (coding/sendername.h). The verdict carries the screening's progress
// lines; when the screening left every number out, it is NoRecipient and says so.
[[nodiscard]] Charge price(const Request &request, const QByteArray &hash, const Screening &screening);

// The charge's recipients, progress lines and cost from the screening (after a further screen, say);
// false, with the verdict NoRecipient, when the screening left none.
bool takeRecipients(Charge &charge, const Screening &screening);

// The same, its recipients screened without [numbers]: as received.
[[nodiscard]] Charge price(const Request &request, const QByteArray &hash);

} // namespace server
