// velmora-gateway with a lasting store, as a program: its configuration file, the account and report
// commands, concurrent sends on one account, a kill -9 in the middle of a burst, the defences
// against bad clients, and numbers in one form with [numbers]. Every case runs on SQLite and, where the test run has a cluster, PostgreSQL.
#include "closedport.h"
#include "gatewayprocess.h"
#include "gatewayrun.h"
#include "inbound/rules.h"
#include "ledger/store.h"
#include "storeplaces.h"
#include "testfiles.h"
#include "timelimits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

constexpr int waitMs = 20000;

QByteArray request(const QByteArray &password, const QByteArray &numbers, const QByteArray &text)
{
    return "user=demo&pass=" + password + "&smsto=" + numbers + "&smsmsg=" + text + "&smsfrom=Shop|";
}

using testfiles::outboxLines;
using testfiles::readFile;
using testfiles::writeFile;

// One run of the gateway; ended with SIGTERM (or as the test says) when the test is done with it.
class Gateway : public GatewayProcess
{
public:
    explicit Gateway(const QStringList &arguments)
        : GatewayProcess(QStringLiteral(VELMORA_GATEWAY_PROGRAM), arguments)
    {
    }
};

// Many clients at once: each connects, sends its request and keeps what comes back until closed.
class Clients
{
public:
    struct Client {
        std::unique_ptr<QTcpSocket> socket;
        QByteArray request;
        QByteArray received;
        bool done = false;
    };

    // From another loopback address when given, as another client machine would be.
    void add(quint16 port, const QByteArray &request, const QHostAddress &from = {})
    {
        auto client = std::make_unique<Client>();
        client->socket = std::make_unique<QTcpSocket>();
        client->request = request;
        Client *raw = client.get();
        QObject::connect(raw->socket.get(), &QTcpSocket::connected, raw->socket.get(),
                         [raw] { raw->socket->write(raw->request); });
        QObject::connect(raw->socket.get(), &QTcpSocket::readyRead, raw->socket.get(),
                         [raw] { raw->received += raw->socket->readAll(); });
        const auto finish = [this, raw] {
            if (raw->done)
                return;
            raw->done = true;
            ++finished;
            if (onFinished)
                onFinished(*raw);
        };
        QObject::connect(raw->socket.get(), &QTcpSocket::disconnected, raw->socket.get(), finish);
        QObject::connect(raw->socket.get(), &QTcpSocket::errorOccurred, raw->socket.get(), finish);
        if (!from.isNull())
            raw->socket->bind(from);
        raw->socket->connectToHost(QHostAddress::LocalHost, port);
        m_clients.push_back(std::move(client));
    }

    // Until every client is connected and has handed its whole request to the system.
    [[nodiscard]] bool waitSent()
    {
        return QTest::qWaitFor(
            [&] {
                return std::all_of(m_clients.cbegin(), m_clients.cend(), [](const auto &client) {
                    return client->socket->state() == QAbstractSocket::ConnectedState
                        && client->socket->bytesToWrite() == 0;
                });
            },
            waitMs);
    }
    [[nodiscard]] bool waitAll()
    {
        return QTest::qWaitFor([&] { return finished == int(m_clients.size()); }, waitMs * 3);
    }
    [[nodiscard]] const std::vector<std::unique_ptr<Client>> &all() const { return m_clients; }

    int finished = 0;
    std::function<void(const Client &)> onFinished;

private:
    std::vector<std::unique_ptr<Client>> m_clients;
};

// The resident memory of a process, in KiB; -1 when it cannot be read.
qint64 residentKiB(qint64 pid)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Sends head, then up to 8 MiB of filler while no answer has come; gives what came back.
QByteArray pour(quint16 port, const QByteArray &head)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(waitMs))
        return "(no connection)";
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { answer += socket.readAll(); });
    socket.write(head);
    const QByteArray chunk(64 * 1024, 'x');
    qint64 sent = 0;
    [[maybe_unused]] const bool done = QTest::qWaitFor(
        [&] {
            if (socket.state() != QAbstractSocket::ConnectedState || answer.contains("\r\n\r\n"))
                return true;
            if (sent < 8 * 1024 * 1024 && socket.bytesToWrite() < chunk.size()) {
                socket.write(chunk);
                sent += chunk.size();
            }
            return false;
        },
        waitMs);
    return answer + socket.readAll();
}

QByteArray resultOf(const QByteArray &received)
{
    const QList<QByteArray> lines = received.split('\n');
    return lines.size() >= 3 ? lines.at(2).trimmed() : QByteArray();
}

} // namespace

class TestLedger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();

    void managesAccounts();
    void reportsEveryRecipient();
    void concurrentSendsNeverOverspend();
    void killDuringBurstLosesNothing();
    void setsPartialOutboxLineAside();
    void closesIdleAndCrowdingConnections();
    void warnsWhenListeningBeyondLoopback();
    void takesDeliveryReportsOnlyWithStoreToken();
    void servesAgainAfterStoreOutage();
    void marksRowsWithoutReportUnknown();
    void screensNumbersAtAccept();
    void keepsOptOutsWhenNumbersTurnOn();
    void operatorManagesOptOuts();
    void boundsGuessingAndServesHonestSends();
    void endsPromptlyWithChecksQueued();
    void printsKannelServiceGroup();
    void honoursIncomingStopStartAndHelp();
    void keepsAnsweredIncomingMessageThroughKill();
    void takesLargeSendInSlices();

private:
    // The gateway's Kannel backend points at a closed port, so rows wait in the queue; incoming
    // messages are posted to its inbound URL as Kannel's sms-service would.
    [[nodiscard]] QString kannelConfig(quint16 kannelPort);
    [[nodiscard]] QString inboundUrl(const QByteArray &out);
    int postIncoming(const QString &url, const QByteArray &from, const QByteArray &text);
    [[nodiscard]] QList<QJsonObject> reportRows(const QStringList &extra = {});
    [[nodiscard]] QString writeConfig(const QByteArray &more = {});
    [[nodiscard]] bool addDemo(qint64 credits);
    [[nodiscard]] QString path(const QString &name) const { return m_dir->filePath(name); }

    int httpStatus(const QString &url);

    std::unique_ptr<QTemporaryDir> m_dir;
    server::StoreSettings m_settings;
    QNetworkAccessManager m_network;
    QByteArray m_storeSection;
    QString m_config;
};

void TestLedger::initTestCase_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

void TestLedger::init()
{
    QFETCH_GLOBAL(bool, postgres);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_storeSection = "[store]\npath = store.db\n";
    m_settings = server::StoreSettings();
    m_settings.path = path(QStringLiteral("store.db"));
    if (postgres) {
        std::optional<server::StoreSettings> settings;
        VELMORA_STORE_PLACE(settings);
        m_settings = *settings;
        m_storeSection = "[store]\ndriver = postgresql\nhost = " + settings->host.toUtf8()
            + "\nport = " + QByteArray::number(settings->port) + "\ndatabase = " + settings->database.toUtf8()
            + "\nuser = " + settings->user.toUtf8() + "\npassword-file = " + settings->passwordFile.toUtf8() + "\n";
    }
    m_config = writeConfig();
}

