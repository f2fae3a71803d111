// The composing aids of the real main window: the characters-left counter and the message box's
// colour, the flash/ringtone exclusion with its message box, and the Clear button.
#include "modalanswer.h"

#include "checkbox.h"
#include "frmskelder.h"
#include "textbox.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The colour the message box keeps until its text changes for the first time. Once lost it does
// not come back in these tests, not even when the box is emptied again.
const QColor designGreen(192, 255, 192);
const QColor white(255, 255, 255);
const QColor red(255, 0, 0);

// The colour the message box really shows, away from its text.
QColor shownColour(TextBox *box)
{
    // Rendering the viewport gives the painted pixels, so the check covers what is drawn and not
    // just a stored palette. The sampled point lies three pixels in from the right and bottom
    // edges: an image of 200 by 100 is read at (197, 97).
    const QImage image = box->viewport()->grab().toImage();
    return image.pixelColor(image.width() - 3, image.height() - 3);
}

// Puts both values into one string such as "flash 1, tone 0", so one comparison checks the pair
// and a failure prints both. The rows of keepsFlashAndRingtoneApart spell their expected states in
// the same form.
QString ticks(const frmSkelder &w)
{
    return QStringLiteral("flash %1, tone %2").arg(w.chkFlash->value()).arg(w.chkTone->value());
}

// Types text as a person would; "\n" in it is the Enter key.
void type(QWidget *box, const QString &text)
{
    // The text "xy\n" splits into "xy" and an empty string, which gives two letters, one Enter and
    // then nothing. Enter is pressed before every line but the first, so text without "\n" gets
    // none.
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClicks(box, lines.at(i));
    }
}

} // namespace

// A slot ending in _data fills the table for the test of the same name. init and cleanup run
// around every table row, so a row does not see the text, ticks or colour another one left.
class TestEditing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsGreenUntilFirstChange();
    void countsCharactersLeft_data();
    void countsCharactersLeft();
    void keepsFlashAndRingtoneApart_data();
    void keepsFlashAndRingtoneApart();
    void clearEmptiesNumbersAndMessageOnly_data();
    void clearEmptiesNumbersAndMessageOnly();

private:
    QTemporaryDir *m_dir = nullptr;
    frmSkelder *m_window = nullptr;
};

// The colour depends on whether this window's text has ever changed, so a window shared between
// rows would make results depend on their order. The wait matters because the tests send key and
// mouse events and grab pixels.
void TestEditing::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_window = new frmSkelder(m_dir->path());
    m_window->Form_Load();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

// The window goes before the folder whose path it was given, so the folder is still there while
// the window is being destroyed.
void TestEditing::cleanup()
{
    delete m_window;
    delete m_dir;
}

// The steps that count as no change must come before the first letter, since the green cannot be
// regained afterwards. Typing "a" leaves 160 - 1 = 159 and turns the box white.
void TestEditing::startsGreenUntilFirstChange()
{
    TextBox *box = m_window->txtMessage;
    QCOMPARE(m_window->lblCharsLeft->text(), QString("160"));
    QCOMPARE(shownColour(box), designGreen);

    // Setting the text it already holds is no change; neither is Clear on an empty box.
    box->setText(QString());
    QTest::mouseClick(m_window->cmdClearList, Qt::LeftButton);
    QCOMPARE(shownColour(box), designGreen);

    type(box, "a");
    QCOMPARE(m_window->lblCharsLeft->text(), QString("159"));
    QCOMPARE(shownColour(box), white);
    // The text is empty again as at the start and the counter is back at 160, yet the colour stays
    // white: it follows whether a change has happened, not just the present length.
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(box->text(), QString());
    QCOMPARE(m_window->lblCharsLeft->text(), QString("160"));
    QCOMPARE(shownColour(box), white);
}

