// A save that runs out of room leaves the previous file byte for byte and nothing beside it, tells the
// user which file and why, and the same save goes through once there is room again. The room runs out on a real full file system (a
// small tmpfs filled up) or at the file size limit. Settings are saved by closing the main window,
// numbers and messages by the window's own save commands.
#include "commondialog.h"
#include "frmskelder.h"
#include "textbox.h"

#include "chooseranswer.h"
#include "diskfiles.h"
#include "filesizelimit.h"
#include "fullfilesystem.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

constexpr qint64 fileSystemSize = 256 * 1024;

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString fileName(const QString &kind)
{
    if (kind == u"settings")
        return QStringLiteral("velmora.ini");
    return kind == u"numbers" ? QStringLiteral("list.mob") : QStringLiteral("note.mes");
}

// Runs the save of this kind in the window and returns the texts of the boxes it showed.
QStringList save(frmSkelder &window, const QString &kind, const QString &path, bool byClosing)
{
    return boxesShownBy([&] {
        if (kind == u"settings") {
            if (byClosing)
                window.close();
            else
                window.WriteSettings();
        } else {
            window.CommonDialog1->setFileName(path);
            (kind == u"numbers" ? window.mnuSavetelephonenumbers : window.mnuSaveCurrentMessage)->trigger();
        }
    });
}

} // namespace

class TestFullSave : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failedSaveKeepsPreviousFile_data();
    void failedSaveKeepsPreviousFile();
};

void TestFullSave::initTestCase()
{
    // Qt's file dialog remembers its last folder in the user's settings; keep the test out of them.
    QStandardPaths::setTestModeEnabled(true);
}

void TestFullSave::failedSaveKeepsPreviousFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("limit");     // "full file system" or "file size limit"
    QTest::addColumn<int>("room");          // bytes left on the file system, or the size limit
    QTest::addColumn<QByteArray>("before"); // the file as an earlier save left it
    QTest::addColumn<QString>("newText");   // the host, the numbers box or the message box
    QTest::addColumn<QByteArray>("after");  // the file once the save goes through

    const QByteArray settingsBefore("S:old.example\r\nP:743\r\nC:99\r\n");
    const QString longHost = QStringLiteral("a-very-long-gateway-name.example.").repeated(1300);
    const QByteArray numbersBefore("07700900001\r\n07700900002\r\n\r\n");
    const QString longList = QStringLiteral("07700 900 123, Fred\r\n").repeated(2100);
    const QByteArray messageBefore("Old note\r\n\r\n");
    const QString message = QString::fromUtf8("Meet at the caf\u00e9, \u20ac5 each\r\nSee you");
    const QByteArray messageAfter("Meet at the caf\xe9, \x80"
                                  "5 each\r\nSee you\r\n");

    QTest::newRow("settings, full file system, no room") << "settings"
                                                         << "full file system" << 0 << settingsBefore << "new.example"
                                                         << QByteArray("S:new.example\r\nP:743\r\nC:99\r\n");
    QTest::newRow("settings, full file system, room for part")
        << "settings"
        << "full file system" << 8192 << settingsBefore << longHost
        << "S:" + longHost.toLatin1() + "\r\nP:743\r\nC:99\r\n";
    QTest::newRow("settings, size limit 0") << "settings"
                                            << "file size limit" << 0 << settingsBefore << "new.example"
                                            << QByteArray("S:new.example\r\nP:743\r\nC:99\r\n");
    QTest::newRow("settings, size limit half way") << "settings"
                                                   << "file size limit" << 20000 << settingsBefore << longHost
                                                   << "S:" + longHost.toLatin1() + "\r\nP:743\r\nC:99\r\n";

    QTest::newRow("numbers, full file system, no room")
        << "numbers"
        << "full file system" << 0 << numbersBefore << "07700900003" << QByteArray("07700900003\r\n");
    QTest::newRow("numbers, full file system, room for part")
        << "numbers"
        << "full file system" << 8192 << numbersBefore << longList << longList.toLatin1() + "\r\n";
    QTest::newRow("numbers, size limit 0")
        << "numbers"
        << "file size limit" << 0 << numbersBefore << "07700900003" << QByteArray("07700900003\r\n");
    QTest::newRow("numbers, size limit half way")
        << "numbers"
        << "file size limit" << 20000 << numbersBefore << longList << longList.toLatin1() + "\r\n";

    // The message box holds 300 characters, less than the page a tmpfs grants at a time, so a message
    // save never fits in part on a full file system; the size limit cuts it half way.
    QTest::newRow("message, full file system, no room")
        << "message"
        << "full file system" << 0 << messageBefore << message << messageAfter;
    QTest::newRow("message, size limit 0") << "message"
                                           << "file size limit" << 0 << messageBefore << message << messageAfter;
    QTest::newRow("message, size limit half way")
        << "message"
        << "file size limit" << 20 << messageBefore << message << messageAfter;
}

