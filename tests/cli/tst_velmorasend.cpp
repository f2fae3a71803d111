// velmora-send as a program: run for real against velmora-gateway on 127.0.0.1, with its settings
// file, number, message and password files in a temporary folder.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "gatewayprocess.h"
#include "scriptedgateway.h"
#include "testfiles.h"

#include <csignal>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Half a minute is well over the program's own 10-second connection limit, so a hanging connection
// is ended by the program and not by the test. The same bound serves the wait for a process to go
// away after run() has killed it.
constexpr int waitMs = 30000;

// The gateway ends these two lines with CR LF, as the reply in the trace test shows, while the
// program prints them with a bare LF. They open the expected output of each send that gets an
// answer.
const QByteArray progress = "Connected to Velmora gateway\nProcessing request\n";
const QByteArray tryHelp = "Try \"velmora-send --help\".";
// It begins with a blank because the cause comes before it and varies: "The gateway closed the
// connection" or "The gateway has been quiet for 1 second". The rows that end with exit code 5
// share the rest word for word.
const QByteArray unknownOutcome
    = " without a result. The request had gone out, so the message may or may not have been sent. It is never "
      "sent again by itself: check with the gateway before you send it again.";
const QByteArray checkSettings = " Check the connection settings and retry.";

// Builds the whole standard output of an accepted send. The tests' accounts start with 10 credits,
// so one text to one number is accepted(9), three numbers are accepted(7, 3), and one ringtone,
// which costs 3, is accepted(7).
QByteArray accepted(int creditsLeft, int recipients = 1)
{
    const QByteArray sent = recipients == 1 ? "1 Message Sent Successfully.\n"
                                            : QByteArray::number(recipients) + " Messages Sent Successfully.\n";
    return progress + "00 Accepted, queued ok " + QByteArray::number(creditsLeft) + " Credits left\n" + sent
        + QByteArray::number(creditsLeft) + " Credits Remaining\n";
}

using testfiles::writeFile;

using testfiles::readFile;

