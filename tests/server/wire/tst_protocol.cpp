// The gateway's own reading of requests, accounts, command line and outbox, without a socket.
#include "admin/accounts.h"
#include "admin/config.h"
#include "admin/options.h"
#include "admin/report.h"
#include "auth/logincheck.h"
#include "delivery/outbox.h"
#include "wire/connectionbudget.h"
#include "wire/pricing.h"
#include "wire/requestline.h"
#include "wire/resultline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace server;

// addColumn, QFETCH and the << that fills a row carry cells by meta type, so these types have to
// be declared before a data table can hold them. The optional forms are separate types and need
// lines of their own, since a refused input is written as an empty optional.
Q_DECLARE_METATYPE(server::Request)
Q_DECLARE_METATYPE(server::Account)
Q_DECLARE_METATYPE(server::Verdict)
Q_DECLARE_METATYPE(std::optional<server::Request>)
Q_DECLARE_METATYPE(std::optional<server::Account>)

namespace {

// Request is built by position, so the parameters follow the order of its fields. Both flags
// default to false, which lets a row for a plain text name only the five strings; the first flag
// is the ringtone, the second the flash.
Request request(const QString &user, const QString &password, const QString &to, const QString &message,
                const QString &sender, bool ringtone = false, bool flash = false)
{
    return Request{user, password, to, message, sender, ringtone, flash};
}

} // namespace

namespace QTest {
// QCOMPARE calls this to print the two values when they differ. The specialisation has to be
// declared before the first comparison of this type, or the general template would be used there
// instead.
template<> char *toString(const std::optional<Request> &value)
{
    // QTest frees the returned text with delete[], so even a fixed word must be a copy made by
    // qstrdup.
    if (!value)
        return qstrdup("nothing");
    // The five strings go in with one arg call, so a "%2" inside one of them is not filled by the
    // next. A message such as "Fish %26 chips" survives the two later calls too: arg replaces the
    // lowest number present, which is %6 and then %7, and leaves %26 alone.
    return qstrdup(QStringLiteral("user[%1] pass[%2] to[%3] msg[%4] from[%5] ringtone=%6 flash=%7")
                       .arg(value->user, value->password, value->recipients, value->message, value->sender)
                       .arg(value->ringtone)
                       .arg(value->flash)
                       .toUtf8()
                       .constData());
}
template<> char *toString(const std::optional<Account> &value)
{
    if (!value)
        return qstrdup("nothing");
    return qstrdup(
        QStringLiteral("%1 / %2 / %3").arg(value->name, value->password).arg(value->credits).toUtf8().constData());
}
} // namespace QTest

// QTest runs each private slot as a test, except that a slot named like another plus "_data" runs
// first and fills the table the other is then run over, once per row. The two are paired by name
// alone, so rename them together. There are no fields: each test builds what it needs and can be
// run by itself.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void parsesRequestLine_data();
    void parsesRequestLine();
    void tellsUsableNumbers_data();
    void tellsUsableNumbers();
    void decodesMessage();

    void parsesAccount_data();
    void parsesAccount();
    void checksAccountNames_data();
    void checksAccountNames();
    void parsesAccountsText_data();
    void parsesAccountsText();
    void pricesRequests_data();
    void pricesRequests();
    void writesResultLines_data();
    void writesResultLines();
    void checksLoginsOnWorkers();
    void boundsGuessing();
    void boundsBytesWaitingForChecks();
    void summarisesRepeatedLogLines();
    void capsConnectionsWellBelowTheDescriptorLimit_data();
    void capsConnectionsWellBelowTheDescriptorLimit();
    void placesCreditsAtCharacter24_data();
    void placesCreditsAtCharacter24();

    void parsesListen_data();
    void parsesListen();
    void readsCommandLine_data();
    void readsCommandLine();

    void shortensReasons_data();
    void shortensReasons();
    void reportFitsAndEscapes();
    void outboxLineRoundTrips();
    void appendsToOutbox();
};

