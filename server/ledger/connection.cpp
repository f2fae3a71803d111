#include "connection.h"

#include <QDir>
#include <QFile>
#include <QSqlError>

#include <atomic>

namespace server {
namespace {

std::atomic<int> connectionCount{0};

// The schema's steps in order, one statement each. Each step brings a store from the version before it
// to its own number: never change a step once released, add one.
QStringList schemaSteps(const Dialect &dialect)
{
    QStringList steps;
    const QDir folder(dialect.schemaFolder());
    for (const QString &name : folder.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        steps.append(QString::fromUtf8(file.readAll()));
    }
    return steps;
}

} // namespace

QString withStates(QStringView sql)
{
    QString expanded = sql.toString();
    for (const RowState state : {RowState::Queued, RowState::Submitted, RowState::Delivered, RowState::Failed,
                                 RowState::Expired, RowState::Unknown, RowState::Suppressed})
        expanded.replace(u'{' + rowStateName(state) + u'}', u'\'' + rowStateName(state) + u'\'');
    return expanded;
}

Connection::Connection()
    : m_name(QStringLiteral("velmora-store-%1").arg(++connectionCount))
{
}

Connection::~Connection()
{
    m_kept.clear();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

bool Connection::open(const StoreSettings &settings, QString *why)
{
    const bool postgres = settings.driver == StoreSettings::Driver::Postgresql;
    m_dialect = Dialect(postgres);
    const bool inMemory = !postgres && settings.path == u":memory:";
    m_file = postgres || inMemory ? QString() : settings.path;
    m_hashCost = inMemory ? HashCost::Minimal : HashCost::Interactive;
    // The store holds password hashes: readable by its owner only (SQLite gives its WAL files the same).
    if (!postgres && !inMemory && !QFile::exists(settings.path)) {
        QFile create(settings.path);
        if (!create.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            *why = QStringLiteral("cannot create the store \"%1\": %2").arg(settings.path, create.errorString());
            return false;
        }
    }
    m_db = QSqlDatabase::addDatabase(m_dialect.driver(), m_name);
    if (!m_db.isValid()) {
        *why = QStringLiteral("the Qt SQL driver for %1 is not installed").arg(m_dialect.name());
        return false;
    }
    if (postgres) {
        m_db.setHostName(settings.host);
        m_db.setPort(settings.port);
        m_db.setDatabaseName(settings.database);
        m_db.setUserName(settings.user);
        m_db.setPassword(settings.password);
        m_db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    } else {
        m_db.setDatabaseName(settings.path);
        // Other gateways and the account commands may hold the write lock for a moment: wait for it.
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    }
    if (!m_db.open()) {
        *why = QStringLiteral("cannot open the store: %1").arg(m_db.lastError().text());
        return false;
    }
    for (const QString &statement : m_dialect.setup(inMemory)) {
        if (!exec(statement)) {
            *why = QStringLiteral("cannot set up the store: %1").arg(m_error);
            return false;
        }
    }
    return createOrUpgrade(why);
}

bool Connection::exec(const QString &sql)
{
    QSqlQuery query(m_db);
    if (query.exec(sql))
        return true;
    m_error = query.lastError().text();
    return false;
}

bool Connection::run(QSqlQuery &query, Binds binds)
{
    for (const auto &[name, value] : binds)
        query.bindValue(QLatin1String(name), value);
    if (query.exec())
        return true;
    m_error = query.lastError().text();
    query.finish();
    return false;
}

QSqlQuery *Connection::kept(const QString &sql)
{
    auto it = m_kept.find(sql);
    if (it == m_kept.end()) {
        QSqlQuery query(m_db);
        if (!query.prepare(sql)) {
            m_error = query.lastError().text();
            return nullptr;
        }
        it = m_kept.insert(sql, query);
    }
    return &*it;
}

bool Connection::run(QSqlQuery &query, const QString &sql, Binds binds)
{
    if (query.prepare(sql))
        return run(query, binds);
    m_error = query.lastError().text();
    return false;
}

bool Connection::begin(Durability durability)
{
    const bool relaxed = durability == Durability::Marks;
    m_relaxed = relaxed && !m_dialect.isPostgres();
    for (const QString &statement : m_dialect.begin(relaxed)) {
        if (!control(statement)) {
            relax(false);
            return false;
        }
    }
    return true;
}

bool Connection::commit()
{
    const bool done = control(QStringLiteral("COMMIT"));
    if (!done)
        rollback();
    else if (m_relaxed)
        relax(false);
    return done;
}

void Connection::rollback()
{
    // The error that led here is the one worth keeping.
    const QString error = m_error;
    control(QStringLiteral("ROLLBACK"));
    m_error = error;
    relax(false);
}

void Connection::relax(bool on)
{
    if (m_dialect.isPostgres() || m_relaxed == on)
        return;
    const QString error = m_error;
    control(m_dialect.synchronous(on));
    m_error = error;
    m_relaxed = on;
}

bool Connection::control(const QString &sql)
{
    if (!m_dialect.keepsControlStatements())
        return exec(sql);
    QSqlQuery *query = kept(sql);
    const bool done = query && run(*query, {});
    if (query)
        query->finish();
    return done;
}

bool Connection::createOrUpgrade(QString *why)
{
    const auto fail = [&](const QString &what) {
        *why = QStringLiteral("cannot %1 the store's tables: %2").arg(what, m_error);
        rollback();
        return false;
    };
    if (!begin())
        return fail(QStringLiteral("lock"));
    const QString lock = m_dialect.schemaLock();
    if (!lock.isEmpty() && !exec(lock))
        return fail(QStringLiteral("lock"));
    if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return fail(QStringLiteral("create"));
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version"))) {
        m_error = query.lastError().text();
        return fail(QStringLiteral("read"));
    }
    const bool fresh = !query.next();
    const int version = fresh ? 0 : query.value(0).toInt();
    query.finish();
    const QStringList steps = schemaSteps(m_dialect);
    if (steps.size() != schemaVersion) {
        *why = QStringLiteral("the schema's steps are missing from this velmora-gateway (%1 of %2)")
                   .arg(steps.size())
                   .arg(schemaVersion);
        rollback();
        return false;
    }
    const int latest = schemaVersion;
    if (version > latest) {
        *why = QStringLiteral("the store was made by a newer velmora-gateway (schema %1, this one knows %2)")
                   .arg(version)
                   .arg(latest);
        rollback();
        return false;
    }
    for (int step = version; step < latest; ++step) {
        if (!exec(steps.at(step)))
            return fail(QStringLiteral("upgrade"));
    }
    const QString record = fresh ? QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)")
                                 : QStringLiteral("UPDATE schema_version SET version = %1");
    if (!exec(record.arg(latest)))
        return fail(QStringLiteral("record"));
    if (!commit())
        return fail(QStringLiteral("create"));
    return true;
}

} // namespace server