// A row puts before into the box, applies input in the way how names, then expects text, left and
// colour. left is 160 minus the length of text in UTF-16 units, and the box is red once that falls
// below zero.
void TestEditing::countsCharactersLeft_data()
{
    QTest::addColumn<QString>("before"); // set by the program first
    QTest::addColumn<QString>("how");    // "type", "paste", "cut", "undo" or "set"
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QColor>("colour");

    const QString x159(159, 'x');
    const QString x160(160, 'x');
    const QString x161(161, 'x');

    QTest::newRow("typed, one character") << ""
                                          << "type"
                                          << "H"
                                          << "H"
                                          << "159" << white;
    QTest::newRow("typed, 160 fits") << ""
                                     << "type" << x160 << x160 << "0" << white;
    QTest::newRow("typed, 161 too long") << ""
                                         << "type" << x161 << x161 << "-1" << red;
    // Enter is stored as CR LF, so 159 letters and one break make 161 units and leave -1.
    QTest::newRow("typed line break counts two") << ""
                                                 << "type" << x159 + "\n"
                                                 << x159 + "\r\n"
                                                 << "-1" << red;
    // "\b" is a marker the test turns into one Backspace: 161 - 1 = 160, which just fits and turns
    // the red box white.
    QTest::newRow("typed back under the limit") << x161 << "type"
                                                << "\b" << x160 << "0" << white;
    // The box holds at most 300 units. From 299 the "y" still fits and the "z" is dropped, so the
    // counter stops at 160 - 300 = -140.
    QTest::newRow("typed beyond 160 keeps going to 300") << QString(299, 'x') << "type"
                                                         << "yz" << QString(299, 'x') + "y"
                                                         << "-140" << red;

    QTest::newRow("pasted, 161") << ""
                                 << "paste" << x161 << x161 << "-1" << red;
    QTest::newRow("pasted CR LF counts two") << QString(157, 'x') << "paste"
                                             << "a\r\nb" << QString(157, 'x') + "a\r\nb"
                                             << "-1" << red;
    QTest::newRow("pasted lone LF becomes CR LF") << ""
                                                  << "paste"
                                                  << "a\nb"
                                                  << "a\r\nb"
                                                  << "156" << white;
    // Of the 200 pasted letters only the first 140 fit behind the 160 already there; the paste is
    // shortened, not refused.
    QTest::newRow("pasted past 300 is cut")
        << x160 << "paste" << QString(200, 'y') << x160 + QString(140, 'y') << "-140" << red;

    QTest::newRow("cut everything") << x161 << "cut"
                                    << ""
                                    << ""
                                    << "160" << white;
    // Typing "ab" makes 161 and a single undo takes both letters away together, which leaves 159
    // and a counter of 1.
    QTest::newRow("undo typing") << x159 << "undo"
                                 << "ab" << x159 << "1" << white;
    QTest::newRow("undo a cut") << x161 << "undo"
                                << "<cut>" << x161 << "-1" << red;

    QTest::newRow("set, 165 gives -5") << ""
                                       << "set" << QString(165, 'x') << QString(165, 'x') << "-5" << red;
    QTest::newRow("set, 160 fits") << ""
                                   << "set" << x160 << x160 << "0" << white;
    QTest::newRow("set shorter turns white again") << x161 << "set"
                                                   << "short"
                                                   << "short"
                                                   << "155" << white;
    QTest::newRow("set empty after text") << "abc"
                                          << "set"
                                          << ""
                                          << ""
                                          << "160" << white;
    QTest::newRow("set past 300 is cut") << ""
                                         << "set" << QString(400, 'x') << QString(300, 'x') << "-140" << red;
    // The four UTF-8 bytes are one character but a surrogate pair in a QString, so the length is
    // 159 + 2 = 161.
    QTest::newRow("set, character outside the BMP counts two")
        << ""
        << "set" << x159 + QString::fromUtf8("\xF0\x9F\x98\x80") << x159 + QString::fromUtf8("\xF0\x9F\x98\x80") << "-1"
        << red;
    // Text set by the program keeps a lone CR as it is, unlike a pasted lone LF, which grows to
    // two units: 159 + 1 = 160 leaves 0.
    QTest::newRow("set, lone CR counts one") << ""
                                             << "set" << x159 + "\r" << x159 + "\r"
                                             << "0" << white;
}

