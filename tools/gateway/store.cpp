/*
 * Keeps accounts, messages and a queue with one row per recipient in SQLite or PostgreSQL. open()
 * must succeed first, as it connects and brings the tables up to date. accept() checks the login,
 * then debits the account and queues the recipients in one transaction. takeDue() hands out queued
 * rows and marks them in flight; markSubmitted, markRejected or markDeferred settles them,
 * applyReport records later news and expire() ends rows that waited too long. Updates name the
 * state they expect, so a row that has moved on is left alone. Failed SQL usually leaves its text
 * in m_error.
 */
#include "store.h"

#include "smsplan.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace gatewaytool {
namespace {

// Numbers the Qt connection names, which are shared by the whole process: the first Store gets
// velmora-store-1, the next velmora-store-2. Atomic, so stores made on different threads still get
// different names.
std::atomic<int> connectionCount{0};

// Text columns are NOT NULL: an empty field is stored as empty text, never as NULL.
QVariant text(const QString &value)
{
    // Qt binds a null QString as SQL NULL, which the NOT NULL columns would refuse.
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

// Milliseconds since 1970 in UTC, the unit of every BIGINT time column here, so times compare as
// plain numbers whatever the local time zone.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Each step brings the store from the version before it to its own number; never change a step
// once released, add one. {sqlite, postgresql}.
struct Step {
    const char *sqlite;
    const char *postgres;
};

// The position is the version a step starts from: entry 0 takes an empty store to version 1, and a
// store at version 5 runs entries 5 and 6. Each recipient row keeps the credits it was charged, so
// a refund returns that amount even if prices change later. in_flight is kept apart from state: a
// row being handed on is still 'queued' but has in_flight = 1.
const Step schemaSteps[] = {
    {"CREATE TABLE accounts (name TEXT PRIMARY KEY, password_hash TEXT NOT NULL,"
     " credits BIGINT NOT NULL CHECK (credits >= 0), created BIGINT NOT NULL)",
     "CREATE TABLE accounts (name TEXT PRIMARY KEY, password_hash TEXT NOT NULL,"
     " credits BIGINT NOT NULL CHECK (credits >= 0), created BIGINT NOT NULL)"},
    {"CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT NULL, sender TEXT NOT NULL,"
     " kind TEXT NOT NULL, body TEXT NOT NULL, coding TEXT NOT NULL, parts INTEGER NOT NULL, accepted BIGINT NOT NULL)",
     "CREATE TABLE messages (id BIGSERIAL PRIMARY KEY, account TEXT NOT NULL, sender TEXT NOT NULL,"
     " kind TEXT NOT NULL, body TEXT NOT NULL, coding TEXT NOT NULL, parts INTEGER NOT NULL, accepted BIGINT NOT NULL)"},
    {"CREATE TABLE recipients (id INTEGER PRIMARY KEY AUTOINCREMENT, message_id BIGINT NOT NULL REFERENCES messages(id),"
     " recipient TEXT NOT NULL, credits BIGINT NOT NULL, state TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '',"
     " reference TEXT NOT NULL DEFAULT '', updated BIGINT NOT NULL, next_try BIGINT NOT NULL,"
     " attempts INTEGER NOT NULL DEFAULT 0, in_flight INTEGER NOT NULL DEFAULT 0, resent INTEGER NOT NULL DEFAULT 0)",
     "CREATE TABLE recipients (id BIGSERIAL PRIMARY KEY, message_id BIGINT NOT NULL REFERENCES messages(id),"
     " recipient TEXT NOT NULL, credits BIGINT NOT NULL, state TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '',"
     " reference TEXT NOT NULL DEFAULT '', updated BIGINT NOT NULL, next_try BIGINT NOT NULL,"
     " attempts INTEGER NOT NULL DEFAULT 0, in_flight INTEGER NOT NULL DEFAULT 0, resent INTEGER NOT NULL DEFAULT 0)"},
    {"CREATE INDEX recipients_due ON recipients (state, in_flight, next_try)",
     "CREATE INDEX recipients_due ON recipients (state, in_flight, next_try)"},
    {"CREATE INDEX recipients_message ON recipients (message_id)",
     "CREATE INDEX recipients_message ON recipients (message_id)"},
    {"CREATE INDEX messages_accepted ON messages (accepted)", "CREATE INDEX messages_accepted ON messages (accepted)"},
    // 7: the store's own secrets, such as the token of the delivery-report URL.
    {"CREATE TABLE secrets (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
     "CREATE TABLE secrets (name TEXT PRIMARY KEY, value TEXT NOT NULL)"},
};
static_assert(int(std::size(schemaSteps)) == Store::schemaVersion, "one step per schema version");

// Reads the kind column back for takeDue. A name that is neither "flash" nor "ringtone" counts as
// Text.
MessageKind kindFromName(const QString &name)
{
    if (name == u"flash")
        return MessageKind::Flash;
    return name == u"ringtone" ? MessageKind::Ringtone : MessageKind::Text;
}

QString stateName(ReportState state)
{
    switch (state) {
    case ReportState::Delivered:
        return QStringLiteral("delivered");
    case ReportState::Failed:
        return QStringLiteral("failed");
    // A buffered message is still on its way, so it stays 'submitted' and applyReport can later
    // accept its final report.
    case ReportState::Buffered:
        return QStringLiteral("submitted");
    case ReportState::Expired:
        return QStringLiteral("expired");
    case ReportState::Unknown:
        return QStringLiteral("unknown");
    }
    return {};
}

} // namespace

// No database is touched here; the connection is made in open(), and Qt lets it be used only from
// the thread that made it.
Store::Store()
    : m_connection(QStringLiteral("velmora-store-%1").arg(++connectionCount))
{
}

Store::~Store()
{
    if (m_db.isValid())
        m_db.close();
    // removeDatabase() needs every QSqlDatabase handle to the connection gone, so the member is
    // replaced by an empty one first.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

bool Store::open(const StoreSettings &settings, QString *why)
{
    m_postgres = settings.driver == StoreSettings::Driver::Postgresql;
    // An in-memory store vanishes with its connection, so it gets the cheapest password hashing
    // and neither a file nor WAL mode. ":memory:" has this meaning only for SQLite.
    const bool inMemory = !m_postgres && settings.path == u":memory:";
    m_hashCost = inMemory ? HashCost::Minimal : HashCost::Interactive;
    m_passwords.setCost(m_hashCost);
    // The store holds password hashes: readable by its owner only (SQLite gives its WAL files the same).
    if (!m_postgres && !inMemory && !QFile::exists(settings.path)) {
        // SQLite takes an empty file as a new database, so creating it here fixes its permissions
        // before anything is written. A file that already exists keeps the permissions it has.
        QFile create(settings.path);
        if (!create.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            *why = QStringLiteral("cannot create the store \"%1\": %2").arg(settings.path, create.errorString());
            return false;
        }
    }
    m_db = QSqlDatabase::addDatabase(m_postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), m_connection);
    if (!m_db.isValid()) {
        *why = QStringLiteral("the Qt SQL driver for %1 is not installed").arg(m_postgres ? "PostgreSQL" : "SQLite");
        return false;
    }
    if (m_postgres) {
        m_db.setHostName(settings.host);
        m_db.setPort(settings.port);
        m_db.setDatabaseName(settings.database);
        m_db.setUserName(settings.user);
        m_db.setPassword(settings.password);
        // In seconds, so an unreachable server makes open() fail instead of hanging for as long as
        // the network stack allows.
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
    // Keeps the server from sending notices, such as the one CREATE TABLE IF NOT EXISTS raises at
    // each start after the first.
    if (m_postgres && !exec(QStringLiteral("SET client_min_messages TO WARNING"))) {
        *why = QStringLiteral("cannot set up the store: %1").arg(m_error);
        return false;
    }
    if (!m_postgres) {
        // WAL: readers never wait for the writer. FULL: a commit is on disk before the client hears "00".
        if ((settings.path != u":memory:" && !exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            || !exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
            *why = QStringLiteral("cannot set up the store: %1").arg(m_error);
            return false;
        }
    }
    return createOrUpgrade(why);
}

// Runs one statement that needs no bound values or result rows. m_error is set on failure and not
// cleared on success, so it is worth reading only right after a call has failed.
bool Store::exec(const QString &sql)
{
    QSqlQuery query(m_db);
    if (query.exec(sql))
        return true;
    m_error = query.lastError().text();
    return false;
}

bool Store::begin(Durability durability)
{
    // The order differs by database. SQLite does not let synchronous change inside a transaction,
    // so it is set before BEGIN. PostgreSQL's SET LOCAL works only inside one and ends with it,
    // leaving commit and rollback nothing to undo there.
    const bool relaxed = durability == Durability::Marks;
    if (m_postgres)
        return exec(QStringLiteral("BEGIN"))
            && (!relaxed || exec(QStringLiteral("SET LOCAL synchronous_commit TO OFF")));
    // A relaxed commit is still written to the WAL before the next full one, which syncs both.
    if (relaxed && !exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return false;
    m_relaxed = relaxed;
    // Take the write lock at once, so two writers never both read a balance and then debit it.
    return exec(QStringLiteral("BEGIN IMMEDIATE"));
}

bool Store::commit()
{
    const bool done = exec(QStringLiteral("COMMIT"));
    // A COMMIT that fails, for instance on a busy SQLite file, can leave the transaction open.
    // Rolling back here means that callers only have to look at the result.
    if (!done)
        rollback();
    else if (m_relaxed)
        relax(false);
    return done;
}

void Store::rollback()
{
    // The outcome of ROLLBACK is ignored and m_error is left alone, so the error that led here can
    // still be reported. With no transaction open, as when createOrUpgrade fails to begin one, the
    // statement just fails without effect.
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("ROLLBACK"));
    relax(false);
}

void Store::relax(bool on)
{
    // Applies to SQLite only. It has to run after COMMIT or ROLLBACK, since the setting cannot
    // change while a transaction is open.
    if (m_postgres || m_relaxed == on)
        return;
    QSqlQuery query(m_db);
    query.exec(on ? QStringLiteral("PRAGMA synchronous=NORMAL") : QStringLiteral("PRAGMA synchronous=FULL"));
    m_relaxed = on;
}

// Runs all missing steps and records the new version in one transaction, so a failure at any step
// leaves the store at the version it had. Both databases allow CREATE TABLE and CREATE INDEX to be
// rolled back.
bool Store::createOrUpgrade(QString *why)
{
    const auto fail = [&](const QString &what) {
        *why = QStringLiteral("cannot %1 the store's tables: %2").arg(what, m_error);
        rollback();
        return false;
    };
    if (!begin())
        return fail(QStringLiteral("lock"));
    // PostgreSQL: gateways starting together on an empty database take turns.
    if (m_postgres && !exec(QStringLiteral("SELECT pg_advisory_xact_lock(7430)")))
        return fail(QStringLiteral("lock"));
    if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return fail(QStringLiteral("create"));
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version"))) {
        m_error = query.lastError().text();
        return fail(QStringLiteral("read"));
    }
    // No row means that the version table was just created, so all steps run from 0 and the
    // version is inserted rather than updated.
    const bool fresh = !query.next();
    const int version = fresh ? 0 : query.value(0).toInt();
    // Ends the SELECT before the tables are changed, since an open read can block changes to the
    // schema in SQLite.
    query.finish();
    const int latest = int(std::size(schemaSteps));
    if (version > latest) {
        *why = QStringLiteral("the store was made by a newer velmora-gateway (schema %1, this one knows %2)")
                   .arg(version)
                   .arg(latest);
        rollback();
        return false;
    }
    // With version 4 and seven steps, entries 4, 5 and 6 run and 7 is recorded. With version 7
    // none run and the same number is written again.
    for (int step = version; step < latest; ++step) {
        if (!exec(QString::fromLatin1(m_postgres ? schemaSteps[step].postgres : schemaSteps[step].sqlite)))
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

std::optional<QByteArray> Store::reportToken()
{
    const QString name = QStringLiteral("report-token");
    QSqlQuery query(m_db);
    // Made by the first gateway that needs it; one starting at the same moment keeps the first one's.
    for (int attempt = 0; attempt < 2; ++attempt) {
        query.prepare(QStringLiteral("SELECT value FROM secrets WHERE name = :name"));
        query.bindValue(QStringLiteral(":name"), name);
        if (!query.exec()) {
            m_error = query.lastError().text();
            return std::nullopt;
        }
        if (query.next()) {
            const QByteArray token = query.value(0).toString().toLatin1();
            // An empty value is treated as no token, whether stored or freshly made, and ends in
            // the error below rather than being returned.
            if (token.isEmpty())
                break;
            return token;
        }
        query.finish();
        const QByteArray token = randomToken();
        if (token.isEmpty())
            break;
        query.prepare(QStringLiteral("INSERT INTO secrets (name, value) VALUES (:name, :value) ON CONFLICT (name) DO NOTHING"));
        query.bindValue(QStringLiteral(":name"), name);
        query.bindValue(QStringLiteral(":value"), QString::fromLatin1(token));
        if (!query.exec()) {
            m_error = query.lastError().text();
            return std::nullopt;
        }
    }
    m_error = QStringLiteral("no secret for the delivery-report URL could be made");
    return std::nullopt;
}

// The look and the insert share one transaction, so on SQLite no other writer can add the name
// between them. On PostgreSQL the primary key decides between two adds at the same moment, and the
// loser gets Failed instead of Exists. Negative credits are refused by the table's CHECK.
Store::Change Store::addAccount(const QString &name, const QByteArray &passwordHash, qint64 credits)
{
    if (!begin())
        return Change::Failed;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT 1 FROM accounts WHERE name = :name"));
    query.bindValue(QStringLiteral(":name"), text(name));
    if (!query.exec()) {
        m_error = query.lastError().text();
        rollback();
        return Change::Failed;
    }
    if (query.next()) {
        query.finish();
        rollback();
        return Change::Exists;
    }
    query.finish();
    query.prepare(QStringLiteral("INSERT INTO accounts (name, password_hash, credits, created) VALUES (:name, :hash, :credits, :now)"));
    query.bindValue(QStringLiteral(":name"), text(name));
    query.bindValue(QStringLiteral(":hash"), QString::fromLatin1(passwordHash));
    query.bindValue(QStringLiteral(":credits"), credits);
    query.bindValue(QStringLiteral(":now"), nowMs());
    if (!query.exec()) {
        m_error = query.lastError().text();
        rollback();
        return Change::Failed;
    }
    return commit() ? Change::Done : Change::Failed;
}

// One statement reads, clamps and writes the balance, so changes made at the same time are not
// lost. A negative delta stops at zero: 5 credits and a delta of -8 leave 0, while a delta of -3
// leaves 2. RETURNING gives the new balance, and no returned row means that there is no such
// account.
std::optional<qint64> Store::addCredits(const QString &name, qint64 delta, Change *change)
{
    *change = Change::Failed;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE accounts SET credits = CASE WHEN credits + :delta1 < 0 THEN 0 ELSE credits + :delta2 END"
                                 " WHERE name = :name RETURNING credits"));
    query.bindValue(QStringLiteral(":delta1"), delta);
    query.bindValue(QStringLiteral(":delta2"), delta);
    query.bindValue(QStringLiteral(":name"), text(name));
    if (!query.exec()) {
        m_error = query.lastError().text();
        return std::nullopt;
    }
    if (!query.next()) {
        *change = Change::Missing;
        return std::nullopt;
    }
    *change = Change::Done;
    return query.value(0).toLongLong();
}

// Only the account row goes. Its messages and recipients stay, as they hold the name as plain text
// without a foreign key, so report() still lists them.
Store::Change Store::removeAccount(const QString &name)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("DELETE FROM accounts WHERE name = :name"));
    query.bindValue(QStringLiteral(":name"), text(name));
    if (!query.exec()) {
        m_error = query.lastError().text();
        return Change::Failed;
    }
    return query.numRowsAffected() > 0 ? Change::Done : Change::Missing;
}

