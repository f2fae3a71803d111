/*
 * Reads the gateway's store commands from the command line and carries them out on the store that
 * the configuration names. parseStoreCommand only turns words and options into a StoreCommand; it
 * opens neither the configuration nor the store. runStoreCommand then reads the configuration,
 * gets a new account's password, changes user where needed and opens the store, in that order, and
 * runOnStore picks the work by the command's verb. A bad command line comes back as no value with
 * the reason in why, while a command that fails while running prints its reason to stderr and ends
 * with status 1.
 */
#include "commands.h"

#include "accounts.h"
#include "auth/passwords.h"
#include "coding/phonenumbers.h"
#include "config.h"
#include "helptext.h"
#include "kannel/inboundrequest.h"
#include "ledger/store.h"
#include "report.h"

#include "common/printable.h"
#include "common/terminal.h"

#include <QCommandLineParser>

#include <QFileInfo>

#include <cstdio>
#include <limits>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace server {
namespace {

void printOut(const QString &text)
{
    common::print(stdout, text);
}

// Adds the program's name in front and the line end behind, so callers pass a bare sentence
// without either.
void printError(const QString &line)
{
    common::print(stderr, QStringLiteral("velmora-gateway: %1\n").arg(line));
}

// Takes -2147483647 to 2147483647, or 0 to 2147483647 without allowNegative. The range is the same
// on both sides, so -2147483648 is refused although 32 bits could hold it. A leading "+" is
// refused as well, which toLongLong alone would accept. Empty text fails the conversion, and that
// is how a missing --credits is noticed.
std::optional<qint64> parseWhole(const QString &text, bool allowNegative)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || text.startsWith(u'+') || (!allowNegative && value < 0) || value > std::numeric_limits<qint32>::max()
        || value < -qint64(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return value;
}

// A date alone, such as 2026-01-31, stands for the start of that day in local time. startOfDay is
// used and not 00:00, as some time zones skip midnight when their clocks change and the day then
// begins later.
std::optional<QDateTime> parseSince(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (date.isValid())
            time = date.startOfDay();
    }
    if (!time.isValid())
        return std::nullopt;
    return time;
}

// The password of a new account: a file, the environment, or a prompt that does not echo.
std::optional<QString> newPassword(const StoreCommand &command, QString *why)
{
    // A named file settles the matter: when it cannot be read the command fails, and neither the
    // environment nor the prompt is tried in its place. A warning about the file is only printed;
    // the password read from it is still used.
    if (!command.passwordFile.isEmpty()) {
        const std::optional<QString> read = common::readPasswordFile(command.passwordFile);
        if (!read)
            *why = QStringLiteral("cannot read the password file \"%1\"").arg(command.passwordFile);
        else if (const QString warning = common::passwordFileWarning(command.passwordFile); !warning.isEmpty())
            printError(warning);
        return read;
    }
    const QByteArray environment = qgetenv("VELMORA_GATEWAY_PASSWORD");
    // qgetenv gives an empty array both for an unset variable and for one set to nothing, so an
    // empty variable leads on to the prompt and is not taken as an empty password.
    if (!environment.isEmpty())
        return QString::fromLocal8Bit(environment);
    if (!common::standardInputIsTerminal()) {
        *why = QStringLiteral("no password: give --password-file, set VELMORA_GATEWAY_PASSWORD, or run on a terminal");
        return std::nullopt;
    }
    const std::optional<QString> first
        = common::promptPassword(QStringLiteral("Password for %1: ").arg(command.name), 300);
    // The second prompt appears only when the first gave a password, so giving up at the first one
    // does not lead to another question.
    const std::optional<QString> second = first ? common::promptPassword(QStringLiteral("Again: "), 300) : std::nullopt;
    // A prompt that gave nothing ends the same way as two different entries. The order of the
    // tests matters: both values are known to exist before they are dereferenced and compared.
    if (!first || !second || *first != *second) {
        *why = QStringLiteral("the passwords were not the same");
        return std::nullopt;
    }
    return first;
}

