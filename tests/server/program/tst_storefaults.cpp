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

#include <sys/stat.h>

using testfiles::readFile;
using testfiles::writeFile;

// Builds a small real store in a fresh temporary folder, harms or locks it, then runs the gateway
// and its commands as separate programs and judges them by exit status, output and the store's
// bytes. QtTest calls init() before each data row, so folder and configuration are new each time
// and damage done for one row can't reach the next. The store tests share fillStore(), whose 1000
// credits and 150 recipients explain the figures 850 and 150 expected later. Every connection the
// test opens itself must be closed before a program is run on the file.
class TestStoreFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void refusesDamagedStore_data();
    void refusesDamagedStore();
    void readsStoreItCannotWrite();
    void refusesBadAccountNames_data();
    void refusesBadAccountNames();
    void escapesClientText();
    void warnsOfOpenPasswordFiles_data();
    void warnsOfOpenPasswordFiles();

private:
    [[nodiscard]] QString path(const QString &name) const { return m_dir->filePath(name); }
    // A store with one account and one message to 150 recipients, closed (its log folded in).
    [[nodiscard]] bool fillStore();
    // The first page of the table: its root, which every read of the table passes through.
    [[nodiscard]] qint64 rootPageOffset(const QString &table);

    // Owns the folder of the current row. Assigning a new one in init() deletes the previous
    // folder with all its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_config;
};

void TestStoreFaults::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_config = path(QStringLiteral("gateway.ini"));
    // The store's path is relative while the tests open path("store.db") themselves, so both mean
    // one file only as long as the programs look for it beside the configuration. Port 0 lets the
    // system choose a free port.
    QVERIFY(writeFile(m_config,
                      "[gateway]\nlisten = 127.0.0.1:0\n[store]\npath = store.db\n"
                      "[delivery]\noutbox = outbox.jsonl\n"));
}

// Goes through the server's own classes, not a program, so the store has the tables and rows the
// gateway itself would make. The local Store is destroyed on return, which is what closes the file
// before a test damages it or locks it.
bool TestStoreFaults::fillStore()
{
    server::Store store;
    QString why;
    server::StoreSettings settings;
    settings.path = path(QStringLiteral("store.db"));
    // The password is hashed at the cost the opened store gives, so open() has to come first; the
    // || chain keeps that order and stops at the first failure.
    if (!store.open(settings, &why)
        || store.books().addAccount(QStringLiteral("demo"),
                                    server::hashPassword(QStringLiteral("pw"), store.hashCost()), 1000)
            != server::Books::Change::Done)
        return false;
    QStringList numbers;
    // Gives 07700900100 to 07700900249, all different. Each costs one credit for this short text,
    // which leaves 1000 - 150 = 850.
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

// Asks SQLite where the table starts instead of assuming a layout. Returns -1 when the store can't
// be opened or has no such table.
qint64 TestStoreFaults::rootPageOffset(const QString &table)
{
    qint64 offset = -1;
    {
        // A named connection of its own, kept in an inner block: the database and query objects
        // must be gone before removeDatabase(), or Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pages"));
        db.setDatabaseName(path(QStringLiteral("store.db")));
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("PRAGMA page_size")) && query.next()) {
            const qint64 size = query.value(0).toLongLong();
            query.prepare(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = :name"));
            query.bindValue(QStringLiteral(":name"), table);
            // SQLite counts pages from 1, so root page 5 with pages of 4096 bytes starts at (5 -
            // 1) * 4096 = 16384. Page 1 holds the schema, so a table's offset is above 0, as the
            // caller checks.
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

    // An overwritten page is noticed only by a command that reads that table: the list needs
    // accounts and not recipients, the report the other way round.
    QTest::newRow("accounts page overwritten") << "accounts" << false << true << false;
    QTest::newRow("recipients page overwritten") << "recipients" << false << false << true;
    // A missing table fails both reading commands, even when it is one whose overwritten page the
    // account list gets past.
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
    // Shows that the store is sound before it is harmed, with one JSON line for each recipient;
    // later failures then come from the damage alone.
    QCOMPARE(runProgram({"report", "--json", "--config", m_config}).out.count('\n'), 150);
    if (drop) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("drop"));
            db.setDatabaseName(path(QStringLiteral("store.db")));
            QVERIFY(db.open());
            // A table name can't be a bound value in SQL, so it is put into the text; it comes
            // from the fixed rows above. The temporary query ends with the statement, before the
            // connection is removed.
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("DROP TABLE %1").arg(table)));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("drop"));
    } else {
        const qint64 offset = rootPageOffset(table);
        QVERIFY(offset > 0);
        QFile file(path(QStringLiteral("store.db")));
        // ReadWrite keeps the rest of the file, where WriteOnly alone would empty it. The file
        // object closes at the end of this block, so the bytes are written out before the copy
        // below is read.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(offset));
        QCOMPARE(file.write(QByteArray(4096, char(0xa5))), qint64(4096));
    }
    // Taken after the damage and before the first program runs, so the comparison at the end
    // covers all four runs.
    const QByteArray damaged = readFile(path(QStringLiteral("store.db")));

    const Finished gateway = runProgram({"--config", m_config});
    QCOMPARE(gateway.status, 1);
    QVERIFY2(gateway.err.contains("damaged") && gateway.err.contains(".recover"), gateway.err.constData());
    // The store has to be checked before the port is opened: no client may reach a gateway that is
    // about to give up.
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
    // Fails in every row, also where a reading command succeeds: with the accounts page
    // overwritten the report still works, and with the recipients page overwritten the list does.
    QCOMPARE(credit.status, 1);
    QVERIFY2(credit.err.contains("damaged"), credit.err.constData());
    // Nothing tried to mend or change the file.
    QCOMPARE(readFile(path(QStringLiteral("store.db"))), damaged);
}

