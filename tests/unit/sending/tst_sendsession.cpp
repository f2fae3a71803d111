// One send from the boxes to its outcome against a gateway on 127.0.0.1 that plays scripted replies:
// every way the reply can end the send, and every limit that ends a wait. The window and
// velmora-send only show these events, so both report the same outcome.
#include "closedport.h"
#include "scriptedgateway.h"
#include "timelimits.h"

#include "sending/sendsession.h"
#include "sending/sendtexts.h"
#include "sending/tcpclient.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

using sending::Outcome;
using sending::SendSession;
using Step = ScriptedGateway::Step;

namespace {

constexpr int silenceMs = 2000;
constexpr int totalMs = 4000;

QString nameOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Sent:
        return QStringLiteral("sent");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::RefusedByChecks:
        return QStringLiteral("refused by the checks");
    case Outcome::NoConnection:
        return QStringLiteral("no connection");
    case Outcome::TimedOut:
        return QStringLiteral("timed out");
    case Outcome::Dropped:
        return QStringLiteral("dropped");
    case Outcome::NoResult:
        return QStringLiteral("no result");
    case Outcome::Abandoned:
        return QStringLiteral("abandoned");
    }
    return {};
}

// A line's text in the log: whole when short, else its length and how it begins.
QString brief(const QString &text)
{
    // The number goes in before the text, so a "%1" or "%2" among the quoted characters stays as
    // it is. A line of 65536 characters that begins with "Co" becomes: 65536 characters from
    // "Coxxxxxx".
    return text.size() <= 80 ? text : QStringLiteral("%1 characters from \"%2\"").arg(text.size()).arg(text.left(8));
}

// The session's events in order, as short texts.
class EventLog : public QStringList
{
public:
    // The lambdas hold this log's address and a list is no QObject, so m_context is their
    // receiver: when the log goes, m_context goes too and cuts the connections before the session
    // can call into it again.
    explicit EventLog(SendSession &session)
    {
        QObject::connect(&session, &SendSession::connected, &m_context, [this] { append("connected"); });
        QObject::connect(&session, &SendSession::progressLine, &m_context,
                         [this](const sending::ReplyLine &line) { append("progress: " + brief(line.shown)); });
        QObject::connect(&session, &SendSession::connectionClosed, &m_context, [this] { append("closed"); });
        QObject::connect(&session, &SendSession::resultLine, &m_context, [this](const sending::ReplyLine &line) {
            append((line.kind == sending::LineKind::Success ? "success: " : "failure: ") + brief(line.shown));
        });
        QObject::connect(&session, &SendSession::timedOut, &m_context, [this] { append("timed out"); });
        QObject::connect(&session, &SendSession::dropped, &m_context, [this] { append("dropped"); });
        QObject::connect(&session, &SendSession::ended, &m_context, [this](Outcome outcome, const QString &entry) {
            append("ended: " + nameOf(outcome) + (entry.isEmpty() ? QString() : " / " + entry));
            // Counted after the text is in the list, so a test that waits for endings to reach 1
            // finds the log complete up to that ending.
            ++endings;
        });
    }
    int endings = 0;

private:
    QObject m_context;
};

sending::SendBoxes boxes()
{
    return {"demo", "pw", "07700900001", "Hello", "Shop", false, false};
}

QByteArray progressLines(qint64 bytes)
{
    QByteArray out;
    for (int n = 1; out.size() < bytes; ++n)
        out += "Co progress line " + QByteArray::number(n) + "\r\n";
    return out;
}

} // namespace

class TestSendSession : public QObject
{
    Q_OBJECT

private slots:
    void endsEveryReply_data();
    void endsEveryReply();
    void endsReplyThatGrowsTooLarge();
    void endsAtOnceWhenRefused();
    void refusedByChecksNeverConnects();
    void neverSendsTwice();
};