// Makes the account with command.amount as its first balance and prints the name and that balance,
// such as "demo 100". The password arrives already read, because it has to be taken before the
// process changes user.
int addAccount(Store &store, const StoreCommand &command, const std::optional<QString> &password)
{
    if (!password)
        return 1;
    // Comparing with trimmed() catches any white space at either end, so a password ending in a
    // tab is refused too. The test applies to all three sources of a password, since newPassword
    // itself does not look at the content.
    if (password->isEmpty() || password->contains(u'|') || *password != password->trimmed()) {
        // The client trims the password and turns "|" into a space: such a password could never log in.
        printError(QStringLiteral("a password must not be empty, hold \"|\" or start or end with a space"));
        return 1;
    }
    const QByteArray hash = hashPassword(*password);
    // An empty hash is how hashPassword reports failure. It has to be caught before the store is
    // touched, or an account would be written with no usable password.
    if (hash.isEmpty()) {
        printError(QStringLiteral("cannot hash the password (out of memory?)"));
        return 1;
    }
    switch (store.books().addAccount(command.name, hash, command.amount)) {
    case Books::Change::Done:
        printOut(QStringLiteral("%1 %2\n").arg(command.name).arg(command.amount));
        return 0;
    case Books::Change::Exists:
        printError(QStringLiteral("account \"%1\" exists already").arg(command.name));
        return 1;
    default:
        printError(QStringLiteral("cannot add the account: %1").arg(store.lastError()));
        return 1;
    }
}

// Run by root on a SQLite store in a folder that another user owns (the service's
// /var/lib/velmora-gateway), a command acts as that user: every file it makes there (the store on first
// use, its write-ahead log) then belongs to the service, which could not open a file of root's.
bool actAsStoreOwner(const StoreSettings &store, QString *why)
{
    // True means that the command may go on, not that the user was changed. Only root can take on
    // another user, and only a SQLite file store has a folder whose owner matters; an in-memory
    // store leaves no files behind.
    if (::geteuid() != 0 || store.driver != StoreSettings::Driver::Sqlite || store.path == u":memory:")
        return true;
    struct stat folder {
    };
    // The folder counts, not the store file, which may not exist yet on first use. For
    // /var/lib/velmora-gateway/a.db this gives /var/lib/velmora-gateway, and a relative path is
    // resolved against the current directory.
    const QByteArray path = QFile::encodeName(QFileInfo(store.path).absolutePath());
    // A folder that cannot be examined is not treated as a failure here: the command goes on as
    // root, and opening the store follows. A folder that root owns needs no change of user.
    if (::stat(path.constData(), &folder) != 0 || folder.st_uid == 0)
        return true;
    const passwd *owner = ::getpwuid(folder.st_uid);
    if (!owner) {
        *why = QStringLiteral("the store's folder belongs to user %1, who is unknown").arg(folder.st_uid);
        return false;
    }
    // The order is essential. Setting the groups needs root's rights, which setuid gives up, so
    // setuid comes last. initgroups replaces root's supplementary groups, which the process would
    // otherwise keep after the change. Called by root, setuid changes the real, effective and
    // saved user together, so there is no way back for the rest of the process.
    if (::initgroups(owner->pw_name, owner->pw_gid) != 0 || ::setgid(owner->pw_gid) != 0
        || ::setuid(owner->pw_uid) != 0) {
        *why = QStringLiteral("cannot act as %1, who owns the store's folder")
                   .arg(QString::fromLocal8Bit(owner->pw_name));
        return false;
    }
    return true;
}

// Each row printed as it is read, so a report of any length needs the memory of one row. Rows
// printed before a read fails stay printed; the failure still ends the command with an error.
bool printReport(Store &store, const StoreCommand &command)
{
    // One table object serves the header, the rows and the footer. The footer is given no rows, so
    // its totals can only come from the line calls made on this same object.
    ReportTable table;
    QByteArray chunk;
    const auto flush = [&chunk] {
        std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stdout);
        chunk.clear();
    };
    if (!command.json)
        printOut(table.header());
    // The row callback only adds to chunk; the store drives the loop. JSON output is passed on as
    // the bytes reportJsonLine made, while table lines are converted to the locale's encoding
    // first.
    const bool read
        = store.books().eachReportRow(command.name, command.since, command.state, [&](const ReportRow &row) {
              if (command.json)
                  chunk += reportJsonLine(row);
              else
                  chunk += table.line(row).toLocal8Bit();
              // Rows are gathered and written once 64 KiB or more have come together, which spares
              // a write for each row. Whatever is left at the end goes out with the flush after
              // the loop, also when the read failed.
              if (chunk.size() >= 64 * 1024)
                  flush();
              return true;
          });
    flush();
    std::fflush(stdout);
    // The footer sums up a whole report, so it is left out when the read broke off. JSON output
    // gets neither header nor footer, which keeps each line an object for the program that reads
    // it.
    if (read && !command.json)
        printOut(table.footer());
    return read;
}