QString TestLedger::writeConfig(const QByteArray &more)
{
    const QString config = path(QStringLiteral("gateway.ini"));
    // The outbox is named relative to the configuration file.
    writeFile(config,
              "[gateway]\nlisten = 127.0.0.1:0\n" + m_storeSection
                  + "[delivery]\noutbox = out/outbox.jsonl\n"
                    "retry-first = 200ms\n"
                  + more);
    QDir(m_dir->path()).mkpath(QStringLiteral("out"));
    return config;
}

bool TestLedger::addDemo(qint64 credits)
{
    const Finished added
        = runProgram({"account", "add", "demo", "--credits", QString::number(credits), "--config", m_config}, "pw");
    return added.status == 0;
}

void TestLedger::managesAccounts()
{
    const QByteArray password = "Zq7 secret:Pw&";
    QVERIFY(writeFile(path("password"), password + "\n"));
    Finished run = runProgram(
        {"account", "add", "shop", "--credits", "12", "--password-file", path("password"), "--config", m_config});
    QCOMPARE(run.status, 0);
    QVERIFY(addDemo(30));
    QCOMPARE(runProgram({"account", "add", "demo", "--credits", "1", "--config", m_config}, "x").status, 1);
    run = runProgram({"account", "add", "other", "--credits", "1", "--config", m_config});
    QCOMPARE(run.status, 1); // no password anywhere and no terminal to ask on
    QVERIFY2(run.err.contains("no password"), run.err.constData());
    QCOMPARE(runProgram({"account", "add", "x", "--credits", "1", "--password", "pw", "--config", m_config}).status, 2);

    QCOMPARE(runProgram({"account", "credit", "shop", "-5", "--config", m_config}).out, QByteArray("shop 7\n"));
    QCOMPARE(runProgram({"account", "credit", "shop", "-50", "--config", m_config}).out, QByteArray("shop 0\n"));
    QCOMPARE(runProgram({"account", "credit", "shop", "4", "--config", m_config}).out, QByteArray("shop 4\n"));
    QCOMPARE(runProgram({"account", "credit", "nobody", "4", "--config", m_config}).status, 1);
    QCOMPARE(runProgram({"account", "list", "--config", m_config}).out, QByteArray("demo 30\nshop 4\n"));
    QCOMPARE(runProgram({"account", "remove", "demo", "--config", m_config}).status, 0);
    QCOMPARE(runProgram({"account", "remove", "demo", "--config", m_config}).status, 1);
    QCOMPARE(runProgram({"account", "list", "--config", m_config}).out, QByteArray("shop 4\n"));

    // The password from the file logs in; the store never holds it in the clear.
    Gateway gateway({"--config", m_config});
    QVERIFY(gateway.waitReady());
    Clients clients;
    clients.add(gateway.port(), "user=shop&pass=" + password + "&smsto=0711&smsmsg=Hi&smsfrom=S|");
    QVERIFY(clients.waitAll());
    QCOMPARE(resultOf(clients.all().front()->received), QByteArray("00 Accepted, queued ok 3 Credits left"));
    QFETCH_GLOBAL(bool, postgres);
    if (!postgres) {
        const QByteArray store = readFile(path("store.db")) + readFile(path("store.db-wal"));
        QVERIFY(store.contains("$argon2id$"));
        QVERIFY(!store.contains(password));
        QCOMPARE(QFile(path("store.db")).permissions() & QFileDevice::Permissions(0x0077), QFileDevice::Permissions());
    }
}

void TestLedger::reportsEveryRecipient()
{
    QVERIFY(addDemo(10));
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    {
        Gateway gateway({"--config", m_config});
        QVERIFY(gateway.waitReady());
        Clients clients;
        clients.add(gateway.port(), request("pw", "07700900001,07700900002", "Fish %26 chips"));
        QVERIFY(clients.waitAll());
        QTRY_COMPARE_WITH_TIMEOUT(outboxLines(path("out/outbox.jsonl")).size(), 1, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            runProgram({"report", "--state", "submitted", "--json", "--config", m_config}).out.count('\n') == 2,
            waitMs);
    }
    const Finished json = runProgram({"report", "--json", "--config", m_config});
    QCOMPARE(json.status, 0);
    const QList<QByteArray> lines = json.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines.at(0)).object();
    QCOMPARE(first.keys(),
             (QStringList{"account", "coding", "credits", "kind", "message", "parts", "reason", "recipient", "resent",
                          "sender", "state", "text", "time", "updated"}));
    QCOMPARE(first.value("text").toString(), QStringLiteral("Fish & chips"));
    QVERIFY(first.value("message").toInteger() > 0);
    QCOMPARE(first.value("account").toString(), QStringLiteral("demo"));
    QCOMPARE(first.value("recipient").toString(), QStringLiteral("07700900001"));
    QCOMPARE(first.value("kind").toString(), QStringLiteral("text"));
    QCOMPARE(first.value("coding").toString(), QStringLiteral("gsm7"));
    QCOMPARE(first.value("parts").toInt(), 1);
    QCOMPARE(first.value("credits").toInt(), 1);
    QCOMPARE(first.value("state").toString(), QStringLiteral("submitted"));
    QCOMPARE(first.value("resent").toBool(), false);
    const QDateTime time = QDateTime::fromString(first.value("time").toString(), Qt::ISODateWithMs);
    QVERIFY(time >= before && time <= QDateTime::currentDateTimeUtc());
    QVERIFY(QDateTime::fromString(first.value("updated").toString(), Qt::ISODateWithMs) >= time);

    const Finished table = runProgram({"report", "--config", m_config});
    const QList<QByteArray> rows = table.out.trimmed().split('\n');
    // A header, two rows, a blank line, then the totals: their header, submitted, all.
    QCOMPARE(rows.size(), 7);
    QCOMPARE(rows.at(0).simplified(), QByteArray("TIME MSG ACCOUNT SENDER RECIPIENT CREDITS STATE REASON TEXT"));
    const QByteArray number = QByteArray::number(first.value("message").toInteger());
    QVERIFY2(rows.at(2).simplified().contains(" " + number + " demo Shop 07700900002 1 submitted - Fish & chips"),
             rows.at(2).constData());
    QCOMPARE(rows.at(5).simplified(), QByteArray("submitted 2 2"));
    QCOMPARE(rows.at(6).simplified(), QByteArray("all 2 2"));
    for (const QByteArray &row : rows)
        QVERIFY2(QString::fromUtf8(row).size() <= 120, row.constData());
    QCOMPARE(runProgram({"report", "--state", "delivered", "--config", m_config}).out.count('\n'), 4);
    QCOMPARE(runProgram({"report", "--state", "submitted", "--json", "--config", m_config}).out, json.out);
    QCOMPARE(runProgram({"report", "--state", "gone", "--config", m_config}).status, 2);
    QCOMPARE(runProgram({"report", "--json", "--account", "other", "--config", m_config}).out, QByteArray());
    QCOMPARE(runProgram({"report", "--json", "--account", "demo", "--config", m_config}).out, json.out);
    const QString later = QDateTime::currentDateTimeUtc().addSecs(60).toString(Qt::ISODate);
    QCOMPARE(runProgram({"report", "--json", "--since", later, "--config", m_config}).out, QByteArray());
    QCOMPARE(runProgram({"report", "--since", "yesterday", "--config", m_config}).status, 2);
}

