// velmora-gateway when its SQLite store lets it down, and after a stop in the middle of a hand-over,
// each brought about on purpose: a store that refuses a message (the client is told "05" and keeps its
// credits), a disk that cannot make an accept durable (the gateway stops without answering), and rows
// left marked as being handed on (they go out again, marked resent).
#include "auth/passwords.h"
#include "gatewayprocess.h"
#include "gatewayrun.h"
#include "ledger/store.h"
#include "storesteps.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int waitMs = 20000;

using testfiles::outboxLines;
using testfiles::writeFile;

// What the gateway sent back on one connection, up to its close.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(waitMs))
        return "<no connection>";
    socket.write(request);
    QByteArray received;
    QDeadlineTimer deadline(waitMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        received += socket.readAll();
    }
    return received + socket.readAll();
}

QByteArray request(const QByteArray &numbers)
{
    return "user=demo&pass=pw&smsto=" + numbers + "&smsmsg=Hello&smsfrom=Shop|";
}

QByteArray lastLine(const QByteArray &received)
{
    const QList<QByteArray> lines = received.trimmed().split('\n');
    return lines.last().trimmed();
}

} // namespace

class TestStoreFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(server::initPasswords()); }
    void init();
    void answersNotStoredWhileTheStoreRefuses();
    void stopsWithoutAnsweringWhenTheDiskCannotSync();
    void resendsRowsCaughtMidHandOver();

private:
    [[nodiscard]] QString path(const QString &name) const { return m_dir->filePath(name); }
    // Runs statements on a connection of the test's own to the store file, beside the gateway's.
    [[nodiscard]] bool storeSql(const QStringList &statements);
    [[nodiscard]] QByteArray credits();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_config;
};

void TestStoreFailures::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_config = path(QStringLiteral("gateway.ini"));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("out")));
    QVERIFY(writeFile(m_config,
                      "[gateway]\nlisten = 127.0.0.1:0\n[store]\npath = store.db\n"
                      "[delivery]\noutbox = out/outbox.jsonl\nretry-first = 200ms\n"));
    const Finished added = runProgram({"account", "add", "demo", "--credits", "10", "--config", m_config}, "pw");
    QVERIFY2(added.status == 0, added.err.constData());
}

bool TestStoreFailures::storeSql(const QStringList &statements)
{
    return storesteps::sqliteStatements(path(QStringLiteral("store.db")), statements);
}

QByteArray TestStoreFailures::credits()
{
    return runProgram({"account", "list", "--config", m_config}).out;
}

// A store that refuses the rows of a message (here a trigger of the test's own, as a full disk or a
// broken database would): the client reads "05", no credit is taken, nothing is queued, and the
// gateway goes on taking messages once the store takes them again.
void TestStoreFailures::answersNotStoredWhileTheStoreRefuses()
{
    QVERIFY(storeSql({"CREATE TABLE test_refusal (why TEXT)", "INSERT INTO test_refusal VALUES ('held by the test')",
                      "CREATE TRIGGER test_refuses BEFORE INSERT ON recipients WHEN EXISTS (SELECT 1 FROM "
                      "test_refusal) BEGIN SELECT RAISE(ABORT, 'the store refuses this row'); END"}));
    GatewayProcess gateway(QStringLiteral(VELMORA_GATEWAY_PROGRAM), {"--config", m_config});
    QVERIFY(gateway.waitReady());

    QCOMPARE(lastLine(exchange(gateway.port(), request("07700900001,07700900002"))),
             QByteArray("05 Message could not be stored, no credits taken"));
    QTRY_VERIFY_WITH_TIMEOUT(gateway.out().contains("cannot store a message: "), waitMs);
    QVERIFY2(gateway.out().contains("the store refuses this row"), gateway.out().constData());
    QVERIFY2(gateway.out().contains(": 05 Message could not be stored, no credits taken"), gateway.out().constData());
    QCOMPARE(credits(), QByteArray("demo 10\n"));
    QCOMPARE(runProgram({"report", "--json", "--config", m_config}).out, QByteArray());

    QVERIFY(storeSql({"DELETE FROM test_refusal"}));
    QCOMPARE(lastLine(exchange(gateway.port(), request("07700900001"))),
             QByteArray("00 Accepted, queued ok 9 Credits left"));
    QTRY_COMPARE_WITH_TIMEOUT(outboxLines(path("out/outbox.jsonl")).size(), 1, waitMs);
    QVERIFY(gateway.running());
}

