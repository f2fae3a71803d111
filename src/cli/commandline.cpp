/*
 * Turns the program's arguments into one CommandLine: an action, with the options to send with or
 * the reason for a refusal. Qt's parser splits the arguments by the table from optionList();
 * parseCommandLine() then runs its checks in a fixed order and returns at the first one that
 * settles the matter. Values are checked for form only, and no file is opened. Server, port and
 * TLS stay unset when they are not given, so that the settings file can supply them later. The
 * usage line and the help are kept here too, as text written by hand.
 */
#include "commandline.h"

#include "common/fingerprint.h"
#include "common/numbers.h"

#include <QCommandLineParser>

namespace cli {
namespace {

// Options that hold one value; given twice, the command line is refused rather than one value lost.
const char *const singleValued[] = {"user", "message",       "message-file",  "sender",         "server",
                                    "port", "password-file", "reply-timeout", "tls-fingerprint"};

// An option declared with a value name takes the next argument, or the part after "=", as its
// value; one without is a plain switch. A name that is not in this list makes parse() fail, so a
// new option has to be added here as well as read in parseCommandLine(), and also to singleValued
// when it takes one value that may not be repeated.
QList<QCommandLineOption> optionList()
{
    auto valued = [](const char *name, const char *valueName) {
        return QCommandLineOption(QString::fromLatin1(name), QString(), QString::fromLatin1(valueName));
    };
    // Known, so that a password given here is refused with the reason, never taken.
    QCommandLineOption password(QStringLiteral("password"), QString(), QStringLiteral("PASSWORD"));
    // This flag only concerns help that Qt builds; helpText() does not use it. Because the option
    // is declared with a value, the word after --password is taken as that value and does not turn
    // up as a stray positional argument, which would be quoted in an error.
    password.setFlags(QCommandLineOption::HiddenFromHelp);
    return {
        valued("user", "NAME"),
        valued("to", "NUMBERS"),
        valued("numbers", "FILE"),
        valued("message", "TEXT"),
        valued("message-file", "FILE"),
        valued("sender", "NAME"),
        QCommandLineOption(QStringLiteral("flash")),
        QCommandLineOption(QStringLiteral("ringtone")),
        valued("server", "HOST"),
        valued("port", "PORT"),
        QCommandLineOption(QStringLiteral("tls")),
        QCommandLineOption(QStringLiteral("plain")),
        valued("tls-fingerprint", "SHA256:AB:CD:..."),
        valued("password-file", "FILE"),
        valued("reply-timeout", "SECONDS"),
        QCommandLineOption(QStringLiteral("dry-run")),
        QCommandLineOption(QStringLiteral("trace")),
        QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}),
        QCommandLineOption(QStringLiteral("version")),
        password,
    };
}

// A line break typed in a shell is a line break of the box, which the box holds as CR LF.
QString asBoxText(const QString &typed)
{
    QString text;
    text.reserve(typed.size());
    for (qsizetype i = 0; i < typed.size(); ++i) {
        // A CR goes in only before an LF that has none: "a", LF, "b" becomes "a", CR, LF, "b",
        // while an existing CR LF and a lone CR stay as they are. Of two LFs in a row the second
        // follows an LF, so it gets its own CR too and the blank line is kept.
        if (typed[i] == u'\n' && (i == 0 || typed[i - 1] != u'\r'))
            text += u'\r';
        text += typed[i];
    }
    return text;
}

// The --to and --numbers values in the order they were given.
QList<NumberSource> numberSources(const QCommandLineParser &parser)
{
    const QStringList typed = parser.values(QStringLiteral("to"));
    const QStringList files = parser.values(QStringLiteral("numbers"));
    qsizetype nextTyped = 0;
    qsizetype nextFile = 0;
    QList<NumberSource> sources;
    // values() keeps the order within one option but not how the two options were mixed.
    // optionNames() repeats a name each time it was given, in command line order, so taking the
    // next value of the named option at each step merges the lists: "--to 1 --numbers a.mob --to
    // 2" gives Typed 1, File a.mob, Typed 2. numbersBox() fills the box in this order.
    for (const QString &name : parser.optionNames()) {
        // The size checks keep each index inside its list. Only typed numbers go through
        // asBoxText(); a file name must stay exactly as given, or the file would not be found.
        if (name == u"to" && nextTyped < typed.size())
            sources.append({NumberSource::Kind::Typed, asBoxText(typed[nextTyped++])});
        else if (name == u"numbers" && nextFile < files.size())
            sources.append({NumberSource::Kind::File, files[nextFile++]});
    }
    return sources;
}