std::optional<QList<AccountEntry>> Store::accounts()
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT name, credits FROM accounts ORDER BY name"))) {
        m_error = query.lastError().text();
        return std::nullopt;
    }
    QList<AccountEntry> entries;
    while (query.next())
        entries.append({query.value(0).toString(), query.value(1).toLongLong()});
    return entries;
}

// Checks run in a fixed order, login first, then recipients, then the plan, and the first that
// fails decides the code. Nothing is written until debitAndQueue, so a request refused here costs
// nothing. An unknown name and a wrong password both give BadLogin.
Verdict Store::accept(const Request &request)
{
    Verdict verdict;
    QSqlQuery find(m_db);
    find.prepare(QStringLiteral("SELECT password_hash FROM accounts WHERE name = :name"));
    find.bindValue(QStringLiteral(":name"), request.user);
    if (!find.exec()) {
        m_error = find.lastError().text();
        verdict.code = Result::NotStored;
        return verdict;
    }
    if (!find.next()) {
        m_passwords.spendTime(request.password);
        verdict.code = Result::BadLogin;
        return verdict;
    }
    const QByteArray hash = find.value(0).toString().toLatin1();
    // Ends the read before the slow check, so no SELECT stays open on the connection meanwhile.
    find.finish();
    // The slow hash check runs outside the transaction, so it never holds the store's write lock.
    if (!m_passwords.matches(request.user, request.password, hash)) {
        verdict.code = Result::BadLogin;
        return verdict;
    }
    verdict.account = request.user;
    verdict.kind = kindOf(request);
    verdict.recipients = usableRecipients(request.recipients);
    if (verdict.recipients.isEmpty()) {
        verdict.code = Result::NoRecipient;
        return verdict;
    }
    const SmsPlan plan = planMessage(verdict.kind, decodeMessage(request.message));
    if (!plan.ok) {
        verdict.code = Result::Refused;
        verdict.reason = plan.refusal;
        return verdict;
    }
    // Widened before multiplying, so the product is computed in 64 bits. Two usable recipients at
    // 3 credits each cost 6; skipped entries of the list are not charged.
    verdict.cost = qint64(plan.creditsPerRecipient) * verdict.recipients.size();
    return debitAndQueue(request, verdict, hash, codingName(plan.coding), plan.parts, plan.creditsPerRecipient);
}

