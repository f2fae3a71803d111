/*
 * Checks two stages of reading a gateway reply: cutting text that arrives in arbitrary chunks into
 * lines, and sorting one line into a kind with its shown text and credits. Chunks go through feed,
 * which returns the lines ended so far, and flush, which returns what is left over; classifyLine
 * then takes a single finished line and needs no reader. Between calls the reader remembers an
 * unended line and a CR whose LF may still come, and several tests aim at that memory. Each test
 * function makes its own reader, so no state passes from one row to the next.
 */
#include "sending/replyreader.h"

#include <QTest>

#include <memory>

using sending::LineKind;
using sending::ReplyLine;
using sending::ReplyReader;

namespace sending {
// QCOMPARE finds this overload by argument-dependent lookup, which is why it sits in the namespace
// of ReplyLine. Without it a failed comparison would not show the field values.
char *toString(const ReplyLine &line)
{
    // Indexed by the integer value of LineKind, so the names must keep the order of the
    // enumerators, and a new kind needs an entry here too.
    static const char *const kinds[] = {"Ignored", "Progress", "Success", "Failure"};
    // toPrettyUnicode returns an array made with new[], hence the unique_ptr to char[]. It escapes
    // control and non-ASCII characters, so a stray CR or LF shows up in the output and Latin-1 is
    // enough to read the result.
    const auto pretty = [](const QString &s) {
        const std::unique_ptr<char[]> text(QTest::toPrettyUnicode(s));
        return QString::fromLatin1(text.get());
    };
    // All strings go into one arg() call, which fills the markers in a single pass; a piece that
    // itself contains "%2" is therefore not replaced again.
    const QString text = QStringLiteral("{%1 piece %2 shown %3 creditsText %4 credits %5}")
                             .arg(QLatin1String(kinds[int(line.kind)]), pretty(line.piece), pretty(line.shown),
                                  line.creditsText ? pretty(*line.creditsText) : QStringLiteral("none"),
                                  line.credits ? QString::number(*line.credits) : QStringLiteral("none"));
    // Qt Test frees the returned text with delete[], which matches the new[] inside qstrdup.
    return qstrdup(text.toUtf8().constData());
}
} // namespace sending

// Needed for ReplyLine as a column type in addColumn and QFETCH. The macro specialises a Qt
// template, so it has to stand outside the namespaces and use the full name.
Q_DECLARE_METATYPE(sending::ReplyLine)

