// The message plan: which coding, how many SMS parts and what they cost; the GSM 03.38 coder that
// decides it, the part splitter, and the ringtone parts libgammu makes.
#include "coding/gsmtext.h"
#include "coding/ringtonesms.h"
#include "coding/smsplan.h"
#include "kannel/kannelbackend.h"

#include <QTest>

#include <memory>

using namespace server;

namespace server {
// Found by QtTest through the namespace of SmsPlan. It prints the five values a row expects, so a
// failed row shows which of them differs. The copy made by qstrdup is freed by QtTest.
char *toString(const SmsPlan &plan)
{
    const std::unique_ptr<char[]> refusal(QTest::toPrettyUnicode(plan.refusal));
    return qstrdup(QStringLiteral("{ok %1, refusal %2, coding %3, parts %4, credits %5}")
                       .arg(plan.ok)
                       .arg(QString::fromLatin1(refusal.get()), codingName(plan.coding))
                       .arg(plan.parts)
                       .arg(plan.creditsPerRecipient)
                       .toUtf8()
                       .constData());
}
} // namespace server

namespace {

// A ringtone of twelve notes, and one of 100 notes that needs two SMS.
const QString shortTone = QStringLiteral("Nokia:d=4,o=5,b=125:8e6,8d6,f#,g#,8c#6,8b,d,e,8b,8a,c#,e,2a");

// Walks through the scale again and again: 100 notes are twelve full scales and the first four
// notes of another. The count given is the exact number of notes, which the refusal for too many
// notes reports back.
QString toneOf(int notes)
{
    QStringList list;
    const QStringList scale = {"8c", "8d", "8e", "8f", "8g", "8a", "8b", "c6"};
    for (int i = 0; i < notes; ++i)
        list.append(scale[i % scale.size()]);
    return QStringLiteral("Long:d=4,o=5,b=250:") + list.join(u',');
}

// The plan of an accepted message: no refusal, and the credits are for one recipient.
SmsPlan ok(Coding coding, int parts, int credits)
{
    return {true, {}, coding, parts, credits};
}

// Sets the refusal alone. The other fields stay as a default SmsPlan has them, so a refused
// message is expected to carry no parts or price worked out before the refusal.
SmsPlan refused(const QString &why)
{
    SmsPlan plan;
    plan.refusal = why;
    return plan;
}

} // namespace

class TestSmsPlan : public QObject
{
    Q_OBJECT

private slots:
    void plansMessage_data();
    void plansMessage();

    void roundTripsEveryGsmCharacter();
    void refusesBadSeptets_data();
    void refusesBadSeptets();

    void splitsIntoParts_data();
    void splitsIntoParts();

    void encodesRingtoneAsLibgammuDoes();

    void buildsSendsmsQuery_data();
    void buildsSendsmsQuery();
    void splitsLongRingtoneWithConcatenationHeader();
};

