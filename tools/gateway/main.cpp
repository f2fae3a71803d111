// velmora-gateway: a loopback SMS gateway speaking the Velmora client's protocol.
#include "gatewayserver.h"
#include "options.h"
#include "outbox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace gatewaytool;

namespace {

// The two ends of one connected socket pair: onSignal writes to [0] and the notifier in
// watchSignals reads from [1]. It is global because a signal handler is given no context of its
// own.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // The handler may interrupt code that has just failed a system call and not yet looked at
    // errno, so the value is put back. Only async-signal-safe calls such as write() may stand
    // here; Qt calls and printLine may not.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
    errno = savedErrno;
}

// SIGINT and SIGTERM end the event loop from the main thread: the handler only writes a byte.
bool watchSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return false;
    // The notifier exists before the handlers are installed, and a byte written before the event
    // loop runs waits in the socket until it does.
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(signalPipe[1], &byte, 1);
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are restarted where the platform allows it, instead
    // of failing with EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

void printLine(FILE *stream, const QString &line)
{
    // Flushed line by line, so a program reading the output through a pipe sees each line at once.
    std::fputs((line + u'\n').toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

QString hostAndPort(const QHostAddress &host, quint16 port)
{
    const QString address = host.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(host.toString())
        : host.toString();
    return QStringLiteral("%1:%2").arg(address).arg(port);
}

bool writePortFile(const QString &path, quint16 port)
{
    // QSaveFile writes to a temporary file and renames it on commit, so a reader finds no
    // half-written number. A failed write makes commit() return false, which is why write() is not
    // checked here.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray::number(port) + '\n');
    return file.commit();
}

int run(QCoreApplication &app, const Options &options)
{
    AccountBook accounts;
    for (const Account &account : options.accounts)
        accounts.add(account);
    const QString outbox = QFileInfo(options.outboxPath).absoluteFilePath();
    // Appending nothing creates the file when it is missing and proves that it can be opened,
    // before any client is served. The path was made absolute first, so the printed line names the
    // exact file.
    if (!appendToOutbox(outbox, {})) {
        printLine(stderr, QStringLiteral("velmora-gateway: cannot write the outbox \"%1\"").arg(outbox));
        return 1;
    }
    if (!watchSignals(app)) {
        printLine(stderr, QStringLiteral("velmora-gateway: cannot watch for signals"));
        return 1;
    }

    printLine(stdout, QStringLiteral("velmora-gateway outbox: %1").arg(outbox));
    printLine(stdout, QStringLiteral("velmora-gateway mode: %1").arg(modeName(options.mode)));
    for (const QString &name : accounts.names())
        printLine(stdout, QStringLiteral("velmora-gateway account %1: %2 credits").arg(name).arg(*accounts.credits(name)));
    if (accounts.isEmpty())
        printLine(stderr, QStringLiteral("velmora-gateway: no accounts given, every login will be refused"));

    GatewayServer server({options.host, options.port, options.mode, options.delayMs, outbox}, accounts);
    QObject::connect(&server, &GatewayServer::logLine, &app, [](const QString &line) {
        printLine(stdout, QStringLiteral("velmora-gateway: %1").arg(line));
    });
    // Connected before start(), so a signal sent while it runs is not missed. The port comes from
    // the signal, not from options.port, which may be 0.
    QObject::connect(&server, &GatewayServer::ready, &app, [&](const QHostAddress &host, quint16 port) {
        // The port file is written before the listening line is printed, so whoever waits for that
        // line can already read the file.
        if (!options.portFile.isEmpty() && !writePortFile(options.portFile, port)) {
            printLine(stderr, QStringLiteral("velmora-gateway: cannot write the port file \"%1\"").arg(options.portFile));
            app.exit(1);
            return;
        }
        printLine(stdout, QStringLiteral("velmora-gateway listening on %1").arg(hostAndPort(host, port)));
    });
    QString why;
    if (!server.start(&why)) {
        printLine(stderr, QStringLiteral("velmora-gateway: cannot listen on %1: %2")
                              .arg(hostAndPort(options.host, options.port), why));
        return 1;
    }
    // quit() from the signal notifier ends the loop with 0, the one status that prints the stopped
    // line.
    const int status = app.exec();
    if (status == 0)
        printLine(stdout, QStringLiteral("velmora-gateway stopped"));
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-gateway"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));

    const CommandLine commandLine = parseCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        std::fputs(commandLine.text.toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Fail:
        // A refused command line exits with 2, while failures inside run() exit with 1, so scripts
        // can tell them apart.
        printLine(stderr, QStringLiteral("velmora-gateway: %1\nTry velmora-gateway --help.").arg(commandLine.text));
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    return run(app, commandLine.options);
}