void TestStoreFaults::readsStoreItCannotWrite()
{
    // Permission bits don't hold root back, so the test means something only for an ordinary user.
    VELMORA_RUN_UNPRIVILEGED(QStringLiteral(VELMORA_GATEWAY_PROGRAM));
    QVERIFY(fillStore());
    const QString store = path(QStringLiteral("store.db"));
    QVERIFY(QFile::setPermissions(store, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Without write permission on the folder SQLite can't create a journal or log beside the
    // store. Read stays for listing the folder, execute for reaching the files in it.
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
    // simplified() turns each run of spaces and line ends into one space, so the widths of the
    // columns don't matter.
    QVERIFY2(report.out.simplified().contains("queued 150 150"), report.out.constData());
    // A command that would change it says why it cannot.
    QCOMPARE(runProgram({"account", "credit", "demo", "1", "--config", m_config}).status, 1);

    QCOMPARE(readFile(store), before);
    // Catches a file left beside the store, which comparing the store's own bytes would miss.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), filesBefore);
}

void TestStoreFaults::refusesBadAccountNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("terminal title") << "\x1b]0;owned\x07";
    // The list prints a name and its credits on a line, so with 5 credits this one account would
    // look like two: "demo 5" and "root 5".
    QTest::newRow("fake line") << "demo 5\nroot";
    // A request is made of fields such as user=...&pass=..., so an & in a name would begin another
    // field.
    QTest::newRow("password field") << "shop&pass=x";
    QTest::newRow("space at the end") << "shop ";
    // One more than the longest name allowed, 64.
    QTest::newRow("65 characters") << QString(65, u'a');
}

void TestStoreFaults::refusesBadAccountNames()
{
    QFETCH(QString, name);
    const Finished add = runProgram({"account", "add", name, "--credits", "5", "--config", m_config}, "pw");
    // Status 2 is for a bad argument, apart from the 1 that a store which can't be used gives.
    QCOMPARE(add.status, 2);
    QVERIFY2(add.err.contains("an account name is 1 to 64 printable characters"), add.err.constData());
    // The message may not carry the name's escape character to the terminal in raw form.
    QVERIFY2(!add.err.contains('\x1b') && add.err.count('\n') >= 1, add.err.constData());
    // The gateway's own option takes name:password:credits and must apply the same rule. None of
    // the names holds a colon, so each reaches the check whole.
    const Finished memory = runProgram({"--account", name + QStringLiteral(":pw:5")});
    QCOMPARE(memory.status, 2);
    QVERIFY2(memory.err.contains("an account name is"), memory.err.constData());
    QCOMPARE(runProgram({"account", "list", "--config", m_config}).status, 1); // no store was made
}

// A name made before names were checked, and a sender and text with control characters, as the
// commands print them: escaped, one line per account and per row.
void TestStoreFaults::escapesClientText()
{
    {
        server::Store store;
        QString why;
        server::StoreSettings settings;
        settings.path = path(QStringLiteral("store.db"));
        QVERIFY2(store.open(settings, &why), qPrintable(why));
        const QString name = QStringLiteral("\x1b]0;owned\x07\nroot");
        // The store itself takes a name that the command refuses, which is how the test gets an
        // old name into it. One message to one recipient then takes the 9 credits to 8.
        QCOMPARE(store.books().addAccount(name, server::hashPassword(QStringLiteral("pw"), store.hashCost()), 9),
                 server::Books::Change::Done);
        server::Request request;
        request.user = name;
        request.password = QStringLiteral("pw");
        request.recipients = QStringLiteral("07700900001");
        request.message = QStringLiteral("line one\r\nfake row\x1b[2J");
        request.sender = QStringLiteral("Shop");
        QCOMPARE(storesteps::accept(store, request).code, server::Result::Accepted);
    }
    {
        // The gateway refuses such a sender today; a row stored before it did still holds one.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older-row"));
        db.setDatabaseName(path(QStringLiteral("store.db")));
        QVERIFY(db.open());
        QSqlQuery older(db);
        // Writes S, the escape character and [31m. There is no WHERE because the store holds a
        // single message.
        QVERIFY(older.exec(QStringLiteral("UPDATE messages SET sender = 'S' || char(27) || '[31m'")));
        // An empty query replaces the used one, so nothing still holds the connection when it is
        // closed and removed.
        older = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("older-row"));
    const Finished list = runProgram({"account", "list", "--config", m_config});
    QCOMPARE(list.status, 0);
    // The escape character comes out as \e, the bell as \x07 and the line end inside the name as
    // \n, all printable; the only real line end is the last.
    QCOMPARE(list.out, QByteArray("\\e]0;owned\\x07\\nroot 8\n"));
    const Finished report = runProgram({"report", "--config", m_config});
    QCOMPARE(report.status, 0);
    QVERIFY2(!report.out.contains('\x1b') && !report.out.contains('\r'), report.out.constData());
    // Gives the heading, the one row, and an empty piece after the final line end. A raw line end
    // in the text would put "fake row" into the third piece.
    const QList<QByteArray> lines = report.out.split('\n');
    QVERIFY2(lines.at(1).contains("S\\e[31m") && lines.at(1).contains("line one\\r\\nf"), lines.at(1).constData());
    QVERIFY2(lines.at(2).isEmpty(), report.out.constData()); // the row is one line
}

void TestStoreFaults::warnsOfOpenPasswordFiles_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("warning");       // for account add's --password-file; empty: none
    QTest::addColumn<QByteArray>("configWarning"); // for a file the configuration names; empty: none

    QTest::newRow("owner only") << 0600 << QByteArray() << QByteArray();
    // The service reads its password files through its group, as the README sets them up.
    QTest::newRow("own group reads") << 0640 << QByteArray("other users can read the password file") << QByteArray();
    QTest::newRow("others read") << 0644 << QByteArray("other users can read the password file")
                                 << QByteArray("other users can read the password file");
    // Group write without group read: the wording names only changing, and the group's allowance
    // in a configuration covers reading alone, so both places warn.
    QTest::newRow("group writes") << 0620 << QByteArray("other users can change the password file")
                                  << QByteArray("other users can change the password file");
    QTest::newRow("everyone both") << 0666 << QByteArray("other users can read and change the password file")
                                   << QByteArray("other users can read and change the password file");
}

