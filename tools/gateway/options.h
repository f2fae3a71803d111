// The gateway's command line.
#pragma once

#include "accounts.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace gatewaytool {

// How the gateway misbehaves, one way per run, so a client can be tried against each fault.
enum class Mode { Normal, Refuse, Silent, Drop, Trickle, LfSplit, ProgressOnly, NoCredits, DelayAccept };

[[nodiscard]] std::optional<Mode> modeFromName(QStringView name);
[[nodiscard]] QString modeName(Mode mode);

struct Options {
    QString configPath;
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 743;
    bool listenGiven = false;
    bool outboxGiven = false;
    QList<Account> accounts;
    QString outboxPath = QStringLiteral("velmora-outbox.jsonl");
    QString portFile;
    Mode mode = Mode::Normal;
    int delayMs = 3000;
};

struct CommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Fail };
    Action action = Action::Fail;
    Options options;
    QString text; // the help or version text, or why the command line was refused
};

// "HOST:PORT" with an IP address or "localhost" ("[::1]:PORT" for IPv6) and a port of 0 to 65535.
[[nodiscard]] bool parseListen(QStringView text, QHostAddress &host, quint16 &port);

// Reads the arguments (the program name first). Reads the --accounts files too.
[[nodiscard]] CommandLine parseCommandLine(const QStringList &arguments);

} // namespace gatewaytool
