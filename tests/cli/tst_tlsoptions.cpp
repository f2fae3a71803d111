// velmora-send's choice of encryption: --tls, --plain and --tls-fingerprint read from the command
// line, over the settings file's T: and F: lines.
#include "commandline.h"
#include "inputs.h"

#include "testfiles.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// The 32 raw bytes, as the parser is expected to return them whichever way the fingerprint was
// typed.
const QByteArray digest = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
// The same digest as text: a prefix of 7 characters, then 32 upper case hex pairs joined by
// colons.
const QString written = "SHA256:" + QString::fromLatin1(digest.toHex(':').toUpper());

} // namespace

// The first test looks at what the command line alone yields, the second at the choice once a
// settings file is laid under it.
class TestTlsOptions : public QObject
{
    Q_OBJECT

private slots:
    void readsOptions_data();
    void readsOptions();
    void choosesOverSettings_data();
    void choosesOverSettings();
};

void TestTlsOptions::readsOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("tls"); // -1 not given, 0 plain, 1 TLS
    QTest::addColumn<QByteArray>("fingerprint");
    QTest::addColumn<QString>("error");

    QTest::newRow("neither") << QStringList{} << -1 << QByteArray() << "";
    QTest::newRow("--tls") << QStringList{"--tls"} << 1 << QByteArray() << "";
    QTest::newRow("--plain") << QStringList{"--plain"} << 0 << QByteArray() << "";
    // A fingerprint alone already asks for TLS: the row expects 1 without --tls.
    QTest::newRow("fingerprint as written") << QStringList{"--tls-fingerprint", written} << 1 << digest << "";
    // mid(7) drops "SHA256:" and leaves the bare pairs.
    QTest::newRow("fingerprint as openssl prints it")
        << QStringList{"--tls-fingerprint", written.mid(7)} << 1 << digest << "";
    QTest::newRow("fingerprint lower case without colons")
        << QStringList{"--tls-fingerprint", QString::fromLatin1(digest.toHex())} << 1 << digest << "";
    QTest::newRow("fingerprint with --tls") << QStringList{"--tls", "--tls-fingerprint", written} << 1 << digest << "";

    // In the rows with an error, -1 and the empty digest only fill the columns; readsOptions
    // returns before it compares them.
    QTest::newRow("both --tls and --plain")
        << QStringList{"--tls", "--plain"} << -1 << QByteArray() << "give --tls or --plain, not both";
    QTest::newRow("fingerprint with --plain")
        << QStringList{"--plain", "--tls-fingerprint", written} << -1 << QByteArray()
        << "--tls-fingerprint is for an encrypted connection, not with --plain";
    QTest::newRow("fingerprint too short")
        << QStringList{"--tls-fingerprint", "SHA256:AB:CD"} << -1 << QByteArray()
        << "--tls-fingerprint: \"SHA256:AB:CD\" is not a SHA-256 fingerprint (32 bytes in hex, such as "
           "SHA256:AB:CD:...)";
    // Both values are equal and the line is still refused, so the repetition counts and not a
    // contradiction.
    QTest::newRow("fingerprint twice") << QStringList{"--tls-fingerprint", written, "--tls-fingerprint", written} << -1
                                       << QByteArray() << "--tls-fingerprint given more than once";
}

void TestTlsOptions::readsOptions()
{
    QFETCH(QStringList, options);
    QFETCH(int, tls);
    QFETCH(QByteArray, fingerprint);
    QFETCH(QString, error);
    // The first entry stands for the program's name. The user is given in each row, so the rows
    // differ only in the options under test.
    const cli::CommandLine line = cli::parseCommandLine(QStringList{"velmora-send", "--user", "u"} + options);
    QCOMPARE(line.error, error);
    // After a usage error only the text and the action are checked; the parsed options are left
    // open.
    if (!error.isEmpty()) {
        QCOMPARE(line.action, cli::CommandLine::Action::UsageError);
        return;
    }
    QCOMPARE(line.action, cli::CommandLine::Action::Send);
    // Three states have to stay apart: -1 becomes an unset optional, which lets the settings file
    // decide later, while 0 and 1 become a set false and true.
    QCOMPARE(line.options.tls, tls < 0 ? std::nullopt : std::optional<bool>(tls == 1));
    // value_or makes an unset fingerprint equal to an empty one, so this line does not tell the
    // two apart.
    QCOMPARE(line.options.fingerprint.value_or(QByteArray()), fingerprint);
}

void TestTlsOptions::choosesOverSettings_data()
{
    QTest::addColumn<QByteArray>("ini"); // "<none>": no settings file
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("fingerprint");

    // A file that asks for TLS with a fingerprint, so a row can show which of the two an option
    // replaces.
    const QByteArray withTls = "S:gw\r\nP:1\r\nC:0\r\nT:1\r\nF:" + written.toLatin1() + "\r\n";
    // Differs from the file's digest in its bytes, so the last row can tell whose fingerprint won.
    // Its text has lower case pairs with colons, a form readsOptions does not cover.
    const QByteArray other(32, '\x7f');
    const QString otherText = "SHA256:" + QString::fromLatin1(other.toHex(':'));
    QTest::newRow("no file, no option: plain") << QByteArray("<none>") << QStringList{} << false << QByteArray();
    QTest::newRow("the file's T: and F:") << withTls << QStringList{} << true << digest;
    // --plain turns off TLS only: the file's fingerprint is still expected in the result.
    QTest::newRow("--plain over T:1") << withTls << QStringList{"--plain"} << false << digest;
    // The file has no T: line and no F: line, so TLS comes from the option and the fingerprint
    // stays empty.
    QTest::newRow("--tls over a plain file") << QByteArray("S:gw\r\n") << QStringList{"--tls"} << true << QByteArray();
    QTest::newRow("--tls-fingerprint over F:")
        << withTls << QStringList{"--tls-fingerprint", otherText} << true << other;
}

void TestTlsOptions::choosesOverSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, options);
    QFETCH(bool, tls);
    QFETCH(QByteArray, fingerprint);
    // A new folder for each row, removed at its end, so no row finds the settings of the one
    // before.
    QTemporaryDir dir;
    const QString file = dir.filePath("velmora.ini");
    if (ini != "<none>")
        QVERIFY(testfiles::writeFile(file, ini));
    const cli::CommandLine line = cli::parseCommandLine(QStringList{"velmora-send", "--user", "u"} + options);
    QCOMPARE(line.action, cli::CommandLine::Action::Send);
    // The parentheses around the expected value are needed: the preprocessor would otherwise split
    // the braces at their comma and give QCOMPARE a third argument.
    QCOMPARE(cli::tlsChoice(line.options, {file, QString()}), (sending::TlsChoice{tls, fingerprint}));
}

QTEST_GUILESS_MAIN(TestTlsOptions)
#include "tst_tlsoptions.moc"
