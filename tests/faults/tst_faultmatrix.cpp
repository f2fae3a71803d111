// The real window against the real velmora-gateway in each of its modes: what the user sees, when the
// Send button is usable again, how many requests reached the gateway, that the window keeps answering
// while a send is under way, and that the settings file survives the close. Then two gateways that
// will not stop talking: a long reply, and progress lines without end.
#include "eventloopwatch.h"
#include "gatewayprocess.h"
#include "modalanswer.h"
#include "peakmemory.h"
#include "talkinggateway.h"
#include "testfiles.h"
#include "timelimits.h"

#include "checkbox.h"
#include "frmskelder.h"
#include "textbox.h"

#include "common/statuspanel.h"
#include "sending/sendsession.h"
#include "sending/sendtexts.h"
#include "sending/tcpclient.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// The reply limits of these tests: a gateway that goes quiet is given up after 2 s (60 s outside
// tests), one that never gives a result after 5 s (5 minutes outside tests).
constexpr int silenceMs = 2000;
constexpr int totalMs = 5000;
// The connection limit, 10 s outside tests, is waited out for real once per run by tst_velmorasend;
// here a shorter one saves the time. The time-out's text names the limit that ran out.
constexpr int connectMs = 6000;
// Upper limits, stretched for a slow run (timelimits.h).
const int responsiveMs = timelimits::within(1000); // the longest the event thread may be away
const int closesWithinMs = timelimits::within(2000);
constexpr int waitMs = 10000;

const QString date = QStringLiteral("<date>");
const QByteArray requestLine = "user=demo&pass=pw&smsto=07700900001,07700900002&smsmsg=Hello&smsfrom=Shop|";

using testfiles::readFile;

// Entries of the status panel, newest first.
QStringList entries(const frmSkelder &w)
{
    QStringList lines = w.txtStatus->text().split(QStringLiteral("\r\n"));
    lines.removeAll(QString());
    return lines;
}

// The text with a trailing date-time stamp of a moment between from and to written as "<date>".
QString unstamped(const QString &text, const QDateTime &from, const QDateTime &to)
{
    for (QDateTime t = from.addSecs(-1); t <= to.addSecs(1); t = t.addSecs(1)) {
        const QString stamp = common::dateTimeStamp(t);
        if (text.endsWith(stamp))
            return text.left(text.size() - stamp.size()) + date;
    }
    return text;
}

QStringList unstamped(QStringList texts, const QDateTime &from, const QDateTime &to)
{
    for (QString &text : texts)
        text = unstamped(text, from, to);
    return texts;
}

// velmora-gateway, started for one case in its own folder and ended with SIGTERM afterwards.
class ModeGateway
{
public:
    ModeGateway(const QString &folder, const QString &mode, int delayMs)
        : m_outbox(folder + QStringLiteral("/outbox.jsonl"))
        , m_process(GatewayProcess::programFor(arguments(m_outbox, mode, delayMs)).first,
                    GatewayProcess::programFor(arguments(m_outbox, mode, delayMs)).second, folder)
    {
    }

    bool waitReady() { return m_process.waitReady(); }
    [[nodiscard]] quint16 port() const { return m_process.port(); }

    // What it logged of each request it judged: "ACCOUNT: RESULT LINE". Modes that never answer log
    // nothing, which is why those cases count requests at a relay.
    [[nodiscard]] QStringList answered() const
    {
        static const QRegularExpression judged(QStringLiteral("^velmora-gateway: 127\\.0\\.0\\.1:\\d+ (.*)$"));
        QStringList lines;
        for (const QString &line : QString::fromLocal8Bit(m_process.out()).split(u'\n')) {
            const QRegularExpressionMatch match = judged.match(line);
            if (match.hasMatch())
                lines.append(match.captured(1));
        }
        return lines;
    }

    // The accepted messages, without the time they were taken.
    [[nodiscard]] QList<QJsonObject> outbox() const
    {
        QList<QJsonObject> messages;
        for (const QByteArray &line : readFile(m_outbox).split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonObject message = QJsonDocument::fromJson(line).object();
            message.remove(QStringLiteral("time"));
            messages.append(message);
        }
        return messages;
    }

private:
    static QStringList arguments(const QString &outbox, const QString &mode, int delayMs)
    {
        QStringList arguments{QStringLiteral("--listen"),  QStringLiteral("127.0.0.1:0"),
                              QStringLiteral("--account"), QStringLiteral("demo:pw:100"),
                              QStringLiteral("--outbox"),  outbox,
                              QStringLiteral("--mode"),    mode};
        if (delayMs > 0)
            arguments << QStringLiteral("--delay-ms") << QString::number(delayMs);
        return arguments;
    }

