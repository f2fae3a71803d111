// A request taken into the store the way the gateway's server takes it, for tests that need messages
// in the store: the account's stored password hash, the password checked against it, the request
// priced, then debited and queued, here in a commit of its own.
#pragma once

#include "store.h"

namespace storesteps {

inline gatewaytool::Verdict accept(gatewaytool::Store &store, const gatewaytool::Request &request)
{
    using gatewaytool::Result;
    using gatewaytool::Store;
    gatewaytool::Verdict refused;
    QByteArray hash;
    const Store::Lookup found = store.passwordHash(request.user, &hash);
    if (found == Store::Lookup::Failed) {
        refused.code = Result::NotStored;
        return refused;
    }
    if (found == Store::Lookup::Missing || !store.passwords().matches(request.user, request.password, hash)) {
        refused.code = Result::BadLogin;
        return refused;
    }
    QList<Store::Charge> charges{Store::price(request, hash)};
    store.debitAndQueue(charges);
    return charges.first().verdict;
}

} // namespace storesteps
