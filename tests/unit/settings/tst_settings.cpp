/*
 * Checks how the settings text becomes values and how values become text again. settings::parse()
 * changes the values it is given line by line and reports whether each credits line was a number;
 * settings::format() writes the lines back. settings::startValues() builds on the same text format
 * but takes defaults and an optional file, and tells whether a credits count was read. Most tests
 * run over a table of rows, and two feed written text back in, so that reader and writer can't
 * drift apart.
 */
#include "settings/settingsfile.h"

#include <QTest>

using settings::Values;

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void readsSettingsText_data();
    void readsSettingsText();
    void writesThreeLines_data();
    void writesThreeLines();
    void roundTripsWhatItWrites();
    void startsFromFile_data();
    void startsFromFile();
};

void TestSettings::readsSettingsText_data()
{
    // "ok" is what parse() returns. The other columns are the values after the call, which are
    // checked even where it returns false.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("credits");

    // The values start as host "h0", port "p0", credits 7, so the table shows what a line left alone.
    QTest::newRow("empty file") << "" << true << "h0"
                                << "p0" << 7;
    QTest::newRow("all three") << "S:gw.example\r\nP:743\r\nC:250\r\n"
                               << true << "gw.example"
                               << "743" << 250;
    // A key that does not occur leaves its value alone, and its absence is no failure.
    QTest::newRow("no credits line") << "S:a\r\nP:1\r\n"
                                     << true << "a"
                                     << "1" << 7;
    QTest::newRow("any order") << "C:3\r\nP:9\r\nS:x\r\n"
                               << true << "x"
                               << "9" << 3;
    // Keys count in upper case only. Even "c:x" is no failure, since that line is not a credits
    // line and its text is never read as a number.
    QTest::newRow("lower-case key ignored") << "s:a\r\np:1\r\nc:x\r\n"
                                            << true << "h0"
                                            << "p0" << 7;
    QTest::newRow("blank before key ignored") << " S:a\r\n"
                                              << true << "h0"
                                              << "p0" << 7;
    // A key letter without its colon sets nothing. If "S" alone counted, the host would become
    // empty here instead of staying "h0".
    QTest::newRow("short lines ignored") << "S\r\n\r\nP\r\n"
                                         << true << "h0"
                                         << "p0" << 7;
    // Lines are applied from top to bottom, so the port is "1" for a moment and then "2".
    QTest::newRow("later line wins") << "P:1\r\nP:2\r\n"
                                     << true << "h0"
                                     << "2" << 7;
    // A key with nothing after the colon is a value too: the host becomes empty, unlike a missing
    // line, which would leave "h0".
    QTest::newRow("empty host") << "S:\r\n"
                                << true << ""
                                << "p0" << 7;
    // Host and port are taken as they stand, blanks included. Only the credits line tolerates
    // blanks around its value.
    QTest::newRow("trailing blanks kept") << "S:gw  \r\nP: 743 \r\n"
                                          << true << "gw  "
                                          << " 743 " << 7;
    // A lone carriage return ends a line as well, and the last line, "C:5", needs no end.
    QTest::newRow("cr-only line ends") << "S:a\rP:2\rC:5" << true << "a"
                                       << "2" << 5;
    QTest::newRow("lf-only line ends") << "S:gw.example\nP:743\nC:250\n"
                                       << true << "gw.example"
                                       << "743" << 250;
    // The line feed cuts the host off at "a". What follows, "b", is a line of its own without a
    // key and is skipped, so P is still found.
    QTest::newRow("lf ends a value") << "S:a\nb\r\nP:2\r\n"
                                     << true << "a"
                                     << "2" << 7;
    QTest::newRow("mixed line ends") << "S:a\rP:2\nC:5\r\n"
                                     << true << "a"
                                     << "2" << 5;
    QTest::newRow("negative credits") << "C:-5\r\n"
                                      << true << "h0"
                                      << "p0" << -5;
    QTest::newRow("credits blank-padded") << "C:  42 \r\n"
                                          << true << "h0"
                                          << "p0" << 42;
    // Fractions are rounded to the nearest whole number, and a half goes to the even neighbour:
    // 12.5 gives 12 here and 13.5 gives 14 in the next row. Cutting off would give 12 and 13,
    // rounding halves up 13 and 14, so the two rows together rule out both.
    QTest::newRow("credits 12.5") << "C:12.5\r\n"
                                  << true << "h0"
                                  << "p0" << 12;
    QTest::newRow("credits 13.5") << "C:13.5\r\n"
                                  << true << "h0"
                                  << "p0" << 14;
    // A credits line that is no number costs nothing else: the lines after it are read too.
    QTest::newRow("credits empty, server and port kept") << "S:a\r\nC:\r\nP:9\r\n"
                                                         << false << "a"
                                                         << "9" << 7;
    // The failed line leaves the credits at the 7 they had. The server and port read before it
    // stay in force.
    QTest::newRow("credits not a number") << "S:gw\nP:8080\nC:lots\n"
                                          << false << "gw"
                                          << "8080" << 7;
    // 2147483648 is one more than the largest 32-bit int. The line fails instead of wrapping
    // round, and the 1 from the line before stays.
    QTest::newRow("credits out of range") << "C:1\r\nC:2147483648\r\n"
                                          << false << "h0"
                                          << "p0" << 1;
    // One bad credits line makes the result false for good, although the later line still sets 5.
    // A false result therefore does not mean that the credits went unread.
    QTest::newRow("bad credits, then good") << "C:x\r\nC:5\r\n"
                                            << false << "h0"
                                            << "p0" << 5;
}