void TestSmsPlan::plansMessage_data()
{
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<SmsPlan>("plan");

    // One septet a character, so n is also the length in septets.
    const auto a = [](int n) { return QString(n, u'a'); };
    const auto accented = [](int n) { return QString(n, QChar(0x00E2)); }; // â: not in GSM 03.38
    // GSM 7-bit: 160 septets in one SMS, 153 in each part of a longer one.
    QTest::newRow("empty text") << MessageKind::Text << QString() << ok(Coding::Gsm7, 1, 1);
    QTest::newRow("short text") << MessageKind::Text << "Fish & chips at 6 pm" << ok(Coding::Gsm7, 1, 1);
    QTest::newRow("160 septets") << MessageKind::Text << a(160) << ok(Coding::Gsm7, 1, 1);
    QTest::newRow("161 septets") << MessageKind::Text << a(161) << ok(Coding::Gsm7, 2, 2);
    // Exactly two parts of 153; one septet more, in the next row, opens a third. The limit for a
    // single SMS, 160, no longer counts once there is a header in each part.
    QTest::newRow("306 septets") << MessageKind::Text << a(306) << ok(Coding::Gsm7, 2, 2);
    QTest::newRow("307 septets") << MessageKind::Text << a(307) << ok(Coding::Gsm7, 3, 3);
    QTest::newRow("GSM accents and Greek")
        << MessageKind::Text << QString::fromUtf8("é è ñ Ä ß £ ¥ § ¿ ¡ Δ Ω") << ok(Coding::Gsm7, 1, 1);
    QTest::newRow("line feed and carriage return") << MessageKind::Text << "one\ntwo\rthree" << ok(Coding::Gsm7, 1, 1);
    // An extension character takes two septets.
    QTest::newRow("158 + brace is 160 septets") << MessageKind::Text << a(158) + "{" << ok(Coding::Gsm7, 1, 1);
    QTest::newRow("159 + euro is 161 septets") << MessageKind::Text << a(159) + QChar(0x20AC) << ok(Coding::Gsm7, 2, 2);
    // 150 + 8 + 2 is 160 characters, but the eight extension characters count twice: 168 septets,
    // so two parts.
    QTest::newRow("160 characters with extensions")
        << MessageKind::Text << a(150) + "{}[]~^\\" + QChar(0x20AC) + "ab" << ok(Coding::Gsm7, 2, 2);
    // Anything outside both tables: UCS-2, 70 units in one SMS, 67 in each part.
    QTest::newRow("small c cedilla is not GSM")
        << MessageKind::Text << QString::fromUtf8("garçon") << ok(Coding::Ucs2, 1, 1);
    QTest::newRow("per mille sign") << MessageKind::Text << QString::fromUtf8("5 ‰") << ok(Coding::Ucs2, 1, 1);
    QTest::newRow("backquote is not GSM") << MessageKind::Text << "`quoted`" << ok(Coding::Ucs2, 1, 1);
    QTest::newRow("70 UCS-2") << MessageKind::Text << accented(70) << ok(Coding::Ucs2, 1, 1);
    QTest::newRow("71 UCS-2") << MessageKind::Text << accented(71) << ok(Coding::Ucs2, 2, 2);
    QTest::newRow("134 UCS-2") << MessageKind::Text << accented(134) << ok(Coding::Ucs2, 2, 2);
    QTest::newRow("135 UCS-2") << MessageKind::Text << accented(135) << ok(Coding::Ucs2, 3, 3);
    // As GSM text 101 characters would fit in one SMS. The last one turns all of it into UCS-2,
    // where 101 units are over 70 and split into 67 and 34.
    QTest::newRow("one non-GSM character makes it all UCS-2")
        << MessageKind::Text << a(100) + QChar(0x00E2) << ok(Coding::Ucs2, 2, 2);
    // Flash: the same coding and price as a text.
    QTest::newRow("flash") << MessageKind::Flash << "Call me" << ok(Coding::Gsm7, 1, 1);
    // 200 septets split into 153 and 47, and the 80 units of the next row into 67 and 13.
    QTest::newRow("long flash") << MessageKind::Flash << a(200) << ok(Coding::Gsm7, 2, 2);
    QTest::newRow("UCS-2 flash") << MessageKind::Flash << accented(80) << ok(Coding::Ucs2, 2, 2);
    // The part header counts parts in one byte.
    QTest::newRow("255 parts") << MessageKind::Text << a(153 * 255) << ok(Coding::Gsm7, 255, 255);
    // One septet more than 255 full parts hold. The refusal names the count needed, so the parts
    // must be counted in something wider than a byte.
    QTest::newRow("256 parts") << MessageKind::Text << a(153 * 255 + 1)
                               << refused("the message is too long: 256 SMS parts, at most 255");
    // Ringtones: 8-bit Smart Messaging data, three credits a part.
    QTest::newRow("ringtone") << MessageKind::Ringtone << shortTone << ok(Coding::Binary, 1, 3);
    // Two parts at three credits each.
    QTest::newRow("two-part ringtone") << MessageKind::Ringtone << toneOf(100) << ok(Coding::Binary, 2, 6);
    // A tune without notes is valid RTTTL and is charged like any other of one part.
    QTest::newRow("ringtone without notes")
        << MessageKind::Ringtone << "Quiet:d=4,o=5,b=125:" << ok(Coding::Binary, 1, 3);
    // The words in brackets are libgammu's own error text, so they depend on the library and its
    // language.
    QTest::newRow("not RTTTL")
        << MessageKind::Ringtone << "hello"
        << refused("the ringtone is not a valid RTTTL ringtone (File format not supported by Gammu.)");
    QTest::newRow("ringtone starting with NUL")
        << MessageKind::Ringtone << QChar(0) + shortTone
        << refused("the ringtone holds control characters, which RTTTL never does");
    // Read as a C string, this text would end at the NUL and pass for a valid ringtone of one
    // note. The check has to cover the whole text, not just its start.
    QTest::newRow("ringtone with a NUL among its notes")
        << MessageKind::Ringtone << QStringLiteral("Nokia:d=4,o=5,b=125:8e6,") + QChar(0) + QStringLiteral("8d6")
        << refused("the ringtone holds control characters, which RTTTL never does");
    // The hex escape ends at the bracket, which is no hex digit, and \a is the bell character; the
    // note 8d6 follows it.
    QTest::newRow("ringtone with an escape sequence")
        << MessageKind::Ringtone << QStringLiteral("Nokia:d=4,o=5,b=125:8e6,\x1b]0;title\a8d6")
        << refused("the ringtone holds control characters, which RTTTL never does");
    // A ringtone that does not fit is refused as a whole. It is not cut to the 129 notes that
    // would fit, which the sender would pay for without knowing.
    QTest::newRow("too many notes") << MessageKind::Ringtone << toneOf(159)
                                    << refused("the ringtone is too long: 129 of its 159 notes fit in SMS");
}

