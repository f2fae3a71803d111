/*
 * Tests the helpers for text, numbers, time stamps and text files by comparing their results with
 * literal values. Most checks are tables: a slot whose name ends in _data adds rows, and Qt Test
 * runs the slot of the same name once per row, where QFETCH reads the columns by name and type.
 * The file tests each make their own temporary directory, so they share no state and can run
 * alone. The failure tests set up a real obstacle, such as a folder in the file's place, and
 * compare the reason text that comes back.
 */
#include "common/codepage.h"
#include "common/numbers.h"
#include "common/printable.h"
#include "common/statuspanel.h"
#include "common/textfile.h"

#include "filesizelimit.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>

class TestCommon : public QObject
{
    Q_OBJECT

private slots:
    void escapesControls_data();
    void escapesControls();
    void splitsLinesAtCrLfCrAndLf_data();
    void splitsLinesAtCrLfCrAndLf();
    void joinsValuesEachWithCrLf();

    void convertsTextToInt32_data();
    void convertsTextToInt32();

    void codePageRoundTripsEveryByte();
    void codePageEncodes_data();
    void codePageEncodes();

    void stampsDateAndTimeWithSeconds();

    void readsAndWritesFilesInCodePage();
    void readFailureSaysWhy_data();
    void readFailureSaysWhy();
    void writeFailureSaysWhy_data();
    void writeFailureSaysWhy();
    void failedWriteKeepsOldFile();
};

void TestCommon::splitsLinesAtCrLfCrAndLf_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    // A line end closes a line and does not open one: no text gives no lines, while the "just
    // crlf" row gives one empty line.
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("one line, no end") << "abc" << QStringList{"abc"};
    QTest::newRow("crlf ended") << "a\r\nb\r\n" << QStringList{"a", "b"};
    QTest::newRow("lone cr") << "a\rb" << QStringList{"a", "b"};
    QTest::newRow("lone lf") << "a\nb\n" << QStringList{"a", "b"};
    // LF, CR LF and CR each end one line here. Counting CR LF as two ends would put an empty line
    // between "b" and "c".
    QTest::newRow("mixed ends") << "a\nb\r\nc\rd" << QStringList{"a", "b", "c", "d"};
    QTest::newRow("blank lines kept") << "a\r\n\r\nb" << QStringList{"a", "", "b"};
    QTest::newRow("just crlf") << "\r\n" << QStringList{""};
    // The first CR ends "a", then the CR LF pair ends an empty line. Only a CR directly followed
    // by LF makes a pair, so LF CR in the next row is two ends.
    QTest::newRow("cr cr lf") << "a\r\r\nb" << QStringList{"a", "", "b"};
    QTest::newRow("lf cr: two ends") << "a\n\rb" << QStringList{"a", "", "b"};
    QTest::newRow("lf lf: a blank line") << "a\n\nb\n" << QStringList{"a", "", "b"};
}

void TestCommon::splitsLinesAtCrLfCrAndLf()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(common::splitLines(text), lines);
}

void TestCommon::joinsValuesEachWithCrLf()
{
    // The end follows the last value too, and an empty value still gets its own, so three values
    // give three line ends.
    QCOMPARE(common::joinValues({"S:x", "", "C:1"}), QString("S:x\r\n\r\nC:1\r\n"));
    QCOMPARE(common::joinValues({}), QString());
}

void TestCommon::convertsTextToInt32_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    // Rows with ok false carry 0 only to fill the column; the test does not compare it.
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "250" << true << 250;
    QTest::newRow("negative") << "-5" << true << -5;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("blanks around") << "  743  " << true << 743;
    // Halves go to the even neighbour: 12.5 gives 12 and 13.5 gives 14. Adding a half and cutting
    // off the fraction would turn 12.5 into 13.
    QTest::newRow("half down to even") << "12.5" << true << 12;
    QTest::newRow("half up to even") << "13.5" << true << 14;
    QTest::newRow("negative half") << "-2.5" << true << -2;
    QTest::newRow("fraction") << "12.6" << true << 13;
    QTest::newRow("max") << "2147483647" << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit in an int, and the minus sign is
    // applied only after the literal has its type.
    QTest::newRow("min") << "-2147483648" << true << int(-2147483647 - 1);
    // The range applies to the rounded value: 2147483647.5 is a tie that goes to the even
    // 2147483648, one above the maximum.
    QTest::newRow("max plus half rounds out") << "2147483647.5" << false << 0;
    QTest::newRow("above max") << "2147483648" << false << 0;
    QTest::newRow("below min") << "-2147483649" << false << 0;
    // A valid double far outside the range. C++ leaves the conversion of such a value to int
    // undefined, so the range has to be checked before any cast.
    QTest::newRow("huge") << "1e300" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "   " << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("trailing letters") << "12abc" << false << 0;
    QTest::newRow("inner blank") << "1 2" << false << 0;
    QTest::newRow("tab is not a blank") << "\t5" << false << 0;
    QTest::newRow("infinity") << "inf" << false << 0;
    QTest::newRow("nan") << "nan" << false << 0;
}

