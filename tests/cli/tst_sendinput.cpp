// The checks before a send and the request line they let through, as the window and velmora-send
// share them.
#include "sending/sendinput.h"

#include <QTest>

#include <memory>

namespace sending {
// QCOMPARE prints both sides of a failed comparison through this.
char *toString(const Verdict &v)
{
    // toPrettyUnicode hands over a buffer made with new[], so the array form of unique_ptr must
    // free it. It also escapes line breaks and non-ASCII characters, which keeps a stray "\r" or a
    // Cyrillic letter visible in the test log.
    const auto pretty = [](const QString &s) {
        const std::unique_ptr<char[]> text(QTest::toPrettyUnicode(s));
        return QString::fromLatin1(text.get());
    };
    // An unset message prints as (unchanged), apart from a set but empty one, which prints as a
    // pair of quotes. All four values go into one arg() call, so a "%1" inside a text is not taken
    // for a placeholder.
    const QString text = QStringLiteral("{passed %1, text %2, title %3, message %4}")
                             .arg(v.passed ? "true" : "false", pretty(v.text), pretty(v.title),
                                  v.message ? pretty(*v.message) : QStringLiteral("(unchanged)"));
    // QTest frees what toString returns with delete[], so the text must come from qstrdup.
    return qstrdup(text.toUtf8().constData());
}
} // namespace sending

// Lets the data columns carry both types through QVariant. The macro must stand at global scope,
// which is why it comes after the namespace is closed.
Q_DECLARE_METATYPE(sending::SendBoxes)
Q_DECLARE_METATYPE(sending::Verdict)

using sending::SendBoxes;
using sending::Verdict;

namespace {

// Input that passes each check, so a row changes only the boxes it is about. The single number
// ends in a line break and still counts as one recipient.
SendBoxes filled()
{
    SendBoxes b;
    b.userName = "demo";
    b.password = "pw";
    b.mobiles = "07700900001\r\n";
    b.message = "Hello";
    b.sender = "Shop";
    return b;
}

// Filled boxes with TEXT as a ringtone; TEXT may be empty or malformed, as some rows need.
SendBoxes ringtone(const QString &text)
{
    SendBoxes b = filled();
    b.message = text;
    b.ringtone = true;
    return b;
}

// The title expected with the refusals and the remark, except for the password's two refusals,
// which expect an empty one.
const QString velmora = "Velmora";
// These texts are compared character for character, so a change of wording, spacing or line breaks
// in the checks must be made here as well.
const QString over160 = "Your text message is over 160 charaters.Any characters over this will be lost.";
const QString sectionMessage = "The are insufficient elements to the tempo and scale section of the ringtone.\r\n\r\n"
                               "The following is a valid tempo and scale section.\r\n\r\nd=4,o=5,b=250";
const QString noOctave
    = "There is no default octave.\r\nThe following is a valid tempo and scale section.\r\n\r\nd=4,o=5,b=250";
const QString nameCut = "The ringtone name is too long. This has been shortened to 10 characters.";

} // namespace

// Each test takes its rows from the _data method of the same name: the first pins the verdict of
// validateInput, the second the line, mask and recipient count of composeRequest. The two are
// called apart, so a composing row need not pass validation.
class TestSendInput : public QObject
{
    Q_OBJECT

private slots:
    void validatesInOrder_data();
    void validatesInOrder();

    void composesAndMasksRequest_data();
    void composesAndMasksRequest();
};