// Debit, message and recipients are written in one transaction, so a client is charged only when
// its message is queued as well. Takes the hash that accept() checked, because the account may
// have changed since then.
Verdict Store::debitAndQueue(const Request &request, Verdict verdict, const QByteArray &hash, const QString &coding,
                             int parts, int perRecipient)
{
    // The error text is taken first because finish() clears it. The rollback then undoes a debit
    // that was already made.
    const auto notStored = [&](QSqlQuery &query) {
        m_error = query.lastError().text();
        query.finish();
        rollback();
        verdict.code = Result::NotStored;
        return verdict;
    };
    if (!begin()) {
        verdict.code = Result::NotStored;
        return verdict;
    }
    const qint64 now = nowMs();
    // One conditional update: under concurrent sends the balance is checked and debited at once.
    QSqlQuery query(m_db);
    // The hash in the condition ties the debit to the password that was checked. With 6 credits
    // and a cost of 6 the update passes and returns 0; with 5 it matches no row.
    query.prepare(QStringLiteral("UPDATE accounts SET credits = credits - :cost"
                                 " WHERE name = :name AND password_hash = :hash AND credits >= :enough RETURNING credits"));
    query.bindValue(QStringLiteral(":cost"), verdict.cost);
    query.bindValue(QStringLiteral(":name"), verdict.account);
    query.bindValue(QStringLiteral(":hash"), QString::fromLatin1(hash));
    query.bindValue(QStringLiteral(":enough"), verdict.cost);
    if (!query.exec())
        return notStored(query);
    // The update does not say why it matched nothing, so the account is read again. If the hash is
    // still the same, the balance was too low; otherwise the account was removed or its password
    // changed after the check, which counts as a bad login.
    if (!query.next()) {
        query.finish();
        query.prepare(QStringLiteral("SELECT credits, password_hash FROM accounts WHERE name = :name"));
        query.bindValue(QStringLiteral(":name"), verdict.account);
        if (!query.exec())
            return notStored(query);
        const bool known = query.next() && query.value(1).toString().toLatin1() == hash;
        verdict.code = known ? Result::NoCredits : Result::BadLogin;
        verdict.creditsLeft = known ? query.value(0).toLongLong() : 0;
        query.finish();
        rollback();
        return verdict;
    }
    verdict.creditsLeft = query.value(0).toLongLong();
    query.finish();

    query.prepare(QStringLiteral("INSERT INTO messages (account, sender, kind, body, coding, parts, accepted)"
                                 " VALUES (:account, :sender, :kind, :body, :coding, :parts, :accepted) RETURNING id"));
    query.bindValue(QStringLiteral(":account"), text(verdict.account));
    query.bindValue(QStringLiteral(":sender"), text(decodeMessage(request.sender)));
    query.bindValue(QStringLiteral(":kind"), kindName(verdict.kind));
    query.bindValue(QStringLiteral(":body"), text(decodeMessage(request.message)));
    query.bindValue(QStringLiteral(":coding"), coding);
    query.bindValue(QStringLiteral(":parts"), parts);
    query.bindValue(QStringLiteral(":accepted"), now);
    if (!query.exec() || !query.next())
        return notStored(query);
    const qint64 message = query.value(0).toLongLong();
    query.finish();

    query.prepare(QStringLiteral("INSERT INTO recipients (message_id, recipient, credits, state, updated, next_try)"
                                 " VALUES (:message, :recipient, :credits, 'queued', :updated, :next)"));
    // Each recipient gets its own row, due at once because next_try is the time of acceptance. A
    // number listed twice is queued twice, in line with the cost, which counts it twice as well.
    for (const QString &recipient : std::as_const(verdict.recipients)) {
        query.bindValue(QStringLiteral(":message"), message);
        query.bindValue(QStringLiteral(":recipient"), text(recipient));
        query.bindValue(QStringLiteral(":credits"), qint64(perRecipient));
        query.bindValue(QStringLiteral(":updated"), now);
        query.bindValue(QStringLiteral(":next"), now);
        if (!query.exec())
            return notStored(query);
    }
    query.finish();
    // Accepted is set only after the commit has succeeded; when it fails, commit() has already
    // rolled back the debit and the rows.
    if (!commit()) {
        verdict.code = Result::NotStored;
        return verdict;
    }
    verdict.code = Result::Accepted;
    return verdict;
}