// The lines a program wrote, without their "\n".
QByteArrayList linesOf(const QByteArray &text)
{
    // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last LF, and that piece is
    // dropped. Empty text gives one empty piece and so ends as an empty list, which is what a
    // count of lines needs. Blank lines inside the text stay, since the ringtone refusal expects
    // two of them.
    QByteArrayList lines = text.split('\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// Expected lines: one that ends in "*" only has to start with the rest.
bool linesMatch(const QByteArrayList &actual, const QByteArrayList &expected)
{
    // With unequal sizes a missing or extra line fails the match at once, and expected[i] below
    // stays within its list.
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const QByteArray &e = expected[i];
        // The star is for text that differs from run to run, such as what follows "The connection
        // has been dropped at ". It is cut off with chopped(1) before the prefix is compared, so
        // an expected line cannot ask for a real star at its end.
        if (e.endsWith('*') ? !actual[i].startsWith(e.chopped(1)) : actual[i] != e)
            return false;
    }
    return true;
}

// The trace writes received text with \r, \n, \\ and \xHH; this reads it back.
QByteArray unescape(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash with nothing after it starts no escape and is kept as it is, which also
        // keeps the read of the next character within the text.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        // The index now stands on the character after the backslash. A second backslash has no
        // case of its own: it falls to the last branch, which copies the character, so "\\\\" in
        // the trace comes back as one backslash.
        const char next = text[++i];
        if (next == 'r')
            out += '\r';
        else if (next == 'n')
            out += '\n';
        else if (next == 't')
            out += '\t';
        else if (next == 'x' && i + 2 < text.size()) {
            // The index is on the "x", so the two hex digits are the next two characters: \x1b
            // becomes the single byte 0x1b. Moving on by 2 leaves the index on the last digit, and
            // the loop's own step passes it. The condition above makes sure both digits are there.
            out += char(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else
            out += next;
    }
    return out;
}

// A value that stands for "no VELMORA_PASSWORD in the environment".
const QString unset;

// What one finished program run left behind, kept as bytes because the tests compare output to the
// last byte, encoding included.
struct Run {
    // Stays -1 when the program was killed after the wait or crashed. No row expects -1, so such a
    // run cannot pass for a real exit code.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// velmora-gateway in its own run with a fresh outbox in folder, ready once made (port 0 when it did
// not start), stopped when the test is done with it.
class Gateway
{
public:
    // The order of the steps matters: the old outbox is deleted while m_outbox is being set,
    // before m_process is constructed with that path. Otherwise lines left by the row before would
    // count as messages of this one. Listening on port 0 lets the system pick a free port, which
    // port() then reports.
    Gateway(const QString &folder, const QStringList &arguments)
        : m_outbox(removed(QDir(folder).filePath(QStringLiteral("outbox.jsonl"))))
        , m_process(GatewayProcess::programFor(arguments).first,
                    QStringList{"--listen", "127.0.0.1:0", "--outbox", m_outbox}
                        + GatewayProcess::programFor(arguments).second,
                    folder)
    {
        // The result is not looked at here because a constructor has no way to fail a test. The
        // tests check port() against 0 straight after making the gateway.
        m_process.waitReady();
    }

    [[nodiscard]] quint16 port() const { return m_process.port(); }
    // Reads the file afresh at each call, so QTRY_COMPARE can poll it until the line appears. It
    // counts lines, and a request makes one line however many recipients it has: the row with
    // three numbers expects 1.
    [[nodiscard]] int storedMessages() const { return int(linesOf(readFile(m_outbox)).size()); }

private:
    // Hands the path back so that the deletion can take place inside the initialiser list. It is
    // static because it runs before the object's members exist.
    static QString removed(const QString &path)
    {
        QFile::remove(path);
        return path;
    }

    // Must stay declared before m_process: members are constructed in the order of declaration,
    // and the process takes this path as an argument.
    QString m_outbox;
    GatewayProcess m_process;
};

} // namespace

// Runs a copy of the program once or more per test and checks its exit code, both output streams
// and what reached the gateway. Qt Test calls each _data function before any gateway for its rows
// exists, so rows carry placeholders such as {port}, which fill() replaces when the row runs. A
// test must therefore set m_port before it calls run() or fill(). The temporary folder and the
// listener last for the whole run, while init() clears the settings file and the port before each
// row.
class TestVelmoraSend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void endsWithExitCodeOfSend_data();
    void endsWithExitCodeOfSend();
    void refusesBeforeConnecting_data();
    void refusesBeforeConnecting();
    void dryRunPrintsRequest_data();
    void dryRunPrintsRequest();
    void traceMasksPassword_data();
    void traceMasksPassword();
    void readsSettingsBesideProgram_data();
    void readsSettingsBesideProgram();
    void timesOutWhenConnectionHangs();
    void promptsForPasswordWithoutEcho();
    void helpDocumentsEveryExitCode();
    void messageFileReadAsHelpSays_data();
    void messageFileReadAsHelpSays();
    void escapesControlCharactersOfReply();
    void signalAfterRequestSaysOutcomeUnknown_data();
    void signalAfterRequestSaysOutcomeUnknown();
    void warnsOfPasswordFileOthersCanRead_data();
    void warnsOfPasswordFileOthersCanRead();

private:
    // Runs the program with {dir}, {port} and {listener} in the arguments filled in.
    Run run(QStringList arguments, const QString &password, int waitForMs = waitMs);
    // Starts the program as run() does, with the password in the environment (none when it is null)
    // and nothing on standard input, and returns at once.
    void start(QProcess &process, QStringList arguments, const QString &password);
    // Starts a send of "Hi" from demo to the gateway listening on port, with the password "pw".
    void startSend(QProcess &process, quint16 port);
    // Works on its own copy of the text, so an expected value can be filled in more than once.
    // Placeholders that do not occur are no error.
    QByteArray fill(QByteArray text) const;

    // Holds the input files, the program's bin folder and the gateways' outbox. It goes away with
    // the test object.
    QTemporaryDir m_dir;
    QString m_program; // a copy beside a settings file of the test's own
    // What {port} is replaced with. It is 0 until a test has started its gateway.
    quint16 m_port = 0;
    QTcpServer m_listener; // where a run that must not connect is pointed
};

// Lays out the files that the rows name through {dir}. A QVERIFY that fails here stops the whole
// test program's rows from running, so no row has to check that its input file exists.
void TestVelmoraSend::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The program gets a folder of its own so that a velmora.ini can be put beside it or taken
    // away without touching the input files. One row also uses this folder as a number file that
    // cannot be read.
    QVERIFY(QDir(m_dir.path()).mkpath("bin"));
    m_program = m_dir.filePath("bin/velmora-send");
    QVERIFY(QFile::copy(QStringLiteral(VELMORA_SEND_PROGRAM), m_program));
    // The listener takes connections into its queue but nobody answers them. A test that must not
    // connect looks in that queue afterwards.
    QVERIFY(m_listener.listen(QHostAddress::LocalHost, 0));

    const QByteArray crlf = "\r\n";
    // Three lines of which two count: "Fred" is no number and is left out, and the blanks inside
    // the others are dropped. The rows expect "2 number(s) loaded" and 07700900003,+447700900004.
    QVERIFY(writeFile(m_dir.filePath("numbers.mob"), "07700 900003\r\nFred\r\n+44 7700 900004\r\n"));
    QVERIFY(writeFile(m_dir.filePath("hello.mes"), "Hello"));
    QVERIFY(writeFile(m_dir.filePath("lf.mes"), "one\ntwo"));
    QVERIFY(writeFile(m_dir.filePath("empty.mes"), ""));
    // This file and the next stand on either side of the 160-character limit. The line end is not
    // part of the message, so 160 characters with CR LF pass whole and 161 with LF are refused as
    // 161.
    QVERIFY(writeFile(m_dir.filePath("160.mes"), QByteArray(160, 'x') + "\r\n"));
    QVERIFY(writeFile(m_dir.filePath("161.mes"), QByteArray(161, 'x') + "\n"));
    QVERIFY(writeFile(m_dir.filePath("readme.mob"), "07700 900003\n+44 7700-900004\n07700900005\n"));
    // The name "My Ringtone" has 11 characters, one over the limit of 10, so the rows expect "My
    // Rington" and a remark about it.
    QVERIFY(writeFile(m_dir.filePath("tone.mes"), "My Ringtone:d=4,o=5,b=250:8c,8d\r\n"));
    // The part up to the last colon has 19 characters, and 19 + 290 = 309, which is over the 300
    // the message box holds.
    QVERIFY(writeFile(m_dir.filePath("bigtone.mes"), "Tune:d=4,o=5,b=250:" + QByteArray(290, 'c')));
    QVERIFY(writeFile(m_dir.filePath("pw-lf.txt"), "pw\n"));
    // The password is the first line alone, without its CR LF. The second line is there to show
    // that it is ignored.
    QVERIFY(writeFile(m_dir.filePath("pw-crlf.txt"), "pw\r\nsecond line\r\n"));
    QVERIFY(writeFile(m_dir.filePath("pw-bare.txt"), " pw "));
    QVERIFY(writeFile(m_dir.filePath("empty.txt"), ""));
    // Password files readable by their owner alone, as they should be: no warning.
    for (const char *name : {"pw-lf.txt", "pw-crlf.txt", "pw-bare.txt", "empty.txt"})
        QVERIFY(QFile::setPermissions(m_dir.filePath(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

void TestVelmoraSend::init()
{
    // Qt Test calls init() before each data row as well as each test, so a velmora.ini written for
    // one row cannot set the server or port of the next. That there may be no such file is no
    // failure.
    QFile::remove(m_dir.filePath("bin/velmora.ini"));
    m_port = 0;
}

QByteArray TestVelmoraSend::fill(QByteArray text) const
{
    // The path goes in as the bytes the file system uses. The ports are looked up at this moment,
    // which is why a row built long before can still name them.
    return text.replace("{dir}", QFile::encodeName(m_dir.path()))
        .replace("{port}", QByteArray::number(m_port))
        .replace("{listener}", QByteArray::number(m_listener.serverPort()));
}

// Shared by run(), which waits by blocking, and startSend(), whose callers wait with the event
// loop running. The caller owns the process object and must keep it alive until the program has
// ended.
void TestVelmoraSend::start(QProcess &process, QStringList arguments, const QString &password)
{
    for (QString &a : arguments)
        a = QString::fromUtf8(fill(a.toUtf8()));
    // The rest of the environment is passed on, but a VELMORA_PASSWORD set on the machine running
    // the tests is taken out first, or the rows without a password would find one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("VELMORA_PASSWORD");
    // Null and empty are two cases: "unset" is null and leaves the variable out, while "" sets it
    // to nothing. Both have a row that expects "You have not entered a Password."
    if (!password.isNull())
        env.insert("VELMORA_PASSWORD", password);
    process.setProcessEnvironment(env);
    // With the null device there is no terminal to prompt on, so a run without a password ends
    // with a message and does not wait for someone to type.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(m_program, arguments);
}

// The password "pw" fits the account demo:pw:10 that the signal test gives its gateway.
void TestVelmoraSend::startSend(QProcess &process, quint16 port)
{
    start(process,
          {"--server", "127.0.0.1", "--port", QString::number(port), "--user", "demo", "--to", "07700900001",
           "--message", "Hi", "--sender", "Shop"},
          QStringLiteral("pw"));
}

Run TestVelmoraSend::run(QStringList arguments, const QString &password, int waitForMs)
{
    QProcess process;
    start(process, std::move(arguments), password);
    Run result;
    // This blocks without running the test's own event loop. It works with Gateway, which is a
    // process of its own; a server living inside the test could not answer meanwhile, so tests
    // with one use startSend() and qWaitFor.
    if (!process.waitForFinished(waitForMs)) {
        // The killed process is waited for before its QProcess goes out of scope. The result
        // returned is the untouched one: exit code -1 and no output.
        process.kill();
        process.waitForFinished(waitMs);
        return result;
    }
    // After a crash exitCode() means nothing, so the run is reported as -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// One row for each way a send can end once the arguments are accepted, grouped by the exit code
// that opens its name. "mode" sets how the gateway behaves, and "stored" is the number of outbox
// lines expected afterwards.
void TestVelmoraSend::endsWithExitCodeOfSend_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArrayList>("err");
    QTest::addColumn<int>("stored");

    const QStringList to = {"--server", "127.0.0.1", "--port", "{port}", "--user", "demo", "--sender", "Shop"};
    const QStringList one = to + QStringList{"--to", "07700900001", "--message", "Hi & bye"};

    QTest::newRow("0 accepted") << "normal" << one << "pw" << 0 << accepted(9) << QByteArrayList{} << 1;
    // This mode and the next cut the reply at awkward places. The output must be the same as for a
    // reply in one piece, so lines have to be put together across reads, and a CR at the end of
    // one read must not make an extra line with the LF of the next.
    QTest::newRow("0 accepted, reply a byte at a time")
        << "trickle" << one << "pw" << 0 << accepted(9) << QByteArrayList{} << 1;
    QTest::newRow("0 accepted, CR and LF in two reads")
        << "lf-split" << one << "pw" << 0 << accepted(9) << QByteArrayList{} << 1;
    QTest::newRow("0 accepted without a credits count") << "no-credits" << one << "pw" << 0
                                                        << progress
            + "00 Accepted, queued ok\n1 Message Sent Successfully.\nThe gateway did not say how many credits are "
              "left.\n" << QByteArrayList{} << 1;
    // Two numbers from the file and one typed make three recipients: 10 - 3 = 7 credits left, and
    // still one line in the outbox. The note about the loaded file goes to standard error, which
    // keeps standard output for the gateway's result.
    QTest::newRow("0 numbers from a file and typed")
        << "normal" << to + QStringList{"--numbers", "{dir}/numbers.mob", "--to", "07700900005", "--message", "Hi"}
        << "pw" << 0 << accepted(7, 3) << QByteArrayList{"{dir}/numbers.mob: 2 number(s) loaded"} << 1;
    QTest::newRow("0 ringtone with its name cut")
        << "normal" << to + QStringList{"--to", "07700900001", "--ringtone", "--message-file", "{dir}/tone.mes"} << "pw"
        << 0 << accepted(7)
        << QByteArrayList{"The ringtone name is too long. This has been shortened to 10 characters."} << 1;
    QTest::newRow("0 password file, LF") << "normal" << one + QStringList{"--password-file", "{dir}/pw-lf.txt"} << unset
                                         << 0 << accepted(9) << QByteArrayList{} << 1;
    // The environment holds a wrong password, which alone would end with exit code 3. Exit code 0
    // therefore shows that the file wins.
    QTest::newRow("0 password file, first line, over the environment")
        << "normal" << one + QStringList{"--password-file", "{dir}/pw-crlf.txt"} << "nope" << 0 << accepted(9)
        << QByteArrayList{} << 1;
    QTest::newRow("0 password file, blanks trimmed as in the box")
        << "normal" << one + QStringList{"--password-file", "{dir}/pw-bare.txt"} << unset << 0 << accepted(9)
        << QByteArrayList{} << 1;

    // A refusal by the gateway is an answer like any other, so it is printed on standard output
    // and standard error stays empty.
    QTest::newRow("3 wrong password") << "normal" << one << "nope" << 3
                                      << progress
            + "01 Invalid user name or password\nThere was a problem sending: Invalid user name or password\n"
                                      << QByteArrayList{} << 0;
    // Four recipients at 3 credits for a ringtone need 12, two more than the account has. Nothing
    // is stored: the request is refused as a whole and not sent to as many as the credits would
    // cover.
    QTest::newRow("3 not enough credits") << "normal"
                                          << to
            + QStringList{"--to", "07700900001,07700900002,07700900003,07700900004", "--ringtone", "--message",
                          "Tune:d=4,o=5,b=250:8c"}
                                          << "pw" << 3
                                          << progress
            + "02 Not enough credits: 12 needed, 10 left\nThere was a problem sending: Not enough credits: 12 needed, "
              "10 left\n" << QByteArrayList{}
                                          << 0;

    QTest::newRow("4 connection refused")
        << "refuse" << one << "pw" << 4 << QByteArray()
        << QByteArrayList{"The gateway at 127.0.0.1 port {port} refused the connection. Nothing was sent."
                          + checkSettings}
        << 0;

    // No reply came, but the request had already gone out, so this is 5 and not 4: exit code 4
    // tells the user that nothing was sent.
    QTest::newRow("5 dropped after the request")
        << "drop" << one << "pw" << 5 << QByteArray()
        << QByteArrayList{"The connection has been dropped at *", "The gateway closed the connection" + unknownOutcome}
        << 0;
    QTest::newRow("5 silent gateway") << "silent" << one + QStringList{"--reply-timeout", "1"} << "pw" << 5
                                      << QByteArray()
                                      << QByteArrayList{"The gateway has been quiet for 1 second" + unknownOutcome}
                                      << 0;
    // The progress lines alone are no result, so the outcome is as unknown as with a silent
    // gateway. A limit of 2 also covers the plural "seconds", where the row before has "1 second".
    QTest::newRow("5 progress, then nothing")
        << "progress-only" << one + QStringList{"--reply-timeout", "2"} << "pw" << 5 << progress
        << QByteArrayList{"The gateway has been quiet for 2 seconds" + unknownOutcome} << 0;
}

// The gateway is made here for the one row and lives until the function returns, which the last
// check needs because it polls the outbox after the program has gone.
void TestVelmoraSend::endsWithExitCodeOfSend()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, arguments);
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArrayList, err);
    QFETCH(int, stored);

    const Gateway gateway(m_dir.path(), {"--account", "demo:pw:10", "--mode", mode});
    m_port = gateway.port();
    QVERIFY(m_port != 0);
    const Run result = run(arguments, password);
    for (QByteArray &line : err)
        line = fill(line);
    // Standard error is compared first and printed on failure, since it usually holds the
    // program's own reason when the other two checks would fail as well.
    QVERIFY2(linesMatch(linesOf(result.err), err), result.err.constData());
    QCOMPARE(result.out, out);
    QCOMPARE(result.exitCode, exitCode);
    // "Accepted, queued" means stored in the gateway's queue: the outbox line is written when the
    // gateway hands the message on, which may come a moment after the client has gone.
    QTRY_COMPARE(gateway.storedMessages(), stored);
}

// Rows with exit code 1 are errors in how the command was written, and those with 2 are refusals
// of what it asks to send. They point at {listener}, or name no server at all, so that a
// connection made too early would be seen.
void TestVelmoraSend::refusesBeforeConnecting_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArrayList>("err");

    const QStringList full = {"--server", "127.0.0.1", "--port",      "{listener}", "--user",
                              "demo",     "--to",      "07700900001", "--sender",   "Shop"};
    const QStringList hi = full + QStringList{"--message", "Hi"};
    // Errors of usage are two lines, the reason and the hint to the help. The rows with exit code
    // 2 have no such hint, because there the command itself was well formed.
    auto usage = [&](const QByteArray &why) { return QByteArrayList{"velmora-send: " + why, tryHelp}; };

    QTest::newRow("1 unknown option") << hi + QStringList{"--bogus"} << "pw" << 1 << usage("Unknown option 'bogus'.");
    QTest::newRow("1 password on the command line")
        << hi + QStringList{"--password", "S3cret"} << unset << 1
        << usage("the password is never taken from the command line, where other users can read it in the process "
                 "list: use VELMORA_PASSWORD, --password-file or the prompt");
    QTest::newRow("1 stray argument") << hi + QStringList{"07700900002"} << "pw" << 1
                                      << usage("unexpected argument \"07700900002\"");
    // An option that takes one value is refused when it comes twice, and the later value does not
    // replace the first. --to is different: it may be repeated, as the dry-run rows show.
    QTest::newRow("1 port given twice") << hi + QStringList{"--port", "743"} << "pw" << 1
                                        << usage("--port given more than once");
    // The message and numbers are missing too, but the bad port is reported and the code is 1:
    // options are checked before the contents of the send.
    QTest::newRow("1 port not a number") << QStringList{"--port", "abc", "--user", "demo"} << "pw" << 1
                                         << usage("--port: \"abc\" is not a port number (1 to 65535)");
    QTest::newRow("1 port out of range") << QStringList{"--port", "70000", "--user", "demo"} << "pw" << 1
                                         << usage("--port: \"70000\" is not a port number (1 to 65535)");
    QTest::newRow("1 flash and ringtone") << hi + QStringList{"--flash", "--ringtone"} << "pw" << 1
                                          << usage("Please select either a ringtone or a flash message");
    QTest::newRow("1 two messages") << hi + QStringList{"--message-file", "{dir}/hello.mes"} << "pw" << 1
                                    << usage("give the message with --message or with --message-file, not both");
    QTest::newRow("1 user twice") << hi + QStringList{"--user", "other"} << "pw" << 1
                                  << usage("--user given more than once");
    // The window's own words for the same failure.
    QTest::newRow("1 number file missing")
        << hi + QStringList{"--numbers", "{dir}/missing.mob"} << "pw" << 1
        << usage("The file \"{dir}/missing.mob\" could not be read: No such file or directory.");
    QTest::newRow("1 number file is a folder") << hi + QStringList{"--numbers", "{dir}/bin"} << "pw" << 1
                                               << usage("The file \"{dir}/bin\" could not be read: Is a directory.");
    QTest::newRow("1 message file missing")
        << full + QStringList{"--message-file", "{dir}/missing.mes"} << "pw" << 1
        << usage("The file \"{dir}/missing.mes\" could not be read: No such file or directory.");
    QTest::newRow("1 password file missing") << hi + QStringList{"--password-file", "{dir}/missing.txt"} << "pw" << 1
                                             << usage("cannot read the password file \"{dir}/missing.txt\"");
    QTest::newRow("1 ringtone longer than the message box")
        << full + QStringList{"--ringtone", "--message-file", "{dir}/bigtone.mes"} << "pw" << 1
        << usage("the ringtone is 309 characters long; the message box holds at most 300");
    QTest::newRow("1 sender longer than its box")
        << QStringList{"--user", "demo", "--sender", "Sixteen chars ok"} << "pw" << 1
        << usage("the sender name is 16 characters long; the sender box holds at most 15");
    QTest::newRow("1 reply time-out of 0")
        << hi + QStringList{"--reply-timeout", "0"} << "pw" << 1
        << usage("--reply-timeout: \"0\" is not a number of seconds from 1 to 86400");

    // Given nothing at all, it says how to use it, also when the password is in the environment.
    const QByteArray usageLine = "Usage: velmora-send --user NAME --to NUMBERS --message TEXT --sender NAME [options]";
    QTest::newRow("1 no arguments: the usage line")
        << QStringList{} << unset << 1 << QByteArrayList{usageLine, tryHelp};
    QTest::newRow("1 no arguments, a password set: the usage line")
        << QStringList{} << "pw" << 1 << QByteArrayList{usageLine, tryHelp};
    QTest::newRow("2 no user name: the user name first")
        << QStringList{"--to", "07700900001", "--message", "Hi"} << unset << 2
        << QByteArrayList{"You have not entered a User Name."};
    QTest::newRow("2 no password") << hi << unset << 2 << QByteArrayList{"You have not entered a Password."};
    QTest::newRow("2 empty password variable") << hi << "" << 2 << QByteArrayList{"You have not entered a Password."};
    // The environment holds a good password, yet the empty file counts as the password given.
    // There is no falling back from one source to the other.
    QTest::newRow("2 empty password file") << hi + QStringList{"--password-file", "{dir}/empty.txt"} << "pw" << 2
                                           << QByteArrayList{"You have not entered a Password."};
    QTest::newRow("2 empty --to adds no number") << QStringList{"--user", "demo", "--to", "", "--message", "Hi"} << "pw"
                                                 << 2 << QByteArrayList{"You have not entered any Mobile Numbers."};
    QTest::newRow("2 empty message file") << full + QStringList{"--message-file", "{dir}/empty.mes"} << "pw" << 2
                                          << QByteArrayList{"You have not entered a Message."};
    // The password's offending character is not quoted, while the rows below for the user name and
    // the message do quote theirs. That difference keeps even one character of a password off the
    // screen.
    QTest::newRow("2 Cyrillic password, never shown")
        << hi << QString::fromUtf8("\u043F\u0430\u0440\u043E\u043B\u044C") << 2
        << QByteArrayList{"Your Password holds a character that cannot be sent to the gateway. Please use only the "
                          "letters, digits and signs of the Western European alphabet."};
    QTest::newRow("2 user name outside the code page")
        << QStringList{"--user", QString::fromUtf8("\u0416enya"), "--to", "1", "--message", "Hi", "--sender", "S"}
        << "pw" << 2
        << QByteArrayList{"Your User Name holds \"\xd0\x96\", a character that cannot be sent to the gateway. Please "
                          "use only the letters, digits and signs of the Western European alphabet."};
    QTest::newRow("2 message outside the code page, also in a dry run")
        << full + QStringList{"--dry-run", "--message", QString::fromUtf8("See you \u2713")} << "pw" << 2
        << QByteArrayList{"Your Message holds \"\xe2\x9c\x93\", a character that cannot be sent to the gateway. "
                          "Please use only the letters, digits and signs of the Western European alphabet."};
    QTest::newRow("2 no sender") << QStringList{"--user", "demo", "--to", "1", "--message", "Hi"} << "pw" << 2
                                 << QByteArrayList{"You have not entered a Sender Name."};
    // The first sentence speaks of characters being lost, but a command has nobody to ask, so the
    // program refuses the send and adds a second line saying that nothing was cut.
    const QByteArray over160 = "Your text message is over 160 charaters.Any characters over this will be lost.";
    QTest::newRow("2 text of 161 characters, not cut")
        << full + QStringList{"--message", QString(161, 'x')} << "pw" << 2
        << QByteArrayList{over160,
                          "velmora-send: nothing was sent and nothing was cut: the message is 161 characters "
                          "long, and a text or flash message holds at most 160 (a line break counts as two)."};
    QTest::newRow("2 161 characters from a file")
        << full + QStringList{"--flash", "--message-file", "{dir}/161.mes"} << "pw" << 2
        << QByteArrayList{over160,
                          "velmora-send: nothing was sent and nothing was cut: the message is 161 characters "
                          "long, and a text or flash message holds at most 160 (a line break counts as two)."};
    // The section lacks its "b=" part. The reply is a text of several lines, and its blank ones
    // are expected as empty entries, so linesOf() must keep them.
    QTest::newRow("2 ringtone refused")
        << full + QStringList{"--ringtone", "--message", "Tune:d=4,o=5:8c"} << "pw" << 2
        << QByteArrayList{"The are insufficient elements to the tempo and scale section of the ringtone.", "",
                          "The following is a valid tempo and scale section.", "", "d=4,o=5,b=250"};
}

