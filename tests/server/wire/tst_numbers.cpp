// Recipients and senders as the gateway takes them at accept: numbers in E.164 for a default
// region, the screening of a request's list and its progress lines, the sender rules, [numbers].
#include "admin/config.h"
#include "coding/phonenumbers.h"
#include "coding/sendername.h"
#include "configtext.h"
#include "wire/pricing.h"
#include "wire/screening.h"

#include <QTest>

using namespace server;

// Feeds written numbers, recipient lists, sender names and ini text to the gateway's functions and
// compares the results with literal expectations. Qt Test runs the slots one after another; where
// a slot has a companion ending in _data, that one fills a table first and the slot runs once per
// row, fetching columns by name. Recipient lists go through screenRecipients into a Screening,
// which leaveOut can shrink further and which progressLines and price then read. The tests share
// only the constant GB settings, so no test depends on another having run.
Q_DECLARE_METATYPE(server::LeftOutGroup)

namespace {

// Const because several tests screen with it; a test that needs another region, or none, builds
// its own NumberSettings.
const NumberSettings gb{QStringLiteral("GB")};

// Filled by position: the first five members are all strings, so swapping two of them still
// compiles and only shows up as a failing row. The default sender is one the sender rules accept,
// so a test that leaves it out sees only what its recipients cause.
Request request(const QString &to, const QString &sender = QStringLiteral("Shop"))
{
    return Request{QStringLiteral("demo"), QStringLiteral("pw"), to, QStringLiteral("m"), sender, false, false};
}

// Lets the table rows write a group with a braced list of numbers, which converts to QStringList
// here.
LeftOutGroup group(LeftOutReason reason, const QStringList &numbers)
{
    return LeftOutGroup{reason, numbers};
}

} // namespace

namespace QTest {
// QCOMPARE picks this specialisation to print both lists when they differ. It has to be in
// namespace QTest and declared before the first QCOMPARE of this type, as a specialisation after
// the template's first use is ill-formed. The reason is printed as its enum's integer value,
// followed by the numbers in brackets.
template<> char *toString(const QList<server::LeftOutGroup> &groups)
{
    QStringList shown;
    for (const LeftOutGroup &each : groups)
        shown.append(QStringLiteral("%1:[%2]").arg(int(each.reason)).arg(each.numbers.join(u',')));
    // The UTF-8 bytes belong to a temporary that dies with this statement, so they are copied; Qt
    // Test frees the result with delete[], which matches qstrdup.
    return qstrdup(shown.join(u' ').toUtf8().constData());
}
} // namespace QTest

// The slots must stay private slots, since Qt Test finds them through the meta-object. A table
// function is tied to its test by name alone: renaming one of the two without the other leaves the
// test without its rows.
class TestNumbers : public QObject
{
    Q_OBJECT

private slots:
    void writesE164_data();
    void writesE164();
    void knowsRegions_data();
    void knowsRegions();

    void screensRecipients_data();
    void screensRecipients();
    void leavesOutMore();
    void namesWithinOneLine();

    void judgesSenders_data();
    void judgesSenders();
    void pricesScreenedRequests();

    void readsNumbersSection_data();
    void readsNumbersSection();
};

