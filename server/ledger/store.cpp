#include "store.h"


#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace server {
namespace {

std::atomic<int> connectionCount{0};

// Text columns are NOT NULL: an empty field is stored as empty text, never as NULL.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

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

QString stateName(ReportState state)
{
    switch (state) {
    case ReportState::Delivered:
        return QStringLiteral("delivered");
    case ReportState::Failed:
        return QStringLiteral("failed");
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

Store::Store()
    : m_connection(QStringLiteral("velmora-store-%1").arg(++connectionCount))
{
}

Store::~Store()
{
    m_kept.clear();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

bool Store::open(const StoreSettings &settings, QString *why)
{
    m_postgres = settings.driver == StoreSettings::Driver::Postgresql;
    const bool inMemory = !m_postgres && settings.path == u":memory:";
    m_file = m_postgres || inMemory ? QString() : settings.path;
    m_hashCost = inMemory ? HashCost::Minimal : HashCost::Interactive;
    m_passwords.setCost(m_hashCost);
    // The store holds password hashes: readable by its owner only (SQLite gives its WAL files the same).
    if (!m_postgres && !inMemory && !QFile::exists(settings.path)) {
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

bool Store::exec(const QString &sql)
{
    QSqlQuery query(m_db);
    if (query.exec(sql))
        return true;
    m_error = query.lastError().text();
    return false;
}

bool Store::run(QSqlQuery &query, Binds binds)
{
    for (const auto &[name, value] : binds)
        query.bindValue(QLatin1String(name), value);
    if (query.exec())
        return true;
    m_error = query.lastError().text();
    query.finish();
    return false;
}

QSqlQuery *Store::kept(const QString &sql)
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

bool Store::run(QSqlQuery &query, const QString &sql, Binds binds)
{
    if (query.prepare(sql))
        return run(query, binds);
    m_error = query.lastError().text();
    return false;
}

bool Store::begin(Durability durability)
{
    const bool relaxed = durability == Durability::Marks;
    if (m_postgres)
        return exec(QStringLiteral("BEGIN"))
            && (!relaxed || exec(QStringLiteral("SET LOCAL synchronous_commit TO OFF")));
    // A relaxed commit is still written to the WAL before the next full one, which syncs both.
    if (relaxed && !control(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return false;
    m_relaxed = relaxed;
    // Take the write lock at once, so two writers never both read a balance and then debit it.
    return control(QStringLiteral("BEGIN IMMEDIATE"));
}

bool Store::commit()
{
    const bool done = control(QStringLiteral("COMMIT"));
    if (!done)
        rollback();
    else if (m_relaxed)
        relax(false);
    return done;
}

void Store::rollback()
{
    // The error that led here is the one worth keeping.
    const QString error = m_error;
    control(QStringLiteral("ROLLBACK"));
    m_error = error;
    relax(false);
}

void Store::relax(bool on)
{
    if (m_postgres || m_relaxed == on)
        return;
    const QString error = m_error;
    control(on ? QStringLiteral("PRAGMA synchronous=NORMAL") : QStringLiteral("PRAGMA synchronous=FULL"));
    m_error = error;
    m_relaxed = on;
}

// The statements that open and close every transaction: kept prepared on SQLite, where parsing them
// again each time cost more than running them (PostgreSQL prepares none of these).
bool Store::control(const QString &sql)
{
    if (m_postgres)
        return exec(sql);
    QSqlQuery *query = kept(sql);
    const bool done = query && run(*query, {});
    if (query)
        query->finish();
    return done;
}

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
    const bool fresh = !query.next();
    const int version = fresh ? 0 : query.value(0).toInt();
    query.finish();
    const int latest = int(std::size(schemaSteps));
    if (version > latest) {
        *why = QStringLiteral("the store was made by a newer velmora-gateway (schema %1, this one knows %2)")
                   .arg(version)
                   .arg(latest);
        rollback();
        return false;
    }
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
        if (!run(query, QStringLiteral("SELECT value FROM secrets WHERE name = :name"), {{":name", name}}))
            return std::nullopt;
        if (query.next()) {
            const QByteArray token = query.value(0).toString().toLatin1();
            if (token.isEmpty())
                break;
            return token;
        }
        query.finish();
        const QByteArray token = randomToken();
        if (token.isEmpty())
            break;
        if (!run(query, QStringLiteral("INSERT INTO secrets (name, value) VALUES (:name, :value) ON CONFLICT (name) DO NOTHING"),
                 {{":name", name}, {":value", QString::fromLatin1(token)}}))
            return std::nullopt;
    }
    m_error = QStringLiteral("no secret for the delivery-report URL could be made");
    return std::nullopt;
}

Store::Change Store::addAccount(const QString &name, const QByteArray &passwordHash, qint64 credits)
{
    if (!begin())
        return Change::Failed;
    QSqlQuery query(m_db);
    if (!run(query, QStringLiteral("SELECT 1 FROM accounts WHERE name = :name"), {{":name", text(name)}})) {
        rollback();
        return Change::Failed;
    }
    if (query.next()) {
        query.finish();
        rollback();
        return Change::Exists;
    }
    query.finish();
    if (!run(query, QStringLiteral("INSERT INTO accounts (name, password_hash, credits, created) VALUES (:name, :hash, :credits, :now)"),
             {{":name", text(name)}, {":hash", QString::fromLatin1(passwordHash)}, {":credits", credits}, {":now", nowMs()}})) {
        rollback();
        return Change::Failed;
    }
    return commit() ? Change::Done : Change::Failed;
}

std::optional<qint64> Store::addCredits(const QString &name, qint64 delta, Change *change)
{
    *change = Change::Failed;
    QSqlQuery query(m_db);
    if (!run(query,
             QStringLiteral("UPDATE accounts SET credits = CASE WHEN credits + :delta1 < 0 THEN 0 ELSE credits + :delta2 END"
                            " WHERE name = :name RETURNING credits"),
             {{":delta1", delta}, {":delta2", delta}, {":name", text(name)}}))
        return std::nullopt;
    if (!query.next()) {
        *change = Change::Missing;
        return std::nullopt;
    }
    *change = Change::Done;
    return query.value(0).toLongLong();
}

Store::Change Store::removeAccount(const QString &name)
{
    QSqlQuery query(m_db);
    if (!run(query, QStringLiteral("DELETE FROM accounts WHERE name = :name"), {{":name", text(name)}}))
        return Change::Failed;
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

Store::Lookup Store::passwordHash(const QString &name, QByteArray *hash)
{
    QSqlQuery *find = kept(QStringLiteral("SELECT password_hash FROM accounts WHERE name = :name"));
    if (!find || !run(*find, {{":name", name}}))
        return Lookup::Failed;
    const bool found = find->next();
    if (found)
        *hash = find->value(0).toString().toLatin1();
    find->finish();
    return found ? Lookup::Found : Lookup::Missing;
}

QString Store::writeAheadLog() const
{
    return m_file.isEmpty() ? QString() : m_file + QStringLiteral("-wal");
}

QString Store::databaseFile() const
{
    return m_file;
}

void Store::debitAndQueue(QList<Charge> &charges, Commit durability)
{
    QList<Charge *> due;
    for (Charge &charge : charges) {
        if (charge.verdict.code == Result::Accepted)
            due.append(&charge);
    }
    if (due.isEmpty())
        return;
    const auto notStored = [&] {
        for (Charge *charge : std::as_const(due)) {
            if (charge->verdict.code == Result::Accepted) {
                charge->verdict.code = Result::NotStored;
                charge->verdict.creditsLeft = 0;
            }
        }
    };
    if (!begin(durability == Commit::SyncedByCaller && !m_file.isEmpty() ? Durability::Marks : Durability::Full)) {
        notStored();
        return;
    }
    // Alone, a charge that cannot be made undoes the whole transaction; among others, only its own
    // part of it, back to the savepoint taken before it.
    const bool alone = due.size() == 1;
    const qint64 now = nowMs();
    bool made = false;
    for (Charge *charge : std::as_const(due)) {
        if (!alone && !control(QStringLiteral("SAVEPOINT charge"))) {
            rollback();
            notStored();
            return;
        }
        if (!debitAndQueueOne(*charge, now)) {
            charge->verdict.code = Result::NotStored;
            charge->verdict.creditsLeft = 0;
        }
        const bool kept = charge->verdict.code == Result::Accepted;
        made = made || kept;
        if (alone) {
            if (!kept) {
                rollback();
                return;
            }
        } else if ((!kept && !control(QStringLiteral("ROLLBACK TO SAVEPOINT charge")))
                   || !control(QStringLiteral("RELEASE SAVEPOINT charge"))) {
            rollback();
            notStored();
            return;
        }
    }
    if (!made) {
        rollback();
        return;
    }
    if (!commit())
        notStored();
}

bool Store::debitAndQueueOne(Charge &charge, qint64 now)
{
    Verdict &verdict = charge.verdict;
    // One conditional update: under concurrent sends the balance is checked and debited at once.
    // The hash must still be the one the password was checked against.
    QSqlQuery *debit = kept(QStringLiteral("UPDATE accounts SET credits = credits - :cost"
                                           " WHERE name = :name AND password_hash = :hash AND credits >= :enough RETURNING credits"));
    if (!debit
        || !run(*debit, {{":cost", verdict.cost}, {":name", verdict.account}, {":hash", QString::fromLatin1(charge.hash)},
                         {":enough", verdict.cost}}))
        return false;
    const bool debited = debit->next();
    if (debited)
        verdict.creditsLeft = debit->value(0).toLongLong();
    debit->finish();
    if (!debited) {
        QSqlQuery why(m_db);
        if (!run(why, QStringLiteral("SELECT credits, password_hash FROM accounts WHERE name = :name"), {{":name", verdict.account}}))
            return false;
        const bool known = why.next() && why.value(1).toString().toLatin1() == charge.hash;
        verdict.code = known ? Result::NoCredits : Result::BadLogin;
        verdict.creditsLeft = known ? why.value(0).toLongLong() : 0;
        return true;
    }

    QSqlQuery *message = kept(QStringLiteral("INSERT INTO messages (account, sender, kind, body, coding, parts, accepted)"
                                             " VALUES (:account, :sender, :kind, :body, :coding, :parts, :accepted) RETURNING id"));
    if (!message
        || !run(*message, {{":account", text(verdict.account)}, {":sender", text(charge.sender)},
                           {":kind", kindName(verdict.kind)}, {":body", text(charge.text)},
                           {":coding", codingName(charge.coding)}, {":parts", charge.parts}, {":accepted", now}}))
        return false;
    const bool inserted = message->next();
    const qint64 id = inserted ? message->value(0).toLongLong() : 0;
    if (!inserted)
        m_error = message->lastError().text();
    message->finish();
    if (!inserted)
        return false;

    QSqlQuery *recipient = kept(QStringLiteral("INSERT INTO recipients (message_id, recipient, credits, state, updated, next_try)"
                                               " VALUES (:message, :recipient, :credits, 'queued', :updated, :next)"));
    if (!recipient)
        return false;
    for (const QString &number : std::as_const(verdict.recipients)) {
        if (!run(*recipient, {{":message", id}, {":recipient", text(number)}, {":credits", qint64(charge.perRecipient)},
                              {":updated", now}, {":next", now}}))
            return false;
    }
    return true;
}

int Store::requeueInterrupted()
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("UPDATE recipients SET in_flight = 0, resent = 1 WHERE in_flight = 1"))) {
        m_error = query.lastError().text();
        return -1;
    }
    return query.numRowsAffected();
}

DueRows Store::takeDue(int limit, qint64 now)
{
    DueRows due;
    if (limit <= 0 || !begin(Durability::Marks))
        return due;
    // In the order of the due index (due time, then row), so taking a few rows never sorts every
    // queued one. PostgreSQL: gateways sharing the queue each take rows no other one holds.
    QSqlQuery *select = kept(QStringLiteral("SELECT r.id, r.message_id, m.account, m.sender, r.recipient, m.kind, m.body, m.accepted,"
                                            " m.coding, m.parts"
                                            " FROM recipients r JOIN messages m ON m.id = r.message_id"
                                            " WHERE r.state = 'queued' AND r.in_flight = 0 AND r.next_try <= :now"
                                            " ORDER BY r.next_try, r.id LIMIT :limit")
                             + (m_postgres ? QStringLiteral(" FOR UPDATE OF r SKIP LOCKED") : QString()));
    if (!select || !run(*select, {{":now", now}, {":limit", limit + 1}})) {
        rollback();
        return due;
    }
    QSqlQuery &query = *select;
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
        row.kind = kindFromName(query.value(5).toString()).value_or(MessageKind::Text);
        row.text = query.value(6).toString();
        row.accepted = QDateTime::fromMSecsSinceEpoch(query.value(7).toLongLong(), Qt::UTC);
        row.coding = codingFromName(query.value(8).toString()).value_or(Coding::Gsm7);
        row.parts = query.value(9).toInt();
        due.rows.append(row);
    }
    query.finish();
    QSqlQuery *mark = kept(QStringLiteral("UPDATE recipients SET in_flight = 1, attempts = attempts + 1 WHERE id = :id"));
    if (!mark) {
        rollback();
        return {};
    }
    for (const Outgoing &row : std::as_const(due.rows)) {
        if (!run(*mark, {{":id", row.id}})) {
            rollback();
            return {};
        }
    }
    if (!commit())
        return {};
    return due;
}

std::optional<qint64> Store::nextDueMs()
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT MIN(next_try) FROM recipients WHERE state = 'queued' AND in_flight = 0"))
        || !query.next() || query.isNull(0))
        return std::nullopt;
    return query.value(0).toLongLong();
}

std::optional<QList<bool>> Store::applyChanges(const QList<StateChange> &changes)
{
    using Kind = StateChange::Kind;
    QList<bool> applied;
    if (changes.isEmpty())
        return applied;
    const bool givesBack = std::any_of(changes.cbegin(), changes.cend(),
                                       [](const StateChange &change) { return change.kind == Kind::Rejected; });
    if (!begin(givesBack ? Durability::Full : Durability::Marks))
        return std::nullopt;
    // One statement per kind, kept once prepared; a row changes only while it waits for the
    // change: handed on (in flight), or, for a report, submitted. A report may overtake the backend's
    // own answer.
    static const char *const sql[] = {
        "UPDATE recipients SET state = 'submitted', in_flight = 0, reason = '', reference = :text, updated = :now"
        " WHERE id = :id AND state = 'queued' AND in_flight = 1",
        "UPDATE recipients SET state = 'failed', in_flight = 0, reason = :text, updated = :now"
        " WHERE id = :id AND state = 'queued' AND in_flight = 1 RETURNING credits, message_id",
        "UPDATE recipients SET in_flight = 0, reason = :text, next_try = :next, updated = :now"
        " WHERE id = :id AND state = 'queued' AND in_flight = 1",
        "UPDATE recipients SET state = :state, in_flight = 0, reason = :text, updated = :now"
        " WHERE id = :id AND (state IN ('submitted', 'unknown') OR (state = 'queued' AND in_flight = 1))",
    };
    const qint64 now = nowMs();
    for (const StateChange &change : changes) {
        QSqlQuery *statement = kept(QLatin1String(sql[std::size_t(change.kind)]));
        if (!statement) {
            rollback();
            return std::nullopt;
        }
        QSqlQuery &query = *statement;
        bool ran = false;
        switch (change.kind) {
        case Kind::Submitted:
        case Kind::Rejected:
            ran = run(query, {{":text", text(change.text)}, {":now", now}, {":id", change.id}});
            break;
        case Kind::Deferred:
            ran = run(query, {{":text", text(change.text)}, {":next", change.nextTryMs}, {":now", now}, {":id", change.id}});
            break;
        case Kind::Reported:
            ran = run(query, {{":state", stateName(change.report)}, {":text", text(change.text)}, {":now", now},
                              {":id", change.id}});
            break;
        }
        if (ran && change.kind == Kind::Rejected) {
            // A permanent refusal gives the row's credits back.
            const bool refused = query.next();
            const qint64 credits = refused ? query.value(0).toLongLong() : 0;
            const qint64 message = refused ? query.value(1).toLongLong() : 0;
            query.finish();
            applied.append(refused);
            QSqlQuery *refund = refused ? kept(QStringLiteral("UPDATE accounts SET credits = credits + :credits"
                                                              " WHERE name = (SELECT account FROM messages WHERE id = :message)"))
                                        : nullptr;
            if (refused)
                ran = refund && run(*refund, {{":credits", credits}, {":message", message}});
        } else if (ran) {
            applied.append(query.numRowsAffected() == 1);
        }
        if (!ran) {
            rollback();
            return std::nullopt;
        }
    }
    if (!commit())
        return std::nullopt;
    return applied;
}

bool Store::refund(const QString &account, qint64 credits)
{
    QSqlQuery query(m_db);
    return run(query, QStringLiteral("UPDATE accounts SET credits = credits + :credits WHERE name = :name"),
               {{":credits", credits}, {":name", account}});
}

int Store::expire(qint64 cutoffMs)
{
    if (!begin())
        return -1;
    QSqlQuery query(m_db);
    if (!run(query,
             QStringLiteral("SELECT r.id, r.credits, m.account FROM recipients r JOIN messages m ON m.id = r.message_id"
                            " WHERE r.state = 'queued' AND r.in_flight = 0 AND m.accepted < :cutoff")
                 + (m_postgres ? QStringLiteral(" FOR UPDATE OF r SKIP LOCKED") : QString()),
             {{":cutoff", cutoffMs}})) {
        rollback();
        return -1;
    }
    struct Due {
        qint64 id;
        qint64 credits;
        QString account;
    };
    QList<Due> due;
    while (query.next())
        due.append({query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toString()});
    query.finish();
    if (due.isEmpty()) {
        rollback();
        return 0;
    }
    if (!query.prepare(QStringLiteral("UPDATE recipients SET state = 'expired', reason = 'not handed on in time, credits returned',"
                                      " updated = :now WHERE id = :id AND state = 'queued' AND in_flight = 0"))) {
        m_error = query.lastError().text();
        rollback();
        return -1;
    }
    const qint64 now = nowMs();
    int expired = 0;
    for (const Due &row : std::as_const(due)) {
        if (!run(query, {{":now", now}, {":id", row.id}})) {
            rollback();
            return -1;
        }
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

std::optional<QList<ReportRow>> Store::report(const QString &account, const QDateTime &since)
{
    QString sql = QStringLiteral("SELECT m.accepted, m.account, r.recipient, m.kind, m.coding, m.parts, r.credits, r.state,"
                                 " r.reason, r.updated, r.resent FROM recipients r JOIN messages m ON m.id = r.message_id"
                                 " WHERE 1 = 1");
    if (!account.isNull())
        sql += QStringLiteral(" AND m.account = :account");
    if (since.isValid())
        sql += QStringLiteral(" AND m.accepted >= :since");
    sql += QStringLiteral(" ORDER BY r.id");
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(sql);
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

} // namespace server
