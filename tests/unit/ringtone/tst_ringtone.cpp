/*
 * Tests ringtone::check, which judges a text of the form name:section:notes and reports whether it
 * passed, a message for the user and, if the name was cut, the shortened text. The expected
 * messages are built here from literal lines, so a change of wording in the checker shows up as a
 * failure. The table rows follow the order in which problems win: the number of colons, the length
 * of the name, the number of section elements, then the keys in turn. Two more tests check the
 * built-in example and show that the notes matter only through the colons they contain.
 */
#include "ringtone/ringtonecheck.h"

#include <QRegularExpression>
#include <QTest>

using ringtone::CheckResult;

namespace {

QString joined(const QStringList &lines)
{
    // CR LF goes between the lines and not after the last one, so an expected message has no line
    // end at the close.
    return lines.join(QStringLiteral("\r\n"));
}

// The user-facing texts, written out line by line as the user reads them.
const QString shortenedNote
    = QStringLiteral("The ringtone name is too long. This has been shortened to 10 characters.");

// As a function it calls exampleRingtone() while the tests run and not during static
// initialisation, when objects in other source files may not exist yet. The text is compared
// character by character, so spelling and blank lines must match the checker exactly.
QString formatMessage()
{
    return joined({
        "The Ringtone is not in the correct Nokia RTTTL format.",
        "",
        "The Ringtone is made up of three elements.",
        "",
        "1. The name (which cannot be longer than 10 characters including spaces).",
        "2. Tempo and pitch information. (d=) is the default note duration. (o=) is the default "
        "octave. (b=) is the beats per minute.",
        "3. The note infomation",
        "",
        "The three elements should be seperated by a colon(:)",
        "",
        "The following is a valid ringtone:-",
        "",
        ringtone::exampleRingtone(),
    });
}

const QString sectionMessage = joined({
    "The are insufficient elements to the tempo and scale section of the ringtone.",
    "",
    "The following is a valid tempo and scale section.",
    "",
    "d=4,o=5,b=250",
});

// The first line is followed directly by the sentence about a valid section, with no blank line
// between them as there is in sectionMessage.
QString defaultMessage(const QString &firstLine)
{
    return joined({firstLine, "The following is a valid tempo and scale section.", "", "d=4,o=5,b=250"});
}

const QString noDuration = defaultMessage("There is no default tone duration.");
const QString noOctave = defaultMessage("There is no default octave.");
const QString noBeats = defaultMessage("There are no beats per minute.");

} // namespace

namespace ringtone {
// Lets QCOMPARE print both results when they differ.
char *toString(const CheckResult &result)
{
    // The quotes around a shortened text tell an empty one, shown as "", apart from an absent one,
    // shown as none.
    const QString text = QStringLiteral("passed=%1 message=\"%2\" shortened=%3")
                             .arg(result.passed)
                             .arg(result.message)
                             .arg(result.shortenedText ? '"' + *result.shortenedText + '"' : QStringLiteral("none"));
    // qPrintable points into a temporary that ends with this statement, so the text is copied with
    // qstrdup; QCOMPARE frees the copy.
    return qstrdup(qPrintable(text));
}
} // namespace ringtone

class TestRingtone : public QObject
{
    Q_OBJECT

private slots:
    void judgesRingtone_data();
    void judgesRingtone();
    void exampleRingtoneIsValidAndOfItsSize();
    void ignoresNotesButCountsTheirColons_data();
    void ignoresNotesButCountsTheirColons();
};

