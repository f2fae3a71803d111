// velmora-gateway run to its end, as an operator runs its commands: the exit status (-1 when it
// crashed or did not end in time) and what it printed. The password, when given, comes through
// VELMORA_GATEWAY_PASSWORD; standard input is empty, so a command never waits at a prompt. A row run
// as nobody runs its own copy of the program.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "unprivileged.h"

struct Finished {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

inline Finished runProgram(const QStringList &arguments, const QByteArray &password = {}, int waitMs = 30000)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("VELMORA_GATEWAY_PASSWORD"));
    if (!password.isEmpty())
        environment.insert(QStringLiteral("VELMORA_GATEWAY_PASSWORD"), QString::fromUtf8(password));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(unprivileged::reachable(QStringLiteral(VELMORA_GATEWAY_PROGRAM)), arguments);
    if (!process.waitForFinished(waitMs))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}