// A refusal carries only its reason. The options keep their defaults, so nothing read before the
// refusal is passed on.
CommandLine refused(const QString &why)
{
    CommandLine result;
    result.action = CommandLine::Action::UsageError;
    result.error = why;
    return result;
}

// Returns the port as it was typed, because Options holds it as text; the number is needed only
// for the range check. 1 and 65535 pass, 0 and 65536 are refused. error is written only on
// failure.
std::optional<QString> checkedPort(const QString &text, QString &error)
{
    const std::optional<qint32> port = common::toInt32(text);
    if (!port || *port < 1 || *port > 65535) {
        error = QStringLiteral("--port: \"%1\" is not a port number (1 to 65535)").arg(text);
        return std::nullopt;
    }
    return text;
}

// Keeps an option that was not given (nullopt) apart from one given with an empty value (an empty
// string); parser.value() alone returns an empty string for both. The difference matters: without
// --server the settings file decides, while an empty --server is refused.
std::optional<QString> optional(const QCommandLineParser &parser, const char *name)
{
    const QString option = QString::fromLatin1(name);
    if (!parser.isSet(option))
        return std::nullopt;
    return parser.value(option);
}

} // namespace

// The order of the checks decides the answer. Arguments that Qt cannot parse are refused even when
// --help is among them; after that --help wins over --version, and both win over all later checks.
// --password is refused before any other option's value is looked at.
CommandLine parseCommandLine(const QStringList &arguments)
{
    // Nothing to send: say how to give it, as command-line tools do, rather than what is missing first.
    if (arguments.size() <= 1)
        return {CommandLine::Action::ShowUsage, {}, {}};
    QCommandLineParser parser;
    // Makes "-dry-run" mean the same as "--dry-run". By default Qt would read a word after a
    // single dash as a run of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(optionList());
    // parse() rather than process(), which would print the error and end the program itself. Here
    // the reason goes back to the caller, which chooses the stream and the exit status. It fails
    // on an unknown option and on a missing value.
    if (!parser.parse(arguments))
        return refused(parser.errorText());

    if (parser.isSet(QStringLiteral("help")))
        return {CommandLine::Action::ShowHelp, {}, {}};
    if (parser.isSet(QStringLiteral("version")))
        return {CommandLine::Action::ShowVersion, {}, {}};
    if (parser.isSet(QStringLiteral("password")))
        return refused(QStringLiteral("the password is never taken from the command line, where other users can read "
                                      "it in the process list: use VELMORA_PASSWORD, --password-file or the prompt"));
    // Every value belongs to an option, so a leftover word is a mistake, often a missing pair of
    // quotes: --message Hello world leaves "world" over.
    if (!parser.positionalArguments().isEmpty())
        return refused(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    // parser.value() returns the last of several values, so this has to come before the reads
    // below. --to and --numbers may be repeated, and a switch given twice means the same as once.
    for (const char *name : singleValued) {
        if (parser.values(QString::fromLatin1(name)).size() > 1)
            return refused(QStringLiteral("--%1 given more than once").arg(QString::fromLatin1(name)));
    }

    Options o;
    // An option left out gives an empty string here and no refusal; judging an empty user name or
    // sender is left to the checks before the send.
    o.userName = parser.value(QStringLiteral("user"));
    o.numbers = numberSources(parser);
    o.message = optional(parser, "message");
    if (o.message)
        o.message = asBoxText(*o.message);
    o.messageFile = optional(parser, "message-file");
    // Only both together are refused; an empty --message still counts as given. With neither,
    // gatherBoxes() goes on with an empty message.
    if (o.message && o.messageFile)
        return refused(QStringLiteral("give the message with --message or with --message-file, not both"));
    o.sender = parser.value(QStringLiteral("sender"));
    o.flash = parser.isSet(QStringLiteral("flash"));
    o.ringtone = parser.isSet(QStringLiteral("ringtone"));
    if (o.flash && o.ringtone)
        return refused(QStringLiteral("Please select either a ringtone or a flash message"));
    o.server = optional(parser, "server");
    // gatewayAddress() uses the server whenever it is set, so an empty one would replace the host
    // from the settings file.
    if (o.server && o.server->isEmpty())
        return refused(QStringLiteral("--server: the host is empty"));
    if (const std::optional<QString> port = optional(parser, "port")) {
        QString error;
        o.port = checkedPort(*port, error);
        if (!o.port)
            return refused(error);
    }
    if (parser.isSet(QStringLiteral("tls")) && parser.isSet(QStringLiteral("plain")))
        return refused(QStringLiteral("give --tls or --plain, not both"));
    // tls has three states: true, false, and unset when neither option was given, in which case
    // tlsChoice() keeps what the settings file says.
    if (parser.isSet(QStringLiteral("tls")))
        o.tls = true;
    if (parser.isSet(QStringLiteral("plain")))
        o.tls = false;
    if (const std::optional<QString> fingerprint = optional(parser, "tls-fingerprint")) {
        // True only after --plain: an unset optional does not equal false. Testing !o.tls instead
        // would also refuse a fingerprint given without --tls. The lines that set tls must run
        // before this.
        if (o.tls == false)
            return refused(QStringLiteral("--tls-fingerprint is for an encrypted connection, not with --plain"));
        o.fingerprint = common::parseFingerprint(*fingerprint);
        if (!o.fingerprint)
            return refused(QStringLiteral("--tls-fingerprint: \"%1\" is not a SHA-256 fingerprint (32 bytes in hex, "
                                          "such as SHA256:AB:CD:...)")
                               .arg(*fingerprint));
        // A fingerprint asks for TLS by itself, so this overrides a settings file that says plain.
        o.tls = true;
    }
    o.passwordFile = optional(parser, "password-file");
    if (const std::optional<QString> seconds = optional(parser, "reply-timeout")) {
        bool ok = false;
        // toInt() clears ok for text that is not a whole number or does not fit an int. The upper
        // limit also keeps the later conversion to milliseconds in range: 86400 * 1000 is
        // 86,400,000, well inside a 32-bit int. Without the option the default of 60 stays.
        o.replyTimeoutSeconds = seconds->toInt(&ok);
        if (!ok || o.replyTimeoutSeconds < 1 || o.replyTimeoutSeconds > 86400)
            return refused(
                QStringLiteral("--reply-timeout: \"%1\" is not a number of seconds from 1 to 86400").arg(*seconds));
    }
    o.dryRun = parser.isSet(QStringLiteral("dry-run"));
    o.trace = parser.isSet(QStringLiteral("trace"));
    return {CommandLine::Action::Send, o, {}};
}

// Printed alone when there are no arguments, and used as the first line of helpText(). It has no
// line end, as both uses add their own.
QString usageLine()
{
    return QStringLiteral("Usage: velmora-send --user NAME --to NUMBERS --message TEXT --sender NAME [options]");
}

// In the raw string, backslash sequences such as \r reach the reader as written, and its first
// line break ends the usage line. Nothing here is derived from optionList() or from the limits in
// the code, so a new option, another default or another exit status must be entered here by hand.
QString helpText()
{
    return usageLine() + QStringLiteral(R"(
Sends one SMS to many mobile phones through the gateway, over one connection, with the same
checks, texts and request line as the Velmora window.

The message:
  --user NAME              the account's user name
  --to NUMBERS             mobile numbers typed as into the window's numbers box, one number or
                           several joined by ","; may be repeated
  --numbers FILE           a mobile number file (*.mob), read and cleaned as the window's load
                           command does; may be repeated
  --message TEXT           the message; a line break in TEXT is a line break of the message box
                           (CR LF, two characters)
  --message-file FILE      a message file (*.mes) in the Windows-1252 code page, read as the
                           window's open command reads it: a line ends at CR LF, CR or LF, the
                           lines become the message's lines (CR LF between them, blank lines
                           kept), and the line end after the last line is not part of the message
  --sender NAME            the sender name, at most 15 characters (the window's sender box)
  --flash                  send a flash message
  --ringtone               send a ringtone in the RTTTL format; it is checked first, and a
                           ringtone holds at most 300 characters (the window's message box)

The numbers box is every --numbers file's numbers, one a line, and every --to value as a line
of its own, in the order given. As in the window, a box that holds a comma is sent as one list
(a line break after a comma vanishes, any other becomes a comma); otherwise every line is one
number. An empty --to adds nothing. A file that cannot be read is a usage error.

The gateway:
  --server HOST            the gateway's host
  --port PORT              the gateway's port
                           Without them: the S: and P: lines of the window's settings file,
                           read as the window reads it, else 127.0.0.1 and port 743. The file is
                           velmora.ini beside this program when its folder can be written, else
                           $XDG_CONFIG_HOME/velmora/velmora.ini (~/.config/velmora/velmora.ini),
                           which starts from a velmora.ini beside this program. velmora-send never
                           writes the file.
  --tls                    encrypt the connection with TLS; the gateway's certificate must be
                           valid for HOST and signed by an authority this computer trusts
  --plain                  a plain connection, as gateways that speak only the plain protocol
                           need; the password then goes over the network in clear text
                           Without either: the T: line of the settings file (T:1 is TLS).
  --tls-fingerprint SHA256:AB:CD:...
                           encrypt the connection (as --tls) and also trust the gateway's
                           certificate when no authority signed it (a self-signed one) if its
                           SHA-256 fingerprint is this one: 32 bytes in hex, with colons as
                           "openssl x509 -noout -fingerprint -sha256" prints them, or without,
                           in upper or lower case. Without it: the F: line of the settings file.
                           velmora-send never asks whether to trust a certificate; with TLS
                           nothing ever goes out unencrypted, and any certificate fault (expired,
                           made for another name, another fingerprint) ends the send before
                           anything was sent.
  --reply-timeout SECONDS  stop waiting for the result once the gateway has sent nothing for
                           SECONDS after the request went out (default 60); the attempt to connect
                           has its own limit of 10 seconds. A reply is also given up after 5
                           minutes without a result, or once it grows past 16 MiB; a reply line
                           is read as a line at most every 64 KiB

The password is never taken from the command line, where other users can read it in the process
list. It comes from, in this order:
  --password-file FILE     the first line of FILE (UTF-8)
  VELMORA_PASSWORD         this environment variable, when it is set and not empty
  a prompt                 when standard input is a terminal; what you type is not shown, and
                           the prompt gives up after 5 minutes
Without any of them the password is empty, and the checks refuse the send.

Other options:
  --dry-run                check and compose everything, then print the request line with the
                           password as asterisks, the gateway, the number of recipients and the
                           ringtone check's verdict; never connects
  --trace                  print what goes over the wire on standard error, the password as
                           asterisks: "> " sent, "< " received (CR, LF and other control
                           characters written as \r, \n, \t, \xHH; a backslash as \\), "* " events
  -h, --help               show this help
  --version                show the version

What it prints: each reply line of the gateway as it arrives, and after each result line the
result and the credits left, on standard output (a reply with several result lines is shown line
by line, as the window shows it, and the last one gives the exit status). Refusals and errors go to standard error, the checks' texts exactly as
the window shows them; so does, with TLS, the line that says the connection is encrypted and with
which TLS version.

Exit status:
  0  sent: the gateway accepted the message (with --dry-run: every check passed)
  1  usage error: no arguments at all, a bad option or value, a file that cannot be read, or a
     ringtone or sender name too long for the window's box
  2  refused by the checks (an empty user name, password, numbers, message or sender; a user
     name, password or message holding a character the Windows-1252 code page cannot carry; a
     text or flash message over 160 characters, which is refused, never cut; a ringtone the check
     refuses); nothing was sent
  3  the gateway answered with a failure line
  4  could not connect (refused, unreachable, no connection within 10 seconds, or an unusable
     port in velmora.ini), or with TLS no encrypted connection to a certificate that passed its
     checks; nothing was sent
  5  outcome unknown: the connection dropped, the gateway went quiet, or it gave no result within
     5 minutes or 16 MiB, after the request went out. The message may or may not have been sent.
     velmora-send never sends again by itself.
)");
}

} // namespace cli
