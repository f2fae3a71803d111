/*
 * Tests how number lists and messages are read from and written to text files. The parse functions
 * are checked on literal text, on raw bytes that go through common::readTextFile, and in save and
 * load cycles that must settle after the first load. One further test runs both parsers on a large
 * generated set of short texts and compares them with simple models built on common::splitLines.
 * Number lines are cleaned and dropped if too short, while message lines keep their content and
 * only have their line ends made CR LF. The tests that touch the disk share one temporary
 * directory, and each writes its file before reading it.
 */
#include "files/messagefile.h"
#include "files/numberfile.h"

#include "common/textfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace files {
// So that QCOMPARE prints both lists when they differ.
char *toString(const NumberList &list)
{
    // toPrettyUnicode returns an array made with new[], which the caller must free, so the
    // unique_ptr has the array form. It also makes CR and LF visible in the printed text.
    const std::unique_ptr<char[]> text(QTest::toPrettyUnicode(list.text));
    // QCOMPARE frees the returned text with delete[], so it has to be a qstrdup copy and not a
    // pointer into the temporary QByteArray. The function sits in namespace files so that the
    // lookup by argument type finds it.
    return qstrdup(QByteArray("count " + QByteArray::number(list.count) + ", " + text.get()).constData());
}
} // namespace files

using files::NumberList;

namespace {

// The load command's loop as written out line by line, on the shared splitter.
NumberList numbersBySplitLines(const QString &text)
{
    // Serves as the model for parseNumberFile: slower but plain, and it splits lines with the
    // shared function, so a difference points to the parser's own line walking.
    NumberList list;
    for (const QString &line : common::splitLines(text)) {
        const QString number = files::cleanNumber(line);
        // Counts characters after cleaning, so "1" and "+" are dropped and "+4" stays.
        if (number.size() >= 2) {
            // Each kept number gets CR LF, whatever ended its line in the input and even if
            // nothing did.
            list.text += number + "\r\n";
            ++list.count;
        }
    }
    return list;
}

// Every text of up to maxLength characters drawn from alphabet, in a fixed order.
QStringList allTexts(const QString &alphabet, int maxLength)
{
    // Starts with the empty text, the only one of length 0, so that it is among the results and
    // the first pass has something to extend.
    QStringList texts{QString()};
    QStringList previous = texts;
    for (int length = 1; length <= maxLength; ++length) {
        // Each pass adds every alphabet character to every text of the length before. With 6
        // characters, lengths 0, 1 and 2 give 1, 6 and 36 texts. Extending only the previous
        // length, and not all texts so far, is what avoids duplicates.
        QStringList longer;
        for (const QString &start : previous)
            for (const QChar ch : alphabet)
                longer.append(start + ch);
        texts += longer;
        previous = longer;
    }
    return texts;
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one, and makes the
    // caller's comparison fail with a readable value.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestFiles : public QObject
{
    Q_OBJECT

private slots:
    void cleansNumber_data();
    void cleansNumber();

    void parsesNumberFile_data();
    void parsesNumberFile();
    void loadsNumbersFromFileBytes_data();
    void loadsNumbersFromFileBytes();
    void splitsLinesLikeCommonSplitter();
    void numberSaveLoadRoundTrips_data();
    void numberSaveLoadRoundTrips();

    void parsesMessageFile_data();
    void parsesMessageFile();
    void messageSaveOpenRoundTrips_data();
    void messageSaveOpenRoundTrips();

private:
    // Lives as long as the test object and is removed with it. Rows reuse the same few file names,
    // so each write must replace what the row before left.
    QTemporaryDir m_dir;
};

void TestFiles::cleansNumber_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("number");

    // Spaces go wherever they are.
    QTest::newRow("inner spaces") << "1 2 3"
                                  << "123";
    QTest::newRow("plus and spaces") << "+4 56"
                                     << "+456";
    // The number stays text throughout: the leading zero would be lost if it were turned into an
    // integer.
    QTest::newRow("spaces around") << "  07700 900 001  "
                                   << "07700900001";
    // The space is skipped and the scan goes on to "F", which ends it.
    QTest::newRow("space before a name") << "123 Fred"
                                         << "123";
    // The scan stops at the first character that is neither a digit nor "+".
    QTest::newRow("dash") << "12-34"
                          << "12";
    QTest::newRow("comma") << "123,Fred"
                           << "123";
    // Once stopped, the scan does not start again, so 34 is not joined to 12.
    QTest::newRow("digits after a letter ignored") << "12a34"
                                                   << "12";
    // The scan does not search ahead for the first digit: a line that starts with a letter or a
    // bracket gives nothing.
    QTest::newRow("name first") << "Fred 123"
                                << "";
    QTest::newRow("bracket first") << "(0)12"
                                   << "";
    // "+" is accepted at any position and not only as a leading sign.
    QTest::newRow("plus inside the run") << "0+7"
                                         << "0+7";
    QTest::newRow("plus alone") << "+"
                                << "+";
    // Only U+0020 is a space; other white space and look-alike digits stop the scan.
    QTest::newRow("tab first") << "\t07700"
                               << "";
    QTest::newRow("tab inside") << "0770\t0"
                                << "0770";
    QTest::newRow("no-break space") << QString("12") + QChar(0x00A0) + "34"
                                    << "12";
    // cleanNumber expects a single line and does not treat LF as a separator; like other foreign
    // characters, it ends the scan.
    QTest::newRow("lone lf") << "12\n34"
                             << "12";
    QTest::newRow("nul") << QString("12") + QChar(0) + "34"
                         << "12";
    // QChar::isDigit says yes to this digit and to the Arabic-Indic ones below, so the scan has to
    // compare with "0" to "9" instead.
    QTest::newRow("full-width digit") << QString("12") + QChar(0xFF13) << "12";
    QTest::newRow("arabic-indic digits") << QString(QChar(0x0661)) + QChar(0x0662) << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("spaces only") << "   "
                                 << "";
}

void TestFiles::cleansNumber()
{
    QFETCH(QString, line);
    QFETCH(QString, number);
    QCOMPARE(files::cleanNumber(line), number);
}

void TestFiles::parsesNumberFile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("numbers");
    QTest::addColumn<int>("count");

