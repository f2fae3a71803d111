// A save killed at any moment leaves the file exactly as one whole save wrote it: never a mix of two
// saves, never cut short, never empty. velmora-savewriter saves two contents in turn with the
// program's own save and is killed (SIGKILL) after a random delay, a hundred times for each kind
// (VELMORA_KILLEDSAVE_TRIES: the sanitizer pass kills fewer, as they do not sharpen a rename).
#include "savecontents.h"

#include "common/codepage.h"

#include "diskfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

const int tries = qEnvironmentVariableIntValue("VELMORA_KILLEDSAVE_TRIES") > 0
    ? qEnvironmentVariableIntValue("VELMORA_KILLEDSAVE_TRIES")
    : 100;
constexpr int waitMs = 30000; // for the writer to start, to save once, and to end when killed

// Where two byte strings first differ, for the failure message.
qsizetype firstDifference(const QByteArray &a, const QByteArray &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i])
            return i;
    return n;
}

QString fileName(const QString &kind)
{
    if (kind == u"settings")
        return QStringLiteral("velmora.ini");
    return kind == u"numbers" ? QStringLiteral("list.mob") : QStringLiteral("note.mes");
}

} // namespace

class TestKilledSave : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killLeavesOneWholeSave_data();
    void killLeavesOneWholeSave();
};

void TestKilledSave::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(VELMORA_SAVEWRITER)), "velmora-savewriter is not built");
}

void TestKilledSave::killLeavesOneWholeSave_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : savecontents::kinds())
        QTest::newRow(qPrintable(kind)) << kind;
}

void TestKilledSave::killLeavesOneWholeSave()
{
    QFETCH(QString, kind);
    const QByteArray first = common::toCodePage(savecontents::content(kind, 0));
    const QByteArray second = common::toCodePage(savecontents::content(kind, 1));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(fileName(kind));

    // How long a save takes here, so that the kills spread over about two saves.
    QProcess calibration;
    calibration.start(QStringLiteral(VELMORA_SAVEWRITER), {path, kind, QStringLiteral("7")});
    QVERIFY(calibration.waitForReadyRead(waitMs));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(calibration.waitForFinished(waitMs));
    QCOMPARE(calibration.exitCode(), 0);
    const int maxDelayMs = int(std::max<qint64>(2, clock.elapsed() * 2 / 7));

    QRandomGenerator random(QRandomGenerator::global()->generate());
    int wholeFirst = 0;
    int wholeSecond = 0;
    int insideSave = 0;
    int strayFiles = 0;
    for (int attempt = 0; attempt < tries; ++attempt) {
        QProcess writer;
        writer.start(QStringLiteral(VELMORA_SAVEWRITER), {path, kind});
        QVERIFY(writer.waitForStarted(waitMs));
        QByteArray said;
        while (!said.contains("saved A\n")) {
            QVERIFY(writer.waitForReadyRead(waitMs));
            said += writer.readAllStandardOutput();
        }
        QSignalSpy finished(&writer, &QProcess::finished);
        QTimer::singleShot(int(random.bounded(maxDelayMs + 1)), &writer, [&writer] { writer.kill(); });
        QVERIFY(finished.wait(waitMs));
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit); // killed, not run out of saves
        said += writer.readAllStandardOutput();
        const QByteArray last = said.trimmed().split('\n').constLast();

        const QByteArray bytes = readBytes(path);
        QVERIFY2(bytes == first || bytes == second,
                 qPrintable(QStringLiteral("kill %1 after \"%2\": %3 bytes, differs from the first content at %4 and "
                                           "from the second at %5")
                                .arg(attempt)
                                .arg(QString::fromLatin1(last))
                                .arg(bytes.size())
                                .arg(firstDifference(bytes, first))
                                .arg(firstDifference(bytes, second))));
        ++(bytes == first ? wholeFirst : wholeSecond);
        if (last.startsWith("saving"))
            ++insideSave; // the file holds the save before, or this one if its rename came first
        else
            QCOMPARE(last, QByteArray(bytes == first ? "saved A" : "saved B")); // between saves: the last one holds

        // The save writes an unnamed file and names it only to rename it over the old one, so a kill
        // leaves a stray file only where the system has no unnamed files, or in that instant. Nothing
        // can clean up after a SIGKILL; count and remove it so that every writer starts alike.
        QDir folder(dir.path());
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden)) {
            if (name != fileName(kind)) {
                ++strayFiles;
                QVERIFY(folder.remove(name));
            }
        }
    }
    qInfo("%s: %d kills within 0..%d ms after the first save, %d of them inside a save; the file held the "
          "first content %d times, the second %d times; %d stray files",
          qPrintable(kind), tries, maxDelayMs, insideSave, wholeFirst, wholeSecond, strayFiles);
}

QTEST_GUILESS_MAIN(TestKilledSave)
#include "tst_killedsave.moc"
