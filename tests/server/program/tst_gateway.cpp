// velmora-gateway as a program: started for real, reached over TCP on 127.0.0.1.
#include "gatewayprocess.h"
#include "gatewayrun.h"
#include "testcertificates.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// reply() puts these two lines before each result, and the progress-only test waits for exactly
// these bytes. A change in the gateway's wording or line ends has to be repeated here, since the
// tests compare whole answers.
const QByteArray progressLines = "Connected to Velmora gateway\r\nProcessing request\r\n";
// A ceiling, not a pause: the waits that use it return as soon as their condition holds, so a
// large value costs time only when a test fails.
constexpr int waitMs = 10000;

// Gives the complete byte stream of one answered connection. Tests compare it whole, so a missing
// line end or an extra byte fails them as surely as a wrong result code.
QByteArray reply(const QByteArray &result)
{
    return progressLines + result + "\r\n";
}

// Values go in raw, without escaping, so a test can place any byte in any field. request("demo",
// "pw", "0711") gives user=demo&pass=pw&smsto=0711&smsmsg=Hello&smsfrom=Shop| and the closing bar
// is what ends a request. A caller's tail replaces the default one entirely, so it must start with
// & and carry its own message and sender, unless the row wants them missing.
QByteArray request(const QByteArray &user, const QByteArray &password, const QByteArray &numbers,
                   const QByteArray &tail = "&smsmsg=Hello&smsfrom=Shop")
{
    return "user=" + user + "&pass=" + password + "&smsto=" + numbers + tail + "|";
}

// The number is the balance after the send: an account with 250 credits that texts two numbers
// expects accepted(248).
QByteArray accepted(int creditsLeft)
{
    return "00 Accepted, queued ok " + QByteArray::number(creditsLeft) + " Credits left";
}

using testfiles::readFile;

// The outbox's lines.
const auto outboxEntries = testfiles::outboxLines;

// One run of the program, in its own folder; stopped with SIGTERM when the test is done with it. A fault
// mode runs velmora-fault-gateway, the real gateway behind a misbehaving front port.
class Gateway : public GatewayProcess
{
public:
    // programFor() yields a pair, the program to start first and the arguments for it second. The
    // base class takes the two halves as separate parameters, hence the two calls.
    Gateway(const QStringList &arguments, const QString &folder)
        : GatewayProcess(programFor(arguments).first, programFor(arguments).second, folder)
    {
    }
};

// A raw client: what it read, read by read, and whether the gateway closed the connection.
class Client
{
public:
    // The handler captures this, so a Client must stay at one address while its socket lives. The
    // QTcpSocket member already rules out copying and moving; code that needs several clients
    // holds them through unique_ptr.
    Client()
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] {
            // TCP keeps no write boundaries. One chunk is whatever had arrived when the event loop
            // ran, so several writes of the gateway may merge into one entry of chunks.
            const QByteArray chunk = m_socket.readAll();
            // Keeps chunks free of empty entries, so that its size counts reads that brought data.
            if (!chunk.isEmpty())
                chunks.append(chunk);
            received += chunk;
        });
    }

    // Waits for the connect to be settled either way, so a refused connection returns false at
    // once instead of using up the whole of waitMs.
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        // The wait's own result is not needed: after a timeout the socket is still connecting, and
        // the state test below then returns false.
        [[maybe_unused]] const bool done = QTest::qWaitFor(
            [&] {
                return m_socket.state() != QAbstractSocket::ConnectingState
                    && m_socket.state() != QAbstractSocket::HostLookupState;
            },
            waitMs);
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }

    // write() only fills Qt's buffer. The bytes leave when the event loop runs or
    // waitForBytesWritten() is called, which matters before a shutdown of the socket or a signal
    // to the gateway.
    void send(const QByteArray &bytes) { m_socket.write(bytes); }

    // Runs the event loop while it waits, so received goes on filling until the close. A socket
    // that never connected is unconnected too and passes at once, so connectTo() must have
    // succeeded first.
    bool waitClosed()
    {
        return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, waitMs);
    }

    // Waits for the length, then compares the content: wrong bytes of the right length fail, and
    // so do surplus bytes that came with them. Bytes that arrive after it returns are for the
    // caller to watch for.
    bool waitReceived(const QByteArray &bytes)
    {
        return QTest::qWaitFor([&] { return received.size() >= bytes.size(); }, waitMs) && received == bytes;
    }

    // For what the wrapper does not offer itself: flushing, aborting, half-closing and spying on
    // signals.
    QTcpSocket &socket() { return m_socket; }

    // The chunks joined in order of arrival.
    QByteArray received;
    QByteArrayList chunks;

private:
    // Declared last and therefore destroyed first, so received and chunks still exist if the
    // socket emits a signal while it is torn down.
    QTcpSocket m_socket;
};

// Everything the gateway sends back for one request, read until it closes the connection.
QByteArray exchange(quint16 port, const QByteArray &bytes)
{
    // The client is new for each call, so one call is one connection. An empty result means the
    // gateway closed the connection without sending a byte, which is what drop mode is tested for.
    Client client;
    // The bracketed texts stand in for an answer when there is none to return. They match no
    // expected reply, so the caller's QCOMPARE fails and prints what went wrong.
    if (!client.connectTo(port))
        return "(no connection)";
    client.send(bytes);
    // What had arrived by the timeout is kept in front of the marker, to show how far the answer
    // got.
    if (!client.waitClosed())
        return client.received + "(still open)";
    return client.received;
}

} // namespace

// QTest runs the private slots as tests, taking a function's rows from the slot of the same name
// with _data added. init() runs again before each row, so each row gets an empty folder and starts
// its own program there; no credits or outbox lines carry over from one row to the next.
class TestGateway : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void announcesPortAndOutbox();
    void answersRequests_data();
    void answersRequests();
    void writesOutboxLines_data();
    void writesOutboxLines();
    void neverRevealsPassword_data();
    void neverRevealsPassword();
    void retriesUnwritableOutbox();
    void servesClientsAtOnce();
    void survivesBadClients_data();
    void survivesBadClients();
    void survivesClientLeavingMidReply_data();
    void survivesClientLeavingMidReply();
    void limitsRequestSize_data();
    void limitsRequestSize();
    void answersAfterHalfClose_data();
    void answersAfterHalfClose();
    void survivesRunningOutOfDescriptors_data();
    void survivesRunningOutOfDescriptors();
    void boundsLargeSendsWaiting();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
    void refusesBadCommandLine_data();
    void refusesBadCommandLine();
    void refusesBadConfiguration_data();
    void refusesBadConfiguration();
    void helpNamesEveryOptionAndNoMode();
    void namesHowSmsboxIsTrusted_data();
    void namesHowSmsboxIsTrusted();

    void refuseModeRefusesConnections();
    void silentModeNeverAnswers();
    void dropModeClosesWithoutReply();
    void trickleModeSendsByteByByte();
    void lfSplitModeSplitsEveryLineEnd();
    void progressOnlyModeNeverEnds();
    void noCreditsModeLeavesCountOut();
    void delayAcceptModeHoldsEachConnect();
    void storeCommandsHelpAndDefaultConfig_data();
    void storeCommandsHelpAndDefaultConfig();
    void rootActsAsStoreFolderOwner();
    void refusesTakenReportPortBeforeAnyFile();

private:
    QStringList standardArguments(const QStringList &more) const;

    // A pointer, so that init() can replace the folder between tests. The programs are local
    // variables of the tests and are gone before the next init() deletes the folder they worked
    // in.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Only the path, set by init(); the gateway itself makes the file.
    QString m_outbox;
};

// QTest calls this by its name before each test function and each data row, but after the row's
// _data function has run. Tables therefore cannot use m_dir or m_outbox.
void TestGateway::init()
{
    // Assigning the new folder deletes the previous one with everything in it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_outbox = m_dir->filePath(QStringLiteral("outbox.jsonl"));
}

// Port 0 lets the system pick a free port, so runs side by side do not collide; the port in use
// comes from gateway.port(). The outbox path is absolute and known to the test, which reads the
// file back.
QStringList TestGateway::standardArguments(const QStringList &more) const
{
    return QStringList{"--listen", "127.0.0.1:0", "--outbox", m_outbox} + more;
}

