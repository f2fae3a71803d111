/*
 * Opens the store on SQLite or PostgreSQL, brings its schema up to date and runs statements and
 * transactions on it. open() leads through setUp(), the schema version and checkStore(), in that
 * order. Later failures pass through fail(), which keeps the error text and, on PostgreSQL, has
 * noticeFailure() find out whether the connection is gone. Once it is, available() stands before
 * new work and connects again, with growing waits between failed attempts. While a transaction is
 * open that probe is put off until rollback().
 */
#include "connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QUrl>

#include <atomic>

namespace server {
namespace {

// Qt keeps its connections in one list for the whole process, by name, and a second one under the
// same name would replace the first. The count gives each object its own name, also when several
// threads create them.
std::atomic<int> connectionCount{0};

// The schema's steps in order, one statement each. Each step brings a store from the version before it
// to its own number: never change a step once released, add one.
QStringList schemaSteps(const Dialect &dialect)
{
    QStringList steps;
    const QDir folder(dialect.schemaFolder());
    // The files run in the order of their names as text, so numbers in them need leading zeros:
    // "10" sorts before "2". The file at index 0 leads from version 0 to 1, the one at index 1
    // from 1 to 2.
    for (const QString &name : folder.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        // An empty list stands for failure: createOrUpgrade() compares the count with
        // schemaVersion and stops before any step has run.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        steps.append(QString::fromUtf8(file.readAll()));
    }
    return steps;
}

} // namespace

QString withStates(QStringView sql)
{
    // "{queued}" becomes "'queued'", so that queries take their state names from rowStateName().
    // "staged" has no RowState of its own and is added by hand below.
    QString expanded = sql.toString();
    for (const RowState state : {RowState::Queued, RowState::Submitted, RowState::Delivered, RowState::Failed,
                                 RowState::Expired, RowState::Unknown, RowState::Suppressed})
        expanded.replace(u'{' + rowStateName(state) + u'}', u'\'' + rowStateName(state) + u'\'');
    expanded.replace(QStringLiteral("{staged}"), QStringLiteral("'staged'"));
    return expanded;
}

Connection::Connection()
    : m_name(QStringLiteral("velmora-store-%1").arg(++connectionCount))
{
}

Connection::~Connection()
{
    // The order matters: Qt wants no query and no QSqlDatabase copy left when removeDatabase() is
    // called. So the kept statements go first, then the member is emptied, then the name is
    // removed.
    m_kept.clear();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

bool Connection::open(const StoreSettings &settings, QString *why, Access access, Check check)
{
    const bool postgres = settings.driver == StoreSettings::Driver::Postgresql;
    m_dialect = Dialect(postgres);
    m_readOnly = access == Access::ReadOnly;
    const bool inMemory = !postgres && settings.path == u":memory:";
    // m_file stays empty when there is no file, which is also how setUp() tells the dialect so.
    m_file = postgres || inMemory ? QString() : settings.path;
    m_hashCost = inMemory ? HashCost::Minimal : HashCost::Interactive;
    if (!postgres && !inMemory && !QFile::exists(settings.path)) {
        if (m_readOnly) {
            *why = QStringLiteral("there is no store \"%1\" yet").arg(settings.path);
            return false;
        }
        // The store holds password hashes: readable by its owner only (SQLite gives its WAL files the same).
        QFile create(settings.path);
        // Leaves an empty file, which SQLite takes for a new database; its tables are made later
        // in createOrUpgrade().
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
        // In seconds. It also bounds each new attempt in available(), since open() there uses the
        // options stored here.
        m_db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    } else {
        m_db.setDatabaseName(settings.path);
        // Other gateways and the account commands may hold the write lock for a moment: wait for it.
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(settings.busyTimeoutMs);
        if (m_readOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        // With no write-ahead log beside it, no program is writing the store; a reader that could
        // not make the log's index file (a folder it may not write) could not read it otherwise.
        if (m_readOnly && !inMemory && !QFile::exists(settings.path + QStringLiteral("-wal"))) {
            // The name is now a file: URI, which SQLite reads as one only with this option. Full
            // encoding keeps a "?" or "#" in the path apart from the parameters that follow: "a?b"
            // becomes "a%3Fb".
            options += QStringLiteral(";QSQLITE_OPEN_URI");
            m_db.setDatabaseName(
                QUrl::fromLocalFile(QFileInfo(settings.path).absoluteFilePath()).toString(QUrl::FullyEncoded)
                + QStringLiteral("?mode=ro&immutable=1"));
        }
        // Options are read when the connection opens, so they must be in place before open().
        m_db.setConnectOptions(options);
    }
    if (!m_db.open()) {
        *why = QStringLiteral("cannot open the store: %1").arg(m_db.lastError().text());
        return false;
    }
    // The tables are checked last because a new store has none before createOrUpgrade(). A reader
    // compares the version and changes nothing.
    const bool ready = setUp(why) && (m_readOnly ? readSchemaVersion(why) : createOrUpgrade(why))
        && checkStore(inMemory ? Check::Tables : check, why);
    if (!ready && m_damaged)
        *why += u' ' + recoveryAdvice();
    return ready;
}

QString Connection::recoveryAdvice() const
{
    if (m_dialect.isPostgres())
        return QStringLiteral("Restore the database from a backup.");
    return QStringLiteral("Stop every program that uses the store, then restore \"%1\" from a backup, or save what "
                          "can still be read into a new file with sqlite3's .recover (sqlite3 \"%1\" .recover | "
                          "sqlite3 NEW-FILE) and name that file in [store] path.")
        .arg(m_file);
}

bool Connection::setUp(QString *why)
{
    // These settings belong to a session, not to the store, so available() calls this again after
    // each new connection.
    QStringList statements = m_dialect.setup(m_file.isEmpty());
    // A journal mode is written into the file: a reader leaves it as the gateway set it.
    if (m_readOnly && !m_dialect.isPostgres())
        statements.removeIf([](const QString &statement) { return statement.contains(u"journal_mode"); });
    // From here on the server itself refuses writes in this session; on SQLite the open option
    // does that.
    if (m_readOnly && m_dialect.isPostgres())
        statements.append(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"));
    for (const QString &statement : std::as_const(statements)) {
        if (!exec(statement)) {
            *why = QStringLiteral("cannot set up the store: %1").arg(m_error);
            return false;
        }
    }
    return true;
}

// The tables every part of the gateway reads, and on SQLite the file's own check of its pages and
// indexes (quick_check: everything but whether each index holds the right rows, in a fraction of
// integrity_check's time).
bool Connection::checkStore(Check check, QString *why)
{
    for (const char *table : {"accounts", "messages", "recipients", "secrets", "schema_version"}) {
        QSqlQuery query(m_db);
        // LIMIT 0 fetches no rows, yet the database must still find the table to accept the
        // statement.
        if (!query.exec(QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(QLatin1String(table)))) {
            m_damaged = true;
            *why = QStringLiteral("the store is damaged: its table %1 cannot be read (%2).")
                       .arg(QLatin1String(table), query.lastError().text());
            return false;
        }
    }
    if (check != Check::Integrity || m_dialect.isPostgres())
        return true;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    QStringList problems;
    // A sound file gives the single row "ok", a damaged one a row for each problem. An error of
    // the check itself, in exec() or while reading, is added below as a problem too.
    if (query.exec(QStringLiteral("PRAGMA quick_check"))) {
        while (query.next()) {
            if (query.value(0).toString() != u"ok")
                problems.append(query.value(0).toString());
        }
    }
    if (query.lastError().isValid())
        problems.append(query.lastError().text());
    if (problems.isEmpty())
        return true;
    // Three problems give the first one's text and "(and 2 more problems)". The texts are put in
    // by one arg() call, so a "%1" inside a path or an error is not taken for a place to fill.
    m_damaged = true;
    *why = QStringLiteral("the store \"%1\" is damaged: %2%3.")
               .arg(m_file, problems.first(),
                    problems.size() > 1 ? QStringLiteral(" (and %1 more problems)").arg(problems.size() - 1)
                                        : QString());
    return false;
}

void Connection::fail(const QSqlError &error)
{
    m_error = error.text();
    m_failed = true;
    // SQLITE_CORRUPT and SQLITE_NOTADB: the file itself is damaged.
    if (!m_dialect.isPostgres() && (error.nativeErrorCode() == u"11" || error.nativeErrorCode() == u"26"))
        m_damaged = true;
    // Inside a transaction the probe has to wait: after an error PostgreSQL refuses every
    // statement until the rollback, so "SELECT 1" would fail on a healthy connection. rollback()
    // makes up for it.
    if (!m_inTransaction)
        noticeFailure();
}

// Qt's PostgreSQL driver does not say whether a statement failed because the server went away: a
// statement that cannot fail tells, once the transaction (if any) is over.
void Connection::noticeFailure()
{
    if (!m_dialect.isPostgres() || m_lost || m_probing)
        return;
    m_probing = true;
    QSqlQuery probe(m_db);
    const bool alive = m_db.isOpen() && probe.exec(QStringLiteral("SELECT 1"));
    m_probing = false;
    if (alive)
        return;
    m_lost = true;
    m_lostWhy = m_error.simplified();
    m_retryWaitMs = firstRetryMs;
    // The first new attempt may come at once; the wait applies only after that one has failed.
    m_retryAtMs = nowMs();
    if (m_log)
        m_log(QStringLiteral("lost the connection to the store (%1); connecting again as it is needed").arg(m_lostWhy));
}

bool Connection::available()
{
    if (!m_lost)
        return true;
    const qint64 now = nowMs();
    // Until the next attempt is due, callers get the last reason at once and do not each wait for
    // a server that is away.
    if (now < m_retryAtMs) {
        m_error = QStringLiteral("no connection to the store (%1)").arg(m_lostWhy);
        return false;
    }
    forgetKept();
    m_db.close();
    QString why;
    // setUp() uses exec(), which does not ask available(), so this cannot call itself. m_lost is
    // still true meanwhile, which keeps a failure in there from starting a probe.
    if (m_db.open() && setUp(&why)) {
        m_lost = false;
        if (m_log)
            m_log(QStringLiteral("connected to the store again"));
        return true;
    }
    // setUp() fills in the reason when it fails; an empty one means that open() failed, so the
    // driver's error is taken.
    if (why.isEmpty())
        why = m_db.lastError().text();
    // The connection may be open with only half of its settings made; it is not kept that way.
    m_db.close();
    m_lostWhy = why.simplified();
    m_error = QStringLiteral("no connection to the store (%1)").arg(m_lostWhy);
    m_retryAtMs = now + m_retryWaitMs;
    // The wait doubles with each failure up to retryCapMs: firstRetryMs, then twice that, then
    // four times. noticeFailure() sets it back when a connection is lost again.
    m_retryWaitMs = qMin(m_retryWaitMs * 2, retryCapMs);
    return false;
}

namespace {

QtMessageHandler previousHandler = nullptr;

void withoutFreeingWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Matches the start of Qt's own message text; whatever does not begin so goes on to the
    // handler that was there before.
    if (!message.startsWith(QLatin1String("Unable to free statement")))
        previousHandler(type, context, message);
}

} // namespace

// Statements prepared on the lost connection do not exist on the next one. Qt's driver tries to
// free each on the dead connection and warns that it cannot, once per statement: said once here
// instead, in the line about the lost connection.
void Connection::forgetKept()
{
    // The filter is in place just while the statements are freed, and the former handler comes
    // back right after.
    previousHandler = qInstallMessageHandler(withoutFreeingWarnings);
    m_kept.clear();
    qInstallMessageHandler(previousHandler);
}

bool Connection::ready()
{
    // For callers that prepare their own query on database(), as Books::eachReportRow() does;
    // run() with SQL text and kept() ask by themselves.
    return available();
}

bool Connection::exec(const QString &sql)
{
    QSqlQuery query(m_db);
    if (query.exec(sql))
        return true;
    fail(query.lastError());
    return false;
}

bool Connection::run(QSqlQuery &query, Binds binds)
{
    for (const auto &[name, value] : binds)
        query.bindValue(QLatin1String(name), value);
    if (query.exec())
        return true;
    // The error is read before finish(), which clears it on the query. After a failed run the
    // reason is therefore found in m_error, not in query.lastError().
    fail(query.lastError());
    query.finish();
    return false;
}

QSqlQuery *Connection::kept(const QString &sql)
{
    if (!available())
        return nullptr;
    // The SQL text is the key, so values belong in binds: written into the text, each new value
    // would add another statement that stays. The pointer returned leads into m_kept and ends with
    // forgetKept(), so fetch it anew for each use.
    auto it = m_kept.find(sql);
    if (it == m_kept.end()) {
        QSqlQuery query(m_db);
        if (!query.prepare(sql)) {
            fail(query.lastError());
            return nullptr;
        }
        it = m_kept.insert(sql, query);
    }
    return &*it;
}

bool Connection::run(QSqlQuery &query, const QString &sql, Binds binds)
{
    if (!available())
        return false;
    if (query.prepare(sql))
        return run(query, binds);
    fail(query.lastError());
    return false;
}

bool Connection::endOfRows(const QSqlQuery &query)
{
    if (!query.lastError().isValid())
        return true;
    fail(query.lastError());
    return false;
}

bool Connection::begin(Durability durability)
{
    if (!available())
        return false;
    const bool relaxed = durability == Durability::Marks;
    // Set before the statements run, so that rollback() also puts the setting back when begin()
    // fails halfway. It stays false on PostgreSQL, where relax() does nothing.
    m_relaxed = relaxed && !m_dialect.isPostgres();
    m_failed = false;
    // Already true for the first statement, so a failure there leaves the probe to the rollback()
    // below.
    m_inTransaction = true;
    for (const QString &statement : m_dialect.begin(relaxed)) {
        if (!control(statement)) {
            rollback();
            return false;
        }
    }
    return true;
}

bool Connection::commit()
{
    const bool done = control(QStringLiteral("COMMIT"));
    if (!done) {
        rollback();
        return false;
    }
    m_inTransaction = false;
    // Comes after COMMIT because SQLite does not let the synchronous setting change inside a
    // transaction.
    if (m_relaxed)
        relax(false);
    return true;
}

void Connection::rollback()
{
    // The error that led here is the one worth keeping.
    const QString error = m_error;
    // Read before ROLLBACK, which can fail too and would set the flag itself. The probe at the end
    // is meant for a failure inside the transaction, and runs once that is over.
    const bool failed = m_failed;
    control(QStringLiteral("ROLLBACK"));
    m_inTransaction = false;
    m_error = error;
    relax(false);
    if (failed)
        noticeFailure();
}

void Connection::relax(bool on)
{
    if (m_dialect.isPostgres() || m_relaxed == on)
        return;
    // Putting the setting back must not hide an earlier error from the caller, so the text is kept
    // across the statement.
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
    // Resets the kept statement, so that it is not left active and can run again next time.
    if (query)
        query->finish();
    return done;
}

bool Connection::createOrUpgrade(QString *why)
{
    // Hides the member of the same name within this method, which is why the member is called as
    // Connection::fail() below. It builds the message and ends the transaction, so each failing
    // step can simply return it.
    const auto fail = [this, why](const QString &what) {
        *why = QStringLiteral("cannot %1 the store's tables: %2").arg(what, m_error);
        rollback();
        return false;
    };
    if (!begin())
        return fail(QStringLiteral("lock"));
    // Taken before the version is read, so that two programs starting together do not both upgrade
    // from the same old version.
    const QString lock = m_dialect.schemaLock();
    if (!lock.isEmpty() && !exec(lock))
        return fail(QStringLiteral("lock"));
    if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return fail(QStringLiteral("create"));
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version"))) {
        Connection::fail(query.lastError());
        return fail(QStringLiteral("read"));
    }
    // No row means a store just made: it counts as version 0 and goes through all the steps.
    const bool fresh = !query.next();
    const int version = fresh ? 0 : query.value(0).toInt();
    // SQLite refuses some schema changes, such as dropping a table, while a SELECT is still open.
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
    // A store at version 3 with a latest of 5 runs steps.at(3) and steps.at(4); one already at the
    // latest runs none.
    for (int step = version; step < latest; ++step) {
        if (!exec(steps.at(step)))
            return fail(QStringLiteral("upgrade"));
    }
    // The table holds a single row: a new store inserts it, a later upgrade changes it.
    const QString record = fresh ? QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)")
                                 : QStringLiteral("UPDATE schema_version SET version = %1");
    if (!exec(record.arg(latest)))
        return fail(QStringLiteral("record"));
    // The steps and the new number are committed together, so an upgrade that fails leaves the
    // store at its old version with its old tables.
    if (!commit())
        return fail(QStringLiteral("create"));
    return true;
}

bool Connection::readSchemaVersion(QString *why)
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version"))) {
        fail(query.lastError());
        *why = QStringLiteral("cannot read the store's tables: %1").arg(m_error);
        return false;
    }
    const int version = query.next() ? query.value(0).toInt() : 0;
    // next() also gives false on an error; without this check a failed read would pass for version
    // 0 and be reported as an old store.
    if (!endOfRows(query)) {
        *why = QStringLiteral("cannot read the store's tables: %1").arg(m_error);
        return false;
    }
    // A reader cannot upgrade, so it needs exactly this version; a version table without a row
    // counts as 0 and is reported as older.
    if (version != schemaVersion) {
        *why = version > schemaVersion
            ? QStringLiteral("the store was made by a newer velmora-gateway (schema %1, this one knows %2)")
                  .arg(version)
                  .arg(schemaVersion)
            : QStringLiteral("the store's tables are older than this velmora-gateway's (schema %1 of %2): start the "
                             "gateway once, or run an account command, to bring them up to date")
                  .arg(version)
                  .arg(schemaVersion);
        return false;
    }
    return true;
}

} // namespace server
