// The multi-line text box: CR LF text, lone line ends, its limit and its change signal.
#include "textbox.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>

// Qt Test finds the private slots through the meta-object and runs a test once for each row of its
// matching _data slot. Each test builds its own boxes, so no text or limit carries over from one
// row to the next.
class TestTextBox : public QObject
{
    Q_OBJECT

private slots:
    void roundTripsText_data();
    void roundTripsText();
    void typedLineBreakIsCrLf();
    void editKeepsLoneLineEnds();
    void limitHolds_data();
    void limitHolds();
    void signalsOnlyRealChanges();
    void surroundsLikeSettingText_data();
    void surroundsLikeSettingText();
    void longWordWrapsAnywhere();
};

void TestTextBox::roundTripsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("crlf lines") << "0711\r\n0722\r\n";
    QTest::newRow("lone cr") << "a\rb";
    QTest::newRow("lone lf") << "a\nb";
    // The order is reversed, so this is a lone LF followed by a lone CR, two line ends that must
    // not merge into one CR LF.
    QTest::newRow("lf cr") << "a\n\rb";
    // Only the second CR belongs to the LF; the first stands alone and has to survive next to the
    // pair.
    QTest::newRow("cr cr lf") << "a\r\r\nb";
    QTest::newRow("only crlf") << "\r\n";
    // The last character lies outside the BMP and takes two QChars, so the text is 7 units long
    // for 6 characters.
    QTest::newRow("unicode") << QString::fromUtf8("caf\u00e9 \U0001F600");
}

void TestTextBox::roundTripsText()
{
    QFETCH(QString, text);
    TextBox box;
    box.setText(text);
    QCOMPARE(box.text(), text);
}

void TestTextBox::typedLineBreakIsCrLf()
{
    TextBox box;
    box.show();
    QTest::keyClicks(&box, "ab");
    QTest::keyClick(&box, Qt::Key_Return);
    // Qt's text editors treat Shift+Return as a line separator inside the block, not a new block,
    // yet text() must give CR LF for both.
    QTest::keyClick(&box, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&box, "c");
    QCOMPARE(box.text(), QString("ab\r\n\r\nc"));
    QTest::keyClick(&box, Qt::Key_Backspace);
    // The first Backspace takes the "c", this one a whole line break: both units of the CR LF go
    // together, leaving no stray CR.
    QTest::keyClick(&box, Qt::Key_Backspace);
    QCOMPARE(box.text(), QString("ab\r\n"));
}

void TestTextBox::editKeepsLoneLineEnds()
{
    TextBox box;
    box.show();
    // The text mixes a lone LF with a CR LF, so an edit that rebuilt all line ends in one form
    // would show up in the comparison.
    box.setText("a\nb\r\nc");
    box.moveCursor(QTextCursor::End);
    QTest::keyClicks(&box, "d");
    QCOMPARE(box.text(), QString("a\nb\r\ncd"));
}

void TestTextBox::limitHolds_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("result");
    // A limit of 5 units throughout.
    QTest::newRow("typing stops at the limit") << ""
                                               << "type"
                                               << "abcdefg"
                                               << "abcde";
    // Four of five units are used and a CR LF needs two, so the key does nothing rather than leave
    // half a pair.
    QTest::newRow("enter needs two units") << "abcd"
                                           << "enter"
                                           << ""
                                           << "abcd";
    QTest::newRow("enter fits") << "abc"
                                << "enter"
                                << ""
                                << "abc\r\n";
    QTest::newRow("paste cut to room") << "ab"
                                       << "paste"
                                       << "xyzw"
                                       << "abxyz";
    // The pasted LF becomes CR LF: 2 + 1 + 2 = 5 units, which leaves no room for the "y".
    QTest::newRow("paste line break counts two") << "ab"
                                                 << "paste"
                                                 << "x\ny"
                                                 << "abx\r\n";
    // "abcx" has 4 units and the break would make 6. The paste ends there: the "y" would fit by
    // itself but must not be joined to the "x".
    QTest::newRow("paste break that does not fit") << "abc"
                                                   << "paste"
                                                   << "x\ny"
                                                   << "abcx";
    QTest::newRow("assignment cut") << ""
                                    << "set"
                                    << "123456789"
                                    << "12345";
    // The input is 6 units long, counting CR and LF separately, so only the "d" is lost.
    QTest::newRow("assignment keeps crlf as two") << ""
                                                  << "set"
                                                  << "ab\r\ncd"
                                                  << "ab\r\nc";
}