// Puts rows left in flight back in the queue and flags them as resent, since the backend may
// already have taken them. Rows do not record who holds them, so this must run before takeDue
// hands any out. Returns the number of rows, or -1 on failure.
int Store::requeueInterrupted()
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("UPDATE recipients SET in_flight = 0, resent = 1 WHERE in_flight = 1"))) {
        m_error = query.lastError().text();
        return -1;
    }
    return query.numRowsAffected();
}

// Claims up to limit due rows, oldest first, by marking them in flight in the transaction that
// read them. Each row must then be settled by one of the mark methods or a report, as later calls
// pass over rows in flight. An empty result means nothing due, a limit of zero or less, or a
// failure.
DueRows Store::takeDue(int limit, qint64 now)
{
    DueRows due;
    if (limit <= 0 || !begin(Durability::Marks))
        return due;
    QSqlQuery query(m_db);
    // PostgreSQL: gateways sharing the queue each take rows no other one holds.
    query.prepare(QStringLiteral("SELECT r.id, r.message_id, m.account, m.sender, r.recipient, m.kind, m.body, m.accepted"
                                 " FROM recipients r JOIN messages m ON m.id = r.message_id"
                                 " WHERE r.state = 'queued' AND r.in_flight = 0 AND r.next_try <= :now"
                                 " ORDER BY r.id LIMIT :limit")
                  + (m_postgres ? QStringLiteral(" FOR UPDATE OF r SKIP LOCKED") : QString()));
    query.bindValue(QStringLiteral(":now"), now);
    // One row more than asked for shows whether others are waiting. With a limit of 10 and 11 rows
    // found, ten are returned, more is set, and the eleventh stays unmarked for the next call.
    query.bindValue(QStringLiteral(":limit"), limit + 1);
    if (!query.exec()) {
        m_error = query.lastError().text();
        rollback();
        return due;
    }
    while (query.next()) {
        if (due.rows.size() == limit) {
            due.more = true;
            break;
        }
        Outgoing row;
        row.id = query.value(0).toLongLong();
        row.message = query.value(1).toLongLong();
        row.account = query.value(2).toString();
        row.sender = query.value(3).toString();
        row.recipient = query.value(4).toString();
        row.kind = kindFromName(query.value(5).toString());
        row.text = query.value(6).toString();
        row.accepted = QDateTime::fromMSecsSinceEpoch(query.value(7).toLongLong(), Qt::UTC);
        due.rows.append(row);
    }
    query.finish();
    // attempts counts how often a row was handed out, not how often it succeeded, so markDeferred
    // has no need to touch it.
    query.prepare(QStringLiteral("UPDATE recipients SET in_flight = 1, attempts = attempts + 1 WHERE id = :id"));
    for (const Outgoing &row : std::as_const(due.rows)) {
        query.bindValue(QStringLiteral(":id"), row.id);
        if (!query.exec()) {
            m_error = query.lastError().text();
            rollback();
            // Nothing is returned unless the marks are stored, so the caller does not send a row
            // that the queue still offers to others.
            return {};
        }
    }
    if (!commit())
        return {};
    return due;
}