void TestEditing::countsCharactersLeft()
{
    QFETCH(QString, before);
    QFETCH(QString, how);
    QFETCH(QString, input);
    QFETCH(QString, text);
    QFETCH(QString, left);
    QFETCH(QColor, colour);

    TextBox *box = m_window->txtMessage;
    box->setText(before);
    box->setFocus();
    // Typed and pasted input must land behind the text set first; the rows expect, for example,
    // the 160 "x" in front of the pasted "y".
    box->moveCursor(QTextCursor::End);
    if (how == "type") {
        if (input == "\b")
            QTest::keyClick(box, Qt::Key_Backspace);
        else
            type(box, input);
    } else if (how == "paste") {
        QApplication::clipboard()->setText(input);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    } else if (how == "cut") {
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_X, Qt::ControlModifier);
    } else if (how == "undo") {
        // Undo needs a change made by the keyboard first: either everything is selected and cut,
        // or input is typed. The Ctrl+Z below then has to restore text, counter and colour alike.
        if (input == "<cut>") {
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(box, Qt::Key_X, Qt::ControlModifier);
        } else {
            type(box, input);
        }
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    } else {
        box->setText(input);
    }

    QCOMPARE(box->text(), text);
    QCOMPARE(m_window->lblCharsLeft->text(), left);
    QCOMPARE(shownColour(box), colour);
}

void TestEditing::keepsFlashAndRingtoneApart_data()
{
    QTest::addColumn<QString>("ticked"); // "flash", "tone" or ""
    QTest::addColumn<QString>("action"); // how, then which box
    QTest::addColumn<QStringList>("statesWhileBoxOpen");
    QTest::addColumn<QString>("after");

    // One entry means exactly one message box, with both ticks still showing behind it. The tick
    // just added goes away only after OK, and the older one stays. An empty list in a row means no
    // box at all.
    const QStringList bothTicked{"flash 1, tone 1"};
    QTest::newRow("flash clicked while tone ticked") << "tone"
                                                     << "click flash" << bothTicked << "flash 0, tone 1";
    QTest::newRow("tone clicked while flash ticked") << "flash"
                                                     << "click tone" << bothTicked << "flash 1, tone 0";
    QTest::newRow("flash ticked by Space") << "tone"
                                           << "space flash" << bothTicked << "flash 0, tone 1";
    QTest::newRow("flash ticked from code") << "tone"
                                            << "code flash" << bothTicked << "flash 0, tone 1";
    QTest::newRow("tone ticked from code") << "flash"
                                           << "code tone" << bothTicked << "flash 1, tone 0";
    QTest::newRow("flash alone") << ""
                                 << "click flash" << QStringList() << "flash 1, tone 0";
    QTest::newRow("tone alone") << ""
                                << "click tone" << QStringList() << "flash 0, tone 1";
    QTest::newRow("unticking flash") << "flash"
                                     << "click flash" << QStringList() << "flash 0, tone 0";
    QTest::newRow("unticking tone") << "tone"
                                    << "click tone" << QStringList() << "flash 0, tone 0";
    QTest::newRow("unticking tone from code") << "tone"
                                              << "code tone" << QStringList() << "flash 0, tone 0";
}

void TestEditing::keepsFlashAndRingtoneApart()
{
    QFETCH(QString, ticked);
    QFETCH(QString, action);
    QFETCH(QStringList, statesWhileBoxOpen);
    QFETCH(QString, after);

    frmSkelder &w = *m_window;
    // Only one of the two is ticked here, so the starting state does not itself break the
    // exclusion.
    if (ticked == "flash")
        w.chkFlash->setValue(1);
    else if (ticked == "tone")
        w.chkTone->setValue(1);

    // Each box is answered with OK, recording what the window showed behind it while it was open.
    ModalAnswerer answerer;
    // The callback reads the ticks while a message box is open; after the click returns, that
    // moment could no longer be observed.
    answerer.recordBehind([&w] { return QStringList{ticks(w)}; });
    answerer.closeStrangers();
    const QStringList parts = action.split(' ');
    CheckBox *target = parts.at(1) == "flash" ? w.chkFlash : w.chkTone;
    if (parts.at(0) == "click") {
        QTest::mouseClick(target, Qt::LeftButton);
    } else if (parts.at(0) == "space") {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Space);
    } else {
        // Flips the value, so the same "code" action ticks an empty box and unticks a ticked one,
        // as the last row needs.
        target->setValue(target->value() == 0 ? 1 : 0);
    }

    QStringList states;
    for (const ShownBox &box : std::as_const(answerer.boxes)) {
        QCOMPARE(box.text, QString("Please select either a ringtone or a flash message"));
        QCOMPARE(box.title, QString("Velmora Messenger"));
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!box.hasIcon);
        states.append(box.behind.value(0));
    }
    // Comparing whole lists checks the number of boxes together with the ticks seen behind each; a
    // second box would make the list too long.
    QCOMPARE(states, statesWhileBoxOpen);
    QCOMPARE(ticks(w), after);
    QCOMPARE(answerer.strangers, QStringList());
}

