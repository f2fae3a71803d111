/*
 * Puts the gateway together from the command line and an optional configuration file, then runs it
 * in Qt's event loop until app.exec() returns. runGateway() checks the ports and opens the store
 * first, then makes the connection budget, the inbound desk and the delivery backend, and last the
 * dispatcher and the client listener, which use them. The helpers report failure as false, null or
 * an empty optional, with the reason in why or in the store's last error; runGateway() turns that
 * into a line on stderr and status 1. Signals reach the main thread as single bytes through a
 * socket pair.
 */
#include "service.h"

#include "commands.h"
#include "config.h"
#include "tlsservice.h"

#include "auth/passwords.h"
#include "coding/phonenumbers.h"
#include "common/fingerprint.h"
#include "common/printable.h"
#include "common/terminal.h"
#include "delivery/dispatcher.h"
#include "delivery/outbox.h"
#include "inbound/desk.h"
#include "kannel/dlrlistener.h"
#include "kannel/kannelbackend.h"
#include "ledger/store.h"
#include "wire/connectionbudget.h"
#include "wire/listener.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTcpServer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace server {
namespace {

// Global because a signal handler is given no context. onSignal() writes to end 0 and the notifier
// in the main thread reads end 1; both are -1 until watchSignals() makes the pair.
int signalPipe[2] = {-1, -1};

// SIGHUP travels as 2 and the two ending signals as 1, so one byte is enough for the reader to
// tell them apart.
constexpr char hangupByte = 2;

// Runs in the middle of whatever the signal interrupted, so it may call async-signal-safe
// functions only: write() is one, while anything that allocates, locks or uses Qt is not.
void onSignal(int signal)
{
    // write() may change errno, and the interrupted code may be just about to read its own; it is
    // put back before returning.
    const int savedErrno = errno;
    const char byte = signal == SIGHUP ? hangupByte : 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
    errno = savedErrno;
}

// SIGINT and SIGTERM end the event loop from the main thread, SIGHUP calls onHangup there: the
// handler only writes a byte.
bool watchSignals(QCoreApplication &app, const std::function<void()> &onHangup)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    // onHangup is copied into the lambda because the reference ends with this call, while the
    // notifier lives as long as the application. Each activation takes one byte; the notifier
    // fires again while more are waiting.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, onHangup] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(signalPipe[1], &byte, 1);
        if (byte == hangupByte)
            onHangup();
        else
            app.quit();
    });
    // The handler is installed last: the socket pair must exist by then, or an early signal would
    // write to descriptor -1.
    struct sigaction action {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets the system calls that can be restarted go on after a signal instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0
        && ::sigaction(SIGHUP, &action, nullptr) == 0;
}

void printLine(FILE *stream, const QString &line)
{
    common::print(stream, line + u'\n');
}

// QSaveFile writes to a temporary file and commit() renames it into place, so a program polling
// for the path never reads half a number. commit() also fails if the write before it did, which is
// why that result is not looked at.
bool writePortFile(const QString &path, quint16 port)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray::number(port) + '\n');
    return file.commit();
}

// The configuration file's settings, or the in-memory store and outbox the test tool runs with;
// the command line's --listen and --outbox win over the file.
std::optional<GatewayConfig> settingsFor(const Options &options, QString *why)
{
    GatewayConfig config;
    if (!options.configPath.isEmpty()) {
        std::optional<GatewayConfig> read = readConfig(options.configPath, why);
        if (!read)
            return std::nullopt;
        config = *read;
    } else {
        config.store.path = QStringLiteral(":memory:");
        config.listenHost = options.host;
        config.listenPort = options.port;
        config.outboxPath = options.outboxPath;
    }
    // Host and port are replaced together. Without a configuration file this sets the same values
    // again.
    if (options.listenGiven) {
        config.listenHost = options.host;
        config.listenPort = options.port;
    }
    // Without a configuration file this runs even when --outbox was not given, to make the path
    // absolute. With a file and no --outbox, the path stays as readConfig() gave it.
    if (options.outboxGiven || options.configPath.isEmpty())
        config.outboxPath = QFileInfo(options.outboxPath).absoluteFilePath();
    // The four TLS settings are replaced as a group, so an address from the command line is never
    // combined with a certificate or key from the file.
    if (options.tlsListenGiven) {
        config.tlsListen = true;
        config.tlsHost = options.tlsHost;
        config.tlsPort = options.tlsPort;
        config.certificateFile = QFileInfo(options.certificateFile).absoluteFilePath();
        config.privateKeyFile = QFileInfo(options.privateKeyFile).absoluteFilePath();
    }
    // Only TLS when TLS alone is asked for: a TLS port and no plain one named, here or in the file.
    config.plainListen = options.listenGiven || config.listenGiven || !config.tlsListen;
    // At least one port is on in every case: with neither named, plainListen is false || false ||
    // !false, so true; with only TLS named it is false || false || !true, so false.
    return config;
}

