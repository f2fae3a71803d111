// A request taken into the store the way the gateway's server takes it, for tests that need messages
// in the store: the account's stored password hash, the password checked against it, the request
// priced, then debited and queued, here in a commit of its own.
#pragma once

#include "ledger/store.h"
#include "wire/pricing.h"

namespace storesteps {

inline server::Verdict accept(server::Store &store, const server::Request &request)
{
    using server::Result;
    using server::Store;
    server::Verdict refused;
    QByteArray hash;
    const server::Intake::Lookup found = store.intake().passwordHash(request.user, &hash);
    if (found == server::Intake::Lookup::Failed) {
        refused.code = Result::NotStored;
        return refused;
    }
    if (found == server::Intake::Lookup::Missing
        || !store.intake().passwords().matches(request.user, request.password, hash)) {
        refused.code = Result::BadLogin;
        return refused;
    }
    QList<server::Charge> charges{server::price(request, hash)};
    store.intake().debitAndQueue(charges);
    return charges.first().verdict;
}

} // namespace storesteps
