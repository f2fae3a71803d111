// Sending from the real window to a gateway on 127.0.0.1: validation, the request that goes out, the
// reply lines, and every way a send can end.
#include "checkbox.h"
#include "frmskelder.h"
#include "textbox.h"

#include "closedport.h"
#include "hangingport.h"
#include "modalanswer.h"
#include "scriptedgateway.h"
#include "testfiles.h"
#include "timelimits.h"

#include "common/statuspanel.h"
#include "ringtone/ringtonecheck.h"
#include "sending/sendsession.h"
#include "sending/sendtexts.h"
#include "sending/tcpclient.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using Step = ScriptedGateway::Step;

namespace {

// The defaults pass validation, so a row or test changes only the field it is about, and fill({})
// gives a message that can be sent.
struct Fields {
    QString user = "demo";
    QString password = "pw";
    QString mobiles = "07700 900001\r\n07700 900002\r\n";
    QString message = "Hello";
    QString sender = "Shop";
    bool tone = false;
    bool flash = false;
};

// Entries of the status panel, newest first.
QStringList entries(const frmSkelder &w)
{
    QStringList lines = w.txtStatus->text().split("\r\n");
    lines.removeAll(QString());
    return lines;
}

} // namespace

// Each row gets a fresh folder, gateway, window and box answerer from init(). A test sets the
// gateway's reply, calls fill() and send(), then waits until the Send button is enabled again,
// which marks the end of a send. After that it compares the panel, the labels, the boxes and what
// the gateway received.
class TestSend : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void validatesBeforeSending_data();
    void validatesBeforeSending();
    void sendsRequestAndReadsSuccess();
    void readsReply_data();
    void readsReply();
    void endsSendThatGoesWrong_data();
    void endsSendThatGoesWrong();
    void timesOutWhenConnectionHangs();
    void endsAtOnceWhenConnectionRefused();
    void closingWindowEndsWaitingSend();
    void statusPanelKeepsNewestEntries();

private:
    void fill(const Fields &fields);
    void send();
    void waitForSendButton(int timeoutMs = 5000);

    // These four are made in init() and deleted in cleanup(), so they live for one data row.
    QTemporaryDir *m_dir = nullptr;
    frmSkelder *m_window = nullptr;
    ScriptedGateway *m_gateway = nullptr;
    ModalAnswerer *m_boxes = nullptr;
};

