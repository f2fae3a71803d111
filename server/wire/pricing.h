// What a request whose login passed will cost: its recipients, its plan (coding, parts) and its price.
#pragma once

#include "model/charge.h"
#include "model/request.h"

#include <QByteArray>

namespace server {

// The charge for the request (its verdict Accepted so far, or why it cannot be): the message is
// planned here, once, and the ledger stores the plan with it.
[[nodiscard]] Charge price(const Request &request, const QByteArray &hash);

} // namespace server