void TestSettings::readsSettingsText()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(int, credits);
    Values values{"h0", "p0", 7};
    QCOMPARE(settings::parse(text, values), ok);
    QCOMPARE(values.host, host);
    QCOMPARE(values.port, port);
    QCOMPARE(values.credits, credits);
}

void TestSettings::writesThreeLines_data()
{
    // The format table covers just these three values. The encryption members keep their initial
    // state, so each text ends after the credits line.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("credits");
    QTest::addColumn<QString>("text");
    QTest::newRow("defaults") << "127.0.0.1"
                              << "743" << 0 << "S:127.0.0.1\r\nP:743\r\nC:0\r\n";
    QTest::newRow("negative credits") << "h"
                                      << "1" << -5 << "S:h\r\nP:1\r\nC:-5\r\n";
    // All three lines are written even when a value is empty. Reading them back then gives an
    // empty host and port, where a missing line would bring the defaults back.
    QTest::newRow("empty values") << ""
                                  << "" << 0 << "S:\r\nP:\r\nC:0\r\n";
    // The blanks go out unchanged, and the number has no grouping marks, which the reader would
    // have to understand.
    QTest::newRow("blanks kept") << " h "
                                 << " 743" << 1000000 << "S: h \r\nP: 743\r\nC:1000000\r\n";
}

void TestSettings::writesThreeLines()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(int, credits);
    QFETCH(QString, text);
    QCOMPARE(settings::format({host, port, credits}), text);
}

void TestSettings::roundTripsWhatItWrites()
{
    // The blanks inside and around the texts show whether either side trims. The credits are the
    // smallest 32-bit int, spelled as a subtraction because 2147483648 itself does not fit an int
    // before the minus is applied.
    const Values written{" gw.example  ", "7 43", -2147483647 - 1};
    // Left at its initial state, so each written value has to come from the text for the
    // comparison to hold.
    Values read;
    QVERIFY(settings::parse(settings::format(written), read));
    QCOMPARE(read, written);
}

void TestSettings::startsFromFile_data()
{
    QTest::addColumn<QString>("text"); // "<none>": no file to read
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("credits");
    // True where the file gave a usable count. It is needed beside the number, since a count read
    // from the file can equal the default.
    QTest::addColumn<bool>("creditsRead");

    // The defaults are host "h0", port "p0", credits 7, so the table shows which values the file gave.
    QTest::newRow("no file: the defaults") << "<none>"
                                           << "h0"
                                           << "p0" << 7 << false;
    QTest::newRow("the program's own file") << "S:gw.example\r\nP:7000\r\nC:250\r\n"
                                            << "gw.example"
                                            << "7000" << 250 << true;
    // An empty file and no file at all come to the same start values.
    QTest::newRow("empty file: the defaults") << ""
                                              << "h0"
                                              << "p0" << 7 << false;
    QTest::newRow("only a bad credits line: the defaults") << "C:x\r\n"
                                                           << "h0"
                                                           << "p0" << 7 << false;
    QTest::newRow("only an empty credits line: the defaults") << "C:\r\n"
                                                              << "h0"
                                                              << "p0" << 7 << false;
    // A count of 0 is a count that was read, so it replaces the 7 and sets the flag.
    QTest::newRow("only credits: default server and port") << "C:0\r\n"
                                                           << "h0"
                                                           << "p0" << 0 << true;
    QTest::newRow("no port line: the default port") << "S:gw\r\nC:3\r\n"
                                                    << "gw"
                                                    << "p0" << 3 << true;
    // The flag speaks for the credits alone: the port came from the file, yet it is false because
    // the 7 is the default.
    QTest::newRow("no server line: the default server") << "P:9\r\n"
                                                        << "h0"
                                                        << "9" << 7 << false;
    QTest::newRow("named empty, stays empty") << "S:\r\nP:\r\nC:1\r\n"
                                              << ""
                                              << "" << 1 << true;
    QTest::newRow("bad credits keep server and port") << "S:gw\r\nC:\r\nP:9\r\n"
                                                      << "gw"
                                                      << "9" << 7 << false;
    // Each good line counts in its turn: the host goes from "a" to "b", the credits from 5 past
    // the bad line to 9. The flag is true, although parse() would return false for this text.
    QTest::newRow("bad credits between counts: the last count") << "S:a\r\nC:5\r\nC:x\r\nS:b\r\nC:9\r\n"
                                                                << "b"
                                                                << "p0" << 9 << true;
    // A bad line does not take back a count read earlier, so 12 stays and still counts as read.
    QTest::newRow("bad credits after a count: that count") << "C:12\nC:x\n"
                                                           << "h0"
                                                           << "p0" << 12 << true;
    QTest::newRow("lower-case keys are no values") << "s:a\r\np:1\r\nc:2\r\n"
                                                   << "h0"
                                                   << "p0" << 7 << false;
}

// A value the file does not hold starts from its default, each value on its own.
void TestSettings::startsFromFile()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(int, credits);
    QFETCH(bool, creditsRead);
    // The marker becomes an absent file, while an empty text stays a file that is present but
    // holds nothing.
    const std::optional<QString> file = text == "<none>" ? std::nullopt : std::optional<QString>(text);
    const settings::Start start = settings::startValues(file, {"h0", "p0", 7});
    QCOMPARE(start.values.host, host);
    QCOMPARE(start.values.port, port);
    QCOMPARE(start.values.credits, credits);
    QCOMPARE(start.creditsRead, creditsRead);
    // The file the program writes at close gives the next run every value back, the credits shown.
    const settings::Start again = settings::startValues(settings::format(start.values), {"h1", "p1", 8});
    // The second defaults differ from the first in each value, so one that slipped in from them
    // would show. The flag is true even for rows where it was false above, because format() always
    // writes a credits line.
    QCOMPARE(again, (settings::Start{start.values, true}));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