// An empty account name stands for an opt-out from every account, and the list shows it as "*".
QString accountShown(const QString &account)
{
    return account.isEmpty() ? QStringLiteral("*") : account;
}

// Takes its own copy of the command, because the number may be replaced by its E.164 form before
// the store is asked. Without [numbers] in the configuration the number goes to the store as it
// was typed.
int runOptOut(Store &store, StoreCommand command, const GatewayConfig &config)
{
    using Verb = StoreCommand::Verb;
    Inbox &inbox = store.inbox();
    // Matched as the store keeps numbers: in E.164 with [numbers].
    if (config.numbers.used() && !command.number.isNull()) {
        const std::optional<QString> e164 = toE164(command.number, config.numbers.defaultRegion);
        if (!e164) {
            printError(QStringLiteral("\"%1\" is not a valid number for %2")
                           .arg(command.number, config.numbers.defaultRegion));
            return 1;
        }
        command.number = *e164;
    }
    if (command.verb == Verb::OptOutList) {
        // Without NUMBER or --account the matching string is still null here, as parseOptOut
        // refuses empty values for both. Null therefore means that the user did not narrow the
        // list.
        const std::optional<QList<OptOutEntry>> entries = inbox.optOuts(command.number, command.name);
        if (!entries) {
            printError(QStringLiteral("the store failed: %1").arg(store.lastError()));
            return 1;
        }
        for (const OptOutEntry &entry : *entries)
            printOut(QStringLiteral("%1 %2 %3 %4\n")
                         .arg(entry.number, accountShown(entry.account), entry.since.toUTC().toString(Qt::ISODate),
                              entry.message > 0 ? QStringLiteral("message %1").arg(entry.message)
                                                : QStringLiteral("operator")));
        return 0;
    }
    // Leaving out --account means every account, which is passed on as an empty name that is not
    // null. An empty name cannot come from the user, since parseOptOut refuses --account with an
    // empty value.
    const QString account = command.name.isNull() ? QStringLiteral("") : command.name;
    // Three outcomes: no value when the store failed, false when there was nothing to change, true
    // when something changed.
    const std::optional<bool> changed = command.verb == Verb::OptOutAdd ? inbox.addOptOut(command.number, account)
                                                                        : inbox.removeOptOut(command.number, account);
    if (!changed) {
        printError(QStringLiteral("the store failed: %1").arg(store.lastError()));
        return 1;
    }
    // Adding succeeds whether or not it changed anything. A removal that found nothing ends with
    // status 1, so a mistyped number or account does not pass for a lifted opt-out.
    if (!*changed && command.verb == Verb::OptOutRemove) {
        printError(QStringLiteral("no opt-out of %1 for %2")
                       .arg(command.number,
                            account.isEmpty() ? QStringLiteral("every account")
                                              : QStringLiteral("account \"%1\"").arg(account)));
        return 1;
    }
    return 0;
}

// The sms-service group for kannel.conf: every incoming message (keyword default) to the gateway's
// inbound URL; Kannel sends no answer of its own (max-messages 0), the gateway does.
int printKannelConfig(Store &store, const GatewayConfig &config)
{
    // Both checks come before any output, so a failing command whose output is appended to
    // kannel.conf adds nothing to that file.
    if (config.dlrPort == 0) {
        printError(QStringLiteral("[dlr] listen names no port: Kannel could not find the gateway; give one, such as "
                                  "127.0.0.1:7431"));
        return 1;
    }
    const std::optional<QByteArray> token = store.queue().reportToken();
    if (!token) {
        printError(QStringLiteral("cannot read the gateway's secret from the store: %1").arg(store.lastError()));
        return 1;
    }
    // Kannel ends a group at a blank line: the one in front keeps this group apart from whatever the
    // file it is appended to ends with.
    printOut(QStringLiteral("\n# Incoming messages to velmora-gateway (%1). The URL holds the gateway's secret:\n"
                            "# keep kannel.conf readable by Kannel only.\n"
                            "group = sms-service\n"
                            "keyword = default\n"
                            "catch-all = true\n"
                            "max-messages = 0\n"
                            "concatenation = true\n"
                            "get-url = \"%2\"\n")
                 .arg(config.file,
                      QString::fromLatin1(inboundGetUrl(config.dlrHost, config.dlrPort, *token, config.dlrTls()))));
    return 0;
}