void TestLedger::concurrentSendsNeverOverspend()
{
    QVERIFY(addDemo(20));
    // Two gateways on one store, 50 clients at once: 20 can be paid for.
    Gateway first({"--config", m_config});
    Gateway second({"--config", m_config});
    QVERIFY(first.waitReady());
    QVERIFY(second.waitReady());
    Clients clients;
    for (int i = 0; i < 50; ++i)
        clients.add(i % 2 ? first.port() : second.port(),
                    request("pw", "07700900" + QByteArray::number(100 + i), "Hi"));
    QVERIFY(clients.waitAll());
    int accepted = 0;
    int refused = 0;
    QSet<qint64> balances;
    for (const auto &client : clients.all()) {
        const QByteArray result = resultOf(client->received);
        if (result.startsWith("00 Accepted, queued ok ")) {
            ++accepted;
            balances.insert(result.mid(23).split(' ').first().toLongLong());
        } else {
            QVERIFY2(result.startsWith("02 Not enough credits: 1 needed, 0 left"), result.constData());
            ++refused;
        }
    }
    QCOMPARE(accepted, 20);
    QCOMPARE(refused, 30);
    // Every accepted send saw its own balance: no debit was lost or counted twice.
    QCOMPARE(balances, (QSet<qint64>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    QCOMPARE(runProgram({"account", "list", "--config", m_config}).out, QByteArray("demo 0\n"));
    QTRY_COMPARE_WITH_TIMEOUT(outboxLines(path("out/outbox.jsonl")).size(), 20, waitMs);
}

void TestLedger::killDuringBurstLosesNothing()
{
    constexpr int burst = 200;
    constexpr int parallel = 8;
    QVERIFY(addDemo(1000));
    auto gateway = std::make_unique<Gateway>(QStringList{"--config", m_config});
    QVERIFY(gateway->waitReady());
    const quint16 port = gateway->port();

    Clients clients;
    QSet<QByteArray> answered;
    int started = 0;
    const auto startNext = [&] {
        const QByteArray text = "burst " + QByteArray::number(started++);
        clients.add(port, request("pw", "07700900001", text));
    };
    clients.onFinished = [&](const Clients::Client &client) {
        if (resultOf(client.received).startsWith("00 "))
            answered.insert(client.request.mid(client.request.indexOf("smsmsg=") + 7).split('&').first());
        // Halfway through, the gateway is killed without warning; the clients still under way fail.
        if (answered.size() == burst / 2 && gateway->running())
            gateway->stop(SIGKILL);
        if (gateway->running() && started < burst)
            startNext();
    };
    for (int i = 0; i < parallel; ++i)
        startNext();
    QVERIFY(QTest::qWaitFor([&] { return !gateway->running() && clients.finished == started; }, waitMs * 3));
    QVERIFY(answered.size() >= burst / 2);

    // After a restart every message the store took, answered or not, reaches the outbox.
    gateway = std::make_unique<Gateway>(QStringList{"--config", m_config});
    QVERIFY(gateway->waitReady());
    QByteArray json;
    QTRY_VERIFY_WITH_TIMEOUT((json = runProgram({"report", "--json", "--config", m_config}).out,
                              !json.contains("\"queued\"") && !json.isEmpty()),
                             waitMs);
    const int stored = int(json.trimmed().split('\n').size());
    int resent = 0;
    for (const QByteArray &line : json.trimmed().split('\n'))
        resent += QJsonDocument::fromJson(line).object().value("resent").toBool() ? 1 : 0;
    QCOMPARE(runProgram({"account", "list", "--config", m_config}).out,
             "demo " + QByteArray::number(1000 - stored) + "\n");

    QMap<QString, int> copies;
    const QList<QJsonObject> lines = outboxLines(path("out/outbox.jsonl"));
    for (const QJsonObject &line : lines) {
        QVERIFY(!line.isEmpty());
        ++copies[line.value("text").toString()];
    }
    for (const QByteArray &text : std::as_const(answered))
        QVERIFY2(copies.value(QString::fromUtf8(text)) >= 1, text.constData());
    QCOMPARE(copies.size(), stored);
    const int duplicates = int(lines.size()) - int(copies.size());
    QVERIFY(duplicates <= resent);
    qInfo("kill -9 after %d answers: %d messages stored, %d of them handed on again after the restart (marked "
          "resent), %d duplicates in the outbox",
          int(answered.size()), stored, resent, duplicates);
}

void TestLedger::setsPartialOutboxLineAside()
{
    QVERIFY(addDemo(5));
    const QByteArray whole
        = R"({"account":"demo","kind":"text","recipients":["0711"],"text":"old","time":"2026-01-01T00:00:00.000Z"})"
          "\n";
    QVERIFY(writeFile(path("out/outbox.jsonl"), whole + R"({"account":"demo","kind":"te)"));
    Gateway gateway({"--config", m_config});
    QVERIFY(gateway.waitReady());
    QVERIFY2(gateway.err().contains("partial line"), gateway.err().constData());
    QCOMPARE(readFile(path("out/outbox.jsonl.partial")),
             QByteArray(R"({"account":"demo","kind":"te)"
                        "\n"));
    Clients clients;
    clients.add(gateway.port(), request("pw", "0711", "new"));
    QVERIFY(clients.waitAll());
    QTRY_COMPARE_WITH_TIMEOUT(outboxLines(path("out/outbox.jsonl")).size(), 2, waitMs);
    const QList<QJsonObject> lines = outboxLines(path("out/outbox.jsonl"));
    QCOMPARE(lines.at(0).value("text").toString(), QStringLiteral("old"));
    QCOMPARE(lines.at(1).value("text").toString(), QStringLiteral("new"));
    QCOMPARE(QFile(path("out/outbox.jsonl")).permissions() & QFileDevice::Permissions(0x0077),
             QFileDevice::Permissions());
}

void TestLedger::closesIdleAndCrowdingConnections()
{
    QVERIFY(addDemo(5));
    QVERIFY(writeFile(m_config,
                      "[gateway]\nlisten = 127.0.0.1:0\nidle-timeout = 500ms\nmax-connections-per-address = 3\n"
                          + m_storeSection + "[delivery]\noutbox = out/outbox.jsonl\n"));
    Gateway gateway({"--config", m_config});
    QVERIFY(gateway.waitReady());
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, gateway.port());
        QVERIFY(held.back()->waitForConnected(waitMs));
    }
    // The fourth from the same address is closed at once; the others when their time is up.
    QTRY_COMPARE_WITH_TIMEOUT(held[3]->state(), QAbstractSocket::UnconnectedState, waitMs);
    QCOMPARE(held[0]->state(), QAbstractSocket::ConnectedState);
    QVERIFY(gateway.out().contains("127.0.0.1 holds 3 connections that have sent no whole request"));
    for (int i = 0; i < 3; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(held[size_t(i)]->state(), QAbstractSocket::UnconnectedState, waitMs);
    // Room again: a client that sends its request in time is served.
    Clients clients;
    clients.add(gateway.port(), request("pw", "0711", "Hi"));
    QVERIFY(clients.waitAll());
    QCOMPARE(resultOf(clients.all().front()->received), QByteArray("00 Accepted, queued ok 4 Credits left"));

    // A connection whose whole request waits for its password check counts in the check queue, not
    // here: with three such waiting, a fourth connection is still taken and served.
    Clients waiting;
    for (int i = 0; i < 3; ++i)
        waiting.add(gateway.port(),
                    "user=nobody&pass=guess" + QByteArray::number(i) + "&smsto=0711&smsmsg=x&smsfrom=Shop|");
    QVERIFY(waiting.waitSent());
    QTest::qWait(timelimits::within(50)); // read, and waiting for checks that each take their time
    Clients fourth;
    fourth.add(gateway.port(), request("pw", "0722", "Hi"));
    QVERIFY(fourth.waitAll());
    QCOMPARE(resultOf(fourth.all().front()->received), QByteArray("00 Accepted, queued ok 3 Credits left"));
    QVERIFY(waiting.waitAll());
}

void TestLedger::warnsWhenListeningBeyondLoopback()
{
    // An address from the documentation range: never this machine's, so nothing listens or travels.
    const Finished run = runProgram({"--config", m_config, "--listen", "192.0.2.1:0"});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("warning: listening on 192.0.2.1:0, beyond this machine: the Velmora protocol carries "
                              "passwords in clear text"),
             run.err.constData());
}