// Stops at the first account that is not added, leaving those before it in the store; the caller
// then ends the program. An empty list counts as success.
bool addMemoryAccounts(Store &store, const QList<Account> &accounts)
{
    for (const Account &account : accounts) {
        if (store.books().addAccount(account.name, hashPassword(account.password, store.hashCost()), account.credits)
            != Books::Change::Done)
            return false;
    }
    return true;
}

std::unique_ptr<DeliveryBackend> makeOutbox(const GatewayConfig &config, QString *why)
{
    // The repair comes before the first append, or new text would be joined to a partial last
    // line. A negative result is a failure, 0 means nothing was moved, and a positive one is the
    // number of bytes set aside. Appending nothing then shows that the file can be written before
    // any message is taken.
    const qint64 setAside = repairOutbox(config.outboxPath);
    if (setAside < 0 || !appendToOutbox(config.outboxPath, {})) {
        *why = QStringLiteral("cannot write the outbox \"%1\"").arg(config.outboxPath);
        return nullptr;
    }
    if (setAside > 0)
        printLine(stderr,
                  QStringLiteral("velmora-gateway: the outbox ended in a partial line (%1 bytes, left by a crash); "
                                 "moved to \"%2.partial\"")
                      .arg(setAside)
                      .arg(config.outboxPath));
    printLine(stdout, QStringLiteral("velmora-gateway outbox: %1").arg(config.outboxPath));
    return std::make_unique<OutboxBackend>(config.outboxPath);
}

// How smsbox's certificate is checked, after the sendsms URL in the log; nothing for plain http.
QString smsboxTrust(const KannelSettings &kannel)
{
    if (!kannel.tls.enabled)
        return {};
    // With both a fingerprint and an authority file set, the log names the fingerprint only.
    if (!kannel.tls.fingerprint.isEmpty())
        return QStringLiteral(" (smsbox's certificate trusted by its fingerprint %1)")
            .arg(common::formatFingerprint(kannel.tls.fingerprint));
    if (!kannel.caFile.isEmpty())
        return QStringLiteral(" (smsbox's certificate checked against the authority in %1)").arg(kannel.caFile);
    return QStringLiteral(" (smsbox's certificate checked against the system's authorities)");
}