int runOnStore(Store &store, const StoreCommand &command, const GatewayConfig &config,
               const std::optional<QString> &password)
{
    using Verb = StoreCommand::Verb;
    // Starts as Failed for the verbs that never set it. Each case either returns its own status or
    // breaks to the shared error report at the end; a report that cannot be read, for instance,
    // arrives there still as Failed and gets the store's error message.
    Books::Change change = Books::Change::Failed;
    switch (command.verb) {
    case Verb::AccountAdd:
        return addAccount(store, command, password);
    case Verb::AccountCredit: {
        // No value means that the credits were not added, and change then tells a missing account
        // from a failed store.
        const std::optional<qint64> balance = store.books().addCredits(command.name, command.amount, &change);
        if (balance) {
            printOut(QStringLiteral("%1 %2\n").arg(command.name).arg(*balance));
            return 0;
        }
        break;
    }
    case Verb::AccountRemove:
        change = store.books().removeAccount(command.name);
        // A successful removal prints nothing; only the exit status tells.
        if (change == Books::Change::Done)
            return 0;
        break;
    case Verb::AccountList: {
        const std::optional<QList<AccountEntry>> accounts = store.books().accounts();
        if (!accounts)
            break;
        // Names made before they were checked may hold anything: shown escaped.
        for (const AccountEntry &account : *accounts)
            printOut(QStringLiteral("%1 %2\n").arg(common::escapeControls(account.name)).arg(account.credits));
        return 0;
    }
    // runStoreCommand answers Help before it opens a store, so this case only completes the
    // switch.
    case Verb::Help:
        break;
    case Verb::OptOutList:
    case Verb::OptOutAdd:
    case Verb::OptOutRemove:
        return runOptOut(store, command, config);
    case Verb::KannelConfig:
        return printKannelConfig(store, config);
    case Verb::Report: {
        if (command.inbound) {
            // Unlike printReport, this holds all the rows in memory before the first one is
            // printed, so a --since also limits how much is loaded.
            const std::optional<QList<InboundRow>> rows = store.inbox().inbound(command.since);
            if (!rows)
                break;
            if (command.json)
                std::fputs(inboundJsonLines(*rows).constData(), stdout);
            else
                printOut(inboundTable(*rows));
            return 0;
        }
        if (printReport(store, command))
            return 0;
        break;
    }
    }
    // A missing account is tested first, because the store itself worked and its last error would
    // say nothing useful. The name is escaped since only the names of new accounts are checked, so
    // this one may hold control characters.
    if (change == Books::Change::Missing)
        printError(QStringLiteral("no account \"%1\"").arg(common::escapeControls(command.name)));
    else if (store.damaged())
        printError(QStringLiteral("the store failed: %1. The store is damaged. %2")
                       .arg(store.lastError(), store.recoveryAdvice()));
    else
        printError(QStringLiteral("the store failed: %1").arg(store.lastError()));
    return 1;
}

} // namespace

// Looks only at the first word after the program's name. An option placed before it hides the
// command: "--config FILE account list" is not recognised here, while "account list --config FILE"
// is.
bool isStoreCommand(const QStringList &arguments)
{
    return arguments.size() > 1
        && (arguments.at(1) == u"account" || arguments.at(1) == u"report" || arguments.at(1) == u"optout"
            || arguments.at(1) == u"kannel-config");
}

QString defaultConfigPath()
{
    // The macro has to expand to a string literal, since QStringLiteral builds its text at compile
    // time.
    return QStringLiteral(VELMORA_GATEWAY_CONFIG);
}