void TestProtocol::parsesRequestLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<Request>>("expected");

    // The rows below extend this line, which ends in the sender, so whatever they append comes
    // after the last required field.
    const QString base
        = QStringLiteral("user=demo&pass=pw&smsto=07700900001,07700900002&smsmsg=Fish %26 chips&smsfrom=Demo Shop");
    // The expected message still holds "%26". Parsing leaves the escape in place, and
    // decodeMessage turns it into "&" as a later step; decoding here as well would hide a
    // difference between the two.
    const Request plain = request("demo", "pw", "07700900001,07700900002", "Fish %26 chips", "Demo Shop");
    QTest::newRow("text message") << base << std::optional(plain);
    Request flash = plain;
    flash.flash = true;
    QTest::newRow("flash") << base + "&flash" << std::optional(flash);
    Request tone = plain;
    tone.ringtone = true;
    QTest::newRow("ringtone") << base + "&smsoperator=32F401&smstype=1" << std::optional(tone);
    Request both = tone;
    both.flash = true;
    QTest::newRow("ringtone then flash") << base + "&smsoperator=32F401&smstype=1&flash" << std::optional(both);

    // The user name and password go out with their "&" as typed.
    QTest::newRow("& in user and password")
        << "user=a&b&pass=c&smsto=d&smsmsg=e&smsfrom=f" << std::optional(request("a&b", "c", "d", "e", "f"));
    // There are two "&smsto=" in this line and the password is taken to run up to the last one:
    // "x&smsto=y" is the password and "0711" the number. Splitting at the first would give the
    // password "x" and the list "y&smsto=0711".
    QTest::newRow("password holding a field name") << "user=u&pass=x&smsto=y&smsto=0711&smsmsg=m&smsfrom=s"
                                                   << std::optional(request("u", "x&smsto=y", "0711", "m", "s"));
    QTest::newRow("empty values") << "user=&pass=&smsto=&smsmsg=&smsfrom="
                                  << std::optional(request("", "", "", "", ""));
    QTest::newRow("sender with spaces kept")
        << "user=u&pass=p&smsto=1&smsmsg=m&smsfrom= S " << std::optional(request("u", "p", "1", "m", " S "));
    // An escaped "&" belongs to the message. If the line were decoded before it is split, "&flash"
    // would appear inside the message and upset the search for the fields.
    QTest::newRow("flash text in the message")
        << "user=u&pass=p&smsto=1&smsmsg=%26flash&smsfrom=s" << std::optional(request("u", "p", "1", "%26flash", "s"));

    // A cell must have exactly the type of its column, so the empty value is a typed optional; a
    // bare std::nullopt would be a different type and stop the test.
    const std::optional<Request> none;
    QTest::newRow("empty") << "" << none;
    QTest::newRow("garbage") << "hello" << none;
    QTest::newRow("no user= at the start") << " user=u&pass=p&smsto=1&smsmsg=m&smsfrom=s" << none;
    QTest::newRow("sender missing") << "user=u&pass=p&smsto=1&smsmsg=m" << none;
    QTest::newRow("message missing") << "user=u&pass=p&smsto=1&smsfrom=s" << none;
    QTest::newRow("numbers missing") << "user=u&pass=p&smsmsg=m&smsfrom=s" << none;
    QTest::newRow("password missing") << "user=u&smsto=1&smsmsg=m&smsfrom=s" << none;
    // The fields are found by their order as well as by their names: the same five in another
    // order are refused, not rearranged.
    QTest::newRow("message after sender") << "user=u&pass=p&smsto=1&smsfrom=s&smsmsg=m" << none;
    // The two optional endings have one order, the ringtone pair and then flash, as in the
    // accepted row "ringtone then flash".
    QTest::newRow("flash before ringtone pair")
        << "user=u&pass=p&smsto=1&smsmsg=m&smsfrom=s&flash&smsoperator=32F401&smstype=1" << none;
    QTest::newRow("flash twice") << "user=u&pass=p&smsto=1&smsmsg=m&smsfrom=s&flash&flash" << none;
    QTest::newRow("other operator") << "user=u&pass=p&smsto=1&smsmsg=m&smsfrom=s&smsoperator=99&smstype=1" << none;
    // The "&" of a message has to arrive as %26. Here "&b" stands between the message and the
    // sender, and the request is refused, while a raw "&" in the user name or password above is
    // accepted.
    QTest::newRow("raw & in the message") << "user=u&pass=p&smsto=1&smsmsg=a&b&smsfrom=s" << none;
    QTest::newRow("unknown field at the end") << "user=u&pass=p&smsto=1&smsmsg=m&smsfrom=s&x=1" << none;
}

void TestProtocol::parsesRequestLine()
{
    QFETCH(QString, line);
    QFETCH(std::optional<Request>, expected);
    QCOMPARE(parseRequest(line), expected);
}

void TestProtocol::tellsUsableNumbers_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("usable");

    QTest::newRow("two numbers") << "07700900001,07700900002" << QStringList{"07700900001", "07700900002"};
    QTest::newRow("international") << "+447700900001" << QStringList{"+447700900001"};
    // The shortest usable entry has two characters, and a leading plus counts as one of them: "+1"
    // passes while "1" does not.
    QTest::newRow("two characters") << "12,+1" << QStringList{"12", "+1"};
    QTest::newRow("one character") << "1" << QStringList{};
    QTest::newRow("plus alone") << "+" << QStringList{};
    QTest::newRow("plus twice") << "++44" << QStringList{};
    QTest::newRow("plus inside") << "44+1" << QStringList{};
    // The fifth character is a capital O, not a zero. One such character drops the whole entry; it
    // is not stripped out to leave a shorter number.
    QTest::newRow("letters") << "0770O900001" << QStringList{};
    // These are Arabic-Indic digits. QChar::isDigit says yes to them, so the check has to compare
    // with '0' to '9' itself.
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("٠٧٧٠٠") << QStringList{};
    QTest::newRow("blank inside") << "0770 0900" << QStringList{};
    QTest::newRow("empty entries skipped") << ",0711,,0722," << QStringList{"0711", "0722"};
    QTest::newRow("empty list") << "" << QStringList{};
    // The result keeps the order and the repeats of the list, so it must not be passed through a
    // set on the way.
    QTest::newRow("duplicates kept") << "0711,0711" << QStringList{"0711", "0711"};
}

void TestProtocol::tellsUsableNumbers()
{
    QFETCH(QString, list);
    QFETCH(QStringList, usable);
    QCOMPARE(usableRecipients(list), usable);
}

void TestProtocol::decodesMessage()
{
    // "%26" is the one escape that is decoded. "%2" is too short to be one, and "%25" stays as it
    // is, which a general percent decoder such as QUrl's would turn into "%".
    QCOMPARE(decodeMessage(u"Fish %26 chips %26%26 %2 %25"), QStringLiteral("Fish & chips && %2 %25"));
}