void TestLedger::takesDeliveryReportsOnlyWithStoreToken()
{
    // Kannel's address is a loopback port nothing listens on, held so: rows wait, reports can still come.
    const ClosedPort closed;
    QVERIFY2(closed.isValid(), qPrintable(closed.error()));
    const QByteArray kannelPort = QByteArray::number(closed.port());
    QVERIFY(writeFile(m_config,
                      "[gateway]\nlisten = 127.0.0.1:0\n" + m_storeSection
                          + "[delivery]\nbackend = kannel\n[kannel]\nsendsms-url = http://127.0.0.1:" + kannelPort
                          + "/cgi-bin/sendsms\nusername = velmora\npassword = secret\n"));
    QByteArray token;
    for (int run = 0; run < 2; ++run) {
        Gateway gateway({"--config", m_config});
        QVERIFY(gateway.waitReady());
        static const QRegularExpression line(
            QStringLiteral("^velmora-gateway delivery reports: (http://127\\.0\\.0\\.1:\\d+/dlr)$"),
            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = line.match(QString::fromLocal8Bit(gateway.out()));
        QVERIFY2(match.hasMatch(), gateway.out().constData());
        QVERIFY2(gateway.err().contains("warning: [dlr] listen names no port"), gateway.err().constData());
        // The store made the token at the first start and gives the same one to the second.
        server::Store store;
        QString why;
        QVERIFY2(store.open(m_settings, &why), qPrintable(why));
        const QByteArray stored = store.queue().reportToken().value_or(QByteArray());
        QCOMPARE(stored.size(), 64);
        if (run == 1)
            QCOMPARE(stored, token);
        token = stored;

        const QString url = match.captured(1);
        QCOMPARE(httpStatus(url + "?id=999999&type=1"), 403);
        QCOMPARE(httpStatus(url + "?token=" + QString(64, u'0') + "&id=999999&type=1"), 403);
        QCOMPARE(httpStatus(url + "?token=" + QString::fromLatin1(token) + "&id=999999&type=1"), 200);
        QTRY_VERIFY_WITH_TIMEOUT(
            gateway.out().contains("delivery report for unknown or finished message row 999999 ignored"), waitMs);
        // The first said in full; the second counted for the minute's summary.
        QCOMPARE(gateway.out().count("without the gateway's token"), 1);
        if (run == 0) {
            // A body announced far beyond the limit is refused before a byte of it is read, and the
            // gateway does not grow while it is poured at it.
            const qint64 before = residentKiB(gateway.process().processId());
            const QByteArray answer = pour(quint16(QUrl(url).port()),
                                           "POST /dlr?id=1&type=1 HTTP/1.1\r\nContent-Length: 2000000000\r\n\r\n");
            QVERIFY2(answer.startsWith("HTTP/1.1 413 "), answer.constData());
            const qint64 after = residentKiB(gateway.process().processId());
            QVERIFY2(before > 0 && after - before < 4096, qPrintable(QString("%1 -> %2 KiB").arg(before).arg(after)));
        }
        QVERIFY(gateway.stop(SIGTERM));
        QVERIFY(!gateway.out().contains(token));
        QVERIFY(!gateway.err().contains(token));
    }
}

namespace {

// pgcluster.sh ACTION on the cluster in STATE: its exit status, or -1 when it did not end in time.
int pgcluster(const QString &action, const QString &state)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral(VELMORA_PGCLUSTER), {action, state});
    if (!script.waitForFinished(180000) || script.exitStatus() != QProcess::NormalExit)
        return -1;
    return script.exitCode();
}

// A cluster of the test's own, which it may stop and start without disturbing the tests that share
// the run's cluster; stopped by its process id when the test ends.
class OwnCluster
{
public:
    explicit OwnCluster(const QString &state)
        : m_state(state)
    {
        m_status = pgcluster(QStringLiteral("start"), state);
    }
    ~OwnCluster() { pgcluster(QStringLiteral("stop"), m_state); }
    [[nodiscard]] int status() const { return m_status; }

private:
    QString m_state;
    int m_status = -1;
};

} // namespace