// Written by hand and not taken from the option parser, whose options are declared without
// descriptions. A change to the words, options or limits accepted by parseStoreCommand therefore
// has to be repeated here.
QString storeCommandsHelp()
{
    QString text = QStringLiteral(
                       "The commands below work on the store that a configuration file names: --config FILE, or\n"
                       "without it %1 (the service's own). Run as root on a store in a\n"
                       "folder that another user owns (the service's), they act as that user, so the files they make\n"
                       "stay theirs.\n\n"
                       "Commands:\n")
                       .arg(defaultConfigPath());
    text += taggedHelp(QStringLiteral("account add NAME --credits N [--config FILE] [--password-file FILE]"),
                       QStringLiteral("Adds an account with N credits. The password comes from --password-file (its "
                                      "first line), else from the environment variable VELMORA_GATEWAY_PASSWORD, else "
                                      "from a prompt that does not echo; never from the command line. It is stored "
                                      "only as a salted Argon2id hash."));
    text += taggedHelp(QStringLiteral("account credit NAME N [--config FILE]"),
                       QStringLiteral("Adds N credits (N may be negative; the balance stops at 0) and prints the new "
                                      "balance."));
    text += taggedHelp(QStringLiteral("account list [--config FILE]"),
                       QStringLiteral("One line per account: its name, then its balance."));
    text += taggedHelp(QStringLiteral("account remove NAME [--config FILE]"), QStringLiteral("Removes the account."));
    text += taggedHelp(
        QStringLiteral("report [--config FILE] [--account NAME] [--since ISO-TIME] [--state STATE] [--json]"),
        QStringLiteral("One row per message and recipient, within 120 columns: time accepted (UTC), the message's "
                       "number, account, sender, recipient, credits charged for that recipient, state (queued, "
                       "submitted, delivered, failed, expired, unknown, suppressed: not sent as the number asked for "
                       "no more messages, credits back; \"*\" marks a row handed on again because the "
                       "gateway stopped while handing it on, which may arrive twice), the reason as a person reads it "
                       "(\"UNDELIV err 001\" from a delivery receipt) and the start of the text; then the rows and "
                       "credits per state. --state shows the rows in one state only. --json prints one object a line "
                       "with the keys time, message, account, sender, recipient, kind, coding, parts, credits, state, "
                       "reason (as Kannel gave it), updated, resent and text. Times are UTC; --since without a time "
                       "zone is local time."));
    text += taggedHelp(QStringLiteral("report --inbound [--config FILE] [--since ISO-TIME] [--json]"),
                       QStringLiteral("One row per incoming message: time received (UTC), the number it came from, "
                                      "the number it was written to, what it was (reply, stop, start or help), its "
                                      "effect (the account an opt-out or opt-in concerns, or \"all accounts\"; how "
                                      "many queued messages it suppressed; \"answered\" when a confirmation was "
                                      "queued) and its text. --json prints one object a line with the keys id, time, "
                                      "from, to, text, sent, action, account, answered and suppressed."));
    text += taggedHelp(QStringLiteral("optout list [NUMBER] [--account NAME] [--config FILE]"),
                       QStringLiteral("One line per opt-out: the number, the account it stops (\"*\": every "
                                      "account), since when (UTC) and the incoming message that asked for it "
                                      "(\"operator\" when added by hand)."));
    text += taggedHelp(QStringLiteral("optout add NUMBER [--account NAME] [--config FILE]"),
                       QStringLiteral("Stops the account (without --account: every account) from reaching the number: "
                                      "sends to it leave the number out and charge nothing for it, and its messages "
                                      "still queued become suppressed, their credits given back. The number is "
                                      "matched as the gateway stores it."));
    text += taggedHelp(QStringLiteral("optout remove NUMBER [--account NAME] [--config FILE]"),
                       QStringLiteral("Lifts that opt-out."));
    text += taggedHelp(QStringLiteral("kannel-config [--config FILE]"),
                       QStringLiteral("Prints the sms-service group that sends Kannel's incoming messages to the "
                                      "gateway ([dlr] listen, with the store's secret in its URL), ready to append "
                                      "to kannel.conf."));
    text += taggedHelp(QStringLiteral("account --help, report --help, optout --help"), QStringLiteral("This text."));
    // The list covers the whole program. runStoreCommand gives only 0 or 1; when parseStoreCommand
    // returns no command, choosing status 2 is up to its caller.
    text += QStringLiteral("\nExit status:\n");
    text += taggedHelp(QStringLiteral("0"),
                       QStringLiteral("the gateway ended after SIGINT or SIGTERM; a command did "
                                      "what it was asked"));
    text += taggedHelp(QStringLiteral("1"),
                       QStringLiteral("the gateway could not start, or a command failed (no such "
                                      "account, the store failed)"));
    text += taggedHelp(QStringLiteral("2"), QStringLiteral("a bad command line"));
    return text;
}

