/*
 * Checks which settings file is used and that reading and writing keep to that choice.
 * settings::choose() decides from a program folder, a writable flag and a configuration folder
 * handed to it, while settings::locate() takes only the program folder and finds out the rest
 * itself. Both give a Location, the file to write plus an optional seed file, which readText() and
 * writeText() then work on. The tests that touch files each use a fresh temporary folder, and
 * those that call locate() set XDG_CONFIG_HOME first.
 */
#include "settings/location.h"

#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// True only if every byte was taken, so a short write fails the calling test. The file is opened
// without text translation, which keeps "\r\n" as it is given.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that can't be opened gives a marker text, so a comparison tells it apart from a file that
// exists and is empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

class TestLocation : public QObject
{
    Q_OBJECT

private slots:
    void choosesPlace_data();
    void choosesPlace();
    void userFileStartsFromSiteDefault();
    void userFileWithoutSiteDefault();
    void portableCopyWritesBesideItself();
    void readOnlyProgramFolderUsesUserFolder();
};

void TestLocation::choosesPlace_data()
{
    QTest::addColumn<bool>("writable");
    QTest::addColumn<settings::Location>("expected");

    QTest::newRow("writable folder: beside the program, no seed")
        << true << settings::Location{"/opt/velmora/velmora.ini", QString()};
    QTest::newRow("read-only folder: the user's folder, seeded from beside the program")
        << false << settings::Location{"/home/ann/.config/velmora/velmora.ini", "/opt/velmora/velmora.ini"};
}

void TestLocation::choosesPlace()
{
    QFETCH(bool, writable);
    QFETCH(settings::Location, expected);
    // Whether the folder is writable is passed in, not probed, so neither path has to exist on the
    // machine that runs the test.
    QCOMPARE(settings::choose("/opt/velmora", writable, "/home/ann/.config"), expected);
}

// The site-wide file gives the first values; once the user's file exists it alone counts, and the
// site-wide file is never written.
void TestLocation::userFileStartsFromSiteDefault()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Only the program folder is made. The config folder is missing on purpose: writeText() below
    // has to create config/velmora before it can write there.
    QVERIFY(QDir(dir.path()).mkpath("program"));
    const QString site = dir.filePath("program/velmora.ini");
    QVERIFY(writeFile(site, "S:gw.example\r\nP:7000\r\nC:5\r\n"));
    const settings::Location location = settings::choose(dir.filePath("program"), false, dir.filePath("config"));

    // The user's file does not exist yet, so the text comes from the seed.
    QCOMPARE(settings::readText(location), std::optional<QString>("S:gw.example\r\nP:7000\r\nC:5\r\n"));
    QVERIFY(settings::writeText(location, u"S:gw.example\r\nP:7000\r\nC:3\r\n"));
    QCOMPARE(readFile(dir.filePath("config/velmora/velmora.ini")), QByteArray("S:gw.example\r\nP:7000\r\nC:3\r\n"));
    // The site file changes after the user's file was written. The next read must still give C:3,
    // not C:99, and the site file must keep exactly these bytes.
    QVERIFY(writeFile(site, "S:other.example\r\nP:1\r\nC:99\r\n"));
    QCOMPARE(settings::readText(location), std::optional<QString>("S:gw.example\r\nP:7000\r\nC:3\r\n"));
    QCOMPARE(readFile(site), QByteArray("S:other.example\r\nP:1\r\nC:99\r\n"));
}

void TestLocation::userFileWithoutSiteDefault()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const settings::Location location = settings::choose(dir.filePath("program"), false, dir.filePath("config"));
    // With neither file present the result is no text at all, which differs from the empty text of
    // an empty file.
    QCOMPARE(settings::readText(location), std::nullopt);
    QVERIFY(settings::writeText(location, u"S:\r\nP:\r\nC:0\r\n"));
    QCOMPARE(settings::readText(location), std::optional<QString>("S:\r\nP:\r\nC:0\r\n"));
}

void TestLocation::portableCopyWritesBesideItself()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Set before locate() runs, so that a wrong choice of the user's folder would land inside the
    // temporary folder, where the last check looks for it.
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
    const settings::Location location = settings::locate(dir.path());
    QCOMPARE(location, (settings::Location{dir.filePath("velmora.ini"), QString()}));
    QVERIFY(settings::writeText(location, u"S:a\r\nP:1\r\nC:2\r\n"));
    QCOMPARE(readFile(dir.filePath("velmora.ini")), QByteArray("S:a\r\nP:1\r\nC:2\r\n"));
    QVERIFY(!QFile::exists(dir.filePath("config/velmora/velmora.ini")));
}

void TestLocation::readOnlyProgramFolderUsesUserFolder()
{
    // Root may write any folder: as root, the row runs as the user nobody.
    VELMORA_RUN_UNPRIVILEGED();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("program"));
    // Only the right to write is taken away. The folder can still be listed and entered.
    QVERIFY(QFile::setPermissions(dir.filePath("program"), QFile::ReadOwner | QFile::ExeOwner));
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
    const settings::Location location = settings::locate(dir.filePath("program"));
    // The right is given back before the comparison, because a failing QCOMPARE leaves the
    // function at once and would leave the folder read-only.
    QVERIFY(QFile::setPermissions(dir.filePath("program"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(location,
             (settings::Location{dir.filePath("config/velmora/velmora.ini"), dir.filePath("program/velmora.ini")}));
}

QTEST_GUILESS_MAIN(TestLocation)
#include "tst_location.moc"