void TestProtocol::parsesAccount_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<std::optional<Account>>("expected");
    QTest::addColumn<QString>("why");

    QTest::newRow("plain") << "demo:pw:250" << std::optional(Account{"demo", "pw", 250}) << "";
    // The name ends at the first colon and the credits begin after the last, so whatever is
    // between them is the password: "demo:a:b:c:7" gives "demo", "a:b:c" and 7.
    QTest::newRow("colons in password") << "demo:a:b:c:7" << std::optional(Account{"demo", "a:b:c", 7}) << "";
    QTest::newRow("no credits left") << "demo:pw:0" << std::optional(Account{"demo", "pw", 0}) << "";
    // The largest value of a signed 32-bit int. The row with 2147483648, one more, is refused and
    // must not wrap round to a negative number.
    QTest::newRow("largest credits") << "demo:pw:2147483647" << std::optional(Account{"demo", "pw", 2147483647}) << "";
    const std::optional<Account> none;
    QTest::newRow("no colon") << "demo" << none << "an account is NAME:PASSWORD:CREDITS";
    QTest::newRow("one colon") << "demo:250" << none << "an account is NAME:PASSWORD:CREDITS";
    QTest::newRow("no name") << ":pw:5" << none << "an account needs a name";
    QTest::newRow("no password") << "demo::5" << none << "account \"demo\" needs a password";
    const QString badCredits = QStringLiteral("account \"demo\": credits must be a whole number from 0 to 2147483647");
    QTest::newRow("credits too large") << "demo:pw:2147483648" << none << badCredits;
    QTest::newRow("negative credits") << "demo:pw:-1" << none << badCredits;
    // Number parsers commonly accept a leading plus, so a successful conversion is not enough
    // here: the credits must consist of digits alone.
    QTest::newRow("plus sign") << "demo:pw:+1" << none << badCredits;
    QTest::newRow("fraction") << "demo:pw:1.5" << none << badCredits;
    QTest::newRow("no credits") << "demo:pw:" << none << badCredits;
    // The expected reason names the account but does not repeat the entry, so "Secret99" stays out
    // of the message. Keep it that way when rewording it.
    QTest::newRow("words") << "demo:Secret99:lots" << none << badCredits;
}

void TestProtocol::parsesAccount()
{
    QFETCH(QString, entry);
    QFETCH(std::optional<Account>, expected);
    QFETCH(QString, why);
    // Starts empty, and the accepted rows expect it to be empty afterwards: success leaves no
    // reason behind. QString compares a null and an empty text as equal, so either will do.
    QString got;
    QCOMPARE(parseAccount(entry, &got), expected);
    QCOMPARE(got, why);
}

void TestProtocol::checksAccountNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown"); // as the refusal shows it; empty: the name is taken

    QTest::newRow("plain") << "demo"
                           << "";
    QTest::newRow("space inside") << "Fish shop"
                                  << "";
    QTest::newRow("accents") << QString::fromUtf8("Zoë Café") << "";
    QTest::newRow("64 characters") << QString(64, u'a') << "";
    // Each of these characters takes two UTF-16 units, so size() is 128 here though the name has
    // 64 characters. The limit counts code points; a check on size() would refuse this name.
    QTest::newRow("64 characters beyond 16 bits") << QString::fromUtf8("😀").repeated(64) << "";
    QTest::newRow("65 characters") << QString(65, u'a') << QString(65, u'a');
    QTest::newRow("empty") << ""
                           << "";
    // The refusal is text that may reach a terminal, so control characters are shown as visible
    // escapes: ESC as \e and BEL as \x07, each written out with a backslash.
    QTest::newRow("terminal title sequence") << "\x1b]0;owned\x07"
                                             << "\\e]0;owned\\x07";
    QTest::newRow("line feed") << "demo\nshop 9999"
                               << "demo\\nshop 9999";
    QTest::newRow("tab") << "de\tmo"
                         << "de\\tmo";
    // U+2028 and U+202E are not control codes in the ASCII sense, but one breaks the line and the
    // other reverses the text after it. They are refused as well, and shown by their code point.
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << "a\\u{2028}b";
    QTest::newRow("direction override") << QStringLiteral("a\u202eb") << "a\\u{202e}b";
    QTest::newRow("bar") << "a|b"
                         << "a|b";
    // "&" and "=" are what separates the fields of a request line, so a name holding them could be
    // read as a further field.
    QTest::newRow("password field") << "a&pass=x"
                                    << "a&pass=x";
    QTest::newRow("equals") << "a=b"
                            << "a=b";
    QTest::newRow("space at the start") << " demo"
                                        << " demo";
    QTest::newRow("space at the end") << "demo "
                                      << "demo ";
}

void TestProtocol::checksAccountNames()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    const QString fault = accountNameFault(name);
    // An empty "shown" has two meanings: the name is accepted, or the name is itself empty and the
    // refusal shows it as \"\". The test on the name tells the two apart, so the row "empty" takes
    // the refusal path.
    const bool taken = shown.isEmpty() && !name.isEmpty();
    if (taken) {
        QCOMPARE(fault, QString());
        return;
    }
    QCOMPARE(fault,
             QStringLiteral("an account name is 1 to 64 printable characters, without \"|\", \"&\" or \"=\" and "
                            "without a space at either end: not \"%1\"")
                 .arg(shown));
    // The command-line accounts of a store in memory are held to the same rule.
    QString why;
    // None of the refused names holds a colon, so the entry splits where intended and it is the
    // name that gets it refused. For the empty name the entry becomes ":pw:5". Only the refusal is
    // compared here, not its wording.
    QCOMPARE(parseAccount(name + QStringLiteral(":pw:5"), &why), std::optional<Account>());
}

void TestProtocol::parsesAccountsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<Account>>("accounts");
    QTest::addColumn<QString>("why");

    const QList<Account> two{{"a", "x", 1}, {"b", "y", 2}};
    QTest::newRow("LF lines") << "a:x:1\nb:y:2\n" << two << "";
    QTest::newRow("CR LF lines, no last line end") << "a:x:1\r\nb:y:2" << two << "";
    // Blanks are trimmed before a line is looked at, so a line of three spaces counts as blank and
    // "  # b:z:9" as a comment, not as an account.
    QTest::newRow("comments and blank lines") << "# accounts\n\n   \na:x:1\n  # b:z:9\nb:y:2\n" << two << "";
    QTest::newRow("blanks around a line") << "  a:x:1 \t\nb:y:2" << two << "";
    QTest::newRow("empty file") << "" << QList<Account>{} << "";
    QTest::newRow("bad line named") << "# one\na:x:1\nb:y\n"
                                    << QList<Account>{} << "line 3: an account is NAME:PASSWORD:CREDITS";
}