// Many rows break two rules at once and expect only the verdict of the earlier one, which pins the
// order: empty boxes, then characters in user name, password and message, then the ringtone check
// or the length. Moving a check in validateInput shows up here.
void TestSendInput::validatesInOrder_data()
{
    QTest::addColumn<SendBoxes>("boxes");
    QTest::addColumn<Verdict>("verdict");

    // An unset message means the message box stays as it is. The {} in the last place of the other
    // verdicts is the same unset value, not an empty text.
    const Verdict pass{true, {}, {}, std::nullopt};
    SendBoxes b;

    // Empty boxes, one message for the first only.
    QTest::newRow("everything empty: the user name")
        << SendBoxes{} << Verdict{false, "You have not entered a User Name.", velmora, {}};
    b = filled();
    b.password.clear();
    b.mobiles.clear();
    QTest::newRow("password before numbers, without a title")
        << b << Verdict{false, "You have not entered a Password.", QString(), {}};
    // The sender is empty too, and the numbers are reported first.
    b = filled();
    b.mobiles.clear();
    b.sender.clear();
    QTest::newRow("numbers") << b << Verdict{false, "You have not entered any Mobile Numbers.", velmora, {}};
    b = ringtone(QString());
    QTest::newRow("message, before the ringtone check")
        << b << Verdict{false, "You have not entered a Message.", velmora, {}};
    // 200 characters would also break the length rule, yet the verdict carries no shortened
    // message: the text stays whole while a box is empty.
    b = filled();
    b.sender.clear();
    b.message = QString(200, 'x');
    QTest::newRow("sender, before the length")
        << b << Verdict{false, "You have not entered a Sender Name.", velmora, {}};
    // Emptiness is judged before trimming. A blank password passes here, although composeRequest
    // trims it to nothing.
    b = filled();
    b.userName = "  ";
    b.password = " ";
    QTest::newRow("blanks are not empty") << b << pass;

    // User name and password must go over the wire as typed: no character the code page lacks.
    const QString westernOnly = "Please use only the letters, digits and signs of the Western European alphabet.";
    // CH is a string and not a QChar, because a character beyond 16 bits takes two UTF-16 units.
    const auto nameHolds = [&](const QString &ch) {
        return Verdict{false,
                       "Your User Name holds \"" + ch + "\", a character that cannot be sent to the gateway. "
                           + westernOnly,
                       velmora,
                       {}};
    };
    const Verdict passwordHolds{
        false, "Your Password holds a character that cannot be sent to the gateway. " + westernOnly, QString(), {}};
    b = filled();
    b.password = QString::fromUtf8("\u043F\u0430\u0440\u043E\u043B\u044C");
    QTest::newRow("Cyrillic password: refused, not shown") << b << passwordHolds;
    b = filled();
    b.password = QString::fromUtf8("caf\u00e9\u20ac\u0178 \u0081");
    QTest::newRow("password of code page characters passes") << b << pass;
    b = filled();
    b.userName = QString::fromUtf8("Zo\u00eb \u0141ukasz");
    QTest::newRow("user name: the first such character shown") << b << nameHolds(QString::fromUtf8("\u0141"));
    // The emoji is a surrogate pair; quoting only its first unit would put half a character in the
    // message.
    b = filled();
    b.userName = QString::fromUtf8("demo\U0001F600");
    QTest::newRow("user name: a character beyond 16 bits shown whole")
        << b << nameHolds(QString::fromUtf8("\U0001F600"));
    b = filled();
    b.userName = QString::fromUtf8("\u0416");
    b.password = QString::fromUtf8("\u0416");
    QTest::newRow("user name before password") << b << nameHolds(QString::fromUtf8("\u0416"));
    // The password holds a refused letter, but the missing numbers win: emptiness is checked in
    // the boxes before characters are.
    b = filled();
    b.password = QString::fromUtf8("\u0416");
    b.mobiles.clear();
    QTest::newRow("empty boxes before the characters")
        << b << Verdict{false, "You have not entered any Mobile Numbers.", velmora, {}};

    // The message too: a character the code page lacks would reach every phone as "?".
    const auto messageHolds = [&](const QString &ch) {
        return Verdict{false,
                       "Your Message holds \"" + ch + "\", a character that cannot be sent to the gateway. "
                           + westernOnly,
                       velmora,
                       {}};
    };
    b = filled();
    b.message = QString::fromUtf8("\u03A9mega \u0416");
    QTest::newRow("message: the first such character shown") << b << messageHolds(QString::fromUtf8("\u03A9"));
    b = filled();
    b.message = QString::fromUtf8("See you \U0001F600");
    QTest::newRow("message: a character beyond 16 bits shown whole")
        << b << messageHolds(QString::fromUtf8("\U0001F600"));
    b = filled();
    b.message = QString::fromUtf8("Caf\u00e9 \u20ac5, \u201cfree\u201d \u2013 \u0152uvre\r\nSee you \u0081");
    QTest::newRow("message of code page characters passes") << b << pass;
    b = filled();
    b.password = QString::fromUtf8("\u0416");
    b.message = QString::fromUtf8("\u0416");
    QTest::newRow("password before message") << b << passwordHolds;
    // 201 characters, the last one refused. The character check answers first and leaves the
    // message unset, so the box is not cut to 160.
    b = filled();
    b.message = QString(200, 'x') + QString::fromUtf8("\u03A9");
    QTest::newRow("message characters before the length: nothing cut")
        << b << messageHolds(QString::fromUtf8("\u03A9"));
    // This ringtone also lacks its b= element, which alone would be refused as in the "ringtone
    // refused" row, so the expected verdict proves which check runs first.
    QTest::newRow("ringtone checked too, before the ringtone check")
        << ringtone(QString::fromUtf8("\u03A9:d=4,o=5:8c")) << messageHolds(QString::fromUtf8("\u03A9"));
    b = filled();
    b.sender = QString::fromUtf8("\u0416");
    QTest::newRow("sender not checked: sent as ?") << b << pass;

    // The 160-character rule for text and flash messages.
    b = filled();
    // The limit is inclusive: 160 passes, while 161 is refused and the verdict brings back the
    // first 160 for the box.
    b.message = QString(160, 'x');
    QTest::newRow("160 characters") << b << pass;
    b = filled();
    b.message = QString(161, 'x');
    QTest::newRow("161 characters: refused, cut") << b << Verdict{false, over160, velmora, QString(160, 'x')};
    // 159 characters and "\r\n" make 161, so the cut falls inside the line break and leaves a lone
    // "\r" at the end.
    b = filled();
    b.message = QString(159, 'x') + "\r\n";
    b.flash = true;
    QTest::newRow("flash, a line break counts two") << b << Verdict{false, over160, velmora, QString(159, 'x') + "\r"};
    // Each & becomes %26 on the wire, which would make 450 characters; the rule counts the 150
    // typed.
    b = filled();
    b.message = QString(150, '&');
    QTest::newRow("counted before encoding") << b << pass;

    // Ringtones: the check instead of the length.
    QTest::newRow("ringtone passes quietly") << ringtone("Tune:d=4,o=5,b=250:8c") << pass;
    // 19 characters of header and 400 notes, 419 in all, well past the limit for texts.
    QTest::newRow("long ringtone has no limit") << ringtone("Tune:d=4,o=5,b=250:" + QString(400, 'c')) << pass;
    // "My Ringtone" has 11 characters and loses the last. The verdict passes and still has a text,
    // so a text alone does not mean refusal.
    QTest::newRow("ringtone name cut: passes with a remark")
        << ringtone("My Ringtone:d=4,o=5,b=250:8c")
        << Verdict{true, nameCut, velmora, QString("My Rington:d=4,o=5,b=250:8c")};
    QTest::newRow("ringtone refused") << ringtone("Tune:d=4,o=5:8c") << Verdict{false, sectionMessage, velmora, {}};
    // Here o=5 is present but stands third, after b=250, and the verdict is that there is no
    // default octave. The shortened name comes back even though the send is refused.
    QTest::newRow("name cut, then refused: the cut stands")
        << ringtone("My Ringtone:d=4,b=250,o=5:8c")
        << Verdict{false, noOctave, velmora, QString("My Rington:d=4,b=250,o=5:8c")};
}

