// The pure rules of incoming messages: the query Kannel's sms-service sends, keywords matched on the
// whole message, and the account an opt-out belongs to.
#include "configtext.h"
#include "inbound/rules.h"
#include "kannel/inboundrequest.h"

#include <QTest>

#include <memory>

using namespace server;

namespace server {
// Qt Test finds this overload by argument-dependent lookup, which is why it sits in the namespace
// of InboundMessage. A failed comparison can then print the fields. The caller frees the result
// with delete[], so it has to come from new[], as qstrdup's does.
char *toString(const InboundMessage &m)
{
    // toPrettyUnicode returns a new[] array that the caller owns. It quotes the text and escapes
    // what is not plain ASCII, so a stray blank or a U+2713 shows in the failure message.
    const std::unique_ptr<char[]> from(QTest::toPrettyUnicode(m.from));
    const std::unique_ptr<char[]> to(QTest::toPrettyUnicode(m.to));
    const std::unique_ptr<char[]> text(QTest::toPrettyUnicode(m.text));
    // The joined QByteArray dies at the end of this statement, so its bytes are copied out first.
    // The outer QByteArray(...) also gives constData() a real byte array to work on if string
    // concatenation is built lazily (QStringBuilder).
    return qstrdup(QByteArray(QByteArray("{from ") + from.get() + ", to " + to.get() + ", text " + text.get()
                              + ", sent " + QByteArray::number(m.sentMs) + "}")
                       .constData());
}
} // namespace server

using Parsed = std::optional<InboundMessage>;
// Makes the type usable as a column of a test table, where cells are kept as metatype values. The
// macro has to stand at global scope, outside namespace server.
Q_DECLARE_METATYPE(Parsed)
Q_DECLARE_METATYPE(server::InboundAction)

class TestInbound : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs private slots in the order declared. One whose name ends in _data is not a test
    // itself: it fills the table for the slot of the same name, which then runs once per row.
    void parsesInboundQuery_data();
    void parsesInboundQuery();
    void getUrlParsesOnceFilledIn();

    void matchesKeywords_data();
    void matchesKeywords();
    void repliesOnlyWhereTextIsSet();

    void attributesToLastSender_data();
    void attributesToLastSender();

    void readsInboundSection_data();
    void readsInboundSection();
};

