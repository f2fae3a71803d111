// Where the store tests keep their store: a SQLite file in a temporary folder, or a fresh database
// in the throwaway PostgreSQL cluster that pgcluster.sh started for this test run.
#pragma once

#include "admin/config.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QUuid>

#include <optional>

namespace storeplaces {

// The cluster's settings without a database, or why there is none.
inline std::optional<server::StoreSettings> cluster(QString *why)
{
    const QString state = qEnvironmentVariable("VELMORA_TEST_PG_STATE");
    if (state.isEmpty()) {
        *why = QStringLiteral("no PostgreSQL cluster was started for this run (VELMORA_TEST_PG_STATE unset)");
        return std::nullopt;
    }
    QFile skip(state + QStringLiteral("/skip"));
    if (skip.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("no PostgreSQL cluster: ") + QString::fromUtf8(skip.readAll()).trimmed();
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
inline std::optional<server::StoreSettings> freshDatabase(QString *why)
{
    std::optional<server::StoreSettings> settings = cluster(why);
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
            *why = QStringLiteral("cannot create a test database: %1 %2")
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