void TestSmsPlan::plansMessage()
{
    QFETCH(MessageKind, kind);
    QFETCH(QString, text);
    QFETCH(SmsPlan, plan);
    QCOMPARE(planMessage(kind, text), plan);
}

void TestSmsPlan::roundTripsEveryGsmCharacter()
{
    QByteArray all;
    // Septet 0 is the at sign in GSM 03.38, so the array starts with a NUL byte and the coder must
    // go by length. 0x1B is left out because it is the escape and would swallow the septet after
    // it.
    for (int septet = 0; septet < 0x80; ++septet) {
        if (septet != 0x1B)
            all.append(char(septet));
    }
    // The second septets of the ten extension characters, in rising order; the string compared
    // below lists the characters in the same order.
    for (const char septet : QByteArray("\x0A\x14\x28\x29\x2F\x3C\x3D\x3E\x40\x65"))
        all.append('\x1B').append(septet);
    const std::optional<QString> text = fromGsm7(all);
    QVERIFY(text);
    // 127 single septets and ten escape pairs: each pair becomes one character.
    QCOMPARE(text->size(), 127 + 10);
    QCOMPARE(text->right(10), QString::fromUtf8("\f^{}\\[~]|€"));
    // Coding the text again gives the same bytes, which shows that no two septets share a
    // character.
    QCOMPARE(toGsm7(*text), std::optional<QByteArray>(all));
    // 147 septets for 137 characters, as each extension character counts two.
    QCOMPARE(gsm7Length(*text), all.size());
    // One character outside the tables refuses the whole text; nothing is replaced or left out.
    // gsm7Length says the same with -1, which callers can tell from the 0 of an empty text.
    QCOMPARE(toGsm7(u"\u00E2"), std::nullopt);
    QCOMPARE(gsm7Length(u"ab\u00E2"), -1);
    // The escape itself is not a character of the text.
    QCOMPARE(toGsm7(u"\u001B"), std::nullopt);
}