void TestProtocol::parsesAccountsText()
{
    QFETCH(QString, text);
    QFETCH(QList<Account>, accounts);
    QFETCH(QString, why);
    QString got;
    const std::optional<QList<Account>> read = parseAccountsText(text, &got);
    // value_or makes a refused text look like an empty list. The next comparison tells them apart:
    // an empty file has a value, a list without accounts, while a refused one has none.
    QCOMPARE(read.value_or(QList<Account>{}), accounts);
    QCOMPARE(read.has_value(), why.isEmpty());
    QCOMPARE(got, why);
}

void TestProtocol::pricesRequests_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<int>("coding");
    QTest::addColumn<int>("parts");
    QTest::addColumn<qint64>("cost");

    const QString tone = QStringLiteral("Tune:d=4,o=5,b=100:c");
    // One character more than the 160 that fit a single GSM 7-bit message, so it goes out as two
    // parts. Sent to two numbers it costs 2 x 2 = 4 credits.
    const QString twoParts = QString(161, u'a');
    QTest::newRow("text to two") << request("demo", "pw", "0711,0722", "m", "s") << int(Result::Accepted)
                                 << QStringList{"0711", "0722"} << int(Coding::Gsm7) << 1 << qint64(2);
    QTest::newRow("flash like text") << request("demo", "pw", "0711", "m", "s", false, true) << int(Result::Accepted)
                                     << QStringList{"0711"} << int(Coding::Gsm7) << 1 << qint64(1);
    QTest::newRow("per part") << request("demo", "pw", "0711,0722", twoParts, "s") << int(Result::Accepted)
                              << QStringList{"0711", "0722"} << int(Coding::Gsm7) << 2 << qint64(4);
    // The euro sign is in the extension table of the GSM alphabet, where it takes two 7-bit
    // places. It must not push the text into UCS-2.
    QTest::newRow("euro from the extension")
        << request("demo", "pw", "0711", "\u20ac uro", "s") << int(Result::Accepted) << QStringList{"0711"}
        << int(Coding::Gsm7) << 1 << qint64(1);
    // The ligature is in neither GSM table, so the whole text switches to UCS-2, which leaves room
    // for 70 characters in a single message instead of 160.
    QTest::newRow("not in gsm") << request("demo", "pw", "0711", "\u0152uvre", "s") << int(Result::Accepted)
                                << QStringList{"0711"} << int(Coding::Ucs2) << 1 << qint64(1);
    // A ringtone costs three credits a recipient, here 2 x 3 = 6 for one binary part. The next row
    // shows that flash does not change that price or the coding.
    QTest::newRow("ringtone three a recipient")
        << request("demo", "pw", "0711,0722", tone, "s", true) << int(Result::Accepted) << QStringList{"0711", "0722"}
        << int(Coding::Binary) << 1 << qint64(6);
    QTest::newRow("ringtone with flash") << request("demo", "pw", "0711", tone, "s", true, true)
                                         << int(Result::Accepted) << QStringList{"0711"} << int(Coding::Binary) << 1
                                         << qint64(3);
    // Of the five entries only "0711" is usable, and the price follows the usable ones: one
    // credit. The entry "5" falls to the rule that a number has at least two characters.
    QTest::newRow("unusable entries free") << request("demo", "pw", "0711,x,,+,5", "m", "s") << int(Result::Accepted)
                                           << QStringList{"0711"} << int(Coding::Gsm7) << 1 << qint64(1);
    // The coding and parts of the rows that are not accepted are fillers, since the test compares
    // them for accepted requests only. The cost is compared for each row and must be 0 here.
    QTest::newRow("no usable recipient") << request("demo", "pw", "abc,+,7", "m", "s") << int(Result::NoRecipient)
                                         << QStringList{} << int(Coding::Gsm7) << 0 << qint64(0);
    // Flagged as a ringtone, but "m" is no tune. The verdict still lists the usable recipient even
    // though the request is refused and costs nothing.
    QTest::newRow("not a ringtone") << request("demo", "pw", "0711", "m", "s", true) << int(Result::Refused)
                                    << QStringList{"0711"} << int(Coding::Gsm7) << 0 << qint64(0);
}

// The message is planned once, here: the charge carries the coding and parts the ledger stores.
void TestProtocol::pricesRequests()
{
    // The local variable hides the helper function of the same name for the rest of this body.
    QFETCH(Request, request);
    QFETCH(int, code);
    QFETCH(QStringList, recipients);
    QFETCH(int, coding);
    QFETCH(int, parts);
    QFETCH(qint64, cost);
    const Charge charge = price(request, "hash");
    QCOMPARE(int(charge.verdict.code), code);
    QCOMPARE(charge.verdict.account, request.user);
    QCOMPARE(charge.verdict.recipients, recipients);
    QCOMPARE(charge.verdict.cost, cost);
    // The hash is not looked at for the price; it travels through the charge unchanged.
    QCOMPARE(charge.hash, QByteArray("hash"));
    if (charge.verdict.code == Result::Accepted) {
        QCOMPARE(int(charge.coding), coding);
        QCOMPARE(charge.parts, parts);
        // The price for one recipient and the total are held separately and have to agree. In the
        // row "per part" that is 2 x 2 = 4.
        QCOMPARE(charge.perRecipient * recipients.size(), cost);
        QCOMPARE(charge.text, decodeMessage(request.message));
    }
}