// The expected events have "closed" ahead of each result line, even where the gateway keeps its
// end open: the session announces connectionClosed before it gives out a result, and with two
// results it does so twice.
void TestSendSession::endsEveryReply_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<QStringList>("events"); // after "connected"
    QTest::addColumn<int>("fromMs");         // the send ends no sooner than this after it started
    QTest::addColumn<int>("byMs");           // and no later than this

    const QString accepted = "success: Accepted, queued ok 5 Credits left";
    const QByteArray acceptedLine = "00 Accepted, queued ok 5 Credits left";
    const QString quiet = "ended: no result / " + sending::text::quiet(silenceMs);

    QTest::newRow("progress, then success")
        << QList<Step>{{"Connected\r\nProcessing\r\n" + acceptedLine + "\r\n"}} << true
        << QStringList{"progress: Connected", "progress: Processing", "closed", accepted, "ended: sent"} << 0 << 1000;
    QTest::newRow("two result lines: each is shown, the last decides")
        << QList<Step>{{acceptedLine + "\r\n01 Refused\r\n"}} << true
        << QStringList{"closed", accepted, "closed", "failure: Refused", "ended: failed"} << 0 << 1000;
    // The piece after the result has no line end and the gateway stays open, yet it is expected
    // within 1000 ms: once there is a result, the session does not wait out the 2000 ms of silence
    // for more.
    QTest::newRow("unended piece after a result, connection left open")
        << QList<Step>{{acceptedLine + "\r\nCo trailing"}} << false
        << QStringList{"closed", accepted, "progress: Co trailing", "ended: sent"} << 0 << 1000;
    // The first half, "00 Accepted, que", must not pass for a result. The floor of 1400 ms shows
    // that the session waited for the second half.
    QTest::newRow("a pause of 1.5 s inside the result line")
        << QList<Step>{{"00 Accepted, que"}, {"ued ok 5 Credits left\r\n", 1500}} << false
        << QStringList{"closed", accepted, "ended: sent"} << 1400 << 2500;
    QTest::newRow("unended result line, then close")
        << QList<Step>{{acceptedLine}} << true << QStringList{"closed", accepted, "ended: sent"} << 0 << 1000;
    // With neither a line end nor a close, nothing tells that the line is complete until the
    // silence limit runs out. It is then read as a result, so the send ends as sent and not as no
    // result.
    QTest::newRow("unended result line, connection open: read at the silence limit")
        << QList<Step>{{acceptedLine}} << false << QStringList{"closed", accepted, "ended: sent"} << silenceMs - 100
        << silenceMs + 1000;
    QTest::newRow("silent gateway") << QList<Step>{} << false << QStringList{quiet} << silenceMs - 100
                                    << silenceMs + 1000;
    QTest::newRow("progress, then silence")
        << QList<Step>{{"Processing\r\n"}} << false << QStringList{"progress: Processing", quiet} << silenceMs - 100
        << silenceMs + 1000;
    QList<Step> endless;
    // Twelve lines take 7200 ms, well past the total limit, and no gap is long enough for the
    // silence limit, so the total limit has to end the send.
    for (int n = 1; n <= 12; ++n)
        endless.append({"Processing " + QByteArray::number(n) + "\r\n", 600});
    QStringList progressUntilCut;
    // Line n comes n * 600 ms into the reply: the sixth at 3600 ms, the seventh at 4200 ms, past
    // the limit of 4000. A change to totalMs or to the gap changes this count.
    for (int n = 1; n <= 6; ++n)
        progressUntilCut.append("progress: Processing " + QString::number(n));
    progressUntilCut.append("ended: no result / " + sending::text::endless(totalMs));
    QTest::newRow("progress without end: cut at the total limit")
        << endless << false << progressUntilCut << totalMs - 100 << totalMs + 1000;
    QTest::newRow("dropped without a word")
        << QList<Step>{} << true << QStringList{"dropped", "ended: dropped"} << 0 << 1000;
    QTest::newRow("dropped after progress")
        << QList<Step>{{"Processing\r\n"}} << true << QStringList{"progress: Processing", "dropped", "ended: dropped"}
        << 0 << 1000;
    // The line has 70002 characters. The first 65536 ("Co" and 65534 x) come out as progress. The
    // other 4466 are read as a line of their own, which has no "Co" in front and counts as a
    // failure, shown without its first three characters: 4463.
    QTest::newRow("a line over 64 KiB is a line there")
        << QList<Step>{{"Co" + QByteArray(70000, 'x') + "\r\n"}} << true
        << QStringList{"progress: " + brief("Co" + QString(65534, 'x')), "closed",
                       "failure: " + brief(QString(4466 - 3, 'x')), "ended: failed"}
        << 0 << 2000;
}