void TestCommon::convertsTextToInt32()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    const std::optional<qint32> result = common::toInt32(text);
    QCOMPARE(result.has_value(), ok);
    // QCOMPARE leaves the function on failure, so here ok also says whether result holds a value
    // and may be dereferenced.
    if (ok)
        QCOMPARE(*result, value);
}

void TestCommon::codePageRoundTripsEveryByte()
{
    // Holds each byte value from 0 to 255 once. If two bytes decoded to the same character, at
    // least one of them would come back changed, so this also checks that decoding is one to one.
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    QCOMPARE(common::toCodePage(common::fromCodePage(all)), all);
}

void TestCommon::codePageEncodes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << "user=a&b|" << QByteArray("user=a&b|");
    // The literal is split because a hex escape takes as many hex digits as follow: "\x805" would
    // be one escape and not the byte 0x80 followed by "5".
    QTest::newRow("euro") << QString::fromUtf8("\u20ac5")
                          << QByteArray("\x80"
                                        "5");
    QTest::newRow("latin-1 letter") << QString::fromUtf8("caf\u00e9") << QByteArray("caf\xe9");
    QTest::newRow("curly quote") << QString::fromUtf8("\u2019") << QByteArray("\x92");
    QTest::newRow("not in code page") << QString::fromUtf8("a\u0100b") << QByteArray("a?b");
    QTest::newRow("surrogate pair is one ?") << QString::fromUtf8("a\U0001F600b") << QByteArray("a?b");
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("?");
    // The count constructor is needed for a one-byte array holding NUL; built from the literal
    // "\0", the array would be empty.
    QTest::newRow("nul kept") << QString(QChar(0)) << QByteArray(1, '\0');
}

void TestCommon::codePageEncodes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(common::toCodePage(text), bytes);
}

void TestCommon::stampsDateAndTimeWithSeconds()
{
    // A day above 12 shows that the day comes before the month, and the one-digit hour, minute and
    // second show that each is padded with a zero.
    const QDateTime when(QDate(2026, 12, 16), QTime(9, 5, 7));
    const QString stamp = common::dateTimeStamp(when, QLocale(QLocale::English, QLocale::UnitedKingdom));
    QCOMPARE(stamp, QString("16/12/2026 09:05:07"));
    // For the C locale only the time is pinned down, not the form of the date.
    QVERIFY2(common::dateTimeStamp(when, QLocale::c()).contains("09:05:07"),
             qPrintable(common::dateTimeStamp(when, QLocale::c())));
}

void TestCommon::readsAndWritesFilesInCodePage()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f.txt");
    const QString text = QString::fromUtf8("caf\u00e9\r\n\u20ac");
    QVERIFY(common::writeTextFile(path, text));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compares raw bytes, since a mistake made alike in writing and reading would cancel out in
    // the round trip below. It also shows that the CR LF stays as it was and that nothing is added
    // at the end.
    QCOMPARE(file.readAll(), QByteArray("caf\xe9\r\n\x80"));
    QCOMPARE(common::readTextFile(path), std::optional<QString>(text));
}

void TestCommon::readFailureSaysWhy_data()
{
    // Picks the set-up branch in the test. "missing file" has no branch: its path is simply not
    // created, and a misspelt entry would act the same way.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing file") << "missing"
                                  << "No such file or directory";
    QTest::newRow("missing folder") << "missing folder"
                                    << "No such file or directory";
    QTest::newRow("dangling link") << "dangling link"
                                   << "No such file or directory";
    QTest::newRow("folder") << "folder"
                            << "Is a directory";
    // Opening a pipe for reading normally waits until something opens it for writing, so a reader
    // that does not look at the file type first could hang here.
    QTest::newRow("named pipe") << "pipe"
                                << "It is not a regular file";
    QTest::newRow("no read permission") << "unreadable"
                                        << "Permission denied";
    QTest::newRow("read error") << "read error"
                                << "Input/output error";
}