// Leaves --outbox out on purpose, which makes this the test of the default outbox name and of
// where that file is put.
void TestGateway::announcesPortAndOutbox()
{
    const QString portFile = m_dir->filePath("port");
    Gateway gateway({"--listen", "127.0.0.1:0", "--account", "demo:pw:3", "--port-file", portFile}, m_dir->path());
    QVERIFY(gateway.waitReady());
    // The file must be complete by the time the gateway counts as ready: a script that waits for
    // readiness may read the port from it straight away.
    QCOMPARE(readFile(portFile), QByteArray::number(gateway.port()) + "\n");
    // canonicalFilePath() is empty for a file that does not exist, so this must come after
    // waitReady(). It also resolves links in the path of the temporary folder, because the gateway
    // is expected to announce the resolved path.
    const QString outbox = QFileInfo(m_dir->filePath("velmora-outbox.jsonl")).canonicalFilePath();
    QVERIFY(gateway.out().contains("velmora-gateway outbox: " + outbox.toLocal8Bit() + "\n"));
    QVERIFY(gateway.out().contains("velmora-gateway account demo: 3 credits\n"));
    // Three credits less one recipient leaves 2.
    QCOMPARE(exchange(gateway.port(), request("demo", "pw", "07700900001")), reply(accepted(2)));
    QCOMPARE(outboxEntries(outbox).size(), 1);
}

// The requests of a row go one after another to the same gateway, each on its own connection, and
// results holds the expected answer at the same index. Both lists must have the same length.
// Results that start with 00 also count the lines expected in the outbox.
void TestGateway::answersRequests_data()
{
    QTest::addColumn<QStringList>("accounts");
    QTest::addColumn<QByteArrayList>("requests");
    QTest::addColumn<QByteArrayList>("results");

    const QStringList demo{"demo:pw:250"};
    const QByteArray one = "07700900001";
    const QByteArray two = "07700900001,07700900002";
    // Costs three credits per recipient, against one for a text or a flash message.
    const QByteArray tone = "&smsmsg=Tune:d=4,o=5,b=100:c&smsfrom=Shop&smsoperator=32F401&smstype=1";
    const QByteArray flash = "&smsmsg=Now&smsfrom=Shop&flash";
    const QByteArray bad = "01 Invalid user name or password";

    // One credit for each number: 250 - 2 = 248.
    QTest::newRow("text to two numbers") << demo << QByteArrayList{request("demo", "pw", two)}
                                         << QByteArrayList{accepted(248)};
    // The balance is kept between connections: 250 - 1 = 249, then 248, then 248 - 2 = 246.
    QTest::newRow("credits go down send by send")
        << demo << QByteArrayList{request("demo", "pw", one), request("demo", "pw", one), request("demo", "pw", two)}
        << QByteArrayList{accepted(249), accepted(248), accepted(246)};
    // Two numbers at three credits each: 250 - 6 = 244.
    QTest::newRow("ringtone costs three per number")
        << demo << QByteArrayList{request("demo", "pw", two, tone)} << QByteArrayList{accepted(244)};
    QTest::newRow("flash costs one") << demo << QByteArrayList{request("demo", "pw", one, flash)}
                                     << QByteArrayList{accepted(249)};
    // Flash adds nothing to the price of a ringtone: 250 - 3 = 247. Here flash follows the
    // ringtone pair; the opposite order is refused in a later row.
    QTest::newRow("flash ringtone costs three")
        << demo << QByteArrayList{request("demo", "pw", one, tone + "&flash")} << QByteArrayList{accepted(247)};
    // Two of the seven entries count, 07700900001 and +447700900002. The blanks, the letters, the
    // lone plus and the single digit are passed over without a charge and without failing the
    // request: 250 - 2 = 248.
    QTest::newRow("unusable entries cost nothing")
        << demo << QByteArrayList{request("demo", "pw", "07700900001,,abc,+447700900002,+,1,")}
        << QByteArrayList{accepted(248)};
    // The password differs in case only. An unknown user gets the very same answer, so a client
    // cannot tell which of the two was wrong.
    QTest::newRow("wrong password") << demo << QByteArrayList{request("demo", "PW", one)} << QByteArrayList{bad};
    QTest::newRow("unknown user") << demo << QByteArrayList{request("guest", "pw", one)} << QByteArrayList{bad};
    QTest::newRow("user name is case-sensitive")
        << demo << QByteArrayList{request("Demo", "pw", one)} << QByteArrayList{bad};
    QTest::newRow("password trimmed to nothing")
        << demo << QByteArrayList{request("demo", "", one)} << QByteArrayList{bad};
    // The account splits at its first and last colon, which leaves a&b:c as the password. In the
    // request that password's & must not end the field, so cutting the request at each & would
    // break this row.
    QTest::newRow("& and : in the password")
        << QStringList{"shop:a&b:c:10"} << QByteArrayList{request("shop", "a&b:c", one)} << QByteArrayList{accepted(9)};
    // All or nothing: three numbers against two credits are refused whole, not sent to the first
    // two. The second request then spends exactly the 2 credits left, which shows that the refusal
    // took none.
    QTest::newRow("refusal keeps the credits")
        << QStringList{"demo:pw:2"}
        << QByteArrayList{request("demo", "pw", "0711,0722,0733"), request("demo", "pw", two)}
        << QByteArrayList{"02 Not enough credits: 3 needed, 2 left", accepted(0)};
    // A single recipient, but 1 x 3 credits is more than the 2 there are.
    QTest::newRow("ringtone needs three")
        << QStringList{"demo:pw:2"} << QByteArrayList{request("demo", "pw", one, tone)}
        << QByteArrayList{"02 Not enough credits: 3 needed, 2 left"};
    // The second request is the proof: it leaves 249, so the failed ringtone had taken nothing
    // from the 250.
    QTest::newRow("ringtone that cannot be converted costs nothing")
        << demo
        << QByteArrayList{request("demo", "pw", one,
                                  "&smsmsg=not a ringtone&smsfrom=Shop&smsoperator=32F401&smstype=1"),
                          request("demo", "pw", one)}
        << QByteArrayList{"06 Message cannot be sent: the ringtone is not a valid RTTTL ringtone (File format not "
                          "supported by Gammu.)",
                          accepted(249)};
    // One digit is too short for a number, while the four digits of 0711 in another row are
    // enough.
    QTest::newRow("no usable recipient") << demo << QByteArrayList{request("demo", "pw", "abc,+,7")}
                                         << QByteArrayList{"03 No usable recipient"};
    QTest::newRow("no recipient at all") << demo << QByteArrayList{request("demo", "pw", "")}
                                         << QByteArrayList{"03 No usable recipient"};
    // Both the password and the recipients are wrong here. The answer must be the login's, so that
    // nothing about a request is judged for somebody who is not logged in.
    QTest::newRow("login checked first") << demo << QByteArrayList{request("demo", "x", "")} << QByteArrayList{bad};
    QTest::newRow("sender missing") << demo << QByteArrayList{request("demo", "pw", one, "&smsmsg=Hi")}
                                    << QByteArrayList{"04 Malformed request"};
    // Fields have a fixed order. The same three parts with flash at the end are accepted above.
    QTest::newRow("flash before ringtone pair")
        << demo << QByteArrayList{request("demo", "pw", one, flash + "&smsoperator=32F401&smstype=1")}
        << QByteArrayList{"04 Malformed request"};
    // Each field is there and correct, only user and pass have changed places.
    QTest::newRow("password before user") << demo << QByteArrayList{"pass=pw&user=demo&smsto=0711&smsmsg=m&smsfrom=s|"}
                                          << QByteArrayList{"04 Malformed request"};
    // Leading line ends are not skipped: the request must start with its first byte.
    QTest::newRow("line end before the request")
        << demo << QByteArrayList{"\r\n" + request("demo", "pw", one)} << QByteArrayList{"04 Malformed request"};
    // The sends alternate to show separate balances: a goes from 250 to 249 and then 248, while b
    // goes from 10 to 8 in between.
    QTest::newRow("accounts keep their own credits")
        << QStringList{"a:x:250", "b:y:10"}
        << QByteArrayList{request("a", "x", one), request("b", "y", two), request("a", "x", one)}
        << QByteArrayList{accepted(249), accepted(8), accepted(248)};
    // The first bar ends the request. The rest is not taken as a second request either, since one
    // answer and one outbox line are expected.
    QTest::newRow("bytes after the bar ignored")
        << demo << QByteArrayList{request("demo", "pw", one) + "garbage|"} << QByteArrayList{accepted(249)};
    // The request carries one byte per letter, EB for ë and E8 for è, while the account comes from
    // the command line as Unicode text. The login works only if the request is decoded before the
    // two are compared.
    QTest::newRow("Windows-1252 password")
        << QStringList{QString::fromUtf8("zoë:crème:5")} << QByteArrayList{request("zo\xeb", "cr\xe8me", one)}
        << QByteArrayList{accepted(4)};
}