void TestVelmoraSend::refusesBeforeConnecting()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    QFETCH(QByteArrayList, err);

    const Run result = run(arguments, password);
    for (QByteArray &line : err)
        line = fill(line);
    // Compared exactly, without the star of linesMatch(), because none of these messages holds a
    // time or anything else that varies.
    QCOMPARE(linesOf(result.err), err);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY(!result.err.contains("S3cret"));
    // A wait of 0 ms is enough: the program has ended, and a connection it had made would already
    // be in the listener's queue.
    QVERIFY(!m_listener.waitForNewConnection(0));
}

void TestVelmoraSend::dryRunPrintsRequest_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArrayList>("err");

    const QStringList base = {"--dry-run", "--server", "127.0.0.1", "--port", "{listener}", "--user", "demo"};
    const QByteArray gateway = "Gateway: server 127.0.0.1, port {listener}\n";
    const QByteArray textMessage = "Ringtone check: not run (a text message)\n";

    // In the message "&" becomes %26, because a bare one would start a new field. The "|" becomes
    // a blank, because it ends the request line, and the line break becomes a blank too. The
    // password loses its outer blanks before it is masked, hence four stars for " pa55 ".
    QTest::newRow("flash message with &, | and a line break to two typed numbers")
        << base + QStringList{"--to",        "07700 900001", "--to",
                              "07700900002", "--message",    "Fish & chips\nat 6|7 pm",
                              "--sender",    "Demo Shop",    "--flash"}
        << " pa55 "
        << "Request line: user=demo&pass=****&smsto=07700900001,07700900002&smsmsg=Fish %26 chips at 6 7 pm"
           "&smsfrom=Demo Shop&flash|\n"
            + gateway + "Recipients: 2\nRingtone check: not run (a flash message)\n"
        << QByteArrayList{};
    // One --to may hold several numbers with commas, and they are counted one by one: 2 from the
    // file and 2 typed make 4. The row after this swaps the options, and the numbers swap with
    // them.
    QTest::newRow("file numbers, then a typed list with a comma")
        << base + QStringList{"--numbers", "{dir}/numbers.mob", "--to", "07700900005, 07700900006", "--message",
                              "Hi",        "--sender",          "Shop"}
        << "pw"
        << "Request line: user=demo&pass=**&smsto=07700900003,+447700900004,07700900005,07700900006&smsmsg=Hi"
           "&smsfrom=Shop|\n"
            + gateway + "Recipients: 4\n" + textMessage
        << QByteArrayList{"{dir}/numbers.mob: 2 number(s) loaded"};
    QTest::newRow("typed, then a file: command-line order")
        << base + QStringList{"--to", "0711", "--numbers", "{dir}/numbers.mob", "--message", "Hi", "--sender", "Shop"}
        << "pw"
        << "Request line: user=demo&pass=**&smsto=0711,07700900003,+447700900004&smsmsg=Hi&smsfrom=Shop|\n" + gateway
            + "Recipients: 3\n" + textMessage
        << QByteArrayList{"{dir}/numbers.mob: 2 number(s) loaded"};
    // The blank at the end of the sender name is kept, unlike the blanks around a password: "A&B "
    // goes out as "A%26B ".
    QTest::newRow("message file as written")
        << base + QStringList{"--to", "0711", "--message-file", "{dir}/hello.mes", "--sender", "A&B "} << "pw"
        << "Request line: user=demo&pass=**&smsto=0711&smsmsg=Hello&smsfrom=A%26B |\n" + gateway + "Recipients: 1\n"
            + textMessage
        << QByteArrayList{};
    QTest::newRow("LF of a message file is a line break")
        << base + QStringList{"--to", "0711", "--message-file", "{dir}/lf.mes", "--sender", "Shop"} << "pw"
        << "Request line: user=demo&pass=**&smsto=0711&smsmsg=one two&smsfrom=Shop|\n" + gateway + "Recipients: 1\n"
            + textMessage
        << QByteArrayList{};
    QTest::newRow("160 characters saved by the window go whole")
        << base + QStringList{"--to", "0711", "--message-file", "{dir}/160.mes", "--sender", "Shop"} << "pw"
        << "Request line: user=demo&pass=**&smsto=0711&smsmsg=" + QByteArray(160, 'x') + "&smsfrom=Shop|\n" + gateway
            + "Recipients: 1\n" + textMessage
        << QByteArrayList{};
    QTest::newRow("README number file: LF line ends")
        << base + QStringList{"--numbers", "{dir}/readme.mob", "--message", "Hi", "--sender", "Shop"} << "pw"
        << "Request line: user=demo&pass=**&smsto=07700900003,+447700,07700900005&smsmsg=Hi&smsfrom=Shop|\n" + gateway
            + "Recipients: 3\n" + textMessage
        << QByteArrayList{"{dir}/readme.mob: 3 number(s) loaded"};
    // The remark about the shortened name shows up twice, on standard error as in a real send and
    // in the report on standard output. The request already holds the shortened name.
    QTest::newRow("ringtone, name cut")
        << base + QStringList{"--to", "0711", "--ringtone", "--message-file", "{dir}/tone.mes", "--sender", "Shop"}
        << "pw"
        << "Request line: user=demo&pass=**&smsto=0711&smsmsg=My Rington:d=4,o=5,b=250:8c,8d&smsfrom=Shop"
           "&smsoperator=32F401&smstype=1|\n"
            + gateway
            + "Recipients: 1\nRingtone check: passed, with the remark: The ringtone name is too long. This has been "
              "shortened to 10 characters.\n"
        << QByteArrayList{"The ringtone name is too long. This has been shortened to 10 characters."};
    QTest::newRow("ringtone passes")
        << base + QStringList{"--to", "0711", "--ringtone", "--message", "Tune:d=4,o=5,b=250:8c", "--sender", "Shop"}
        << "pw"
        << "Request line: user=demo&pass=**&smsto=0711&smsmsg=Tune:d=4,o=5,b=250:8c&smsfrom=Shop"
           "&smsoperator=32F401&smstype=1|\n"
            + gateway + "Recipients: 1\nRingtone check: passed\n"
        << QByteArrayList{};
    // One star stands for one character and not for one UTF-8 byte: "pässwörd" gives 8 stars
    // though it is 10 bytes long. The expected text is cut into pieces because a \x escape takes
    // in all hex digits that follow it, so the "5" after \xac and the "f" of "free" after \x9c
    // must start a new literal.
    QTest::newRow("code page characters, shown in the terminal's encoding")
        << base + QStringList{"--to", "0711", "--message", QString::fromUtf8("Café €5 “free”"), "--sender", "Shop"}
        << QString::fromUtf8("pässwörd")
        << "Request line: user=demo&pass=********&smsto=0711&smsmsg=Caf\xc3\xa9 \xe2\x82\xac"
           "5 \xe2\x80\x9c"
           "free\xe2\x80\x9d&smsfrom=Shop|\n"
            + gateway + "Recipients: 1\n" + textMessage
        << QByteArrayList{};
    // The user name contains something that looks like the password field and even the same word.
    // The mask must fall on the real field, so looking for the first "&pass=" or replacing each
    // copy of the password would both fail this row.
    QTest::newRow("user name spelling the password field")
        << QStringList{"--dry-run", "--server", "127.0.0.1", "--port", "{listener}", "--user", "x&pass=S3cret&smsto=",
                       "--to",      "0711",     "--message", "Hi",     "--sender",   "Shop"}
        << "S3cret"
        << "Request line: user=x&pass=S3cret&smsto=&pass=******&smsto=0711&smsmsg=Hi&smsfrom=Shop|\n" + gateway
            + "Recipients: 1\n" + textMessage
        << QByteArrayList{};
}

