/*
 * Checks how user input becomes the single request line sent to the gateway. buildRecipientList
 * turns the text of a numbers box into a cleaned box text, a comma-separated list and a count;
 * encodeMessage prepares the message; buildRequest joins all fields and closes the line with a
 * bar. The first test takes one input through the whole chain down to bytes, and the tables after
 * it fix the edge cases of each step by exact comparison, where every blank and line break counts.
 */
#include "sending/requestline.h"

#include "common/codepage.h"

#include <QTest>

#include <memory>

namespace sending {
// QCOMPARE prints both sides of a failed comparison through this.
char *toString(const RecipientList &r)
{
    // The array comes from new[] and is released by the unique_ptr. Escaping makes CR, LF and tab
    // visible, which is what many rows here differ in.
    const auto pretty = [](const QString &s) {
        const std::unique_ptr<char[]> text(QTest::toPrettyUnicode(s));
        return QString::fromLatin1(text.get());
    };
    const QString text
        = QStringLiteral("{box %1, list %2, count %3}").arg(pretty(r.mobilesBox), pretty(r.list)).arg(r.count);
    // qstrdup allocates with new[], as Qt Test expects of text it will delete itself.
    return qstrdup(text.toUtf8().constData());
}
} // namespace sending

// Lets RecipientList be a column type; it must stand at global scope.
Q_DECLARE_METATYPE(sending::RecipientList)

using sending::RecipientList;
using sending::RequestInput;

class TestRequestLine : public QObject
{
    Q_OBJECT

private slots:
    void buildsFlashLineWithAmpersandBarAndLineBreak();

    void buildsRecipientList_data();
    void buildsRecipientList();

    void encodesMessage_data();
    void encodesMessage();

    void buildsRequestLine_data();
    void buildsRequestLine();
};

// Follows one message through all steps, using the list from the first call as input to the
// request.
void TestRequestLine::buildsFlashLineWithAmpersandBarAndLineBreak()
{
    const RecipientList recipients = sending::buildRecipientList(u"07700 900001\r\n07700 900002\r\n");
    // The parentheses round the braced value are needed: the preprocessor would otherwise split
    // the macro arguments at the commas inside the braces.
    QCOMPARE(recipients, (RecipientList{"07700900001\r\n07700900002\r\n", "07700900001,07700900002", 2}));

    const QString message = "Fish & chips\r\nat 6|7 pm";
    // The bar survives this step on purpose of the next: encodeMessage leaves it, and buildRequest
    // replaces it over the whole line.
    QCOMPARE(sending::encodeMessage(message), QString("Fish %26 chips at 6|7 pm"));

    RequestInput in;
    in.userName = "demo";
    in.password = " pa55word  ";
    in.recipients = recipients.list;
    // The raw message goes in, not the encoded one, because buildRequest does the encoding itself.
    in.message = message;
    in.sender = "Demo Shop";
    in.flash = true;
    const QString line = sending::buildRequest(in);
    // Bars within the values have become blanks, so the only bar left is the one that ends the
    // request.
    QCOMPARE(common::toCodePage(line),
             QByteArray("user=demo&pass=pa55word&smsto=07700900001,07700900002"
                        "&smsmsg=Fish %26 chips at 6 7 pm&smsfrom=Demo Shop&flash|"));
}

