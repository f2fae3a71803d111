// Start-up, close, Exit and Help of the main window, with a real settings file in a temporary folder.
#include "frmskelder.h"
#include "textbox.h"

#include "filesizelimit.h"
#include "modalanswer.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The marker for a file that cannot be opened keeps a missing file apart from an empty one, which
// gives an empty array.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Replaces the whole content; the file is closed when the function returns. A failed QVERIFY
// leaves only this helper, so the caller still runs on, with the failure recorded.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Each test builds its own folder and window, so no settings pass from one to the next. The folder
// is declared before the window and so outlives it. Form_Load reads velmora.ini and closing the
// window writes it, and the tests look at the file on either side of these two calls.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void startsFromSettingsFile_data();
    void startsFromSettingsFile();
    void startsWithFocusInUserName();
    void closingWritesSettings_data();
    void closingWritesSettings();
    void failedWriteKeepsPreviousFile_data();
    void failedWriteKeepsPreviousFile();
    void helpShowsSupportNumbers();
};

// Each row gives the file before start-up, the three values the window must then hold or show, and
// the exact bytes that closing must leave. Reading is lenient and writing has one form, so the
// last column often differs from the first.
void TestMainWindow::startsFromSettingsFile_data()
{
    QTest::addColumn<QByteArray>("file"); // "<none>": no file at all
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("credits");
    QTest::addColumn<QByteArray>("writtenOnClose");

    // The label stays empty although C:0 is written on close: no count known and a count of zero
    // look different on screen but the same in the file. The next rows with C:0 show the other
    // case.
    QTest::newRow("first start") << QByteArray("<none>") << "127.0.0.1"
                                 << "743"
                                 << "" << QByteArray("S:127.0.0.1\r\nP:743\r\nC:0\r\n");
    QTest::newRow("full file") << QByteArray("S:gw.example\r\nP:7000\r\nC:250\r\n") << "gw.example"
                               << "7000"
                               << "250 Credits Remaining" << QByteArray("S:gw.example\r\nP:7000\r\nC:250\r\n");
    QTest::newRow("zero credits") << QByteArray("S:h\r\nP:1\r\nC:0\r\n") << "h"
                                  << "1"
                                  << "0 Credits Remaining" << QByteArray("S:h\r\nP:1\r\nC:0\r\n");
    // A negative count is neither refused nor raised to zero; it is shown and written back as it
    // was read.
    QTest::newRow("negative credits") << QByteArray("S:h\r\nP:1\r\nC:-5\r\n") << "h"
                                      << "1"
                                      << "-5 Credits Remaining" << QByteArray("S:h\r\nP:1\r\nC:-5\r\n");
    // A line that is there but empty counts as a value. Only a missing line brings the default, as
    // the row without a port line shows.
    QTest::newRow("server and port named empty stay empty")
        << QByteArray("S:\r\nP:\r\nC:3\r\n") << ""
        << ""
        << "3 Credits Remaining" << QByteArray("S:\r\nP:\r\nC:3\r\n");
    // Lines ended by LF alone are understood, and closing turns them into CRLF.
    QTest::newRow("LF line ends") << QByteArray("S:gw.example\nP:7000\nC:250\n") << "gw.example"
                                  << "7000"
                                  << "250 Credits Remaining" << QByteArray("S:gw.example\r\nP:7000\r\nC:250\r\n");
    // A value the file does not hold starts from its default, as without a file.
    QTest::newRow("empty file: the defaults") << QByteArray("") << "127.0.0.1"
                                              << "743"
                                              << "" << QByteArray("S:127.0.0.1\r\nP:743\r\nC:0\r\n");
    // The credits line is what fills the label here, although the saved file is the same as after
    // a first start.
    QTest::newRow("only credits: default server and port")
        << QByteArray("C:0\r\n") << "127.0.0.1"
        << "743"
        << "0 Credits Remaining" << QByteArray("S:127.0.0.1\r\nP:743\r\nC:0\r\n");
    // Credits that cannot be read count as not given, so the label is empty rather than showing 0.
    QTest::newRow("only a bad credits line: the defaults") << QByteArray("C:x\r\n") << "127.0.0.1"
                                                           << "743"
                                                           << "" << QByteArray("S:127.0.0.1\r\nP:743\r\nC:0\r\n");
    QTest::newRow("only an empty credits line: the defaults") << QByteArray("C:\r\n") << "127.0.0.1"
                                                              << "743"
                                                              << "" << QByteArray("S:127.0.0.1\r\nP:743\r\nC:0\r\n");
    QTest::newRow("no port line: the default port") << QByteArray("S:gw\r\nC:4\r\n") << "gw"
                                                    << "743"
                                                    << "4 Credits Remaining" << QByteArray("S:gw\r\nP:743\r\nC:4\r\n");
    // Credits that are no number cost nothing else; the label shows the count held, when there is one.
    QTest::newRow("bad credits keeps server and port") << QByteArray("S:gw\r\nC:\r\nP:9\r\n") << "gw"
                                                       << "9"
                                                       << "" << QByteArray("S:gw\r\nP:9\r\nC:0\r\n");
    // The unreadable second line does not wipe the 12 read before it.
    QTest::newRow("credits kept from earlier line") << QByteArray("S:gw\nP:9\nC:12\nC:x\n") << "gw"
                                                    << "9"
                                                    << "12 Credits Remaining" << QByteArray("S:gw\r\nP:9\r\nC:12\r\n");
    // Later lines win, so S:b replaces S:a and 9 replaces 5; the bad line between them does not
    // stop the reading.
    QTest::newRow("bad credits between counts: the last count shown")
        << QByteArray("S:a\r\nC:5\r\nC:x\r\nS:b\r\nC:9\r\n") << "b"
        << "743"
        << "9 Credits Remaining" << QByteArray("S:b\r\nP:743\r\nC:9\r\n");
}

