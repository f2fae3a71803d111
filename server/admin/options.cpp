/*
 * Turns the program's arguments into one CommandLine value: help text, version text, settings for
 * a run, or a refusal with its reason. parseCommandLine declares the options, lets Qt split the
 * arguments, and answers help and version before readOptions looks at the other values.
 * readOptions fills Options, checks which options may stand together, and ends with readAccounts,
 * which gathers accounts from files and then from single entries. The helpers share one
 * convention: an empty string means success, and other text is the refusal, passed up until it
 * lands in CommandLine::text. Nothing is printed here and the process is not ended; the caller
 * acts on the action it gets back.
 */
#include "options.h"

#include "commands.h"
#include "config.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <array>
#include <utility>

namespace server {
namespace {

// Heads the help text as the parser's description. The line breaks are set by hand.
const char *const summary
    = "An SMS gateway for the Velmora client: it takes each send, charges the account's credits and hands the\n"
      "messages on to Kannel (or to an outbox file).";

// Follows Qt's option list in the help. The limits in it are typed out, not taken from the
// settings: "30 s" and "100", for instance, repeat idleTimeoutMs = 30000 and
// maxConnectionsPerAddress = 100 in GatewayConfig, so a changed default has to be changed here
// too. The text holds non-ASCII characters such as "…", which is why it goes through fromUtf8 when
// used.
const char *const details
    = "It answers each connection's request line (user=…&pass=…&smsto=…&smsmsg=…&smsfrom=…\n"
      "[&smsoperator=32F401&smstype=1][&flash] then \"|\", in Windows-1252) with the lines\n"
      "\"Connected to Velmora gateway\" and \"Processing request\", any progress lines\n"
      "(\"Progress: ...\", such as numbers left out), then one result line, each ended by CR LF,\n"
      "and closes the connection. Result lines:\n"
      "  00 Accepted, queued ok N Credits left   the message is queued; N credits are left\n"
      "  01 Invalid user name or password\n"
      "  01 Too many ..., try again later        too many logins wait for their check, or the\n"
      "                                          name failed too often in a row; nothing is taken\n"
      "  02 Not enough credits: N needed, M left\n"
      "  03 No usable recipient                  smsto is split at \",\"; a usable number has two\n"
      "                                          or more characters, only digits after an\n"
      "                                          optional leading \"+\"; other entries are skipped\n"
      "  03 No usable recipient: REASON          with [numbers]: every number was left out\n"
      "  04 Malformed request                    fields missing or out of order\n"
      "  04 Request too long                     more than 1 MiB without a \"|\"\n"
      "  05 Message could not be stored...       the store failed; nothing is taken\n"
      "  05 Too many large sends waiting...      8 sends of over 2,000 recipients wait to be\n"
      "                                          stored already; nothing is taken\n"
      "  06 Message cannot be sent: REASON       the message cannot be coded (a ringtone that\n"
      "                                          cannot be converted) or the sender breaks the\n"
      "                                          SMS rules (below); nothing is taken\n"
      "The sender is empty (the backend's own), a number of at most 15 digits after an optional\n"
      "\"+\", or a name of at most 11 letters and digits of the GSM 03.38 alphabet, with spaces\n"
      "between words. With [numbers] default-region every recipient is read as a telephone\n"
      "number of that country unless it has its country code (\"07700 900001\", \"+44 7700\n"
      "900001\" and \"00447700900001\" are one number): it goes out, is stored and reported in\n"
      "E.164 (+447700900001); one that cannot be a valid number is left out, named in a\n"
      "progress line and not charged; the same number twice in one request goes and is charged\n"
      "once. Without [numbers] recipients go out as received.\n"
      "A text or flash message costs 1 credit per SMS part and usable recipient, a ringtone 3 (a\n"
      "ringtone with the flash flag is a ringtone). Accepting is one transaction in the store:\n"
      "the password is checked, the credits debited and one row per recipient queued, and only\n"
      "then is the \"00\" line sent. Concurrent sends never spend more than the balance.\n"
      "A dispatcher hands queued rows to the delivery backend. The outbox backend (the default)\n"
      "adds each accepted message to the outbox as one JSON line: time accepted (UTC, ISO 8601),\n"
      "account, recipients, kind (text, flash or ringtone) and text (with %26 back to \"&\"). The\n"
      "outbox is readable by its owner only; a partial last line left by a crash is moved to\n"
      "OUTBOX.partial at start. A row that cannot be handed on is retried after a wait that\n"
      "doubles up to [delivery] retry-cap and expires after [delivery] expiry, credits back.\n"
      "A row caught mid hand-over by a kill is handed on again after a restart (at least once,\n"
      "never lost) and marked \"resent\" in the report.\n"
      "A connection that sends no whole request within [gateway] idle-timeout (30 s) is closed;\n"
      "one address may hold [gateway] max-connections-per-address (100) connections that have\n"
      "not yet sent one, on each port. All ports together hold at most half the descriptors\n"
      "left after 64; 8 password checks wait per address, 64 in all, and repeated failures\n"
      "are answered ever later, then refused for 60 s.\n"
      "Passwords are stored only as salted Argon2id hashes, and never printed or logged.\n"
      "\n"
      "With the kannel backend, Kannel's sms-service hands each incoming message to the [dlr] listen\n"
      "address (see kannel-config below); it is stored with its effect before Kannel hears it was\n"
      "taken. A message that is one [inbound] opt-out keyword (STOP by default) stops the account\n"
      "that last sent to the number within [inbound] attribution-window, else every account: its\n"
      "queued messages to the number become suppressed, credits back, and later sends leave the\n"
      "number out, charge nothing for it and say so first: \"Progress: 1 of 2 numbers was left\n"
      "out: they asked to receive no more messages\" (\"03 No usable recipient: ...\" when none is\n"
      "left). An opt-in keyword (START) lifts it; HELP gets the help text. Confirmations are free,\n"
      "at most once a day per number and keyword.\n"
      "\n"
      "On start it prints the outbox file and the accounts, then the line\n"
      "\"velmora-gateway listening on HOST:PORT\" with the real port (before it, with a TLS port,\n"
      "the certificate's subject, SHA-256 fingerprint and end date, and \"velmora-gateway listening\n"
      "with TLS on HOST:PORT\"). Inside TLS the request and reply lines are the same. A TLS handshake\n"
      "that fails, or is not done within the idle limit, is closed and logged once with the peer's\n"
      "address. SIGHUP reads the certificate and key again for the connections that follow; when\n"
      "they cannot be used, the gateway keeps the pair it has and says why. SIGINT or SIGTERM end\n"
      "it cleanly. Exit status: 0 after a signal, 1 when it cannot start, 2 for a bad command line.";

// Appends only after the whole text has been parsed, so a file with one bad entry adds nothing to
// the list.
QString readAccountsFile(const QString &path, QList<Account> &accounts)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read accounts file \"%1\": %2").arg(path, file.errorString());
    QString why;
    const std::optional<QList<Account>> read = parseAccountsText(QString::fromUtf8(file.readAll()), &why);
    if (!read)
        return QStringLiteral("accounts file \"%1\", %2").arg(path, why);
    accounts.append(*read);
    return {};
}