// Tells when takeDue is next worth calling; the time may already be past. MIN over no rows still
// gives one row holding NULL, hence the isNull test. A failed query also gives nothing.
std::optional<qint64> Store::nextDueMs()
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT MIN(next_try) FROM recipients WHERE state = 'queued' AND in_flight = 0"))
        || !query.next() || query.isNull(0))
        return std::nullopt;
    return query.value(0).toLongLong();
}

// Settles a batch in one transaction, so either all its marks are stored or none. A row that is no
// longer queued and in flight, for instance because its report came first, is skipped without
// failing the batch, and the newer state stands.
bool Store::markSubmitted(const QList<std::pair<qint64, QString>> &rows)
{
    if (rows.isEmpty())
        return true;
    if (!begin(Durability::Marks))
        return false;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE recipients SET state = 'submitted', in_flight = 0, reason = '', reference = :reference,"
                                 " updated = :now WHERE id = :id AND state = 'queued' AND in_flight = 1"));
    const qint64 now = nowMs();
    for (const auto &[id, reference] : rows) {
        query.bindValue(QStringLiteral(":reference"), text(reference));
        query.bindValue(QStringLiteral(":now"), now);
        query.bindValue(QStringLiteral(":id"), id);
        if (!query.exec()) {
            m_error = query.lastError().text();
            rollback();
            return false;
        }
    }
    return commit();
}