// Refused queries expect an empty Parsed, accepted ones a full message, so a row checks every
// field at once.
void TestInbound::parsesInboundQuery_data()
{
    // Column names and types have to agree with the QFETCH lines of the test, or the fetch fails
    // at run time.
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<Parsed>("expected");
    // With sent left at 0, a row states that a query without a time key parses to sentMs 0.
    const auto message = [](const char *from, const char *to, const QString &text, qint64 sent = 0) {
        return Parsed(InboundMessage{QString::fromUtf8(from), QString::fromUtf8(to), text, sent});
    };
    // The time key counts seconds and sentMs milliseconds: 1766000000 becomes 1766000000000. The
    // plus sign of the number arrives as %2B, since a bare + would decode to a blank.
    QTest::newRow("every key") << QByteArray("from=%2B447700900001&to=60123&text=STOP&coding=0&time=1766000000")
                               << message("+447700900001", "60123", QStringLiteral("STOP"), 1766000000000);
    QTest::newRow("any order, token and later keys skipped")
        << QByteArray("time=5&token=abc&text=hi&smsc=x&to=1&from=07700900001")
        << message("07700900001", "1", QStringLiteral("hi"), 5000);
    // Without a coding key the text is read as UTF-8: the bytes E2 9C 93 become U+2713. The
    // missing to key is no error and leaves the field empty.
    QTest::newRow("plus is a blank, utf-8 text")
        << QByteArray("from=07700900001&text=Stop+please+%E2%9C%93")
        << message("07700900001", "", QStringLiteral("Stop please ") + QChar(0x2713));
    // With coding=2 the decoded bytes are taken in pairs, high byte first: 00 53 is S, 00 54 is T,
    // 04 10 is U+0410.
    QTest::newRow("ucs-2 text") << QByteArray("from=07700900001&text=%00S%00T%04%10&coding=2")
                                << message("07700900001", "", QStringLiteral("ST") + QChar(0x0410));
    // Three bytes, 00 53 00, leave half a character over; the whole query is refused rather than
    // the text cut to S.
    QTest::newRow("ucs-2 of an odd length") << QByteArray("from=07700900001&text=%00S%00&coding=2") << Parsed();
    QTest::newRow("unknown coding") << QByteArray("from=07700900001&text=x&coding=9") << Parsed();
    // An equals sign with nothing after it is an empty text and is accepted. The bare key further
    // down, with no equals sign, is refused.
    QTest::newRow("empty text is a message")
        << QByteArray("from=07700900001&text=") << message("07700900001", "", QString());
    // Each + decodes to a blank first, and the blanks at both ends are then dropped. A blank left
    // in the middle is refused, as a later row shows.
    QTest::newRow("sender trimmed") << QByteArray("from=+07700900001+&text=x")
                                    << message("07700900001", "", QStringLiteral("x"));
    QTest::newRow("no sender") << QByteArray("to=1&text=STOP") << Parsed();
    QTest::newRow("empty sender") << QByteArray("from=&text=STOP") << Parsed();
    QTest::newRow("sender with a blank inside") << QByteArray("from=0770+0900001&text=STOP") << Parsed();
    QTest::newRow("sender with a control character") << QByteArray("from=0770%0A0900001&text=STOP") << Parsed();
    QTest::newRow("sender too long") << QByteArray("from=" + QByteArray(65, '1') + "&text=x") << Parsed();
    // A repeated key refuses the query instead of letting the first or last value win; the next
    // row has the same for STOP against START.
    QTest::newRow("key twice") << QByteArray("from=1&from=2&text=x") << Parsed();
    QTest::newRow("text twice") << QByteArray("from=1&text=STOP&text=START") << Parsed();
    QTest::newRow("key without a value") << QByteArray("from=1&text") << Parsed();
    QTest::newRow("time not digits") << QByteArray("from=1&text=x&time=2026-01-01") << Parsed();
    // %25T decodes to a literal %T, the placeholder itself, which is not digits.
    QTest::newRow("Kannel's unfilled time") << QByteArray("from=1&text=x&time=%25T") << Parsed();
    QTest::newRow("empty") << QByteArray() << Parsed();
}

void TestInbound::parsesInboundQuery()
{
    QFETCH(QByteArray, query);
    QFETCH(Parsed, expected);
    QCOMPARE(parseInboundRequest(query), expected);
}

// What Kannel makes of the get-url: each placeholder replaced by its form-encoded value.
void TestInbound::getUrlParsesOnceFilledIn()
{
    const QByteArray url = inboundGetUrl(QHostAddress(QHostAddress::LocalHost), 7431, "f00d");
    QVERIFY2(url.startsWith("http://127.0.0.1:7431/inbound?token=f00d&"), url.constData());
    QByteArray query = url.mid(url.indexOf('?') + 1);
    // QByteArray::replace is case-sensitive, so %p and %P stay apart. None of the values put in
    // contains a later placeholder, so the order of the calls does no harm.
    query.replace("%p", "%2B447700900001").replace("%P", "60123").replace("%b", "Stop").replace("%c", "0");
    query.replace("%T", "1766000000");
    QCOMPARE(parseInboundRequest(query),
             Parsed(InboundMessage{QStringLiteral("+447700900001"), QStringLiteral("60123"), QStringLiteral("Stop"),
                                   1766000000000}));
}