void TestSendSession::endsEveryReply()
{
    QFETCH(QList<Step>, steps);
    QFETCH(bool, closeAfter);
    QFETCH(QStringList, events);
    QFETCH(int, fromMs);
    QFETCH(int, byMs);

    ScriptedGateway server;
    server.setReply(steps, closeAfter);
    SendSession session;
    SendSession::Limits limits;
    limits.silenceMs = silenceMs;
    limits.totalMs = totalMs;
    session.setLimits(limits);
    EventLog log(session);
    QElapsedTimer clock;
    clock.start();
    session.start(boxes(), {"127.0.0.1", QString::number(server.port())});
    // The wait outlasts the latest permitted end by 5000 ms, so a send that ends late is still
    // caught, and the check on its time below reports how long it took.
    QTRY_COMPARE_WITH_TIMEOUT(log.endings, 1, fromMs + timelimits::within(byMs - fromMs) + 5000);
    const qint64 took = clock.elapsed();

    QCOMPARE(log.value(0), QString("connected"));
    QCOMPARE(log.mid(1), events);
    // The end comes no sooner than its timer allows, and soon after: that margin stretches for a slow run.
    QVERIFY2(took >= fromMs && took <= fromMs + timelimits::within(byMs - fromMs),
             qPrintable(QString("ended after %1 ms").arg(took)));
    QCOMPARE(server.requests, QList<QByteArray>{"user=demo&pass=pw&smsto=07700900001&smsmsg=Hello&smsfrom=Shop|"});
    QCOMPARE(session.client()->state(), int(sending::TcpClient::Closed));
    QVERIFY(!session.isActive());
}

void TestSendSession::endsReplyThatGrowsTooLarge()
{
    ScriptedGateway server;
    server.setReply({{progressLines(3 * 1024 * 1024)}}, false);
    SendSession session;
    SendSession::Limits limits;
    // Line numbers of five digits make lines of 24 characters, so 2 MiB hold about 87,800 lines.
    // The 80000 progress entries asked for below leave some room under that.
    limits.replyChars = 2 * 1024 * 1024;
    session.setLimits(limits);
    EventLog log(session);
    session.start(boxes(), {"127.0.0.1", QString::number(server.port())});
    QTRY_COMPARE_WITH_TIMEOUT(log.endings, 1, 60000);
    QCOMPARE(log.last(), "ended: no result / " + sending::text::tooMuch(limits.replyChars));
    // The written-out text is compared as well, because the comparison above would follow any
    // change in the wording or in how 2097152 becomes "2 MiB".
    QCOMPARE(log.last(),
             QString("ended: no result / The gateway sent more than 2 MiB without a result, so the "
                     "connection was closed. The request had gone out, so the message may or may not "
                     "have been sent. It is never sent again by itself: check with the gateway before "
                     "you send it again."));
    // Everything up to the limit was read, line by line.
    QVERIFY(log.filter(QRegularExpression("^progress")).size() > 80000);
    QCOMPARE(session.client()->state(), int(sending::TcpClient::Closed));
}

void TestSendSession::endsAtOnceWhenRefused()
{
    const ClosedPort closed;
    QVERIFY2(closed.isValid(), qPrintable(closed.error()));
    const quint16 closedPort = closed.port();
    SendSession session;
    EventLog log(session);
    QElapsedTimer clock;
    clock.start();
    session.start(boxes(), {"127.0.0.1", QString::number(closedPort)});
    QTRY_COMPARE(log.endings, 1);
    QVERIFY2(clock.elapsed() < timelimits::within(2000), qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(log, QStringList{"ended: no connection / " + sending::text::refused("127.0.0.1", closedPort)});
    QVERIFY(!session.connectTimer()->isActive());
}

void TestSendSession::refusedByChecksNeverConnects()
{
    ScriptedGateway server;
    SendSession session;
    EventLog log(session);
    sending::SendBoxes refused = boxes();
    refused.sender.clear();
    session.start(refused, {"127.0.0.1", QString::number(server.port())});
    // Read straight after start(), with no event loop in between: the refusal is delivered inside
    // the call.
    QCOMPARE(log, QStringList{"ended: refused by the checks"});
    QVERIFY(!session.isActive());
    // A connection made by mistake would reach the gateway's count through the event loop, so the
    // loop gets 100 ms before the count is read.
    QTest::qWait(100);
    QCOMPARE(server.connections, 0);
}

void TestSendSession::neverSendsTwice()
{
    ScriptedGateway server;
    server.setReply({{"Processing\r\n"}}, false);
    SendSession session;
    EventLog log(session);
    session.start(boxes(), {"127.0.0.1", QString::number(server.port())});
    session.start(boxes(), {"127.0.0.1", QString::number(server.port())}); // refused: one is under way
    // value(1) gives an empty string while the log is too short, so it can be polled. Once the
    // progress line shows, the request has gone out, and abandon() ends a send that is waiting for
    // its result.
    QTRY_COMPARE(log.value(1), QString("progress: Processing"));
    session.abandon();
    QCOMPARE(log.last(), QString("ended: abandoned"));
    QCOMPARE(server.connections, 1);
    QCOMPARE(server.requests.size(), 1);
}

QTEST_GUILESS_MAIN(TestSendSession)
#include "tst_sendsession.moc"