// Has no transaction of its own: callers run it inside theirs, so that the credits return together
// with the change of state. A removed account matches no row, which still counts as success and
// lets the state change go through.
bool Store::refund(const QString &account, qint64 credits)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE accounts SET credits = credits + :credits WHERE name = :name"));
    query.bindValue(QStringLiteral(":credits"), credits);
    query.bindValue(QStringLiteral(":name"), account);
    if (query.exec())
        return true;
    m_error = query.lastError().text();
    return false;
}

// Gives up on a row for good and returns its credits. The state condition lets this happen once: a
// second call for the same id matches nothing, refunds nothing and returns false.
bool Store::markRejected(qint64 id, const QString &reason)
{
    if (!begin())
        return false;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE recipients SET state = 'failed', in_flight = 0, reason = :reason, updated = :now"
                                 " WHERE id = :id AND state = 'queued' AND in_flight = 1 RETURNING credits, message_id"));
    query.bindValue(QStringLiteral(":reason"), text(reason));
    query.bindValue(QStringLiteral(":now"), nowMs());
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) {
        m_error = query.lastError().text();
        rollback();
        return false;
    }
    if (!query.next()) {
        query.finish();
        rollback();
        return false;
    }
    // Both values are read before finish(), which discards the returned row. The credits are those
    // of this recipient alone, so the rest of the message keeps its charge.
    const qint64 credits = query.value(0).toLongLong();
    const qint64 message = query.value(1).toLongLong();
    query.finish();
    query.prepare(QStringLiteral("SELECT account FROM messages WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), message);
    if (!query.exec() || !query.next()) {
        m_error = query.lastError().text();
        rollback();
        return false;
    }
    const QString account = query.value(0).toString();
    query.finish();
    if (!refund(account, credits)) {
        rollback();
        return false;
    }
    return commit();
}

// Keeps the row 'queued' and clears in_flight, so takeDue offers it again once nextTryMs has
// passed. The credits stay debited meanwhile. False means that the SQL failed or the row was no
// longer in flight.
bool Store::markDeferred(qint64 id, const QString &reason, qint64 nextTryMs)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE recipients SET in_flight = 0, reason = :reason, next_try = :next, updated = :now"
                                 " WHERE id = :id AND state = 'queued' AND in_flight = 1"));
    query.bindValue(QStringLiteral(":reason"), text(reason));
    query.bindValue(QStringLiteral(":next"), nextTryMs);
    query.bindValue(QStringLiteral(":now"), nowMs());
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) {
        m_error = query.lastError().text();
        return false;
    }
    return query.numRowsAffected() == 1;
}

