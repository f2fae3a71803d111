// The dispatcher between a real SQLite store and a backend the test scripts, on a clock the test moves
// (Dispatcher::Settings::now), so no case waits for a retry or an expiry: the wait between tries
// doubling up to its cap, the expiry that gives the credits back, and changes of state the store
// refuses for a while and takes later.
#include "auth/passwords.h"
#include "delivery/dispatcher.h"
#include "ledger/store.h"
#include "storesteps.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace server;

namespace {

// Answers every row as told, at once, and keeps the test's clock reading of each hand-over.
class ScriptedBackend : public DeliveryBackend
{
public:
    enum class Answer { Submit, Defer };

    explicit ScriptedBackend(const qint64 &clock)
        : m_clock(clock)
    {
    }

    [[nodiscard]] int capacity() const override { return 10; }
    void submit(const Outgoing &message) override
    {
        handedOnAt.append(m_clock);
        row = message.id;
        if (answer == Answer::Defer)
            emit deferred(message.id, QStringLiteral("smsbox busy"));
        else
            emit submitted(message.id, QStringLiteral("ref-%1").arg(message.id));
    }

    Answer answer = Answer::Defer;
    QList<qint64> handedOnAt;
    qint64 row = 0; // the last one handed on

private:
    const qint64 &m_clock;
};

} // namespace

class TestDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void retryWaitDoublesToItsCapThenTheRowExpires();
    void keepsChangesTheStoreRefusesUntilItTakesThem();

private:
    [[nodiscard]] Dispatcher::Settings settings();
    // Runs statements on a connection of the test's own to the store file, beside the store's.
    [[nodiscard]] bool storeSql(const QStringList &statements);
    [[nodiscard]] QStringList states();
    [[nodiscard]] qint64 credits();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Store> m_store;
    qint64 m_clock = 0;
    QStringList m_log;
};

void TestDispatcher::initTestCase()
{
    QVERIFY(initPasswords());
}

// One message to one recipient, accepted just now; the test's clock starts just after it.
void TestDispatcher::init()
{
    m_log.clear();
    m_store.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = std::make_unique<Store>();
    StoreSettings place;
    place.path = m_dir->filePath(QStringLiteral("store.db"));
    QString why;
    QVERIFY2(m_store->open(place, &why), qPrintable(why));
    QCOMPARE(m_store->books().addAccount("demo", hashPassword("pw", HashCost::Minimal), 10), Books::Change::Done);
    Request request;
    request.user = QStringLiteral("demo");
    request.password = QStringLiteral("pw");
    request.recipients = QStringLiteral("07700900001");
    request.message = QStringLiteral("Hello");
    request.sender = QStringLiteral("Shop");
    QCOMPARE(storesteps::accept(*m_store, request).code, Result::Accepted);
    m_clock = QDateTime::currentMSecsSinceEpoch() + 1;
}

Dispatcher::Settings TestDispatcher::settings()
{
    Dispatcher::Settings settings;
    settings.retryFirstMs = 1000;
    settings.retryCapMs = 8000;
    settings.expiryMs = 60000;
    settings.pollMs = 10; // expiry and what is due are looked at on every turn or two of the event loop
    settings.now = [this] { return m_clock; };
    return settings;
}

bool TestDispatcher::storeSql(const QStringList &statements)
{
    return storesteps::sqliteStatements(m_dir->filePath(QStringLiteral("store.db")), statements);
}

QStringList TestDispatcher::states()
{
    QStringList states;
    for (const ReportRow &row : m_store->books().report({}, {}).value_or(QList<ReportRow>()))
        states.append(rowStateName(row.state));
    return states;
}

qint64 TestDispatcher::credits()
{
    for (const AccountEntry &account : m_store->books().accounts().value_or(QList<AccountEntry>())) {
        if (account.name == u"demo")
            return account.credits;
    }
    return -1;
}