void TestInbound::matchesKeywords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("optOut"); // empty: the defaults
    QTest::addColumn<server::InboundAction>("expected");
    const QStringList defaults;
    QTest::newRow("STOP") << "STOP" << defaults << InboundAction::OptOut;
    QTest::newRow("lower case, blanks around") << "  stop \r\n" << defaults << InboundAction::OptOut;
    // A word from the default list in mixed case; the match ignores case.
    QTest::newRow("each default opt-out") << "Unsubscribe" << defaults << InboundAction::OptOut;
    QTest::newRow("quit") << "quit" << defaults << InboundAction::OptOut;
    QTest::newRow("start") << "Start" << defaults << InboundAction::OptIn;
    QTest::newRow("yes") << "YES" << defaults << InboundAction::OptIn;
    QTest::newRow("unstop") << "unstop" << defaults << InboundAction::OptIn;
    QTest::newRow("help") << "help" << defaults << InboundAction::Help;
    QTest::newRow("a keyword inside a sentence is a reply") << "please stop" << defaults << InboundAction::Reply;
    QTest::newRow("a keyword with a word after it is a reply") << "STOP IT" << defaults << InboundAction::Reply;
    QTest::newRow("a keyword with punctuation is a reply") << "STOP!" << defaults << InboundAction::Reply;
    QTest::newRow("a longer word is a reply") << "STOPPED" << defaults << InboundAction::Reply;
    QTest::newRow("empty") << "" << defaults << InboundAction::Reply;
    QTest::newRow("blanks only") << "   " << defaults << InboundAction::Reply;
    // The case folding is Unicode's, so Ê in the message matches ê in the list.
    QTest::newRow("letters beyond ASCII fold too")
        << QString::fromUtf8("ARRÊT") << QStringList{"arrêt"} << InboundAction::OptOut;
    QTest::newRow("a configured word") << "arret" << QStringList{"ARRÊT", "ARRET"} << InboundAction::OptOut;
    QTest::newRow("configured lists replace the defaults") << "STOP" << QStringList{"ARRET"} << InboundAction::Reply;
    // YES is an opt-in word by default, as an earlier row shows. Listing it under opt-out as well
    // makes opt-out win.
    QTest::newRow("a word in both lists stops") << "yes" << QStringList{"YES"} << InboundAction::OptOut;
}

void TestInbound::matchesKeywords()
{
    QFETCH(QString, text);
    QFETCH(QStringList, optOut);
    QFETCH(server::InboundAction, expected);
    InboundSettings settings;
    // Replaces the opt-out list alone; the opt-in and help words keep their defaults, which the
    // row with a word in both lists relies on.
    if (!optOut.isEmpty())
        settings.optOut = optOut;
    QCOMPARE(classify(text, settings), expected);
}

void TestInbound::repliesOnlyWhereTextIsSet()
{
    InboundSettings settings;
    QVERIFY(!replyFor(InboundAction::OptOut, settings).isEmpty());
    QVERIFY(!replyFor(InboundAction::OptIn, settings).isEmpty());
    QVERIFY(!replyFor(InboundAction::Help, settings).isEmpty());
    // An ordinary reply gets no automatic answer, whatever texts are set.
    QCOMPARE(replyFor(InboundAction::Reply, settings), QString());
    settings.stopReply.clear();
    QCOMPARE(replyFor(InboundAction::OptOut, settings), QString());
    // Each default fits one GSM SMS.
    for (const QString &text : {InboundSettings().stopReply, InboundSettings().startReply, InboundSettings().helpReply})
        QVERIFY2(text.size() <= 160, qPrintable(text));
}

void TestInbound::attributesToLastSender_data()
{
    QTest::addColumn<QString>("account"); // null: no send known
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<QString>("expected");
    // The 64-bit type matters: 90 days are 7,776,000,000 ms, more than a 32-bit int holds.
    constexpr qint64 day = 24 * 3600 * 1000LL;
    QTest::newRow("sent yesterday") << "shop" << day << "shop";
    QTest::newRow("sent just now") << "shop" << qint64(0) << "shop";
    // The window includes its last millisecond: an age of exactly 90 days still counts, and one
    // millisecond more, in the next row, does not. Both rows depend on the default window being 90
    // days.
    QTest::newRow("on the window's last day") << "shop" << 90 * day << "shop";
    QTest::newRow("just past the window") << "shop" << 90 * day + 1 << QString();
    QTest::newRow("never sent") << QString() << qint64(0) << QString();
}