// Kannel's sendsms, with the delivery-report listener whose reports reach the dispatcher through the
// backend's reported() signal.
std::unique_ptr<DeliveryBackend> makeKannel(const GatewayConfig &config, Store &store, ConnectionBudget &budget,
                                            InboundDesk &desk, TlsService *reportTls, QString *why)
{
    const std::optional<QByteArray> token = store.queue().reportToken();
    if (!token) {
        *why = QStringLiteral("cannot read the delivery-report secret from the store: %1").arg(store.lastError());
        return nullptr;
    }
    // Held by a unique_ptr until the end of the function, so the early return below destroys it.
    auto listener = std::make_unique<DlrListener>(*token);
    listener->setLimits({config.idleTimeoutMs, config.maxConnectionsPerAddress, {}}, &budget);
    // The handler keeps a reference to the desk, so the desk must outlive the listener.
    // runGateway() declares the desk before the backend that comes to own the listener, and so
    // destroys it later.
    listener->setInboundHandler([&desk](const InboundMessage &message) { return desk.take(message); });
    // With reportTls the port is already bound and is only handed over; without it the listener
    // binds the address itself. On failure why is both read and overwritten: the reason given by
    // the listener becomes the end of the longer message.
    if (reportTls ? !listener->serveTls(reportTls->port(), config.dlrHost, why)
                  : !listener->listen(config.dlrHost, config.dlrPort, why)) {
        *why = QStringLiteral("cannot listen for delivery reports on %1: %2")
                   .arg(hostAndPort(config.dlrHost, config.dlrPort), *why);
        return nullptr;
    }
    // reportUrl() is asked for only after listening has succeeded, because with port 0 the system
    // chooses the real port at that moment.
    const KannelLink link{config.kannel.sendsmsUrl,  config.kannel.username, config.kannel.password,
                          config.kannel.maxInFlight, listener->reportUrl(),  config.kannel.tls};
    auto backend = std::make_unique<KannelBackend>(link);
    const auto log = [](const QString &line) { printLine(stdout, QStringLiteral("velmora-gateway: %1").arg(line)); };
    QObject::connect(backend.get(), &KannelBackend::logLine, backend.get(), log);
    QObject::connect(listener.get(), &DlrListener::logLine, backend.get(), log);
    QObject::connect(listener.get(), &DlrListener::reported, backend.get(), &DeliveryBackend::reported);
    // RemoveUserInfo here and RemoveQuery below keep a user name or password in the sendsms URL,
    // and the query of the report URL, out of the log.
    printLine(stdout,
              QStringLiteral("velmora-gateway kannel: %1%2")
                  .arg(config.kannel.sendsmsUrl.toString(QUrl::RemoveUserInfo), smsboxTrust(config.kannel)));
    if (reportTls)
        printLine(stdout, QStringLiteral("velmora-gateway delivery-report port: %1").arg(reportTls->describe()));
    printLine(
        stdout,
        QStringLiteral("velmora-gateway delivery reports: %1").arg(listener->reportUrl().toString(QUrl::RemoveQuery)));
    // Incoming messages use the host and port of the reports under another path; this URL is built
    // for the log line only.
    QUrl inbound = listener->reportUrl();
    inbound.setPath(QStringLiteral("/inbound"));
    printLine(stdout, QStringLiteral("velmora-gateway incoming messages: %1").arg(inbound.toString(QUrl::RemoveQuery)));
    if (config.dlrPort == 0)
        printLine(stderr,
                  QStringLiteral("velmora-gateway: warning: [dlr] listen names no port; delivery reports for "
                                 "messages sent before a restart will not find the gateway on its new port"));
    // Ownership passes from the unique_ptr to the QObject parent, so the listener lives exactly as
    // long as the backend. Nothing can return between the release and setParent(), so it always
    // has an owner.
    listener.release()->setParent(backend.get());
    return backend;
}

std::unique_ptr<DeliveryBackend> makeBackend(const GatewayConfig &config, Store &store, ConnectionBudget &budget,
                                             InboundDesk &desk, TlsService *reportTls, QString *why)
{
    return config.backend == GatewayConfig::Backend::Kannel ? makeKannel(config, store, budget, desk, reportTls, why)
                                                            : makeOutbox(config, why);
}

// The form the store keeps numbers in: E.164 with [numbers], else as received. A sender that is no
// valid number (a short code, a name) stays as received.
InboundDesk::NumberForm numberForm(const NumberSettings &numbers)
{
    // An empty function stands for "keep numbers as received".
    if (!numbers.used())
        return {};
    // The region is captured by value, so the returned function does not depend on the settings
    // object it was made from.
    return [region = numbers.defaultRegion](const QString &number) { return toE164(number, region).value_or(number); };
}

// Returns the exit status so that callers in runGateway() can print and leave in one statement.
int fail(const QString &line)
{
    printLine(stderr, QStringLiteral("velmora-gateway: %1").arg(line));
    return 1;
}

// With TLS alone, the port file names the TLS port.
bool announceTls(TlsService &tls, const GatewayConfig &config, const Options &options)
{
    // The TLS port is bound by now, so tls.port().port() is the real port even where the
    // configuration says 0.
    printLine(stdout, QStringLiteral("velmora-gateway %1").arg(tls.describe()));
    printLine(
        stdout,
        QStringLiteral("velmora-gateway listening with TLS on %1").arg(hostAndPort(config.tlsHost, tls.port().port())));
    // The file is written only when the plain port is off and a path was given. With the plain
    // port on, the ready handler in runGateway() writes it, so the two never overwrite each other.
    if (config.plainListen || options.portFile.isEmpty() || writePortFile(options.portFile, tls.port().port()))
        return true;
    fail(QStringLiteral("cannot write the port file \"%1\"").arg(options.portFile));
    return false;
}

} // namespace

QString hostAndPort(const QHostAddress &host, quint16 port)
{
    const QString address = host.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(host.toString())
        : host.toString();
    return QStringLiteral("%1:%2").arg(address).arg(port);
}

