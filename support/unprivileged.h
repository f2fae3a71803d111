// Rows that need a user whom file permissions hold back (a file without read permission, a folder
// without write permission). Root passes every permission check, and CI runs as root: there the row
// runs again, alone, in a copy of this test executable as the user nobody (runuser), and its outcome
// becomes the row's. Only where runuser or the user nobody is missing does the row report itself skipped.
// Programs the row runs are named to the macro: nobody runs copies of them too (unprivileged::reachable).
//
//     void TestX::row()
//     {
//         ...
//         if (entry == "unreadable")
//             VELMORA_RUN_UNPRIVILEGED();   // as root: runs this row as nobody and returns
//         VELMORA_RUN_UNPRIVILEGED(QStringLiteral(PROGRAM));   // a row that runs PROGRAM
//         ...
//     }
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace unprivileged {

struct Outcome {
    enum Kind { RunHere, Passed, Failed, Unavailable };
    Kind kind = RunHere;
    QString detail;
};

// The sanitizers' options for the copy, which runs as nobody: reports go to standard error (nobody
// cannot write the report folder, and a report ends the copy with a failing status anyway), and a
// suppressions file is read from a copy in FOLDER (the original may be out of nobody's reach).
inline QString optionsForCopy(const QString &name, const QString &options, const QString &folder)
{
    QStringList kept;
    for (const QString &option : options.split(u':', Qt::SkipEmptyParts)) {
        if (option.startsWith(QStringLiteral("log_path=")))
            continue;
        if (option.startsWith(QStringLiteral("suppressions="))) {
            const QString copy = folder + u'/' + name + QStringLiteral(".supp");
            QFile::remove(copy);
            QFile::copy(option.mid(int(qstrlen("suppressions="))), copy);
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
            kept.append(QStringLiteral("suppressions=") + copy);
            continue;
        }
        kept.append(option);
    }
    return kept.join(u':');
}

// Where the copy run as nobody finds the programs its row runs.
inline const char *const programsVariable = "VELMORA_UNPRIVILEGED_PROGRAMS";

// PROGRAM, or in the copy run as nobody, the copy of it made for the row.
inline QString reachable(const QString &program)
{
    const QString folder = qEnvironmentVariable(programsVariable);
    if (folder.isEmpty())
        return program;
    const QString copy = folder + u'/' + QFileInfo(program).fileName();
    return QFileInfo::exists(copy) ? copy : program;
}

// Runs the current row in a copy of this executable as nobody, when this process is root; the
// PROGRAMS it runs are copied beside it.
inline Outcome runCurrentRow(const QStringList &programs = {}, int timeoutMs = 120000)
{
    if (::geteuid() != 0)
        return {Outcome::RunHere, {}};
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    const passwd *nobody = ::getpwnam("nobody");
    if (runuser.isEmpty() || nobody == nullptr)
        return {Outcome::Unavailable,
                QStringLiteral("running as root, and no runuser or no user nobody to run this row without root")};
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;

    // The build folder may be out of nobody's reach (CI builds in a 0700 folder): a world-readable copy.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velmora-unprivileged-XXXXXX"));
    if (!dir.isValid())
        return {Outcome::Failed, QStringLiteral("no temporary folder: %1").arg(dir.errorString())};
    const QString copy = dir.filePath(QStringLiteral("test"));
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    const auto readExec = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::ExeOther;
    if (!QFile::setPermissions(dir.path(), readExec) || !QFile::copy(QCoreApplication::applicationFilePath(), copy)
        || !QFile::setPermissions(copy, readExec) || !QDir().mkdir(tmp)
        || ::chown(QFile::encodeName(tmp).constData(), uid, gid) != 0)
        return {Outcome::Failed, QStringLiteral("cannot prepare the copy of this test in %1").arg(dir.path())};
    const QString programsFolder = dir.filePath(QStringLiteral("programs"));
    if (!programs.isEmpty() && (!QDir().mkdir(programsFolder) || !QFile::setPermissions(programsFolder, readExec)))
        return {Outcome::Failed, QStringLiteral("cannot make %1").arg(programsFolder)};
    for (const QString &program : programs) {
        const QString programCopy = programsFolder + u'/' + QFileInfo(program).fileName();
        if (!QFile::copy(program, programCopy) || !QFile::setPermissions(programCopy, readExec))
            return {Outcome::Failed, QStringLiteral("cannot copy %1 for the user nobody").arg(program)};
    }

    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const QString row = tag.isEmpty() ? function : function + u':' + tag;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!programs.isEmpty())
        env.insert(QString::fromLatin1(programsVariable), programsFolder);
    for (const QString &name :
         {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS")}) {
        if (env.contains(name))
            env.insert(name, optionsForCopy(name, env.value(name), dir.path()));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(tmp);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(runuser, {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), copy, row});
    if (!process.waitForStarted())
        return {Outcome::Failed, QStringLiteral("runuser did not start: %1").arg(process.errorString())};
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {Outcome::Failed,
                QStringLiteral("the row as nobody did not end within %1 ms:\n%2")
                    .arg(timeoutMs)
                    .arg(QString::fromLocal8Bit(process.readAll()))};
    }
    const QString output = QString::fromLocal8Bit(process.readAll());
    const QString rowName = QStringLiteral("::") + function + u'(' + tag + u')';
    bool rowPassed = false;
    for (const QString &line : output.split(u'\n'))
        rowPassed = rowPassed || (line.startsWith(QStringLiteral("PASS   : ")) && line.endsWith(rowName));
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || !rowPassed
        || output.contains(QStringLiteral("SKIP   : ")))
        return {Outcome::Failed,
                QStringLiteral("the row run as nobody (%1 \"%2\") did not pass, exit status %3:\n%4")
                    .arg(copy, row)
                    .arg(process.exitCode())
                    .arg(output)};
    qInfo("this row ran as the user nobody, and passed");
    return {Outcome::Passed, {}};
}

} // namespace unprivileged

// As root, runs the current row as nobody and ends it with that run's outcome; otherwise does nothing.
#define VELMORA_RUN_UNPRIVILEGED(...)                                                                                  \
    do {                                                                                                               \
        const unprivileged::Outcome velmoraOutcome = unprivileged::runCurrentRow({__VA_ARGS__});                       \
        if (velmoraOutcome.kind == unprivileged::Outcome::Passed)                                                      \
            return;                                                                                                    \
        if (velmoraOutcome.kind == unprivileged::Outcome::Failed)                                                      \
            QFAIL(qPrintable(velmoraOutcome.detail));                                                                  \
        if (velmoraOutcome.kind == unprivileged::Outcome::Unavailable)                                                 \
            QSKIP(qPrintable(velmoraOutcome.detail));                                                                  \
    } while (false)