void TestInbound::attributesToLastSender()
{
    QFETCH(QString, account);
    QFETCH(qint64, ageMs);
    QFETCH(QString, expected);
    const qint64 now = 1766000000000;
    // A null account, unlike an empty one, stands for no send on record. The cast gives both
    // branches of the conditional one type.
    const std::optional<LastSend> last
        = account.isNull() ? std::nullopt : std::optional<LastSend>(LastSend{account, now - ageMs});
    const QString got = attributedAccount(last, now, InboundSettings().attributionWindowMs);
    QCOMPARE(got, expected);
    QCOMPARE(got.isEmpty(), expected.isEmpty());
}

// Expands to main() with a QCoreApplication, so no display is needed. The slots defined below it
// still run, because the class declares them above.
QTEST_GUILESS_MAIN(TestInbound)
// [inbound] as the configuration file gives it: a key left out keeps its default, a list is replaced
// whole (blanks and empty entries dropped), an empty reply sends none, and a bad key or time is refused.
void TestInbound::readsInboundSection_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("optOut");
    QTest::addColumn<QString>("stopReply");
    QTest::addColumn<qint64>("windowMs");
    QTest::addColumn<QString>("error"); // empty when the file is taken

    const InboundSettings defaults;
    QTest::newRow("no section") << QByteArray() << defaults.optOut << defaults.stopReply << defaults.attributionWindowMs
                                << "";
    // Splitting at the commas gives Stop, Arret and two empty entries, which are dropped. The
    // words keep the case they were written in.
    QTest::newRow("a list replaced") << QByteArray("[inbound]\nopt-out = Stop , Arret,,\n")
                                     << QStringList{"Stop", "Arret"} << defaults.stopReply
                                     << defaults.attributionWindowMs << "";
    QTest::newRow("no confirmation of STOP")
        << QByteArray("[inbound]\nstop-reply =\n") << defaults.optOut << "" << defaults.attributionWindowMs << "";
    // Thirty days are 2,592,000,000 ms, past the 32-bit limit of 2,147,483,647; starting from
    // qint64(30) keeps the whole product in 64 bits.
    QTest::newRow("a shorter window") << QByteArray("[inbound]\nattribution-window = 30d\n") << defaults.optOut
                                      << defaults.stopReply << qint64(30) * 24 * 3600 * 1000 << "";
    // For a refused file the three middle columns are fillers: the test returns before it looks at
    // them.
    QTest::newRow("a window that is no time")
        << QByteArray("[inbound]\nattribution-window = soon\n") << QStringList() << "" << qint64(0)
        << "attribution-window wants a time such as 30s, 5m or 24h, not \"soon\"";
    QTest::newRow("misspelt key") << QByteArray("[inbound]\nstop = x\n") << QStringList() << "" << qint64(0)
                                  << "unknown key \"inbound/stop\"";
}

void TestInbound::readsInboundSection()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, optOut);
    QFETCH(QString, stopReply);
    QFETCH(qint64, windowMs);
    QFETCH(QString, error);
    QString why;
    // The [gateway] lines come first and end in a newline, so each row's text has to open with its
    // own section header; otherwise its keys would fall under [gateway].
    const std::optional<GatewayConfig> config = readConfigText("[gateway]\nlisten = 127.0.0.1:0\n" + ini, &why);
    if (!error.isEmpty()) {
        QVERIFY(!config);
        // Looks for the message inside why, so the text around it may change without breaking the
        // row.
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    // QVERIFY2 returns from the test on failure, so config is not dereferenced below when the file
    // was refused.
    QVERIFY2(config, qPrintable(why));
    QCOMPARE(config->inbound.optOut, optOut);
    QCOMPARE(config->inbound.stopReply, stopReply);
    QCOMPARE(config->inbound.attributionWindowMs, windowMs);
    QCOMPARE(config->inbound.optIn, InboundSettings().optIn); // the lists not named keep theirs
}

#include "tst_inbound.moc"