void TestRequestLine::buildsRecipientList_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<RecipientList>("expected");

    // One number per line, no comma in the box: line breaks stay in the box.
    QTest::newRow("two lines, last ended") << "0711\r\n0722\r\n" << RecipientList{"0711\r\n0722\r\n", "0711,0722", 2};
    QTest::newRow("one number without line break") << "0711" << RecipientList{"0711", "0711", 1};
    // Only the last line break is dropped; the one before it still separates, so an empty second
    // entry is left and counted.
    QTest::newRow("blank line at the end") << "0711\r\n\r\n" << RecipientList{"0711\r\n\r\n", "0711,", 2};
    QTest::newRow("blank line in the middle")
        << "0711\r\n\r\n0722" << RecipientList{"0711\r\n\r\n0722", "0711,,0722", 3};
    QTest::newRow("spaces removed from box and list")
        << "0711 222 333\r\n0744 555 666" << RecipientList{"0711222333\r\n0744555666", "0711222333,0744555666", 2};
    // The count follows from the commas, so an empty box still gives 1; it can't be used to tell
    // whether there is a recipient.
    QTest::newRow("empty box") << "" << RecipientList{"", "", 1};
    // Only the pair CR LF separates numbers. The three here stay one entry, with the control
    // characters inside it.
    QTest::newRow("lone cr and lone lf are not line breaks")
        << "0711\r0722\n0733" << RecipientList{"0711\r0722\n0733", "0711\r0722\n0733", 1};
    QTest::newRow("tabs are not spaces") << "0711\t\r\n0722" << RecipientList{"0711\t\r\n0722", "0711\t,0722", 2};

    // A comma in the box: the box becomes one line.
    QTest::newRow("line break without comma becomes one")
        << "0711,0722\r\n0733" << RecipientList{"0711,0722,0733", "0711,0722,0733", 3};
    QTest::newRow("line break after comma vanishes") << "0711,\r\n0722" << RecipientList{"0711,0722", "0711,0722", 2};
    // Spaces go first, and only then is the line break judged by what stands before it. After that
    // removal the comma is directly in front, so the break vanishes and adds no second comma.
    QTest::newRow("line break after comma and blanks vanishes")
        << "0711,  \r\n0722" << RecipientList{"0711,0722", "0711,0722", 2};
    // The same order of steps with a digit in front: the break turns into a comma.
    QTest::newRow("line break after blanks becomes comma")
        << "0711 \r\n 0722,0733" << RecipientList{"0711,0722,0733", "0711,0722,0733", 3};
    // The trailing comma stays in the box text but is taken off the list, so it adds nothing to
    // the count.
    QTest::newRow("comma list with blanks") << "0711, 0722," << RecipientList{"0711,0722,", "0711,0722", 2};
    // The final break first becomes a comma in the box, and the list then loses it, giving the
    // same result as the next row, where the break vanishes behind a typed comma.
    QTest::newRow("comma list ended by line break") << "0711,0722\r\n" << RecipientList{"0711,0722,", "0711,0722", 2};
    QTest::newRow("comma list ended by comma and line break") << "0711,0722,\r\n"
                                                              << RecipientList{"0711,0722,", "0711,0722", 2};
    // The first break vanishes behind the comma, while the second becomes a comma itself. The rule
    // is not applied again to its own result, which would have closed the gap.
    QTest::newRow("blank line in comma list leaves empty entry")
        << "0711,\r\n\r\n0722" << RecipientList{"0711,,0722", "0711,,0722", 3};
    QTest::newRow("only one trailing comma removed") << "0711,," << RecipientList{"0711,,", "0711,", 2};
    QTest::newRow("comma list keeps lone lf")
        << "0711,0722\n0733" << RecipientList{"0711,0722\n0733", "0711,0722\n0733", 2};
}

void TestRequestLine::buildsRecipientList()
{
    QFETCH(QString, box);
    QFETCH(RecipientList, expected);
    QCOMPARE(sending::buildRecipientList(box), expected);
}

void TestRequestLine::encodesMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("line break becomes blank") << "a\r\nb"
                                              << "a b";
    // Each pair is replaced on its own; runs are not merged into one blank.
    QTest::newRow("two line breaks, two blanks") << "a\r\n\r\nb"
                                                 << "a  b";
    QTest::newRow("ends with line break") << "a\r\n"
                                          << "a ";
    QTest::newRow("lone cr and lf untouched") << "a\rb\nc"
                                              << "a\rb\nc";
    QTest::newRow("lf cr is not a line break") << "a\n\rb"
                                               << "a\n\rb";
    // The second CR pairs with the LF and becomes the blank, and the first is left as it was.
    QTest::newRow("cr before line break stays") << "a\r\r\nb"
                                                << "a\r b";
    QTest::newRow("ampersand") << "Fish & chips & peas"
                               << "Fish %26 chips %26 peas";
    // The ampersand is the only character escaped, as it separates the fields of the request; the
    // percent sign and the rest pass through unchanged.
    QTest::newRow("no other encoding") << "100% = a+b?#:,é"
                                       << "100% = a+b?#:,é";
    QTest::newRow("bar left for the whole line") << "6|7"
                                                 << "6|7";
    QTest::newRow("not trimmed") << "  hi  "
                                 << "  hi  ";
    QTest::newRow("empty") << ""
                           << "";
    // Each ampersand adds two characters, so a length measured on the typed message can be less
    // than the length sent.
    QTest::newRow("160 characters with an ampersand grow to 162")
        << QString(159, u'x') + u'&' << QString(159, u'x') + QStringLiteral("%26");
}

void TestRequestLine::encodesMessage()
{
    QFETCH(QString, message);
    QFETCH(QString, encoded);
    QCOMPARE(sending::encodeMessage(message), encoded);
}