namespace {

// The two optionals are independent: text may be found where credits stand and still give no
// number, as in the "lots" row.
ReplyLine expect(LineKind kind, const QString &piece, const QString &shown,
                 std::optional<QString> creditsText = std::nullopt, std::optional<qint32> credits = std::nullopt)
{
    return {kind, piece, shown, std::move(creditsText), credits};
}

// The shown text of a success line drops its first three characters, code and blank. For "00"
// mid(3) starts past the end and gives a null string, which compares equal to an empty one.
ReplyLine success(const QString &piece, std::optional<QString> creditsText = std::nullopt,
                  std::optional<qint32> credits = std::nullopt)
{
    return expect(LineKind::Success, piece, piece.mid(3), std::move(creditsText), credits);
}

// Characters 4 to 23 of a success line: twenty characters of text before the credits.
const QString twenty = "Accepted, queued ok ";

// Flushing comes last, so a final line without a line end is also returned, after the lines that
// feed gave.
QStringList readAll(ReplyReader &reader, const QStringList &chunks)
{
    QStringList pieces;
    for (const QString &chunk : chunks)
        pieces += reader.feed(chunk);
    return pieces + reader.flush();
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending. A test declared elsewhere in the class would not run.
class TestReplyReader : public QObject
{
    Q_OBJECT

private slots:
    void classifiesLine_data();
    void classifiesLine();

    void cutsReplyIntoLines_data();
    void cutsReplyIntoLines();
    void sameLinesHoweverSplit_data();
    void sameLinesHoweverSplit();

    void keepsPartialLineUntilFlushed();
    void dropsLfOfCrLfAfterQuietFlush();
    void resetForgetsPartialAndLineEnd();
    void readsManyLinesInOneEvent();
    void cutsLineAtLimit_data();
    void cutsLineAtLimit();
};

void TestReplyReader::classifiesLine_data()
{
    QTest::addColumn<QString>("piece");
    QTest::addColumn<ReplyLine>("expected");

    // Pieces shorter than two characters are ignored, since the kind is decided by the first two.
    QTest::newRow("empty") << "" << expect(LineKind::Ignored, "", "");
    QTest::newRow("lone lf after crlf") << "\n" << expect(LineKind::Ignored, "\n", "");
    QTest::newRow("one character") << "0" << expect(LineKind::Ignored, "0", "");
    QTest::newRow("success of two characters") << "00" << success("00");
    QTest::newRow("failure of three characters") << "Err" << expect(LineKind::Failure, "Err", "");
    QTest::newRow("four characters") << "00 x" << success("00 x");

    // Progress lines are shown whole, prefix included, unlike success and failure lines, which
    // lose three characters.
    QTest::newRow("progress Co") << "Connecting to network"
                                 << expect(LineKind::Progress, "Connecting to network", "Connecting to network");
    QTest::newRow("progress Pr") << "Pr 2 numbers" << expect(LineKind::Progress, "Pr 2 numbers", "Pr 2 numbers");
    QTest::newRow("gateway's left-out line")
        << "Progress: 1 number is not a valid number and was left out: 0770"
        << expect(LineKind::Progress, "Progress: 1 number is not a valid number and was left out: 0770",
                  "Progress: 1 number is not a valid number and was left out: 0770");
    // The prefix match is case-sensitive, and whatever is neither progress nor success counts as
    // failure. The cut is blind to content: "connected" loses "con".
    QTest::newRow("progress prefix in lower case is failure")
        << "connected" << expect(LineKind::Failure, "connected", "nected");
    QTest::newRow("progress after lone lf is failure")
        << "\nCo progress" << expect(LineKind::Failure, "\nCo progress", " progress");
    QTest::newRow("cr inside is kept") << "Co a\rb" << expect(LineKind::Progress, "Co a\rb", "Co a\rb");
    QTest::newRow("failure code") << "01 Invalid login"
                                  << expect(LineKind::Failure, "01 Invalid login", "Invalid login");

    // Counting from 1, the credits text starts at character 24 and stops two places before the
    // first capital C found from there on. Here C is character 28, so the text is characters 24 to
    // 26, "250"; character 27, the blank, is left out.
    QTest::newRow("success, 250 credits from character 24")
        << "00 Accepted, queued ok 250 Credits left" << success("00 Accepted, queued ok 250 Credits left", "250", 250);
    // The start is fixed, not searched for: the 2 is character 23 and falls outside, leaving "50".
    QTest::newRow("credits at 23 lose first digit")
        << "00 Accepted, queued ok250 Credits left" << success("00 Accepted, queued ok250 Credits left", "50", 50);
    // The character before C is dropped whatever it is. With C at 27 only characters 24 and 25
    // remain, so the 0 is lost.
    QTest::newRow("C right after digits loses last digit")
        << "00 " + twenty + "250Credits" << success("00 " + twenty + "250Credits", "25", 25);
    // The text keeps its leading blank, while the conversion to a number accepts it.
    QTest::newRow("blank at 24 kept in text")
        << "00 " + twenty + " 250 Credits" << success("00 " + twenty + " 250 Credits", " 250", 250);
    QTest::newRow("C before 24 not looked at")
        << "00 Credit Check passed 250 Credits" << success("00 Credit Check passed 250 Credits", "250", 250);
    QTest::newRow("one digit") << "00 " + twenty + "7 C" << success("00 " + twenty + "7 C", "7", 7);
    // 12.5 lies midway between 12 and 13 and goes to the even 12; ordinary rounding would give 13.
    QTest::newRow("fraction rounds half to even")
        << "00 " + twenty + "12.5 C" << success("00 " + twenty + "12.5 C", "12.5", 12);
    QTest::newRow("no capital C") << "00 " + twenty + "250 credits" << success("00 " + twenty + "250 credits");
    QTest::newRow("shorter than 24") << "00 Sent" << success("00 Sent");
    // A C at 24 or 25 leaves no room for a character of text before it, so the result is no text
    // at all, not an empty one. The earliest useful C is at 26, as in "7 C".
    QTest::newRow("C at 24") << "00 " + twenty + "C" << success("00 " + twenty + "C");
    QTest::newRow("C at 25") << "00 " + twenty + "2C" << success("00 " + twenty + "2C");
    // One more than a qint32 can hold: the text is kept and the number is absent, instead of
    // wrapping round to a negative value.
    QTest::newRow("credits out of 32-bit range")
        << "00 " + twenty + "2147483648 C" << success("00 " + twenty + "2147483648 C", "2147483648", std::nullopt);
    QTest::newRow("largest credits") << "00 " + twenty + "2147483647 C"
                                     << success("00 " + twenty + "2147483647 C", "2147483647", 2147483647);
    QTest::newRow("credits not a number")
        << "00 " + twenty + "lots C" << success("00 " + twenty + "lots C", "lots", std::nullopt);
    QTest::newRow("failure line has no credits") << "01 " + twenty
            + "250 Credits" << expect(LineKind::Failure, "01 " + twenty + "250 Credits", twenty + "250 Credits");
}

void TestReplyReader::classifiesLine()
{
    QFETCH(QString, piece);
    QFETCH(ReplyLine, expected);
    QCOMPARE(sending::classifyLine(piece), expected);
}

void TestReplyReader::cutsReplyIntoLines_data()
{
    // The rows pin three rules: a CR ends a line at once, an LF right after a CR is swallowed, and
    // an LF elsewhere is an ordinary character.
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("pieces");

    QTest::newRow("nothing") << QStringList{} << QStringList{};
    QTest::newRow("one line ended by crlf") << QStringList{"00 ok\r\n"} << QStringList{"00 ok"};
    QTest::newRow("two lines ended by crlf") << QStringList{"Co 1\r\n00 ok\r\n"} << QStringList{"Co 1", "00 ok"};
    QTest::newRow("lone cr ends lines") << QStringList{"a\rb\r"} << QStringList{"a", "b"};
    QTest::newRow("lone lf is part of the line") << QStringList{"a\nb\r\n"} << QStringList{"a\nb"};
    QTest::newRow("lf cr") << QStringList{"a\n\rb"} << QStringList{"a\n", "b"};
    QTest::newRow("cr cr gives an empty line") << QStringList{"a\r\rb\r"} << QStringList{"a", "", "b"};
    // The line is complete at the CR, before the LF is known. The reader has to remember the CR so
    // that the LF opening the next event does not become part of "b".
    QTest::newRow("cr lf split across events") << QStringList{"a\r", "\nb\r\n"} << QStringList{"a", "b"};
    // Only one LF belongs to a CR; the memory is used up by the first, so the second stays in the
    // text.
    QTest::newRow("second lf after split crlf is a character")
        << QStringList{"a\r", "\n", "\nb\r"} << QStringList{"a", "\nb"};
    // An empty event must not clear the remembered CR.
    QTest::newRow("lf waits across empty events") << QStringList{"a\r", "", "\nb"} << QStringList{"a", "b"};
    QTest::newRow("line cut between events is joined")
        << QStringList{"00 Accep", "ted 250 C\r\n"} << QStringList{"00 Accepted 250 C"};
    QTest::newRow("line cut over three events") << QStringList{"Co", " 1", "\r\nPr"} << QStringList{"Co 1", "Pr"};
    QTest::newRow("unended last line comes at flush") << QStringList{"Co 1\r\nPr 2"} << QStringList{"Co 1", "Pr 2"};
    QTest::newRow("only line ends") << QStringList{"\r\n\r\n"} << QStringList{"", ""};
}

void TestReplyReader::cutsReplyIntoLines()
{
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, pieces);
    ReplyReader reader;
    QCOMPARE(readAll(reader, chunks), pieces);
}

// Whatever events the connection cuts a reply into, the reader gives the lines of the whole: one row
// per reply and cut (every 2-way split, and one character per event).
void TestReplyReader::sameLinesHoweverSplit_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("pieces");
    const struct {
        const char *name;
        QString reply;
        QStringList pieces;
    } replies[] = {
        {"progress and success, crlf",
         "Co Connecting\r\nPr Processing\r\n00 Accepted, queued ok 250 Credits left\r\n",
         {"Co Connecting", "Pr Processing", "00 Accepted, queued ok 250 Credits left"}},
        {"cr only, no end", "Co 1\rPr 2\r01 Bad", {"Co 1", "Pr 2", "01 Bad"}},
        {"mixed ends and lone lf", "a\n\r\nb\r\r\n\nc\r", {"a\n", "b", "", "\nc"}},
        {"crlf crlf", "\r\n\r\n", {"", ""}},
    };
    for (const auto &r : replies) {
        // The bound is inclusive so that the cuts before the first and after the last character
        // are covered too, each giving one empty event. The four characters of "\r\n\r\n" make
        // five such rows.
        for (qsizetype at = 0; at <= r.reply.size(); ++at) {
            QTest::addRow("%s, split at %d", r.name, int(at))
                << QStringList{r.reply.left(at), r.reply.mid(at)} << r.pieces;
        }
        QStringList chars;
        for (const QChar ch : r.reply)
            chars.append(QString(ch));
        QTest::addRow("%s, one character per event", r.name) << chars << r.pieces;
    }
}