// The order of the local objects matters: the dispatcher uses the backend, the backend may use the
// desk, and the desk uses the store. They are destroyed in reverse, so moving a declaration can
// leave one holding a dangling reference.
int runGateway(QCoreApplication &app, const Options &options, const OnListening &onListening)
{
    QString why;
    const std::optional<GatewayConfig> config = settingsFor(options, &why);
    if (!config)
        return fail(why);
    for (const QString &warning : config->warnings)
        printLine(stderr, QStringLiteral("velmora-gateway: %1").arg(warning));
    // Has to come before addMemoryAccounts(), which hashes passwords.
    if (!initPasswords())
        return fail(QStringLiteral("cannot start libsodium"));
    // A port that cannot be had (taken, or below 1024 without the right to bind it) is said before
    // the store or the outbox is made: the client port, and the plain report port Kannel is given.
    // The listeners bind them for good once those are ready.
    const auto unavailable = [](const QString &what, const QHostAddress &host, quint16 port) {
        // The probe closes when the lambda returns, which frees the port for the listener that
        // binds it later. An empty string means the port could be had.
        QTcpServer probe;
        return probe.listen(host, port)
            ? QString()
            : QStringLiteral("%1 %2: %3").arg(what, hostAndPort(host, port), probe.errorString());
    };
    // Port 0 is not probed: the system picks a free one when the listener binds.
    if (config->plainListen && config->listenPort != 0) {
        if (const QString taken
            = unavailable(QStringLiteral("cannot listen on"), config->listenHost, config->listenPort);
            !taken.isEmpty())
            return fail(taken);
    }
    if (config->backend == GatewayConfig::Backend::Kannel && !config->dlrTls() && config->dlrPort != 0) {
        if (const QString taken
            = unavailable(QStringLiteral("cannot listen for delivery reports on"), config->dlrHost, config->dlrPort);
            !taken.isEmpty())
            return fail(taken);
    }
    // Stays null when TLS is off, which the code below tests for. This port is bound for good
    // here, so it needs no probe, and a failure still comes before the store is opened.
    std::unique_ptr<TlsService> tls;
    if (config->tlsListen && !(tls = TlsService::start(*config, &why)))
        return fail(why);
    Store store;
    // A damaged store is refused before anything is taken into it.
    if (!store.open(config->store, &why, Store::Access::ReadWrite, Store::Check::Integrity))
        return fail(why);
    store.setLog([](const QString &line) { printLine(stdout, QStringLiteral("velmora-gateway: %1").arg(line)); });
    store.queue().setRefundFailedReports(config->refundFailed);
    if (!addMemoryAccounts(store, options.accounts))
        return fail(QStringLiteral("cannot add the accounts: %1").arg(store.lastError()));
    // Opt-outs taken while numbers went on as received go on leaving their numbers out in E.164.
    if (config->numbers.used()) {
        // An empty optional is a read failure and stops the start; a count of 0 is normal and goes
        // unmentioned.
        const std::optional<int> formed = store.inbox().addOptOutsInForm(numberForm(config->numbers));
        if (!formed)
            return fail(QStringLiteral("cannot read the opt-outs: %1").arg(store.lastError()));
        if (*formed > 0)
            printLine(stdout,
                      QStringLiteral("velmora-gateway: %1 opt-outs kept under another form of their number"
                                     " now stand under its E.164 form too")
                          .arg(*formed));
    }
    // Every port together holds well below the descriptor limit, raised first as far as it goes.
    ConnectionBudget budget(connectionCapFor(raiseDescriptorLimit()));
    const auto log = [](const QString &line) { printLine(stdout, QStringLiteral("velmora-gateway: %1").arg(line)); };
    QObject::connect(&budget, &ConnectionBudget::logLine, &app, log);
    // Uses the same number form as the opt-out step above, so that numbers from new incoming
    // messages compare equal to the opt-outs already kept.
    InboundDesk desk(store, config->inbound, numberForm(config->numbers));
    // Reports come through Kannel only: without it the report port is not opened, with TLS or without.
    std::unique_ptr<TlsService> reportTls;
    if (config->backend == GatewayConfig::Backend::Kannel && config->dlrTls()
        && !(reportTls = TlsService::startReportPort(*config, &why)))
        return fail(QStringLiteral("cannot listen for delivery reports: %1").arg(why));
    const std::unique_ptr<DeliveryBackend> backend = makeBackend(*config, store, budget, desk, reportTls.get(), &why);
    if (!backend)
        return fail(why);
    // Captures both pointers by reference; they are locals of this function and outlive
    // app.exec(), where the lambda is called. With both ports it logs two lines, with one port
    // that port's line, and with neither that there is nothing to read again.
    const auto hangup = [&tls, &reportTls] {
        if (reportTls)
            printLine(stdout, QStringLiteral("velmora-gateway: %1").arg(reportTls->reload()));
        if (reportTls && !tls)
            return;
        printLine(stdout,
                  QStringLiteral("velmora-gateway: %1")
                      .arg(tls ? tls->reload() : QStringLiteral("SIGHUP: no TLS certificate to read again")));
    };
    // From here on a signal no longer ends the process at once: its byte waits in the socket pair
    // until the event loop runs.
    if (!watchSignals(app, hangup))
        return fail(QStringLiteral("cannot watch for signals"));

    const std::optional<QList<AccountEntry>> accounts = store.books().accounts();
    if (!accounts)
        return fail(QStringLiteral("cannot read the accounts: %1%2")
                        .arg(store.lastError(),
                             store.damaged() ? QStringLiteral(". The store is damaged. ") + store.recoveryAdvice()
                                             : QString()));
    // Account names are escaped so that control characters in one cannot break up the log or act
    // on a terminal.
    for (const AccountEntry &account : *accounts)
        printLine(stdout,
                  QStringLiteral("velmora-gateway account %1: %2 credits")
                      .arg(common::escapeControls(account.name))
                      .arg(account.credits));
    if (accounts->isEmpty())
        printLine(stderr, QStringLiteral("velmora-gateway: no accounts given, every login will be refused"));
    if (config->plainListen && !config->listenHost.isLoopback())
        printLine(stderr,
                  QStringLiteral("velmora-gateway: warning: listening on %1, beyond this machine: the Velmora "
                                 "protocol carries passwords in clear text; listen only on a trusted network")
                      .arg(hostAndPort(config->listenHost, config->listenPort)));

    Dispatcher dispatcher(store, backend.get(),
                          {config->retryFirstMs, config->retryCapMs, config->expiryMs, config->reportWaitMs});
    QObject::connect(&dispatcher, &Dispatcher::logLine, &app, log);
    QObject::connect(&desk, &InboundDesk::logLine, &app, log);
    // Messages queued by the desk and messages accepted from clients (connected below) both set
    // off drain(), so neither has to wait for a timer.
    QObject::connect(&desk, &InboundDesk::queued, &dispatcher, &Dispatcher::drain);
    Listener server({config->listenHost, config->listenPort, config->idleTimeoutMs, config->maxConnectionsPerAddress,
                     &budget, config->numbers},
                    store);
    QObject::connect(&server, &Listener::logLine, &app, log);
    QObject::connect(&server, &Listener::accepted, &dispatcher, &Dispatcher::drain);
    // A given onListening replaces both the port file and the printed line. Otherwise the file is
    // written first, so whoever waits for the line finds the file complete.
    QObject::connect(&server, &Listener::ready, &app, [&](const QHostAddress &host, quint16 port) {
        if (onListening) {
            if (!onListening(host, port))
                app.exit(1);
            return;
        }
        if (!options.portFile.isEmpty() && !writePortFile(options.portFile, port)) {
            printLine(stderr,
                      QStringLiteral("velmora-gateway: cannot write the port file \"%1\"").arg(options.portFile));
            app.exit(1);
            return;
        }
        printLine(stdout, QStringLiteral("velmora-gateway listening on %1").arg(hostAndPort(host, port)));
    });
    // The TLS port feeds the same Listener as the plain one, so both kinds of client come under
    // one set of limits and one store.
    if (tls) {
        QObject::connect(&tls->port(), &TlsPort::logLine, &app, log);
        server.serveTls(tls->port());
    }
    dispatcher.start();
    // With TLS the lines that name its certificate and port come first, so whoever waits for the
    // plain port's line knows both.
    if (tls && !announceTls(*tls, *config, options))
        return 1;
    // This can still fail after the earlier probe succeeded, since another process may have taken
    // the port in between.
    if (config->plainListen && !server.start(&why))
        return fail(
            QStringLiteral("cannot listen on %1: %2").arg(hostAndPort(config->listenHost, config->listenPort), why));
    const int status = app.exec();
    // Done after the event loop has ended but while the store and the backend still exist.
    dispatcher.flush();
    if (status == 0)
        printLine(stdout, QStringLiteral("velmora-gateway stopped"));
    return status;
}

} // namespace server