void TestGateway::answersRequests()
{
    QFETCH(QStringList, accounts);
    QFETCH(QByteArrayList, requests);
    QFETCH(QByteArrayList, results);

    QStringList arguments;
    // The option is repeated, once for each account.
    for (const QString &account : accounts)
        arguments << "--account" << account;
    Gateway gateway(standardArguments(arguments), m_dir->path());
    QVERIFY(gateway.waitReady());
    // Each exchange runs to the close of its connection before the next begins, so the expected
    // balances are in a fixed order.
    for (qsizetype i = 0; i < requests.size(); ++i)
        QCOMPARE(exchange(gateway.port(), requests.at(i)), reply(results.at(i)));
    // Refused requests must leave no line. There is no wait before the count, so a line has to be
    // in the outbox by the time its client has read the whole answer.
    const auto isSuccess = [](const QByteArray &result) { return result.startsWith("00"); };
    QCOMPARE(outboxEntries(m_outbox).size(), std::count_if(results.cbegin(), results.cend(), isSuccess));
}

void TestGateway::writesOutboxLines_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");

    // A raw & separates fields, so a message carries it as %26, and the outbox must show the plain
    // character. Spaces need no escape.
    QTest::newRow("text with %26") << request("demo", "pw", "07700900001,07700900002",
                                              "&smsmsg=Fish %26 chips at 6 7 pm&smsfrom=Demo Shop")
                                   << QStringList{"07700900001", "07700900002"} << "text"
                                   << "Fish & chips at 6 7 pm";
    // The leading plus belongs to the number and must survive into the outbox.
    QTest::newRow("flash") << request("demo", "pw", "+447700900001", "&smsmsg=Now!&smsfrom=Shop&flash")
                           << QStringList{"+447700900001"} << "flash"
                           << "Now!";
    // The outbox keeps the ringtone as the client wrote it, not in converted form.
    QTest::newRow("ringtone") << request("demo", "pw", "07700900001",
                                         "&smsmsg=Tune:d=4,o=5,b=100:c,8d&smsfrom=Shop&smsoperator=32F401&smstype=1")
                              << QStringList{"07700900001"} << "ringtone"
                              << "Tune:d=4,o=5,b=100:c,8d";
    QTest::newRow("only usable numbers listed")
        << request("demo", "pw", "x,07700900001,,1") << QStringList{"07700900001"} << "text"
        << "Hello";
    // Byte 80 is the euro sign in Windows-1252, and E9 is é. The double quotes also check that the
    // text is escaped properly in its JSON line.
    QTest::newRow("Windows-1252 text") << request("demo", "pw", "07700900001",
                                                  "&smsmsg=\x80 5 caf\xe9 \"q\"&smsfrom=Shop")
                                       << QStringList{"07700900001"} << "text" << QString::fromUtf8("€ 5 café \"q\"");
}

