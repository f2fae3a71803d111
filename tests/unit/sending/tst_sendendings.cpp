// The ways a send ends that the reply tests do not reach: an attempt that fails for another reason
// than a refusal, a connection that closes between the connect and the request, a send abandoned
// while its request is composed, a reply slower to handle than the silence limit, and the limits as
// the texts name them. Every gateway here is a real socket on 127.0.0.1.
#include "closedport.h"
#include "scriptedgateway.h"
#include "timelimits.h"

#include "sending/sendsession.h"
#include "sending/sendtexts.h"
#include "sending/tcpclient.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <thread>

using sending::Outcome;
using sending::SendSession;

namespace {

sending::SendBoxes boxes()
{
    return {"demo", "pw", "07700900001", "Hello", "Shop", false, false};
}

// The session's signals in order, each as a short text, and how it ended.
struct Events {
    explicit Events(SendSession &session)
    {
        QObject::connect(&session, &SendSession::building, &context, [this] { log.append("building"); });
        QObject::connect(&session, &SendSession::composed, &context, [this] { log.append("composed"); });
        QObject::connect(&session, &SendSession::connecting, &context, [this] { log.append("connecting"); });
        QObject::connect(&session, &SendSession::connected, &context, [this] { log.append("connected"); });
        QObject::connect(&session, &SendSession::requestSent, &context, [this] { log.append("request sent"); });
        QObject::connect(&session, &SendSession::progressLine, &context,
                         [this](const sending::ReplyLine &line) { log.append("progress: " + line.shown); });
        QObject::connect(&session, &SendSession::resultLine, &context,
                         [this](const sending::ReplyLine &line) { log.append("result: " + line.shown); });
        QObject::connect(&session, &SendSession::ended, &context, [this](Outcome how, const QString &why) {
            outcome = how;
            entry = why;
            ++endings;
        });
    }
    QStringList log;
    Outcome outcome = Outcome::Sent;
    QString entry;
    int endings = 0;
    QObject context;
};

// A gateway that takes each connection and closes it at once, keeping whatever came before the close.
class ClosingGateway : public QObject
{
public:
    ClosingGateway()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                received += socket->readAll();
                socket->abort();
                socket->deleteLater();
            }
        });
    }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    int connections = 0;
    QByteArray received;

private:
    QTcpServer m_server;
};

} // namespace

class TestSendEndings : public QObject
{
    Q_OBJECT

private slots:
    void namesWhyNoConnectionWasMade_data();
    void namesWhyNoConnectionWasMade();
    void sendsNothingOnAConnectionClosedBeforeTheRequest_data();
    void sendsNothingOnAConnectionClosedBeforeTheRequest();
    void abandonedWhileComposingNeverConnects();
    void replySlowerToHandleThanTheSilenceLimitIsNoSilence();
    void namesEveryLimitAsItIs_data();
    void namesEveryLimitAsItIs();
};

void TestSendEndings::namesWhyNoConnectionWasMade_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("reason"); // as the socket gives it

    // Neither goes past this computer. The resolver would ask a name server for a name it does not
    // know, even under .invalid, and that server is elsewhere; a name that is not a host name at all
    // (a label longer than 63 characters) is refused before any lookup starts.
    QTest::newRow("a name that is no host name") << QString(64, u'a') + ".example"
                                                 << "Host not found";
    // The system refuses a TCP connection to a multicast address before sending a packet.
    QTest::newRow("a multicast address") << "224.0.0.1"
                                         << "Network unreachable";
}

void TestSendEndings::namesWhyNoConnectionWasMade()
{
    QFETCH(QString, host);
    QFETCH(QString, reason);
    const ClosedPort closed; // a port no one can take meanwhile, should anything get that far
    QVERIFY2(closed.isValid(), qPrintable(closed.error()));
    SendSession session;
    Events events(session);
    session.start(boxes(), {host, QString::number(closed.port())});
    QTRY_COMPARE_WITH_TIMEOUT(events.endings, 1, timelimits::within(5000));
    QCOMPARE(events.outcome, Outcome::NoConnection);
    QCOMPARE(events.entry, sending::text::couldNotConnect(host, closed.port(), reason));
    QCOMPARE(events.log, (QStringList{"building", "composed", "connecting"}));
    QVERIFY(!session.connectTimer()->isActive());
}

// The gateway closes the connection at once. Where the session's connected() handler runs the event
// loop, the client learns of the close first and the request is never written; where the socket alone
// has seen it (its notice to the client still queued), the write is refused. Either way nothing was
// sent, and the session says so.
void TestSendEndings::sendsNothingOnAConnectionClosedBeforeTheRequest_data()
{
    QTest::addColumn<bool>("socketOnly");
    QTest::addColumn<QString>("entry");

    QTest::newRow("the client has seen the close") << false << sending::text::closedBeforeSending();
    QTest::newRow("only the socket has seen it")
        << true << sending::text::writeRefused(QStringLiteral("Socket is not connected"));
}