void TestCommon::readFailureSaysWhy()
{
    QFETCH(QString, entry);
    QFETCH(QString, reason);
    // Permission bits do not hold back root, so this row needs an ordinary user.
    if (entry == "unreadable")
        VELMORA_RUN_UNPRIVILEGED();
    QTemporaryDir dir;
    QString path = dir.filePath("f.txt");
    if (entry == "missing folder")
        path = dir.filePath("gone/f.txt");
    else if (entry == "dangling link")
        QVERIFY(QFile::link(dir.filePath("gone"), path));
    else if (entry == "folder")
        QVERIFY(QDir().mkdir(path));
    else if (entry == "pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (entry == "unreadable") {
        QVERIFY(common::writeTextFile(path, u"x"));
        // Leaves only the owner's write permission, and has to come after the write that creates
        // the file.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        // If the file still opens, this user is not bound by the mode and the expected error
        // cannot occur, so the row is skipped.
        if (QFile probe(path); probe.open(QIODevice::ReadOnly))
            QSKIP("this user reads files without read permission");
    } else if (entry == "read error") {
        // Opens, then fails on the first read: the memory of this process at address 0.
        if (!QFileInfo::exists("/proc/self/mem"))
            QSKIP("no /proc/self/mem here");
        QVERIFY(QFile::link("/proc/self/mem", path));
    }
    // The starting text shows that the call really sets the reason; one left alone would fail the
    // comparison.
    QString why = "untouched";
    QCOMPARE(common::readTextFile(path, &why), std::nullopt);
    QCOMPARE(why, reason);
}

void TestCommon::writeFailureSaysWhy_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder in the way") << "folder"
                                       << "Is a directory";
    QTest::newRow("missing folder") << "missing folder"
                                    << "No such file or directory";
    QTest::newRow("file size limit") << "size limit"
                                     << "File too large";
}

void TestCommon::writeFailureSaysWhy()
{
    QFETCH(QString, entry);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath("f.txt");
    // The folder takes the name f.txt itself. The listing at the end asks for files only, so this
    // folder does not count as a leftover.
    if (entry == "folder")
        QVERIFY(QDir().mkdir(path));
    else if (entry == "missing folder")
        path = dir.filePath("gone/f.txt");
    QString why = "untouched";
    {
        // The optional creates a limit for the one row that needs it, and the block destroys it
        // before the results are compared.
        std::optional<FileSizeLimit> limit;
        if (entry == "size limit")
            limit.emplace(4);
        QVERIFY(!common::writeTextFile(path, u"more than four bytes", &why));
    }
    QCOMPARE(why, reason);
    // Nothing is left beside the file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestCommon::failedWriteKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.txt");
    // Written before the limit exists, because these 5 bytes are already more than the 4 it is
    // given.
    QVERIFY(common::writeTextFile(path, u"old\r\n"));
    {
        FileSizeLimit limit(4);
        QVERIFY(!common::writeTextFile(path, u"a much longer new content\r\n"));
    }
    // Truncating the file before writing would lose this text, so the old content has to stay
    // until the new content is complete.
    QCOMPARE(common::readTextFile(path), std::optional<QString>("old\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.txt"});
}

void TestCommon::escapesControls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << "Fish & chips"
                           << "Fish & chips";
    // Printable characters outside ASCII pass unchanged, including an emoji that is a surrogate
    // pair; only a surrogate without its partner is escaped.
    QTest::newRow("accents and emoji") << QString::fromUtf8("Café 😀") << QString::fromUtf8("Café 😀");
    QTest::newRow("line ends and tab") << "a\r\nb\tc"
                                       << "a\\r\\nb\\tc";
    // ESC has the short form \e, while BEL has none here and becomes \x with two digits. Sent raw,
    // this sequence would change the title of a terminal window.
    QTest::newRow("terminal title") << "\x1b]0;x\x07"
                                    << "\\e]0;x\\x07";
    QTest::newRow("NUL and DEL") << QString(QChar(0)) + QStringLiteral("a\x7f") << "\\x00a\\x7f";
    QTest::newRow("C1 control") << QStringLiteral("a\u009bb") << "a\\x9bb";
    // U+202E is a format character and not a control, yet it reverses the order in which the text
    // after it is displayed, so a test for controls alone would let it through.
    QTest::newRow("direction override") << QStringLiteral("a\u202eb") << "a\\u{202e}b";
    QTest::newRow("line separator") << QStringLiteral("a\u2029b") << "a\\u{2029}b";
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << "\\u{d800}";
    // A backslash doubled, so that the text "\\n" never reads as an escaped line feed.
    QTest::newRow("backslash") << "a\\nb"
                               << "a\\\\nb";
}

void TestCommon::escapesControls()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(common::escapeControls(text), shown);
}

QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