// Written forms against their E.164 form ("" when the number cannot be valid), for two regions.
void TestNumbers::writesE164_data()
{
    // The columns are filled in this order by the << chain at the end, and each value must have
    // the type declared here; QFETCH in writesE164 uses the same names.
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("e164");

    // The region only settles numbers written without a country code. With GB, 07700900001 loses
    // its trunk 0 and gains +44, whereas 0049 30 1234567 names its own country and becomes
    // +49301234567. A 0 in brackets after +44 is dropped too. Letters anywhere refuse the whole
    // number instead of being skipped, so an extension is refused as well.
    const QList<std::tuple<const char *, const char *, const char *, const char *>> rows{
        // GB: national forms with a trunk 0, the international forms, separators of every kind.
        {"GB national", "GB", "07700900001", "+447700900001"},
        {"GB spaces", "GB", "07700 900001", "+447700900001"},
        {"GB dashes", "GB", "07700-900-001", "+447700900001"},
        {"GB brackets", "GB", "(07700) 900001", "+447700900001"},
        {"GB dots and slash", "GB", "07700.900/001", "+447700900001"},
        {"GB plus", "GB", "+447700900001", "+447700900001"},
        {"GB plus spaced", "GB", "+44 7700 900001", "+447700900001"},
        {"GB plus with trunk 0", "GB", "+44 (0)7700 900001", "+447700900001"},
        {"GB 00", "GB", "00447700900001", "+447700900001"},
        {"GB blanks around", "GB", "  07700900001 ", "+447700900001"},
        {"GB London", "GB", "020 7946 0000", "+442079460000"},
        {"GB a German number", "GB", "0049 30 1234567", "+49301234567"},
        {"GB a US number", "GB", "+1 202 555 0100", "+12025550100"},
        {"GB too short", "GB", "0770", ""},
        {"GB too long", "GB", "077009000011234", ""},
        {"GB letters", "GB", "07700 FLOWER", ""},
        {"GB a letter at the end", "GB", "07700900001x", ""},
        {"GB extension", "GB", "07700900001 ext. 12", ""},
        {"GB plus inside", "GB", "0770+0900001", ""},
        {"GB unknown country code", "GB", "+999 123456789", ""},
        {"GB empty", "GB", "", ""},
        {"GB signs only", "GB", "+-()", ""},
        // DE: variable-length area codes; mobiles 015x, 016x, 017x.
        {"DE mobile", "DE", "0151 23456789", "+4915123456789"},
        {"DE mobile slash", "DE", "0151/23456789", "+4915123456789"},
        {"DE mobile 00", "DE", "0049 151 23456789", "+4915123456789"},
        {"DE mobile plus", "DE", "+49 (151) 234-567-89", "+4915123456789"},
        {"DE Berlin", "DE", "030 1234567", "+49301234567"},
        {"DE a British number", "DE", "+44 7700 900001", "+447700900001"},
        {"DE a British number with 00", "DE", "00447700900001", "+447700900001"},
        {"DE too short", "DE", "0770", ""},
        {"DE too short mobile", "DE", "0151 234", ""},
        {"DE too long", "DE", "0151 234567890123", ""},
        {"DE letters", "DE", "0151 ABCDEFG", ""},
        {"DE plus only", "DE", "+", ""},
    };
    // The row name comes first in the tuple, the other three follow in column order.
    for (const auto &[name, region, written, e164] : rows)
        QTest::newRow(name) << QString::fromLatin1(region) << QString::fromUtf8(written) << QString::fromLatin1(e164);
}

void TestNumbers::writesE164()
{
    QFETCH(QString, region);
    QFETCH(QString, written);
    QFETCH(QString, e164);
    const std::optional<QString> got = toE164(written, region);
    // A number that cannot be valid gives no value; value_or turns that into an empty string,
    // which equals the "" in the table, so one comparison serves both kinds of row.
    QCOMPARE(got.value_or(QString()), e164);
}

// Codes match exactly, upper case and two letters: GB is known, gb and GBR are not. The literals
// may stand bare because Qt Test stores a const char * as QString, which is why the column is
// declared QString.
void TestNumbers::knowsRegions_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<bool>("known");
    QTest::newRow("GB") << "GB" << true;
    QTest::newRow("DE") << "DE" << true;
    QTest::newRow("US") << "US" << true;
    QTest::newRow("lower case") << "gb" << false;
    QTest::newRow("UK is not the code") << "UK" << false;
    QTest::newRow("unassigned") << "XX" << false;
    QTest::newRow("unknown region code") << "ZZ" << false;
    QTest::newRow("three letters") << "GBR" << false;
    QTest::newRow("calling code") << "44" << false;
    QTest::newRow("empty") << "" << false;
}

void TestNumbers::knowsRegions()
{
    QFETCH(QString, region);
    QFETCH(bool, known);
    QCOMPARE(isKnownRegion(region), known);
}