// Delivered, failed and expired are final, as the condition does not match them again, so a
// repeated or late report changes nothing and returns false. 'submitted' and 'unknown' stay open
// to a further report. The balance is not touched here, unlike in markRejected and expire.
bool Store::applyReport(qint64 id, ReportState state, const QString &reason)
{
    QSqlQuery query(m_db);
    // Only a row that was handed on waits for a report; a report may overtake the backend's own answer.
    query.prepare(QStringLiteral("UPDATE recipients SET state = :state, in_flight = 0, reason = :reason, updated = :now"
                                 " WHERE id = :id AND (state IN ('submitted', 'unknown') OR (state = 'queued' AND in_flight = 1))"));
    query.bindValue(QStringLiteral(":state"), stateName(state));
    query.bindValue(QStringLiteral(":reason"), text(reason));
    query.bindValue(QStringLiteral(":now"), nowMs());
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) {
        m_error = query.lastError().text();
        return false;
    }
    return query.numRowsAffected() == 1;
}

// Ends rows that are still waiting although their message was accepted before the cutoff, and
// returns their credits. With a cutoff of 1000, a message accepted at 999 expires and one at 1000
// stays. Rows in flight are left out, since the backend may have them. Returns how many expired,
// or -1 when nothing was changed because of a failure.
int Store::expire(qint64 cutoffMs)
{
    if (!begin())
        return -1;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT r.id, r.credits, m.account FROM recipients r JOIN messages m ON m.id = r.message_id"
                                 " WHERE r.state = 'queued' AND r.in_flight = 0 AND m.accepted < :cutoff")
                  + (m_postgres ? QStringLiteral(" FOR UPDATE OF r SKIP LOCKED") : QString()));
    query.bindValue(QStringLiteral(":cutoff"), cutoffMs);
    if (!query.exec()) {
        m_error = query.lastError().text();
        rollback();
        return -1;
    }
    struct Due {
        qint64 id;
        qint64 credits;
        QString account;
    };
    // The rows are copied out first, because the same query object is then prepared again for the
    // updates.
    QList<Due> due;
    while (query.next())
        due.append({query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toString()});
    query.finish();
    if (due.isEmpty()) {
        rollback();
        return 0;
    }
    query.prepare(QStringLiteral("UPDATE recipients SET state = 'expired', reason = 'not handed on in time, credits returned',"
                                 " updated = :now WHERE id = :id AND state = 'queued' AND in_flight = 0"));
    const qint64 now = nowMs();
    int expired = 0;
    for (const Due &row : std::as_const(due)) {
        query.bindValue(QStringLiteral(":now"), now);
        query.bindValue(QStringLiteral(":id"), row.id);
        if (!query.exec()) {
            m_error = query.lastError().text();
            rollback();
            return -1;
        }
        // Credits are returned only for a row this update really changed, so the refund and the
        // count match the rows that moved to 'expired'.
        if (query.numRowsAffected() == 1) {
            if (!refund(row.account, row.credits)) {
                rollback();
                return -1;
            }
            ++expired;
        }
    }
    return commit() ? expired : -1;
}