void TestSendEndings::sendsNothingOnAConnectionClosedBeforeTheRequest()
{
    QFETCH(bool, socketOnly);
    QFETCH(QString, entry);
    ClosingGateway gateway;
    SendSession session;
    Events events(session);
    bool closeSeen = false;
    QObject::connect(&session, &SendSession::connected, &events.context, [&] {
        if (socketOnly) {
            auto *socket = session.client()->findChild<QTcpSocket *>();
            closeSeen = socket
                && (socket->state() == QAbstractSocket::UnconnectedState
                    || socket->waitForDisconnected(timelimits::within(5000)));
        } else {
            closeSeen = QTest::qWaitFor([&] { return session.client()->state() == sending::TcpClient::Closing; },
                                        timelimits::within(5000));
        }
    });
    session.start(boxes(), {"127.0.0.1", QString::number(gateway.port())});
    QTRY_COMPARE_WITH_TIMEOUT(events.endings, 1, timelimits::within(10000));
    QVERIFY(closeSeen);
    QCOMPARE(events.outcome, Outcome::NoConnection);
    QCOMPARE(events.entry, entry);
    QCOMPARE(events.log, (QStringList{"building", "composed", "connecting", "connected"}));
    QCOMPARE(gateway.connections, 1);
    QCOMPARE(gateway.received, QByteArray());
    QCOMPARE(session.client()->state(), int(sending::TcpClient::Closed));
}

void TestSendEndings::abandonedWhileComposingNeverConnects()
{
    ScriptedGateway gateway;
    SendSession session;
    Events events(session);
    // The window lets its events run once the building entry is shown; a Stop pressed then ends the send.
    QObject::connect(&session, &SendSession::building, &events.context,
                     [&] { QTimer::singleShot(0, &session, &SendSession::abandon); });
    session.start(boxes(), {"127.0.0.1", QString::number(gateway.port())});
    // Over by the time start() returns: nothing was composed, no attempt was made.
    QCOMPARE(events.endings, 1);
    QCOMPARE(events.outcome, Outcome::Abandoned);
    QCOMPARE(events.log, QStringList{"building"});
    QVERIFY(!session.isActive());
    QCOMPARE(session.client()->state(), int(sending::TcpClient::Closed));
    QVERIFY(!session.connectTimer()->isActive());
}

// A handler that takes longer over each line than the silence limit: the limit runs out while lines
// wait to be handled, which is no silence of the gateway's, and the send ends with its result.
void TestSendEndings::replySlowerToHandleThanTheSilenceLimitIsNoSilence()
{
    const int silenceMs = timelimits::within(300);
    ScriptedGateway gateway;
    gateway.setReply({{"Connected\r\nProcessing 1\r\nProcessing 2\r\n00 Accepted, queued ok 5 Credits left\r\n"}},
                     false);
    SendSession session;
    SendSession::Limits limits;
    limits.silenceMs = silenceMs;
    session.setLimits(limits);
    Events events(session);
    int silencesRunOut = 0;
    QObject::connect(&session, &SendSession::progressLine, &events.context, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(silenceMs + 100));
        ++silencesRunOut;
    });
    session.start(boxes(), {"127.0.0.1", QString::number(gateway.port())});
    QTRY_COMPARE_WITH_TIMEOUT(events.endings, 1, 3 * silenceMs + timelimits::within(10000));
    QCOMPARE(events.entry, QString());
    QCOMPARE(events.outcome, Outcome::Sent);
    QCOMPARE(events.log.mid(4),
             (QStringList{"request sent", "progress: Connected", "progress: Processing 1", "progress: Processing 2",
                          "result: Accepted, queued ok 5 Credits left"}));
    QCOMPARE(silencesRunOut, 3);
}

void TestSendEndings::namesEveryLimitAsItIs_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("named");

    QTest::newRow("1 s") << 1000 << "1 second";
    QTest::newRow("3 s") << 3000 << "3 seconds";
    QTest::newRow("10 s, the connection limit") << 10000 << "10 seconds";
    QTest::newRow("60 s, the silence limit") << 60000 << "60 seconds";
    QTest::newRow("90 s") << 90000 << "90 seconds";
    QTest::newRow("119 s") << 119000 << "119 seconds";
    QTest::newRow("120 s") << 120000 << "2 minutes";
    QTest::newRow("150 s: not whole minutes") << 150000 << "150 seconds";
    QTest::newRow("5 min, the reply limit") << 300000 << "5 minutes";
}

// Each text that names a limit names the one that ran out, not the program's default.
void TestSendEndings::namesEveryLimitAsItIs()
{
    QFETCH(int, ms);
    QFETCH(QString, named);
    const QString mayHaveGone = " The request had gone out, so the message may or may not have been sent. It is never "
                                "sent again by itself: check with the gateway before you send it again.";
    const QString checkSettings = " Check the connection settings and retry.";
    QCOMPARE(sending::text::duration(ms), named);
    QCOMPARE(sending::text::timedOut(ms), "Connection attempt took longer than " + named + "." + checkSettings);
    QCOMPARE(sending::text::tlsTimedOut(ms),
             "No encrypted connection within " + named
                 + ": the gateway did not finish the TLS handshake in time. Nothing "
                   "was sent."
                 + checkSettings);
    QCOMPARE(sending::text::quiet(ms), "The gateway has been quiet for " + named + " without a result." + mayHaveGone);
    QCOMPARE(sending::text::endless(ms), "The gateway has not given a result within " + named + "." + mayHaveGone);
}

QTEST_GUILESS_MAIN(TestSendEndings)
#include "tst_sendendings.moc"