namespace {

// Reads the rest of an optout command. The caller has already set configPath in command and passes
// its own option check as only, so a wrong option is reported in the same words as for the other
// commands.
template<typename Only>
std::optional<StoreCommand> parseOptOut(const QStringList &words, const QCommandLineParser &parser, const Only &only,
                                        StoreCommand &command, QString *why)
{
    const QString verb = words.value(1);
    const bool list = verb == u"list";
    // The word count includes "optout" itself: "optout list" has two words, "optout list NUMBER"
    // and "optout add NUMBER" have three. Only list may go without a number.
    if (!(list && words.size() <= 3) && !((verb == u"add" || verb == u"remove") && words.size() == 3)) {
        *why = QStringLiteral("optout commands: list [NUMBER], add NUMBER, remove NUMBER, each with [--account NAME]");
        return std::nullopt;
    }
    if (!only({"account"}))
        return std::nullopt;
    command.verb = list  ? StoreCommand::Verb::OptOutList
        : verb == u"add" ? StoreCommand::Verb::OptOutAdd
                         : StoreCommand::Verb::OptOutRemove;
    if (words.size() == 3)
        command.number = words.at(2).trimmed();
    // Tested after trimming, so a number made of blanks is an error. For list it would otherwise
    // look much like a request for all numbers.
    if (words.size() == 3 && command.number.isEmpty()) {
        *why = QStringLiteral("an opt-out needs a number");
        return std::nullopt;
    }
    // isSet tells an option left out from one given an empty value. Left out, the name stays null
    // and means every account; given but empty, as from an unset shell variable, it is refused so
    // that the command does not silently widen to everyone.
    if (parser.isSet(QStringLiteral("account"))) {
        command.name = parser.value(QStringLiteral("account"));
        if (command.name.isEmpty()) {
            *why = QStringLiteral("--account needs a name");
            return std::nullopt;
        }
    }
    return command;
}

// --since, when given, into command.since; false, with why set, for a value that is not a time.
bool readSince(const QCommandLineParser &parser, StoreCommand &command, QString *why)
{
    // Leaving the option out is a success too, and command.since then keeps its initial value.
    if (!parser.isSet(QStringLiteral("since")))
        return true;
    const QString text = parser.value(QStringLiteral("since"));
    const std::optional<QDateTime> since = parseSince(text);
    if (!since) {
        *why = QStringLiteral("--since wants an ISO 8601 time such as 2026-01-31T12:00:00Z, not \"%1\"").arg(text);
        return false;
    }
    command.since = *since;
    return true;
}

} // namespace