// The store goes away under a burst of sends and comes back: the sends in between are refused at
// once ("05", nothing charged), the gateway connects again by itself, and a send after that is
// served. PostgreSQL: the server is stopped and started again. SQLite: another program holds the
// file's write lock, then lets it go.
void TestLedger::servesAgainAfterStoreOutage()
{
    QFETCH_GLOBAL(bool, postgres);
    std::unique_ptr<OwnCluster> cluster;
    QString state = path(QStringLiteral("pg"));
    if (postgres) {
        cluster = std::make_unique<OwnCluster>(state);
        if (cluster->status() == 77)
            QSKIP("no PostgreSQL cluster of the test's own could be started (pgcluster.sh skipped)");
        QCOMPARE(cluster->status(), 0);
        storeplaces::Missing missing;
        const std::optional<server::StoreSettings> settings = storeplaces::freshDatabase(&missing, state);
        QVERIFY2(settings, qPrintable(missing.why));
        m_settings = *settings;
        m_storeSection = "[store]\ndriver = postgresql\nhost = " + settings->host.toUtf8()
            + "\nport = " + QByteArray::number(settings->port) + "\ndatabase = " + settings->database.toUtf8()
            + "\nuser = " + settings->user.toUtf8() + "\npassword-file = " + settings->passwordFile.toUtf8() + "\n";
        m_config = writeConfig();
    } else {
        m_storeSection += "busy-timeout = 300ms\n";
        m_config = writeConfig();
    }
    QVERIFY(addDemo(1000));
    Gateway gateway({"--config", m_config});
    QVERIFY(gateway.waitReady());

    QMap<QByteArray, int> results;
    int sent = 0;
    const auto burst = [&](int count) {
        Clients clients;
        for (int i = 0; i < count; ++i)
            clients.add(gateway.port(), request("pw", "07700900001", "outage " + QByteArray::number(sent++)));
        if (!clients.waitAll())
            return QByteArrayList{"no answer in time"};
        QByteArrayList answers;
        for (const auto &client : clients.all()) {
            answers.append(resultOf(client->received).left(2));
            ++results[answers.back()];
        }
        return answers;
    };
    QCOMPARE(burst(5), QByteArrayList(5, "00"));

    // The outage.
    QSqlDatabase locker;
    if (postgres) {
        QCOMPARE(pgcluster(QStringLiteral("halt"), state), 0);
    } else {
        locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        locker.setDatabaseName(path(QStringLiteral("store.db")));
        QVERIFY(locker.open());
        QVERIFY(QSqlQuery(locker).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    }
    const int during = 20;
    QCOMPARE(burst(during), QByteArrayList(during, "05"));
    if (postgres) {
        QCOMPARE(pgcluster(QStringLiteral("resume"), state), 0);
        // The dispatcher uses the store every second: the gateway connects again by itself.
        QTRY_VERIFY_WITH_TIMEOUT(gateway.out().contains("velmora-gateway: connected to the store again"), waitMs);
        QVERIFY(gateway.out().contains("velmora-gateway: lost the connection to the store"));
    } else {
        QVERIFY(QSqlQuery(locker).exec(QStringLiteral("ROLLBACK")));
        locker.close();
    }
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));

    QCOMPARE(burst(1), QByteArrayList{"00"});
    QCOMPARE(burst(20), QByteArrayList(20, "00"));
    QCOMPARE(results.value("00"), 26);
    QCOMPARE(results.value("05"), during);
    // Nothing refused was charged or stored; nothing accepted was lost.
    QCOMPARE(runProgram({"account", "list", "--config", m_config}).out, QByteArray("demo 974\n"));
    QCOMPARE(runProgram({"report", "--json", "--config", m_config}).out.count('\n'), 26);
    QVERIFY(gateway.stop(SIGTERM));
}

// A delivery report that never comes (Kannel does not send again one that found the gateway stopped):
// after [dlr] wait the row is unknown, with the reason, and its credits stay charged.
void TestLedger::marksRowsWithoutReportUnknown()
{
    QVERIFY(addDemo(10));
    m_config = writeConfig("[dlr]\nwait = 1s\n");
    Gateway gateway({"--config", m_config});
    QVERIFY(gateway.waitReady());
    Clients clients;
    clients.add(gateway.port(), request("pw", "07700900001,07700900002", "Hi"));
    QVERIFY(clients.waitAll());
    QCOMPARE(resultOf(clients.all().front()->received), QByteArray("00 Accepted, queued ok 8 Credits left"));
    QTRY_VERIFY_WITH_TIMEOUT(
        gateway.out().contains(
            "velmora-gateway: 2 messages had no delivery report within 1s: now unknown, credits kept"),
        waitMs);
    const QList<QByteArray> lines = runProgram({"report", "--json", "--config", m_config}).out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    for (const QByteArray &line : lines) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        QCOMPARE(row.value("state").toString(), QStringLiteral("unknown"));
        QCOMPARE(row.value("reason").toString(),
                 QStringLiteral("no delivery report within 1s ([dlr] wait); it may still have been delivered"));
        QCOMPARE(row.value("credits").toInt(), 1);
    }
    const QByteArray table = runProgram({"report", "--config", m_config}).out;
    QVERIFY2(table.simplified().contains("unknown 2 2"), table.constData());
    QVERIFY2(table.contains("no delivery rep"), table.constData());
    QCOMPARE(runProgram({"account", "list", "--config", m_config}).out, QByteArray("demo 8\n"));
}

// Forty wrong logins at once from one address, none waiting for its answer: at most eight wait for a
// check, the others are told at once to try later; an honest client whose login was checked before is
// served all the while, and every guess gets an answer.
void TestLedger::boundsGuessingAndServesHonestSends()
{
    QVERIFY(addDemo(50));
    Gateway gateway({"--config", m_config});
    QVERIFY(gateway.waitReady());
    {
        Clients first;
        first.add(gateway.port(), request("pw", "0711", "first"));
        QVERIFY(first.waitAll());
        QCOMPARE(resultOf(first.all().front()->received), QByteArray("00 Accepted, queued ok 49 Credits left"));
    }
    Clients guesses;
    for (int i = 0; i < 40; ++i) {
        const QByteArray user = i % 2 ? "nobody" : "demo";
        guesses.add(gateway.port(),
                    "user=" + user + "&pass=guess" + QByteArray::number(i) + "&smsto=0711&smsmsg=x&smsfrom=Shop|");
    }
    Clients honest;
    for (int i = 0; i < 5; ++i)
        honest.add(gateway.port(), request("pw", "0722", "honest"));
    QVERIFY(honest.waitAll());
    for (const auto &client : honest.all())
        QVERIFY2(resultOf(client->received).startsWith("00 Accepted"), client->received.constData());
    QVERIFY(guesses.waitAll());
    int later = 0;
    for (const auto &client : guesses.all()) {
        const QByteArray result = resultOf(client->received);
        QVERIFY2(result.startsWith("01 "), client->received.constData());
        later += result.contains("try again later") ? 1 : 0;
    }
    QVERIFY2(later >= 40 - 8, qPrintable(QString::number(later)));
    QVERIFY(gateway.out().contains("-: 01 Too many logins waiting, try again later"));
}