void TestVelmoraSend::dryRunPrintsRequest()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, password);
    QFETCH(QByteArray, out);
    QFETCH(QByteArrayList, err);

    const Run result = run(arguments, password);
    for (QByteArray &line : err)
        line = fill(line);
    // The expected text is filled in as well, since its "Gateway:" line names the listener's port.
    QCOMPARE(result.out, fill(out));
    QCOMPARE(linesOf(result.err), err);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!m_listener.waitForNewConnection(0));
}

void TestVelmoraSend::traceMasksPassword_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("received");

    // The message holds a single backslash. The trace doubles it to tell it from the start of an
    // escape, and the C++ literal doubles each of those again, which makes four here.
    const QByteArray request = "> user=demo&pass=******&smsto=07700900001&smsmsg=Hi %26 Back\\\\slash&smsfrom=Shop|";
    const QByteArray reply
        = "Connected to Velmora gateway\r\nProcessing request\r\n00 Accepted, queued ok 9 Credits left\r\n";
    // The blanks around the password are trimmed before it is sent, so the gateway accepts it and
    // the mask has six stars.
    QTest::newRow("accepted") << "normal"
                              << " S3cret " << 0 << request << reply;
    QTest::newRow("a byte at a time") << "trickle"
                                      << "S3cret" << 0 << request << reply;
    QTest::newRow("CR and LF in two reads") << "lf-split"
                                            << "S3cret" << 0 << request << reply;
    QTest::newRow("refused account")
        << "normal"
        << "N0pe!" << 3
        << QByteArray("> user=demo&pass=*****&smsto=07700900001&smsmsg=Hi %26 Back\\\\slash&smsfrom=Shop|")
        << QByteArray("Connected to Velmora gateway\r\nProcessing request\r\n01 Invalid user name or password\r\n");
    // The request must appear in the trace although no byte came back, which fits exit code 5: it
    // had gone out.
    QTest::newRow("dropped") << "drop"
                             << "S3cret" << 5 << request << QByteArray();
}