// An empty region stands for a configuration without [numbers]. Left-out numbers are grouped by
// reason, and the progress lines follow the order of the groups.
void TestNumbers::screensRecipients_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("kept");
    // The type must be spelled the same here, in the rows and in QFETCH, because Qt Test checks
    // the stored metatype against the requested one.
    QTest::addColumn<QList<LeftOutGroup>>("leftOut");
    QTest::addColumn<QStringList>("progress");

    using Groups = QList<LeftOutGroup>;
    // Without [numbers]: as the gateway always took them, exact repeats included.
    QTest::newRow("as received") << ""
                                 << "07700900001,+447700900001,07700900001,0770,07700 900002,,x"
                                 << QStringList{"07700900001", "+447700900001", "07700900001", "0770"} << Groups{}
                                 << QStringList{};
    // The comma at the end yields an empty third entry, which is dropped without a group or a
    // progress line.
    QTest::newRow("trailing comma") << ""
                                    << "0711,0722," << QStringList{"0711", "0722"} << Groups{} << QStringList{};
    QTest::newRow("one form") << "GB"
                              << "07700 900001,+447700900002" << QStringList{"+447700900001", "+447700900002"}
                              << Groups{} << QStringList{};
    // Five entries, two distinct numbers: entries 1 to 3 all become +447700900001 and entries 4
    // and 5 become +447700900002. The first of each is kept, and the other three are listed as
    // repeats in E.164 form, in the order they came.
    QTest::newRow("repeats across forms")
        << "GB"
        << "07700 900001,+447700900001,00447700900001,07700900002,(07700) 900-002"
        << QStringList{"+447700900001", "+447700900002"}
        << Groups{group(LeftOutReason::Repeat, {"+447700900001", "+447700900001", "+447700900002"})}
        << QStringList{"Progress: 3 repeated numbers were dropped: each number is sent and charged once"};
    // Repeats are listed in E.164 form, an invalid number as it was received, since it has no
    // other form. The repeat group comes first.
    QTest::newRow("one repeat, one invalid")
        << "GB"
        << "07700 900001,+447700900001,00447700900001,0770" << QStringList{"+447700900001"}
        << Groups{group(LeftOutReason::Repeat, {"+447700900001", "+447700900001"}),
                  group(LeftOutReason::NotValid, {"0770"})}
        << QStringList{"Progress: 2 repeated numbers were dropped: each number is sent and charged once",
                       "Progress: 1 number is not a valid number and was left out: 0770"};
    // One number needs its own wording, "number was" instead of "numbers were", so the singular
    // has a row of its own.
    QTest::newRow("a single repeat") << "GB"
                                     << "07700900001,07700900001" << QStringList{"+447700900001"}
                                     << Groups{group(LeftOutReason::Repeat, {"+447700900001"})}
                                     << QStringList{"Progress: 1 repeated number was dropped: each number is sent "
                                                    "and charged once"};
    // The blanks around an entry are removed before it is named: " 12 " is reported as 12.
    QTest::newRow("several invalid, named as received")
        << "GB"
        << "0770, 12 ,07700900001,abc" << QStringList{"+447700900001"}
        << Groups{group(LeftOutReason::NotValid, {"0770", "12", "abc"})}
        << QStringList{"Progress: 3 numbers are not valid numbers and were left out: 0770, 12, abc"};
    QTest::newRow("all invalid") << "DE"
                                 << "0770,12" << QStringList{} << Groups{group(LeftOutReason::NotValid, {"0770", "12"})}
                                 << QStringList{"Progress: 2 numbers are not valid numbers and were left out: "
                                                "0770, 12"};
    // Of the five entries only one holds anything; the entry that is a single blank counts as
    // empty, not as an invalid number.
    QTest::newRow("empty entries are not numbers")
        << "GB"
        << ",07700900001,, ," << QStringList{"+447700900001"} << Groups{} << QStringList{};
    // The group keeps the entry with its line break, while the progress line shows a question mark
    // for each control character, so that one message stays one line.
    QTest::newRow("a control character is not shown")
        << "GB" << QStringLiteral("07\r\n70") << QStringList{}
        << Groups{group(LeftOutReason::NotValid, {QStringLiteral("07\r\n70")})}
        << QStringList{"Progress: 1 number is not a valid number and was left out: 07??70"};
    QTest::newRow("DE national and international")
        << "DE"
        << "0151 23456789,+4915123456789,0049151/23456789" << QStringList{"+4915123456789"}
        << Groups{group(LeftOutReason::Repeat, {"+4915123456789", "+4915123456789"})}
        << QStringList{"Progress: 2 repeated numbers were dropped: each "
                       "number is sent and charged once"};
}