// Order matters: files in the order given, then the single entries, then the check for duplicates
// over all of them. After a refusal the list may still hold accounts read before the failure, so
// it means something only when the returned string is empty.
QString readAccounts(const QCommandLineParser &parser, QList<Account> &accounts)
{
    // values() gives one entry per repetition of the option and an empty list when it was not
    // given, so several files may be named and none is fine too.
    for (const QString &path : parser.values(QStringLiteral("accounts"))) {
        const QString why = readAccountsFile(path, accounts);
        if (!why.isEmpty())
            return why;
    }
    for (const QString &entry : parser.values(QStringLiteral("account"))) {
        QString why;
        const std::optional<Account> account = parseAccount(entry, &why);
        if (!account)
            return QStringLiteral("--account: %1").arg(why);
        accounts.append(*account);
    }
    // Runs after both loops so that a name given once in a file and once with --account is caught
    // as well. Each entry is compared with those before it: for the names a, b, a the match comes
    // at i = 2, j = 0. The work grows with the square of the list, 499,500 comparisons for 1,000
    // accounts.
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        for (qsizetype j = 0; j < i; ++j) {
            // The comparison is exact and case-sensitive, so "anna" and "Anna" count as two
            // accounts.
            if (accounts.at(i).name == accounts.at(j).name)
                return QStringLiteral("account \"%1\" is given twice").arg(accounts.at(i).name);
        }
    }
    // An empty list gets here too: having no accounts at all is not refused at this point.
    return {};
}