// SIGTERM ends the gateway at once whatever password checks wait: the queued ones are dropped and
// their clients get nothing (nothing was accepted), so the service stops well within systemd's limit.
void TestLedger::endsPromptlyWithChecksQueued()
{
    QVERIFY(addDemo(5));
    Gateway gateway({"--config", m_config});
    QVERIFY(gateway.waitReady());
    // 64 wrong logins from 8 addresses fill the check queue: each Argon2id check takes its time.
    Clients guesses;
    for (int i = 0; i < 64; ++i)
        guesses.add(gateway.port(),
                    "user=nobody&pass=guess" + QByteArray::number(i) + "&smsto=0711&smsmsg=x&smsfrom=Shop|",
                    QHostAddress(QStringLiteral("127.0.4.%1").arg(1 + i % 8)));
    QVERIFY(guesses.waitSent());
    QTest::qWait(200); // the requests read and their checks queued
    QElapsedTimer stopping;
    stopping.start();
    QVERIFY(gateway.stop(SIGTERM));
    QVERIFY2(stopping.elapsed() < timelimits::within(3000), qPrintable(QString::number(stopping.elapsed())));
    QVERIFY(guesses.waitAll());
    for (const auto &client : guesses.all())
        QVERIFY2(!resultOf(client->received).startsWith("00"), client->received.constData());
}

QString TestLedger::kannelConfig(quint16 kannelPort)
{
    // Retried only after an hour: once its first hand-over failed, a row waits in the queue.
    writeFile(m_config,
              "[gateway]\nlisten = 127.0.0.1:0\n" + m_storeSection
                  + "[delivery]\nbackend = kannel\nretry-first = 1h\nretry-cap = 1h\n[kannel]\n"
                    "sendsms-url = http://127.0.0.1:"
                  + QByteArray::number(kannelPort) + "/cgi-bin/sendsms\nusername = velmora\npassword = secret\n");
    return m_config;
}

QString TestLedger::inboundUrl(const QByteArray &out)
{
    static const QRegularExpression line(
        QStringLiteral("^velmora-gateway incoming messages: (http://127\\.0\\.0\\.1:\\d+/inbound)$"),
        QRegularExpression::MultilineOption);
    server::Store store;
    QString why;
    if (!store.open(m_settings, &why))
        return {};
    return line.match(QString::fromLocal8Bit(out)).captured(1) + QStringLiteral("?token=")
        + QString::fromLatin1(store.queue().reportToken().value_or(QByteArray()));
}

int TestLedger::postIncoming(const QString &url, const QByteArray &from, const QByteArray &text)
{
    return httpStatus(url + "&from=" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(from)))
                      + "&to=60123&text=" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(text)))
                      + "&coding=0&time=1766000000");
}

QList<QJsonObject> TestLedger::reportRows(const QStringList &extra)
{
    QList<QJsonObject> rows;
    const Finished report = runProgram(QStringList{"report", "--json", "--config", m_config} + extra);
    for (const QByteArray &line : report.out.trimmed().split('\n')) {
        if (!line.isEmpty())
            rows.append(QJsonDocument::fromJson(line).object());
    }
    return rows;
}

// kannel-config prints the sms-service group that brings incoming messages to the gateway, with the
// store's token in its URL, ready to be appended to kannel.conf whatever that file ends with; without
// a fixed report port Kannel could not find the gateway, and it says so.
void TestLedger::printsKannelServiceGroup()
{
    const ClosedPort closed;
    QVERIFY2(closed.isValid(), qPrintable(closed.error()));
    const QString config = kannelConfig(closed.port());
    QVERIFY(addDemo(1));
    const Finished portless = runProgram({"kannel-config", "--config", config});
    QCOMPARE(portless.status, 1);
    QVERIFY2(portless.err.contains("[dlr] listen names no port"), portless.err.constData());

    QVERIFY(writeFile(config, readFile(config) + "[dlr]\nlisten = 127.0.0.1:7431\n"));
    const Finished printed = runProgram({"kannel-config", "--config", config});
    QCOMPARE(printed.status, 0);
    QVERIFY2(printed.out.startsWith("\n#"), printed.out.constData());
    QVERIFY2(printed.out.contains("\ngroup = sms-service\nkeyword = default\n"), printed.out.constData());
    server::Store store;
    QString why;
    QVERIFY2(store.open(m_settings, &why), qPrintable(why));
    const QByteArray token = store.queue().reportToken().value_or(QByteArray());
    QVERIFY(!token.isEmpty());
    QVERIFY2(printed.out.contains("get-url = \"http://127.0.0.1:7431/inbound?token=" + token + "&from=%p&"),
             printed.out.constData());
    QVERIFY2(printed.out.indexOf("\n\n", 1) < 0, printed.out.constData()); // one group: no blank line within
}