// The caller must pass a why that is not null and holds an empty string: several branches write
// their general message only while it is empty, so old text in it would hide the real reason.
std::optional<StoreCommand> parseStoreCommand(const QStringList &arguments, QString *why)
{
    QCommandLineParser parser;
    // One parser knows the options of all commands, so an option that exists but belongs to
    // another command passes the parser and is refused later by only.
    parser.addOptions({
        {QStringLiteral("config"), QString(), QStringLiteral("FILE")},
        {QStringLiteral("credits"), QString(), QStringLiteral("N")},
        {QStringLiteral("password-file"), QString(), QStringLiteral("FILE")},
        {QStringLiteral("account"), QString(), QStringLiteral("NAME")},
        {QStringLiteral("since"), QString(), QStringLiteral("ISO-TIME")},
        {QStringLiteral("json"), QString()},
        {QStringLiteral("state"), QString(), QStringLiteral("STATE")},
        {QStringLiteral("inbound"), QString()},
        {{QStringLiteral("help"), QStringLiteral("h")}, QString()},
    });
    // "account credit demo -5": a negative amount is a value, not an option.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    QStringList args = arguments;
    // An argument starting with "-" and a digit gets a marker in front, so the parser no longer
    // sees an option. In "account credit demo -5" the last word becomes "\x01-5", the parser keeps
    // it as a plain word, and the loop below takes the marker off again, which leaves "-5" for
    // parseWhole. A lone "-" and options such as --json stay as they are. Counting from 1 skips
    // the program's name.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i).size() > 1 && args.at(i).startsWith(u'-') && args.at(i).at(1).isDigit())
            args[i] = QStringLiteral("\x01") + args.at(i);
    }
    if (!parser.parse(args)) {
        *why = parser.errorText();
        return std::nullopt;
    }
    QStringList words = parser.positionalArguments();
    for (QString &word : words) {
        if (word.startsWith(u'\x01'))
            word.remove(0, 1);
    }
    StoreCommand command;
    // Help goes before all checks of words and values, so "account nonsense --help" still shows
    // the text. An unknown option has already failed in the parser by then. configPath can stay
    // unset, as help needs no configuration.
    if (parser.isSet(QStringLiteral("help"))) {
        command.verb = StoreCommand::Verb::Help;
        return command;
    }
    command.configPath = parser.value(QStringLiteral("config"));
    // A --config with an empty value is an error and does not fall back to the default. Otherwise
    // a script with an unset variable would quietly work on the service's own store.
    if (parser.isSet(QStringLiteral("config")) && command.configPath.isEmpty()) {
        *why = QStringLiteral("--config needs a file name");
        return std::nullopt;
    }
    if (command.configPath.isEmpty())
        command.configPath = defaultConfigPath();
    // Checks that every option given is one the command knows; --config goes with all of them. It
    // writes the reason itself, and callers run it after their test of the word count, so why
    // stays empty when the words were wrong and they add their own usage message.
    const auto only = [&](const QStringList &allowed) {
        for (const QString &option : parser.optionNames()) {
            if (option != u"config" && !allowed.contains(option)) {
                *why = QStringLiteral("--%1 does not go with %2").arg(option, words.mid(0, 2).join(u' '));
                return false;
            }
        }
        return true;
    };
    const QString verb = words.value(1);
    if (words.value(0) == u"kannel-config") {
        // "kannel-config extra" fails on the count, only is not run, and the general message is
        // used. "kannel-config --json" fails in only, whose more exact message is kept.
        if (words.size() != 1 || !only({})) {
            if (why->isEmpty())
                *why = QStringLiteral("kannel-config takes no other words");
            return std::nullopt;
        }
        command.verb = StoreCommand::Verb::KannelConfig;
        return command;
    }
    if (words.value(0) == u"optout")
        return parseOptOut(words, parser, only, command, why);
    // Has to come before the plain report, which does not allow --inbound. In turn --account and
    // --state are refused here, as the listing of incoming messages has no such filter.
    if (words.value(0) == u"report" && parser.isSet(QStringLiteral("inbound"))) {
        if (words.size() != 1 || !only({"inbound", "since", "json"})) {
            if (why->isEmpty())
                *why = QStringLiteral("report --inbound takes no other words");
            return std::nullopt;
        }
        command.verb = StoreCommand::Verb::Report;
        command.inbound = true;
        command.json = parser.isSet(QStringLiteral("json"));
        if (!readSince(parser, command, why))
            return std::nullopt;
        return command;
    }
    if (words.value(0) == u"report") {
        if (words.size() != 1 || !only({"account", "since", "json", "state"})) {
            if (why->isEmpty())
                *why = QStringLiteral("report takes no other words");
            return std::nullopt;
        }
        command.verb = StoreCommand::Verb::Report;
        if (parser.isSet(QStringLiteral("account")))
            command.name = parser.value(QStringLiteral("account"));
        command.json = parser.isSet(QStringLiteral("json"));
        if (parser.isSet(QStringLiteral("state"))) {
            command.state = rowStateFromName(parser.value(QStringLiteral("state")));
            // A name that is not a state gives no value, just as if --state had been left out.
            // Without this check a typing error would print the report unfiltered.
            if (!command.state) {
                *why
                    = QStringLiteral(
                          "--state is queued, submitted, delivered, failed, expired, unknown or suppressed, not \"%1\"")
                          .arg(parser.value(QStringLiteral("state")));
                return std::nullopt;
            }
        }
        if (!readSince(parser, command, why))
            return std::nullopt;
        return command;
    }
    // Whatever gets this far is taken as an account command without looking at the first word
    // again, which relies on the caller having asked isStoreCommand. The counts include "account"
    // and the verb, so add NAME makes three words and credit NAME N four. If only refuses an
    // option, no later branch matches the verb and the last one keeps the reason already in why.
    if (verb == u"add" && words.size() == 3 && only({"credits", "password-file"})) {
        command.verb = StoreCommand::Verb::AccountAdd;
        const std::optional<qint64> credits = parseWhole(parser.value(QStringLiteral("credits")), false);
        if (!credits) {
            *why = QStringLiteral("account add needs --credits N, a whole number from 0 to 2147483647");
            return std::nullopt;
        }
        command.amount = *credits;
        // Empty when the option is not given, which makes newPassword go on to the environment and
        // then the prompt.
        command.passwordFile = parser.value(QStringLiteral("password-file"));
    } else if (verb == u"credit" && words.size() == 4 && only({})) {
        command.verb = StoreCommand::Verb::AccountCredit;
        const std::optional<qint64> amount = parseWhole(words.at(3), true);
        if (!amount) {
            *why = QStringLiteral("account credit wants a whole number of credits, not \"%1\"").arg(words.at(3));
            return std::nullopt;
        }
        command.amount = *amount;
    } else if (verb == u"list" && words.size() == 2 && only({})) {
        command.verb = StoreCommand::Verb::AccountList;
    } else if (verb == u"remove" && words.size() == 3 && only({})) {
        command.verb = StoreCommand::Verb::AccountRemove;
    } else {
        if (why->isEmpty())
            *why = QStringLiteral("account commands: add NAME --credits N, credit NAME N, list, remove NAME");
        return std::nullopt;
    }
    command.name = words.value(2);
    // A name can still be empty when the shell passes "" as a word: the word count is then right,
    // but there is nothing to look up. For list the third word does not exist and the name is not
    // needed.
    if (command.verb != StoreCommand::Verb::AccountList && command.name.isEmpty()) {
        *why = QStringLiteral("an account needs a name");
        return std::nullopt;
    }
    // Only a new account's name is checked: one made before names were may still be credited or removed.
    if (command.verb == StoreCommand::Verb::AccountAdd) {
        *why = accountNameFault(command.name);
        // accountNameFault returns its reason directly, and an empty text means that the name will
        // do, so why doubles as the result.
        if (!why->isEmpty())
            return std::nullopt;
    }
    return command;
}

