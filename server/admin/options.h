// The gateway's command line.
#pragma once

#include "accounts.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace server {

struct Options {
    QString configPath;
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 743;
    bool listenGiven = false;
    bool outboxGiven = false;
    bool tlsListenGiven = false;
    QHostAddress tlsHost;
    quint16 tlsPort = 0;
    QString certificateFile;
    QString privateKeyFile;
    QList<Account> accounts;
    QString outboxPath = QStringLiteral("velmora-outbox.jsonl");
    QString portFile;
};

struct CommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Fail };
    Action action = Action::Fail;
    Options options;
    QString text; // the help or version text, or why the command line was refused
};

// Reads the arguments (the program name first). Reads the --accounts files too.
[[nodiscard]] CommandLine parseCommandLine(const QStringList &arguments);

} // namespace server
