// Where the store is: a SQLite file, or a PostgreSQL server shared by several gateways.
#pragma once

#include <QString>

namespace server {

struct StoreSettings {
    enum class Driver { Sqlite, Postgresql };
    Driver driver = Driver::Sqlite;
    QString path; // SQLite: the database file, or ":memory:"
    QString host = QStringLiteral("127.0.0.1");
    int port = 5432;
    QString database = QStringLiteral("velmora");
    QString user = QStringLiteral("velmora");
    QString password; // read from the password file; never written anywhere
    QString passwordFile;
    int busyTimeoutMs = 10000; // SQLite: how long a statement waits for another program's write lock
};

} // namespace server