void TestProtocol::writesResultLines_data()
{
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("line");

    // The defaults let a row give only what its line prints. The order matters for the two
    // numbers: cost first, then the credits left.
    const auto verdict = [](Result code, qint64 cost = 0, qint64 left = 0, const QString &reason = {}) {
        Verdict made;
        made.code = code;
        made.cost = cost;
        made.creditsLeft = left;
        made.reason = reason;
        return made;
    };
    // The line gives the 8 credits left and not the 2 charged.
    QTest::newRow("accepted") << verdict(Result::Accepted, 2, 8) << "00 Accepted, queued ok 8 Credits left";
    QTest::newRow("bad login") << verdict(Result::BadLogin) << "01 Invalid user name or password";
    // A busy gateway and a locked name share the code 01 with a wrong password, and only the words
    // after it differ. Likewise 04 and 05 each stand for two results, so the code alone does not
    // identify the result.
    QTest::newRow("logins busy") << verdict(Result::LoginsBusy) << "01 Too many logins waiting, try again later";
    QTest::newRow("large sends busy") << verdict(Result::LargeSendsBusy)
                                      << "05 Too many large sends waiting, try again later, no credits taken";
    QTest::newRow("locked out") << verdict(Result::LockedOut) << "01 Too many failed logins, try again later";
    QTest::newRow("no credits") << verdict(Result::NoCredits, 12, 10) << "02 Not enough credits: 12 needed, 10 left";
    QTest::newRow("no recipient") << verdict(Result::NoRecipient) << "03 No usable recipient";
    // The same result as the row before, with a reason: it is added after a colon, and without one
    // the colon is left out too.
    QTest::newRow("every number left out") << verdict(Result::NoRecipient, 0, 0, "all 3 numbers were left out")
                                           << "03 No usable recipient: all 3 numbers were left out";
    QTest::newRow("malformed") << verdict(Result::Malformed) << "04 Malformed request";
    QTest::newRow("too long") << verdict(Result::TooLong) << "04 Request too long";
    QTest::newRow("not stored") << verdict(Result::NotStored) << "05 Message could not be stored, no credits taken";
    QTest::newRow("refused") << verdict(Result::Refused, 0, 0, "why") << "06 Message cannot be sent: why";
}

void TestProtocol::writesResultLines()
{
    QFETCH(Verdict, verdict);
    QFETCH(QString, line);
    QCOMPARE(resultLine(verdict), line);
}

void TestProtocol::checksLoginsOnWorkers()
{
    QVERIFY(initPasswords());
    // The minimal cost keeps each hash quick, as this test computes several. The stored hashes
    // below are made at the same cost.
    PasswordCheck passwords(HashCost::Minimal);
    LoginCheck logins(passwords);
    const QByteArray hash = hashPassword("pw", HashCost::Minimal);
    QList<std::pair<QString, LoginOutcome>> answers;
    const auto ask = [&](const QString &label, const QString &name, const QString &password, const QByteArray &stored,
                         const QString &peer = "127.0.0.1") {
        // The callback may run long after ask has returned, so it holds its own copy of the label.
        // The list is held by reference and has to be there until the last answer has come.
        logins.check({name, password, stored, peer, {}}, [&answers, label](LoginOutcome outcome) {
            answers.append({label, outcome});
        });
    };
    using O = LoginOutcome;

    // Not known yet: answered from the event loop, and the same login asked twice meanwhile runs once.
    ask("first", "demo", "pw", hash);
    ask("same again", "demo", "pw", hash);
    // The differing logins come from addresses of their own, so that the limits per address do not
    // play a part in this test.
    ask("wrong", "demo", "pW", hash, "127.0.0.2");
    ask("no account", "nobody", "pw", {}, "127.0.0.3");
    // Nothing has returned to the event loop since the first question, so an answer here would
    // mean that a check had been answered within the call itself.
    QCOMPARE(answers, (QList<std::pair<QString, O>>{}));
    // Counts checks, not callers: four questions, but the first two share one.
    QCOMPARE(logins.running(), 3);
    // Runs the event loop while it waits, which is what lets the answers of the workers arrive.
    QTRY_COMPARE(answers.size(), 4);
    // Workers finish in no fixed order, so the answers are sorted by label before they are
    // compared with a list written in that order.
    std::sort(answers.begin(), answers.end());
    QCOMPARE(answers,
             (QList<std::pair<QString, O>>{
                 {"first", O::Matched}, {"no account", O::Wrong}, {"same again", O::Matched}, {"wrong", O::Wrong}}));
    QCOMPARE(logins.running(), 0);

    // Known now: answered at once. A wrong password, or the same one against a changed hash, is not.
    answers.clear();
    ask("known", "demo", "pw", hash);
    // Compared without running the event loop first, so the answer must have come during the call
    // to check.
    QCOMPARE(answers, (QList<std::pair<QString, O>>{{"known", O::Matched}}));
    ask("wrong again", "demo", "pW", hash, "127.0.0.4");
    // The name and password are those of the known login, but the stored hash now belongs to
    // "new". A remembered login has to be tied to the hash it matched, or the old password would
    // keep working after a change.
    ask("hash changed", "demo", "pw", hashPassword("new", HashCost::Minimal), "127.0.0.5");
    QCOMPARE(answers.size(), 1);
    QTRY_COMPARE(answers.size(), 3);
    std::sort(answers.begin(), answers.end());
    QCOMPARE(
        answers,
        (QList<std::pair<QString, O>>{{"hash changed", O::Wrong}, {"known", O::Matched}, {"wrong again", O::Wrong}}));
}

