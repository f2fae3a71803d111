// Files of every odd shape through the program's readers: binary bytes, bytes the code page leaves
// undefined, one enormous line, line ends of LF or CR alone, nothing at all, huge files, and names
// that are no file. Each gives what the load and open commands promise, on the real file on disk,
// and the window's own open commands take them and save them back without losing a byte.
#include "commondialog.h"
#include "frmskelder.h"
#include "textbox.h"

#include "common/textfile.h"
#include "files/messagefile.h"
#include "files/numberfile.h"

#include "chooseranswer.h"
#include "diskfiles.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Puts what a row names at path: "file" (holding bytes), "folder", "link to folder", "dangling
// link" or "missing".
bool makeEntry(const QString &entry, const QString &path, const QByteArray &bytes)
{
    if (entry == u"file")
        return writeBytes(path, bytes);
    if (entry == u"folder")
        return QDir().mkdir(path);
    if (entry == u"link to folder")
        return QDir().mkdir(path + ".d") && QFile::link(path + ".d", path);
    if (entry == u"dangling link")
        return QFile::link(path + ".gone", path);
    return entry == u"missing";
}

// Bytes of a literal that holds NUL bytes.
template<std::size_t N> QByteArray raw(const char (&bytes)[N])
{
    return QByteArray(bytes, qsizetype(N - 1));
}

// A QString from bytes taken one for one as characters U+0000 to U+00FF.
QString chars(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

// The huge files: about what a machine with a slow disk still writes, reads and parses in seconds.
constexpr qsizetype hugeSize = 100 * 1024 * 1024;

// Runs one of the window's file commands on path; returns the texts of the boxes it showed.
QStringList runCommand(frmSkelder &window, QAction *command, const QString &path)
{
    window.CommonDialog1->setFileName(path);
    return boxesShownBy([command] { command->trigger(); });
}

} // namespace

class TestBadFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsOddFiles_data();
    void readsOddFiles();
    void readsHugeFiles_data();
    void readsHugeFiles();
    void windowOpensAndSavesOddFiles_data();
    void windowOpensAndSavesOddFiles();
};

void TestBadFiles::initTestCase()
{
    // Qt's file dialog remembers its last folder in the user's settings; keep the test out of them.
    QStandardPaths::setTestModeEnabled(true);
}

void TestBadFiles::readsOddFiles_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("numbers"); // what a load puts in the numbers box
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("message"); // what an open puts in the message box

    QTest::newRow("empty file") << "file" << QByteArray("") << true << "" << 0 << "";
    const QByteArray nulBytes = raw("\0\x01"
                                    "07700900001\r\n07700900002\0\0\r\n\0\r\n");
    QTest::newRow("nul bytes") << "file" << nulBytes << true << "07700900002\r\n" << 1 << chars(nulBytes.chopped(2));
    // Bytes the code page leaves undefined come back as the control characters of the same value.
    QTest::newRow("undefined code page bytes") << "file"
                                               << QByteArray("\x81\x8d\x8f\x90\x9d"
                                                             "07700900001\r\n0770\x81"
                                                             "0900002\r\n")
                                               << true << "0770\r\n"
                                               << 1
                                               << chars("\x81\x8d\x8f\x90\x9d"
                                                        "07700900001\r\n0770\x81"
                                                        "0900002");
    QTest::newRow("code page letters") << "file" << QByteArray("+44 7700 900001 Ren\xe9\r\n\x80 5\r\n") << true
                                       << "+447700900001\r\n"
                                       << 1 << QString::fromUtf8("+44 7700 900001 Ren\u00e9\r\n\u20ac 5");
    QTest::newRow("lf only") << "file" << QByteArray("07700900001\n07700900002\n") << true
                             << "07700900001\r\n07700900002\r\n"
                             << 2 << "07700900001\r\n07700900002";
    QTest::newRow("cr only") << "file" << QByteArray("07700900001\r07700900002\r") << true
                             << "07700900001\r\n07700900002\r\n"
                             << 2 << "07700900001\r\n07700900002";
    QTest::newRow("only line ends: five empty lines")
        << "file" << QByteArray("\r\n\r\r\n\n\r") << true << "" << 0 << QString("\r\n").repeated(4);

    const QByteArray digits = QByteArray("0123456789").repeated(1024 * 1024);
    QTest::newRow("one 10 MB line of digits") << "file" << digits << true << chars(digits) + "\r\n"
                                              << 1 << chars(digits);
    const QByteArray words = QByteArray("Fred Bloggs 07700900001 ").repeated(10 * 1024 * 1024 / 24);
    QTest::newRow("one 10 MB line of words") << "file" << words + "\r\n" << true << "" << 0 << chars(words);
    const QByteArray feeds = "07700900001" + QByteArray(10 * 1024 * 1024, '\n');
    QTest::newRow("10 MB of lone line feeds") << "file" << feeds << true << "07700900001\r\n"
                                              << 1 << "07700900001" + QString("\r\n").repeated(10 * 1024 * 1024 - 1);

    QTest::newRow("folder") << "folder" << QByteArray() << false << "" << 0 << "";
    QTest::newRow("link to a folder") << "link to folder" << QByteArray() << false << "" << 0 << "";
    QTest::newRow("dangling link") << "dangling link" << QByteArray() << false << "" << 0 << "";
    QTest::newRow("missing file") << "missing" << QByteArray() << false << "" << 0 << "";
}

