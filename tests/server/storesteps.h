// A request taken into the store the way the gateway's server takes it, for tests that need messages
// in the store: the account's stored password hash, the password checked against it, the request
// priced, then debited and queued, here in a commit of its own.
#pragma once

#include "ledger/store.h"
#include "wire/pricing.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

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

// Statements in order on a connection of the test's own to a SQLite store file, beside the one the
// store or the gateway holds: false (with the statement and its error as a warning) at the first that
// fails. For a store brought into a state the gateway itself never leaves it in.
inline bool sqliteStatements(const QString &file, const QStringList &statements)
{
    const QString name = QStringLiteral("storesteps");
    bool done = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        done = db.open();
        for (const QString &sql : statements) {
            QSqlQuery query(db);
            if (!done || !query.exec(sql)) {
                qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
                done = false;
                break;
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

} // namespace storesteps