    QTest::newRow("empty file") << ""
                                << "" << 0;
    QTest::newRow("crlf lines") << "07700900001\r\n07700900002\r\n"
                                << "07700900001\r\n07700900002\r\n"
                                << 2;
    // Text after the last line end still counts as a line, and its number gets the CR LF it
    // lacked.
    QTest::newRow("last line without end") << "12\r\n34"
                                           << "12\r\n34\r\n"
                                           << 2;
    QTest::newRow("inner spaces removed") << "077 00 900 001\r\n"
                                          << "07700900001\r\n"
                                          << 1;
    QTest::newRow("blank lines dropped") << "\r\n12\r\n\r\n\r\n34\r\n"
                                         << "12\r\n34\r\n"
                                         << 2;
    // The line cleans to an empty text, which is under the two characters a number needs.
    QTest::newRow("spaces-only line dropped") << "   \r\n12\r\n"
                                              << "12\r\n"
                                              << 1;
    QTest::newRow("tab-led line dropped") << "\t12\r\n34\r\n"
                                          << "34\r\n"
                                          << 1;
    QTest::newRow("lf-only ends") << "12\n34\n56\n"
                                  << "12\r\n34\r\n56\r\n"
                                  << 3;
    // The count is of numbers kept and not of lines read: "1" is too short, so two lines give a
    // count of 1.
    QTest::newRow("lf-only, short first number") << "1\n23\n"
                                                 << "23\r\n"
                                                 << 1;
    // In the second line the space is skipped and the dash ends the scan, so "+44 7700-900004"
    // becomes "+447700". It is still long enough to be kept.
    QTest::newRow("README example") << "07700 900003\n+44 7700-900004\n07700900005\n"
                                    << "07700900003\r\n+447700\r\n07700900005\r\n"
                                    << 3;
    QTest::newRow("cr-only ends") << "12\r34\r56"
                                  << "12\r\n34\r\n56\r\n"
                                  << 3;
    QTest::newRow("mixed ends") << "12\r\n34\r56\n78\r\n"
                                << "12\r\n34\r\n56\r\n78\r\n"
                                << 4;
    // LF and CR are two separate ends here. The empty line between them cleans to nothing and is
    // dropped, so only 12 and 34 are counted.
    QTest::newRow("lf cr: a blank line between") << "12\n\r34"
                                                 << "12\r\n34\r\n"
                                                 << 2;
    QTest::newRow("cr cr lf") << "12\r\r\n34"
                              << "12\r\n34\r\n"
                              << 2;
    // "Fred" and "(0)12" stop at their first character and are dropped, while "12-34" stops at the
    // dash and keeps 12.
    QTest::newRow("junk lines dropped") << "Fred\r\n(0)12\r\n12-34\r\n"
                                        << "12\r\n"
                                        << 1;
    QTest::newRow("no number at all") << "Fred\r\nJoe\r\n"
                                      << "" << 0;
    // NUL ends the scan but not the line or the text: the first line gives 12, the second starts
    // with NUL and gives nothing.
    QTest::newRow("nul byte") << QString("12") + QChar(0) + "34\r\n" + QChar(0) + "56\r\n"
                              << "12\r\n"
                              << 1;
    QTest::newRow("single character dropped") << "1\r\n12\r\n"
                                              << "12\r\n"
                                              << 1;
    // " + " cleans to "+" and is dropped for the same reason as the first line: one character is
    // too short.
    QTest::newRow("plus alone dropped") << "+\r\n + \r\n+4\r\n"
                                        << "+4\r\n"
                                        << 1;
    QTest::newRow("saved empty box") << "\r\n"
                                     << "" << 0;
    // Short numbers each ended by a lone CR give more text than the file holds.
    QTest::newRow("list longer than file")
        << QString("12\r").repeated(1000) << QString("12\r\n").repeated(1000) << 1000;
    // Each line grows from 3 characters to 4, so 3000 characters in give 4000 out. A result buffer
    // sized by the input would be too small.
    QTest::newRow("list longer than file, lf")
        << QString("12\n").repeated(1000) << QString("12\r\n").repeated(1000) << 1000;
    // The 650 characters of junk give no output, then 1500 characters of short numbers give 2000.
    // The output thus gains on the input during the second part only.
    QTest::newRow("junk then longer list") << QString("Fred Bloggs\r\n").repeated(50) + QString("+4\r").repeated(500)
                                           << QString("+4\r\n").repeated(500) << 500;
}