    QString m_outbox;
    GatewayProcess m_process;
};

// Passes each connection through to the gateway unchanged and counts what went by: for the modes in
// which the gateway says nothing about a request, this is where it is seen arriving.
class CountingRelay : public QObject
{
public:
    explicit CountingRelay(quint16 target)
        : m_target(target)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, &CountingRelay::accept);
    }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }

    int connections = 0;
    int clientsGone = 0;
    QList<QByteArray> requests; // each up to and including its "|"

private:
    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            ++connections;
            client->setParent(this);
            auto *gateway = new QTcpSocket(client);
            auto *pending = new QByteArray;
            connect(client, &QObject::destroyed, [pending] { delete pending; });
            // Written while the gateway side still connects: the socket keeps it until it is up.
            gateway->connectToHost(QHostAddress::LocalHost, m_target);
            connect(client, &QTcpSocket::readyRead, this, [this, client, gateway, pending] {
                const QByteArray bytes = client->readAll();
                pending->append(bytes);
                for (qsizetype bar = pending->indexOf('|'); bar >= 0; bar = pending->indexOf('|')) {
                    requests.append(pending->left(bar + 1));
                    pending->remove(0, bar + 1);
                }
                gateway->write(bytes);
            });
            connect(gateway, &QTcpSocket::readyRead, client, [client, gateway] { client->write(gateway->readAll()); });
            connect(gateway, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            connect(client, &QTcpSocket::disconnected, this, [this, client, gateway] {
                ++clientsGone;
                gateway->disconnectFromHost();
                client->deleteLater();
            });
        }
    }

    QTcpServer m_server;
    quint16 m_target;
};

// Notes when the Send button becomes enabled, as it happens, also inside the send's own waits.
class EnableWatch : public QObject
{
public:
    EnableWatch(QWidget *button, const QElapsedTimer &clock)
        : m_button(button)
        , m_clock(clock)
    {
        button->installEventFilter(this);
    }
    [[nodiscard]] qint64 enabledAtMs() const { return m_enabledAt; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button && event->type() == QEvent::EnabledChange && m_button->isEnabled() && m_enabledAt < 0)
            m_enabledAt = m_clock.elapsed();
        return false;
    }

private:
    QWidget *m_button;
    const QElapsedTimer &m_clock;
    qint64 m_enabledAt = -1;
};

QJsonObject outboxMessage()
{
    return {{"account", "demo"},
            {"recipients", QJsonArray{"07700900001", "07700900002"}},
            {"kind", "text"},
            {"text", "Hello"}};
}

} // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void endsSendInEveryGatewayMode_data();
    void endsSendInEveryGatewayMode();
    void staysResponsiveUnderFlood_data();
    void staysResponsiveUnderFlood();

private:
    void fill();
    [[nodiscard]] QByteArray settingsFile(quint16 port, int credits) const;

    QTemporaryDir *m_dir = nullptr;
    frmSkelder *m_window = nullptr;
    ModalAnswerer *m_boxes = nullptr;
};