// The message is committed, but the disk cannot say it would outlive a power cut: the write-ahead
// log's name leads to a socket now (SQLite keeps writing to the log it has open), so it cannot be
// opened to sync. No client may be told either way: the gateway stops, exit status 1, the request
// unanswered.
void TestStoreFailures::stopsWithoutAnsweringWhenTheDiskCannotSync()
{
    GatewayProcess gateway(QStringLiteral(VELMORA_GATEWAY_PROGRAM), {"--config", m_config});
    QVERIFY(gateway.waitReady());
    const QString log = path(QStringLiteral("store.db-wal"));
    QVERIFY2(QFile::exists(log), "the gateway's store has no write-ahead log to sync");
    QVERIFY(QFile::remove(log));
    QLocalServer socket;
    QVERIFY2(socket.listen(log), qPrintable(socket.errorString()));

    const QByteArray received = exchange(gateway.port(), request("07700900001"));
    QVERIFY(gateway.waitFinished());
    QCOMPARE(gateway.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(gateway.process().exitCode(), 1);
    QVERIFY2(!received.contains("Accepted") && !received.contains("05 "), received.constData());
    QVERIFY2(gateway.out().contains("cannot sync the store to disk (No such device or address): stopping without "
                                    "answering 1 requests"),
             gateway.out().constData());
    QVERIFY2(!gateway.out().contains("demo: 00"), gateway.out().constData());
}

// Rows the gateway had taken to hand on when it stopped (here left so by the test, as a kill at that
// moment leaves them): the next start queues them again, says so, and marks them resent; both rows
// go out, and the report shows which one may arrive twice.
void TestStoreFailures::resendsRowsCaughtMidHandOver()
{
    {
        server::Store store;
        server::StoreSettings settings;
        settings.path = path(QStringLiteral("store.db"));
        QString why;
        QVERIFY2(store.open(settings, &why), qPrintable(why));
        server::Request sent;
        sent.user = QStringLiteral("demo");
        sent.password = QStringLiteral("pw");
        sent.recipients = QStringLiteral("07700900001,07700900002");
        sent.message = QStringLiteral("Hello");
        sent.sender = QStringLiteral("Shop");
        QCOMPARE(storesteps::accept(store, sent).code, server::Result::Accepted);
        // The first row is taken to be handed on, and the gateway "stops" before the backend answers.
        const QList<server::Outgoing> taken = store.queue().takeDue(1, QDateTime::currentMSecsSinceEpoch() + 1000).rows;
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken.first().recipient, QStringLiteral("07700900001"));
    }

    GatewayProcess gateway(QStringLiteral(VELMORA_GATEWAY_PROGRAM), {"--config", m_config});
    QVERIFY(gateway.waitReady());
    QTRY_VERIFY_WITH_TIMEOUT(gateway.out().contains("velmora-gateway: 1 messages were being handed on when the "
                                                    "gateway last stopped: queued again, marked as resent (they may "
                                                    "arrive twice)"),
                             waitMs);
    QStringList handedOn;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            handedOn.clear();
            for (const QJsonObject &line : outboxLines(path("out/outbox.jsonl"))) {
                for (const QJsonValue recipient : line.value("recipients").toArray())
                    handedOn.append(recipient.toString());
            }
            handedOn.sort();
            return handedOn.size() >= 2;
        }(),
        waitMs);
    QCOMPARE(handedOn, (QStringList{"07700900001", "07700900002"}));
    QVERIFY(gateway.stop());

    QStringList report;
    for (const QByteArray &line : runProgram({"report", "--json", "--config", m_config}).out.trimmed().split('\n')) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        report.append(row.value("recipient").toString() + " " + row.value("state").toString()
                      + (row.value("resent").toBool() ? " resent" : ""));
    }
    report.sort();
    QCOMPARE(report, (QStringList{"07700900001 submitted resent", "07700900002 submitted"}));
    QCOMPARE(credits(), QByteArray("demo 8\n"));
}

QTEST_GUILESS_MAIN(TestStoreFailures)
#include "tst_storefailures.moc"