void TestFiles::parsesNumberFile()
{
    QFETCH(QString, text);
    QFETCH(QString, numbers);
    QFETCH(int, count);
    // The extra parentheses are needed because the preprocessor would take the comma inside the
    // braces as one between macro arguments.
    QCOMPARE(files::parseNumberFile(text), (NumberList{numbers, count}));
}

void TestFiles::loadsNumbersFromFileBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("numbers");
    QTest::addColumn<int>("count");

    // The length is passed because QByteArray would otherwise end at the NUL. The literal is split
    // because "\034" would be read as a single octal escape.
    QTest::newRow("nul byte") << QByteArray("12\0"
                                            "34\r\n56\r\n",
                                            10)
                              << "12\r\n56\r\n"
                              << 2;
    // Byte 0xA0 decodes to the no-break space U+00A0, which is not skipped like U+0020 but ends
    // the scan after 07700. The split keeps the 9 out of the hex escape.
    QTest::newRow("no-break space byte stops") << QByteArray("07700\xA0"
                                                             "900001\r\n")
                                               << "07700\r\n"
                                               << 1;
    QTest::newRow("cr only") << QByteArray("+447700900001\r07700900002") << "+447700900001\r\n07700900002\r\n" << 2;
    QTest::newRow("lf only") << QByteArray("07700900001\n07700900002\n") << "07700900001\r\n07700900002\r\n" << 2;
    // Bytes 0x80 and 0xFF decode to characters that are not digits, so the first two lines give
    // nothing. Only 56 is left, and it has no line end of its own.
    QTest::newRow("high bytes first") << QByteArray("\x80"
                                                    "12\r\n\xFF"
                                                    "34\r\n56")
                                      << "56\r\n"
                                      << 1;
}

void TestFiles::loadsNumbersFromFileBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, numbers);
    QFETCH(int, count);
    const QString path = m_dir.filePath("bytes.mob");
    QFile file(path);
    // Uses QFile directly so that the bytes reach the disk exactly as the row gives them, without
    // passing through the text encoder.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    // QFile buffers its writes, so the file has to be closed before readTextFile opens the same
    // path, or it could find too little there.
    file.close();

    const std::optional<QString> text = common::readTextFile(path);
    QVERIFY(text);
    QCOMPARE(files::parseNumberFile(*text), (NumberList{numbers, count}));
}