void TestEditing::clearEmptiesNumbersAndMessageOnly_data()
{
    QTest::addColumn<QString>("mobiles");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("ticked"); // "flash", "tone" or ""
    QTest::addColumn<QColor>("colour");

    QTest::newRow("everything filled, flash") << "07700 900001\r\n07700 900002\r\n"
                                              << "Hello"
                                              << "flash" << white;
    QTest::newRow("message too long turns white") << "07700900003" << QString(170, 'x') << "tone" << white;
    // The message starts empty, so clearing it is no change and the green survives. In the row
    // above, 170 characters stand at -10 and red before Clear, and the emptied box has to be
    // white.
    QTest::newRow("numbers only: message stays green") << "07700900003\r\n"
                                                       << ""
                                                       << "" << designGreen;
    QTest::newRow("message only") << ""
                                  << "Hi\r\nthere"
                                  << "" << white;
}

void TestEditing::clearEmptiesNumbersAndMessageOnly()
{
    QFETCH(QString, mobiles);
    QFETCH(QString, message);
    QFETCH(QString, ticked);
    QFETCH(QColor, colour);

    frmSkelder &w = *m_window;
    w.txtUserName->setText("demo");
    w.txtPassword->setText("secret");
    w.txtSender->setText("Shop");
    w.txtMobiles->setText(mobiles);
    w.txtMessage->setText(message);
    // The comparison gives 1 or 0. At most one of the two lines gives 1, so filling the window
    // does not raise the exclusion's message box.
    w.chkFlash->setValue(ticked == "flash");
    w.chkTone->setValue(ticked == "tone");
    w.txtStatus->setText("Connecting...\r\nBuilding Message To Send...\r\n\r\n");
    w.lblMobileNumbers->setText("Mobile Numbers: 2");
    w.lblStatus->setText("Message Sent");
    w.lblCredits->setText("12 Credits Remaining");
    const QString ticksBefore = ticks(w);

    // Created after the window is filled, so the empty list of boxes checked at the end speaks for
    // the Clear click alone.
    ModalAnswerer answerer;
    answerer.closeStrangers();
    QTest::mouseClick(w.cmdClearList, Qt::LeftButton);

    QCOMPARE(w.txtMobiles->text(), QString());
    QCOMPARE(w.txtMessage->text(), QString());
    QCOMPARE(w.lblCharsLeft->text(), QString("160"));
    QCOMPARE(shownColour(w.txtMessage), colour);

    QCOMPARE(w.txtUserName->text(), QString("demo"));
    QCOMPARE(w.txtPassword->text(), QString("secret"));
    QCOMPARE(w.txtSender->text(), QString("Shop"));
    QCOMPARE(ticks(w), ticksBefore);
    QCOMPARE(w.txtStatus->text(), QString("Connecting...\r\nBuilding Message To Send...\r\n\r\n"));
    QCOMPARE(w.lblMobileNumbers->text(), QString("Mobile Numbers: 2"));
    QCOMPARE(w.lblStatus->text(), QString("Message Sent"));
    QCOMPARE(w.lblCredits->text(), QString("12 Credits Remaining"));
    QCOMPARE(answerer.boxes.size(), 0);
}

// The macro supplies main with an application object and runs the test slots. The moc include
// after it is needed because a class with Q_OBJECT is defined in this source file itself.
QTEST_MAIN(TestEditing)
#include "tst_editing.moc"
