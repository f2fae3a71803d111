// velmora-gateway: the SMS gateway that speaks Velmora's protocol, and its operator commands.
#include "admin/commands.h"
#include "admin/options.h"
#include "admin/service.h"

#include "common/terminal.h"

#include <QCoreApplication>

using namespace server;

// Exit status 2 means the arguments were not understood, with the reason on stderr; help and
// version print to stdout and give 0. Otherwise the status is that of the command or of the
// gateway's run.
int main(int argc, char *argv[])
{
    // Must exist before arguments() is called, which reads the list from the application object.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-gateway"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));

    // Store commands have a parser of their own, so they are picked out before parseCommandLine()
    // sees the arguments.
    if (isStoreCommand(QCoreApplication::arguments())) {
        QString why;
        const std::optional<StoreCommand> command = parseStoreCommand(QCoreApplication::arguments(), &why);
        if (!command) {
            common::print(stderr, QStringLiteral("velmora-gateway: %1\nTry velmora-gateway --help.\n").arg(why));
            return 2;
        }
        return runStoreCommand(*command);
    }
    const CommandLine commandLine = parseCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        common::print(stdout, commandLine.text);
        return 0;
    case CommandLine::Action::Fail:
        common::print(stderr,
                      QStringLiteral("velmora-gateway: %1\nTry velmora-gateway --help.\n").arg(commandLine.text));
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    return runGateway(app, commandLine.options);
}