void TestVelmoraSend::traceMasksPassword()
{
    QFETCH(QString, mode);
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, received);

    const Gateway gateway(m_dir.path(), {"--account", "demo:S3cret:10", "--mode", mode});
    m_port = gateway.port();
    QVERIFY(m_port != 0);
    const Run result = run({"--trace", "--server", "127.0.0.1", "--port", "{port}", "--user", "demo", "--to",
                            "07700900001", "--message", "Hi & Back\\slash", "--sender", "Shop"},
                           password);
    QCOMPARE(result.exitCode, exitCode);

    const QByteArrayList lines = linesOf(result.err);
    // These three lines have a fixed order: the request is written once the connection stands.
    // What follows depends on how the reply arrives and is gathered below.
    QCOMPARE(lines.mid(0, 3), QByteArrayList({fill("* connecting to 127.0.0.1 port {port}"), "* connected", sent}));
    // The reply may be spread over many "< " lines, in the trickle mode one for each small piece.
    // Joining the unescaped pieces gives the same bytes whatever the split, so one expected value
    // serves all modes.
    QByteArray wire;
    for (const QByteArray &line : lines) {
        if (line.startsWith("< "))
            wire += unescape(line.mid(2));
    }
    // The last LF may still be on its way when the result line closes the connection.
    QCOMPARE(wire.size() == received.size() - 1 ? wire + '\n' : wire, received);
    // The trimmed form is searched for, because that is what the program sends. With the blanks
    // left on, " S3cret " would not be found even if the password itself had been printed.
    const QByteArray secret = password.trimmed().toUtf8();
    QVERIFY(!result.err.contains(secret));
    QVERIFY(!result.out.contains(secret));
}