void TestSmsPlan::refusesBadSeptets_data()
{
    QTest::addColumn<QByteArray>("septets");
    QTest::newRow("above 0x7F") << QByteArray("a\x80");
    QTest::newRow("escape at the end") << QByteArray("a\x1B");
    // 0x41 is a letter in the basic table but has no entry after an escape. It is refused instead
    // of being read as the plain letter.
    QTest::newRow("escape to nothing") << QByteArray("\x1B\x41");
    QTest::newRow("two escapes") << QByteArray("\x1B\x1B");
}

void TestSmsPlan::refusesBadSeptets()
{
    QFETCH(QByteArray, septets);
    QCOMPARE(fromGsm7(septets), std::nullopt);
}

void TestSmsPlan::splitsIntoParts_data()
{
    // Chooses the splitter. The splitters do not look for the right coding themselves, which is
    // why the UCS-2 rows can use plain letters.
    QTest::addColumn<bool>("gsm");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("parts");

    const QString euro(QChar(0x20AC));
    // One character to the reader, but two UTF-16 units to the splitter.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // a surrogate pair
    const auto a = [](int n) { return QString(n, u'a'); };
    QTest::newRow("GSM single") << true << a(160) << QStringList{a(160)};
    QTest::newRow("GSM at 153") << true << a(161) << QStringList{a(153), a(8)};
    // 152 septets leave room for one more, and the euro needs two. It moves to the next part
    // whole, and the first part stays one septet short.
    QTest::newRow("GSM escape kept whole") << true << a(152) + euro + a(10) << QStringList{a(152), euro + a(10)};
    // 151 + 2 is 153, so here the euro still belongs to the first part.
    QTest::newRow("GSM escape just fits") << true << a(151) + euro + a(10) << QStringList{a(151) + euro, a(10)};
    QTest::newRow("UCS-2 single") << false << a(70) << QStringList{a(70)};
    QTest::newRow("UCS-2 at 67") << false << a(71) << QStringList{a(67), a(4)};
    // 66 + 2 is 68, one over the limit of 67. Cutting between the two units would leave half a
    // character in each part.
    QTest::newRow("UCS-2 pair kept whole") << false << a(66) + smile + a(10) << QStringList{a(66), smile + a(10)};
    // 69 + 2 is 71 units, one too many for a single SMS, though the reader sees 70 characters. The
    // split gives 67 and 4.
    QTest::newRow("UCS-2 pair counts two") << false << a(69) + smile << QStringList{a(67), a(2) + smile};
    // There is no second half to keep it with, so it counts as a plain unit: 71 units, split into
    // 67 and 4.
    QTest::newRow("UCS-2 lone surrogate counts one")
        << false << a(70) + QChar(0xD800) << QStringList{a(67), a(3) + QChar(0xD800)};
}

void TestSmsPlan::splitsIntoParts()
{
    QFETCH(bool, gsm);
    QFETCH(QString, text);
    QFETCH(QStringList, parts);
    QCOMPARE(gsm ? splitGsm7(text) : splitUcs2(text), parts);
}

void TestSmsPlan::encodesRingtoneAsLibgammuDoes()
{
    const RingtoneSms sms = encodeRingtone(shortTone);
    QCOMPARE(sms.refusal, QString());
    // Port addressing, destination 5505 (0x1581), source 0; then libgammu's Smart Messaging bytes.
    const QList<BinaryPart> expected
        = {{QByteArray::fromHex("06050415810000"),
            QByteArray::fromHex("024a3a5539bdada584040a26a64715613624ba0ca14498938c2682a838c34c2482a8344000")}};
    QCOMPARE(sms.parts, expected);
}

