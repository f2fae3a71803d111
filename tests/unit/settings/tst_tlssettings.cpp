// The encryption lines of the settings file ("T:1", "F:" fingerprint) and the fingerprint as people
// type it: read, written, round trips, and a file with TLS off written as it always was.
#include "common/fingerprint.h"
#include "settings/settingsfile.h"

#include <QTest>

using settings::Values;

namespace {

// 00 01 02 … 1F, and its text.
QByteArray sampleDigest()
{
    // The first byte is zero, where a plain C string would end, so the digest is built byte by
    // byte. The cast makes each step append one character with that value.
    QByteArray digest;
    for (int i = 0; i < 32; ++i)
        digest += char(i);
    return digest;
}
const QString sampleText = QStringLiteral(
    "SHA256:00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F");

// A digest whose hex holds letters in every place, to catch a case fold in one direction only.
const QString lettersText
    = QStringLiteral("AB:CD:EF:AB:CD:EF:AB:CD:EF:AB:CD:EF:AB:CD:EF:AB:CD:EF:AB:CD:EF:AB:CD:EF:AB:CD:EF:AB:CD:EF:AB:CD");

} // namespace

class TestTlsSettings : public QObject
{
    Q_OBJECT

private slots:
    void readsFingerprint_data();
    void readsFingerprint();
    void formatsFingerprint();
    void readsEncryptionLines_data();
    void readsEncryptionLines();
    void writesEncryptionLines_data();
    void writesEncryptionLines();
    void roundTripsEveryValue_data();
    void roundTripsEveryValue();
    void startsPlainWithoutTheLines();
};

void TestTlsSettings::readsFingerprint_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("digest"); // empty: refused

    const QByteArray sample = sampleDigest();
    // Built from the text itself, so the expected bytes can't disagree with it. The copy is needed
    // because remove() changes the string it is called on.
    const QByteArray letters = QByteArray::fromHex(QString(lettersText).remove(':').toLatin1());
    // Skips the seven characters of "SHA256:".
    const QString bare = QString(sampleText).mid(7);
    QTest::newRow("as written") << sampleText << sample;
    QTest::newRow("as openssl prints it after =") << bare << sample;
    // This lowers the prefix too, so both "sha256:" and lower-case digits have to be accepted.
    QTest::newRow("lower case") << sampleText.toLower() << sample;
    QTest::newRow("no colons") << QString(bare).remove(':') << sample;
    QTest::newRow("no colons, lower case, prefix") << "sha256:" + QString(lettersText).remove(':').toLower() << letters;
    QTest::newRow("blanks around") << "  " + sampleText + " " << sample;

    QTest::newRow("empty") << "" << QByteArray();
    // Takes off the last three characters, ":1F". What is left is well formed and only one byte
    // short, so nothing but the length can refuse it.
    QTest::newRow("31 bytes") << sampleText.chopped(3) << QByteArray();
    QTest::newRow("33 bytes") << sampleText + ":20" << QByteArray();
    QTest::newRow("a byte that is no hex") << QString(sampleText).replace("0A", "0G") << QByteArray();
    // Colons stand between all bytes or nowhere. The digits here are complete and in order, but
    // one colon is missing.
    QTest::newRow("colons between some bytes only") << QString(sampleText).replace("01:02", "0102") << QByteArray();
    // The start "00:01:02" becomes "000:1:02". The length, the number of colons and the digits in
    // their order are unchanged, so a reader that merely dropped the colons would accept it.
    QTest::newRow("a colon out of place") << QString(bare).replace(2, 1, "0").replace(3, 1, ":") << QByteArray();
    // The digits would make a valid digest. Only the name in front is wrong, and it must not be
    // skipped as if it were absent.
    QTest::newRow("another digest's name") << "SHA1:" + bare << QByteArray();
    QTest::newRow("blank inside") << QString(sampleText).replace("0A", "0 ") << QByteArray();
}

void TestTlsSettings::readsFingerprint()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, digest);
    // An empty digest in the table stands for a refusal, which parseFingerprint() has to report as
    // no value, not as an empty array.
    QCOMPARE(common::parseFingerprint(text), digest.isEmpty() ? std::nullopt : std::optional<QByteArray>(digest));
}

void TestTlsSettings::formatsFingerprint()
{
    QCOMPARE(common::formatFingerprint(sampleDigest()), sampleText);
    // A digest of the wrong length gives an empty text, never a shorter fingerprint that could be
    // shown or stored.
    QCOMPARE(common::formatFingerprint(QByteArray(31, 'x')), QString());
    QCOMPARE(common::formatFingerprint({}), QString());
}