void TestBadFiles::readsOddFiles()
{
    QFETCH(QString, entry);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    QFETCH(QString, numbers);
    QFETCH(int, count);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("odd.mob"));
    QVERIFY(makeEntry(entry, path, bytes));

    const std::optional<QString> text = common::readTextFile(path);
    QCOMPARE(text.has_value(), readable);
    if (!text)
        return;
    const files::NumberList list = files::parseNumberFile(*text);
    QCOMPARE(list.text, numbers);
    QCOMPARE(list.count, count);
    QCOMPARE(files::parseMessageFile(*text), message);
}

void TestBadFiles::readsHugeFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("block");    // the file is this block over and over, then a last line
    QTest::addColumn<QString>("blockResult"); // what the reader makes of one block
    QTest::addColumn<int>("blockCount");      // numbers in one block
    QTest::addColumn<QByteArray>("lastLine"); // without a line end
    QTest::addColumn<QString>("lastResult");

    QByteArray numbers;
    QString numbersResult;
    for (int i = 0; i < 100; ++i) {
        const QByteArray n = QByteArray::number(100 + i);
        numbers += "07700 900 " + n + "\r\n" // spaces go
            + "Fred Bloggs\r\n"              // no number
            + "+44 7700 900" + n + ",Joe\r"  // stops at the comma; a lone CR ends it
            + "\t07700900" + n + "\r\n"      // a TAB first: nothing
            + "7\r\n"                        // too short
            + "07700900" + n + "\nFred\r\n"; // a lone LF ends a line too
        numbersResult += "07700900" + n + "\r\n+447700900" + n + "\r\n07700900" + n + "\r\n";
    }
    QTest::newRow("numbers") << "numbers" << numbers << numbersResult << 300 << QByteArray("+4407700900999")
                             << "+4407700900999\r\n";

    QByteArray message;
    QString messageResult;
    for (int i = 0; i < 100; ++i) {
        const QByteArray n = QByteArray::number(i);
        message += "Dear customer,\r\n\r\nOrder " + n
            + " is ready.\rCollect it\nat the caf\xe9 desk, \x80"
              "5.\r\n";
        messageResult += QString::fromUtf8("Dear customer,\r\n\r\nOrder ") + QString::fromLatin1(n)
            + QString::fromUtf8(" is ready.\r\nCollect it\r\nat the caf\u00e9 desk, \u20ac5.\r\n");
    }
    QTest::newRow("message") << "message" << message << messageResult << 0 << QByteArray("Regards") << "Regards";
}

void TestBadFiles::readsHugeFiles()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, block);
    QFETCH(QString, blockResult);
    QFETCH(int, blockCount);
    QFETCH(QByteArray, lastLine);
    QFETCH(QString, lastResult);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("huge"));
    const qsizetype blocksPerChunk = 1024 * 1024 / block.size() + 1;
    const QByteArray chunk = block.repeated(blocksPerChunk);
    const qsizetype chunks = hugeSize / chunk.size() + 1;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (qsizetype i = 0; i < chunks; ++i)
            QCOMPARE(file.write(chunk), chunk.size());
        QCOMPARE(file.write(lastLine), lastLine.size());
    }
    const qsizetype blocks = blocksPerChunk * chunks;
    const QString expected = blockResult.repeated(blocks) + lastResult;

    QElapsedTimer clock;
    clock.start();
    const std::optional<QString> text = common::readTextFile(path);
    const qint64 readMs = clock.restart();
    QVERIFY(text);
    QCOMPARE(text->size(), chunks * chunk.size() + lastLine.size());
    if (kind == u"numbers") {
        const files::NumberList list = files::parseNumberFile(*text);
        const qint64 parseMs = clock.elapsed();
        QCOMPARE(list.count, qint32(blocks * blockCount + 1));
        QCOMPARE(list.text, expected);
        qInfo("numbers file of %lld MB: read %lld ms, %d numbers parsed in %lld ms", qlonglong(text->size() >> 20),
              qlonglong(readMs), list.count, qlonglong(parseMs));
    } else {
        const QString loaded = files::parseMessageFile(*text);
        const qint64 parseMs = clock.elapsed();
        QCOMPARE(loaded, expected);
        qInfo("message file of %lld MB: read %lld ms, parsed in %lld ms", qlonglong(text->size() >> 20),
              qlonglong(readMs), qlonglong(parseMs));
    }
}