void TestStoreFaults::warnsOfOpenPasswordFiles()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, warning);
    QFETCH(QByteArray, configWarning);
    const QString secret = path(QStringLiteral("secret"));
    QVERIFY(writeFile(secret, "Pw0rd\n"));
    // Set after the file is written, since the mode of a newly created file depends on the umask
    // and chmod() gives exactly these bits.
    QVERIFY(::chmod(QFile::encodeName(secret).constData(), mode_t(mode)) == 0);
    const Finished add
        = runProgram({"account", "add", "demo", "--credits", "1", "--password-file", secret, "--config", m_config});
    // An open password file is only warned about: the account is added whatever the mode.
    QCOMPARE(add.status, 0);
    // Compared as two booleans, so a warning that should not be there fails the row as a missing
    // one does.
    QCOMPARE(add.err.contains("warning: "), !warning.isEmpty());
    if (!warning.isEmpty())
        QVERIFY2(add.err.contains(warning + " \"" + secret.toUtf8() + "\"; make it readable by you alone"),
                 add.err.constData());
    // Replaces the configuration that the add command used. The password file is named relatively
    // here, yet the warning is expected to give its full path.
    QVERIFY(writeFile(m_config,
                      "[gateway]\nlisten = 192.0.2.1:0\n[store]\npath = store.db\n[delivery]\nbackend = "
                      "kannel\n[kannel]\nusername = u\npassword-file = secret\n"));
    // An address never this machine's: the gateway reads its configuration, warns, and cannot listen.
    const Finished gateway = runProgram({"--config", m_config});
    // The status is 1 in every row, with or without a warning, so it comes from the address and
    // says nothing about the file's mode.
    QCOMPARE(gateway.status, 1);
    QCOMPARE(gateway.err.contains("warning: other users"), !configWarning.isEmpty());
    if (!configWarning.isEmpty())
        QVERIFY2(gateway.err.contains("velmora-gateway: warning: " + configWarning + " \"" + secret.toUtf8()
                                      + "\"; make it readable by its owner and this program's group alone"),
                 gateway.err.constData());
}

QTEST_GUILESS_MAIN(TestStoreFaults)
#include "tst_storefaults.moc"