void TestReplyReader::sameLinesHoweverSplit()
{
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, pieces);
    ReplyReader reader;
    QCOMPARE(readAll(reader, chunks), pieces);
}

void TestReplyReader::keepsPartialLineUntilFlushed()
{
    ReplyReader reader;
    // Only the ended line comes back; "00 Acc" stays in the reader until more text or a flush.
    QCOMPARE(reader.feed(u"Co 1\r\n00 Acc"), QStringList{"Co 1"});
    QVERIFY(reader.hasPartial());
    QCOMPARE(reader.flush(), QStringList{"00 Acc"});
    QVERIFY(!reader.hasPartial());
    // With nothing held, flush returns an empty list, not a list with one empty line.
    QCOMPARE(reader.flush(), QStringList{});
}

void TestReplyReader::dropsLfOfCrLfAfterQuietFlush()
{
    ReplyReader reader;
    QCOMPARE(reader.feed(u"Co 1\r"), QStringList{"Co 1"});
    // This flush has nothing to return and must leave the remembered CR alone, otherwise the LF
    // fed next would give "\n00 ok".
    QCOMPARE(reader.flush(), QStringList{});
    QCOMPARE(reader.feed(u"\n00 ok\r"), QStringList{"00 ok"});
}

void TestReplyReader::resetForgetsPartialAndLineEnd()
{
    ReplyReader reader;
    QCOMPARE(reader.feed(u"old\r"), QStringList{"old"});
    QCOMPARE(reader.feed(u"part"), QStringList{});
    // Unlike flush, reset throws the held "part" away; were it kept, the next line would read
    // "partnew".
    reader.reset();
    QVERIFY(!reader.hasPartial());
    QCOMPARE(reader.feed(u"new\r"), QStringList{"new"});
    // The reader has just seen a CR. Reset forgets that as well, so the LF that follows counts as
    // the first character of a new reply.
    reader.reset();
    QCOMPARE(reader.feed(u"\nx\r"), QStringList{"\nx"});
}