void TestNumbers::screensRecipients()
{
    QFETCH(QString, region);
    QFETCH(QString, list);
    QFETCH(QStringList, kept);
    QFETCH(QList<LeftOutGroup>, leftOut);
    QFETCH(QStringList, progress);
    const Screening screening = screenRecipients(list, NumberSettings{region});
    QCOMPARE(screening.kept, kept);
    QCOMPARE(screening.leftOut, leftOut);
    QCOMPARE(progressLines(screening), progress);
    // Holds for these rows because each list has at least one entry that is not blank: when
    // nothing is kept, something was left out.
    QCOMPARE(screening.allLeftOut(), kept.isEmpty());

    // Screened a few entries at a time, as a large send is, the list gives the same.
    for (const qsizetype step : {1, 2, 3}) {
        RecipientScreener screener(list, NumberSettings{region});
        // Bounds the loop in case step never reports the end. A list of n characters has at most n
        // + 1 entries, so even one entry at a time must be done by call n + 1; a further false
        // makes QVERIFY fail and return from the test.
        qsizetype steps = 1;
        while (!screener.step(step))
            QVERIFY(++steps <= list.size() + 1);
        // Taken only after step has returned true, when the whole list has been screened.
        const Screening inSteps = screener.take();
        QCOMPARE(inSteps.kept, kept);
        QCOMPARE(inSteps.leftOut, leftOut);
        QCOMPARE(inSteps.received, screening.received);
    }
}

// A later screen (opt-outs) moves kept numbers out, keeps the order, and counts against all received.
void TestNumbers::leavesOutMore()
{
    // 0770 is invalid and the second 07700900002 is a repeat, so three of the five entries are
    // kept, and two groups exist before any opt-out.
    Screening screening = screenRecipients(u"07700900001,07700900002,0770,07700900003,07700900002", gb);
    QCOMPARE(screening.received, 5);
    // A predicate that matches nothing must leave the kept numbers alone.
    leaveOut(screening, LeftOutReason::OptedOut, [](const QString &) { return false; });
    QCOMPARE(screening.kept.size(), 3);
    leaveOut(screening, LeftOutReason::OptedOut, [](const QString &n) { return n == u"+447700900002"; });
    QCOMPARE(screening.kept, (QStringList{"+447700900001", "+447700900003"}));
    // The total is the five received, not the three that were still kept when this screen ran.
    QCOMPARE(progressLines(screening).last(),
             QStringLiteral("Progress: 1 of 5 numbers was left out: they asked to receive no more messages"));
    leaveOut(screening, LeftOutReason::OptedOut, [](const QString &n) { return n == u"+447700900003"; });
    // The second opt-out joins the group the first one made: the groups are repeats, invalid
    // numbers and opt-outs, not one for each call.
    QCOMPARE(screening.leftOut.size(), 3);
    QCOMPARE(screening.leftOut.last().numbers, (QStringList{"+447700900002", "+447700900003"}));
    QCOMPARE(progressLines(screening).last(),
             QStringLiteral("Progress: 2 of 5 numbers were left out: they asked to receive no more messages"));
    // Removes the one number still kept. The reason then counts all five: one invalid, one repeat
    // and three opted out.
    leaveOut(screening, LeftOutReason::OptedOut, [](const QString &) { return true; });
    QVERIFY(screening.allLeftOut());
    QCOMPARE(allLeftOutReason(screening), QStringLiteral("all 5 numbers were left out"));
}

// Thousands of invalid numbers still make one line of bounded length that says how many.
void TestNumbers::namesWithinOneLine()
{
    QStringList list;
    // Gives 00, 01 up to 04999, none of them valid in GB and no two alike, so a single reason
    // covers them all.
    for (int i = 0; i < 5000; ++i)
        list.append(QStringLiteral("0%1").arg(i));
    const QStringList lines = progressLines(screenRecipients(list.join(u','), gb));
    // Comes before lines.first(), which must not be called on an empty list; a failed QCOMPARE
    // returns from the test.
    QCOMPARE(lines.size(), 1);
    const QString &line = lines.first();
    QVERIFY2(line.size() <= maxProgressLine, qPrintable(line));
    QVERIFY2(line.startsWith(u"Progress: 5000 numbers are not valid numbers and were left out: 00, 01, 02"),
             qPrintable(line));
    QVERIFY2(line.endsWith(u" more"), qPrintable(line));
    // One name longer than the line: cut, still within it.
    const QString huge(300, u'9');
    // value(0) gives an empty string if there is no line at all, so the check below fails cleanly
    // instead of asserting inside Qt.
    const QString one = progressLines(screenRecipients(huge, gb)).value(0);
    QVERIFY2(one.size() <= maxProgressLine && one.endsWith(u"..."), qPrintable(one));
}