// Both file formats walk lines themselves; they must agree with the shared splitter on every short
// text of digits, "+", spaces, CR, LF and junk: up to 7 characters, or fewer where
// VELMORA_TEST_TEXT_LENGTH says (the sanitizer pass sets 6: a sixth of the time, and the Release pass
// still tries 7).
void TestFiles::splitsLinesLikeCommonSplitter()
{
    // Gives 0 if the variable is not set or is not a number, which the next line turns into the
    // full length of 7.
    const int asked = qEnvironmentVariableIntValue("VELMORA_TEST_TEXT_LENGTH");
    const int length = asked > 0 && asked < 7 ? asked : 7;
    const QStringList texts = allTexts(QStringLiteral("1+ \r\nx"), length);
    // Adds up the powers of 6, one for each length: for length 2 that is 1 + 6 + 36 = 43. Checking
    // the size guards against a generator that yields too few texts, since the loop below would
    // then pass with less tested.
    qsizetype expected = 0;
    for (qsizetype n = 0, power = 1; n <= length; ++n, power *= 6)
        expected += power;
    QCOMPARE(texts.size(), expected); // 1 + 6 + 6^2 + ... + 6^length: 335923 for 7
    for (const QString &text : texts) {
        const NumberList numbers = files::parseNumberFile(text);
        const NumberList expectedNumbers = numbersBySplitLines(text);
        const QString message = files::parseMessageFile(text);
        // Joining puts CR LF between lines only, so the end of the last line disappears: "1\n"
        // gives "1", while "1\n\n" gives "1\r\n".
        const QString expectedMessage = common::splitLines(text).join(QStringLiteral("\r\n"));
        // The plain comparison comes first so that the input can be logged on a difference;
        // QCOMPARE alone would print just the two results. One of the two calls inside then fails
        // and leaves the test. As shorter texts come first, the logged input is of the smallest
        // failing length.
        if (numbers != expectedNumbers || message != expectedMessage) {
            qInfo() << "text" << text;
            QCOMPARE(numbers, expectedNumbers);
            QCOMPARE(message, expectedMessage);
        }
    }
}

void TestFiles::numberSaveLoadRoundTrips_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<QString>("numbers");
    QTest::addColumn<int>("count");

    // A loaded list already ends with CR LF, so its file ends with an empty line.
    QTest::newRow("loaded list") << "07700900001\r\n07700900002\r\n"
                                 << QByteArray("07700900001\r\n07700900002\r\n\r\n") << "07700900001\r\n07700900002\r\n"
                                 << 2;
    // An empty box still gives a file with one line end, and loading that gives the empty list
    // again.
    QTest::newRow("empty box") << "" << QByteArray("\r\n") << "" << 0;
    // Saving does not clean: the comma, the name, the spaces and the blank line all reach the
    // file. They go only on loading, where ",Fred" is cut off and the blank line is dropped.
    QTest::newRow("typed box saved unchanged")
        << "07700 900001,Fred\r\n\r\n+44 7700 900002" << QByteArray("07700 900001,Fred\r\n\r\n+44 7700 900002\r\n")
        << "07700900001\r\n+447700900002\r\n"
        << 2;
    // The LF inside the box stays LF on disk, as saving only adds one CR LF at the end. Loading
    // then gives each number CR LF.
    QTest::newRow("lone lf in box") << "07700900001\n07700900002" << QByteArray("07700900001\n07700900002\r\n")
                                    << "07700900001\r\n07700900002\r\n"
                                    << 2;
}

// Save the box, load the file, save the loaded list and load again: the second load gives the
// same list as the first.
void TestFiles::numberSaveLoadRoundTrips()
{
    QFETCH(QString, box);
    QFETCH(QByteArray, fileBytes);
    QFETCH(QString, numbers);
    QFETCH(int, count);
    const QString path = m_dir.filePath("round.mob");

    QVERIFY(common::writeTextFile(path, files::formatNumberFile(box)));
    // Checks the bytes on disk before loading, since the parser would hide extra or missing blank
    // lines.
    QCOMPARE(readBytes(path), fileBytes);
    std::optional<QString> text = common::readTextFile(path);
    QVERIFY(text);
    const NumberList first = files::parseNumberFile(*text);
    QCOMPARE(first, (NumberList{numbers, count}));

    QVERIFY(common::writeTextFile(path, files::formatNumberFile(first.text)));
    // The loaded list ends with CR LF and saving adds another, so the file ends with an empty
    // line. Loading drops that line, which keeps blank lines from piling up over repeated saves.
    // The list holds ASCII only, so toLatin1 gives its exact bytes.
    QCOMPARE(readBytes(path), (numbers + "\r\n").toLatin1());
    text = common::readTextFile(path);
    QVERIFY(text);
    QCOMPARE(files::parseNumberFile(*text), first);
}