void TestFullSave::failedSaveKeepsPreviousFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, limit);
    QFETCH(int, room);
    QFETCH(QByteArray, before);
    QFETCH(QString, newText);
    QFETCH(QByteArray, after);

    const bool fullFileSystem = limit == u"full file system";
    std::optional<FullFileSystem> fileSystem;
    std::optional<QTemporaryDir> plainFolder;
    QString folder;
    if (fullFileSystem) {
        fileSystem.emplace(fileSystemSize);
        if (!fileSystem->isMounted())
            QSKIP(qPrintable(QStringLiteral("no tmpfs can be mounted here (%1); the file size limit rows stand in")
                                 .arg(fileSystem->error())));
        folder = fileSystem->path();
    } else {
        plainFolder.emplace();
        QVERIFY(plainFolder->isValid());
        folder = plainFolder->path();
    }
    const QString path = QDir(folder).filePath(fileName(kind));
    QVERIFY(writeBytes(path, before));

    frmSkelder window(folder);
    window.Form_Load();
    if (kind == u"settings")
        window.setStrHost(newText);
    else
        (kind == u"numbers" ? window.txtMobiles : window.txtMessage)->setText(newText);

    QStringList shown;
    if (fullFileSystem) {
        QVERIFY(fileSystem->fill(room));
        const qint64 left = fileSystem->freeBytes();
        QVERIFY2(left < after.size() && (room == 0) == (left == 0),
                 qPrintable(QStringLiteral("%1 bytes free for %2").arg(left).arg(after.size())));
        shown = save(window, kind, path, true);
    } else {
        const FileSizeLimit sizeLimit{rlim_t(room)};
        shown = save(window, kind, path, true);
    }
    const QString reason
        = fullFileSystem ? QStringLiteral("No space left on device") : QStringLiteral("File too large");
    const QString said = kind == u"settings"
        ? "The settings could not be saved to \"" + path + "\": " + reason
            + ". The server, the port and the credits of this session will not be there at the next start."
        : "The file \"" + path + "\" could not be saved: " + reason + ". Nothing was changed on the disk.";
    QCOMPARE(shown, QStringList{said});
    QCOMPARE(readBytes(path), before);
    QStringList expected{fileName(kind)};
    if (fullFileSystem)
        expected = QStringList{FullFileSystem::fillerName(), fileName(kind)};
    expected.sort();
    QCOMPARE(entries(folder), expected);
    if (kind != u"settings")
        QCOMPARE(window.CommonDialog1->fileName(), path); // the chosen name waits for the next command

    if (fullFileSystem)
        QVERIFY(fileSystem->release());
    QCOMPARE(save(window, kind, path, false), kind == u"settings" ? QStringList() : QStringList{"Saved"});
    QCOMPARE(readBytes(path), after);
    QCOMPARE(entries(folder), QStringList{fileName(kind)});
}

QTEST_MAIN(TestFullSave)
#include "tst_fullsave.moc"