// A row the backend keeps deferring is tried again after 1, 2, 4 and 8 s, then every 8 s (the cap),
// never a millisecond early; the operator hears of the first deferral and of each at the cap. A day
// (here a minute) after it was accepted, the row expires and its credit goes back.
void TestDispatcher::retryWaitDoublesToItsCapThenTheRowExpires()
{
    ScriptedBackend backend(m_clock);
    Dispatcher dispatcher(*m_store, &backend, settings());
    QObject::connect(&dispatcher, &Dispatcher::logLine, &dispatcher, [this](const QString &line) { m_log << line; });
    const qint64 accepted = m_clock;
    dispatcher.start();
    QCOMPARE(backend.handedOnAt, QList<qint64>{accepted});

    const QList<qint64> waits{1000, 2000, 4000, 8000, 8000, 8000};
    for (qsizetype i = 0; i < waits.size(); ++i) {
        // Once this turn's changes are written, the row waits for its next try.
        QTRY_COMPARE(m_store->queue().nextDueMs(), std::optional<qint64>(m_clock + waits[i]));
        if (i + 1 == waits.size())
            break;
        m_clock += waits[i] - 1;
        dispatcher.drain();
        QCOMPARE(backend.handedOnAt.size(), i + 1);
        m_clock += 1;
        dispatcher.drain();
        QCOMPARE(backend.handedOnAt.size(), i + 2);
    }
    const QString deferred = QStringLiteral("message row %1 not handed on (smsbox busy); retrying in %2 s");
    const qint64 row = backend.row;
    QCOMPARE(m_log,
             (QStringList{deferred.arg(row).arg(1), deferred.arg(row).arg(8), deferred.arg(row).arg(8),
                          deferred.arg(row).arg(8)}));
    QCOMPARE(states(), QStringList{"queued"});
    QCOMPARE(credits(), 9);

    m_log.clear();
    m_clock = accepted + 60000 + 1000;
    QTRY_COMPARE(states(), QStringList{"expired"});
    QCOMPARE(m_log, QStringList{"1 messages expired undelivered; their credits went back"});
    QCOMPARE(credits(), 10);
    QVERIFY(!m_store->queue().nextDueMs());
}

// The store refuses to record that the backend took the row (a trigger of the test's own stands for a
// locked or failing database): the change is kept and tried again, the operator is told once, and
// told again when the store takes it.
void TestDispatcher::keepsChangesTheStoreRefusesUntilItTakesThem()
{
    QVERIFY(storeSql({"CREATE TABLE test_hold (why TEXT)", "INSERT INTO test_hold VALUES ('held')",
                      "CREATE TRIGGER test_holds BEFORE UPDATE OF state ON recipients WHEN EXISTS (SELECT 1 FROM "
                      "test_hold) BEGIN SELECT RAISE(ABORT, 'held by the test'); END"}));
    ScriptedBackend backend(m_clock);
    backend.answer = ScriptedBackend::Answer::Submit;
    Dispatcher dispatcher(*m_store, &backend, settings());
    QObject::connect(&dispatcher, &Dispatcher::logLine, &dispatcher, [this](const QString &line) { m_log << line; });
    dispatcher.start();
    QTRY_COMPARE(m_log.size(), 1);
    QVERIFY2(m_log.first().startsWith("cannot record 1 changes of state yet: "), qPrintable(m_log.first()));
    QVERIFY2(m_log.first().contains("held by the test"), qPrintable(m_log.first()));
    dispatcher.flush();
    dispatcher.flush();
    QCOMPARE(m_log.size(), 1); // said once while it lasts
    QCOMPARE(states(), QStringList{"queued"});
    QCOMPARE(backend.handedOnAt.size(), 1); // a row being handed on is not handed on again meanwhile

    QVERIFY(storeSql({"DELETE FROM test_hold"}));
    QTRY_COMPARE(states(), QStringList{"submitted"});
    QCOMPARE(m_log.mid(1), QStringList{"changes of state recorded again"});
    QCOMPARE(backend.handedOnAt.size(), 1);
    QCOMPARE(credits(), 9);
}

QTEST_GUILESS_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