void TestRingtone::judgesRingtone_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("message");
    // The new message-box text; empty when the name was not cut (a cut text is never empty).
    QTest::addColumn<QString>("shortened");

    const QString formatText = formatMessage();

    // Accepted as they stand.
    QTest::newRow("plain ringtone") << "Tune:d=4,o=5,b=250:8c" << true << ""
                                    << "";
    // Exactly at the limit: 10 characters pass without a note, and the row "name of 11" is the
    // first to be cut.
    QTest::newRow("name of 10") << "Abcdefghij:d=4,o=5,b=250:8c" << true << ""
                                << "";
    QTest::newRow("empty name") << ":d=4,o=5,b=250:8c" << true << ""
                                << "";
    // The second colon must be there even if no notes follow it; without it the text has one colon
    // and fails.
    QTest::newRow("empty notes") << "Tune:d=4,o=5,b=250:" << true << ""
                                 << "";
    QTest::newRow("notes not examined") << "Tune:d=4,o=5,b=250:xyz" << true << ""
                                        << "";
    QTest::newRow("upper-case keys") << "Tune:D=4,O=5,B=250:8c" << true << ""
                                     << "";
    QTest::newRow("mixed-case keys") << "Tune:D=4,o=5,B=250:8c" << true << ""
                                     << "";
    // An element needs its key and "=" but no value, so the two characters "d=" are enough.
    QTest::newRow("empty values") << "Tune:d=,o=,b=:8c" << true << ""
                                  << "";
    QTest::newRow("values not examined") << "Tune:d=x,o=y,b=z:8c" << true << ""
                                         << "";
    QTest::newRow("line break from a file ends the notes") << "Tune:d=4,o=5,b=250:8c\r\n"
                                                           << true << ""
                                                           << "";
    // The break belongs to the name, which is then 6 units long and under the limit.
    QTest::newRow("line break in a short name") << "\r\nTune:d=4,o=5,b=250:8c" << true << ""
                                                << "";

    // Name cut to 10 UTF-16 units, still accepted.
    QTest::newRow("name of 11") << "Abcdefghijk:d=4,o=5,b=250:8c" << true << shortenedNote
                                << "Abcdefghij:d=4,o=5,b=250:8c";
    // "My Ringtone" has 11 characters with its space, so the final "e" is cut.
    QTest::newRow("spaces count") << "My Ringtone:d=4,o=5,b=250:8c" << true << shortenedNote
                                  << "My Rington:d=4,o=5,b=250:8c";
    // CR and LF are one unit each, so the name has 2 + 9 = 11 units and loses the "1".
    QTest::newRow("line break counts as two")
        << "\r\nRingtone1:d=4,o=5,b=250:8c" << true << shortenedNote << "\r\nRingtone:d=4,o=5,b=250:8c";
    // The first 10 characters end after "très". Counting UTF-8 bytes would cut earlier, as Ç and è
    // take two bytes each.
    QTest::newRow("accented letters count as one") << QString::fromUtf8("Ça va très bien:d=4,o=5,b=250:") << true
                                                   << shortenedNote << QString::fromUtf8("Ça va très:d=4,o=5,b=250:");
    // Only the name changes: the mixed case of the keys, the trailing comma and the line break at
    // the end are all carried over.
    QTest::newRow("notes and case kept when cut") << "A Very Long Name:D=8,o=6,B=90:8c,p,\r\n"
                                                  << true << shortenedNote << "A Very Lon:D=8,o=6,B=90:8c,p,\r\n";
    // Six pairs are 12 units, so the cut at 10 leaves five whole pairs.
    QTest::newRow("surrogate pairs count as two")
        << QString::fromUtf8("\U0001F3B5\U0001F3B5\U0001F3B5\U0001F3B5\U0001F3B5\U0001F3B5:d=4,o=5,b=250:c") << true
        << shortenedNote << QString::fromUtf8("\U0001F3B5\U0001F3B5\U0001F3B5\U0001F3B5\U0001F3B5:d=4,o=5,b=250:c");

    // Not exactly two colons: nothing else is looked at, a long name stays.
    QTest::newRow("empty text") << "" << false << formatText << "";
    QTest::newRow("no colon") << "Tune d=4,o=5,b=250 8c" << false << formatText << "";
    QTest::newRow("one colon") << "Tune:d=4,o=5,b=250" << false << formatText << "";
    QTest::newRow("colon among notes") << "Tune:d=4,o=5,b=250:8c:8d" << false << formatText << "";
    // The colons are counted before the name is measured, so this long name gets the format
    // message and no shortened text.
    QTest::newRow("long name with three colons") << "Much Too Long Name:d=4,o=5,b=250:8c:" << false << formatText << "";
    QTest::newRow("colons only, three") << ":::" << false << formatText << "";

    // Section without exactly three elements.
    QTest::newRow("two elements") << "Tune:d=4,o=5:8c" << false << sectionMessage << "";
    QTest::newRow("four elements") << "Tune:d=4,o=5,b=250,s=1:8c" << false << sectionMessage << "";
    // Splitting an empty section gives one empty element and not three, so the count fails before
    // any key is looked at.
    QTest::newRow("empty section") << "Tune::8c" << false << sectionMessage << "";
    QTest::newRow("two colons only") << "::" << false << sectionMessage << "";
    // The comma opens a fourth, empty element, which counts like any other.
    QTest::newRow("trailing comma") << "Tune:d=4,o=5,b=250,:8c" << false << sectionMessage << "";

    // First element without its key decides.
    QTest::newRow("blank before duration =") << "Tune:d =4,o=5,b=250:8c" << false << noDuration << "";
    // Elements are not trimmed: the second one is " o=5", which starts with a blank and not with
    // the key.
    QTest::newRow("blank before octave") << "Tune:d=4, o=5,b=250:8c" << false << noOctave << "";
    QTest::newRow("blank before beats") << "Tune:d=4,o=5, b=250:8c" << false << noBeats << "";
    // Keys are tied to their positions. The first element is "o=5", so the duration is reported as
    // absent although "d=4" comes next.
    QTest::newRow("order fixed") << "Tune:o=5,d=4,b=250:8c" << false << noDuration << "";
    QTest::newRow("every key wrong, first wins") << "Tune:x=4,y=5,z=250:8c" << false << noDuration << "";
    QTest::newRow("beats key wrong") << "Tune:d=4,o=5,t=250:8c" << false << noBeats << "";
    // The element is shorter than the two characters of "o=", so the checker has to cope with it
    // without reading past its end.
    QTest::newRow("one-character element") << "Tune:d=4,o,b=250:8c" << false << noOctave << "";
    QTest::newRow("empty element") << "Tune:d=4,,b=250:8c" << false << noOctave << "";
    QTest::newRow("key without =") << "Tune:d4,o=5,b=250:8c" << false << noDuration << "";

    // A later failure replaces the note about the cut, but the cut stands.
    QTest::newRow("long name, no octave")
        << "Much Too Long:d=4,b=250,x=1:8c" << false << noOctave << "Much Too L:d=4,b=250,x=1:8c";
    // The name is cut from 13 characters to 10 before the section is examined. Two elements then
    // fail, so the result has the section message together with the shortened text.
    QTest::newRow("long name, short section")
        << "Much Too Long:d=4,o=5:8c" << false << sectionMessage << "Much Too L:d=4,o=5:8c";
}