// The order matters: the gateway must exist before its port can be written to the settings, and
// the settings must be written before Form_Load reads them.
void TestSend::init()
{
    m_dir = new QTemporaryDir;
    m_gateway = new ScriptedGateway;
    QFile ini(m_dir->filePath("velmora.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The 10 credits are the starting count that readsReply expects to see unchanged when a reply
    // brings no usable number.
    ini.write("S:127.0.0.1\r\nP:" + QByteArray::number(m_gateway->port()) + "\r\nC:10\r\n");
    // Closing pushes the buffered bytes to disk before the window reads the file.
    ini.close();
    m_window = new frmSkelder(m_dir->path());
    m_window->Form_Load();
    // Short reply limits, so that a gateway that never finishes its reply is cut off in the test's time.
    sending::SendSession::Limits limits;
    // The limit has to stay above the 1200 ms pause of one readsReply row and well below the 5
    // seconds that waitForSendButton allows.
    limits.silenceMs = 1500;
    limits.totalMs = 10000;
    m_window->sendSession->setLimits(limits);
    m_boxes = new ModalAnswerer;
}

// Deletes in the reverse order of creation, so the window is gone before the gateway it talks to
// and the folder it saves in.
void TestSend::cleanup()
{
    delete m_boxes;
    delete m_window;
    delete m_gateway;
    delete m_dir;
}

// The check boxes take a number, so the bool arrives as 0 or 1.
void TestSend::fill(const Fields &f)
{
    m_window->txtUserName->setText(f.user);
    m_window->txtPassword->setText(f.password);
    m_window->txtMobiles->setText(f.mobiles);
    m_window->txtMessage->setText(f.message);
    m_window->txtSender->setText(f.sender);
    m_window->chkTone->setValue(f.tone);
    m_window->chkFlash->setValue(f.flash);
}

// A real click, so a disabled button would ignore it. The call returns only after the wait for the
// connection has ended; the reply may still be on its way then.
void TestSend::send()
{
    QTest::mouseClick(m_window->cmdSend, Qt::LeftButton);
}

// On a time-out only this helper is left; the failure is recorded and the calling test goes on to
// its next line.
void TestSend::waitForSendButton(int timeoutMs)
{
    QTRY_VERIFY_WITH_TIMEOUT(m_window->cmdSend->isEnabled(), timeoutMs);
}

// An empty text means that no box may appear, and the title is then not compared. A box does not
// always stop the send, which is why there is a separate column for it.
void TestSend::validatesBeforeSending_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("messageAfter");
    QTest::addColumn<bool>("sends");

    const QString velmora = "Velmora";
    Fields all;
    Fields f;
    f = {};
    // With all fields empty just one box may come, which shows that the user name is checked first
    // and that checking stops there.
    f.user = f.password = f.mobiles = f.message = f.sender = "";
    QTest::newRow("everything empty: user first") << f << "You have not entered a User Name." << velmora << "" << false;
    f = all;
    f.password = "";
    // This box carries the longer title, "Velmora Messenger", unlike the other boxes in the table.
    QTest::newRow("password, untitled") << f << "You have not entered a Password."
                                        << "Velmora Messenger"
                                        << "Hello" << false;
    f = all;
    f.mobiles = "";
    QTest::newRow("numbers") << f << "You have not entered any Mobile Numbers." << velmora << "Hello" << false;
    f = all;
    f.message = "";
    QTest::newRow("message") << f << "You have not entered a Message." << velmora << "" << false;
    f = all;
    f.sender = "";
    QTest::newRow("sender") << f << "You have not entered a Sender Name." << velmora << "Hello" << false;
    f = all;
    // One character over the limit: the message is cut to 160 in the box and the send stops, so
    // the user can look at the rest first.
    f.message = QString(161, 'x');
    QTest::newRow("161 characters cut")
        << f << "Your text message is over 160 charaters.Any characters over this will be lost." << velmora
        << QString(160, 'x') << false;
    f = all;
    // 159 characters and a CRLF make 161. The cut at 160 goes between the two, so a lone carriage
    // return stays at the end.
    f.message = QString(159, 'x') + "\r\n";
    f.flash = true;
    QTest::newRow("line break counts two, flash too")
        << f << "Your text message is over 160 charaters.Any characters over this will be lost." << velmora
        << QString(159, 'x') + "\r" << false;
    f = all;
    f.message = "Tune:d=4,o=5";
    f.tone = true;
    // The expected text is asked of ringtone::check itself, so this row checks that its message is
    // shown, not how it is worded.
    QTest::newRow("ringtone refused") << f << ringtone::check(f.message).message << velmora << "Tune:d=4,o=5" << false;
    f = all;
    // The name "My Ringtone" has 11 characters and loses its last one. Here the box is only a
    // notice, and the shortened message is sent.
    f.message = "My Ringtone:d=4,o=5,b=250:8c";
    f.tone = true;
    QTest::newRow("ringtone shortened and sent")
        << f << "The ringtone name is too long. This has been shortened to 10 characters." << velmora
        << "My Rington:d=4,o=5,b=250:8c" << true;
    f = all;
    // Only an empty field is refused; spaces count as a name.
    f.user = "  ";
    QTest::newRow("blank user name passes") << f << ""
                                            << ""
                                            << "Hello" << true;
    f = all;
    // Exactly 160 is still allowed, the other side of the limit from the 161 row.
    f.message = QString(160, 'x');
    QTest::newRow("160 characters pass") << f << ""
                                         << "" << QString(160, 'x') << true;
}

void TestSend::validatesBeforeSending()
{
    QFETCH(Fields, fields);
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(QString, messageAfter);
    QFETCH(bool, sends);

    m_gateway->setSuccess(5);
    fill(fields);
    send();
    if (sends) {
        // The request is waited for first, since it shows that the message went out and not merely
        // that the button is enabled.
        QTRY_COMPARE(m_gateway->requests.size(), 1);
        waitForSendButton();
    } else {
        // No waiting here: a refused message must be settled within the click, with the button
        // enabled and the panel untouched.
        QVERIFY(m_window->cmdSend->isEnabled());
        QVERIFY(m_window->txtStatus->text().isEmpty());
    }
    // The number of boxes is compared before the first one is read, so the index below is valid.
    QCOMPARE(m_boxes->boxes.size(), text.isEmpty() ? 0 : 1);
    if (!text.isEmpty()) {
        QCOMPARE(m_boxes->boxes[0].text, text);
        QCOMPARE(m_boxes->boxes[0].title, title);
        QCOMPARE(m_boxes->boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    QCOMPARE(m_window->txtMessage->text(), messageAfter);
    QCOMPARE(m_gateway->connections, sends ? 1 : 0);
}

void TestSend::sendsRequestAndReadsSuccess()
{
    m_gateway->setSuccess(250);
    Fields f;
    f.mobiles = "07700 900001\r\n07700 900002\r\n";
    f.message = "Fish & chips\r\nat 6|7 pm";
    f.sender = "Demo Shop";
    f.flash = true;
    fill(f);
    send();
    // When the click returns, the connection is made but the reply has not been handled, so Send
    // must still be disabled.
    QVERIFY(!m_window->cmdSend->isEnabled());
    waitForSendButton();

    // The numbers lose their inner spaces and are joined by commas. In the message, & becomes %26,
    // while the line break and the bar each become one space; other spaces stay. The bar at the
    // end closes the request, which is why one in the text has to go.
    QCOMPARE(m_gateway->requests,
             QList<QByteArray>{"user=demo&pass=pw&smsto=07700900001,07700900002&smsmsg=Fish %26 chips at 6 7 pm"
                               "&smsfrom=Demo Shop&flash|"});
    // The box shows the numbers as they were sent, without the spaces that were typed.
    QCOMPARE(m_window->txtMobiles->text(), QString("07700900001\r\n07700900002\r\n"));
    QCOMPARE(m_window->lblMobileNumbers->text(), QString("Mobile Numbers: 2"));
    // Read from the bottom up, this is the course of a send. The result stands above the closing
    // entries, so it is entered after the connection has closed, and without its leading "00 ".
    QCOMPARE(entries(*m_window),
             QStringList({"Accepted, queued ok 250 Credits left", "Connection Closed ", "Closing Connection...",
                          "Processing request", "Connected to the gateway", "Connecting...",
                          "Building Message To Send..."}));
    QCOMPARE(m_window->lblCredits->text(), QString("250 Credits Remaining"));
    QVERIFY2(m_window->lblStatus->text().startsWith("2 Messages Sent Successfully. "),
             qPrintable(m_window->lblStatus->text()));
    QCOMPARE(m_window->tcpClient->state(), int(sending::TcpClient::Closed));
    // No override cursor means that the busy cursor, if one was set, has been taken back.
    QVERIFY(!QGuiApplication::overrideCursor());

    // A second send goes out as a fresh request.
    m_gateway->setSuccess(248);
    send();
    QTRY_COMPARE(m_gateway->requests.size(), 2);
    waitForSendButton();
    QCOMPARE(m_window->lblCredits->text(), QString("248 Credits Remaining"));

    // Closing must save the count from the latest reply, 248, and neither the 250 before it nor
    // the 10 from the start.
    m_window->close();
    QCOMPARE(testfiles::readFile(m_dir->filePath("velmora.ini")),
             "S:127.0.0.1\r\nP:" + QByteArray::number(m_gateway->port()) + "\r\nC:248\r\n");
}

// A step is a piece of the reply with a pause in milliseconds. The rows cut the same kind of reply
// at awkward places, because TCP may deliver a line in pieces of any size.
void TestSend::readsReply_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<QString>("newestEntry");
    QTest::addColumn<QString>("credits");
    QTest::addColumn<QString>("statusStart");

    const QString ok = "1 Message Sent Successfully. ";
    const QString problem = "There was a problem sending. Please check the status panel below. ";
    // Builds 51 steps of one byte each, so every possible cut in the two lines occurs.
    QList<Step> trickle;
    for (char c : QByteArray("Connected\r\n00 Accepted, queued ok 77 Credits left\r\n"))
        trickle.append({QByteArray(1, c), 2});
    QTest::newRow("one byte at a time") << trickle << true << "Accepted, queued ok 77 Credits left"
                                        << "77 Credits Remaining" << ok;
    // Reading the line before it is complete would give 9 credits; only both pieces together give
    // 95.
    QTest::newRow("line cut between events") << QList<Step>{{"00 Accepted, queued ok 9"}, {"5 Credits left\r\n", 50}}
                                             << true << "Accepted, queued ok 95 Credits left"
                                             << "95 Credits Remaining" << ok;
    // A carriage return at the end of one piece and its line feed in the next must count as one
    // line end.
    QTest::newRow("cr and lf in two events")
        << QList<Step>{{"Connected\r"}, {"\n00 Accepted, queued ok 3 Credits left\r", 50}, {"\n", 50}} << true
        << "Accepted, queued ok 3 Credits left"
        << "3 Credits Remaining" << ok;
    // Closing the connection ends the last line, even without a line end.
    QTest::newRow("last line unended, then close")
        << QList<Step>{{"00 Accepted, queued ok 4 Credits left"}} << true << "Accepted, queued ok 4 Credits left"
        << "4 Credits Remaining" << ok;
    // Nothing ends the line here, so it is read when the 1500 ms of silence from init() have
    // passed.
    QTest::newRow("last line unended, connection open: read when the gateway has been quiet too long")
        << QList<Step>{{"00 Accepted, queued ok 6 Credits left"}} << false << "Accepted, queued ok 6 Credits left"
        << "6 Credits Remaining" << ok;
    // 1200 ms is less than the silence limit, so the line must be put together and not taken as
    // finished after "que".
    QTest::newRow("a pause of 1.2 s inside the result line")
        << QList<Step>{{"00 Accepted, que"}, {"ued ok 12 Credits left\r\n", 1200}} << false
        << "Accepted, queued ok 12 Credits left"
        << "12 Credits Remaining" << ok;
    // The refusal sets the newest entry and the status label, but it names no credits, so the 5
    // from the first line stay.
    QTest::newRow("two result lines: the last one's labels stay")
        << QList<Step>{{"00 Accepted, queued ok 5 Credits left\r\n01 Refused\r\n"}} << true << "Refused"
        << "5 Credits Remaining" << problem;
    // A line that starts with "Co" is progress and is shown whole. Coming after the result, it
    // must not change the outcome in the status label.
    QTest::newRow("unended line after the result, connection left open")
        << QList<Step>{{"00 Accepted, queued ok 5 Credits left\r\nCo trailing"}} << false << "Co trailing"
        << "5 Credits Remaining" << ok;
    QTest::newRow("failure line") << QList<Step>{{"Connected\r\n01 Bad user name or password\r\n"}} << true
                                  << "Bad user name or password"
                                  << "10 Credits Remaining" << problem;
    QTest::newRow("success without credits keeps them")
        << QList<Step>{{"00 Accepted, queued ok\r\n"}} << true << "Accepted, queued ok"
        << "10 Credits Remaining" << ok;
    // The line still counts as a success; only the count is ignored, and the 10 from the settings
    // stays.
    QTest::newRow("credits not a number") << QList<Step>{{"00 Accepted, queued ok lots Credits left\r\n"}} << true
                                          << "Accepted, queued ok lots Credits left"
                                          << "10 Credits Remaining" << ok;
    // Case matters: "connected" is no progress line, so it is taken as a result. Its first three
    // characters are dropped like a code, which leaves "nected".
    QTest::newRow("lower-case progress is a failure") << QList<Step>{{"connected\r\n"}} << true << "nected"
                                                      << "10 Credits Remaining" << problem;
}

void TestSend::readsReply()
{
    QFETCH(QList<Step>, steps);
    QFETCH(bool, closeAfter);
    QFETCH(QString, newestEntry);
    QFETCH(QString, credits);
    QFETCH(QString, statusStart);

    m_gateway->setReply(steps, closeAfter);
    Fields f;
    f.mobiles = "07700900001";
    fill(f);
    send();
    waitForSendButton(5000);
    // Progress lines reach the panel in batches, at the latest when the event loop is next free: a
    // piece that follows the result line may still be on its way when Send is enabled again.
    QTRY_COMPARE(entries(*m_window).value(0), newestEntry);
    QCOMPARE(m_window->lblCredits->text(), credits);
    QVERIFY2(m_window->lblStatus->text().startsWith(statusStart), qPrintable(m_window->lblStatus->text()));
    QCOMPARE(m_gateway->requests.size(), 1);
    QVERIFY(!QGuiApplication::overrideCursor());
    // The socket may finish closing a little after the button is enabled, so the state is waited
    // for.
    QTRY_COMPARE(m_window->tcpClient->state(), int(sending::TcpClient::Closed));
    // A send that got its result must not also report a lost connection when the gateway closes.
    QVERIFY(!entries(*m_window).join('\n').contains("dropped"));
}

// An empty port keeps the gateway's own. The entry is just the beginning of the expected text, and
// the last column tells whether the request got out before things went wrong.
void TestSend::endsSendThatGoesWrong_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("requests");

    QTest::newRow("gateway drops the connection")
        << "" << QList<Step>{} << true << "The connection has been dropped at " << 1;
    QTest::newRow("gateway drops after progress")
        << "" << QList<Step>{{"Processing\r\n"}} << true << "The connection has been dropped at " << 1;
    // The 1500 repeats the silence limit set in init(), because the text names the time; the two
    // have to change together.
    QTest::newRow("gateway stays silent") << "" << QList<Step>{} << false << sending::text::quiet(1500) << 1;
    QTest::newRow("gateway falls silent after progress")
        << "" << QList<Step>{{"Processing\r\n"}} << false << sending::text::quiet(1500) << 1;
    QTest::newRow("port not a number") << "abc" << QList<Step>{} << true << "The port \"abc\" is not a number" << 0;
    // The number is readable but above 65535, the highest port, so the send ends before any
    // connection is tried.
    QTest::newRow("port out of range") << "70000" << QList<Step>{} << true << "The port 70000 cannot be used" << 0;
}

void TestSend::endsSendThatGoesWrong()
{
    QFETCH(QString, port);
    QFETCH(QList<Step>, steps);
    QFETCH(bool, closeAfter);
    QFETCH(QString, entry);
    QFETCH(int, requests);

    if (!port.isEmpty())
        m_window->setStrPort(port);
    m_gateway->setReply(steps, closeAfter);
    fill({});
    send();
    waitForSendButton();
    QVERIFY2(entries(*m_window).value(0).startsWith(entry), qPrintable(m_window->txtStatus->text()));
    QCOMPARE(m_gateway->requests.size(), requests);
    QVERIFY(!QGuiApplication::overrideCursor());
    QVERIFY(!m_window->timConnect->isActive());
    // The label is compared only in the rows where a request went out; for an unusable port the
    // panel entry is what counts.
    if (requests > 0) {
        QVERIFY(m_window->lblStatus->text().startsWith(
            "There was a problem sending. Please check the status panel below. "));
    }

    // The window is usable again: the next send goes through.
    m_window->setStrPort(QString::number(m_gateway->port()));
    m_gateway->setSuccess(8);
    send();
    // The failed attempt may already have left a request, so the new one is counted on top of it.
    QTRY_COMPARE(m_gateway->requests.size(), requests + 1);
    waitForSendButton();
    QCOMPARE(m_window->lblCredits->text(), QString("8 Credits Remaining"));
}

void TestSend::timesOutWhenConnectionHangs()
{
    // The program's 10 s connection limit is waited out for real once per run, by tst_velmorasend;
    // here a 3 s limit saves the time, and the time-out's text names it.
    constexpr int connectMs = 3000;
    // Starts from the current limits, so the short reply limits from init() stay and only the
    // connection limit changes.
    sending::SendSession::Limits limits = m_window->sendSession->limits();
    limits.connectMs = connectMs;
    m_window->sendSession->setLimits(limits);
    HangingPort hanging;
    m_window->setStrPort(QString::number(hanging.port()));
    fill({});
    // The click returns only when the wait for the connection has ended; what happens meanwhile is
    // seen from inside the wait.
    int stateDuringWait = -1;
    bool sendDisabledDuringWait = false;
    // Fires halfway, at 1500 ms, while send() is still waiting with its event loop running. The
    // captured locals are alive then, because this function cannot go on before send() returns.
    QTimer::singleShot(connectMs / 2, m_window, [&] {
        stateDuringWait = m_window->tcpClient->state();
        sendDisabledDuringWait = !m_window->cmdSend->isEnabled();
    });
    QElapsedTimer clock;
    clock.start();
    send();
    const qint64 waited = clock.elapsed();
    QCOMPARE(stateDuringWait, int(sending::TcpClient::Connecting));
    QVERIFY(sendDisabledDuringWait);
    // The 100 ms below the limit allow for an inexact timer. The upper bound makes sure that the
    // wait ends because of the limit.
    QVERIFY2(waited >= connectMs - 100 && waited < connectMs + timelimits::within(5000),
             qPrintable(QString::number(waited)));
    QVERIFY(m_window->cmdSend->isEnabled());
    const QStringList log = entries(*m_window);
    QCOMPARE(log.value(0),
             QString("Connection attempt took longer than 3 seconds. Check the connection settings and retry."));
    // The time-out may be reported once only, not again when the connection is torn down.
    QCOMPARE(log.count(log.value(0)), 1);
    QVERIFY(!QGuiApplication::overrideCursor());
    // The port was changed before the click, so the gateway from init() must have seen nothing.
    QCOMPARE(m_gateway->connections, 0);
}

void TestSend::endsAtOnceWhenConnectionRefused()
{
    // Nothing listens there: the attempt fails at once, and so does the wait.
    const ClosedPort closed;
    QVERIFY2(closed.isValid(), qPrintable(closed.error()));
    const quint16 closedPort = closed.port();
    m_window->setStrPort(QString::number(closedPort));
    fill({});
    QElapsedTimer clock;
    clock.start();
    send();
    // A refusal must end the wait itself; sitting out the 10 second connection limit would break
    // this bound.
    QVERIFY2(clock.elapsed() < timelimits::within(2000), qPrintable(QString::number(clock.elapsed())));
    QVERIFY(m_window->cmdSend->isEnabled());
    QVERIFY(!m_window->timConnect->isActive());
    QVERIFY(!QGuiApplication::overrideCursor());
    // The whole list is compared: no closing entries and no time-out entry may follow the refusal.
    QCOMPARE(entries(*m_window),
             QStringList({"The gateway at 127.0.0.1 port " + QString::number(closedPort)
                              + " refused the connection. Nothing was sent. Check the connection settings and retry.",
                          "Connecting...", "Building Message To Send..."}));

    // The window is usable again: a fresh attempt can succeed.
    m_window->setStrPort(QString::number(m_gateway->port()));
    m_gateway->setSuccess(1);
    send();
    waitForSendButton();
    QCOMPARE(m_gateway->requests.size(), 1);
}

void TestSend::closingWindowEndsWaitingSend()
{
    HangingPort hanging;
    m_window->setStrPort(QString::number(hanging.port()));
    fill({});
    bool closedInside = false;
    // After 300 ms the send is still waiting, so the window is closed from inside its own click
    // handler.
    QTimer::singleShot(300, m_window, [&] {
        // A disabled button at this moment proves that the close really fell into a running send.
        closedInside = !m_window->cmdSend->isEnabled();
        m_window->close();
    });
    QElapsedTimer clock;
    clock.start();
    send(); // returns once the wait has ended
    QVERIFY(closedInside);
    QVERIFY2(clock.elapsed() < timelimits::within(5000), qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!m_window->isVisible());
    QVERIFY(!m_window->timConnect->isActive());
    QCOMPARE(m_window->tcpClient->state(), int(sending::TcpClient::Closed));
    // The settings are saved although a send was under way. The comparison stops after "P:", as
    // the port is whatever HangingPort got.
    QVERIFY(testfiles::readFile(m_dir->filePath("velmora.ini")).startsWith("S:127.0.0.1\r\nP:"));
}

void TestSend::statusPanelKeepsNewestEntries()
{
    // 100 more progress lines than the panel has room for, so that old entries have to go whatever
    // the size of the panel.
    const int progress = common::statusPanelEntries + 100;
    QByteArray reply;
    for (int n = 1; n <= progress; ++n)
        reply += "Co " + QByteArray::number(n) + "\r\n";
    m_gateway->setReply({{reply + "00 Accepted, queued ok 5 Credits left\r\n"}});
    fill({});
    send();
    // Far more lines than in the other tests, hence the longer time.
    waitForSendButton(60000);

    // Building, Connecting, the progress lines, Closing, Closed and the result: 105 too many.
    QStringList kept{"Accepted, queued ok 5 Credits left", "Connection Closed ", "Closing Connection..."};
    for (int n = progress; kept.size() < common::statusPanelEntries; --n)
        kept.append("Co " + QString::number(n));
    // The note comes on top of the full panel, so the list now has one entry more than
    // statusPanelEntries.
    kept.append(common::droppedEntriesText(105));
    const QString lineEnd = "\r\n";
    // The text has a line end after each entry and then one blank line for each entry, the note
    // included.
    const QString expected = kept.join(lineEnd) + lineEnd + lineEnd.repeated(kept.size());
    // The length is waited for first, since entries arrive in batches; the full comparison then
    // runs once, on the finished text.
    QTRY_COMPARE(m_window->txtStatus->text().size(), expected.size());
    QCOMPARE(m_window->txtStatus->text(), expected);
    // Two line ends for each entry, and the empty block after the last one.
    QCOMPARE(m_window->txtStatus->document()->blockCount(), 2 * kept.size() + 1);

    // The next send's entries push out more; the note counts them all.
    m_gateway->setSuccess(4);
    send();
    waitForSendButton();
    QTRY_COMPARE(entries(*m_window).size(), common::statusPanelEntries + 1);
    // A successful send makes seven entries, as listed in sendsRequestAndReadsSuccess, so seven
    // more drop out. The old note is replaced and not counted as an entry.
    QCOMPARE(entries(*m_window).last(), common::droppedEntriesText(105 + 7));
    QCOMPARE(entries(*m_window).first(), QString("Accepted, queued ok 4 Credits left"));
}

QTEST_MAIN(TestSend)
#include "tst_send.moc"
