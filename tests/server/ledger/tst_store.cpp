// The gateway's store on SQLite and on PostgreSQL: the same cases on both, against real databases.
#include "auth/passwords.h"
#include "coding/smsplan.h"
#include "ledger/disksync.h"
#include "ledger/store.h"
#include "storeplaces.h"
#include "storesteps.h"
#include "wire/pricing.h"
#include "wire/requestline.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace server;

// Request travels through QtTest as a QVariant: addColumn<Request> and QFETCH(Request) in
// acceptsDebitsAndQueues need this declaration. It has to stand at global scope with the type's
// full name, before its first use in the tests.
Q_DECLARE_METATYPE(server::Request)

namespace {

// The default message fits one SMS part, so in these tests each recipient costs one credit: 5
// credits less a send to "0711" leaves 4. ringtone keeps its default, and the ringtone cases set
// it on the result afterwards.
Request request(const QString &user, const QString &password, const QString &recipients,
                const QString &message = "Hello")
{
    Request r;
    r.user = user;
    r.password = password;
    r.recipients = recipients;
    r.message = message;
    r.sender = QStringLiteral("Shop");
    return r;
}

// Flattens the whole report, with neither bound set, into one word per recipient row in report
// order, so a test can compare the state of the entire store in one line. A report that fails
// reads as an empty list, the same as a store without rows.
QStringList states(Store &store)
{
    QStringList states;
    for (const ReportRow &row : store.books().report({}, {}).value_or(QList<ReportRow>()))
        states.append(rowStateName(row.state) + (row.resent ? QStringLiteral("+resent") : QString()));
    return states;
}

// The -1 stands for a missing account and for a failed lookup. No test expects it as a balance, so
// both cases show up as a mismatch in the caller's QCOMPARE.
qint64 balance(Store &store, const QString &name)
{
    for (const AccountEntry &account : store.books().accounts().value_or(QList<AccountEntry>())) {
        if (account.name == name)
            return account.credits;
    }
    return -1;
}

// Runs one statement on a connection of the test's own, beside the store's; gives whether it ran, and
// the first column of its first row when asked.
bool rawQuery(const StoreSettings &settings, const QString &sql, QVariant *firstValue = nullptr)
{
    // Qt keeps connections in a process-wide table by name. The fixed name can be used again
    // because every call removes the connection before it returns, so calls must not nest or
    // overlap.
    const QString name = QStringLiteral("raw");
    bool done = false;
    {
        // The block around the connection ends the lives of db and query before removeDatabase()
        // is called. Were either still alive there, Qt would warn that the connection is in use
        // and leave the query unusable.
        const bool postgresql = settings.driver == StoreSettings::Driver::Postgresql;
        QSqlDatabase db
            = QSqlDatabase::addDatabase(postgresql ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
        // The same Qt property means two things: for PostgreSQL the name of a database on the
        // server, for SQLite the path of a file. SQLite takes no notice of the host, port and user
        // set below.
        db.setDatabaseName(postgresql ? settings.database : settings.path);
        db.setHostName(settings.host);
        db.setPort(settings.port);
        db.setUserName(settings.user);
        db.setPassword(settings.password);
        QSqlQuery query(db);
        done = db.open() && query.exec(sql);
        // firstValue is left as it was when the statement fails or gives no row, so a caller that
        // must tell these cases apart needs the return value too.
        if (done && firstValue && query.next())
            *firstValue = query.value(0);
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

// A statement on a connection of the test's own, beside the store's.
bool rawExec(const StoreSettings &settings, const QString &sql)
{
    return rawQuery(settings, sql);
}

// Statements in order on one connection of the test's own; false at the first that fails.
bool rawExecAll(const StoreSettings &settings, const QStringList &statements)
{
    // Each statement goes through rawExec and so opens and closes a connection, and no transaction
    // spans the list. Statements before the one that fails therefore stay applied.
    for (const QString &sql : statements) {
        if (!rawExec(settings, sql)) {
            qWarning("failed: %s", qPrintable(sql));
            return false;
        }
    }
    return true;
}

// A failed query and an empty result both give an invalid QVariant, whose toInt() is 0. The
// callers compare with numbers above zero, so a query that did not run cannot pass for the
// expected count.
QVariant rawValue(const StoreSettings &settings, const QString &sql)
{
    QVariant value;
    rawQuery(settings, sql, &value);
    return value;
}

// A store as velmora-gateway left it at schema version 6, the last before the store kept secrets:
// its tables exactly as they were created then.
QStringList version6Tables(bool postgres)
{
    // Both forms number rows from 1 upwards. The upgrade test counts on it: its recipients name
    // message_id 1, which is the id the first message in the fresh tables gets.
    const QString id
        = postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    // The order matters, since the list is run from front to back: messages has to exist before
    // recipients refers to it, the tables before their indexes, and schema_version before its row
    // is inserted.
    return {
        QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE accounts (name TEXT PRIMARY KEY, password_hash TEXT NOT NULL,"
                       " credits BIGINT NOT NULL CHECK (credits >= 0), created BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE messages (id %1, account TEXT NOT NULL, sender TEXT NOT NULL, kind TEXT NOT NULL,"
                       " body TEXT NOT NULL, coding TEXT NOT NULL, parts INTEGER NOT NULL, accepted BIGINT NOT NULL)")
            .arg(id),
        QStringLiteral(
            "CREATE TABLE recipients (id %1, message_id BIGINT NOT NULL REFERENCES messages(id),"
            " recipient TEXT NOT NULL, credits BIGINT NOT NULL, state TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '',"
            " reference TEXT NOT NULL DEFAULT '', updated BIGINT NOT NULL, next_try BIGINT NOT NULL,"
            " attempts INTEGER NOT NULL DEFAULT 0, in_flight INTEGER NOT NULL DEFAULT 0,"
            " resent INTEGER NOT NULL DEFAULT 0)")
            .arg(id),
        QStringLiteral("CREATE INDEX recipients_due ON recipients (state, in_flight, next_try)"),
        QStringLiteral("CREATE INDEX recipients_message ON recipients (message_id)"),
        QStringLiteral("CREATE INDEX messages_accepted ON messages (accepted)"),
        QStringLiteral("INSERT INTO schema_version (version) VALUES (6)"),
    };
}

} // namespace

// Each test runs once per row of initTestCase_data, so once on SQLite and once on PostgreSQL.
// init() gives every run a place of its own, so tests must not build on what another one stored.
// Opening a second Store on m_settings within a test plays a restart or another gateway.
class TestStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();

    void keepsTablesAndAccountsAcrossOpens();
    void refusesStoreOfNewerVersion();
    void keepsOneReportTokenPerStore();
    void upgradesStoreOfPreviousVersion();
    void changesAccounts();
    void acceptsDebitsAndQueues_data();
    void acceptsDebitsAndQueues();
    void handsEachRowOnOnce();
    void recordsBackendAnswersAndReports();
    void refundsFailedReportsWhenAsked_data();
    void refundsFailedReportsWhenAsked();
    void appliesOneTurnOfChangesTogether();
    void expiresUndeliveredAndRefunds();
    void requeuesInterruptedHandOversMarked();
    void concurrentAcceptsNeverOverspend();
    void groupedAcceptUndoesOnlyWhatFails_data();
    void syncsCommittedAcceptsOnAWorker();
    void groupedAcceptUndoesOnlyWhatFails();
    void stagesLargeSendOutOfSightUntilAccepted();
    void dropsStagingNobodyAccepted();

private:
    [[nodiscard]] std::unique_ptr<Store> open();
    void addDemo(Store &store, qint64 credits);

    // Holds the SQLite file. Assigning a new one in init() deletes the previous directory with its
    // contents, so a Store must not outlive the test that opened it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Where the current test's store lives. open(), the raw statements and the worker threads all
    // read it, which is how they meet on the same database. It is written in init() alone.
    StoreSettings m_settings;
};

// Global data multiplies with a test's own rows: the eight rows of acceptsDebitsAndQueues run on
// both databases, which makes 16 runs. Tests that differ by database read the flag with
// QFETCH_GLOBAL.
void TestStore::initTestCase_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

void TestStore::initTestCase()
{
    // QtTest calls this slot once, ahead of the first test, so the password code is set up before
    // addDemo or a fixture hashes anything. If it fails, QtTest runs none of the tests.
    QVERIFY(initPasswords());
}

// QtTest calls this before every test function and again before every data row, so each row starts
// with an empty store and balances do not carry over.
void TestStore::init()
{
    QFETCH_GLOBAL(bool, postgres);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    if (!postgres) {
        m_settings = StoreSettings();
        // The path only names the file; nothing is created yet. The first connection makes it,
        // which lets the upgrade test lay down its old tables before a Store sees the place.
        m_settings.path = m_dir->filePath(QStringLiteral("store.db"));
        return;
    }
    // The value is dereferenced unchecked after the macro, so control may get past the macro only
    // once settings has been filled in.
    std::optional<StoreSettings> settings;
    VELMORA_STORE_PLACE(settings);
    m_settings = *settings;
}

// Gives null when the store does not open, with the reason printed as a warning. Callers have to
// check the pointer before they use it, because a failure here does not end the test by itself.
std::unique_ptr<Store> TestStore::open()
{
    auto store = std::make_unique<Store>();
    QString why;
    if (!store->open(m_settings, &why)) {
        qWarning("%s", qPrintable(why));
        return nullptr;
    }
    return store;
}

// QCOMPARE returns from the function it stands in, so a failure here is recorded but the calling
// test goes on. The password "pw" has to match the one the tests pass to request().
void TestStore::addDemo(Store &store, qint64 credits)
{
    QCOMPARE(store.books().addAccount("demo", hashPassword("pw", HashCost::Minimal), credits), Books::Change::Done);
}

void TestStore::keepsTablesAndAccountsAcrossOpens()
{
    {
        // The inner block destroys this store before the next one is opened, so what the second
        // one shows was read back from the database and not from memory: 5 credits less one for
        // the send is 4.
        const auto store = open();
        QVERIFY(store);
        QCOMPARE(store->books().accounts(), QList<AccountEntry>());
        addDemo(*store, 5);
        QCOMPARE(storesteps::accept(*store, request("demo", "pw", "0711")).code, Result::Accepted);
    }
    const auto again = open();
    QVERIFY(again);
    QCOMPARE(balance(*again, "demo"), 4);
    QCOMPARE(states(*again), QStringList{"queued"});
}

void TestStore::refusesStoreOfNewerVersion()
{
    // The temporary store creates the tables and closes again at the end of this statement. The
    // version row must exist by then, or the UPDATE below would change nothing.
    QVERIFY(open());
    QVERIFY(rawExec(m_settings, QStringLiteral("UPDATE schema_version SET version = 999")));
    // Opened directly and not through open(), because the test needs the text of the refusal,
    // which open() only prints.
    Store store;
    QString why;
    QVERIFY(!store.open(m_settings, &why));
    QVERIFY2(why.contains("newer velmora-gateway"), qPrintable(why));
}

void TestStore::keepsOneReportTokenPerStore()
{
    // Both stores are open before either asks for the token, so the second cannot have picked it
    // up while opening and has to find the one the first made.
    const auto first = open();
    const auto second = open();
    QVERIFY(first && second);
    // Two gateways on one store asking at once share one token, made the first time it is needed.
    const std::optional<QByteArray> token = first->queue().reportToken();
    QVERIFY(token);
    QCOMPARE(token->size(), 64);
    // fromHex() skips characters that are not hex digits and toHex() writes lower case. The round
    // trip therefore gives the same text only if the token is 64 lower-case hex digits, which is
    // 32 bytes.
    QCOMPARE(QByteArray::fromHex(*token).toHex(), *token);
    QCOMPARE(second->queue().reportToken(), token);
    QCOMPARE(first->queue().reportToken(), token);
    const auto reopened = open();
    QVERIFY(reopened);
    QCOMPARE(reopened->queue().reportToken(), token);

    // Another store has a token of its own.
    QTemporaryDir elsewhere;
    // These settings carry nothing but a path, so the other store is a SQLite file in the
    // PostgreSQL run as well. elsewhere is declared before otherStore and so is destroyed after
    // it: the store closes before its directory is deleted.
    StoreSettings other;
    other.path = elsewhere.filePath(QStringLiteral("other.db"));
    Store otherStore;
    QString why;
    QVERIFY2(otherStore.open(other, &why), qPrintable(why));
    const std::optional<QByteArray> otherToken = otherStore.queue().reportToken();
    QVERIFY(otherToken);
    QVERIFY(*otherToken != *token);
}

void TestStore::upgradesStoreOfPreviousVersion()
{
    // Builds the old store with raw statements, then checks what open() makes of it. The account's
    // 7 credits, the three rows and their texts have to come through unchanged, and the rows must
    // still be usable by the queue, not merely readable.
    QFETCH_GLOBAL(bool, postgres);
    // An account, a message to two recipients waiting in the queue and one already delivered.
    const qint64 then = QDateTime::currentMSecsSinceEpoch() - 60000;
    const QString hash = QString::fromLatin1(hashPassword("pw", HashCost::Minimal));
    QStringList fixture = version6Tables(postgres);
    fixture << QStringLiteral(
                   "INSERT INTO accounts (name, password_hash, credits, created) VALUES ('demo', '%1', 7, %2)")
                   .arg(hash)
                   .arg(then)
            << QStringLiteral("INSERT INTO messages (account, sender, kind, body, coding, parts, accepted)"
                              " VALUES ('demo', 'Shop', 'text', 'Kept across the upgrade', 'gsm7', 1, %1)")
                   .arg(then);
    // Each string fills four columns at once: recipient, credits, state and reason. The time then
    // goes into both updated and next_try through %2, so the two queued rows have been due for a
    // minute when the store opens.
    for (const char *row : {"'0711', 1, 'queued', ''", "'0722', 1, 'queued', ''", "'0733', 1, 'delivered', 'fine'"}) {
        fixture << QStringLiteral(
                       "INSERT INTO recipients (message_id, recipient, credits, state, reason, updated, next_try)"
                       " VALUES (1, %1, %2, %2)")
                       .arg(QString::fromLatin1(row))
                       .arg(then);
    }
    QVERIFY(rawExecAll(m_settings, fixture));
    // Shows that the fixture really is at version 6 before the store touches it, so the new number
    // further down can only come from open().
    QCOMPARE(rawValue(m_settings, QStringLiteral("SELECT version FROM schema_version")).toInt(), 6);

    const auto store = open();
    QVERIFY(store);
    QCOMPARE(rawValue(m_settings, QStringLiteral("SELECT version FROM schema_version")).toInt(), Store::schemaVersion);
    // The upgrade has to change the one version row in place. A second row added beside it would
    // pass the check above and still leave two versions in the table.
    QCOMPARE(rawValue(m_settings, QStringLiteral("SELECT COUNT(*) FROM schema_version")).toInt(), 1);
    QCOMPARE(store->books().accounts(), (QList<AccountEntry>{{"demo", 7}}));
    const QList<ReportRow> rows = store->books().report({}, {}).value_or(QList<ReportRow>());
    QCOMPARE(rows.size(), 3);
    QStringList seen;
    for (const ReportRow &row : rows) {
        // An empty reason leaves two spaces in a row, which is why the queued rows are expected as
        // "demo 0711 queued  1".
        seen.append(QStringLiteral("%1 %2 %3 %4 %5")
                        .arg(row.account, row.recipient, rowStateName(row.state), row.reason)
                        .arg(row.credits));
        QCOMPARE(row.accepted.toMSecsSinceEpoch(), then);
    }
    QCOMPARE(seen, (QStringList{"demo 0711 queued  1", "demo 0722 queued  1", "demo 0733 delivered fine 1"}));

    // The upgraded store works on: the queued rows go out, the old password logs in, and the new
    // table gives the delivery-report token.
    const DueRows due = store->queue().takeDue(10, QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(due.rows.size(), 2);
    QCOMPARE(due.rows[0].text, QString("Kept across the upgrade"));
    QCOMPARE(due.rows[1].recipient, QString("0722"));
    const Verdict verdict = storesteps::accept(*store, request("demo", "pw", "0744"));
    QCOMPARE(verdict.code, Result::Accepted);
    QCOMPARE(verdict.creditsLeft, 6);
    const std::optional<QByteArray> token = store->queue().reportToken();
    QVERIFY(token);

    // Opening it again changes nothing more.
    const auto again = open();
    QVERIFY(again);
    QCOMPARE(rawValue(m_settings, QStringLiteral("SELECT version FROM schema_version")).toInt(), Store::schemaVersion);
    QCOMPARE(again->queue().reportToken(), token);
    // The two rows taken above still read as queued, since a hand-over has no state name of its
    // own. They are not marked resent either: opening a store does not requeue them,
    // requeueInterrupted() does that. The last entry is 0744.
    QCOMPARE(states(*again), (QStringList{"queued", "queued", "delivered", "queued"}));
}

void TestStore::changesAccounts()
{
    const auto store = open();
    QVERIFY(store);
    addDemo(*store, 10);
    // Adding a name that exists changes nothing: the credits stay at 10 and not 1, as the first
    // addCredits below shows with 10 - 3 = 7.
    QCOMPARE(store->books().addAccount("demo", hashPassword("other", HashCost::Minimal), 1), Books::Change::Exists);
    QCOMPARE(store->books().addAccount("shop", hashPassword("pw2", HashCost::Minimal), 0), Books::Change::Done);
    Books::Change change = Books::Change::Failed;
    QCOMPARE(store->books().addCredits("demo", -3, &change), std::optional<qint64>(7));
    // Taking more than there is stops at zero and is no error: 7 - 100 gives 0, and the next 25
    // are added to that 0, not to a debt of 93.
    QCOMPARE(store->books().addCredits("demo", -100, &change), std::optional<qint64>(0));
    QCOMPARE(store->books().addCredits("demo", 25, &change), std::optional<qint64>(25));
    QCOMPARE(store->books().addCredits("nobody", 1, &change), std::nullopt);
    QCOMPARE(change, Books::Change::Missing);
    QCOMPARE(store->books().accounts(), (QList<AccountEntry>{{"demo", 25}, {"shop", 0}}));
    QCOMPARE(store->books().removeAccount("shop"), Books::Change::Done);
    QCOMPARE(store->books().removeAccount("shop"), Books::Change::Missing);
    QCOMPARE(store->books().accounts(), (QList<AccountEntry>{{"demo", 25}}));
}

// Every row starts from an account with 5 credits. creditsLeft is what the verdict reports, not
// the balance: a bad login, a refusal or a missing recipient reports 0 while the account keeps its
// 5. Only the accepted sends and the one short of credits give a real figure.
void TestStore::acceptsDebitsAndQueues_data()
{
    QTest::addColumn<Request>("sent");
    QTest::addColumn<int>("code");
    QTest::addColumn<qint64>("creditsLeft");
    QTest::addColumn<QStringList>("queued");

    // The x is dropped as no usable recipient and is not charged: 5 - 2 = 3.
    QTest::newRow("two recipients") << request("demo", "pw", "0711,x,0722") << int(Result::Accepted) << qint64(3)
                                    << QStringList{"0711", "0722"};
    Request tone = request("demo", "pw", "0711", "Tune:d=4,o=5,b=100:c");
    tone.ringtone = true;
    QTest::newRow("ringtone costs three") << tone << int(Result::Accepted) << qint64(2) << QStringList{"0711"};
    Request badTone = request("demo", "pw", "0711", "not a ringtone");
    badTone.ringtone = true;
    QTest::newRow("ringtone that cannot be converted") << badTone << int(Result::Refused) << qint64(0) << QStringList();
    // Six recipients need 6 credits and there are 5, so nothing is sent at all, not even to the
    // first five. The next row is the other side of this limit: 5 of 5 is accepted and leaves 0.
    QTest::newRow("not enough credits") << request("demo", "pw", "01,02,03,04,05,06") << int(Result::NoCredits)
                                        << qint64(5) << QStringList();
    QTest::newRow("just enough") << request("demo", "pw", "01,02,03,04,05") << int(Result::Accepted) << qint64(0)
                                 << QStringList{"01", "02", "03", "04", "05"};
    // An account with a wrong password and an account that does not exist get the same code and
    // the same 0 credits, so the answer does not give away which names exist.
    QTest::newRow("wrong password") << request("demo", "pW", "0711") << int(Result::BadLogin) << qint64(0)
                                    << QStringList();
    QTest::newRow("unknown account") << request("nobody", "pw", "0711") << int(Result::BadLogin) << qint64(0)
                                     << QStringList();
    QTest::newRow("no usable recipient") << request("demo", "pw", "x,+") << int(Result::NoRecipient) << qint64(0)
                                         << QStringList();
}

void TestStore::acceptsDebitsAndQueues()
{
    QFETCH(Request, sent);
    QFETCH(int, code);
    QFETCH(qint64, creditsLeft);
    QFETCH(QStringList, queued);

    const auto store = open();
    QVERIFY(store);
    addDemo(*store, 5);
    const Verdict verdict = storesteps::accept(*store, sent);
    QCOMPARE(int(verdict.code), code);
    // Holds in both directions: a refused request must carry a reason, and any other outcome must
    // carry none.
    QCOMPARE(verdict.reason.isEmpty(), verdict.code != Result::Refused);
    QCOMPARE(verdict.creditsLeft, creditsLeft);
    const qint64 charged = verdict.code == Result::Accepted ? verdict.cost : 0;
    QCOMPARE(balance(*store, "demo"), 5 - charged);
    const QList<ReportRow> rows = store->books().report({}, {}).value_or(QList<ReportRow>());
    QStringList recipients;
    for (const ReportRow &row : rows) {
        recipients.append(row.recipient);
        QCOMPARE(row.state, RowState::Queued);
        QCOMPARE(row.account, QStringLiteral("demo"));
        // A message's cost is spread evenly over its rows. Two recipients at 1 credit make 2, and
        // the ringtone's single row carries all 3. Without rows the loop does not run, and the
        // comparison of recipients below covers that case.
        QCOMPARE(row.credits * rows.size(), charged);
        QCOMPARE(row.coding, codingName(planMessage(kindOf(sent), sent.message).coding));
    }
    QCOMPARE(recipients, queued);
}

// takeDue() marks the rows it gives out, so a row goes to one taker until an answer or a requeue
// frees it. The marks are kept in the database, which is why they bind a second Store as well.
void TestStore::handsEachRowOnOnce()
{
    const auto store = open();
    QVERIFY(store);
    addDemo(*store, 10);
    QCOMPARE(storesteps::accept(*store, request("demo", "pw", "01,02,03", "Fish %26 chips")).code, Result::Accepted);
    // One millisecond past the clock puts this after the accept even when both fall in the same
    // millisecond, so the rows count as due.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() + 1;
    // The limit of 2 leaves one of the three rows behind, and more says so. The second call takes
    // that last row and reports more as false, although its limit of 5 was not reached.
    const DueRows first = store->queue().takeDue(2, now);
    QCOMPARE(first.rows.size(), 2);
    QVERIFY(first.more);
    QCOMPARE(first.rows.at(0).recipient, QStringLiteral("01"));
    QCOMPARE(first.rows.at(0).text, QStringLiteral("Fish & chips"));
    // The plan made at accept comes back with the row, so the backend never plans again.
    QCOMPARE(first.rows.at(0).coding, Coding::Gsm7);
    QCOMPARE(first.rows.at(0).parts, 1);
    QCOMPARE(first.rows.at(0).message, first.rows.at(1).message);
    const DueRows second = store->queue().takeDue(5, now);
    QCOMPARE(second.rows.size(), 1);
    QCOMPARE(second.rows.at(0).recipient, QStringLiteral("03"));
    QVERIFY(!second.more);
    QCOMPARE(store->queue().takeDue(5, now).rows.size(), 0);

    // A second store on the same place (another gateway) finds nothing left to take.
    const auto other = open();
    QVERIFY(other);
    QCOMPARE(other->queue().takeDue(5, now).rows.size(), 0);

    // The GSM 7-bit alphabet has the capital Ç but not ç (U+00E7), so the text needs UCS-2. One
    // UCS-2 part holds 70 characters, and 71 are one too many, which makes two parts.
    QCOMPARE(storesteps::accept(*store, request("demo", "pw", "04", QString(71, QChar(0x00E7)))).code,
             Result::Accepted);
    const QList<Outgoing> ucs2 = store->queue().takeDue(10, QDateTime::currentMSecsSinceEpoch() + 1).rows;
    QCOMPARE(ucs2.size(), 1);
    QCOMPARE(ucs2.first().coding, Coding::Ucs2);
    QCOMPARE(ucs2.first().parts, 2);
}

void TestStore::refundsFailedReportsWhenAsked_data()
{
    QTest::addColumn<bool>("refund");
    QTest::addColumn<qint64>("left");
    // 10 credits, four rows of one credit each: one delivered, one failed twice, one expired, one buffered.
    QTest::newRow("refund-failed = no") << false << qint64(6);
    // Four sends leave 6 of the 10 credits. With refunds on exactly one credit comes back, which
    // makes 7, although a failed and an expired report are both applied.
    QTest::newRow("refund-failed = yes") << true << qint64(7);
}

void TestStore::refundsFailedReportsWhenAsked()
{
    QFETCH(bool, refund);
    QFETCH(qint64, left);
    using Kind = StateChange::Kind;
    const auto store = open();
    QVERIFY(store);
    store->queue().setRefundFailedReports(refund);
    addDemo(*store, 10);
    QCOMPARE(storesteps::accept(*store, request("demo", "pw", "01,02,03,04")).code, Result::Accepted);
    const QList<Outgoing> rows = store->queue().takeDue(10, QDateTime::currentMSecsSinceEpoch() + 1).rows;
    QCOMPARE(rows.size(), 4);
    // Every row gets its backend answer first, because reports are meant for rows that have been
    // submitted. The setting above is in place before any report is applied.
    for (const Outgoing &row : rows)
        QVERIFY(store->queue().applyChanges({{Kind::Submitted, row.id, "ref", ReportState::Unknown, 0}}));
    const auto report = [&](qint64 id, ReportState state) {
        return store->queue().applyChanges({{Kind::Reported, id, "why", state, 0}});
    };
    using Applied = std::optional<QList<bool>>;
    QCOMPARE(report(rows[0].id, ReportState::Delivered), Applied(QList<bool>{true}));
    QCOMPARE(report(rows[1].id, ReportState::Failed), Applied(QList<bool>{true}));
    // A second report of the same failure changes nothing, and gives nothing back twice.
    QCOMPARE(report(rows[1].id, ReportState::Failed), Applied(QList<bool>{false}));
    QCOMPARE(report(rows[2].id, ReportState::Expired), Applied(QList<bool>{true}));
    QCOMPARE(report(rows[3].id, ReportState::Buffered), Applied(QList<bool>{true}));
    QCOMPARE(balance(*store, "demo"), left);
}

void TestStore::recordsBackendAnswersAndReports()
{
    using Kind = StateChange::Kind;
    using Applied = std::optional<QList<bool>>;
    const auto store = open();
    QVERIFY(store);
    addDemo(*store, 10);
    QCOMPARE(storesteps::accept(*store, request("demo", "pw", "01,02,03,04")).code, Result::Accepted);
    const qint64 now = QDateTime::currentMSecsSinceEpoch() + 1;
    const QList<Outgoing> rows = store->queue().takeDue(10, now).rows;
    QCOMPARE(rows.size(), 4);
    // applyChanges() answers with one flag per change, in the order given: true where the row
    // changed, false where the change no longer fitted. Comparing with a filled optional also
    // catches a turn that could not be stored.
    QCOMPARE(store->queue().applyChanges({{Kind::Submitted, rows[0].id, "ref-1", ReportState::Unknown, 0},
                                          {Kind::Submitted, rows[1].id, "ref-2", ReportState::Unknown, 0}}),
             Applied(QList<bool>{true, true}));
    QCOMPARE(store->queue().applyChanges({{Kind::Rejected, rows[2].id, "403 Forbidden", ReportState::Failed, 0}}),
             Applied(QList<bool>{true}));
    QCOMPARE(store->queue().applyChanges(
                 {{Kind::Deferred, rows[3].id, "connection refused", ReportState::Unknown, now + 60000}}),
             Applied(QList<bool>{true}));
    QCOMPARE(balance(*store, "demo"), 7); // 10 - 4 + 1 back for the rejected row
    // The deferred row is not due at now, and at exactly now + 60000 it is, so the time of the
    // next try counts as due itself. The call for the later time takes the row again, yet the
    // report below still shows it as queued.
    QCOMPARE(store->queue().takeDue(10, now).rows.size(), 0);
    QCOMPARE(store->queue().takeDue(10, now + 60000).rows.size(), 1);

    // Each report applied alone, in a turn of its own.
    const auto reportAlone = [&](qint64 id, ReportState state, const QString &reason) {
        return store->queue().applyChanges({{Kind::Reported, id, reason, state, 0}});
    };
    QCOMPARE(reportAlone(rows[0].id, ReportState::Delivered, {}), Applied(QList<bool>{true}));
    QCOMPARE(reportAlone(rows[1].id, ReportState::Failed, "absent subscriber"), Applied(QList<bool>{true}));
    // Unknown rows and rows no longer waiting for a report stay as they are.
    QCOMPARE(reportAlone(rows[3].id + 1000, ReportState::Delivered, {}), Applied(QList<bool>{false}));
    QCOMPARE(reportAlone(rows[2].id, ReportState::Delivered, {}), Applied(QList<bool>{false}));
    // A refusal that arrives after the row was delivered must not touch it. Were it applied, it
    // would hand back a credit, and the balance at the end would be 8 instead of 7.
    QCOMPARE(store->queue().applyChanges({{Kind::Rejected, rows[0].id, "late", ReportState::Failed, 0}}),
             Applied(QList<bool>{false}));

    const QList<ReportRow> report = store->books().report({}, {}).value_or(QList<ReportRow>());
    QCOMPARE(report.size(), 4);
    QCOMPARE(rowStateName(report[0].state), QStringLiteral("delivered"));
    QCOMPARE(rowStateName(report[1].state), QStringLiteral("failed"));
    QCOMPARE(report[1].reason, QStringLiteral("absent subscriber"));
    QCOMPARE(rowStateName(report[2].state), QStringLiteral("failed"));
    QCOMPARE(report[2].reason, QStringLiteral("403 Forbidden"));
    QCOMPARE(rowStateName(report[3].state), QStringLiteral("queued"));
    QCOMPARE(balance(*store, "demo"), 7);
}

void TestStore::appliesOneTurnOfChangesTogether()
{
    using Kind = StateChange::Kind;
    const auto store = open();
    QVERIFY(store);
    addDemo(*store, 10);
    QCOMPARE(storesteps::accept(*store, request("demo", "pw", "01,02,03,04,05")).code, Result::Accepted);
    const qint64 now = QDateTime::currentMSecsSinceEpoch() + 1;
    const QList<Outgoing> rows = store->queue().takeDue(10, now).rows;
    QCOMPARE(rows.size(), 5);
    const qint64 unknown = rows[4].id + 1000;
    // What one turn of the event loop may bring, in the order it came: answers, reports that overtake
    // an answer, reports for rows that are finished or unknown, a refusal, a retry.
    const std::optional<QList<bool>> applied = store->queue().applyChanges({
        {Kind::Submitted, rows[0].id, "ref-1", ReportState::Unknown, 0},
        {Kind::Submitted, rows[1].id, "ref-2", ReportState::Unknown, 0},
        {Kind::Reported, rows[0].id, {}, ReportState::Delivered, 0},
        {Kind::Reported, rows[1].id, "absent subscriber", ReportState::Failed, 0},
        {Kind::Reported, rows[2].id, {}, ReportState::Delivered, 0},
        {Kind::Submitted, rows[2].id, "ref-3", ReportState::Unknown, 0},
        {Kind::Reported, unknown, {}, ReportState::Delivered, 0},
        {Kind::Rejected, rows[3].id, "403 Forbidden", ReportState::Failed, 0},
        {Kind::Reported, rows[3].id, {}, ReportState::Delivered, 0},
        {Kind::Deferred, rows[4].id, "connection refused", ReportState::Unknown, now + 60000},
    });
    // Each change sees the ones before it in the list. The report for rows[2] comes ahead of its
    // answer and still delivers the row, so the Submitted that follows finds it finished and gives
    // false. rows[3] is refused first, so its later report gives false.
    QCOMPARE(applied, (QList<bool>{true, true, true, true, true, false, false, true, false, true}));
    QCOMPARE(states(*store), (QStringList{"delivered", "failed", "delivered", "failed", "queued"}));
    QCOMPARE(balance(*store, "demo"), 6); // 10 - 5 + 1 back for the refused row
    QCOMPARE(store->queue().takeDue(10, now).rows.size(), 0);
    QCOMPARE(store->queue().takeDue(10, now + 60000).rows.size(), 1);
    // An empty turn succeeds with an empty list. It must not give an empty optional, which is a
    // different value.
    QCOMPARE(store->queue().applyChanges({}), std::optional<QList<bool>>(QList<bool>{}));
}

// expire() takes a cutoff and ends the rows still queued that were accepted before it. Each
// expired row gives its credit back, so running it again must find nothing, or the account would
// be credited twice.
void TestStore::expiresUndeliveredAndRefunds()
{
    const auto store = open();
    QVERIFY(store);
    addDemo(*store, 10);
    QCOMPARE(storesteps::accept(*store, request("demo", "pw", "01,02,03")).code, Result::Accepted);
    const qint64 now = QDateTime::currentMSecsSinceEpoch() + 1;
    const QList<Outgoing> rows = store->queue().takeDue(1, now).rows;
    QCOMPARE(store->queue().applyChanges({{StateChange::Kind::Submitted, rows[0].id, "ref", ReportState::Unknown, 0}}),
             std::optional<QList<bool>>(QList<bool>{true}));
    // A cutoff one hour back lies before the accept, so nothing has waited long enough yet.
    QCOMPARE(store->queue().expire(now - 3600000), 0);
    QCOMPARE(store->queue().expire(now + 1), 2); // the submitted row is the SMSC's now, not ours to expire
    QCOMPARE(states(*store), (QStringList{"submitted", "expired", "expired"}));
    // Three sends leave 7 and the two expired rows give back 2. The submitted row stays paid for.
    QCOMPARE(balance(*store, "demo"), 9);
    QCOMPARE(store->queue().expire(now + 1), 0);
}

void TestStore::requeuesInterruptedHandOversMarked()
{
    {
        const auto store = open();
        QVERIFY(store);
        addDemo(*store, 10);
        QCOMPARE(storesteps::accept(*store, request("demo", "pw", "01,02")).code, Result::Accepted);
        // Takes one row and records no answer for it, so the mark is still set when the store
        // closes at the end of the block.
        QCOMPARE(store->queue().takeDue(1, QDateTime::currentMSecsSinceEpoch() + 1).rows.size(), 1);
        // The gateway stops here, mid hand-over.
    }
    const auto store = open();
    QVERIFY(store);
    // Only the row that had been handed over is freed and marked, hence the 1. The mark tells that
    // the message may already have gone out once. The second row was never taken and stays plain.
    QCOMPARE(store->queue().requeueInterrupted(), 1);
    QCOMPARE(states(*store), (QStringList{"queued+resent", "queued"}));
    QCOMPARE(store->queue().takeDue(10, QDateTime::currentMSecsSinceEpoch() + 1).rows.size(), 2);
}

void TestStore::concurrentAcceptsNeverOverspend()
{
    {
        const auto store = open();
        QVERIFY(store);
        addDemo(*store, 20);
    }
    // 4 threads with 15 sends each make 60 sends of one credit against 20 credits, so exactly 20
    // may pass and 40 must be refused, in whatever order the threads run.
    constexpr int threads = 4;
    constexpr int sendsEach = 15;
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            // Every worker opens a store of its own, because a Qt SQL connection may only be used
            // in the thread that created it. The outcome is counted and judged later on the main
            // thread, since a QtTest check here would leave only the lambda.
            Store store;
            QString why;
            if (!store.open(m_settings, &why)) {
                // A worker that cannot open its store counts all its sends as other, so the check
                // for zero below fails and not merely the totals.
                other += sendsEach;
                return;
            }
            for (int i = 0; i < sendsEach; ++i) {
                const Result code = storesteps::accept(store, request("demo", "pw", "0711")).code;
                // The conditional picks one of the three counters and ++ raises that one. A send
                // that fails for another reason, such as a store that is busy for too long, lands
                // in other and must not happen.
                ++(code == Result::Accepted ? accepted : code == Result::NoCredits ? refused : other);
            }
        });
    }
    // The threads use the counters on this stack by reference, and destroying a thread that was
    // not joined ends the process. So they are joined before the first check that may return.
    for (std::thread &worker : workers)
        worker.join();
    QCOMPARE(other.load(), 0);
    QCOMPARE(accepted.load(), 20);
    QCOMPARE(refused.load(), threads * sendsEach - 20);
    const auto store = open();
    QVERIFY(store);
    QCOMPARE(balance(*store, "demo"), 0);
    QCOMPARE(states(*store).size(), 20);
}