void TestRingtone::judgesRingtone()
{
    QFETCH(QString, text);
    QFETCH(bool, passed);
    QFETCH(QString, message);
    QFETCH(QString, shortened);
    CheckResult expected;
    expected.passed = passed;
    expected.message = message;
    if (!shortened.isEmpty())
        expected.shortenedText = shortened;

    const CheckResult actual = ringtone::check(text);
    QCOMPARE(actual.message, expected.message);
    // Turns an absent text into an empty one to match the column. That hides the difference
    // between the two, which is left to the comparison of the whole results below.
    QCOMPARE(actual.shortenedText.value_or(QString()), shortened);
    QCOMPARE(actual, expected);
}

void TestRingtone::exampleRingtoneIsValidAndOfItsSize()
{
    const QString example = ringtone::exampleRingtone();
    // The sizes here and below describe one particular melody, so replacing the example means
    // changing them too.
    QCOMPARE(example.size(), 175);
    QVERIFY(!example.contains(u'\r'));
    QVERIFY(!example.contains(u'\n'));

    const QStringList pieces = example.split(u':');
    // Three pieces mean exactly two colons, the number that check() requires.
    QCOMPARE(pieces.size(), 3);
    // Six letters are under the limit of 10, which is why the last check can expect no shortened
    // text.
    QVERIFY2(QRegularExpression("^[A-Za-z]{6}$").match(pieces[0]).hasMatch(), qPrintable(pieces[0]));
    QCOMPARE(pieces[1], "d=4,o=5,b=250");

    // Duration, note or pause, sharp, octave, dot: all but the note letter optional.
    const QRegularExpression note("^(1|2|4|8|16|32)?[a-gp]#?[4-7]?\\.?$");
    // split keeps empty pieces, so a doubled or trailing comma would raise the count and also give
    // a piece that the pattern refuses.
    const QStringList notes = pieces[2].split(u',');
    QCOMPARE(notes.size(), 61);
    for (const QString &n : notes)
        QVERIFY2(note.match(n).hasMatch(), qPrintable(n));

    QCOMPARE(ringtone::check(example), (CheckResult{true, QString(), std::nullopt}));
}

void TestRingtone::ignoresNotesButCountsTheirColons_data()
{
    // Two texts that share everything before the second colon and differ only in their notes;
    // the notes of a pair hold the same number of colons.
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("notesA");
    QTest::addColumn<QString>("notesB");

    QTest::newRow("valid head") << "Tune:d=4,o=5,b=250"
                                << "8c,8d,e"
                                << "";
    // The second notes look like a section with an extra element. They must not be counted as one,
    // since only the text between the two colons is the section.
    QTest::newRow("valid head, junk notes") << "Tune:d=4,o=5,b=250"
                                            << "\r\n"
                                            << "d=4,o=5,b=250,x";
    QTest::newRow("long name") << "Much Too Long:d=4,o=5,b=250"
                               << ""
                               << "8c,p,2g.";
    // The section is "d=4" alone, one element. The commas in the second notes must not help it
    // reach three.
    QTest::newRow("long name, bad section") << "Much Too Long:d=4"
                                            << "x"
                                            << "8c,8c,8c,8c";
    QTest::newRow("bad key") << "Tune:d=4,q=5,b=250"
                             << "c"
                             << "Tune";
    // The colon in the notes is the third in the text, so both variants fail on the colon count
    // although the head is valid.
    QTest::newRow("one colon in notes") << "Tune:d=4,o=5,b=250"
                                        << "8c:8d"
                                        << ":";
    // Two colons in each set of notes make four in all, so neither text has its name cut.
    QTest::newRow("long name, colons in notes") << "Much Too Long:d=4,o=5,b=250"
                                                << "::"
                                                << "a:b:c";
}

void TestRingtone::ignoresNotesButCountsTheirColons()
{
    QFETCH(QString, head);
    QFETCH(QString, notesA);
    QFETCH(QString, notesB);
    // The head holds one colon and this adds the second, so notes without colons give the required
    // two.
    const CheckResult a = ringtone::check(head + ':' + notesA);
    const CheckResult b = ringtone::check(head + ':' + notesB);
    QCOMPARE(a.passed, b.passed);
    QCOMPARE(a.message, b.message);
    // Only the presence is compared, because a shortened text carries its notes along and these
    // differ within a pair.
    QCOMPARE(a.shortenedText.has_value(), b.shortenedText.has_value());
}

QTEST_GUILESS_MAIN(TestRingtone)
#include "tst_ringtone.moc"
