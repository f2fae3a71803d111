// Where the store tests keep their store: a SQLite file in a temporary folder, or a fresh database
// in the throwaway PostgreSQL cluster that pgcluster.sh started for this test run.
//
// Only two things excuse a PostgreSQL row: no cluster was asked for (the test runs outside CTest), or
// pgcluster.sh wrote its "skip" file. A cluster that was started but cannot be read or reached is a
// failure: VELMORA_STORE_PLACE() ends the row with QSKIP or QFAIL accordingly.
#pragma once

#include "admin/config.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QTest>
#include <QUuid>

#include <optional>

namespace storeplaces {

// Why there is no database: skipped says whether that excuses the row.
struct Missing {
    QString why;
    bool skipped = false;
};

// The cluster's settings without a database, or why there is none. STATE: the folder pgcluster.sh
// start wrote; by default the one of the cluster started for this test run.
inline std::optional<server::StoreSettings> cluster(Missing *missing, QString state = {})
{
    QString *why = &missing->why;
    missing->skipped = false;
    if (state.isEmpty())
        state = qEnvironmentVariable("VELMORA_TEST_PG_STATE");
    if (state.isEmpty()) {
        *why = QStringLiteral("no PostgreSQL cluster was started for this run (VELMORA_TEST_PG_STATE unset)");
        missing->skipped = true;
        return std::nullopt;
    }
    QFile skip(state + QStringLiteral("/skip"));
    if (skip.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("no PostgreSQL cluster: ") + QString::fromUtf8(skip.readAll()).trimmed();
        missing->skipped = true;
        return std::nullopt;
    }
    QFile env(state + QStringLiteral("/pg.env"));
    if (!env.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("no PostgreSQL cluster: the start script left nothing in %1").arg(state);
        return std::nullopt;
    }
    server::StoreSettings settings;
    settings.driver = server::StoreSettings::Driver::Postgresql;
    QString passwordFile;
    for (const QByteArray &line : env.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        const QString key = text.section(u'=', 0, 0);
        const QString value = text.section(u'=', 1);
        if (key == u"PGHOST")
            settings.host = value;
        else if (key == u"PGPORT")
            settings.port = value.toInt();
        else if (key == u"PGUSER")
            settings.user = value;
        else if (key == u"PGPASSWORDFILE")
            passwordFile = value;
    }
    QFile password(passwordFile);
    if (!password.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read the cluster's password file");
        return std::nullopt;
    }
    settings.password = QString::fromUtf8(password.readAll()).trimmed();
    settings.passwordFile = passwordFile;
    return settings;
}

// A new, empty database in the cluster.
inline std::optional<server::StoreSettings> freshDatabase(Missing *missing, const QString &state = {})
{
    std::optional<server::StoreSettings> settings = cluster(missing, state);
    if (!settings)
        return std::nullopt;
    const QString name = QStringLiteral("t") + QUuid::createUuid().toString(QUuid::Id128);
    const QString connection = QStringLiteral("storeplaces-") + name;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(settings->host);
        db.setPort(settings->port);
        db.setUserName(settings->user);
        db.setPassword(settings->password);
        db.setDatabaseName(QStringLiteral("postgres"));
        QSqlQuery query(db);
        // The name is made here from hex digits only.
        if (!db.open() || !query.exec(QStringLiteral("CREATE DATABASE %1").arg(name))) {
            missing->why = QStringLiteral("the cluster pgcluster.sh started cannot create a test database: %1 %2")
                               .arg(db.lastError().text(), query.lastError().text());
            settings.reset();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    if (settings)
        settings->database = name;
    return settings;
}

} // namespace storeplaces

// Puts a fresh PostgreSQL database into the optional SETTINGS, or ends the row: skipped where that is
// excused (see above), failed otherwise.
#define VELMORA_STORE_PLACE(settings)                                                                                  \
    do {                                                                                                               \
        storeplaces::Missing velmoraMissing;                                                                           \
        settings = storeplaces::freshDatabase(&velmoraMissing);                                                        \
        if (!settings && velmoraMissing.skipped)                                                                       \
            QSKIP(qPrintable(velmoraMissing.why));                                                                     \
        if (!settings)                                                                                                 \
            QFAIL(qPrintable(velmoraMissing.why));                                                                     \
    } while (false)