void TestReplyReader::readsManyLinesInOneEvent()
{
    const int lines = 100000;
    QString reply;
    for (int i = 0; i < lines; ++i)
        reply += QStringLiteral("Co line %1\r\n").arg(i);
    ReplyReader reader;
    const QStringList pieces = reader.feed(reply);
    // A failed QCOMPARE leaves the function, so last() and first() below are not reached with an
    // empty list.
    QCOMPARE(pieces.size(), lines);
    QCOMPARE(pieces.last(), QStringLiteral("Co line %1").arg(lines - 1));
    QCOMPARE(sending::classifyLine(pieces.first()).kind, LineKind::Progress);
    QVERIFY(!reader.hasPartial());
}

void TestReplyReader::cutsLineAtLimit_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("lines"); // with a limit of 4 characters, after a final flush

    QTest::newRow("under the limit") << QStringList{"abc\r\n"} << QStringList{"abc"};
    QTest::newRow("over it: cut every 4") << QStringList{"abcdefghij\r\n"} << QStringList{"abcd", "efgh", "ij"};
    // The cut happens on reaching four characters, not on exceeding them. The CR after "abcd"
    // therefore finds a new, empty line and ends that.
    QTest::newRow("exactly at it: the line end then ends an empty line")
        << QStringList{"abcd\r\nxy\r\n"} << QStringList{"abcd", "", "xy"};
    // The limit counts characters held from earlier events: "ab" plus "cd" fills a line, and "ef"
    // waits for the "g".
    QTest::newRow("growing across events") << QStringList{"ab", "cdef", "g\r\n"} << QStringList{"abcd", "efg"};
    QTest::newRow("never ended") << QStringList{"abcdefghi"} << QStringList{"abcd", "efgh", "i"};
    QTest::newRow("crlf split after a cut") << QStringList{"abcd\r", "\nef\r\n"} << QStringList{"abcd", "", "ef"};
}

void TestReplyReader::cutsLineAtLimit()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, lines);
    ReplyReader reader(4);
    QStringList got;
    for (const QString &event : events) {
        got += reader.feed(event);
    }
    got += reader.flush();
    QCOMPARE(got, lines);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestReplyReader)
#include "tst_replyreader.moc"