void TestFaultMatrix::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("gateway")));
    QFile ini(m_dir->filePath(QStringLiteral("velmora.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(settingsFile(743, 10));
    ini.close();
    m_window = new frmSkelder(m_dir->path());
    m_window->Form_Load();
    sending::SendSession::Limits limits;
    limits.silenceMs = silenceMs;
    limits.totalMs = totalMs;
    limits.connectMs = connectMs;
    m_window->sendSession->setLimits(limits);
    m_boxes = new ModalAnswerer;
    fill();
}

void TestFaultMatrix::cleanup()
{
    delete m_boxes;
    delete m_window;
    delete m_dir;
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

void TestFaultMatrix::fill()
{
    m_window->txtUserName->setText(QStringLiteral("demo"));
    m_window->txtPassword->setText(QStringLiteral("pw"));
    m_window->txtMobiles->setText(QStringLiteral("07700 900001\r\n07700 900002\r\n"));
    m_window->txtMessage->setText(QStringLiteral("Hello"));
    m_window->txtSender->setText(QStringLiteral("Shop"));
}

QByteArray TestFaultMatrix::settingsFile(quint16 port, int credits) const
{
    return "S:127.0.0.1\r\nP:" + QByteArray::number(port) + "\r\nC:" + QByteArray::number(credits) + "\r\n";
}

void TestFaultMatrix::endsSendInEveryGatewayMode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("relayed");         // requests are counted at a relay: the gateway logs none
    QTest::addColumn<int>("sendBackFromMs");   // the Send button is enabled again no sooner than this
    QTest::addColumn<int>("sendBackByMs");     // and no later than this after the click
    QTest::addColumn<QStringList>("panel");    // the status panel, newest entry first; <port>: the gateway's
    QTest::addColumn<QString>("status");       // lblStatus
    QTest::addColumn<QString>("credits");      // lblCredits
    QTest::addColumn<bool>("busy");            // the hourglass is still up at the end
    QTest::addColumn<int>("connections");      // connections the window made
    QTest::addColumn<int>("received");         // requests the gateway received
    QTest::addColumn<QStringList>("answered"); // the gateway's log of what it answered
    QTest::addColumn<int>("outboxed");         // messages the gateway queued
    QTest::addColumn<int>("savedCredits");     // credits in velmora.ini after the close

    const QString building = QStringLiteral("Building Message To Send...");
    const QString connecting = QStringLiteral("Connecting...");
    const QString connected = QStringLiteral("Connected to Velmora gateway");
    const QString processing = QStringLiteral("Processing request");
    const QString closing = QStringLiteral("Closing Connection...");
    const QString closed = QStringLiteral("Connection Closed ");
    const QString timedOut
        = QStringLiteral("Connection attempt took longer than 6 seconds. Check the connection settings and retry.");
    const QString dropped = QStringLiteral("The connection has been dropped at ") + date;
    const QString accepted = QStringLiteral("Accepted, queued ok 98 Credits left");
    const QString sent = QStringLiteral("2 Messages Sent Successfully. ") + date;
    const QString problem = QStringLiteral("There was a problem sending. Please check the status panel below. ") + date;
    const QString unchanged = QStringLiteral("10 Credits Remaining");
    const QString left98 = QStringLiteral("98 Credits Remaining");
    const QStringList success{accepted, closed, closing, processing, connected, connecting, building};
    const QStringList answered98{QStringLiteral("demo: 00 Accepted, queued ok 98 Credits left")};
    const QStringList timeOut{timedOut, connecting, building};
    const QString quiet = sending::text::quiet(silenceMs);

    // A quick answer frees Send within 5 s (it takes well under one on an idle machine); the
    // connection time-out frees it at its limit. The margin after the earliest time stretches for a
    // slow run (timelimits.h).
    QTest::newRow("normal") << "normal" << 0 << false << 0 << 5000 << success << sent << left98 << false << 1 << 1
                            << answered98 << 1 << 98;
    QTest::newRow("trickle: one byte at a time") << "trickle" << 0 << false << 0 << 5000 << success << sent << left98
                                                 << false << 1 << 1 << answered98 << 1 << 98;
    QTest::newRow("lf-split: CR and LF in separate writes") << "lf-split" << 0 << false << 0 << 5000 << success << sent
                                                            << left98 << false << 1 << 1 << answered98 << 1 << 98;
    QTest::newRow("no-credits: success without a count")
        << "no-credits" << 0 << false << 0 << 5000
        << QStringList{"Accepted, queued ok", closed, closing, processing, connected, connecting, building}
        << sent
        // The gateway's log shows what it answered; the front took the count out on the way.
        << unchanged << false << 1 << 1 << answered98 << 1 << 10;
    QTest::newRow("drop: closed after the request")
        << "drop" << 0 << true << 0 << 5000 << QStringList{dropped, connecting, building} << problem << unchanged
        << false << 1 << 1 << QStringList{} << 0 << 10;
    QTest::newRow("refuse: nothing listens")
        << "refuse" << 0 << false << 0 << 2000
        << QStringList{sending::text::refused("127.0.0.1", 0).replace(" 0 ", " <port> "), connecting, building} << ""
        << unchanged << false << 0 << 0 << QStringList{} << 0 << 10;
    QTest::newRow("delay-accept 12000 ms: past the time-out")
        << "delay-accept" << 12000 << false << connectMs - 100 << connectMs + 5000 << timeOut << "" << unchanged
        << false << 0 << 0 << QStringList{} << 0 << 10;
    // Held until the client's first retry after the hold ends: about 3 s after the click.
    QTest::newRow("delay-accept 2000 ms: within the time-out")
        << "delay-accept" << 2000 << false << 900 << 9000 << success << sent << left98 << false << 1 << 1 << answered98
        << 1 << 98;
    // A gateway that goes quiet without a result is given up after the silence limit: the window is
    // usable again, and says that the message may or may not have gone.
    QTest::newRow("silent: never answers")
        << "silent" << 0 << true << silenceMs - 100 << silenceMs + 1500 << QStringList{quiet, connecting, building}
        << problem << unchanged << false << 1 << 1 << QStringList{} << 0 << 10;
    QTest::newRow("progress-only: never a result")
        << "progress-only" << 0 << true << silenceMs - 100 << silenceMs + 1500
        << QStringList{quiet, processing, connected, connecting, building} << problem << unchanged << false << 1 << 1
        << QStringList{} << 0 << 10;
}

void TestFaultMatrix::endsSendInEveryGatewayMode()
{
    QFETCH(QString, mode);
    QFETCH(int, delayMs);
    QFETCH(bool, relayed);
    QFETCH(int, sendBackFromMs);
    QFETCH(int, sendBackByMs);
    QFETCH(QStringList, panel);
    QFETCH(QString, status);
    QFETCH(QString, credits);
    QFETCH(bool, busy);
    QFETCH(int, connections);
    QFETCH(int, received);
    QFETCH(QStringList, answered);
    QFETCH(int, outboxed);
    QFETCH(int, savedCredits);

    ModeGateway gateway(m_dir->filePath(QStringLiteral("gateway")), mode, delayMs);
    QVERIFY(gateway.waitReady());
    std::unique_ptr<CountingRelay> relay;
    if (relayed)
        relay = std::make_unique<CountingRelay>(gateway.port());
    const quint16 port = relay ? relay->port() : gateway.port();
    m_window->setStrPort(QString::number(port));

    QSignalSpy connectedEvents(m_window->tcpClient, &sending::TcpClient::connected);
    QElapsedTimer clock;
    EnableWatch sendBack(m_window->cmdSend, clock);
    EventLoopWatch watch;
    const QDateTime from = QDateTime::currentDateTime();
    clock.start();
    watch.start();
    // Returns once the wait for the connection has ended; the timers run inside it.
    QTest::mouseClick(m_window->cmdSend, Qt::LeftButton);
    sendBackByMs = sendBackFromMs + timelimits::within(sendBackByMs - sendBackFromMs);
    QVERIFY(QTest::qWaitFor([&] { return sendBack.enabledAtMs() >= 0; }, sendBackByMs + waitMs));
    const qint64 at = sendBack.enabledAtMs();
    QVERIFY2(at >= sendBackFromMs && at <= sendBackByMs,
             qPrintable(QStringLiteral("Send came back after %1 ms, expected %2 to %3 ms")
                            .arg(at)
                            .arg(sendBackFromMs)
                            .arg(sendBackByMs)));
    // The gateway's side is complete once its log and the relay have caught up.
    if (relay)
        QTRY_COMPARE_WITH_TIMEOUT(relay->requests.size(), received, waitMs);
    else
        QTRY_COMPARE_WITH_TIMEOUT(gateway.answered().size(), answered.size(), waitMs);
    watch.stop();
    const QDateTime to = QDateTime::currentDateTime();
    qInfo("Send usable again after %lld ms; longest pause of the event thread %lld ms", sendBack.enabledAtMs(),
          watch.longestGapMs());

    QVERIFY2(watch.longestGapMs() < responsiveMs,
             qPrintable(QStringLiteral("the window did not answer for %1 ms").arg(watch.longestGapMs())));
    panel.replaceInStrings(QStringLiteral("<port>"), QString::number(port));
    QCOMPARE(unstamped(entries(*m_window), from, to), panel);
    QCOMPARE(unstamped(m_window->lblStatus->text(), from, to), status);
    QCOMPARE(m_window->lblCredits->text(), credits);
    QCOMPARE(QGuiApplication::overrideCursor() != nullptr, busy);
    QCOMPARE(connectedEvents.size(), connections);
    QCOMPARE(m_boxes->boxes.size(), 0);
    if (relay) {
        QCOMPARE(relay->connections, connections);
        QCOMPARE(relay->requests, QList<QByteArray>(received, requestLine));
    }
    QCOMPARE(gateway.answered(), answered);
    // The gateway hands an accepted message on to its outbox after it has answered.
    QTRY_COMPARE(gateway.outbox(), QList<QJsonObject>(outboxed, outboxMessage()));
    QVERIFY(!m_window->timConnect->isActive());
    QCOMPARE(m_window->tcpClient->state(), int(sending::TcpClient::Closed));

    // Closing ends everything at once, a send still under way included.
    QElapsedTimer closing;
    closing.start();
    m_window->close();
    QVERIFY2(closing.elapsed() < closesWithinMs, qPrintable(QString::number(closing.elapsed())));
    QVERIFY(!m_window->isVisible());
    QCOMPARE(m_window->tcpClient->state(), int(sending::TcpClient::Closed));
    QVERIFY(!QGuiApplication::overrideCursor());
    if (relay)
        QTRY_COMPARE_WITH_TIMEOUT(relay->clientsGone, connections, waitMs);
    QCOMPARE(readFile(m_dir->filePath(QStringLiteral("velmora.ini"))), settingsFile(port, savedCredits));
}

void TestFaultMatrix::staysResponsiveUnderFlood_data()
{
    QTest::addColumn<qint64>("progressBytes"); // then a success line; -1: progress without end
    QTest::addColumn<int>("lineIntervalMs");   // 0: as fast as the window reads
    QTest::addColumn<int>("talkMs");           // without end: how long the window is watched

    // bench_memory runs these at full size (a 100 MB reply, minutes without end) for the memory
    // figures; here they are as long as the present window can get through in a few seconds.
    QTest::newRow("long reply: 32 KiB of progress, then success") << qint64(32 * 1024) << 0 << 0;
    QTest::newRow("progress every 2 ms, without end") << qint64(-1) << 2 << 4000;
}

void TestFaultMatrix::staysResponsiveUnderFlood()
{
    QFETCH(qint64, progressBytes);
    QFETCH(int, lineIntervalMs);
    QFETCH(int, talkMs);

    TalkingGateway gateway({progressBytes, lineIntervalMs});
    m_window->setStrPort(QString::number(gateway.port()));
    const qint64 rssBefore = peakmemory::currentKiB();
    peakmemory::resetPeak();
    EventLoopWatch watch;
    watch.start();
    QTest::mouseClick(m_window->cmdSend, Qt::LeftButton);

    const bool endless = progressBytes < 0;
    if (endless) {
        QVERIFY(!QTest::qWaitFor([&] { return m_window->cmdSend->isEnabled(); }, talkMs));
        gateway.fallSilent();
    } else {
        QVERIFY(QTest::qWaitFor([&] { return m_window->cmdSend->isEnabled(); }, 120000));
        QVERIFY(m_window->lblStatus->text().startsWith(QStringLiteral("2 Messages Sent Successfully. ")));
        QCOMPARE(m_window->lblCredits->text(), QStringLiteral("98 Credits Remaining"));
    }
    watch.stop();
    const qint64 peak = peakmemory::peakKiB();
    const QStringList log = entries(*m_window);
    qInfo("gateway sent %lld bytes in %lld progress lines; the panel holds %lld entries, %lld characters; "
          "memory %lld KiB before, peak %lld KiB; longest pause of the event thread %lld ms",
          gateway.bytesSent(), gateway.progressLines(), qint64(log.size()), qint64(m_window->txtStatus->text().size()),
          rssBefore, peak, watch.longestGapMs());

    // Every progress line is in the panel, in the order sent (newest first).
    QStringList progress = log.filter(QRegularExpression(QStringLiteral("^Progress ")));
    QVERIFY(!progress.isEmpty());
    std::reverse(progress.begin(), progress.end());
    for (qsizetype i = 0; i < progress.size(); ++i) {
        const QString expected = endless
            ? QStringLiteral("Progress %1").arg(i + 1)
            : QStringLiteral("Progress %1 of the reply").arg(i + 1, 7, 10, QLatin1Char('0'));
        QCOMPARE(progress[i], expected);
    }
    if (!endless)
        QCOMPARE(qint64(progress.size()), gateway.progressLines());

    QElapsedTimer closing;
    closing.start();
    m_window->close();
    QVERIFY(closing.elapsed() < closesWithinMs);
    QVERIFY(QTest::qWaitFor([&] { return gateway.clientGone(); }, waitMs));
    QCOMPARE(gateway.requests(), 1);

    QVERIFY2(watch.longestGapMs() < responsiveMs,
             qPrintable(QStringLiteral("the window did not answer for %1 ms").arg(watch.longestGapMs())));
}

QTEST_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