// Stops at the first problem, so the order of the checks decides which message the user sees when
// several things are wrong. Options may be partly filled by then.
QString readOptions(const QCommandLineParser &parser, Options &options)
{
    // The program takes options only. A stray word is refused rather than ignored, and only the
    // first one is named; the program name is not among the positional arguments.
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst());
    const QString listen = parser.value(QStringLiteral("listen"));
    options.listenGiven = parser.isSet(QStringLiteral("listen"));
    options.outboxGiven = parser.isSet(QStringLiteral("outbox"));
    options.configPath = parser.value(QStringLiteral("config"));
    // An empty configPath stands for "no configuration file", so "--config=" has to be refused
    // here; otherwise it would pass for a run without one.
    if (parser.isSet(QStringLiteral("config")) && options.configPath.isEmpty())
        return QStringLiteral("--config needs a file name");
    if (!options.configPath.isEmpty()
        && (parser.isSet(QStringLiteral("account")) || parser.isSet(QStringLiteral("accounts"))))
        return QStringLiteral(
            "--account and --accounts make an in-memory store; with --config use velmora-gateway account add");
    // parseListen is called only when the option was given, which leaves the default host and port
    // in Options untouched otherwise.
    if (options.listenGiven && !parseListen(listen, options.host, options.port))
        return QStringLiteral(
                   "--listen wants HOST:PORT (an IP address or localhost, a port from 0 to 65535), not \"%1\"")
            .arg(listen);
    // Without this guard the empty value of an absent option would overwrite the default file
    // name. With it, the test below is true only for an explicitly empty name, as in "--outbox=".
    if (parser.isSet(QStringLiteral("outbox")))
        options.outboxPath = parser.value(QStringLiteral("outbox"));
    if (options.outboxPath.isEmpty())
        return QStringLiteral("--outbox needs a file name");
    const QString tlsListen = parser.value(QStringLiteral("tls-listen"));
    // This flag, not the port, says whether TLS was asked for: tlsPort is 0 by default, and 0 is
    // also a port that parseListen accepts.
    options.tlsListenGiven = parser.isSet(QStringLiteral("tls-listen"));
    if (options.tlsListenGiven && !parseListen(tlsListen, options.tlsHost, options.tlsPort))
        return QStringLiteral("--tls-listen wants HOST:PORT, not \"%1\"").arg(tlsListen);
    options.certificateFile = parser.value(QStringLiteral("certificate"));
    options.privateKeyFile = parser.value(QStringLiteral("private-key"));
    // Looks at whether the options were given, not at their values, so "--certificate=" without
    // --tls-listen is refused as well.
    const bool tlsFiles = parser.isSet(QStringLiteral("certificate")) || parser.isSet(QStringLiteral("private-key"));
    // Together with the next check this makes the three TLS options all or nothing: --tls-listen
    // with only --certificate fails here, and --private-key alone fails below. The files
    // themselves are not opened.
    if (options.tlsListenGiven && (options.certificateFile.isEmpty() || options.privateKeyFile.isEmpty()))
        return QStringLiteral("--tls-listen needs --certificate and --private-key");
    if (!options.tlsListenGiven && tlsFiles)
        return QStringLiteral("--certificate and --private-key go with --tls-listen");
    options.portFile = parser.value(QStringLiteral("port-file"));
    if (parser.isSet(QStringLiteral("port-file")) && options.portFile.isEmpty())
        return QStringLiteral("--port-file needs a file name");
    // Comes last so that account files are read only once every other option has been accepted.
    // Its reason, or its empty string, becomes this function's own result.
    return readAccounts(parser, options.accounts);
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(summary));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // The third string of an entry makes the option take a value; without it Qt would treat the
    // option as a plain switch. The names must match the ones readOptions and readAccounts ask
    // for, since they are looked up as strings.
    parser.addOptions({
        {QStringLiteral("config"),
         QStringLiteral("Run from the configuration FILE (keys below): a lasting store, accounts added with the "
                        "account command. Without it the store is in memory and lives as long as the gateway."),
         QStringLiteral("FILE")},
        {QStringLiteral("listen"),
         QStringLiteral("Listen on HOST:PORT (default 127.0.0.1:743, or [gateway] listen); port 0 picks a free port. "
                        "The protocol carries passwords in clear text: listen on loopback or a trusted network only."),
         QStringLiteral("HOST:PORT")},
        {QStringLiteral("tls-listen"),
         QStringLiteral("Serve the protocol inside TLS on HOST:PORT too (or [gateway] tls-listen); without --listen "
                        "(and without [gateway] listen) only TLS is served."),
         QStringLiteral("HOST:PORT")},
        {QStringLiteral("certificate"),
         QStringLiteral("The TLS certificate chain, a PEM FILE (or [gateway] certificate)."), QStringLiteral("FILE")},
        {QStringLiteral("private-key"),
         QStringLiteral("The TLS private key, a PEM FILE readable by its owner only (or [gateway] private-key)."),
         QStringLiteral("FILE")},
        {QStringLiteral("account"), QStringLiteral("Add an account to the in-memory store; may be repeated."),
         QStringLiteral("NAME:PASSWORD:CREDITS")},
        {QStringLiteral("accounts"),
         QStringLiteral("Add the accounts of FILE (UTF-8), one NAME:PASSWORD:CREDITS a line; blank lines and lines "
                        "starting with # are skipped."),
         QStringLiteral("FILE")},
        {QStringLiteral("outbox"),
         QStringLiteral("Append accepted messages to FILE (default velmora-outbox.jsonl in the current folder, or "
                        "[delivery] outbox)."),
         QStringLiteral("FILE")},
        {QStringLiteral("port-file"), QStringLiteral("Write the port number to FILE once listening."),
         QStringLiteral("FILE")},
    });

    // The action starts as Fail, so a refusal needs only its text; each successful path has to set
    // another action.
    CommandLine result;
    // parse() reports errors back, where process() would print them and exit. It comes before the
    // help test, so "--help" beside an unknown option is refused.
    if (!parser.parse(arguments)) {
        result.text = parser.errorText();
        return result;
    }
    // Help wins when both help and version are asked for. Both return before readOptions, so
    // "--help --listen nonsense" still shows the help and no account file is read.
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::ShowHelp;
        result.text = parser.helpText() + u'\n' + QString::fromUtf8(details)
            + QStringLiteral(
                          "\n\nThe configuration file (--config) is INI: a key in a [section], one a line. Relative\n"
                          "paths in it are relative to the file. Times take a unit: ms, s, m, h or d.\n\n"
                          "Configuration:\n")
            + configKeysHelp() + u'\n' + storeCommandsHelp();
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::ShowVersion;
        // The version comes from the application object, so it has to be set there before this
        // call.
        result.text = QStringLiteral("velmora-gateway %1\n").arg(QCoreApplication::applicationVersion());
        return result;
    }
    // The text serves as verdict and message at once: empty turns the action into Run, anything
    // else leaves it at Fail with the reason already in place.
    result.text = readOptions(parser, result.options);
    if (result.text.isEmpty())
        result.action = CommandLine::Action::Run;
    return result;
}

} // namespace server