// An empty refusal means the sender is accepted. Names may have 11 characters, numbers 15 digits
// with a leading plus not counted, so a sender must first be recognised as one or the other:
// 123456789012345 passes as a number although it is too long for a name.
void TestNumbers::judgesSenders_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("none: the backend's own") << ""
                                             << "";
    QTest::newRow("name") << "Shop"
                          << "";
    QTest::newRow("eleven characters") << "ABCDEFGHIJK"
                                       << "";
    // The length in the message is counted from the input, hence the next row with 15 characters.
    QTest::newRow("twelve characters") << "ABCDEFGHIJKL"
                                       << "the sender name has 12 characters, at most 11 are allowed";
    QTest::newRow("fifteen characters") << "ABCDEFGHIJKLMNO"
                                        << "the sender name has 15 characters, at most 11 are allowed";
    QTest::newRow("letters and digits") << "Shop24"
                                        << "";
    QTest::newRow("space between words") << "Demo Shop"
                                         << "";
    QTest::newRow("space at the end") << "Shop "
                                      << "the sender starts or ends with a space";
    QTest::newRow("space at the start") << " Shop"
                                        << "the sender starts or ends with a space";
    QTest::newRow("GSM letters") << QStringLiteral("Café Ölß") << "";
    QTest::newRow("Greek capital in GSM") << QStringLiteral("ΔΩ Shop") << "";
    QTest::newRow("letter outside GSM")
        << QStringLiteral("Łódź")
        << QStringLiteral("the sender holds \"Ł\": a sender name takes only letters and digits of the GSM alphabet, "
                          "and spaces between them");
    // Only the offending character is quoted, not the whole name; the blanks beside it are
    // allowed, as they stand between words.
    QTest::newRow("ampersand") << "Fish & Co"
                               << "the sender holds \"&\": a sender name takes only letters and digits of the GSM "
                                  "alphabet, and spaces between them";
    QTest::newRow("GSM sign, not a letter") << "Shop!"
                                            << "the sender holds \"!\": a sender name takes only letters and digits "
                                               "of the GSM alphabet, and spaces between them";
    // A control character would be invisible or break the message when quoted, so it is named by
    // its code point.
    QTest::newRow("control character named by code")
        << QStringLiteral("Sh\rop")
        << "the sender holds U+000D: a sender name takes only letters and digits of the GSM alphabet, and spaces "
           "between them";
    QTest::newRow("number") << "447700900001"
                            << "";
    QTest::newRow("number with plus") << "+447700900001"
                                      << "";
    QTest::newRow("fifteen digits") << "123456789012345"
                                    << "";
    // Sixteen characters but fifteen digits: the plus does not use up the limit.
    QTest::newRow("fifteen digits and plus") << "+123456789012345"
                                             << "";
    QTest::newRow("sixteen digits") << "1234567890123456"
                                    << "the sender number has 16 digits, at most 15 are allowed";
    // The leading plus settles that a number is meant, so letters after it are refused under that
    // rule and not as an unsuitable character in a name.
    QTest::newRow("plus and a name") << "+Shop"
                                     << "a sender that starts with \"+\" must be a number, digits only";
    QTest::newRow("plus alone") << "+"
                                << "a sender that starts with \"+\" must be a number, digits only";
    // The blank keeps this from being a number, so it is judged as a name: eight characters,
    // digits and an inner space, all allowed.
    QTest::newRow("number with spaces, a name") << "0770 900"
                                                << "";
}

void TestNumbers::judgesSenders()
{
    QFETCH(QString, sender);
    QFETCH(QString, refusal);
    QCOMPARE(senderRefusal(sender), refusal);
}