void TestRequestLine::buildsRequestLine_data()
{
    // Row values are matched to columns by position, so a new column needs a value at the same
    // place in each row below.
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("ringtone");
    QTest::addColumn<bool>("flash");
    QTest::addColumn<QString>("line");

    QTest::newRow("text message") << "u"
                                  << "p"
                                  << "0711,0722"
                                  << "hi"
                                  << "Shop" << false << false
                                  << "user=u&pass=p&smsto=0711,0722&smsmsg=hi&smsfrom=Shop|";
    QTest::newRow("user and password trimmed, sender not")
        << "  u  "
        << "  p "
        << "0711"
        << " hi "
        << "  Shop " << false << false << "user=u&pass=p&smsto=0711&smsmsg= hi &smsfrom=  Shop |";
    // Trimming takes off spaces only: the tabs round "u" and the line feed before "p" remain.
    QTest::newRow("only spaces are trimmed")
        << "\tu\t"
        << "\np "
        << "0711"
        << "hi"
        << "S" << false << false << "user=\tu\t&pass=\np&smsto=0711&smsmsg=hi&smsfrom=S|";
    QTest::newRow("password of spaces sent empty")
        << "u"
        << "   "
        << "0711"
        << "hi"
        << "S" << false << false << "user=u&pass=&smsto=0711&smsmsg=hi&smsfrom=S|";
    // User and password keep their ampersands, whereas those in message and sender become %26.
    QTest::newRow("ampersand kept in user and password, escaped in message and sender")
        << "a&b"
        << "c&d"
        << "0711"
        << "x&y"
        << "Fish & Co" << false << false << "user=a&b&pass=c&d&smsto=0711&smsmsg=x%26y&smsfrom=Fish %26 Co|";
    // Trimming happens before bars are replaced. The password " |p| " is first cut to "|p|" and
    // then becomes " p "; the other way round, the new blanks would be trimmed off as well.
    QTest::newRow("bar anywhere becomes blank")
        << "a|b"
        << " |p| "
        << "0711|0722"
        << "6|7"
        << "S|" << false << false << "user=a b&pass= p &smsto=0711 0722&smsmsg=6 7&smsfrom=S |";
    QTest::newRow("message line breaks become blanks")
        << "u"
        << "p"
        << "0711"
        << "a\r\nb\r\n"
        << "S" << false << false << "user=u&pass=p&smsto=0711&smsmsg=a b &smsfrom=S|";
    QTest::newRow("ringtone") << "u"
                              << "p"
                              << "0711"
                              << "t:d=4:c"
                              << "S" << true << false
                              << "user=u&pass=p&smsto=0711&smsmsg=t:d=4:c&smsfrom=S&smsoperator=32F401&smstype=1|";
    QTest::newRow("flash") << "u"
                           << "p"
                           << "0711"
                           << "hi"
                           << "S" << false << true << "user=u&pass=p&smsto=0711&smsmsg=hi&smsfrom=S&flash|";
    // The two options don't exclude each other, and their order in the line is fixed: ringtone
    // fields first, then flash.
    QTest::newRow("both ticked: ringtone before flash")
        << "u"
        << "p"
        << "0711"
        << "hi"
        << "S" << true << true << "user=u&pass=p&smsto=0711&smsmsg=hi&smsfrom=S&smsoperator=32F401&smstype=1&flash|";
    // Empty values keep their field names, so the line has the same five fields whatever is filled
    // in.
    QTest::newRow("all empty") << ""
                               << ""
                               << ""
                               << ""
                               << "" << false << false << "user=&pass=&smsto=&smsmsg=&smsfrom=|";
    QTest::newRow("no url encoding") << "é=1"
                                     << "%41+"
                                     << "+44 7700"
                                     << "a?b#c"
                                     << "Café" << false << false
                                     << "user=é=1&pass=%41+&smsto=+44 7700&smsmsg=a?b#c&smsfrom=Café|";
}

void TestRequestLine::buildsRequestLine()
{
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(QString, recipients);
    QFETCH(QString, message);
    QFETCH(QString, sender);
    QFETCH(bool, ringtone);
    QFETCH(bool, flash);
    QFETCH(QString, line);
    // Filled by position in the order of the struct's members. Five are strings and two are bools,
    // so swapping neighbours of one type would still compile.
    const RequestInput in{userName, password, recipients, message, sender, ringtone, flash};
    QCOMPARE(sending::buildRequest(in), line);
}

// No GUI application is created, as the functions tested work on plain values.
QTEST_GUILESS_MAIN(TestRequestLine)
#include "tst_requestline.moc"