void TestVelmoraSend::readsSettingsBesideProgram_data()
{
    QTest::addColumn<QByteArray>("ini"); // null: no file
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArrayList>("err");

    // The dry rows show which gateway the settings lead to without connecting to it, so they can
    // name a server that does not exist. The send rows go on to connect or to fail with exit code
    // 4.
    const QStringList dry = {"--dry-run", "--user", "demo", "--to", "0711", "--message", "Hi", "--sender", "Shop"};
    const QStringList send = {"--user", "demo", "--to", "07700900001", "--message", "Hi", "--sender", "Shop"};
    const QByteArray line = "Request line: user=demo&pass=**&smsto=0711&smsmsg=Hi&smsfrom=Shop|\n";
    const QByteArray tail = "Recipients: 1\nRingtone check: not run (a text message)\n";

    QTest::newRow("no file: the defaults")
        << QByteArray() << dry << 0 << line + "Gateway: server 127.0.0.1, port 743\n" + tail << QByteArrayList{};
    // The blank after the server name and the one before the port are kept, so the expected line
    // has "example , port  8080" with a blank before the comma and two before the number.
    QTest::newRow("server and port as written")
        << QByteArray("S:sms.gateway.example \r\nP: 8080\r\nC:5\r\n") << dry << 0
        << line + "Gateway: server sms.gateway.example , port  8080\n" + tail << QByteArrayList{};
    // The bad credits line stands between the other two, which shows that reading goes on after
    // it: the port below it still counts.
    QTest::newRow("credits unreadable: server and port as written")
        << QByteArray("S:sms.gateway.example\r\nC:lots\r\nP:8080\r\n") << dry << 0
        << line + "Gateway: server sms.gateway.example, port 8080\n" + tail << QByteArrayList{};
    QTest::newRow("LF line ends") << QByteArray("S:sms.gateway.example\nP:8080\nC:5\n") << dry << 0
                                  << line + "Gateway: server sms.gateway.example, port 8080\n" + tail
                                  << QByteArrayList{};
    // Options replace single values: the port is the one typed, while the server still comes from
    // the file.
    QTest::newRow("options over the file")
        << QByteArray("S:sms.gateway.example\r\nP:8080\r\nC:5\r\n") << dry + QStringList{"--port", "9"} << 0
        << line + "Gateway: server sms.gateway.example, port 9\n" + tail << QByteArrayList{};

    // The file says 3 credits but the output says 9, because the number shown is taken from the
    // gateway's reply.
    QTest::newRow("the file names the gateway")
        << QByteArray("S:127.0.0.1\r\nP:{port}\r\nC:3\r\n") << send << 0 << accepted(9) << QByteArrayList{};
    // A bad port in the file ends with 4, as a connection that could not be made. The same text
    // after --port is an error of usage and ends with 1.
    QTest::newRow("port not a number") << QByteArray("S:127.0.0.1\r\nP:abc\r\nC:3\r\n") << send << 4 << QByteArray()
                                       << QByteArrayList{"The port \"abc\" is not a number, so no connection was made."
                                                         + checkSettings};
    QTest::newRow("port out of range") << QByteArray("S:127.0.0.1\r\nP:70000\r\nC:3\r\n") << send << 4 << QByteArray()
                                       << QByteArrayList{"The port 70000 cannot be used, so no connection was made."
                                                         + checkSettings};
    // An "S:" line with nothing after it is a value, namely an empty one, and does not bring back
    // the default. A line that is missing does, as the rows below show.
    QTest::newRow("server named empty: no server")
        << QByteArray("S:\r\nP:{port}\r\nC:3\r\n") << send << 4 << QByteArray()
        << QByteArrayList{"Could not start a connection to the server \"\"." + checkSettings};
    // A value the file does not hold is the default, as without a file.
    QTest::newRow("empty file: the default server")
        << QByteArray("") << send + QStringList{"--port", "{port}"} << 0 << accepted(9) << QByteArrayList{};
    QTest::newRow("only a bad credits line: the defaults")
        << QByteArray("C:x\r\n") << dry << 0 << line + "Gateway: server 127.0.0.1, port 743\n" + tail
        << QByteArrayList{};
    QTest::newRow("no port line: the default port")
        << QByteArray("S:sms.gateway.example\r\nC:\r\n") << dry << 0
        << line + "Gateway: server sms.gateway.example, port 743\n" + tail << QByteArrayList{};
}