void TestFiles::parsesMessageFile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("hello without end") << "Hello"
                                       << "Hello";
    // Loading takes off the one line end that saving adds, so this row and the one before open as
    // the same message.
    QTest::newRow("hello with the end a save adds") << "Hello\r\n"
                                                    << "Hello";
    QTest::newRow("empty file") << ""
                                << "";
    QTest::newRow("only crlf: a saved empty message") << "\r\n"
                                                      << "";
    // The text splits into two empty lines, and joining them leaves one CR LF. Removing all
    // trailing line ends would lose the message's own break.
    QTest::newRow("two crlf: one is the message's") << "\r\n\r\n"
                                                    << "\r\n";
    QTest::newRow("blank line kept") << "Hi\r\n\r\nthere\r\n"
                                     << "Hi\r\n\r\nthere";
    QTest::newRow("lf ends become crlf") << "Hi\nthere\n"
                                         << "Hi\r\nthere";
    QTest::newRow("lone cr ends become crlf") << "Hi\rthere\r"
                                              << "Hi\r\nthere";
    // The lines are "a", an empty one and "b". Unlike in a number file, the empty line is content
    // and stays.
    QTest::newRow("cr cr lf") << "a\r\r\nb"
                              << "a\r\n\r\nb";
    QTest::newRow("lf cr: two ends") << "a\n\rb"
                                     << "a\r\n\r\nb";
    QTest::newRow("message ending in a blank line") << "Hi\r\n\r\n"
                                                    << "Hi\r\n";
    // Messages are not trimmed; only line ends are changed.
    QTest::newRow("spaces and tabs kept") << "  Hi\t \r\n"
                                          << "  Hi\t ";
    // NUL is ordinary content here, whereas in a number it ends the scan.
    QTest::newRow("nul kept") << QString("a") + QChar(0) + "b" << QString("a") + QChar(0) + "b";
    QTest::newRow("ringtone keeps colons") << "Tune:d=4,o=5,b=100:c,e,g\r\n"
                                           << "Tune:d=4,o=5,b=100:c,e,g";
    // 3000 characters in give 3998 out: 999 lines of 4 characters and a last one without its end.
    // The result can therefore be longer than the file.
    QTest::newRow("text longer than file") << QString("ab\r").repeated(1000) << QString("ab\r\n").repeated(999) + "ab";
}

void TestFiles::parsesMessageFile()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QCOMPARE(files::parseMessageFile(text), message);
}

void TestFiles::messageSaveOpenRoundTrips_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("opened");

    QTest::newRow("hello") << "Hello"
                           << "Hello";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("two lines") << "Hi\r\nthere"
                               << "Hi\r\nthere";
    // The file holds "Hi\r\n\r\n", which splits into "Hi" and an empty line, and joining those
    // gives back the one break.
    QTest::newRow("ends with a line break") << "Hi\r\n"
                                            << "Hi\r\n";
    QTest::newRow("only line breaks") << "\r\n\r\n"
                                      << "\r\n\r\n";
    // The file is 162 bytes long, but the line end added by saving must not count towards the
    // message.
    QTest::newRow("160 characters stay 160") << QString(160, 'x') << QString(160, 'x');
    QTest::newRow("ringtone") << "Tune:d=4,o=5,b=100:8c,8d"
                              << "Tune:d=4,o=5,b=100:8c,8d";
    // A break the box holds as a lone LF comes back as the CR LF that typing makes.
    QTest::newRow("lone lf becomes crlf") << "a\nb"
                                          << "a\r\nb";
}

// A message saved and opened, then saved and opened again, is the same message each time.
void TestFiles::messageSaveOpenRoundTrips()
{
    QFETCH(QString, box);
    QFETCH(QString, opened);
    const QString path = m_dir.filePath("round.mes");

    QVERIFY(common::writeTextFile(path, files::formatMessageFile(box)));
    // Saving adds one CR LF even if the box already ends with one, because loading takes exactly
    // one away.
    QCOMPARE(readBytes(path), (box + "\r\n").toLatin1());
    std::optional<QString> text = common::readTextFile(path);
    QVERIFY(text);
    const QString first = files::parseMessageFile(*text);
    QCOMPARE(first, opened);

    QVERIFY(common::writeTextFile(path, files::formatMessageFile(first)));
    text = common::readTextFile(path);
    QVERIFY(text);
    // Compared with opened and not with box: a lone LF changes to CR LF in the first cycle, and
    // from then on the text must stay the same.
    QCOMPARE(files::parseMessageFile(*text), opened);
}

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
