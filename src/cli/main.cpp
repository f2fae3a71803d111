// velmora-send: the window's send from the command line, with the same checks and request line.
#include "commandline.h"
#include "inputs.h"
#include "output.h"
#include "sendprinter.h"

#include "common/coredumps.h"
#include "common/terminal.h"
#include "sending/sendinput.h"
#include "sending/sendsession.h"
#include "settings/location.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// How long the password prompt waits for an answer.
constexpr int promptTimeoutSeconds = 300;

void write(std::FILE *stream, const QString &text)
{
    common::print(stream, text);
}

void printOut(const QString &line)
{
    write(stdout, line + u'\n');
}

void printErr(const QString &line)
{
    write(stderr, line + u'\n');
}

void printTryHelp()
{
    printErr(QStringLiteral("Try \"velmora-send --help\"."));
}

cli::ExitCode usage(const QString &error)
{
    printErr(QStringLiteral("velmora-send: ") + error);
    printTryHelp();
    return cli::UsageError;
}

// Never from the command line. An unreadable password file is an error; no password at all is
// left to the checks, which say so as the window does.
std::optional<QString> obtainPassword(const cli::Options &options, const QString &userName, QString &error)
{
    if (options.passwordFile) {
        std::optional<QString> password = common::readPasswordFile(*options.passwordFile);
        if (!password)
            error = QStringLiteral("cannot read the password file \"%1\"").arg(*options.passwordFile);
        else if (common::readableByOthers(*options.passwordFile))
            printErr(QStringLiteral("velmora-send: warning: other users can read the password file \"%1\"; make it "
                                    "readable by you alone (chmod 600).")
                         .arg(*options.passwordFile));
        return password;
    }
    const QString fromEnvironment = qEnvironmentVariable("VELMORA_PASSWORD");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // Without a user name the checks refuse the send before the password matters.
    if (userName.isEmpty() || !common::standardInputIsTerminal())
        return QString();
    std::optional<QString> typed
        = common::promptPassword(QStringLiteral("Password for %1: ").arg(userName), promptTimeoutSeconds);
    if (!typed)
        printErr(QStringLiteral("velmora-send: no password was typed"));
    return typed.value_or(QString());
}

cli::ExitCode send(const cli::Options &options, const settings::Location &settingsLocation)
{
    QString error;
    std::optional<cli::GatheredBoxes> gathered = cli::gatherBoxes(options, error);
    if (!gathered)
        return usage(error);
    for (const QString &note : gathered->notes)
        printErr(note);
    sending::SendBoxes boxes = gathered->boxes;

    const std::optional<QString> password = obtainPassword(options, boxes.userName, error);
    if (!password)
        return usage(error);
    boxes.password = *password;

    const sending::GatewayAddress gateway = cli::gatewayAddress(options, settingsLocation);
    if (!options.dryRun) {
        sending::SendSession session;
        sending::SendSession::Limits limits = session.limits();
        limits.silenceMs = options.replyTimeoutSeconds * 1000;
        session.setLimits(limits);
        cli::SendPrinter printer(session, printOut, printErr, options.trace);
        return printer.run(boxes, gateway, cli::tlsChoice(options, settingsLocation));
    }

    const sending::Verdict verdict = sending::validateInput(boxes);
    cli::printVerdict(verdict, boxes, printErr);
    if (!verdict.passed)
        return cli::Refused;
    if (verdict.message)
        boxes.message = *verdict.message; // a ringtone's name cut to 10 characters
    const sending::ComposedRequest request = sending::composeRequest(boxes);
    write(stdout,
          cli::dryRunReport(request, gateway, boxes, verdict)
              + cli::dryRunEncryption(cli::tlsChoice(options, settingsLocation)));
    return cli::Sent;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before any password is read: no core file, no other process of this user, can show it.
    common::forbidCoreDumps();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-send"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));

    const cli::CommandLine commandLine = cli::parseCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
    case cli::CommandLine::Action::ShowHelp:
        write(stdout, cli::helpText());
        return cli::Sent;
    case cli::CommandLine::Action::ShowVersion:
        printOut(QStringLiteral("velmora-send ") + QCoreApplication::applicationVersion());
        return cli::Sent;
    case cli::CommandLine::Action::ShowUsage:
        printErr(cli::usageLine());
        printTryHelp();
        return cli::UsageError;
    case cli::CommandLine::Action::UsageError:
        return usage(commandLine.error);
    case cli::CommandLine::Action::Send:
        break;
    }
    // The window's own settings file: beside the program, or the user's for an installed copy.
    return send(commandLine.options, settings::locate(QCoreApplication::applicationDirPath()));
}