// Guessing is bounded: per address and in all, checks beyond the cap are refused unchecked; a check
// whose client left is never run; failures of one name lock it out, right password included, and an
// unknown name is treated exactly like a known one.
void TestProtocol::boundsGuessing()
{
    QVERIFY(initPasswords());
    PasswordCheck passwords(HashCost::Minimal);
    // Small limits so that a handful of questions reaches each of them. The delays of 1 and 2 ms
    // keep the test short; the lockout comes at the fourth failure.
    LoginLimits limits;
    limits.perAddress = 3;
    limits.total = 5;
    limits.firstDelayMs = 1;
    limits.maxDelayMs = 2;
    limits.lockoutAfter = 4;
    LoginCheck logins(passwords, limits);
    // A spy records only what is emitted after it was made, so it is set up before the first
    // question.
    QSignalSpy locked(&logins, &LoginCheck::lockedOut);
    const QByteArray hash = hashPassword("pw", HashCost::Minimal);
    QList<LoginOutcome> outcomes;
    const auto ask = [&](const QString &name, const QString &password, const QByteArray &stored, const QString &peer,
                         std::function<bool()> alive = {}) {
        logins.check({name, password, stored, peer, std::move(alive)},
                     [&outcomes](LoginOutcome outcome) { outcomes.append(outcome); });
    };
    using O = LoginOutcome;

    for (int i = 0; i < 4; ++i)
        ask("demo", QString("guess%1").arg(i), hash, "127.0.0.11");
    // The fourth from one address is refused at once; two from another fill the total of five.
    QCOMPARE(outcomes, (QList<O>{O::Busy}));
    // With three checks of demo waiting, x and y make five. z comes from a fresh address and is
    // refused all the same, because the total is full.
    ask("x", "a", {}, "127.0.0.12");
    ask("y", "b", {}, "127.0.0.12");
    ask("z", "c", {}, "127.0.0.13");
    QCOMPARE(outcomes, (QList<O>{O::Busy, O::Busy}));
    QCOMPARE(logins.refused(), 2);
    // Seven answers: the two Busy ones and five checks that ran. A Busy answer is no failure of
    // the name, so demo stands at three failures and not at four.
    QTRY_COMPARE(outcomes.size(), 7);
    QCOMPARE(outcomes.count(O::Wrong), 5);

    // A client gone before its check starts gets Gone, and its check never runs.
    outcomes.clear();
    // Four different addresses, so the limit of three for one address is not met, and four checks
    // stay within the total of five. What is left to decide the outcome is the client that is no
    // longer there.
    for (int i = 0; i < 4; ++i)
        ask("w", QString::number(i), {}, QString("127.0.1.%1").arg(i), [] { return false; });
    QTRY_COMPARE(outcomes.size(), 4);
    QCOMPARE(outcomes.count(O::Gone), 4);

    // demo failed 3 times; one more locks it, and then even its right password is refused. So is an
    // unknown name after as many failures.
    outcomes.clear();
    ask("demo", "guess9", hash, "127.0.2.1");
    ask("nobody", "1", {}, "127.0.2.2");
    ask("nobody", "2", {}, "127.0.2.3");
    ask("nobody", "3", {}, "127.0.2.4");
    // Waits until these failures are counted: demo has its fourth, "nobody" its third. The next
    // wrong guess for "nobody" is then the fourth.
    QTRY_COMPARE(outcomes.size(), 4);
    ask("nobody", "4", {}, "127.0.2.5");
    QTRY_COMPARE(outcomes.size(), 5);
    ask("demo", "pw", hash, "127.0.2.6");
    ask("nobody", "pw", {}, "127.0.2.7");
    // The first five outcomes are the wrong guesses. The two after them are there without a turn
    // of the event loop, so a locked name is turned away at once and no password is checked.
    QCOMPARE(outcomes.mid(5), (QList<O>{O::LockedOut, O::LockedOut}));
    // One signal for each locked name, demo first because its fourth failure came in the earlier
    // batch. "w" is not among them: its four Gone answers did not count as failures.
    QCOMPARE(locked.size(), 2);
    QCOMPARE(locked[0][0].toString(), QString("demo"));
    QCOMPARE(locked[1][0].toString(), QString()); // an unknown name is never logged
}

// The requests waiting for checks hold a bounded number of bytes between them, shared check or not:
// one more beyond it is answered Busy at once, and the bytes are free again once they are answered.
void TestProtocol::boundsBytesWaitingForChecks()
{
    QVERIFY(initPasswords());
    PasswordCheck passwords(HashCost::Minimal);
    LoginLimits limits;
    limits.waitingBytes = 3000;
    LoginCheck logins(passwords, limits);
    QList<LoginOutcome> outcomes;
    const auto ask = [&](const QString &password, const QString &peer, qint64 bytes) {
        logins.check({"nobody", password, {}, peer, {}, bytes},
                     [&outcomes](LoginOutcome outcome) { outcomes.append(outcome); });
    };
    using O = LoginOutcome;
    // Three requests of 1000 bytes fill the 3000 exactly. The second shares a check but its own
    // bytes are counted, since its request is held in memory as well.
    ask("same", "127.0.3.1", 1000);
    ask("same", "127.0.3.2", 1000); // shares the first one's check
    ask("other", "127.0.3.3", 1000);
    // One byte too many is refused even though the check it would share is already under way: the
    // limit is on bytes, not on checks.
    ask("same", "127.0.3.4", 1);
    ask("third", "127.0.3.5", 1);
    QCOMPARE(outcomes, (QList<O>{O::Busy, O::Busy}));
    QTRY_COMPARE(outcomes.size(), 5);
    QCOMPARE(outcomes.count(O::Wrong), 3);
    // A request as large as the whole limit is let in, but only if the bytes of the three answered
    // ones have been given back completely; a single one still counted would make this Busy.
    ask("again", "127.0.3.6", 3000);
    QTRY_COMPARE(outcomes.size(), 6);
    QCOMPARE(outcomes.last(), O::Wrong);
}

// A flood of one event writes its first line, then one summary with the count per interval.
void TestProtocol::summarisesRepeatedLogLines()
{
    // The interval is 100 ms. The function makes the summary line from the number of events held
    // back.
    ThrottledLog log(100, [](int count) { return QString("and %1 more").arg(count); });
    QSignalSpy lines(&log, &ThrottledLog::logLine);
    for (int i = 0; i < 5; ++i)
        log.say(QString("event %1").arg(i));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0][0].toString(), QString("event 0"));
    QTRY_COMPARE(lines.size(), 2);
    // Events 1 to 4 are counted. Event 0 had its own line and is not counted a second time.
    QCOMPARE(lines[1][0].toString(), QString("and 4 more"));
    // A quiet interval says nothing; the next event is said in full again.
    QTest::qWait(250);
    QCOMPARE(lines.size(), 2);
    log.say("event 5");
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[2][0].toString(), QString("event 5"));
}