void TestTextBox::limitHolds()
{
    QFETCH(QString, start);
    QFETCH(QString, how);
    QFETCH(QString, input);
    QFETCH(QString, result);
    TextBox box;
    box.setMaxLength(5);
    box.show();
    box.setText(start);
    // Typing and pasting act at the cursor, so it has to stand behind the start text for the
    // expected results to hold.
    box.moveCursor(QTextCursor::End);
    if (how == "type") {
        QTest::keyClicks(&box, input);
    } else if (how == "enter") {
        QTest::keyClick(&box, Qt::Key_Return);
    } else if (how == "paste") {
        QApplication::clipboard()->setText(input);
        box.paste();
    } else {
        box.setText(input);
    }
    QCOMPARE(box.text(), result);
}

void TestTextBox::signalsOnlyRealChanges()
{
    TextBox box;
    box.show();
    QSignalSpy changed(&box, &TextBox::changed);
    box.setText("abc");
    box.setText("abc");
    QCOMPARE(changed.count(), 1);
    // The three units already fit into 10, so the new limit cuts nothing and must stay silent.
    box.setMaxLength(10);
    QCOMPARE(changed.count(), 1);
    box.moveCursor(QTextCursor::End);
    QTest::keyClicks(&box, "d");
    QCOMPARE(changed.count(), 2);
    // Lowering the limit below the current 4 units cuts the text at once, and that counts as a
    // change.
    box.setMaxLength(2);
    QCOMPARE(box.text(), QString("ab"));
    QCOMPARE(changed.count(), 3);
    box.setText({});
    QCOMPARE(changed.count(), 4);
}

void TestTextBox::surroundsLikeSettingText_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("log entry on empty") << ""
                                        << "Connecting...\r\n"
                                        << "\r\n";
    QTest::newRow("log entry on log") << "a\r\n\r\n"
                                      << "b\r\n"
                                      << "\r\n";
    // The CR of the added text and the LF of the old one become neighbours and form one CR LF, so
    // the box must show one line break there, not two.
    QTest::newRow("cr meets lf at start") << "\nx"
                                          << "a\r"
                                          << "";
    QTest::newRow("cr meets lf at end") << "x\r"
                                        << ""
                                        << "\ny";
    // With nothing in between, the two added parts touch each other and their CR and LF pair up.
    QTest::newRow("cr meets lf across empty text") << ""
                                                   << "a\r"
                                                   << "\nb";
    // The result is CR, "m", LF, "i", LF: no CR stands directly before an LF, so all three stay
    // separate line ends.
    QTest::newRow("lone line ends kept") << "m\ni"
                                         << "\r"
                                         << "\n";
    QTest::newRow("nothing added") << "abc"
                                   << ""
                                   << "";
}

void TestTextBox::surroundsLikeSettingText()
{
    QFETCH(QString, start);
    QFETCH(QString, before);
    QFETCH(QString, after);
    TextBox surrounded;
    TextBox set;
    surrounded.setText(start);
    set.setText(start);
    // The spy is attached after the start text is set, so it counts only what surroundText()
    // emits.
    QSignalSpy changed(&surrounded, &TextBox::changed);
    surrounded.surroundText(before, after);
    set.setText(before + start + after);
    QCOMPARE(surrounded.text(), before + start + after);
    // text() could be right while the document on screen is not, so the visible text and the
    // number of blocks are compared with a box that was set in one go.
    QCOMPARE(surrounded.toPlainText(), set.toPlainText());
    QCOMPARE(surrounded.document()->blockCount(), set.document()->blockCount());
    // Adding on both sides is still one change with one signal; adding nothing gives none.
    QCOMPARE(changed.count(), before.isEmpty() && after.isEmpty() ? 0 : 1);

    // A typed edit afterwards still reads back what the box shows.
    surrounded.moveCursor(QTextCursor::End);
    QTest::keyClicks(&surrounded, "z");
    QVERIFY(surrounded.text().endsWith("z"));
}

void TestTextBox::longWordWrapsAnywhere()
{
    // One unbroken 1 MB line: laying it out word by word would take minutes.
    TextBox box;
    box.resize(200, 200);
    // The box is shown at a fixed size so that the long line is really laid out against a narrow
    // width.
    box.show();
    box.setText(QString(1000000, '7'));
    QCOMPARE(box.wordWrapMode(), QTextOption::WrapAnywhere);
    QCOMPARE(box.text().size(), 1000000);
    // Ordinary text must bring back wrapping at word boundaries, so the mode has to follow each
    // new text.
    box.setText("two words");
    QCOMPARE(box.wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
}

QTEST_MAIN(TestTextBox)
#include "tst_textbox.moc"