// Returns the exit status of the program. Each step prints its own error and stops, so a later
// step can count on the earlier ones having succeeded.
int runStoreCommand(const StoreCommand &command)
{
    if (command.verb == StoreCommand::Verb::Help) {
        printOut(storeCommandsHelp());
        return 0;
    }
    QString why;
    // Checked apart from readConfig so that the message can point to --config, the likely remedy
    // when the default path was used.
    if (!QFileInfo::exists(command.configPath)) {
        printError(QStringLiteral("no configuration file \"%1\"; name one with --config FILE").arg(command.configPath));
        return 1;
    }
    const std::optional<GatewayConfig> config = readConfig(command.configPath, &why);
    if (!config) {
        printError(why);
        return 1;
    }
    // A new account's password is read as the caller, before root acts as the store's owner: root's
    // own password file stays out of the service's reach.
    std::optional<QString> password;
    if (command.verb == StoreCommand::Verb::AccountAdd) {
        password = newPassword(command, &why);
        if (!password) {
            printError(why);
            return 1;
        }
    }
    // Must come before the store is opened, because opening may create files and they would then
    // belong to root. The configuration has been read by now, so it needs to be readable only for
    // the user who started the command.
    if (!actAsStoreOwner(config->store, &why)) {
        printError(why);
        return 1;
    }
    // Warnings about the configuration do not stop the command. They go to stderr, which keeps a
    // report or a JSON listing on stdout free of them.
    for (const QString &warning : config->warnings)
        printError(warning);
    // Has to succeed before addAccount hashes a password. It is done for all verbs, so even a
    // listing fails when libsodium cannot start.
    if (!initPasswords()) {
        printError(QStringLiteral("cannot start libsodium"));
        return 1;
    }
    // The commands that only read never write, not even the schema: they work on a store they may
    // not change. The ones that change it first check it whole.
    const bool reads = command.verb == StoreCommand::Verb::AccountList || command.verb == StoreCommand::Verb::Report;
    Store store;
    if (!store.open(config->store, &why, reads ? Store::Access::ReadOnly : Store::Access::ReadWrite,
                    reads ? Store::Check::Tables : Store::Check::Integrity)) {
        printError(why);
        return 1;
    }
    // The password has a value only for a new account; runOnStore hands it to addAccount, and no
    // other verb uses it.
    return runOnStore(store, command, *config, password);
}

} // namespace server
