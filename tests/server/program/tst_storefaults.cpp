// velmora-gateway and its commands on a SQLite store that is damaged or that they may not change: the
// gateway refuses to start and says how to recover, the commands end with the store's error, and the
// commands that only read work without writing a byte.
#include "gatewayrun.h"
#include "ledger/store.h"
#include "storesteps.h"
#include "testfiles.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using testfiles::readFile;
using testfiles::writeFile;

class TestStoreFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void refusesDamagedStore_data();
    void refusesDamagedStore();
    void readsStoreItCannotWrite();

private:
    [[nodiscard]] QString path(const QString &name) const { return m_dir->filePath(name); }
    // A store with one account and one message to 150 recipients, closed (its log folded in).
    [[nodiscard]] bool fillStore();
    // The first page of the table: its root, which every read of the table passes through.
    [[nodiscard]] qint64 rootPageOffset(const QString &table);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_config;
};

void TestStoreFaults::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_config = path(QStringLiteral("gateway.ini"));
    QVERIFY(writeFile(m_config,
                      "[gateway]\nlisten = 127.0.0.1:0\n[store]\npath = store.db\n"
                      "[delivery]\noutbox = outbox.jsonl\n"));
}

bool TestStoreFaults::fillStore()
{
    server::Store store;
    QString why;
    server::StoreSettings settings;
    settings.path = path(QStringLiteral("store.db"));
    if (!store.open(settings, &why)
        || store.books().addAccount(QStringLiteral("demo"),
                                    server::hashPassword(QStringLiteral("pw"), store.hashCost()), 1000)
            != server::Books::Change::Done)
        return false;
    QStringList numbers;
    for (int i = 0; i < 150; ++i)
        numbers.append(QStringLiteral("07700900%1").arg(100 + i));
    server::Request request;
    request.user = QStringLiteral("demo");
    request.password = QStringLiteral("pw");
    request.recipients = numbers.join(u',');
    request.message = QStringLiteral("Fish & chips");
    request.sender = QStringLiteral("Shop");
    return storesteps::accept(store, request).code == server::Result::Accepted;
}

qint64 TestStoreFaults::rootPageOffset(const QString &table)
{
    qint64 offset = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pages"));
        db.setDatabaseName(path(QStringLiteral("store.db")));
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("PRAGMA page_size")) && query.next()) {
            const qint64 size = query.value(0).toLongLong();
            query.prepare(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = :name"));
            query.bindValue(QStringLiteral(":name"), table);
            if (query.exec() && query.next())
                offset = (query.value(0).toLongLong() - 1) * size;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pages"));
    return offset;
}

void TestStoreFaults::refusesDamagedStore_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("drop");        // else its root page is overwritten
    QTest::addColumn<bool>("listFails");   // account list
    QTest::addColumn<bool>("reportFails"); // report

    QTest::newRow("accounts page overwritten") << "accounts" << false << true << false;
    QTest::newRow("recipients page overwritten") << "recipients" << false << false << true;
    QTest::newRow("recipients table dropped") << "recipients" << true << true << true;
    QTest::newRow("secrets table dropped") << "secrets" << true << true << true;
}

void TestStoreFaults::refusesDamagedStore()
{
    QFETCH(QString, table);
    QFETCH(bool, drop);
    QFETCH(bool, listFails);
    QFETCH(bool, reportFails);
    QVERIFY(fillStore());
    QCOMPARE(runProgram({"report", "--json", "--config", m_config}).out.count('\n'), 150);
    if (drop) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("drop"));
            db.setDatabaseName(path(QStringLiteral("store.db")));
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("DROP TABLE %1").arg(table)));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("drop"));
    } else {
        const qint64 offset = rootPageOffset(table);
        QVERIFY(offset > 0);
        QFile file(path(QStringLiteral("store.db")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(offset));
        QCOMPARE(file.write(QByteArray(4096, char(0xa5))), qint64(4096));
    }
    const QByteArray damaged = readFile(path(QStringLiteral("store.db")));

    const Finished gateway = runProgram({"--config", m_config});
    QCOMPARE(gateway.status, 1);
    QVERIFY2(gateway.err.contains("damaged") && gateway.err.contains(".recover"), gateway.err.constData());
    QVERIFY2(!gateway.out.contains("listening"), gateway.out.constData());

    const Finished list = runProgram({"account", "list", "--config", m_config});
    QCOMPARE(list.status, listFails ? 1 : 0);
    if (listFails)
        QVERIFY2(list.err.contains("damaged"), list.err.constData());
    else
        QCOMPARE(list.out, QByteArray("demo 850\n"));

    const Finished report = runProgram({"report", "--json", "--config", m_config});
    QCOMPARE(report.status, reportFails ? 1 : 0);
    if (reportFails)
        QVERIFY2(report.err.contains("damaged"), report.err.constData());
    else
        QCOMPARE(report.out.count('\n'), 150);
    // A command that changes the store checks it whole first.
    const Finished credit = runProgram({"account", "credit", "demo", "1", "--config", m_config});
    QCOMPARE(credit.status, 1);
    QVERIFY2(credit.err.contains("damaged"), credit.err.constData());
    // Nothing tried to mend or change the file.
    QCOMPARE(readFile(path(QStringLiteral("store.db"))), damaged);
}

void TestStoreFaults::readsStoreItCannotWrite()
{
    VELMORA_RUN_UNPRIVILEGED();
    QVERIFY(fillStore());
    const QString store = path(QStringLiteral("store.db"));
    QVERIFY(QFile::setPermissions(store, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    // The folder writable again whatever the outcome, so that it can be removed.
    const std::shared_ptr<void> writable(nullptr, [this](void *) {
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    const QByteArray before = readFile(store);
    const QStringList filesBefore = QDir(m_dir->path()).entryList(QDir::Files);

    const Finished list = runProgram({"account", "list", "--config", m_config});
    QCOMPARE(list.status, 0);
    QCOMPARE(list.out, QByteArray("demo 850\n"));
    const Finished report = runProgram({"report", "--config", m_config});
    QVERIFY2(report.status == 0, report.err.constData());
    QVERIFY2(report.out.simplified().contains("queued 150 150"), report.out.constData());
    // A command that would change it says why it cannot.
    QCOMPARE(runProgram({"account", "credit", "demo", "1", "--config", m_config}).status, 1);

    QCOMPARE(readFile(store), before);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), filesBefore);
}

QTEST_GUILESS_MAIN(TestStoreFaults)
#include "tst_storefaults.moc"