void TestLedger::honoursIncomingStopStartAndHelp()
{
    const ClosedPort closed;
    QVERIFY2(closed.isValid(), qPrintable(closed.error()));
    (void)kannelConfig(closed.port());
    QVERIFY(addDemo(20));
    Gateway gateway({"--config", m_config});
    QVERIFY(gateway.waitReady());
    const QString url = inboundUrl(gateway.out());
    QVERIFY2(url.contains("/inbound?token="), gateway.out().constData());
    const auto send = [&](const QByteArray &numbers) {
        Clients clients;
        clients.add(gateway.port(), request("pw", numbers, "Sale"));
        return clients.waitAll() ? clients.all().front()->received : QByteArray();
    };
    const auto waitingRows = [&](int rows) {
        return QTest::qWaitFor([&] { return gateway.out().count("not handed on") >= rows; }, waitMs);
    };

    // A send to two numbers; both rows wait in the queue.
    QCOMPARE(resultOf(send("07700900001,07700900002")), QByteArray("00 Accepted, queued ok 18 Credits left"));
    QVERIFY2(waitingRows(2), gateway.out().constData());

    // STOP from one of them while its row waits: the row is suppressed and its credit goes back.
    QCOMPARE(postIncoming(url, "07700900001", " stop "), 200);
    QCOMPARE(runProgram({"account", "list", "--config", m_config}).out, QByteArray("demo 19\n"));
    QStringList states;
    for (const QJsonObject &row : reportRows())
        states.append(row.value("recipient").toString() + u' ' + row.value("state").toString() + u' '
                      + QString::number(row.value("credits").toInt()));
    QCOMPARE(states, QStringList({"07700900001 suppressed 1", "07700900002 queued 1", "07700900001 queued 0"}));

    // The next send to both reaches only the other, charges one and says why.
    const QList<QByteArray> lines = send("07700900001,07700900002").split('\n');
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(2).trimmed(),
             QByteArray("Progress: 1 of 2 numbers was left out: they asked to receive no more messages"));
    QCOMPARE(lines.at(3).trimmed(), QByteArray("00 Accepted, queued ok 18 Credits left"));
    // Every number left out: a failure, nothing charged.
    QCOMPARE(send("07700900001").split('\n').value(3).trimmed(),
             QByteArray("03 No usable recipient: the number was left out"));
    QCOMPARE(runProgram({"account", "list", "--config", m_config}).out, QByteArray("demo 18\n"));

    // A second STOP the same day is stored but not confirmed again; START lifts the opt-out.
    QCOMPARE(postIncoming(url, "07700900001", "STOP"), 200);
    QCOMPARE(postIncoming(url, "07700900001", "Start"), 200);
    QCOMPARE(runProgram({"optout", "list", "--config", m_config}).out, QByteArray());
    QCOMPARE(resultOf(send("07700900001")), QByteArray("00 Accepted, queued ok 17 Credits left"));
    QCOMPARE(postIncoming(url, "07700900002", "help"), 200);
    QCOMPARE(postIncoming(url, "07700900002", "See you Saturday"), 200);

    QStringList confirmations;
    for (const QJsonObject &row : reportRows()) {
        if (row.value("credits").toInt() == 0)
            confirmations.append(row.value("recipient").toString() + u' ' + row.value("text").toString());
    }
    const server::InboundSettings defaults;
    QCOMPARE(confirmations,
             QStringList({"07700900001 " + defaults.stopReply, "07700900001 " + defaults.startReply,
                          "07700900002 " + defaults.helpReply}));

    // Kannel is refused without the token or with a malformed message, and nothing is stored then.
    QCOMPARE(postIncoming(url.section(u'?', 0, 0) + "?token=" + QString(64, u'0'), "07700900003", "STOP"), 403);
    QCOMPARE(httpStatus(url + "&to=1&text=STOP"), 400);

    const Finished inbound = runProgram({"report", "--inbound", "--json", "--config", m_config});
    QCOMPARE(inbound.status, 0);
    QStringList seen;
    for (const QByteArray &line : inbound.out.trimmed().split('\n')) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        seen.append(QStringLiteral("%1 %2 %3 %4")
                        .arg(row.value("from").toString(), row.value("action").toString(),
                             row.value("account").toString(), row.value("text").toString().trimmed()));
    }
    QCOMPARE(seen,
             QStringList({"07700900001 stop demo stop", "07700900001 stop demo STOP", "07700900001 start demo Start",
                          "07700900002 help demo help", "07700900002 reply demo See you Saturday"}));
    const QByteArray table = runProgram({"report", "--inbound", "--config", m_config}).out;
    QVERIFY2(table.contains("stop   demo, 1 suppressed, answered"), table.constData());
    QVERIFY2(table.contains("5 incoming messages"), table.constData());
    QVERIFY(!gateway.out().contains(url.section(u'=', 1).left(64).toLatin1()));
}

// A send to more recipients than one turn can store is taken in slices, and a send that comes after it
// is answered first. Killed before it is answered, it leaves nothing anybody sees; killed once it is
// answered, every one of its recipients still reaches the outbox after a restart.
void TestLedger::takesLargeSendInSlices()
{
    constexpr int large = 30000;
    QVERIFY(addDemo(100000));
    const auto numbers = [](qint64 first) {
        QByteArray list;
        for (int i = 0; i < large; ++i)
            list += (i ? "," : "") + QByteArray::number(first + i);
        return list;
    };
    auto gateway = std::make_unique<Gateway>(QStringList{"--config", m_config});
    QVERIFY(gateway->waitReady());

    QByteArrayList order;
    Clients clients;
    clients.onFinished = [&](const Clients::Client &client) {
        order.append(client.request.size() > 1000 ? "large " + resultOf(client.received).left(2)
                                                  : "small " + resultOf(client.received).left(2));
        if (order.size() == 1)
            gateway->stop(SIGKILL);
    };
    clients.add(gateway->port(), request("pw", numbers(447700000000), "Lost"));
    QVERIFY(QTest::qWaitFor([&] { return clients.all().front()->socket->bytesToWrite() == 0; }, waitMs));
    clients.add(gateway->port(), request("pw", "447799999999", "Small"));
    QVERIFY(clients.waitAll());
    QCOMPARE(order, (QByteArrayList{"small 00", "large "}));

    gateway = std::make_unique<Gateway>(QStringList{"--config", m_config});
    QVERIFY(gateway->waitReady());
    QCOMPARE(runProgram({"account", "list", "--config", m_config}).out, QByteArray("demo 99999\n"));
    QCOMPARE(runProgram({"report", "--json", "--config", m_config}).out.trimmed().count('\n'), 0);

    Clients second;
    second.onFinished = [&](const Clients::Client &) { gateway->stop(SIGKILL); };
    second.add(gateway->port(), request("pw", numbers(447710000000), "Large"));
    QVERIFY(second.waitAll());
    QCOMPARE(resultOf(second.all().front()->received), QByteArray("00 Accepted, queued ok 69999 Credits left"));

    gateway = std::make_unique<Gateway>(QStringList{"--config", m_config});
    QVERIFY(gateway->waitReady());
    QSet<QString> reached;
    int lost = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            reached.clear();
            lost = 0;
            for (const QJsonObject &line : outboxLines(path("out/outbox.jsonl"))) {
                const QString text = line.value("text").toString();
                for (const QJsonValue &to : line.value("recipients").toArray()) {
                    if (text == u"Large")
                        reached.insert(to.toString());
                    lost += text == u"Lost" ? 1 : 0;
                }
            }
            return reached.size() == large;
        }(),
        waitMs * 3);
    QCOMPARE(lost, 0);
    QCOMPARE(runProgram({"account", "list", "--config", m_config}).out, QByteArray("demo 69999\n"));
}

void TestLedger::keepsAnsweredIncomingMessageThroughKill()
{
    const ClosedPort closed;
    QVERIFY2(closed.isValid(), qPrintable(closed.error()));
    (void)kannelConfig(closed.port());
    QVERIFY(addDemo(5));
    QList<QByteArray> numbers;
    {
        Gateway gateway({"--config", m_config});
        QVERIFY(gateway.waitReady());
        const QString url = inboundUrl(gateway.out());
        // Each answer is followed at once by a kill -9 of the gateway on the last one.
        for (int i = 0; i < 5; ++i) {
            numbers.append("0770090010" + QByteArray::number(i));
            QCOMPARE(postIncoming(url, numbers.last(), "STOP"), 200);
        }
        QVERIFY(gateway.stop(SIGKILL));
    }
    const QByteArray listed = runProgram({"optout", "list", "--config", m_config}).out;
    for (const QByteArray &number : std::as_const(numbers))
        QVERIFY2(listed.contains(number + " * "), listed.constData());
    const QByteArray inbound = runProgram({"report", "--inbound", "--json", "--config", m_config}).out;
    QCOMPARE(inbound.trimmed().split('\n').size(), numbers.size());
    QCOMPARE(reportRows({"--state", "queued"}).size(), numbers.size()); // each STOP's confirmation
}