void TestProtocol::capsConnectionsWellBelowTheDescriptorLimit_data()
{
    QTest::addColumn<quint64>("limit");
    QTest::addColumn<int>("cap");
    // The expected figures fit one rule: keep back a quarter of the limit but at most 64, halve
    // the rest, and go no lower than 4. For 16 that is (16 - 4) / 2 = 6, for 64 (64 - 16) / 2 =
    // 24, for 1024 (1024 - 64) / 2 = 480.
    QTest::newRow("tiny limit") << quint64(16) << 6;
    QTest::newRow("64, a quarter kept") << quint64(64) << 24;
    QTest::newRow("the usual 1024") << quint64(1024) << 480;
    QTest::newRow("the service's 65536") << quint64(65536) << 32736;
    QTest::newRow("no descriptors at all") << quint64(0) << 4;
}

void TestProtocol::capsConnectionsWellBelowTheDescriptorLimit()
{
    QFETCH(quint64, limit);
    QFETCH(int, cap);
    QCOMPARE(connectionCapFor(limit), cap);
}

void TestProtocol::placesCreditsAtCharacter24_data()
{
    QTest::addColumn<qint64>("credits");
    QTest::newRow("zero") << qint64(0);
    QTest::newRow("three digits") << qint64(250);
    QTest::newRow("largest") << qint64(2147483647);
}

// "00 Accepted, queued ok " is 23 characters long, so the number begins at character 24, index 23.
// Rewording that text, even by one letter, moves the number and breaks a client that reads by
// position.
void TestProtocol::placesCreditsAtCharacter24()
{
    QFETCH(qint64, credits);
    Verdict verdict;
    verdict.code = Result::Accepted;
    verdict.creditsLeft = credits;
    const QString line = resultLine(verdict);
    // How the client reads it: from character 24 up to the blank before the first capital C.
    const qsizetype c = line.indexOf(u'C', 23);
    // Guards the slices below, which need a C that was found and at least one character before the
    // blank. For 250 the C is at index 27, so the number is the 27 - 24 = 3 characters from index
    // 23.
    QVERIFY(c > 24);
    QCOMPARE(line.sliced(23, c - 24), QString::number(credits));
    QCOMPARE(line.sliced(c - 1), QStringLiteral(" Credits left"));
}

void TestProtocol::parsesListen_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QHostAddress>("host");
    QTest::addColumn<int>("port");

    // Port 0 is valid: it asks the system to pick a free port.
    QTest::newRow("loopback any port") << "127.0.0.1:0" << true << QHostAddress(QHostAddress::LocalHost) << 0;
    QTest::newRow("localhost") << "localhost:743" << true << QHostAddress(QHostAddress::LocalHost) << 743;
    QTest::newRow("all addresses") << "0.0.0.0:5000" << true << QHostAddress(QHostAddress::AnyIPv4) << 5000;
    QTest::newRow("IPv6 in brackets") << "[::1]:65535" << true << QHostAddress(QHostAddress::LocalHostIPv6) << 65535;
    QTest::newRow("no port") << "127.0.0.1" << false << QHostAddress() << 0;
    QTest::newRow("empty port") << "127.0.0.1:" << false << QHostAddress() << 0;
    // One more than a 16-bit port can hold. Narrowed without a check it would become 0 and pass
    // for "any port".
    QTest::newRow("port too large") << "127.0.0.1:65536" << false << QHostAddress() << 0;
    QTest::newRow("negative port") << "127.0.0.1:-1" << false << QHostAddress() << 0;
    // Names are not looked up; "localhost" is the one name accepted here, and it stands for the
    // IPv4 loopback address.
    QTest::newRow("host name") << "example.org:80" << false << QHostAddress() << 0;
    QTest::newRow("no host") << ":80" << false << QHostAddress() << 0;
}

void TestProtocol::parsesListen()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QHostAddress, host);
    QFETCH(int, port);
    QHostAddress gotHost;
    quint16 gotPort = 0;
    QCOMPARE(parseListen(text, gotHost, gotPort), ok);
    QCOMPARE(gotHost, host);
    QCOMPARE(int(gotPort), port);
}

void TestProtocol::readsCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("text");

    using Action = CommandLine::Action;
    QTest::newRow("defaults") << QStringList{} << int(Action::Run) << "";
    QTest::newRow("every option") << QStringList{"--listen", "127.0.0.1:0", "--account", "a:x:1",       "--account",
                                                 "b:y:2",    "--outbox",    "o.jsonl",   "--port-file", "p"}
                                  << int(Action::Run) << "";
    QTest::newRow("help") << QStringList{"--help"} << int(Action::ShowHelp) << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << int(Action::Fail) << "Unknown option 'bogus'.";
    QTest::newRow("stray argument") << QStringList{"stray"} << int(Action::Fail) << "unexpected argument \"stray\"";
    // The fault modes live in velmora-fault-gateway, which only the tests build.
    QTest::newRow("no fault modes") << QStringList{"--mode", "drop"} << int(Action::Fail) << "Unknown option 'mode'.";
    QTest::newRow("no delay") << QStringList{"--delay-ms", "5"} << int(Action::Fail) << "Unknown option 'delay-ms'.";
    // The name alone decides: the two entries differ in password and credits and are still
    // refused, so neither silently replaces the other.
    QTest::newRow("account twice") << QStringList{"--account", "a:x:1", "--account", "a:y:2"} << int(Action::Fail)
                                   << "account \"a\" is given twice";
    // As in the account tests, the message gives the form expected and does not repeat the
    // password.
    QTest::newRow("bad account") << QStringList{"--account", "a:Secret99"} << int(Action::Fail)
                                 << "--account: an account is NAME:PASSWORD:CREDITS";
    QTest::newRow("empty outbox") << QStringList{"--outbox", ""} << int(Action::Fail) << "--outbox needs a file name";
}