void TestSendInput::validatesInOrder()
{
    QFETCH(SendBoxes, boxes);
    QFETCH(Verdict, verdict);
    QCOMPARE(sending::validateInput(boxes), verdict);
}

// LINE is the full request and MASKED the same with one star for each character of the password as
// sent, after trimming.
void TestSendInput::composesAndMasksRequest_data()
{
    QTest::addColumn<SendBoxes>("boxes");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("masked");
    QTest::addColumn<qint32>("recipients");

    // Blanks inside numbers vanish and line breaks between them become commas. In the message &
    // turns into %26, while "|" and "\r\n" each become one blank, leaving the closing bar as the
    // only one in the line.
    SendBoxes b = filled();
    b.mobiles = "07700 900001\r\n07700 900002\r\n";
    b.message = "Fish & chips\r\nat 6|7 pm";
    b.sender = "Demo Shop";
    b.flash = true;
    b.password = " pa55 ";
    QTest::newRow("flash message with &, | and a line break, password trimmed")
        << b
        << "user=demo&pass=pa55&smsto=07700900001,07700900002&smsmsg=Fish %26 chips at 6 7 pm&smsfrom=Demo Shop&flash|"
        << "user=demo&pass=****&smsto=07700900001,07700900002&smsmsg=Fish %26 chips at 6 7 pm&smsfrom=Demo Shop&flash|"
        << 2;

    // Trimming comes with the bar's replacement: "  de|mo " gives "de mo", and "p|w" gives "p w",
    // hence three stars.
    b = filled();
    b.userName = "  de|mo ";
    b.password = "p|w";
    QTest::newRow("bars and blanks around the user name")
        << b << "user=de mo&pass=p w&smsto=07700900001&smsmsg=Hello&smsfrom=Shop|"
        << "user=de mo&pass=***&smsto=07700900001&smsmsg=Hello&smsfrom=Shop|" << 1;

    // A user name that spells the password's field must not draw the mask away from the real one.
    b = filled();
    // The line now holds "pass=pw" twice, and only the second is the password. A mask that
    // searched for the first match would hide the wrong one.
    b.userName = "x&pass=pw&smsto=";
    b.password = "pw";
    QTest::newRow("user name spelling the password field")
        << b << "user=x&pass=pw&smsto=&pass=pw&smsto=07700900001&smsmsg=Hello&smsfrom=Shop|"
        << "user=x&pass=pw&smsto=&pass=**&smsto=07700900001&smsmsg=Hello&smsfrom=Shop|" << 1;

    // Replacing the password's text wherever it occurs would star out the user name too.
    b = filled();
    b.userName = "same";
    b.password = "same";
    QTest::newRow("user name equal to the password stays")
        << b << "user=same&pass=same&smsto=07700900001&smsmsg=Hello&smsfrom=Shop|"
        << "user=same&pass=****&smsto=07700900001&smsmsg=Hello&smsfrom=Shop|" << 1;

    // An & in the password is sent as typed, unlike in the message. All nine characters must be
    // hidden, so the mask cannot end at the first "&smsto=".
    b = filled();
    b.password = "a&smsto=b";
    QTest::newRow("password holding a field name")
        << b << "user=demo&pass=a&smsto=b&smsto=07700900001&smsmsg=Hello&smsfrom=Shop|"
        << "user=demo&pass=*********&smsto=07700900001&smsmsg=Hello&smsfrom=Shop|" << 1;

    b = filled();
    b.password = "   ";
    QTest::newRow("password of blanks: nothing to hide")
        << b << "user=demo&pass=&smsto=07700900001&smsmsg=Hello&smsfrom=Shop|"
        << "user=demo&pass=&smsto=07700900001&smsmsg=Hello&smsfrom=Shop|" << 1;

    // Commas and line breaks both separate numbers, and the final break adds no empty fourth. A
    // ringtone also gets two more fields before the closing bar.
    b = ringtone("Tune:d=4,o=5,b=250:8c");
    b.mobiles = "0711, 0722\r\n0733\r\n";
    QTest::newRow("ringtone to a list with commas") << b
                                                    << "user=demo&pass=pw&smsto=0711,0722,0733&smsmsg=Tune:d=4,o=5,b="
                                                       "250:8c&smsfrom=Shop&smsoperator=32F401&smstype=1|"
                                                    << "user=demo&pass=**&smsto=0711,0722,0733&smsmsg=Tune:d=4,o=5,b="
                                                       "250:8c&smsfrom=Shop&smsoperator=32F401&smstype=1|"
                                                    << 3;
}

void TestSendInput::composesAndMasksRequest()
{
    QFETCH(SendBoxes, boxes);
    QFETCH(QString, line);
    QFETCH(QString, masked);
    QFETCH(qint32, recipients);

    const sending::ComposedRequest request = sending::composeRequest(boxes);
    QCOMPARE(request.line, line);
    QCOMPARE(request.maskedLine(), masked);
    QCOMPARE(request.recipients.count, recipients);
}

// Runs on QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestSendInput)
#include "tst_sendinput.moc"