void TestStore::groupedAcceptUndoesOnlyWhatFails_data()
{
    QTest::addColumn<QString>("recipients"); // of the request in the middle
    QTest::addColumn<bool>("staleHash");
    QTest::addColumn<int>("code");
    QTest::addColumn<qint64>("creditsLeft");

    QTest::newRow("a statement fails") << "0722,0666" << false << int(Result::NotStored) << qint64(0);
    // The first request of the group has already taken one of the 5 credits. The middle one finds
    // 4 and needs 5, and it reports the 4.
    QTest::newRow("not enough credits") << "01,02,03,04,05" << false << int(Result::NoCredits) << qint64(4);
    QTest::newRow("password changed meanwhile") << "0722" << true << int(Result::BadLogin) << qint64(0);
}

// Three charges go through one debitAndQueue() and the middle one fails in a different way per
// data row. The neighbours must be stored and paid as if it had not been there, which also covers
// rows it had written before it failed.
void TestStore::groupedAcceptUndoesOnlyWhatFails()
{
    QFETCH_GLOBAL(bool, postgres);
    QFETCH(QString, recipients);
    QFETCH(bool, staleHash);
    QFETCH(int, code);
    QFETCH(qint64, creditsLeft);

    const auto store = open();
    QVERIFY(store);
    addDemo(*store, 5);
    // The store refuses any row for 0666, halfway through queueing a message.
    if (postgres) {
        QVERIFY(rawExec(m_settings,
                        "CREATE FUNCTION refuse_0666() RETURNS trigger AS $$ BEGIN"
                        " IF NEW.recipient = '0666' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$"
                        " LANGUAGE plpgsql"));
        QVERIFY(rawExec(m_settings,
                        "CREATE TRIGGER refuse_0666 BEFORE INSERT ON recipients FOR EACH ROW"
                        " EXECUTE FUNCTION refuse_0666()"));
    } else {
        QVERIFY(rawExec(m_settings,
                        "CREATE TRIGGER refuse_0666 BEFORE INSERT ON recipients"
                        " WHEN NEW.recipient = '0666' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    QByteArray hash;
    // The stored hash goes into each charge. A charge priced with another hash than the account
    // now has is turned down as BadLogin, so a password changed between pricing and debit does not
    // let the send through.
    QCOMPARE(store->intake().passwordHash("demo", &hash), Intake::Lookup::Found);
    QList<Charge> charges{
        price(request("demo", "pw", "0711"), hash),
        price(request("demo", "pw", recipients), staleHash ? hashPassword("old", HashCost::Minimal) : hash),
        price(request("demo", "pw", "0733"), hash),
    };
    store->intake().debitAndQueue(charges);
    QCOMPARE(int(charges[0].verdict.code), int(Result::Accepted));
    QCOMPARE(charges[0].verdict.creditsLeft, 4);
    QCOMPARE(int(charges[1].verdict.code), code);
    QCOMPARE(charges[1].verdict.creditsLeft, creditsLeft);
    QCOMPARE(int(charges[2].verdict.code), int(Result::Accepted));
    // 5 - 1 - 1 = 3: the third charge starts from the balance the first one left, with the middle
    // one's debit undone. In the trigger case 0722 is missing from the queue as well, though its
    // insert came before the one that failed.
    QCOMPARE(charges[2].verdict.creditsLeft, 3);
    QCOMPARE(balance(*store, "demo"), 3);
    QStringList queued;
    for (const ReportRow &row : store->books().report({}, {}).value_or(QList<ReportRow>()))
        queued.append(row.recipient);
    QCOMPARE(queued, (QStringList{"0711", "0733"}));
}

void TestStore::syncsCommittedAcceptsOnAWorker()
{
    QFETCH_GLOBAL(bool, postgres);
    const auto store = open();
    QVERIFY(store);
    if (postgres) {
        QCOMPARE(store->writeAheadLog(), QString()); // the server makes each commit durable itself
        return;
    }
    // SQLite keeps its write-ahead log beside the database under the same name with "-wal" added.
    QCOMPARE(store->writeAheadLog(), m_settings.path + "-wal");
    addDemo(*store, 5);
    QByteArray hash;
    QCOMPARE(store->intake().passwordHash("demo", &hash), Intake::Lookup::Found);
    QList<Charge> charges{price(request("demo", "pw", "0711"), hash)};
    // With this mode the commit leaves the sync to the caller, so an accept is not yet certain to
    // survive a power cut when the call returns. The DiskSync below has to be asked after the
    // commit, or it may miss it.
    store->intake().debitAndQueue(charges, Intake::Commit::SyncedByCaller);
    QCOMPARE(int(charges[0].verdict.code), int(Result::Accepted));

    // Answers come from the event loop, never from inside after(); the second asker shares or follows.
    DiskSync sync(store->writeAheadLog(), store->databaseFile());
    QStringList answers;
    sync.after([&](bool synced, const QString &why) { answers.append(synced ? "first synced" : why); });
    sync.after([&](bool synced, const QString &why) { answers.append(synced ? "second synced" : why); });
    QCOMPARE(answers, QStringList());
    // QTRY_COMPARE runs the event loop until the list matches or time is up, which is what lets
    // the callbacks arrive. The comparison also fixes their order: first asked, first answered.
    QTRY_COMPARE(answers, (QStringList{"first synced", "second synced"}));

    // With no descriptor left, an accept still commits and the sync still runs: it keeps open what it
    // needs (running out of descriptors is no disk failure).
    {
        // Every descriptor this process may have, taken; all given back when the block ends. A plain
        // destructor: the sanitizers' checks of a virtual call need a descriptor of their own.
        struct Exhausted {
            // The limits found at the start. The destructor puts them back and closes the held
            // descriptors also when a check returns early, so later tests can open files again.
            rlimit before{};
            std::vector<int> held;
            ~Exhausted()
            {
                for (const int fd : held)
                    ::close(fd);
                ::setrlimit(RLIMIT_NOFILE, &before);
            }
        } exhausted;
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &exhausted.before), 0);
        rlimit low = exhausted.before;
        // A soft limit of 1024 stays as it is and one of a million becomes 4096, so the loop below
        // ends soon. The hard limit is left alone, so the old soft limit can be set again without
        // special rights.
        low.rlim_cur = std::min<rlim_t>(exhausted.before.rlim_cur, 4096);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        // Room for as many descriptors as the limit allows, so the vector does not have to grow
        // while they are being used up.
        exhausted.held.reserve(4096);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            exhausted.held.push_back(fd);
        // The loop ends at the first open() that fails. EMFILE shows that it failed for the limit
        // of this process and not for some other reason. It has to be read before another call can
        // change errno.
        QCOMPARE(errno, EMFILE);
        QList<Charge> more{price(request("demo", "pw", "0722"), hash)};
        store->intake().debitAndQueue(more, Intake::Commit::SyncedByCaller);
        QCOMPARE(int(more[0].verdict.code), int(Result::Accepted));
        QString outcome;
        sync.after([&](bool synced, const QString &why) { outcome = synced ? QStringLiteral("synced") : why; });
        // The wait stands inside the block on purpose: the descriptors are given back at its end,
        // so the answer has to arrive while there are still none.
        QTRY_COMPARE(outcome, QStringLiteral("synced"));
    }

    // A store whose files are gone cannot be synced: the asker hears why.
    DiskSync lost(m_dir->filePath("gone/store.db-wal"), m_dir->filePath("gone/store.db"));
    QString why;
    lost.after([&](bool synced, const QString &reason) { why = synced ? QStringLiteral("synced") : reason; });
    // Waits for an answer of any kind and checks afterwards that it was not a success, so that a
    // wrong outcome is told apart from no answer at all.
    QTRY_VERIFY(!why.isEmpty());
    QVERIFY2(why != u"synced", qPrintable(why));
}

namespace {

QStringList recipientsOf(const DueRows &due)
{
    QStringList recipients;
    for (const Outgoing &row : due.rows)
        recipients.append(row.recipient);
    return recipients;
}

} // namespace

// A send too large for one turn: stored a slice at a time where nobody sees it, accepted with its
// debit in one step, then queued a slice at a time; an opt-out that comes in between is honoured.
void TestStore::stagesLargeSendOutOfSightUntilAccepted()
{
    const auto store = open();
    QVERIFY(store);
    addDemo(*store, 10);
    QByteArray hash;
    QCOMPARE(store->intake().passwordHash("demo", &hash), Intake::Lookup::Found);
    // This opt-out is there before the staging begins, the one for 0755 further down comes after
    // the accept. The two are handled at different points: add() leaves the recipient out,
    // release() suppresses the row.
    QCOMPARE(store->inbox().addOptOut("0733", "demo"), std::optional<bool>(true));
    Charge charge = price(request("demo", "pw", "0711,0722,0733,0744,0755"), hash);
    QCOMPARE(charge.verdict.code, Result::Accepted);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const std::optional<qint64> message = store->staging().begin(charge, now);
    QVERIFY(message);
    QStringList optedOut;
    // A recipient who opted out is not stored but appended to optedOut. The list is shared by both
    // calls and the second does not clear it, so at the end it holds the names from every slice.
    QVERIFY(store->staging().add(*message, charge, {"0711", "0722", "0733"}, now, &optedOut));
    QVERIFY(store->staging().add(*message, charge, {"0744", "0755"}, now, &optedOut));
    QCOMPARE(optedOut, QStringList{"0733"});

    // Staged: in no report, not due, nothing to queue yet, and not stale.
    QVERIFY(states(*store).isEmpty());
    QVERIFY(store->queue().takeDue(10, now + 1000).rows.isEmpty());
    QCOMPARE(store->staging().release(10, now), std::optional<int>(0));
    QCOMPARE(store->staging().drop(10, now + 1000), std::optional<int>(0));

    // Accepted, debited for the four stored; shown queued, but due only once they join the queue.
    charge.staged = *message;
    // charge was priced for five recipients, of which four were stored. The caller has to bring
    // recipients and cost down to these before the debit, or the account would pay for 0733 too:
    // 10 - 4 = 6. The id in staged points the accept at the rows already there.
    charge.verdict.recipients = QStringList{"0711", "0722", "0744", "0755"};
    charge.verdict.cost = 4;
    QList<Charge> charges{charge};
    store->intake().debitAndQueue(charges);
    QCOMPARE(charges.first().verdict.code, Result::Accepted);
    QCOMPARE(charges.first().verdict.creditsLeft, 6);
    QCOMPARE(states(*store), QStringList(4, QStringLiteral("queued")));
    QVERIFY(store->queue().takeDue(10, now + 1000).rows.isEmpty());

    // 0755 asks for no more messages before its row joins the queue: suppressed, its credit back.
    QCOMPARE(store->inbox().addOptOut("0755", "demo"), std::optional<bool>(true));
    // The limit counts rows: four rows go as 3, then 1, then 0. The suppressed row is among them,
    // so the result is the number dealt with and not the number that will be sent. A 0 means there
    // is nothing left to do.
    QCOMPARE(store->staging().release(3, now), std::optional<int>(3));
    QCOMPARE(store->staging().release(3, now), std::optional<int>(1));
    QCOMPARE(store->staging().release(3, now), std::optional<int>(0));
    QCOMPARE(states(*store), (QStringList{"queued", "queued", "queued", "suppressed"}));
    QCOMPARE(balance(*store, "demo"), 7);
    QCOMPARE(recipientsOf(store->queue().takeDue(10, now + 1000)), (QStringList{"0711", "0722", "0744"}));

    // The same staging cannot be accepted twice.
    QList<Charge> again{charge};
    store->intake().debitAndQueue(again);
    QCOMPARE(again.first().verdict.code, Result::NotStored);
    QCOMPARE(balance(*store, "demo"), 7);
}

// Stagings never accepted (a gateway stopped, or the send was refused) are deleted, a slice at a time,
// once stale; one still under way is left alone, and an accept that comes too late debits nothing.
void TestStore::dropsStagingNobodyAccepted()
{
    const auto store = open();
    QVERIFY(store);
    addDemo(*store, 10);
    QByteArray hash;
    QCOMPARE(store->intake().passwordHash("demo", &hash), Intake::Lookup::Found);
    const Charge charge = price(request("demo", "pw", "0711,0722,0733"), hash);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Stages the same three recipients as if at the given time. The 0 stands for a failure and
    // cannot be mistaken for a message, because ids start at 1.
    const auto stage = [&](qint64 at) {
        const std::optional<qint64> message = store->staging().begin(charge, at);
        QStringList optedOut;
        return message && store->staging().add(*message, charge, {"0711", "0722", "0733"}, at, &optedOut) ? *message
                                                                                                          : qint64(0);
    };
    // One millisecond beyond the limit, so this one is stale by age alone. The next two are
    // equally young, and what sets them apart is that one is abandoned, which makes it ready to
    // drop at once.
    const qint64 stale = stage(now - Staging::staleAfterMs - 1);
    const qint64 refused = stage(now);
    const qint64 underWay = stage(now);
    QVERIFY(stale && refused && underWay);
    QVERIFY(store->staging().abandon(refused));

    // Two stagings of three rows are ready to go, six rows in all: 4, then 2, then 0. The limit
    // counts recipient rows and may cut through a message, which the next call then finishes.
    QCOMPARE(store->staging().drop(4, now), std::optional<int>(4));
    QCOMPARE(store->staging().drop(4, now), std::optional<int>(2));
    QCOMPARE(store->staging().drop(4, now), std::optional<int>(0));
    // The messages go along with their recipients. The one left belongs to the staging under way,
    // with its three rows untouched.
    QCOMPARE(rawValue(m_settings, QStringLiteral("SELECT COUNT(*) FROM messages")).toInt(), 1);
    QCOMPARE(rawValue(m_settings, QStringLiteral("SELECT COUNT(*) FROM recipients WHERE message_id = %1").arg(underWay))
                 .toInt(),
             3);

    // Plays a gateway that comes back after its staging was dropped. The charge itself is in
    // order, so the refusal can only come from the missing staging, and the 10 credits stay.
    Charge late = charge;
    late.staged = stale;
    QList<Charge> charges{late};
    store->intake().debitAndQueue(charges);
    QCOMPARE(charges.first().verdict.code, Result::NotStored);
    QCOMPARE(balance(*store, "demo"), 10);
    QVERIFY(states(*store).isEmpty());
}

// Makes a main() with a QCoreApplication, which needs no display but has the event loop that
// DiskSync's answers depend on. The include below is needed because the Q_OBJECT class is defined
// in a .cpp file and its moc output has to be compiled with it.
QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