void TestTlsSettings::readsEncryptionLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("fingerprint");

    const QByteArray sample = sampleDigest();
    QTest::newRow("no lines: plain, nothing trusted") << "S:a\r\nP:1\r\nC:2\r\n" << false << QByteArray();
    QTest::newRow("T:1") << "S:a\r\nT:1\r\n" << true << QByteArray();
    QTest::newRow("T:1 and F:") << "T:1\r\nF:" + sampleText + "\r\n" << true << sample;
    // The fingerprint is read without a T: line, so the two settings don't depend on each other.
    // The line takes the same spellings as a typed fingerprint.
    QTest::newRow("F: in lower case without colons")
        << "F:" + QString(sampleText).mid(7).remove(':').toLower() << false << sample;
    // Bad values are the defaults, as a bad credits count is.
    QTest::newRow("T:0") << "T:0\r\n" << false << QByteArray();
    QTest::newRow("T: empty") << "T:\r\n" << false << QByteArray();
    // Nothing but exactly "1" turns TLS on. The next row shows that even one blank before it is
    // too much, unlike a credits line, which allows blanks.
    QTest::newRow("T:yes") << "T:yes\r\n" << false << QByteArray();
    QTest::newRow("T: 1 with a blank") << "T: 1\r\n" << false << QByteArray();
    QTest::newRow("lower-case t:1") << "t:1\r\n" << false << QByteArray();
    QTest::newRow("later T: line wins") << "T:1\r\nT:0\r\n" << false << QByteArray();
    // The bad fingerprint costs only itself: TLS stays on, with nothing trusted.
    QTest::newRow("F: too short") << "T:1\r\nF:SHA256:AB:CD\r\n" << true << QByteArray();
    QTest::newRow("F: empty") << "F:\r\n" << false << QByteArray();
    // A bad line clears the fingerprint read before it. A bad credits line behaves the other way
    // and leaves the earlier count in place.
    QTest::newRow("bad F: after a good one trusts nothing") << "F:" + sampleText + "\r\nF:junk\r\n"
                                                            << false << QByteArray();
}

void TestTlsSettings::readsEncryptionLines()
{
    QFETCH(QString, text);
    QFETCH(bool, tls);
    QFETCH(QByteArray, fingerprint);
    Values values{"h0", "p0", 7};
    QVERIFY(settings::parse(text, values)); // neither line ever fails the read
    QCOMPARE(values.tls, tls);
    QCOMPARE(values.fingerprint, fingerprint);

    // The same text goes through startValues(), which has to agree with parse(). The defaults name
    // no encryption values, so what is checked comes from the text or from the initial state.
    const settings::Start start = settings::startValues(text, {"h0", "p0", 7});
    QCOMPARE(start.values.tls, tls);
    QCOMPARE(start.values.fingerprint, fingerprint);
}

void TestTlsSettings::writesEncryptionLines_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("fingerprint");
    QTest::addColumn<QString>("text");

    // TLS off is written by leaving the T: line out, not as "T:0".
    QTest::newRow("TLS off: the three lines of old") << false << QByteArray() << "S:gw\r\nP:743\r\nC:5\r\n";
    QTest::newRow("TLS on") << true << QByteArray() << "S:gw\r\nP:743\r\nC:5\r\nT:1\r\n";
    QTest::newRow("TLS on, a certificate trusted")
        << true << sampleDigest() << "S:gw\r\nP:743\r\nC:5\r\nT:1\r\nF:" + sampleText + "\r\n";
    // Switching TLS off does not lose the trusted certificate: the F: line depends only on whether
    // a fingerprint is set.
    QTest::newRow("TLS off keeps a trusted certificate")
        << false << sampleDigest() << "S:gw\r\nP:743\r\nC:5\r\nF:" + sampleText + "\r\n";
}

void TestTlsSettings::writesEncryptionLines()
{
    QFETCH(bool, tls);
    QFETCH(QByteArray, fingerprint);
    QFETCH(QString, text);
    QCOMPARE(settings::format({"gw", "743", 5, tls, fingerprint}), text);
}

void TestTlsSettings::roundTripsEveryValue_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("fingerprint");
    QTest::newRow("plain") << false << QByteArray();
    QTest::newRow("TLS") << true << QByteArray();
    QTest::newRow("TLS with a fingerprint") << true << sampleDigest();
    // Six chosen bytes and 26 times AA, from 52 hex digits, make the 32 bytes a digest needs.
    // Among the six are zero, FF and the pair 7F and 80, where a signed char changes sign.
    QTest::newRow("fingerprint of every byte value")
        << true << QByteArray::fromHex("00ff7f80fe01" + QByteArray(52, 'a'));
}

void TestTlsSettings::roundTripsEveryValue()
{
    QFETCH(bool, tls);
    QFETCH(QByteArray, fingerprint);
    const Values written{" gw.example ", "7430", -3, tls, fingerprint};
    Values read;
    QVERIFY(settings::parse(settings::format(written), read));
    QCOMPARE(read, written);
    // The defaults are left empty, so a value missing from the text could not be covered up by
    // them.
    QCOMPARE(settings::startValues(settings::format(written), {}).values, written);
}

// A file the program wrote before it knew of TLS reads as plain and is written back byte for byte.
void TestTlsSettings::startsPlainWithoutTheLines()
{
    const QString old = QStringLiteral("S:sms.example.net\r\nP:743\r\nC:120\r\n");
    // The defaults stop after the port. The count of 120 has to come from the file, or the text
    // written back below would differ.
    const settings::Start plain = settings::startValues(old, {"h0", "p0"});
    QCOMPARE(plain.values.tls, false);
    QCOMPARE(plain.values.fingerprint, QByteArray());
    QCOMPARE(settings::format(plain.values), old);
}

QTEST_GUILESS_MAIN(TestTlsSettings)
#include "tst_tlssettings.moc"