void TestVelmoraSend::readsSettingsBesideProgram()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArrayList, err);

    const Gateway gateway(m_dir.path(), {"--account", "demo:pw:10"});
    m_port = gateway.port();
    QVERIFY(m_port != 0);
    // This asks for null and not for empty, because the row with the empty file needs a file of
    // zero bytes to be written.
    if (!ini.isNull())
        QVERIFY(writeFile(m_dir.filePath("bin/velmora.ini"), fill(ini)));
    // Read before the run and compared after it: the program must leave the settings alone, even
    // when a send has brought a new number of credits.
    const QByteArray before = readFile(m_dir.filePath("bin/velmora.ini"));

    const Run result = run(arguments, "pw");
    QCOMPARE(result.out, out);
    QCOMPARE(linesOf(result.err), err);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(readFile(m_dir.filePath("bin/velmora.ini")), before);
}

void TestVelmoraSend::timesOutWhenConnectionHangs()
{
    // The gateway keeps its one queue place filled for a minute, so the attempt gets no answer.
    const Gateway gateway(m_dir.path(), {"--account", "demo:pw:10", "--mode", "delay-accept", "--delay-ms", "60000"});
    m_port = gateway.port();
    QVERIFY(m_port != 0);
    QElapsedTimer clock;
    clock.start();
    const Run result = run({"--server", "127.0.0.1", "--port", "{port}", "--user", "demo", "--to", "07700900001",
                            "--message", "Hi", "--sender", "Shop"},
                           "pw");
    QCOMPARE(result.exitCode, 4);
    QCOMPARE(linesOf(result.err), QByteArrayList{"Connection attempt took longer than 10 seconds." + checkSettings});
    QCOMPARE(result.out, QByteArray());
    // The limit lies 100 ms under the 10 seconds that the message names, to allow for the rounding
    // of timers.
    QVERIFY2(clock.elapsed() >= 9900, qPrintable(QString::number(clock.elapsed()))); // never gives up early
    QCOMPARE(gateway.storedMessages(), 0);
}

void TestVelmoraSend::promptsForPasswordWithoutEcho()
{
    // A real terminal on standard input: the typed password must not come back on it.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(terminal >= 0);
    // Both calls have to succeed before the other side of the terminal can be opened by its name.
    QVERIFY(::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
    const QString side = QString::fromLocal8Bit(::ptsname(terminal));
    // The test keeps this side open for itself, so the terminal and its settings are still there
    // to look at after the program has closed its own. O_NOCTTY keeps it from becoming the test's
    // controlling terminal.
    const int sideFd = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    QVERIFY(sideFd >= 0);
    ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("VELMORA_PASSWORD");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardInputFile(side);
    process.start(m_program,
                  {"--dry-run", "--server", "127.0.0.1", "--port", "743", "--user", "demo", "--to", "0711", "--message",
                   "Hi", "--sender", "Shop"});
    QByteArray err;
    // The password may be typed only after the prompt has come: earlier, with echo still on, the
    // terminal itself would send the characters back. A program that ends early also ends the
    // wait, so the comparison below fails at once and shows what it wrote.
    QVERIFY(QTest::qWaitFor(
        [&] {
            err += process.readAllStandardError();
            return err.contains("Password for demo: ") || process.state() == QProcess::NotRunning;
        },
        waitMs));
    QCOMPARE(err, QByteArray("Password for demo: "));
    // Six characters and the LF, which completes the line for the terminal. That makes seven
    // bytes.
    QCOMPARE(::write(terminal, "S3cret\n", 7), ssize_t(7));
    QVERIFY(process.waitForFinished(waitMs));

    char echoed[256];
    // The terminal was set not to block, so with nothing echoed the read returns -1 at once. The
    // next line turns that into the empty text it expects.
    const ssize_t n = ::read(terminal, echoed, sizeof echoed);
    QCOMPARE(n > 0 ? QByteArray(echoed, n) : QByteArray(), QByteArray());
    termios after{};
    QVERIFY(::tcgetattr(sideFd, &after) == 0);
    QVERIFY((after.c_lflag & ECHO) != 0); // echo is back
    ::close(sideFd);
    ::close(terminal);

    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(),
             "Request line: user=demo&pass=******&smsto=0711&smsmsg=Hi&smsfrom=Shop|\n"
             "Gateway: server 127.0.0.1, port 743\nRecipients: 1\nRingtone check: not run (a text message)\n");
    // The typed LF is not echoed either, so the program has to end the prompt's line itself. That
    // is the "\n" expected after the prompt.
    QCOMPARE(err + process.readAllStandardError(), QByteArray("Password for demo: \n"));
}

void TestVelmoraSend::helpDocumentsEveryExitCode()
{
    const Run result = run({"--help"}, unset);
    QCOMPARE(result.exitCode, 0);
    // Help that was asked for belongs on standard output. The usage line printed for a call
    // without arguments goes to standard error with exit code 1.
    QCOMPARE(result.err, QByteArray());
    // The usage line printed without arguments opens the help, and so the manual page.
    QVERIFY(
        result.out.startsWith("Usage: velmora-send --user NAME --to NUMBERS --message TEXT --sender NAME [options]\n"));
    // The two blanks before each number tie the search to the list of exit codes, so a digit
    // elsewhere in the help does not count. On failure the missing entry is printed.
    for (const char *code : {"  0  sent", "  1  usage error", "  2  refused by the checks", "  3  the gateway answered",
                             "  4  could not connect", "  5  outcome unknown"})
        QVERIFY2(result.out.contains(code), code);
}