// What reaches the ledger: nothing charged for a refused sender or when every number is left out;
// otherwise one charge per number kept, with the progress lines before the result.
void TestNumbers::pricesScreenedRequests()
{
    // The recipient is valid, so the refusal can come only from the sender.
    const Charge refused = price(request("07700900001", "ABCDEFGHIJKLMNO"), "h", screenRecipients(u"07700900001", gb));
    QCOMPARE(refused.verdict.code, Result::Refused);
    QCOMPARE(refused.verdict.cost, 0);
    QCOMPARE(refused.verdict.reason, QStringLiteral("the sender name has 15 characters, at most 11 are allowed"));

    // The sender rules hold without [numbers] too, where the old entry point screens as received.
    const Charge plain = price(request("07700900001,07700900001", "Fish %26 Co"), "h");
    QCOMPARE(plain.verdict.code, Result::Refused);
    // Without a region the same number twice stays two recipients and costs 2; the screened list
    // below charges its repeated number once.
    QCOMPARE(price(request("07700900001,07700900001"), "h").verdict.cost, 2);

    const QString list = QStringLiteral("07700 900001,+447700900001,00447700900001,0770");
    // The list is passed twice, in the request and through the screening, and both must be the
    // same. Four entries leave one recipient: two repeats make one progress line and the invalid
    // 0770 the other.
    const Charge once = price(request(list), "h", screenRecipients(list, gb));
    QCOMPARE(once.verdict.code, Result::Accepted);
    QCOMPARE(once.verdict.recipients, QStringList{"+447700900001"});
    QCOMPARE(once.verdict.cost, 1);
    QCOMPARE(once.verdict.progress.size(), 2);

    const Charge none = price(request(u"0770,12"_qs), "h", screenRecipients(u"0770,12", gb));
    // Having no recipient left has a code of its own, apart from a refused sender, and the
    // progress lines still come with it so that the reason for each number is not lost.
    QCOMPARE(none.verdict.code, Result::NoRecipient);
    QCOMPARE(none.verdict.cost, 0);
    QCOMPARE(none.verdict.reason, QStringLiteral("all 2 numbers were left out"));
    QCOMPARE(none.verdict.progress,
             QStringList{"Progress: 2 numbers are not valid numbers and were left out: 0770, 12"});
}

// The error column holds a part of the message, not all of it, which is why some rows stop at "is
// not".
void TestNumbers::readsNumbersSection_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("region"); // "" with an error when refused
    QTest::addColumn<QString>("error");

    QTest::newRow("no section") << "[gateway]\nlisten = 127.0.0.1:0\n"
                                << ""
                                << "";
    QTest::newRow("GB") << "[numbers]\ndefault-region = GB\n"
                        << "GB"
                        << "";
    QTest::newRow("DE") << "[numbers]\ndefault-region = DE\n"
                        << "DE"
                        << "";
    // Differs from a file without the section: leaving [numbers] out turns screening off, but
    // naming it without a region is an error.
    QTest::newRow("empty section") << "[numbers]\n[gateway]\nlisten = 127.0.0.1:0\n"
                                   << ""
                                   << "[numbers] needs default-region";
    QTest::newRow("empty value") << "[numbers]\ndefault-region =\n"
                                 << ""
                                 << "[numbers] needs default-region";
    QTest::newRow("unknown code") << "[numbers]\ndefault-region = XX\n"
                                  << ""
                                  << "[numbers] default-region \"XX\" is not an ISO 3166 country code";
    QTest::newRow("not guessed from lower case") << "[numbers]\ndefault-region = gb\n"
                                                 << ""
                                                 << "[numbers] default-region \"gb\" is not";
    QTest::newRow("a country name") << "[numbers]\ndefault-region = Germany\n"
                                    << ""
                                    << "[numbers] default-region \"Germany\" is not";
    // The misspelt key itself is reported, as section/key, rather than the default-region that is
    // missing because of it.
    QTest::newRow("misspelt key") << "[numbers]\nregion = GB\n"
                                  << ""
                                  << "unknown key \"numbers/region\"";
}

void TestNumbers::readsNumbersSection()
{
    QFETCH(QString, ini);
    QFETCH(QString, region);
    QFETCH(QString, error);
    QString why;
    const std::optional<GatewayConfig> config = readConfigText(ini.toUtf8(), &why);
    if (!error.isEmpty()) {
        // A refused file must give no configuration at all as well as a message; the return keeps
        // the checks below from reading an empty optional.
        QVERIFY(!config);
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    // Must come before config-> is used: on failure it returns from the test and shows the
    // parser's message.
    QVERIFY2(config, qPrintable(why));
    QCOMPARE(config->numbers.defaultRegion, region);
    // used() tells whether numbers are screened by region; it must be false for a file without the
    // section.
    QCOMPARE(config->numbers.used(), !region.isEmpty());
    // The key is in the table that drives --help and the manual page.
    QVERIFY(configKeysHelp().contains(u"[numbers] default-region"));
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestNumbers)
#include "tst_numbers.moc"