void TestBadFiles::windowOpensAndSavesOddFiles_data()
{
    QTest::addColumn<QString>("kind");         // "numbers" or "message"
    QTest::addColumn<QByteArray>("bytes");     // the file opened
    QTest::addColumn<QStringList>("shown");    // the boxes the open shows
    QTest::addColumn<QString>("box");          // the box's text after the open
    QTest::addColumn<QByteArray>("savedBack"); // the box saved to a new file

    const QByteArray binary = raw("\0\x01\x81\x8d\x8f\x90\x9d\x7f\xff"
                                  "Hi\nthere\r\n\0");
    const QByteArray binaryLines = raw("\0\x01\x81\x8d\x8f\x90\x9d\x7f\xff"
                                       "Hi\r\nthere\r\n\0");
    QTest::newRow("message, binary bytes")
        << "message" << binary << QStringList() << chars(binaryLines) << binaryLines + "\r\n";
    QTest::newRow("message, lf only") << "message" << QByteArray("Hi\nthere\n") << QStringList() << "Hi\r\nthere"
                                      << QByteArray("Hi\r\nthere\r\n");
    QTest::newRow("message, empty") << "message" << QByteArray() << QStringList() << "" << QByteArray("\r\n");
    const QByteArray line = QByteArray("Meet at noon ").repeated(10 * 1024 * 1024 / 13);
    QTest::newRow("message, one 10 MB line keeps 300 characters")
        << "message" << line << QStringList() << chars(line.left(300)) << line.left(300) + "\r\n";

    QTest::newRow("numbers, binary bytes") << "numbers"
                                           << raw("\0\x01"
                                                  "07700900001\r\n07700900002\0\0\r\n\x81"
                                                  "0\r\n")
                                           << QStringList{"1 number(s) loaded"} << "07700900002\r\n"
                                           << QByteArray("07700900002\r\n\r\n");
    QTest::newRow("numbers, lf only") << "numbers" << QByteArray("07700900001\n07700900002\n")
                                      << QStringList{"2 number(s) loaded"} << "07700900001\r\n07700900002\r\n"
                                      << QByteArray("07700900001\r\n07700900002\r\n\r\n");
    QTest::newRow("numbers, cr only") << "numbers" << QByteArray("07700900001\r+447700900002")
                                      << QStringList{"2 number(s) loaded"} << "07700900001\r\n+447700900002\r\n"
                                      << QByteArray("07700900001\r\n+447700900002\r\n\r\n");
    QTest::newRow("numbers, empty") << "numbers" << QByteArray() << QStringList{"0 number(s) loaded"} << ""
                                    << QByteArray("\r\n");
}

void TestBadFiles::windowOpensAndSavesOddFiles()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, shown);
    QFETCH(QString, box);
    QFETCH(QByteArray, savedBack);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString opened = dir.filePath(QStringLiteral("odd"));
    const QString saved = dir.filePath(QStringLiteral("copy"));
    QVERIFY(writeBytes(opened, bytes));

    frmSkelder window(dir.path());
    window.Form_Load();
    const bool numbers = kind == u"numbers";
    TextBox *target = numbers ? window.txtMobiles : window.txtMessage;
    target->setText(QStringLiteral("before"));

    QCOMPARE(runCommand(window, numbers ? window.mnuOpenTelephoneNumbers : window.mnuOpenAMessageFile, opened), shown);
    QCOMPARE(target->text(), box);
    QCOMPARE(window.CommonDialog1->fileName(), QString());
    QCOMPARE(runCommand(window, numbers ? window.mnuSavetelephonenumbers : window.mnuSaveCurrentMessage, saved),
             QStringList{"Saved"});
    QCOMPARE(readBytes(saved), savedBack);
}

QTEST_MAIN(TestBadFiles)
#include "tst_badfiles.moc"