void TestProtocol::readsCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, text);
    // The first argument is the program's name, as in QCoreApplication::arguments(), and is not
    // read as an option.
    const CommandLine got = parseCommandLine(QStringList{"velmora-gateway"} + arguments);
    QCOMPARE(int(got.action), action);
    // The help text is left uncompared, so it can be reworded without touching this table.
    if (action != int(CommandLine::Action::ShowHelp))
        QCOMPARE(got.text, text);
}

void TestProtocol::shortensReasons_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("shown");
    // Of a delivery receipt only the state and the error number are kept. Text without both, such
    // as "id:2 stat:DELIVRD" further down, is passed on as it is.
    QTest::newRow("delivery receipt")
        << "id:2 sub:001 dlvrd:000 submit date:2612162222 done date:2612162223 stat:UNDELIV err:001 text:Fish"
        << "UNDELIV err 001";
    QTest::newRow("expired receipt") << "id:9 sub:001 dlvrd:000 stat:EXPIRED err:000 text:"
                                     << "EXPIRED err 000";
    QTest::newRow("SMSC's words") << "Invalid Destination Address"
                                  << "Invalid Destination Address";
    QTest::newRow("Kannel's refusal") << "403 Forbidden: Authorization failed for sendsms"
                                      << "403 Forbidden: Authorization failed for sendsms";
    QTest::newRow("receipt without an error") << "id:2 stat:DELIVRD"
                                              << "id:2 stat:DELIVRD";
    QTest::newRow("none") << ""
                          << "";
}

void TestProtocol::shortensReasons()
{
    QFETCH(QString, reason);
    QFETCH(QString, shown);
    QCOMPARE(shortReason(reason), shown);
}

// Whatever a client sent, every line fits 120 columns and no byte of it can steer the terminal.
void TestProtocol::reportFitsAndEscapes()
{
    ReportRow row;
    row.accepted = QDateTime(QDate(2026, 12, 17), QTime(14, 5, 59), Qt::UTC);
    row.message = 1234567;
    // The account and the recipient are longer than a table column would normally be, and the
    // sender carries control characters, so the row strains the width and the escaping together.
    row.account = QString(40, u'a');
    row.sender = QStringLiteral("\x1b]0;owned\x07Shop");
    row.recipient = QString(30, u'7');
    row.credits = 3;
    row.state = RowState::Failed;
    row.resent = true;
    row.reason = QStringLiteral("id:7 sub:001 dlvrd:000 stat:UNDELIV err:001 text:");
    row.text = QStringLiteral("Fish & chips\r\nat six, and a long tail that does not fit");
    // The same row twice, so that the totals at the end are sums: 2 messages and 2 x 3 = 6
    // credits.
    const QString table = reportTable({row, row});
    QVERIFY(!table.contains(QChar(0x1b)) && !table.contains(QChar(0x07)) && !table.contains(u'\r'));
    const QStringList lines = table.split(u'\n');
    for (const QString &line : lines)
        QVERIFY2(line.size() <= 120, qPrintable(line));
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("2026-12-17 14:05 1234567 ")), qPrintable(lines.at(1)));
    // The star marks a message with "resent" set, and the footnote checked below explains it.
    QVERIFY(lines.at(1).contains(QStringLiteral("failed*")));
    QVERIFY(lines.at(1).contains(QStringLiteral("UNDELIV err 001")));
    // The line end shown escaped, never as a line of its own.
    QVERIFY2(lines.at(1).endsWith(QStringLiteral("Fish & chips\\r\\") + QChar(0x2026)), qPrintable(lines.at(1)));
    QVERIFY(table.contains(QStringLiteral("* handed on again")));
    QVERIFY(lines.contains(QStringLiteral("failed            2          6")));
}

void TestProtocol::outboxLineRoundTrips()
{
    // One hour ahead of UTC, so 09:30:15.250 here must be written as 08:30:15.250Z, with the
    // milliseconds kept.
    const QDateTime when(QDate(2026, 3, 1), QTime(9, 30, 15, 250), Qt::OffsetFromUTC, 3600);
    const OutboxEntry entry{
        when, "demo", {"07700900001", "+447700900002"}, "flash", QString::fromUtf8("Fish & chips \"hot\" € \\ ")};
    const QByteArray line = outboxLine(entry);
    QVERIFY(line.endsWith('\n'));
    // The file holds one JSON object to a line, so the line feed at the end has to be the only
    // one; a second would split an entry in two.
    QCOMPARE(line.count('\n'), 1);
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // QJsonObject returns its keys sorted, so the list is alphabetical whatever the order in the
    // line. It also fails if a field is added without changing this test.
    QCOMPARE(object.keys(), (QStringList{"account", "kind", "recipients", "text", "time"}));
    QCOMPARE(object.value("time").toString(), QStringLiteral("2026-03-01T08:30:15.250Z"));
    QCOMPARE(object.value("account").toString(), entry.account);
    QCOMPARE(object.value("recipients").toVariant().toStringList(), entry.recipients);
    QCOMPARE(object.value("kind").toString(), entry.kind);
    QCOMPARE(object.value("text").toString(), entry.text);
}

void TestProtocol::appendsToOutbox()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("outbox.jsonl");
    QVERIFY(appendToOutbox(path, "one\n"));
    // The second call must add to what the first wrote. A file opened for writing without append
    // would hold only "two".
    QVERIFY(appendToOutbox(path, "two\n"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("one\ntwo\n"));
    // A directory cannot be opened as a file, and in the next line the folder is missing. Both
    // must be reported as false, and the missing folder is not created.
    QVERIFY(!appendToOutbox(dir.path(), "three\n"));
    QVERIFY(!appendToOutbox(dir.filePath("missing/outbox.jsonl"), "three\n"));
}

// Provides main with a QCoreApplication: the event loop the waiting tests rely on, without needing
// a display.
QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