void TestGateway::writesOutboxLines()
{
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, recipients);
    QFETCH(QString, kind);
    QFETCH(QString, text);

    Gateway gateway(standardArguments({"--account", "demo:pw:250"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    // A millisecond of slack on each side covers a time stamp cut to whole milliseconds, which
    // could otherwise seem to lie just outside the exchange.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    // The result follows a line end, so this finds code 00 without naming the balance, which
    // depends on the number of recipients in the row.
    QVERIFY(exchange(gateway.port(), sent).contains("\r\n00 "));
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

    const QList<QJsonObject> entries = outboxEntries(m_outbox);
    QCOMPARE(entries.size(), 1);
    const QJsonObject entry = entries.first();
    // keys() returns the names sorted, whatever their order in the file. Comparing the full list
    // also fails on an extra key, so no other field can slip into the outbox unnoticed.
    QCOMPARE(entry.keys(), (QStringList{"account", "kind", "recipients", "text", "time"}));
    QCOMPARE(entry.value("account").toString(), QStringLiteral("demo"));
    QCOMPARE(entry.value("recipients").toVariant().toStringList(), recipients);
    QCOMPARE(entry.value("kind").toString(), kind);
    QCOMPARE(entry.value("text").toString(), text);
    const QDateTime time = QDateTime::fromString(entry.value("time").toString(), Qt::ISODateWithMs);
    QVERIFY2(time >= before && time <= after, qPrintable(entry.value("time").toString()));
}

void TestGateway::neverRevealsPassword_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::newRow("--account") << false;
    QTest::newRow("--accounts file") << true;
}

// The same checks for both ways to hand over an account: all the program prints and stores is
// searched for the password after a good login and two failed ones.
void TestGateway::neverRevealsPassword()
{
    QFETCH(bool, fromFile);
    // Distinctive enough not to turn up in the output by chance, since the checks below are plain
    // searches for it.
    const QByteArray password = "Zq7-secret-Pw";
    QStringList arguments{"--account", "demo:" + password + ":5"};
    if (fromFile) {
        const QString path = m_dir->filePath("accounts.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The comment and the blank line are there to be skipped; the login below works only if
        // the third line is still read as an account.
        file.write("# test accounts\n\ndemo:" + password + ":5\n");
        file.close();
        arguments = QStringList{"--accounts", path};
    }
    Gateway gateway(standardArguments(arguments), m_dir->path());
    QVERIFY(gateway.waitReady());
    QCOMPARE(exchange(gateway.port(), request("demo", password, "07700900001")), reply(accepted(4)));
    // A password typed into the user name box, and a wrong one.
    QCOMPARE(exchange(gateway.port(), request(password, password, "07700900001")),
             reply("01 Invalid user name or password"));
    // The wrong password contains the right one, so a message that quoted the failed attempt would
    // be caught by the same search.
    QCOMPARE(exchange(gateway.port(), request("demo", password + "x", "07700900001")),
             reply("01 Invalid user name or password"));
    // Stopping first means the output searched below includes what is printed on the way out.
    QVERIFY(gateway.stop());

    // Shows that output was captured at all; without it the two negative checks after it would
    // pass on empty text.
    QVERIFY(gateway.out().contains("velmora-gateway: 127.0.0.1:"));
    QVERIFY(!gateway.out().contains(password));
    QVERIFY(!gateway.err().contains(password));
    const QByteArray outbox = readFile(m_outbox);
    // One line for the one accepted send. It also shows that the file searched next is not empty.
    QCOMPARE(outbox.count('\n'), 1);
    QVERIFY(!outbox.contains(password));
}

void TestGateway::retriesUnwritableOutbox()
{
    Gateway gateway(standardArguments({"--account", "demo:pw:5"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    // The outbox becomes a folder while the gateway runs: the message is accepted into the store and
    // waits there, and reaches the outbox once it can be written again.
    QVERIFY(QFile::remove(m_outbox));
    // A folder of the same name stops writing even for root, whom file permissions would not hold
    // back, so the test works under any user.
    QVERIFY(QDir().mkdir(m_outbox));
    // The client gets its normal answer and is charged: an outbox that cannot be written is not
    // the sender's problem.
    QCOMPARE(exchange(gateway.port(), request("demo", "pw", "07700900001")), reply(accepted(4)));
    // Waiting for the report of a failed attempt proves that the line seen later comes from a
    // retry, not from a first attempt that happened to run late.
    QTRY_VERIFY_WITH_TIMEOUT(gateway.out().contains("not handed on (cannot write the outbox"), waitMs);
    // rmdir() succeeds only on an empty folder, so the gateway must not have put anything inside
    // it.
    QVERIFY(QDir().rmdir(m_outbox));
    QTRY_COMPARE_WITH_TIMEOUT(outboxEntries(m_outbox).size(), 1, waitMs);
    QCOMPARE(outboxEntries(m_outbox).constFirst().value("recipients").toVariant().toStringList(),
             QStringList{"07700900001"});
    QCOMPARE(exchange(gateway.port(), request("demo", "pw", "07700900002")), reply(accepted(3)));
    // Exactly two: the message that waited was not written a second time when the next one was
    // handed on.
    QCOMPARE(outboxEntries(m_outbox).size(), 2);
    // Owner-only: no bit for the group or others.
    QCOMPARE(QFile(m_outbox).permissions() & QFileDevice::Permissions(0x0077), QFileDevice::Permissions());
}

void TestGateway::servesClientsAtOnce()
{
    Gateway gateway(standardArguments({"--account", "demo:pw:250"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    Client first;
    Client second;
    QVERIFY(first.connectTo(gateway.port()));
    QVERIFY(second.connectTo(gateway.port()));
    const QByteArray firstRequest = request("demo", "pw", "07700900001");
    // The first 20 bytes are user=demo&pass=pw&sm, so the request is cut in the middle of a field
    // name and the gateway has to keep what it has while it serves others.
    first.send(firstRequest.first(20));
    second.send(request("demo", "pw", "07700900002,07700900003"));
    QVERIFY(second.waitClosed());
    // The second client is charged first, 250 - 2 = 248, although it connected last. The first
    // pays when its request is complete, which leaves 247.
    QCOMPARE(second.received, reply(accepted(248)));
    // Not even the progress lines may go out before the request is whole.
    QCOMPARE(first.received, QByteArray());
    first.send(firstRequest.sliced(20));
    QVERIFY(first.waitClosed());
    QCOMPARE(first.received, reply(accepted(247)));
}

// Rows with closeEarly leave before any bar was sent and expect no bytes at all. The others stay
// and expect a proper refusal.
void TestGateway::survivesBadClients_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("closeEarly");
    QTest::addColumn<QByteArray>("expected");

    // The length is given because a C string would end at the first NUL.
    QTest::newRow("NUL bytes and a bar") << QByteArray("\0\0\0|", 4) << false << reply("04 Malformed request");
    QTest::newRow("binary garbage and a bar")
        << QByteArray("\xff\xfe\x80\x01\r\n\x7f|") << false << reply("04 Malformed request");
    // The name is demo with a NUL after it. Code that treated it as a C string would cut it there
    // and let the login through.
    QTest::newRow("NUL in the user name") << QByteArray("user=demo") + '\0' + "&pass=pw&smsto=0711&smsmsg=m&smsfrom=s|"
                                          << false << reply("01 Invalid user name or password");
    QTest::newRow("only a bar") << QByteArray("|") << false << reply("04 Malformed request");
    QTest::newRow("garbage, then gone") << QByteArray("\x01\x02 hello") << true << QByteArray();
    QTest::newRow("half a request, then gone") << QByteArray("user=demo&pass=pw&smsto=077") << true << QByteArray();
    QTest::newRow("nothing, then gone") << QByteArray() << true << QByteArray();
}

void TestGateway::survivesBadClients()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, closeEarly);
    QFETCH(QByteArray, expected);

    Gateway gateway(standardArguments({"--account", "demo:pw:250"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    Client client;
    QVERIFY(client.connectTo(gateway.port()));
    client.send(sent);
    if (closeEarly) {
        // waitForBytesWritten() returns false when there is nothing to write, which is the normal
        // case for the row that sends nothing.
        QVERIFY(client.socket().waitForBytesWritten(waitMs) || sent.isEmpty());
        client.socket().disconnectFromHost();
    }
    QVERIFY(client.waitClosed());
    QCOMPARE(client.received, expected);
    // A full 250 less this one send: the bad client was charged nothing, even where it gave a
    // valid login and the start of a number.
    QCOMPARE(exchange(gateway.port(), request("demo", "pw", "07700900001")), reply(accepted(249)));
    QCOMPARE(gateway.process().state(), QProcess::Running);
}

// Two modes that send the reply in pieces, so that a client has time to leave between the first
// byte and the last.
void TestGateway::survivesClientLeavingMidReply_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("trickle") << "trickle";
    QTest::newRow("lf-split") << "lf-split";
}

// The gateway is still writing when the client resets the connection: its next writes fail,
// and it must neither crash nor be killed by a broken pipe.
void TestGateway::survivesClientLeavingMidReply()
{
    QFETCH(QString, mode);
    Gateway gateway(standardArguments({"--account", "demo:pw:5", "--mode", mode}), m_dir->path());
    QVERIFY(gateway.waitReady());
    {
        Client client;
        QVERIFY(client.connectTo(gateway.port()));
        client.send(request("demo", "pw", "07700900001"));
        // The reply must have begun before the client goes; leaving earlier would test a client
        // that never got an answer.
        QVERIFY(QTest::qWaitFor([&] { return !client.received.isEmpty(); }, waitMs));
        // abort() drops the connection at once, where disconnectFromHost() would close it in an
        // orderly way.
        client.socket().abort();
    }
    Client next;
    QVERIFY(next.connectTo(gateway.port()));
    next.send(request("demo", "pw", "07700900001"));
    QVERIFY(next.waitClosed());
    // Three, not four: the first message was accepted and paid for even though its client did not
    // stay for the answer.
    QCOMPARE(next.received, reply(accepted(3)));
    QCOMPARE(gateway.process().state(), QProcess::Running);
}

void TestGateway::answersAfterHalfClose_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("result");

    QTest::newRow("request") << request("demo", "pw", "07700900001") << accepted(4);
    // Bytes after the bar followed by the end of input must not turn a good request into a
    // malformed one.
    QTest::newRow("request and a line end after the bar") << request("demo", "pw", "07700900001") + "\r\n"
                                                          << accepted(4);
    QTest::newRow("wrong password") << request("demo", "pW", "07700900001")
                                    << QByteArray("01 Invalid user name or password");
    QTest::newRow("malformed") << QByteArray("user=demo|") << QByteArray("04 Malformed request");
}

// A client that sends its request and shuts its sending side (as `nc -N` does) still reads the
// answer: the end of its input after a whole request is no disconnect.
void TestGateway::answersAfterHalfClose()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, result);
    Gateway gateway(standardArguments({"--account", "demo:pw:5"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    Client client;
    QVERIFY(client.connectTo(gateway.port()));
    client.send(sent);
    // Qt's buffer must be empty before the shutdown: bytes still in it could no longer be sent.
    QVERIFY(client.socket().waitForBytesWritten(waitMs));
    // QTcpSocket has no call that closes one direction only, so the system call is made on its
    // descriptor.
    QCOMPARE(::shutdown(int(client.socket().socketDescriptor()), SHUT_WR), 0);
    QVERIFY(client.waitClosed());
    QCOMPARE(client.received, reply(result));
    QCOMPARE(outboxEntries(m_outbox).size(), result.startsWith("00") ? 1 : 0);
}

void TestGateway::survivesRunningOutOfDescriptors_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("32 descriptors") << 32;
    QTest::newRow("64 descriptors") << 64;
    QTest::newRow("256 descriptors") << 256;
}

// Run with few descriptors (prlimit sets both limits, so the gateway cannot raise its own) and
// flooded with twice as many connections, the gateway refuses the ones beyond its cap, keeps running,
// and serves again once they close.
void TestGateway::survivesRunningOutOfDescriptors()
{
    QFETCH(int, limit);
    // The base class is used directly because the program to start is prlimit, which sets the
    // limits and then becomes the gateway. With a limit of 32 the option reads --nofile=32:32, the
    // soft and the hard limit.
    GatewayProcess gateway(QStringLiteral("prlimit"),
                           QStringList{QString("--nofile=%1:%1").arg(limit), QStringLiteral(VELMORA_GATEWAY_PROGRAM)}
                               + standardArguments({"--account", "demo:pw:5"}),
                           m_dir->path());
    QVERIFY(gateway.waitReady());
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    // The sockets are opened in this process too, 512 of them in the largest row, so its own
    // descriptor limit must leave room for the full flood.
    for (int i = 0; i < 2 * limit; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(QHostAddress::LocalHost, gateway.port());
    }
    // Any outcome will do for a single socket, connected or turned away; it only has to be settled
    // before the output is looked at.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(flood.cbegin(), flood.cend(), [](const auto &socket) {
                return socket->state() == QAbstractSocket::ConnectedState
                    || socket->state() == QAbstractSocket::UnconnectedState;
            });
        },
        waitMs));
    // Proves that the cap was really reached, without which the rest of the test would show
    // nothing.
    QVERIFY(QTest::qWaitFor([&] { return gateway.out().contains("refusing new ones"); }, waitMs));
    QVERIFY(gateway.running());
    // Destroying the sockets closes their connections, which frees the gateway's descriptors.
    flood.clear();
    // Sent again until one gets through: the first may still find the flood's last connections open.
    QByteArray got;
    [[maybe_unused]] const bool served = QTest::qWaitFor(
        [&] {
            // An empty answer means the gateway closed the connection unanswered, and only that is
            // tried again; any other text ends the wait and is compared below.
            got = exchange(gateway.port(), request("demo", "pw", "07700900001"));
            return !got.isEmpty();
        },
        waitMs);
    // One credit gone from 5, so the attempts turned away were not charged.
    QCOMPARE(got, reply(accepted(4)));
    QVERIFY(gateway.running());
}

// Large sends wait their turn to be stored, a few at most: beyond them one is refused at once with
// nothing charged; every one taken is accepted and reaches the outbox whole.
void TestGateway::boundsLargeSendsWaiting()
{
    // Numbers of 12 digits with commas between them make 30000 x 13 - 1 = 389999 bytes, well below
    // the 1 MiB a request may have. The account could pay for all 16 sends, 480000 credits, so a
    // refusal can only come from the limit on waiting sends.
    constexpr int recipients = 30000;
    constexpr int sends = 16;
    const QByteArray busy = reply("05 Too many large sends waiting, try again later, no credits taken");
    Gateway gateway(standardArguments({"--account", "demo:pw:10000000"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    QByteArray numbers;
    // The numbers run from 447700000000 to 447700029999, all different, and need 64 bits.
    for (int i = 0; i < recipients; ++i)
        numbers += (i ? "," : "") + QByteArray::number(447700000000LL + i);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < sends; ++i) {
        // Held by pointer because a Client cannot be moved when the vector grows.
        clients.push_back(std::make_unique<Client>());
        Client &client = *clients.back();
        QVERIFY(client.connectTo(gateway.port()));
        client.send(request("demo", "pw", numbers));
        // Hands each request over in full before the next client connects, so that the large sends
        // reach the gateway close together and pile up.
        QVERIFY(QTest::qWaitFor([&] { return client.socket().bytesToWrite() == 0; }, waitMs));
    }
    int taken = 0;
    int refused = 0;
    for (const auto &client : clients) {
        QVERIFY(client->waitClosed());
        if (client->received == busy) {
            ++refused;
            continue;
        }
        ++taken;
        // The balance is left out of the check, since the order in which the sends are stored is
        // not fixed by the test.
        QVERIFY2(client->received.startsWith(progressLines + "00 Accepted, queued ok "), client->received.left(200));
    }
    qInfo("%d large sends taken, %d refused", taken, refused);
    // Together these bound the limit from both sides: with 16 sends at least one must be turned
    // away, and at least 8 must get through.
    QVERIFY(refused > 0);
    QVERIFY(taken >= 8);
    QCOMPARE(taken + refused, sends);
    // Counts recipients, not lines, so it does not matter how a large send is divided over the
    // outbox.
    const auto handedOn = [&] {
        qsizetype count = 0;
        for (const QJsonObject &line : outboxEntries(m_outbox))
            count += line.value("recipients").toArray().size();
        return count;
    };
    // Messages may be handed on after the client has its answer, so the count is taken again until
    // it fits, for up to 30 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(handedOn(), qsizetype(taken) * recipients, waitMs * 3);
    // With 8 sends taken this expects 10000000 - 240000 - 1 = 9759999. A charge for a refused send
    // would show here.
    QCOMPARE(exchange(gateway.port(), request("demo", "pw", "07700900001")),
             reply(accepted(10000000 - taken * recipients - 1)));
}

// The size counts the bytes before the bar, so the bar itself does not use up the allowance:
// 1048576 bytes and a bar are still read.
void TestGateway::limitsRequestSize_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("bar");
    QTest::addColumn<QByteArray>("result");

    const qsizetype mebibyte = 1024 * 1024;
    // Read whole and judged: far more SMS parts than one message may have.
    QTest::newRow("1 MiB request read")
        << mebibyte << true
        << QByteArray("06 Message cannot be sent: the message is too long: 6854 SMS parts, at most 255");
    // The refusal must come without a bar; a gateway that went on waiting for one would keep the
    // connection and its memory.
    QTest::newRow("1 MiB and a byte without bar") << mebibyte + 1 << false << QByteArray("04 Request too long");
    QTest::newRow("1 MiB and a byte before the bar") << mebibyte + 1 << true << QByteArray("04 Request too long");
}

void TestGateway::limitsRequestSize()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, bar);
    QFETCH(QByteArray, result);

    Gateway gateway(standardArguments({"--account", "demo:pw:250"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    const QByteArray head = "user=demo&pass=pw&smsto=07700900001&smsmsg=";
    const QByteArray tail = "&smsfrom=Shop";
    // The filler makes the request exactly size bytes long. With a head of 43 and a tail of 13, 1
    // MiB leaves 1048520 letters, and at 153 letters to a part that gives the 6854 parts in the
    // expected answer.
    QByteArray sent = head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
    QCOMPARE(sent.size(), size);
    if (bar)
        sent += '|';
    QCOMPARE(exchange(gateway.port(), sent), reply(result));
}

void TestGateway::stopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

// Stops the gateway while a client is in the middle of its request: such a client must not hold up
// the end of the program, and must see its connection closed.
void TestGateway::stopsCleanlyOnSignal()
{
    QFETCH(int, signal);
    Gateway gateway(standardArguments({"--account", "demo:pw:250"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    Client client;
    QVERIFY(client.connectTo(gateway.port()));
    client.send("user=demo&pass=");
    // The unfinished request has to be on its way before the signal is sent, or the gateway would
    // merely have an idle connection.
    QVERIFY(client.socket().waitForBytesWritten(waitMs));
    QVERIFY(gateway.stop(signal));
    // A program killed by the signal would be reported as a crash, so this shows that the signal
    // was handled.
    QCOMPARE(gateway.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(gateway.process().exitCode(), 0);
    // The last thing printed, so nothing may be written after the stop is announced.
    QVERIFY(gateway.out().endsWith("velmora-gateway stopped\n"));
    QVERIFY(client.waitClosed());
}

// %DIR% and %BUSY% are filled in by the test, because neither the row's folder nor the taken port
// exists yet when this table is built. Status 2 marks arguments or an accounts file that cannot be
// used; status 1 marks a port, outbox or port file the program could not have.
void TestGateway::refusesBadCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "velmora-gateway: Unknown option 'bogus'.";
    QTest::newRow("unknown mode") << QStringList{"--mode", "sideways"} << 2
                                  << "velmora-gateway: unknown mode \"sideways\"";
    QTest::newRow("listen without port") << QStringList{"--listen", "127.0.0.1"} << 2
                                         << "velmora-gateway: --listen wants HOST:PORT";
    // The message names the account but not its password; the test searches the error output for
    // Secret99.
    QTest::newRow("bad credits") << QStringList{"--account", "demo:Secret99:lots"} << 2
                                 << "velmora-gateway: --account: account \"demo\": credits must be a whole number";
    QTest::newRow("missing accounts file") << QStringList{"--accounts", "%DIR%/none.txt"} << 2
                                           << "velmora-gateway: cannot read accounts file \"%DIR%/none.txt\"";
    QTest::newRow("bad line in accounts file")
        << QStringList{"--accounts", "%DIR%/bad.txt"} << 2
        << "velmora-gateway: accounts file \"%DIR%/bad.txt\", line 3: an account is NAME:PASSWORD:CREDITS";
    QTest::newRow("delay without delay-accept") << QStringList{"--mode", "drop", "--delay-ms", "10"} << 2
                                                << "velmora-gateway: --delay-ms applies to --mode delay-accept only";
    QTest::newRow("delay not a number") << QStringList{
        "--mode", "delay-accept", "--delay-ms",
        "soon"} << 2 << "velmora-gateway: --delay-ms wants a whole number of milliseconds, not \"soon\"";
    QTest::newRow("negative delay") << QStringList{"--mode", "delay-accept", "--delay-ms", "-1"} << 2
                                    << "velmora-gateway: --delay-ms wants a whole number of milliseconds, not \"-1\"";
    // --mode drop selects the other program, which has to refuse an unknown option with the same
    // words.
    QTest::newRow("fault gateway checks the rest")
        << QStringList{"--mode", "drop", "--bogus"} << 2 << "velmora-gateway: Unknown option 'bogus'.";
    // Gives no --outbox, so the test can look for the default outbox file and find that it was not
    // made.
    QTest::newRow("port in use") << QStringList{"--listen", "127.0.0.1:%BUSY%"} << 1
                                 << "velmora-gateway: cannot listen on 127.0.0.1:%BUSY%: ";
    QTest::newRow("outbox is a folder") << QStringList{"--listen", "127.0.0.1:0", "--outbox", "%DIR%"} << 1
                                        << "velmora-gateway: cannot write the outbox \"%DIR%\"";
    QTest::newRow("port file in a missing folder")
        << QStringList{"--listen", "127.0.0.1:0", "--outbox", "%DIR%/o.jsonl", "--port-file", "%DIR%/none/port"} << 1
        << "velmora-gateway: cannot write the port file \"%DIR%/none/port\"";
    QTest::newRow("TLS port without certificate")
        << QStringList{"--tls-listen", "127.0.0.1:0", "--private-key", "%DIR%/key.pem"} << 2
        << "velmora-gateway: --tls-listen needs --certificate and --private-key";
    QTest::newRow("key without a TLS port") << QStringList{"--private-key", "%DIR%/key.pem"} << 2
                                            << "velmora-gateway: --certificate and --private-key go with --tls-listen";
}

void TestGateway::refusesBadCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QFile bad(m_dir->filePath("bad.txt"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("# accounts\nok:pw:1\nbroken:Secret99\n");
    bad.close();
    // Must stay alive until the program has ended, since it is what keeps the port taken.
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
    // Takes the text by value because replace() changes it in place. Arguments and expected
    // message go through the same function, so both name the same folder and port.
    const auto fill = [&](QString text) {
        return text.replace("%DIR%", m_dir->path()).replace("%BUSY%", QString::number(busy.serverPort()));
    };
    for (QString &argument : arguments)
        argument = fill(argument);

    Gateway gateway(arguments, m_dir->path());
    QVERIFY(gateway.waitFinished());
    QCOMPARE(gateway.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(gateway.process().exitCode(), exitCode);
    const QString err = QString::fromLocal8Bit(gateway.err());
    QVERIFY2(err.contains(fill(message)), qPrintable(err));
    QVERIFY(!err.contains("Secret99"));
    // A refused start must not announce a port that nobody serves.
    QVERIFY(!gateway.out().contains("listening on"));
    // A port it cannot have is said before the gateway makes any file (its outbox, here).
    if (QByteArray(QTest::currentDataTag()) == "port in use")
        QVERIFY(!QFile::exists(m_dir->filePath("velmora-outbox.jsonl")));
}

// A configuration file the gateway refuses, whatever its store: it says why and ends with status 1.
void TestGateway::refusesBadConfiguration_data()
{
    // The error column holds a fragment to be found in the error output, so a row need not spell
    // out paths or system messages that vary.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("error");
    // An unknown key is an error rather than ignored, otherwise a typing mistake in path would
    // quietly leave the default in use.
    QTest::newRow("misspelt key") << QByteArray("[store]\ndriver = sqlite\npaht = x.db\n")
                                  << QByteArray("unknown key \"store/paht\"");
    QTest::newRow("unknown driver") << QByteArray("[store]\ndriver = mysql\n")
                                    << QByteArray("driver is sqlite or postgresql");
    QTest::newRow("bad listen") << QByteArray("[gateway]\nlisten = 127.0.0.1\n")
                                << QByteArray("[gateway] listen wants HOST:PORT");
    QTest::newRow("bad expiry") << QByteArray("[delivery]\nexpiry = soon\n")
                                << QByteArray("[delivery] expiry wants a time");
    QTest::newRow("bad refund-failed") << QByteArray("[delivery]\nrefund-failed = maybe\n")
                                       << QByteArray("[delivery] refund-failed is yes or no, not \"maybe\"");
    QTest::newRow("kannel password file missing")
        << QByteArray("[delivery]\nbackend = kannel\n[kannel]\npassword-file = nope\n")
        << QByteArray("cannot read the password file");
    // There is no file b, yet the clash between the two keys is what must be reported.
    QTest::newRow("kannel password twice")
        << QByteArray("[delivery]\nbackend = kannel\n[kannel]\npassword = a\npassword-file = b\n")
        << QByteArray("not both");
    QTest::newRow("report port certificate without key")
        << QByteArray("[delivery]\nbackend = kannel\n[dlr]\nlisten = 127.0.0.1:7431\ncertificate = cert.pem\n")
        << QByteArray("[dlr] certificate and private-key go together");
    // Both keys are given, so the check for a pair passes and the failure comes from setting up
    // the port.
    QTest::newRow("report port key file missing")
        << QByteArray("[delivery]\nbackend = kannel\n[kannel]\npassword = a\n[dlr]\nlisten = 127.0.0.1:0\n"
                      "certificate = nope.pem\nprivate-key = nope.key\n")
        << QByteArray("cannot listen for delivery reports: ");
    QTest::newRow("unknown backend") << QByteArray("[delivery]\nbackend = smpp\n")
                                     << QByteArray("[delivery] backend is outbox or kannel, not \"smpp\"");
    QTest::newRow("empty outbox") << QByteArray("[delivery]\noutbox =\n")
                                  << QByteArray("[delivery] outbox needs a file name");
    // The wait between retries starts at retry-first and may not exceed retry-cap, so 10s with a
    // cap of 5s contradicts itself.
    QTest::newRow("retry cap below the first retry") << QByteArray("[delivery]\nretry-first = 10s\nretry-cap = 5s\n")
                                                     << QByteArray("[delivery] retry-cap is shorter than retry-first");
    QTest::newRow("sendsms URL not http") << QByteArray("[kannel]\nsendsms-url = ftp://127.0.0.1/cgi-bin/sendsms\n")
                                          << QByteArray("[kannel] sendsms-url wants an http:// or https:// URL, "
                                                        "not \"ftp://127.0.0.1/cgi-bin/sendsms\"");
    // The rows about certificates need an https URL, since these keys are refused for plain http.
    const QByteArray https = "[kannel]\nsendsms-url = https://127.0.0.1:13013/cgi-bin/sendsms\n";
    QTest::newRow("ca-file missing") << https + "ca-file = nope.pem\n"
                                     << QByteArray("[kannel] ca-file: cannot read \"");
    // The configuration file serves as the wrong ca-file: it certainly exists and can be read, but
    // it holds no certificate. The test must therefore write it under the name gateway.ini.
    QTest::newRow("ca-file without a certificate") << https + "ca-file = gateway.ini\n"
                                                   << QByteArray("gateway.ini\" holds no PEM certificate");
    // Two bytes where 32 are wanted.
    QTest::newRow("fingerprint too short")
        << https + "fingerprint = SHA256:AB:CD\n"
        << QByteArray("[kannel] fingerprint wants SHA256: and the certificate's 32 bytes in hex joined by colons, as "
                      "openssl x509 -noout -fingerprint -sha256 prints them, not \"SHA256:AB:CD\"");
    // 64 hex digits are 32 bytes, a well-formed fingerprint, so the two rows that use it are
    // refused for the combination of keys and not for the value.
    const QByteArray digits = QByteArray(64, 'a');
    QTest::newRow("ca-file and fingerprint") << https + "ca-file = ca.pem\nfingerprint = " + digits + "\n"
                                             << QByteArray("[kannel] takes ca-file or fingerprint, not both");
    QTest::newRow("fingerprint for plain http")
        << "[kannel]\nsendsms-url = http://127.0.0.1:13013/cgi-bin/sendsms\nfingerprint = " + digits + "\n"
        << QByteArray("[kannel] fingerprint is for an https:// sendsms-url, and "
                      "\"http://127.0.0.1:13013/cgi-bin/sendsms\" is not one");
    // 0 and, in the next row, 10001 are the nearest values outside the range, so an error of one
    // in either bound would show.
    QTest::newRow("number below its range")
        << QByteArray("[kannel]\nmax-in-flight = 0\n")
        << QByteArray("[kannel] max-in-flight wants a whole number from 1 to 10000, not \"0\"");
    QTest::newRow("number above its range")
        << QByteArray("[kannel]\nmax-in-flight = 10001\n")
        << QByteArray("[kannel] max-in-flight wants a whole number from 1 to 10000, not \"10001\"");
    QTest::newRow("number that is not one") << QByteArray("[kannel]\nmax-in-flight = many\n")
                                            << QByteArray("[kannel] max-in-flight wants a whole number from 1 to "
                                                          "10000, not \"many\"");
    QTest::newRow("missing password file") << QByteArray("[store]\ndriver = postgresql\npassword-file = nope\n")
                                           << QByteArray("cannot read the password file");
    // tls-listen, certificate and private-key are all or none; this row and the next break the
    // rule from opposite sides.
    QTest::newRow("TLS port without its key")
        << QByteArray("[gateway]\ntls-listen = 127.0.0.1:0\ncertificate = cert.pem\n")
        << QByteArray("[gateway] tls-listen needs both certificate and private-key");
    QTest::newRow("certificate without a TLS port")
        << QByteArray("[gateway]\ncertificate = cert.pem\nprivate-key = key.pem\n")
        << QByteArray("[gateway] certificate and private-key are used only with tls-listen");
    QTest::newRow("bad tls-listen") << QByteArray("[gateway]\ntls-listen = 7443\n")
                                    << QByteArray("[gateway] tls-listen wants HOST:PORT, not \"7443\"");
}

void TestGateway::refusesBadConfiguration()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, error);
    const QString path = m_dir->filePath(QStringLiteral("gateway.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(config) == config.size());
    // Closing writes out what QFile still buffers, so the program started next reads the complete
    // file.
    file.close();
    Gateway gateway({"--config", path}, m_dir->path());
    QVERIFY(gateway.waitFinished());
    QCOMPARE(gateway.process().exitStatus(), QProcess::NormalExit);
    // A fault in the configuration file ends with 1, whereas a fault in the command line ends with
    // 2.
    QCOMPARE(gateway.process().exitCode(), 1);
    QVERIFY2(gateway.err().contains(error), gateway.err().constData());
}

// A report port another program holds is named before the store or anything else is made.
void TestGateway::refusesTakenReportPortBeforeAnyFile()
{
    // Keeps the port taken for the whole test. The gateway's own port in the file is 0, so the
    // report port is the only one that can fail.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    const QString path = m_dir->filePath(QStringLiteral("gateway.ini"));
    QVERIFY(testfiles::writeFile(path,
                                 "[gateway]\nlisten = 127.0.0.1:0\n[store]\npath = store.db\n[delivery]\n"
                                 "backend = kannel\n[kannel]\npassword = a\n[dlr]\nlisten = 127.0.0.1:"
                                     + QByteArray::number(taken.serverPort()) + "\n"));
    Gateway gateway({"--config", path}, m_dir->path());
    QVERIFY(gateway.waitFinished());
    QCOMPARE(gateway.process().exitCode(), 1);
    QVERIFY2(gateway.err().contains(
                 "cannot listen for delivery reports on 127.0.0.1:" + QByteArray::number(taken.serverPort()) + ": "),
             gateway.err().constData());
    // The configuration file is the only file left, so neither store.db nor an outbox was made
    // before the program gave up.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{"gateway.ini"});
}

// The help names every option and no fault mode: those are velmora-fault-gateway's, for the tests.
void TestGateway::helpNamesEveryOptionAndNoMode()
{
    Gateway gateway({"--help"}, m_dir->path());
    QVERIFY(gateway.waitFinished());
    QCOMPARE(gateway.process().exitCode(), 0);
    const QByteArray help = gateway.out();
    for (const char *name :
         {"--listen", "--account", "--accounts", "--outbox", "--port-file", "--config", "--tls-listen", "--certificate",
          "--private-key", "[gateway] tls-listen", "[gateway] certificate", "[gateway] private-key"})
        QVERIFY2(help.contains(name), name);
    // Both programs accept much the same command line, so a fault option could slip into the
    // public help through shared code.
    for (const char *name :
         {"--mode", "--delay-ms", "trickle", "lf-split", "progress-only", "delay-accept", "loopback SMS"})
        QVERIFY2(!help.contains(name), name);
}

// An https sendsms URL is named at start with how smsbox's certificate will be checked.
void TestGateway::namesHowSmsboxIsTrusted_data()
{
    // trust is the text expected right after the URL in the start-up line. Its placeholder is %DIR
    // without a closing percent sign, unlike that of the command line table.
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QString>("trust");

    QTest::newRow("system's authorities") << QByteArray()
                                          << " (smsbox's certificate checked against the system's "
                                             "authorities)";
    QTest::newRow("ca-file") << QByteArray("ca-file = ca.pem\n")
                             << " (smsbox's certificate checked against the authority in %DIR/ca.pem)";
    // Written in lower case without colons, named as openssl prints it.
    QTest::newRow("fingerprint") << "fingerprint = " + QByteArray(32, '\x0b').toHex() + "\n"
                                 << " (smsbox's certificate trusted by its fingerprint SHA256:"
            + QString::fromLatin1(QByteArray(32, '\x0b').toHex(':').toUpper()) + ")";
}

void TestGateway::namesHowSmsboxIsTrusted()
{
    QFETCH(QByteArray, keys);
    QFETCH(QString, trust);
    // Only this row needs a real certificate, because the gateway reads the file at start. Where
    // none can be made the row is skipped, not failed.
    if (keys.startsWith("ca-file")) {
        const TestCertificates certificates;
        if (!certificates.isReady())
            QSKIP(qPrintable(certificates.error()));
        QVERIFY(testfiles::writeFile(m_dir->filePath("ca.pem"), certificates.authority().toPem()));
    }
    // Nothing listens on port 1 of loopback, and no message is sent: the gateway only starts.
    const QByteArray url = "https://127.0.0.1:1/cgi-bin/sendsms";
    const QString path = m_dir->filePath(QStringLiteral("gateway.ini"));
    QVERIFY(testfiles::writeFile(path,
                                 "[delivery]\nbackend = kannel\n[kannel]\nsendsms-url = " + url
                                     + "\nusername = velmora\npassword = secret\n" + keys));
    // The configuration names no port, so the command line adds one that the system picks.
    Gateway gateway({"--config", path, "--listen", "127.0.0.1:0"}, m_dir->path());
    QVERIFY2(gateway.waitReady(), gateway.err().constData());
    // The program prints a cleaned path, so the expected text is given the same form.
    trust.replace("%DIR", QDir::cleanPath(m_dir->path()));
    QVERIFY2(gateway.out().contains("velmora-gateway kannel: " + url + trust.toUtf8() + "\n"),
             gateway.out().constData());
    QVERIFY(gateway.stop(SIGTERM));
}

// The program runs and names a port, but a connect to it must fail at once as refused, which a
// client sees differently from a server that is merely slow.
void TestGateway::refuseModeRefusesConnections()
{
    Gateway gateway(standardArguments({"--account", "demo:pw:5", "--mode", "refuse"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    QTcpSocket socket;
    // Set up before the connect, so that the error cannot be missed.
    QSignalSpy failed(&socket, &QTcpSocket::errorOccurred);
    socket.connectToHost(QHostAddress::LocalHost, gateway.port());
    QVERIFY(failed.wait(waitMs));
    QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
    QCOMPARE(gateway.process().state(), QProcess::Running);
}

void TestGateway::silentModeNeverAnswers()
{
    Gateway gateway(standardArguments({"--account", "demo:pw:5", "--mode", "silent"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    Client client;
    QVERIFY(client.connectTo(gateway.port()));
    QSignalSpy arrived(&client.socket(), &QTcpSocket::readyRead);
    client.send(request("demo", "pw", "07700900001"));
    // The connection stays open and quiet for 300 ms, long enough to tell this mode from a normal
    // answer on loopback.
    QVERIFY(!arrived.wait(300));
    QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
    // The request was not acted on behind the client's back: no message was queued for it.
    QCOMPARE(readFile(m_outbox), QByteArray());
}

void TestGateway::dropModeClosesWithoutReply()
{
    Gateway gateway(standardArguments({"--account", "demo:pw:5", "--mode", "drop"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    // Empty rather than "(no connection)": the connect must succeed and the close come without a
    // byte.
    QCOMPARE(exchange(gateway.port(), request("demo", "pw", "07700900001")), QByteArray());
    QCOMPARE(readFile(m_outbox), QByteArray());
}

void TestGateway::trickleModeSendsByteByByte()
{
    Gateway gateway(standardArguments({"--account", "demo:pw:5", "--mode", "trickle"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    Client client;
    QVERIFY(client.connectTo(gateway.port()));
    client.send(request("demo", "pw", "07700900001"));
    QVERIFY(client.waitClosed());
    QCOMPARE(client.received, reply(accepted(4)));
    // Several bytes may arrive in one read, so the test asks for more than two reads and not for
    // one per byte.
    QVERIFY2(client.chunks.size() > 2, qPrintable(QString::number(client.chunks.size())));
}

void TestGateway::lfSplitModeSplitsEveryLineEnd()
{
    Gateway gateway(standardArguments({"--account", "demo:pw:5", "--mode", "lf-split"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    Client client;
    QVERIFY(client.connectTo(gateway.port()));
    client.send(request("demo", "pw", "07700900001"));
    QVERIFY(client.waitClosed());
    // The split changes only the timing; the joined bytes are those of a normal reply.
    QCOMPARE(client.received, reply(accepted(4)));
    // The CR and its LF leave in writes far apart; a read never ends on an LF before the last.
    const auto endsWithCr = [](const QByteArray &chunk) { return chunk.endsWith('\r'); };
    // A read that ends in CR shows the gap before its LF. One is enough, since other pieces may
    // have merged on the way.
    QVERIFY(std::any_of(client.chunks.cbegin(), client.chunks.cend(), endsWithCr));
    QVERIFY(client.chunks.first().startsWith("Connected"));
}

void TestGateway::progressOnlyModeNeverEnds()
{
    Gateway gateway(standardArguments({"--account", "demo:pw:5", "--mode", "progress-only"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    Client client;
    QVERIFY(client.connectTo(gateway.port()));
    client.send(request("demo", "pw", "07700900001"));
    QVERIFY(client.waitReceived(progressLines));
    // Created after the progress lines have arrived, so it sees only what would come later.
    QSignalSpy arrived(&client.socket(), &QTcpSocket::readyRead);
    QVERIFY(!arrived.wait(300));
    QCOMPARE(client.received, progressLines);
    QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
    QCOMPARE(readFile(m_outbox), QByteArray());
}

// Only the wording changes. The account is still charged, as the second request shows: its single
// credit is gone, so it is refused with 0 left and adds no line to the outbox.
void TestGateway::noCreditsModeLeavesCountOut()
{
    Gateway gateway(standardArguments({"--account", "demo:pw:1", "--mode", "no-credits"}), m_dir->path());
    QVERIFY(gateway.waitReady());
    QCOMPARE(exchange(gateway.port(), request("demo", "pw", "07700900001")), reply("00 Accepted, queued ok"));
    QCOMPARE(exchange(gateway.port(), request("demo", "pw", "07700900001")),
             reply("02 Not enough credits: 1 needed, 0 left"));
    QCOMPARE(outboxEntries(m_outbox).size(), 1);
}

void TestGateway::delayAcceptModeHoldsEachConnect()
{
    const qint64 delayMs = 500;
    // Started before the gateway, so the time measured to the first connect can only be longer
    // than the hold itself, and the lower bound stays valid on a slow machine.
    QElapsedTimer sinceStart;
    sinceStart.start();
    Gateway gateway(
        standardArguments({"--account", "demo:pw:5", "--mode", "delay-accept", "--delay-ms", QString::number(delayMs)}),
        m_dir->path());
    QVERIFY(gateway.waitReady());

    // Unlike a server that merely does not accept, the connect itself does not complete early.
    Client first;
    QVERIFY(first.connectTo(gateway.port()));
    const qint64 firstConnected = sinceStart.elapsed();
    QVERIFY2(firstConnected >= delayMs, qPrintable(QString::number(firstConnected)));
    first.send(request("demo", "pw", "07700900001"));
    QVERIFY(first.waitClosed());
    // Once connected, the client is served as usual; the mode delays the connect and nothing else.
    QCOMPARE(first.received, reply(accepted(4)));

    // The next client is held again, counted from when the first one was taken.
    Client second;
    QVERIFY(second.connectTo(gateway.port()));
    const qint64 secondConnected = sinceStart.elapsed();
    QVERIFY2(secondConnected - firstConnected >= delayMs,
             qPrintable(QString::number(secondConnected - firstConnected)));
    second.send(request("demo", "pw", "07700900001"));
    QVERIFY(second.waitClosed());
    QCOMPARE(second.received, reply(accepted(3)));
}

// Provides main() with a QCoreApplication, which gives the sockets an event loop without needing a
// display. The slots defined below it run as well, because the class already declares them.
QTEST_GUILESS_MAIN(TestGateway)
void TestGateway::storeCommandsHelpAndDefaultConfig_data()
{
    // out and err are fragments to be found in the two streams. An empty QByteArray() is contained
    // in any output, so that stream is not checked in its row.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("account --help") << QStringList{"account", "--help"} << 0
                                    << QByteArray("  account add NAME --credits N [--config FILE]") << QByteArray();
    QTest::newRow("report -h") << QStringList{"report", "-h"} << 0 << QByteArray("  report [--config FILE]")
                               << QByteArray();
    // account add normally needs a name, but a request for help is answered before the rest of the
    // command is judged.
    QTest::newRow("help wins over a missing name")
        << QStringList{"account", "add", "--help"} << 0 << QByteArray("account credit NAME N") << QByteArray();
    // Without --config a command takes the service's configuration file; a test build's is not there.
    QTest::newRow("no --config, no installed file")
        << QStringList{"account", "credit", "shop", "100"} << 1 << QByteArray()
        << QByteArray("velmora-gateway: no configuration file \"");
    QTest::newRow("empty --config") << QStringList{"account", "list", "--config", ""} << 2 << QByteArray()
                                    << QByteArray("velmora-gateway: --config needs a file name");
}

void TestGateway::storeCommandsHelpAndDefaultConfig()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    // These commands run to their end and open no port, so the test needs only the exit status and
    // the output.
    const Finished ran = runProgram(arguments);
    QCOMPARE(ran.status, status);
    QVERIFY2(ran.out.contains(out), ran.out.constData());
    QVERIFY2(ran.err.contains(err), ran.err.constData());
}

// Root keeping the service's books: the store, and its write-ahead log, must stay the service's files,
// or the service could not open them once root had made them.
void TestGateway::rootActsAsStoreFolderOwner()
{
    // The effective user counts, as it decides whether the program started here may become another
    // user.
    if (::geteuid() != 0)
        QSKIP("only root acts as another user");
    // The record lies in storage that a later getpw call may overwrite. It is read again near the
    // end of this test, so no such call may be added in between.
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        QSKIP("no user nobody here");
    // A folder apart from m_dir, because its mode is widened below to 0711: others may pass
    // through it but not list it.
    QTemporaryDir top;
    QVERIFY(top.isValid());
    // The user the command becomes must be able to reach the folder.
    QVERIFY(QFile::setPermissions(top.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    // This folder goes to nobody while the one around it stays root's, which gives the test both
    // cases, a store in somebody else's folder and one in root's own.
    const QString state = top.filePath("state");
    QVERIFY(QDir().mkpath(state));
    QCOMPARE(::chown(QFile::encodeName(state).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    const QString config = top.filePath("gateway.ini");
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[store]\npath = %1/gateway.db\n").arg(state).toUtf8());
    file.close();

    QCOMPARE(runProgram({"account", "add", "shop", "--credits", "5", "--config", config}, "pw").status, 0);
    // 5 + 3 = 8, read back from the store that the first command made.
    QCOMPARE(runProgram({"account", "credit", "shop", "3", "--config", config}).out, QByteArray("shop 8\n"));
    // A password file of root's alone is read before the command acts as the store's owner.
    const QString secret = top.filePath("club.password");
    QVERIFY(testfiles::writeFile(secret, "club-pw\n"));
    // With mode 0600 and root as owner, nobody could not open the file, so the add succeeds only
    // if the password is read before the change of user.
    QVERIFY(QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const Finished club
        = runProgram({"account", "add", "club", "--credits", "2", "--password-file", secret, "--config", config});
    QVERIFY2(club.status == 0, club.err.constData());
    // Both accounts are in the same store, listed with club first although it was added later.
    QCOMPARE(runProgram({"account", "list", "--config", config}).out, QByteArray("club 2\nshop 8\n"));
    // Takes whatever files are there, so a write-ahead log left beside the database is checked
    // along with it.
    const QStringList made = QDir(state).entryList(QDir::Files);
    // Also makes sure the loop below has something to check.
    QVERIFY(made.contains("gateway.db"));
    for (const QString &name : made) {
        // The word struct is needed because stat is a function as well as a type.
        struct stat info {
        };
        QCOMPARE(::stat(QFile::encodeName(QDir(state).filePath(name)).constData(), &info), 0);
        QVERIFY2(info.st_uid == nobody->pw_uid, qPrintable(name));
    }
    // A folder of root's own stays root's business.
    const QString own = top.filePath("own.ini");
    QFile ownFile(own);
    QVERIFY(ownFile.open(QIODevice::WriteOnly));
    ownFile.write(QStringLiteral("[store]\npath = %1/own.db\n").arg(top.path()).toUtf8());
    ownFile.close();
    // A separate store, so the name shop is free again here.
    QCOMPARE(runProgram({"account", "add", "shop", "--credits", "5", "--config", own}, "pw").status, 0);
    struct stat info {
    };
    QCOMPARE(::stat(QFile::encodeName(top.filePath("own.db")).constData(), &info), 0);
    // The database lies directly in root's folder, so the command stayed root and the file is
    // root's. The cast gives both sides of QCOMPARE the same type.
    QCOMPARE(info.st_uid, uid_t(0));
}

#include "tst_gateway.moc"