// Gives one row per recipient, so a message to three numbers appears three times with the same
// kind, coding and parts. A null account means all accounts, while an empty one that is not null
// is still used as a filter. An invalid since sets no lower bound; a valid one is inclusive.
std::optional<QList<ReportRow>> Store::report(const QString &account, const QDateTime &since)
{
    // The condition that always holds lets each optional filter start with AND, whichever of them
    // are present.
    QString sql = QStringLiteral("SELECT m.accepted, m.account, r.recipient, m.kind, m.coding, m.parts, r.credits, r.state,"
                                 " r.reason, r.updated, r.resent FROM recipients r JOIN messages m ON m.id = r.message_id"
                                 " WHERE 1 = 1");
    if (!account.isNull())
        sql += QStringLiteral(" AND m.account = :account");
    if (since.isValid())
        sql += QStringLiteral(" AND m.accepted >= :since");
    sql += QStringLiteral(" ORDER BY r.id");
    QSqlQuery query(m_db);
    // Rows are read once from first to last, so Qt need not cache them; this has to be set before
    // the query runs.
    query.setForwardOnly(true);
    query.prepare(sql);
    // These tests repeat the ones that built the SQL, so that a value is bound only when its
    // placeholder is there.
    if (!account.isNull())
        query.bindValue(QStringLiteral(":account"), account);
    if (since.isValid())
        query.bindValue(QStringLiteral(":since"), since.toMSecsSinceEpoch());
    if (!query.exec()) {
        m_error = query.lastError().text();
        return std::nullopt;
    }
    QList<ReportRow> rows;
    while (query.next()) {
        ReportRow row;
        row.accepted = QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC);
        row.account = query.value(1).toString();
        row.recipient = query.value(2).toString();
        row.kind = query.value(3).toString();
        row.coding = query.value(4).toString();
        row.parts = query.value(5).toInt();
        row.credits = query.value(6).toLongLong();
        row.state = query.value(7).toString();
        row.reason = query.value(8).toString();
        row.updated = QDateTime::fromMSecsSinceEpoch(query.value(9).toLongLong(), Qt::UTC);
        row.resent = query.value(10).toLongLong() != 0;
        rows.append(row);
    }
    return rows;
}

} // namespace gatewaytool