int TestLedger::httpStatus(const QString &url)
{
    std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(QUrl(url, QUrl::StrictMode))));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, waitMs))
        return -1;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The operator's optout add, list and remove: an opt-out for one account or for every one, listed
// with who made it; removing one that is not there is refused and says so.
void TestLedger::operatorManagesOptOuts()
{
    QVERIFY(addDemo(5));
    const auto optout = [&](const QStringList &arguments) {
        return runProgram(QStringList{"optout"} + arguments + QStringList{"--config", m_config});
    };
    QCOMPARE(optout({"add", "--account", "demo", "07700900001"}).status, 0);
    QCOMPARE(optout({"add", "07700900002"}).status, 0);
    const QList<QByteArray> listed = optout({"list"}).out.trimmed().split('\n');
    QCOMPARE(listed.size(), 2);
    QVERIFY2(listed.at(0).startsWith("07700900001 demo ") && listed.at(0).endsWith(" operator"),
             listed.at(0).constData());
    QVERIFY2(listed.at(1).startsWith("07700900002 * ") && listed.at(1).endsWith(" operator"), listed.at(1).constData());
    QCOMPARE(optout({"list", "--account", "demo"}).out.count('\n'), 1);

    QCOMPARE(optout({"remove", "--account", "demo", "07700900001"}).status, 0);
    const Finished again = optout({"remove", "--account", "demo", "07700900001"});
    QCOMPARE(again.status, 1);
    QVERIFY2(again.err.contains("no opt-out of 07700900001 for account \"demo\""), again.err.constData());
    QVERIFY(optout({"list"}).out.startsWith("07700900002 * "));
    QCOMPARE(optout({"list"}).out.count('\n'), 1);
}

// An opt-out taken while numbers went on as received still leaves its number out once [numbers] is
// turned on and the number comes in E.164.
void TestLedger::keepsOptOutsWhenNumbersTurnOn()
{
    QVERIFY(addDemo(10));
    const Finished added = runProgram({"optout", "add", "07700900001", "--config", m_config});
    QVERIFY2(added.status == 0, added.err.constData());
    m_config = writeConfig("[numbers]\ndefault-region = GB\n");
    Gateway gateway({"--config", m_config});
    QVERIFY(gateway.waitReady());
    QVERIFY2(gateway.out().contains("velmora-gateway: 1 opt-outs kept under another form of their number now stand"
                                    " under its E.164 form too"),
             gateway.out().constData());
    Clients clients;
    clients.add(gateway.port(), request("pw", "+447700900001,07700900002", "after"));
    QVERIFY(clients.waitAll());
    QCOMPARE(clients.all().front()->received,
             QByteArray("Connected to Velmora gateway\r\nProcessing request\r\n"
                        "Progress: 1 of 2 numbers was left out: they asked to receive no more messages\r\n"
                        "00 Accepted, queued ok 9 Credits left\r\n"));
    QVERIFY(gateway.stop(SIGTERM));
    // Once there, nothing more to add at the next start.
    Gateway again({"--config", m_config});
    QVERIFY(again.waitReady());
    QVERIFY(!again.out().contains("opt-outs kept under another form"));
}

// With [numbers] default-region = GB: one number in three forms is sent, charged and stored once in
// E.164, an invalid one is named and free, and the client hears both before the result. A send whose
// every number is left out, and one with a sender the SMS rules refuse, charge nothing.
void TestLedger::screensNumbersAtAccept()
{
    m_config = writeConfig("[numbers]\ndefault-region = GB\n");
    QVERIFY(addDemo(10));
    const QByteArray head = "Connected to Velmora gateway\r\nProcessing request\r\n";
    Gateway gateway({"--config", m_config});
    QVERIFY(gateway.waitReady());
    const auto send = [&](const QByteArray &numbers, const QByteArray &sender) {
        Clients clients;
        clients.add(gateway.port(), "user=demo&pass=pw&smsto=" + numbers + "&smsmsg=Hi&smsfrom=" + sender + "|");
        return clients.waitAll() ? clients.all().front()->received : QByteArray("(no answer)");
    };

    QCOMPARE(send("07700 900001,+447700900001,00447700900001,0770", "Shop"),
             head
                 + "Progress: 2 repeated numbers were dropped: each number is sent and charged once\r\n"
                   "Progress: 1 number is not a valid number and was left out: 0770\r\n"
                   "00 Accepted, queued ok 9 Credits left\r\n");
    QCOMPARE(send("0770,12", "Shop"),
             head
                 + "Progress: 2 numbers are not valid numbers and were left out: 0770, 12\r\n"
                   "03 No usable recipient: all 2 numbers were left out\r\n");
    QCOMPARE(send("07700900002", "ABCDEFGHIJKLMNO"),
             head + "06 Message cannot be sent: the sender name has 15 characters, at most 11 are allowed\r\n");
    QCOMPARE(send("07700900002", "+4477009000011234"),
             head + "06 Message cannot be sent: the sender number has 16 digits, at most 15 are allowed\r\n");
    QCOMPARE(runProgram({"account", "list", "--config", m_config}).out, QByteArray("demo 9\n"));

    // What goes to the backend and what the store keeps: the E.164 form, once.
    QTRY_COMPARE_WITH_TIMEOUT(outboxLines(path("out/outbox.jsonl")).size(), 1, waitMs);
    QCOMPARE(outboxLines(path("out/outbox.jsonl")).front().value("recipients").toArray(), QJsonArray{"+447700900001"});
    const QList<QByteArray> rows = runProgram({"report", "--json", "--config", m_config}).out.trimmed().split('\n');
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = QJsonDocument::fromJson(rows.front()).object();
    QCOMPARE(row.value("recipient").toString(), QStringLiteral("+447700900001"));
    QCOMPARE(row.value("credits").toInt(), 1);

    // velmora-send prints the gateway's progress lines before the result.
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_PASSWORD"), QStringLiteral("pw"));
    tool.setProcessEnvironment(environment);
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(QStringLiteral(VELMORA_SEND_PROGRAM),
               {"--server", "127.0.0.1", "--port", QString::number(gateway.port()), "--user", "demo", "--to",
                "07700900003", "--to", "+44 7700 900003", "--to", "0770", "--message", "Hi", "--sender", "Shop"});
    QVERIFY(tool.waitForFinished(waitMs));
    const QByteArray out = tool.readAllStandardOutput();
    QCOMPARE(tool.exitCode(), 0);
    QVERIFY2(out.contains("Progress: 1 repeated number was dropped: each number is sent and charged once\n"
                          "Progress: 1 number is not a valid number and was left out: 0770\n"),
             out.constData());
    QCOMPARE(runProgram({"account", "list", "--config", m_config}).out, QByteArray("demo 8\n"));
}

QTEST_GUILESS_MAIN(TestLedger)
#include "tst_ledger.moc"