void TestVelmoraSend::messageFileReadAsHelpSays_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("typed"); // the same message given with --message ("\n" a line break)
    QTest::newRow("LF line ends") << QByteArray("Fish\nchips\n") << "Fish\nchips";
    QTest::newRow("CR line ends") << QByteArray("Fish\rchips\r") << "Fish\nchips";
    QTest::newRow("mixed, the last line without an end") << QByteArray("Fish\r\nchips\rat 6") << "Fish\nchips\nat 6";
    // Three LF in a row are one line end and two blank lines, and both must survive. The CR LF at
    // the end adds no further line.
    QTest::newRow("blank lines kept") << QByteArray("Fish\n\n\nchips\r\n") << "Fish\n\n\nchips";
    // Were every line followed by CR LF, this message would be 162 characters long and refused.
    QTest::newRow("160 characters and a line end") << QByteArray(160, 'x') + "\r\n" << QString(160, 'x');
}

// The help says how a message file is read (and so does the manual page made from it); the program
// reads it so: a file gives the message that --message gives with the same lines.
void TestVelmoraSend::messageFileReadAsHelpSays()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, typed);

    const Run help = run({"--help"}, unset);
    // All runs of blanks and line breaks become one blank, so the sentence is found wherever the
    // help wraps its lines.
    const QString said = QString::fromUtf8(help.out).simplified();
    QVERIFY2(said.contains("--message-file FILE a message file (*.mes) in the Windows-1252 code page, read as the "
                           "window's open command reads it: a line ends at CR LF, CR or LF, the lines become the "
                           "message's lines (CR LF between them, blank lines kept), and the line end after the last "
                           "line is not part of the message"),
             help.out.constData());

    QVERIFY(writeFile(m_dir.filePath("lines.mes"), file));
    const QStringList common = {"--dry-run", "--server", "127.0.0.1", "--port",   "{listener}", "--user",
                                "demo",      "--to",     "0711",      "--sender", "Shop"};
    // The same dry run is made twice and differs only in where the message comes from. The file's
    // path is the same for each row, and its contents were written just above.
    const Run fromFile = run(common + QStringList{"--message-file", "{dir}/lines.mes"}, "pw");
    const Run fromOption = run(common + QStringList{"--message", typed}, "pw");
    // Checking both exit codes matters: two runs refused in the same way would also have equal
    // output.
    QCOMPARE(fromFile.exitCode, 0);
    QCOMPARE(fromFile.err, QByteArray());
    QCOMPARE(fromFile.out, fromOption.out);
    QCOMPARE(fromOption.exitCode, 0);
}

// A gateway can put any byte in its reply: none of them may reach the terminal as a control.
void TestVelmoraSend::escapesControlCharactersOfReply()
{
    ScriptedGateway gateway;
    // The zero byte is added as a character of its own, since a QByteArray made from a plain
    // literal would end there. The reply gives result 01, so its text is printed twice, as
    // received and in the summary, and both must be escaped.
    gateway.setReply(
        {{QByteArray("Co\x1b]0;owned\x07nnected\r\nPr\x1b[31mocess") + '\0' + "ing\r\n01 Bad\x9d\x1b[2J login\\\r\n"}});
    QProcess process;
    startSend(process, gateway.port());
    // The gateway lives in this process: its events must run while the program talks to it.
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, waitMs));
    QCOMPARE(process.exitCode(), 3);
    // Each control byte appears as four plain characters, such as \x1b, and 0x9d counts as one
    // although it is above 127. A backslash from the gateway stays single here, while the trace
    // doubles it.
    QCOMPARE(process.readAllStandardOutput(),
             QByteArray("Co\\x1b]0;owned\\x07nnected\n"
                        "Pr\\x1b[31mocess\\x00ing\n"
                        "01 Bad\\x9d\\x1b[2J login\\\n"
                        "There was a problem sending: Bad\\x9d\\x1b[2J login\\\n"));
}

void TestVelmoraSend::signalAfterRequestSaysOutcomeUnknown_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP (terminal closed)") << int(SIGHUP);
}

// Once the request is out, being stopped says what exit status 5 says; meanwhile no core file can
// hold the password.
void TestVelmoraSend::signalAfterRequestSaysOutcomeUnknown()
{
    QFETCH(int, signal);
    // In this mode the gateway sends its two progress lines and no result, so the program is still
    // waiting when the signal arrives.
    const Gateway gateway(m_dir.path(), {"--account", "demo:pw:10", "--mode", "progress-only"});
    QVERIFY(gateway.port() != 0);
    QProcess process;
    startSend(process, gateway.port());
    QByteArray out;
    // The progress lines answer the request, so it has gone out.
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += process.readAllStandardOutput();
            return out == progress || process.state() == QProcess::NotRunning;
        },
        waitMs));
    QCOMPARE(out, progress);

    // Where /proc does not exist the file cannot be opened and this check is passed over. The rest
    // of the test does not depend on it.
    QFile limits(QStringLiteral("/proc/%1/limits").arg(process.processId()));
    if (limits.open(QIODevice::ReadOnly)) {
        QByteArray core;
        for (const QByteArray &line : limits.readAll().split('\n')) {
            if (line.startsWith("Max core file size"))
                core = line.simplified();
        }
        // The two zeros are the soft and the hard limit. With the hard one at 0 too, an ordinary
        // process cannot raise the limit again. If the line was not found, core is empty and the
        // comparison fails.
        QCOMPARE(core, QByteArray("Max core file size 0 0 bytes"));
    }

    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(waitMs));
    // The default action of these signals would end the program as a crash. A normal exit shows
    // that it handles them and gets to print its message and choose its own exit code.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 5);
    QCOMPARE(linesOf(process.readAllStandardError()),
             QByteArrayList{"The program was stopped before the gateway gave a result. The request had gone out, so "
                            "the message may or may not have been sent. It is never sent again by itself: check with "
                            "the gateway before you send it again."});
}

void TestVelmoraSend::warnsOfPasswordFileOthersCanRead_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArrayList>("err");
    const QByteArray warning = "velmora-send: warning: other users can read the password file \"{dir}/pw-mode.txt\"; "
                               "make it readable by you alone (chmod 600).";
    QTest::newRow("600: yours alone") << 0600 << QByteArrayList{};
    QTest::newRow("640: the group reads it") << 0640 << QByteArrayList{warning};
    QTest::newRow("604: everyone reads it") << 0604 << QByteArrayList{warning};
}

void TestVelmoraSend::warnsOfPasswordFileOthersCanRead()
{
    QFETCH(int, mode);
    QFETCH(QByteArrayList, err);
    const QString path = m_dir.filePath("pw-mode.txt");
    QVERIFY(writeFile(path, "pw\n"));
    // The mode is set after writing because that of a new file depends on the umask. All three
    // modes let the owner write, so the next row can write the file again.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    // The password is unset in the environment, so the file has to be read in spite of the
    // warning, or the run would end with 2.
    const Run result = run({"--dry-run", "--server", "127.0.0.1", "--port", "{listener}", "--user", "demo", "--to",
                            "0711", "--message", "Hi", "--sender", "Shop", "--password-file", "{dir}/pw-mode.txt"},
                           unset);
    for (QByteArray &line : err)
        line = fill(line);
    QCOMPARE(linesOf(result.err), err);
    QCOMPARE(result.exitCode, 0); // a warning, and the send goes on
}

// These tests need an event loop for processes and sockets but no window, so they also run where
// there is no display.
QTEST_GUILESS_MAIN(TestVelmoraSend)
#include "tst_velmorasend.moc"