void TestSmsPlan::splitsLongRingtoneWithConcatenationHeader()
{
    const RingtoneSms sms = encodeRingtone(toneOf(100));
    QCOMPARE(sms.refusal, QString());
    QCOMPARE(sms.parts.size(), 2);
    // Port addressing, then concatenation: reference (libgammu's choice), 2 parts, part number.
    for (int i = 0; i < 2; ++i) {
        // The header is 12 bytes: 0b (the length of the rest), six bytes of ports, then 00 03 and
        // the reference, total and part number. The first nine are fixed, and byte 9 is the
        // reference.
        const QByteArray udh = sms.parts[i].udh;
        QCOMPARE(udh.size(), 12);
        QCOMPARE(udh.first(9), QByteArray::fromHex("0b0504158100000003"));
        QCOMPARE(udh.sliced(10), QByteArray::fromHex("02") + char(i + 1));
        // The reference must be the same in both parts, as the phone joins parts by it; its value
        // is free.
        QCOMPARE(udh[9], sms.parts[0].udh[9]);
    }
    // Only the first part opens with the bytes that start the tune, the same three as in the short
    // ringtone; the second carries on the data.
    QVERIFY(sms.parts[0].data.startsWith(QByteArray::fromHex("024a3a")));
}

void TestSmsPlan::buildsSendsmsQuery_data()
{
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<QString>("text");
    // An empty list means that there is nothing to send.
    QTest::addColumn<QList<QByteArray>>("queries");

    // The report URL keeps the listener's token; Kannel fills in the report type (%d) and the SMSC's
    // answer (%A).
    const QByteArray head = "from=Demo%20Shop&to=%2B447700900001&dlr-mask=31&dlr-url="
                            "http%3A%2F%2F127.0.0.1%3A9%2Fdlr%3Ftoken%3D0f9e%26id%3D7%26type%3D%25d%26answer%3D%25A";
    QTest::newRow("GSM text")
        << MessageKind::Text << "Fish & chips {6}"
        << QList<QByteArray>{
               head + "&coding=0&charset=UTF-8&text=Fish%20%26%20chips%20%7B6%7D&max-messages=1&concatenation=1"};
    // 71 units need two parts, yet there is one query: Kannel does the cutting, and max-messages
    // allows it the two parts that were paid for. Each x stands for one ç, replaced by its encoded
    // UTF-8 bytes.
    QTest::newRow("UCS-2 flash in two parts")
        << MessageKind::Flash << QString(71, QChar(0x00E7))
        << QList<QByteArray>{head + "&coding=2&charset=UTF-8&text=" + QByteArray(71, 'x').replace("x", "%C3%A7")
                             + "&max-messages=2&concatenation=1&mclass=0"};
    // Header and data are raw bytes, percent-encoded except where a byte is a plain letter:
    // %02J%3A is 02 4a 3a. There is no charset, since Kannel must not convert them.
    QTest::newRow("ringtone") << MessageKind::Ringtone << "T:d=4,o=5,b=125:"
                              << QList<QByteArray>{head
                                                   + "&coding=1&udh=%06%05%04%15%81%00%00&text=%02J%3AEP%04%0A%00%00"};
    // planMessage refuses this text, and the query builder copes with such a row too: it gives no
    // queries.
    QTest::newRow("not a ringtone") << MessageKind::Ringtone << "hello" << QList<QByteArray>{};
}

void TestSmsPlan::buildsSendsmsQuery()
{
    QFETCH(MessageKind, kind);
    QFETCH(QString, text);
    QFETCH(QList<QByteArray>, queries);
    // The row carries the plan made when the message was accepted; the backend does not plan again.
    const SmsPlan plan = planMessage(kind, text);
    // The 7 comes back as id=7 in the report URL, which is how a delivery report finds its row.
    Outgoing message{7, 1, {}, "demo", "Demo Shop", "+447700900001", kind, text};
    message.coding = plan.coding;
    message.parts = plan.parts;
    QCOMPARE(sendsmsQueries(message, QUrl("http://127.0.0.1:9/dlr?token=0f9e")), queries);
}

QTEST_GUILESS_MAIN(TestSmsPlan)
#include "tst_smsplan.moc"