void TestMainWindow::startsFromSettingsFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, credits);
    QFETCH(QByteArray, writtenOnClose);

    QTemporaryDir dir;
    const QString path = dir.filePath("velmora.ini");
    // For the marker nothing is written, so the window really meets a folder without the file.
    if (file != "<none>")
        writeAll(path, file);

    frmSkelder window(dir.path());
    window.Form_Load();
    QCOMPARE(window.strHost(), host);
    QCOMPARE(window.strPort(), port);
    QCOMPARE(window.lblCredits->text(), credits);
    QCOMPARE(readAll(path), file == "<none>" ? QByteArray("<missing>") : file); // nothing written at start-up
    window.close();
    // The file is read straight after close(), so the saving has to be finished when that call
    // returns.
    QCOMPARE(readAll(path), writtenOnClose);
}

void TestMainWindow::startsWithFocusInUserName()
{
    QTemporaryDir dir;
    frmSkelder window(dir.path());
    window.Form_Load();
    QVERIFY(window.isVisible());
    // A window that is merely visible may not have the keyboard yet, so activation is waited for
    // before the focus.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY(window.txtUserName->hasFocus());
}

void TestMainWindow::closingWritesSettings_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("exit item") << "exit";
    QTest::newRow("close box") << "close";
}

// Both ways out must save the same bytes. The spaces at the ends of host and port show that the
// values are saved untrimmed, and C:0 stands for a count that was never received.
void TestMainWindow::closingWritesSettings()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    frmSkelder window(dir.path());
    window.Form_Load();
    window.setStrHost("gw two ");
    window.setStrPort(" 8000");
    // The Exit item is triggered as an action, which runs its handler without opening the menu.
    if (how == "exit")
        window.mnuExit->trigger();
    else
        window.close();
    QVERIFY(!window.isVisible());
    QCOMPARE(readAll(dir.filePath("velmora.ini")), QByteArray("S:gw two \r\nP: 8000\r\nC:0\r\n"));
}

void TestMainWindow::failedWriteKeepsPreviousFile_data()
{
    // The reason is the operating system's own error text, quoted in the message box, so these
    // rows expect its English wording.
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file size limit") << "size limit"
                                     << "File too large";
    QTest::newRow("a folder by that name") << "folder"
                                           << "Is a directory";
}

// The window still closes, and says where and why the settings were not kept.
void TestMainWindow::failedWriteKeepsPreviousFile()
{
    QFETCH(QString, trouble);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("velmora.ini");
    // Complete and valid content, different from what closing would write, so that a partly
    // written or replaced file shows up in the last comparison.
    const QByteArray old("S:old.example\r\nP:743\r\nC:99\r\n");
    writeAll(path, old);
    frmSkelder window(dir.path());
    window.Form_Load();
    window.setStrHost("a-much-longer-host-name.example");
    // This has to exist before the window closes: the warning is a modal box, and close() would
    // wait for an answer to it.
    ModalAnswerer answerer;
    if (trouble == "folder") {
        // The file becomes a folder only after Form_Load has read it, so the start is normal and
        // just the saving fails.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
        window.close();
    } else {
        // Eight bytes cannot hold even the server line. The limit lives in this block alone, so it
        // is gone before the old file is read back.
        FileSizeLimit limit(8);
        window.close();
    }
    QVERIFY(!window.isVisible());
    // The count is checked before first() is called, which must not be used on an empty list.
    QCOMPARE(answerer.boxes.size(), 1);
    const ShownBox &box = answerer.boxes.first();
    QCOMPARE(box.text,
             "The settings could not be saved to \"" + path + "\": " + reason
                 + ". The server, the port and the credits of this session will not be there at the "
                   "next start.");
    QCOMPARE(box.title, QString("Velmora Messenger"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!box.hasIcon);
    // Whatever stood at the path must still be there: the folder as a folder, the file byte for
    // byte.
    if (trouble == "folder")
        QVERIFY(QFileInfo(path).isDir());
    else
        QCOMPARE(readAll(path), old);
}

void TestMainWindow::helpShowsSupportNumbers()
{
    QTemporaryDir dir;
    frmSkelder window(dir.path());
    window.Form_Load();
    ModalAnswerer answerer;
    window.mnuHelp->trigger();
    // The second call makes sure that Help can be used repeatedly and gives the same text.
    window.mnuHelp->trigger();
    QCOMPARE(answerer.boxes.size(), 2);
    const ShownBox &box = answerer.boxes.first();
    QCOMPARE(box.text, QString("Call Tranvik for free support on 0808 157 0192 in the UK or 448081570192 from abroad"));
    QCOMPARE(box.title, QString("Velmora Messenger"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!box.hasIcon);
    QCOMPARE(answerer.boxes.last().text, box.text);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
