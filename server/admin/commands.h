// The operator's commands on a gateway's store: account add, credit, list, remove; report; optout list,
// add, remove; kannel-config.
#pragma once

#include "model/rowstate.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace server {

struct StoreCommand {
    enum class Verb {
        AccountAdd,
        AccountCredit,
        AccountList,
        AccountRemove,
        Report,
        OptOutList,
        OptOutAdd,
        OptOutRemove,
        KannelConfig,
        Help
    };
    Verb verb = Verb::AccountList;
    QString configPath;   // --config, else the installed configuration file
    QString name;         // account add, credit, remove; report and optout --account (null: every account)
    QString number;       // optout: the number (null for list: every number)
    bool inbound = false; // report --inbound
    qint64 amount = 0;    // account add --credits, account credit N
    QString passwordFile;
    QDateTime since; // report --since (invalid: from the start)
    bool json = false;
    std::optional<RowState> state; // report --state
};

// True when the arguments (program name first) start with "account", "report", "optout" or
// "kannel-config".
[[nodiscard]] bool isStoreCommand(const QStringList &arguments);
// Reads such a command line; on failure why says what is wrong.
[[nodiscard]] std::optional<StoreCommand> parseStoreCommand(const QStringList &arguments, QString *why);
[[nodiscard]] QString storeCommandsHelp();

// Where a command without --config finds its configuration: /etc/velmora/velmora-gateway.ini when
// installed, as the service uses it.
[[nodiscard]] QString defaultConfigPath();

// Runs it, printing to standard output and errors to standard error. The exit status.
[[nodiscard]] int runStoreCommand(const StoreCommand &command);

} // namespace server
