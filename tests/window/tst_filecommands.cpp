// The four file commands of the real main window and the two buttons that run the loads, driven
// through the real file chooser: what lands in the boxes, what the message boxes say, the bytes
// written, the question before a file is replaced, the file name that carries over, and every way
// a command can fail, each told with its reason.
#include "commondialog.h"
#include "frmskelder.h"
#include "textbox.h"

#include "filesizelimit.h"
#include "modalanswer.h"
#include "unprivileged.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every message box of the commands is expected under this title. The chooser's own question
// before replacing a file is not checked against it.
const QString appTitle = QStringLiteral("Velmora Messenger");

// How the test answers the file chooser: Cancel, or a name typed into its name box (relative to the
// folder the test works in) and Open or Save. A question before replacing a file is answered Yes
// when replace is set; after No the chooser is cancelled. afterChoosing runs once the chooser has
// taken the name, before the command opens the file.
struct ChooserAnswer {
    // Takes precedence over the other fields: when it is set, the name is not typed and
    // afterChoosing does not run.
    bool cancel = false;
    // May contain a folder part, as in "sub/list.mob"; the chooser is then moved to that folder
    // and only "list.mob" is typed.
    QString name;
    std::function<void()> afterChoosing;
    // Read while the chooser is taking the name, so it has to reach the Operator before the Open
    // or Save button is clicked.
    bool replace = true;
};

// What the file chooser showed when it opened.
struct SeenChooser {
    // The text before the test types anything, which is how the tests see a file name carried over
    // from an earlier command.
    QString nameBox;
    QString folder;
    QStringList filters;
    QString selectedFilter;
    QString acceptButton; // "&Open" or "&Save"
};

// What a box's record says of the window behind it while it was still open.
enum Behind { MobilesWhileOpen, MessageWhileOpen };

// Answers the file chooser with queued answers and every message box with OK, the question whether
// to replace a file as the chooser's answer says, and records each box with the window's numbers and
// message boxes behind it. A chooser without an answer is cancelled and counted, so a mistake fails
// the test instead of hanging it.
class Operator
{
public:
    // The window is captured by reference and must outlive this object. Creating an Operator
    // before a command is enough: the answers are given from callbacks while the command is still
    // waiting for its dialogs.
    Operator(frmSkelder &window, const QString &folder, QList<ChooserAnswer> answers)
        : m_folder(folder)
        , m_answers(std::move(answers))
        , m_modals(QMessageBox::Ok, [this](QWidget *modal) { answerDialog(modal); })
    {
        // The chooser's answer waits inside the chooser while it asks whether to replace a file.
        m_modals.answerBoxesInsideDialogs();
        // The question before replacing is told apart by having exactly the Yes and No buttons.
        // Its answer comes from m_replace, which answerChooser sets from the current answer; other
        // boxes get OK.
        m_modals.setChoice([this](const QMessageBox &box) {
            if (box.standardButtons() == (QMessageBox::Yes | QMessageBox::No))
                return m_replace ? QMessageBox::Yes : QMessageBox::No;
            return QMessageBox::Ok;
        });
        // The order of this list must match the enum Behind: index 0 is the numbers box and index
        // 1 the message box. Swapping one without the other would make the tests compare the wrong
        // box.
        m_modals.recordBehind([&window] { return QStringList{window.txtMobiles->text(), window.txtMessage->text()}; });
    }

    // One entry per chooser in the order they opened, including those cancelled or not expected,
    // so its size tells how many choosers a command raised.
    QList<SeenChooser> choosers;
    [[nodiscard]] const QList<ShownBox> &boxes() const { return m_modals.boxes; }
    // Mistakes are collected here because they happen inside callbacks, where a failed check could
    // not end the test function. The tests join the list and compare it with an empty string, so a
    // failure prints them together.
    QStringList problems;

private:
    // Accepts only a QFileDialog with the expected object name. Another dialog is noted and
    // closed, since leaving it open would keep the command waiting.
    void answerDialog(QWidget *modal)
    {
        if (auto *chooser = qobject_cast<QFileDialog *>(modal); chooser && chooser->objectName() == u"CommonDialog1")
            answerChooser(*chooser);
        else {
            problems.append(QStringLiteral("unexpected %1").arg(modal->metaObject()->className()));
            modal->close();
        }
    }

    // Records what the chooser shows, takes the next queued answer, types the name and clicks the
    // accept button. Each way out leaves the chooser closed, because the command does not go on
    // before that.
    void answerChooser(QFileDialog &chooser)
    {
        SeenChooser seen;
        // This is the object name of the name box in Qt's own widget dialog. A native platform
        // dialog has no such child, so the test relies on the widget version being shown.
        auto *edit = chooser.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (edit)
            seen.nameBox = edit->text();
        seen.folder = chooser.directory().absolutePath();
        seen.filters = chooser.nameFilters();
        seen.selectedFilter = chooser.selectedNameFilter();
        auto *buttons = chooser.findChild<QDialogButtonBox *>();
        // A chooser for loading has an Open button and one for saving has a Save button; button()
        // gives null for the one that is absent, and the second lookup covers that.
        QPushButton *accept = buttons->button(QDialogButtonBox::Open);
        if (!accept)
            accept = buttons->button(QDialogButtonBox::Save);
        seen.acceptButton = accept ? accept->text() : QString();
        // Recorded before an answer is looked for, so that an unexpected chooser still shows up in
        // the count.
        choosers.append(seen);

        // Rejecting lets the command return as if the user had cancelled, and the noted problem
        // then fails the test.
        if (m_answers.isEmpty()) {
            problems.append(QStringLiteral("a file chooser nobody expected"));
            chooser.reject();
            return;
        }
        // Answers are used up in the order the test listed them, one for each chooser, however
        // many commands are run with the same Operator.
        const ChooserAnswer answer = m_answers.takeFirst();
        // Must be set before the click further down: the question about replacing opens and is
        // answered within that click.
        m_replace = answer.replace;
        if (answer.cancel) {
            buttons->button(QDialogButtonBox::Cancel)->click();
            return;
        }
        // Type into the active chooser as a person would: while its name box lacks the focus, the
        // chooser rewrites the box from its list's selection.
        static_cast<void>(QTest::qWaitForWindowActive(&chooser));
        // Splits the answer into folder and file name. With "sub/list.mob" the chooser is moved to
        // "sub" first, so the bare name typed afterwards refers to the file in that folder.
        const QFileInfo target(QDir(m_folder).filePath(answer.name));
        chooser.setDirectory(target.absolutePath());
        edit->setFocus();
        // The box may hold a name carried over from a failed command. With everything selected,
        // the first key replaces it; otherwise the new name would be mixed with the old one.
        edit->selectAll();
        QTest::keyClicks(edit, target.fileName());
        // Clicking a disabled button does nothing, so the chooser would stay open. The case is
        // noted with the button's text and the name instead.
        if (!accept || !accept->isEnabled()) {
            problems.append(QStringLiteral("%1 is not available for %2").arg(seen.acceptButton, answer.name));
            chooser.reject();
            return;
        }
        // When this returns, any question about replacing has been answered. The chooser is then
        // hidden if it took the name, and still visible if it did not, which the next two checks
        // rely on.
        accept->click();
        // After No, a chooser that stays open is the expected outcome and not a problem, so it is
        // cancelled without a note.
        if (chooser.isVisible() && !answer.replace) {
            buttons->button(QDialogButtonBox::Cancel)->click();
            return;
        }
        // Here the answer to a question would have been Yes, so a chooser that is still open has
        // refused the name for some other reason.
        if (chooser.isVisible()) {
            problems.append(QStringLiteral("the chooser did not take %1").arg(answer.name));
            chooser.reject();
            return;
        }
        if (answer.afterChoosing)
            answer.afterChoosing();
    }

    QString m_folder;
    QList<ChooserAnswer> m_answers;
    // Holds the answer for the chooser now open; the callback given to setChoice reads it later,
    // when the question appears.
    bool m_replace = true;
    // Declared last on purpose of order: its callbacks use the members above, which are therefore
    // built before it and destroyed after it.
    ModalAnswerer m_modals;
};

// The braces fill ChooserAnswer by position: cancel, name, afterChoosing, replace. Reordering the
// fields would silently change what this helper and the next two mean. Replacing is answered with
// Yes here.
ChooserAnswer choose(const QString &name, std::function<void()> afterChoosing = {})
{
    return {false, name, std::move(afterChoosing), true};
}

// A name whose file is there already, and No to the question whether to replace it.
ChooserAnswer keep(const QString &name)
{
    return {false, name, {}, false};
}

ChooserAnswer cancel()
{
    return {true, {}, {}, true};
}

// The wording of the chooser's question, with the bare file name and not its path: for "out.mob"
// it begins "out.mob already exists." The test folder's name does not appear in it.
QString replaceQuestion(const QString &name)
{
    return name + " already exists.\nDo you want to replace it?";
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // The text "<missing>" keeps a file that cannot be opened apart from an empty one, which gives
    // an empty array. A file without read permission also ends up as "<missing>".
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Opening with WriteOnly cuts an existing file to nothing first. The result is false when the file
// cannot be opened or fewer bytes are taken than given, and the callers stop on that.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Each filter carries a label with its own bracketed pattern, followed by the pattern Qt uses for
// matching. The chooser reports the selected filter without that last part, as
// cancelChangesNothing expects.
const QStringList numberFilters{"Mobile Number Files (*.mob) (*.mob)", "All Files (*.*) (*)"};
// The filters for opening and for saving a message differ by one letter, "Files" against "File".
// They are kept as two lists so each command is checked for its own wording.
const QStringList openMessageFilters{"Message Files (*.mes) (*.mes)", "All Files (*.*) (*)"};
const QStringList saveMessageFilters{"Message File (*.mes) (*.mes)", "All Files (*.*) (*)"};

} // namespace

// Each row gets its own folder and window from init. A test puts files and text in place, queues
// the chooser's answers in an Operator, starts a command by name through run, and then checks
// dialogs, boxes and files.
class TestFileCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadsNumbers_data();
    void loadsNumbers();
    void loadsMessage_data();
    void loadsMessage();
    void saves_data();
    void saves();
    void saveThenLoadRoundTrips_data();
    void saveThenLoadRoundTrips();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void failureSaysWhy_data();
    void failureSaysWhy();
    void noToReplaceKeepsFile_data();
    void noToReplaceKeepsFile();
    void fileNameCarriesOverUntilSuccess_data();
    void fileNameCarriesOverUntilSuccess();

private:
    void run(const QString &command);
    // Gives the full path inside the row's own folder, so file names can be reused from row to row
    // without meeting old files.
    QString path(const QString &name) const { return QDir(m_dir->path()).filePath(name); }

    QTemporaryDir *m_dir = nullptr;
    frmSkelder *m_window = nullptr;
};

void TestFileCommands::initTestCase()
{
    // Qt's file dialog remembers its last folder in the user's settings; keep the tests out of them.
    QStandardPaths::setTestModeEnabled(true);
}

void TestFileCommands::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // The settings file lives elsewhere, so the folder the chooser shows holds only the test's files.
    m_window = new frmSkelder(m_dir->path() + "/program");
    m_window->Form_Load();
    // The commands are partly started by mouse clicks on this window, so it has to be on screen
    // before a test begins.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

// The window goes before the folder that holds its settings path. Both pointers are set to null so
// that, if the next init stops early, deleting them again does nothing.
void TestFileCommands::cleanup()
{
    delete m_window;
    m_window = nullptr;
    delete m_dir;
    m_dir = nullptr;
}

// The commands by the names a user knows them: the four menu items and the two buttons.
void TestFileCommands::run(const QString &command)
{
    // Both trigger() and the simulated click return only after the command has finished, with its
    // dialogs answered on the way, so the tests can check results at once. An unknown name marks
    // the test as failed, but QFAIL leaves only this function.
    frmSkelder &w = *m_window;
    if (command == "open numbers")
        w.mnuOpenTelephoneNumbers->trigger();
    else if (command == "numbers button")
        QTest::mouseClick(w.cmd, Qt::LeftButton);
    else if (command == "save numbers")
        w.mnuSavetelephonenumbers->trigger();
    else if (command == "open message")
        w.mnuOpenAMessageFile->trigger();
    else if (command == "message button")
        QTest::mouseClick(w.cmdLoadMessage, Qt::LeftButton);
    else if (command == "save message")
        w.mnuSaveCurrentMessage->trigger();
    else
        QFAIL(qPrintable("no command " + command));
}

void TestFileCommands::loadsNumbers_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("numbers");
    QTest::addColumn<QString>("said");

    // The last line has no line end in the file and is still loaded. In the box every number is
    // followed by CR LF, the last one too.
    QTest::newRow("CR LF lines") << "open numbers" << QByteArray("07700900001\r\n07700900002\r\n07700900003")
                                 << "07700900001\r\n07700900002\r\n07700900003\r\n"
                                 << "3 number(s) loaded";
    QTest::newRow("the button does the same")
        << "numbers button" << QByteArray("07700900001\r\n07700900002\r\n") << "07700900001\r\n07700900002\r\n"
        << "2 number(s) loaded";
    // Spaces are removed, then a line is kept up to its first character that is neither a digit
    // nor "+". So "12-34" gives 12 and "0+7" stays whole. "Fred 123", "(0)12" and the line
    // starting with a tab give nothing, and "5" and "+" are dropped for having a single character.
    // Six lines remain.
    QTest::newRow("lines cleaned and dropped")
        << "open numbers"
        << QByteArray(
               "1 2 3\r\n+4 56\r\n12-34\r\n123,Fred\r\nFred 123\r\n(0)12\r\n0+7\r\n5\r\n+\r\n\t12\r\n   \r\n\r\n12")
        << "123\r\n+456\r\n12\r\n123\r\n0+7\r\n12\r\n"
        << "6 number(s) loaded";
    QTest::newRow("lone CR ends a line") << "open numbers" << QByteArray("07700900001\r07700900002\r")
                                         << "07700900001\r\n07700900002\r\n"
                                         << "2 number(s) loaded";
    QTest::newRow("LF ends a line") << "open numbers" << QByteArray("07700900001\n07700900002\n")
                                    << "07700900001\r\n07700900002\r\n"
                                    << "2 number(s) loaded";
    // In the second line the space goes and the hyphen ends the number, so "+44 7700-900004" is
    // shortened to "+447700" and still counts as loaded.
    QTest::newRow("README example") << "open numbers" << QByteArray("07700 900003\n+44 7700-900004\n07700900005\n")
                                    << "07700900003\r\n+447700\r\n07700900005\r\n"
                                    << "3 number(s) loaded";
    // Loading nothing is not an error: the old numbers are replaced by an empty box and the count
    // says 0.
    QTest::newRow("empty file empties the box") << "open numbers" << QByteArray() << ""
                                                << "0 number(s) loaded";
    QTest::newRow("no number at all") << "numbers button" << QByteArray("Fred\r\nBarney\r\n") << ""
                                      << "0 number(s) loaded";
    // The length 23 is given because a NUL would otherwise end the data. The literal is split
    // after "\xff" so that the digits "12" are not read as part of the escape. Only "34" and "+44"
    // start with a usable character; each is cut at the byte that follows.
    QTest::newRow("binary: NUL and undefined bytes") << "open numbers"
                                                     << QByteArray("\x00\x81\xff"
                                                                   "12\r\n34\x00\x8d\r\n\x9d\x90\r\n+44\x80\r\n",
                                                                   23)
                                                     << "34\r\n+44\r\n"
                                                     << "2 number(s) loaded";
    // The number ends at the first "x", so the 10 MB behind it must neither get into the box nor
    // stop the load.
    QByteArray longLine("07700900001 ");
    longLine.append(QByteArray(10 * 1024 * 1024, 'x'));
    QTest::newRow("one 10 MB line") << "open numbers" << longLine << "07700900001\r\n"
                                    << "1 number(s) loaded";
}

void TestFileCommands::loadsNumbers()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, file);
    QFETCH(QString, numbers);
    QFETCH(QString, said);
    QVERIFY(writeAll(path("list.mob"), file));
    // The old content has a space that loading would have removed, so it cannot be mistaken for
    // something a load put there.
    const QString before = "07700 900999\r\n";
    m_window->txtMobiles->setText(before);
    m_window->txtMessage->setText("untouched");

    // A single answer is queued, so a command that opened a second chooser would be reported as a
    // problem.
    Operator op(*m_window, m_dir->path(), {choose("list.mob")});
    run(command);

    // Checked first because a problem with the chooser usually explains the failures that would
    // follow, and the joined text shows it in the test output.
    QCOMPARE(op.problems.join(" | "), QString());
    QCOMPARE(op.choosers.size(), 1);
    QCOMPARE(op.choosers.at(0).filters, numberFilters);
    QCOMPARE(op.choosers.at(0).acceptButton, QString("&Open"));
    QCOMPARE(op.boxes().size(), 1);
    const ShownBox &box = op.boxes().at(0);
    QCOMPARE(box.text, said);
    QCOMPARE(box.title, appTitle);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!box.hasIcon);
    QCOMPARE(box.behind.value(MobilesWhileOpen), before); // replaced only once the box is closed
    QCOMPARE(m_window->txtMobiles->text(), numbers);
    QCOMPARE(m_window->txtMessage->text(), QString("untouched"));
    // Loading has to leave the file's bytes alone, even when the numbers shown were cleaned.
    QCOMPARE(readAll(path("list.mob")), file);
}

// left is 160 minus the length of the loaded text. One line end at the end of the file is dropped,
// and the line ends that stay become CR LF, counting two each.
void TestFileCommands::loadsMessage_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QColor>("colour");

    const QColor white(255, 255, 255);
    const QColor red(255, 0, 0);
    QTest::newRow("one line without line end") << "open message" << QByteArray("Hello") << "Hello"
                                               << "155" << white;
    QTest::newRow("the button does the same") << "message button" << QByteArray("Hello\r\n") << "Hello"
                                              << "155" << white;
    // Two letters, two breaks of two units each and five letters make 11, so 149 are left.
    QTest::newRow("blank lines kept") << "open message" << QByteArray("Hi\r\n\r\nthere") << "Hi\r\n\r\nthere"
                                      << "149" << white;
    // Only the final line end is dropped. The one before it stays, which gives "Hi" and a break, 4
    // units, and 156 left.
    QTest::newRow("a blank last line kept") << "open message" << QByteArray("Hi\r\n\r\n") << "Hi\r\n"
                                            << "156" << white;
    QTest::newRow("lone CR ends a line") << "open message" << QByteArray("a\rb\r") << "a\r\nb"
                                         << "156" << white;
    QTest::newRow("LF ends a line") << "open message" << QByteArray("a\nb\n") << "a\r\nb"
                                    << "156" << white;
    // The result is empty but the colour is white and not the starting green, because the test put
    // "old message" into the box beforehand and the load changed it.
    QTest::newRow("CR LF only: an empty message") << "open message" << QByteArray("\r\n") << ""
                                                  << "160" << white;
    QTest::newRow("empty file empties the box") << "open message" << QByteArray() << ""
                                                << "160" << white;
    // The file is 162 bytes long, but its line end is not part of the message, so a full message
    // still fits with 0 left.
    QTest::newRow("160 characters stay 160") << "open message" << QByteArray(160, 'x') + "\r\n"
                                             << QString(160, 'x') << "0" << white;
    QTest::newRow("ringtone keeps its colons")
        << "message button" << QByteArray("Tune:d=4,o=5,b=100:8c,8d\r\n") << "Tune:d=4,o=5,b=100:8c,8d"
        << "136" << white;
    // The byte E9 becomes an accented e and 80 the euro sign. Each counts as one unit, so the text
    // has 8 and leaves 152.
    QTest::newRow("Windows-1252") << "open message" << QByteArray("caf\xe9 \x80 5\r\n")
                                  << QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC 5") << "152" << white;
    // The literal is split after "\x00" because "a" is a hexadecimal digit and would extend the
    // escape. Without its line end the text has three units: NUL, "a" and U+0081, which the load
    // keeps instead of dropping.
    QTest::newRow("binary: NUL and undefined bytes") << "open message"
                                                     << QByteArray("\x00"
                                                                   "a\x81\r\n",
                                                                   5)
                                                     << QString(QChar(0)) + "a" + QChar(0x81) << "157" << white;
    // The break is counted within the limit: 298 + 2 = 300, so both "y" fall away and the counter
    // shows -140.
    QTest::newRow("more than 300 characters: first 300 kept") << "open message" << QByteArray(298, 'x') + "\r\nyy\r\n"
                                                              << QString(298, 'x') + "\r\n"
                                                              << "-140" << red;
    // "Start " takes 6 units, so 294 of the "y" fit into the 300. The beginning of the line is
    // what has to be kept.
    QByteArray longLine(10 * 1024 * 1024, 'y');
    longLine.prepend("Start ");
    QTest::newRow("one 10 MB line") << "open message" << longLine << "Start " + QString(294, 'y') << "-140" << red;
}

void TestFileCommands::loadsMessage()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    QFETCH(QString, left);
    QFETCH(QColor, colour);
    QVERIFY(writeAll(path("text.mes"), file));
    // Text that differs from every expected result makes each load a real change, which is why
    // even the empty results are white.
    m_window->txtMessage->setText("old message");
    m_window->txtMobiles->setText("07700900001\r\n");

    Operator op(*m_window, m_dir->path(), {choose("text.mes")});
    run(command);

    QCOMPARE(op.problems.join(" | "), QString());
    QCOMPARE(op.choosers.size(), 1);
    QCOMPARE(op.choosers.at(0).filters, openMessageFilters);
    QCOMPARE(op.choosers.at(0).acceptButton, QString("&Open"));
    QCOMPARE(op.boxes().size(), 0); // a load that works says nothing
    QCOMPARE(m_window->txtMessage->text(), message);
    QCOMPARE(m_window->lblCharsLeft->text(), left);
    // Reads the background role of the box's palette, not its painted pixels.
    QCOMPARE(m_window->txtMessage->palette().color(QPalette::Base), colour);
    QCOMPARE(m_window->txtMobiles->text(), QString("07700900001\r\n"));
}

void TestFileCommands::saves_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("existing"); // "<none>": no file yet
    QTest::addColumn<QByteArray>("written");

    const QByteArray none("<none>");
    // The box already ends in a line break and saving adds another, so the file ends in a blank
    // line. Loading drops blank lines, so it does no harm there.
    QTest::newRow("numbers") << "save numbers"
                             << "07700900001\r\n07700900002\r\n"
                             << none << QByteArray("07700900001\r\n07700900002\r\n\r\n");
    // Cleaning belongs to loading alone: spaces, the name, the blank line and the "x" are written
    // just as they stand.
    QTest::newRow("numbers unchanged: letters, commas, blank lines")
        << "save numbers"
        << "07700 900001, Fred\r\n\r\nx" << none << QByteArray("07700 900001, Fred\r\n\r\nx\r\n");
    QTest::newRow("no numbers: just CR LF") << "save numbers"
                                            << "" << none << QByteArray("\r\n");
    // The new content is 4 bytes against 1000 before. Any "z" left in the file would show that the
    // old content had not been cut off.
    QTest::newRow("numbers overwrite a longer file") << "save numbers"
                                                     << "12" << QByteArray(1000, 'z') << QByteArray("12\r\n");
    QTest::newRow("message") << "save message"
                             << "Hello" << none << QByteArray("Hello\r\n");
    QTest::newRow("empty message: just CR LF") << "save message"
                                               << "" << none << QByteArray("\r\n");
    QTest::newRow("message in the code page")
        << "save message" << QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC") << none << QByteArray("caf\xe9 \x80\r\n");
    QTest::newRow("characters outside the code page")
        << "save message" << QString::fromUtf8("\xC5\x82\xF0\x9F\x98\x80!") << none
        << QByteArray("?"
                      "?!\r\n");
    // A lone LF set by the program stays one byte inside the text; only the added line end is CR
    // LF.
    QTest::newRow("message keeps a lone LF") << "save message"
                                             << "a\nb\r\nc" << none << QByteArray("a\nb\r\nc\r\n");
    QTest::newRow("message replaces a file after the question")
        << "save message"
        << "new" << QByteArray("old old old\r\n") << QByteArray("new\r\n");
}

void TestFileCommands::saves()
{
    QFETCH(QString, command);
    QFETCH(QString, box);
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, written);
    const bool numbers = command == "save numbers";
    const QString name = numbers ? "out.mob" : "out.mes";
    // The old file has to exist before the command runs, because the chooser asks about replacing
    // only when it finds one.
    if (existing != "<none>")
        QVERIFY(writeAll(path(name), existing));
    (numbers ? m_window->txtMobiles : m_window->txtMessage)->setText(box);
    // Both boxes are read back after the text is set, so the later comparison shows whether saving
    // changed either of them.
    const QString mobiles = m_window->txtMobiles->text();
    const QString message = m_window->txtMessage->text();

    Operator op(*m_window, m_dir->path(), {choose(name)});
    run(command);

    QCOMPARE(op.problems.join(" | "), QString());
    QCOMPARE(op.choosers.size(), 1);
    QCOMPARE(op.choosers.at(0).filters, numbers ? numberFilters : saveMessageFilters);
    QCOMPARE(op.choosers.at(0).acceptButton, QString("&Save"));
    // The texts are compared as a list so that number and order count too: the question first
    // where a file existed, then "Saved", and nothing else.
    QStringList texts;
    for (const ShownBox &seen : std::as_const(op.boxes()))
        texts.append(seen.text);
    QStringList expected{"Saved"};
    if (existing != "<none>") // Yes to the question first
        expected.prepend(replaceQuestion(name));
    QCOMPARE(texts, expected);
    // The question belongs to the chooser and has other buttons, so title, buttons and icon are
    // checked on the last box only.
    const ShownBox &saved = op.boxes().constLast();
    QCOMPARE(saved.title, appTitle);
    QCOMPARE(saved.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!saved.hasIcon);
    QCOMPARE(readAll(path(name)), written);
    QCOMPARE(m_window->txtMobiles->text(), mobiles);
    QCOMPARE(m_window->txtMessage->text(), message);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{name}); // no leftovers
}

// secondLoad is what the box holds after saving and loading once more. It equals firstLoad in
// these rows: a text may change on the first trip but not on the next.
void TestFileCommands::saveThenLoadRoundTrips_data()
{
    QTest::addColumn<QString>("save");
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("firstLoad");
    QTest::addColumn<QString>("secondLoad");

    QTest::newRow("message comes back the same") << "save message"
                                                 << "open message"
                                                 << "Hello\r\nworld"
                                                 << "Hello\r\nworld"
                                                 << "Hello\r\nworld";
    QTest::newRow("160 characters come back 160")
        << "save message"
        << "open message" << QString(160, 'x') << QString(160, 'x') << QString(160, 'x');
    // The file holds "Hi" and two line ends, the box's own and the added one. Loading drops only
    // the last, so the message does not grow with every trip.
    QTest::newRow("message ending in a line break") << "save message"
                                                    << "open message"
                                                    << "Hi\r\n"
                                                    << "Hi\r\n"
                                                    << "Hi\r\n";
    QTest::newRow("empty message stays empty") << "save message"
                                               << "message button"
                                               << ""
                                               << ""
                                               << "";
    QTest::newRow("loaded numbers load the same") << "save numbers"
                                                  << "open numbers"
                                                  << "07700900001\r\n+447700900002\r\n"
                                                  << "07700900001\r\n+447700900002\r\n"
                                                  << "07700900001\r\n+447700900002\r\n";
    // The first line loses its spaces and ends at the comma, giving 123. The blank line is
    // dropped, and so is "9", which has a single character.
    QTest::newRow("numbers cleaned on the way back") << "save numbers"
                                                     << "numbers button"
                                                     << "1 2 3, Fred\r\n\r\n9"
                                                     << "123\r\n"
                                                     << "123\r\n";
}

// Save, load, save, load through the same file: each step through the chooser and the real boxes.
void TestFileCommands::saveThenLoadRoundTrips()
{
    QFETCH(QString, save);
    QFETCH(QString, open);
    QFETCH(QString, box);
    QFETCH(QString, firstLoad);
    QFETCH(QString, secondLoad);
    TextBox *target = save == "save numbers" ? m_window->txtMobiles : m_window->txtMessage;
    target->setText(box);
    const QString name = save == "save numbers" ? "trip.mob" : "trip.mes";

    // One answer for each of the four commands. The second save finds the file from the first, and
    // choose answers its question with Yes.
    Operator op(*m_window, m_dir->path(), {choose(name), choose(name), choose(name), choose(name)});
    run(save);
    // Without other text in the box, a load that did nothing would look the same as one that
    // worked.
    target->setText("something else");
    run(open);
    QCOMPARE(target->text(), firstLoad);
    run(save);
    run(open);
    QCOMPARE(target->text(), secondLoad);
    QCOMPARE(op.problems.join(" | "), QString());
    QCOMPARE(op.choosers.size(), 4);
}

void TestFileCommands::cancelChangesNothing_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("filters");
    QTest::newRow("open numbers") << "open numbers" << numberFilters;
    QTest::newRow("numbers button") << "numbers button" << numberFilters;
    QTest::newRow("save numbers") << "save numbers" << numberFilters;
    QTest::newRow("open message") << "open message" << openMessageFilters;
    QTest::newRow("message button") << "message button" << openMessageFilters;
    QTest::newRow("save message") << "save message" << saveMessageFilters;
}

void TestFileCommands::cancelChangesNothing()
{
    QFETCH(QString, command);
    QFETCH(QStringList, filters);
    // A name left over from an earlier command that failed, and a file under that name now.
    m_window->CommonDialog1->setFileName(path("kept.mob"));
    // The file exists and holds a number other than the one in the box, so a command that went on
    // after Cancel would show: a load by changing the box, a save by changing the file or asking
    // first.
    QVERIFY(writeAll(path("kept.mob"), "07700900001\r\n"));
    m_window->txtMobiles->setText("07700900009\r\n");
    m_window->txtMessage->setText("Hello");

    Operator op(*m_window, m_dir->path(), {cancel(), cancel()});
    run(command);
    // The second run shows that cancelling does not clear the remembered name; both choosers must
    // offer "kept.mob".
    run(command);

    QCOMPARE(op.problems.join(" | "), QString());
    QCOMPARE(op.boxes().size(), 0);
    QCOMPARE(op.choosers.size(), 2);
    for (const SeenChooser &seen : op.choosers) {
        QCOMPARE(seen.nameBox, QString("kept.mob"));
        QCOMPARE(seen.folder, QDir(m_dir->path()).absolutePath());
        QCOMPARE(seen.filters, filters);
        QCOMPARE(seen.selectedFilter, QString("All Files (*.*)")); // the commands open on every file
    }
    QCOMPARE(m_window->txtMobiles->text(), QString("07700900009\r\n"));
    QCOMPARE(m_window->txtMessage->text(), QString("Hello"));
    QCOMPARE(m_window->lblCharsLeft->text(), QString("155"));
    QCOMPARE(readAll(path("kept.mob")), QByteArray("07700900001\r\n"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"kept.mob"});
}

// trouble names a condition that failureSaysWhy sets up by comparing these strings, so they must
// match there. Names beginning with "missing" or "new" have meaning too: no file is made for them
// beforehand.
void TestFileCommands::failureSaysWhy_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<QString>("reason"); // in the system's words

    // The reasons are compared word for word with the system's English error texts, so these rows
    // depend on the language the system reports errors in.
    const QString noFile = "No such file or directory";
    QTest::newRow("load: missing file") << "open numbers"
                                        << "missing.mob"
                                        << "missing" << noFile;
    QTest::newRow("message: missing file") << "open message"
                                           << "missing.mes"
                                           << "missing" << noFile;
    QTest::newRow("load: file vanishes after choosing") << "numbers button"
                                                        << "list.mob"
                                                        << "vanishes" << noFile;
    QTest::newRow("message: file vanishes after choosing") << "message button"
                                                           << "text.mes"
                                                           << "vanishes" << noFile;
    QTest::newRow("load: a folder by that name") << "open numbers"
                                                 << "list.mob"
                                                 << "folder"
                                                 << "Is a directory";
    QTest::newRow("message: a folder by that name") << "open message"
                                                    << "text.mes"
                                                    << "folder"
                                                    << "Is a directory";
    QTest::newRow("load: no read permission") << "open numbers"
                                              << "list.mob"
                                              << "unreadable"
                                              << "Permission denied";
    QTest::newRow("message: no read permission") << "open message"
                                                 << "text.mes"
                                                 << "unreadable"
                                                 << "Permission denied";
    // A pipe opens without a system error, so the reason here is the program's own wording and not
    // the system's.
    QTest::newRow("load: named pipe") << "open numbers"
                                      << "list.mob"
                                      << "pipe"
                                      << "It is not a regular file";
    QTest::newRow("message: named pipe") << "message button"
                                         << "text.mes"
                                         << "pipe"
                                         << "It is not a regular file";
    QTest::newRow("load: read error") << "numbers button"
                                      << "list.mob"
                                      << "read error"
                                      << "Input/output error";
    QTest::newRow("message: read error") << "message button"
                                         << "text.mes"
                                         << "read error"
                                         << "Input/output error";
    QTest::newRow("save numbers: a folder by that name") << "save numbers"
                                                         << "list.mob"
                                                         << "folder"
                                                         << "Is a directory";
    QTest::newRow("save message: a folder by that name") << "save message"
                                                         << "text.mes"
                                                         << "folder"
                                                         << "Is a directory";
    // The folder part lets the test remove the folder after the name is taken, leaving the save
    // without a place to write.
    QTest::newRow("save numbers: folder gone") << "save numbers"
                                               << "sub/list.mob"
                                               << "folder gone" << noFile;
    QTest::newRow("save message: folder gone") << "save message"
                                               << "sub/text.mes"
                                               << "folder gone" << noFile;
    QTest::newRow("save numbers: write fails, old file kept") << "save numbers"
                                                              << "list.mob"
                                                              << "write fails"
                                                              << "File too large";
    QTest::newRow("save message: write fails, old file kept") << "save message"
                                                              << "text.mes"
                                                              << "write fails"
                                                              << "File too large";
    // There is no old file to keep in these rows; the failed save must leave none behind, and no
    // question about replacing comes first.
    QTest::newRow("save numbers: write of a new file fails") << "save numbers"
                                                             << "new.mob"
                                                             << "write fails"
                                                             << "File too large";
    QTest::newRow("save message: write of a new file fails") << "save message"
                                                             << "new.mes"
                                                             << "write fails"
                                                             << "File too large";
}

void TestFileCommands::failureSaysWhy()
{
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(QString, trouble);
    QFETCH(QString, reason);
    // Permission bits do not hold back a privileged user, so the row is meaningful only for an
    // ordinary one. This is settled before any file is made.
    if (trouble == "unreadable")
        VELMORA_RUN_UNPRIVILEGED();
    const QString full = path(name);
    const QByteArray old("07700900001\r\n07700900002\r\n");
    // Makes the file the command will meet, with its folder where the name has one, such as "sub".
    // The content is longer than what survives a partial write, so damage to it would show.
    if (!name.startsWith("new") && !name.startsWith("missing")) {
        QVERIFY(QDir(m_dir->path()).mkpath(QFileInfo(full).path()));
        QVERIFY(writeAll(full, old));
    }
    if (trouble == "unreadable") {
        QVERIFY(QFile::setPermissions(full, QFileDevice::WriteOwner));
        // Tries the read directly. If it works despite the missing permission, the expected
        // "Permission denied" could not occur, and the row is skipped instead of failing.
        QFile probe(full);
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("this user reads files without read permission");
    }
    if (trouble == "read error") {
        // Opens, then fails on the first read: the memory of this process at address 0.
        if (!QFileInfo::exists("/proc/self/mem"))
            QSKIP("no /proc/self/mem here");
        // The ordinary file has to go first, as a link cannot be created under a name already
        // taken.
        QVERIFY(QFile::remove(full));
        QVERIFY(QFile::link("/proc/self/mem", full));
    }
    std::thread pipeWriter;
    if (trouble == "pipe") {
        // Opening a pipe to read waits for a writer. This one is always there, so a command that
        // opens the pipe reads an empty file and shows it, instead of hanging the test.
        QVERIFY(QFile::remove(full));
        QCOMPARE(::mkfifo(QFile::encodeName(full).constData(), 0600), 0);
        // The name is copied into the thread, which waits in open() until somebody opens the pipe
        // for reading. It then closes its end at once, so a reader meets the end of the data.
        pipeWriter = std::thread([name = QFile::encodeName(full)] {
            const int fd = ::open(name.constData(), O_WRONLY);
            if (fd >= 0)
                ::close(fd);
        });
    }
    // Also runs when a check returns early. If the command did not open the pipe, the thread is
    // still waiting; opening the reading end lets it finish, so join() does not wait forever.
    // Destroying a thread that was not joined would end the whole program.
    const auto releasePipeWriter = qScopeGuard([&] {
        if (!pipeWriter.joinable())
            return;
        // O_NONBLOCK makes this open return at once even if the writer has already gone. The
        // descriptor stays open until after the join, so that a waiting writer is sure to meet it.
        const int fd = ::open(QFile::encodeName(full).constData(), O_RDONLY | O_NONBLOCK);
        pipeWriter.join();
        if (fd >= 0)
            ::close(fd);
    });
    const QString mobiles = "07700900009\r\n";
    const QString message = QString(170, 'm'); // red, -10
    m_window->txtMobiles->setText(mobiles);
    m_window->txtMessage->setText(message);

    // Stays empty for troubles that are in place before the command starts; those done here must
    // wait until the chooser has accepted an existing file or folder.
    std::function<void()> afterChoosing;
    if (trouble == "vanishes") {
        afterChoosing = [full] { QFile::remove(full); };
    } else if (trouble == "folder") {
        // The folder is created only if the file was removed. The path is captured by value, as in
        // the other two callbacks.
        afterChoosing = [full] { QFile::remove(full) && QDir().mkdir(full); };
    } else if (trouble == "folder gone") {
        afterChoosing = [full] { QDir(QFileInfo(full).path()).removeRecursively(); };
    }
    {
        // Applied only now, when the test's own files have been written, so that it is the
        // command's writing that fails.
        std::unique_ptr<FileSizeLimit> limit;
        if (trouble == "write fails")
            limit = std::make_unique<FileSizeLimit>(8);
        // The block ends this Operator before the one further down is created, so two of them do
        // not answer the same dialogs.
        Operator op(*m_window, m_dir->path(), {choose(name, afterChoosing)});
        run(command);
        // Lifted before the checks, so that whatever the test itself writes from here on is not
        // held to the limit.
        limit.reset();

        QCOMPARE(op.problems.join(" | "), QString());
        QCOMPARE(op.choosers.size(), 1);
        // One box under the application title names the file and the reason, while the boxes
        // behind it still hold what they held.
        const bool save = command.startsWith("save");
        QStringList texts;
        for (const ShownBox &seen : std::as_const(op.boxes()))
            texts.append(seen.text);
        // A failed save also promises that the disk was left unchanged, which the checks after
        // this block compare with the real files.
        QStringList expected{save ? "The file \"" + full + "\" could not be saved: " + reason
                                     + ". Nothing was changed on the disk."
                                  : "The file \"" + full + "\" could not be read: " + reason + "."};
        if (save && !name.startsWith("new")) // the file was there when it was chosen
            expected.prepend(replaceQuestion(QFileInfo(full).fileName()));
        QCOMPARE(texts, expected);
        const ShownBox &box = op.boxes().constLast();
        QCOMPARE(box.title, appTitle);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!box.hasIcon);
        // Checked while the box was open, and again below after it has closed, so a failed load
        // may not empty the boxes at either moment.
        QCOMPARE(box.behind.value(MobilesWhileOpen), mobiles);
        QCOMPARE(box.behind.value(MessageWhileOpen), message);
    }
    QCOMPARE(m_window->txtMobiles->text(), mobiles);
    QCOMPARE(m_window->txtMessage->text(), message);
    // 160 - 170 = -10. An overlong message is used so that counter and colour differ from those of
    // an empty or fitting one.
    QCOMPARE(m_window->lblCharsLeft->text(), QString("-10"));
    QCOMPARE(m_window->txtMessage->palette().color(QPalette::Base), QColor(255, 0, 0));

    if (trouble == "write fails" || trouble == "unreadable") {
        // Gives back the read permission the "unreadable" row took away, without which readAll
        // would report "<missing>". For a new file that was not created the call simply fails, and
        // "<missing>" is then the expected result.
        QFile::setPermissions(full, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(readAll(full), name.startsWith("new") ? QByteArray("<missing>") : old);
    } else if (trouble == "folder") {
        QVERIFY(QFileInfo(full).isDir());
        // The folder must also be empty: a failed save may not leave a temporary file inside it.
        QCOMPARE(QDir(full).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    } else if (trouble == "folder gone") {
        // A save must report the missing folder and not create it again.
        QVERIFY(!QFileInfo::exists(QFileInfo(full).path()));
    }
    // Lists the rows that end with a file in the folder. The link of the "read error" row counts
    // as one, while a named pipe is not included in QDir::Files.
    const bool fileStays
        = trouble == "unreadable" || trouble == "read error" || (trouble == "write fails" && !name.startsWith("new"));
    // Comparing the whole list also catches temporary files left behind by a failed save.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), fileStays ? QStringList{name} : QStringList());

    // The name chosen stays for the next command, whichever it is.
    Operator next(*m_window, m_dir->path(), {cancel()});
    // Any command would do, since they share one chooser. It is cancelled, so only the name
    // offered in it matters.
    run("save message");
    QCOMPARE(next.choosers.size(), 1);
    QCOMPARE(next.choosers.at(0).nameBox, QFileInfo(full).fileName());
}

void TestFileCommands::noToReplaceKeepsFile_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("save numbers") << "save numbers";
    QTest::newRow("save message") << "save message";
}

// No to the question leaves the file as it was and the chooser open; the user then cancels.
void TestFileCommands::noToReplaceKeepsFile()
{
    QFETCH(QString, command);
    const QString name = command == "save numbers" ? "kept.mob" : "kept.mes";
    // Differs from both boxes' text, so a file written despite the No would be noticed.
    const QByteArray old("07700900001\r\nold\r\n");
    QVERIFY(writeAll(path(name), old));
    m_window->txtMobiles->setText("07700900009\r\n");
    m_window->txtMessage->setText("Hello");

    // The first run gets No and then Cancel. The second is there only to look at the name box of
    // the next chooser.
    Operator op(*m_window, m_dir->path(), {keep(name), cancel()});
    run(command);
    run(command);

    QCOMPARE(op.problems.join(" | "), QString());
    QCOMPARE(op.choosers.size(), 2);
    // The question is the only box: neither "Saved" nor an error may follow, since the command
    // ended as a cancelled one.
    QCOMPARE(op.boxes().size(), 1);
    QCOMPARE(op.boxes().at(0).text, replaceQuestion(name));
    QCOMPARE(op.boxes().at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    QCOMPARE(readAll(path(name)), old);
    QCOMPARE(op.choosers.at(1).nameBox, QString()); // nothing was chosen, so nothing carries over
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{name});
}

// Whether first succeeds depends on firstName: the "here" files exist and the "new" ones can be
// written, while "missing.mob" and "gone.mes" are not there. nameBoxAfter is what the second
// chooser offers, empty after a success.
void TestFileCommands::fileNameCarriesOverUntilSuccess_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("firstName");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("nameBoxAfter");

    QTest::newRow("failed load: its name offered to a save") << "open numbers"
                                                             << "missing.mob"
                                                             << "save message"
                                                             << "missing.mob";
    // The name is offered even where its ending does not suit the command, here a message file to
    // the command that loads numbers.
    QTest::newRow("failed message open: its name offered to a load") << "message button"
                                                                     << "gone.mes"
                                                                     << "numbers button"
                                                                     << "gone.mes";
    QTest::newRow("successful load clears the name") << "open numbers"
                                                     << "here.mob"
                                                     << "open message"
                                                     << "";
    QTest::newRow("successful message open clears the name") << "open message"
                                                             << "here.mes"
                                                             << "save numbers"
                                                             << "";
    QTest::newRow("successful number save clears the name") << "save numbers"
                                                            << "new.mob"
                                                            << "open numbers"
                                                            << "";
    QTest::newRow("successful message save clears the name") << "save message"
                                                             << "new.mes"
                                                             << "message button"
                                                             << "";
}

void TestFileCommands::fileNameCarriesOverUntilSuccess()
{
    QFETCH(QString, first);
    QFETCH(QString, firstName);
    QFETCH(QString, second);
    QFETCH(QString, nameBoxAfter);
    QVERIFY(writeAll(path("here.mob"), "07700900001\r\n"));
    QVERIFY(writeAll(path("here.mes"), "Hello\r\n"));

    // The second command is cancelled, which leaves the stored file name as the first one left it,
    // so it can still be checked at the end.
    Operator op(*m_window, m_dir->path(), {choose(firstName), cancel()});
    run(first);
    run(second);

    QCOMPARE(op.problems.join(" | "), QString());
    QCOMPARE(op.choosers.size(), 2);
    QCOMPARE(op.choosers.at(0).nameBox, QString()); // a fresh window offers no name
    QCOMPARE(op.choosers.at(1).nameBox, nameBoxAfter);
    // The stored name is the full path, while the chooser's name box shows only its last part:
    // "missing.mob" in the box stands for the path in the row's folder.
    QCOMPARE(m_window->CommonDialog1->fileName(), nameBoxAfter.isEmpty() ? QString() : path(nameBoxAfter));
}

// Runs initTestCase once and then every row between init and cleanup. The moc include must stay in
// this source file, because the class with Q_OBJECT is defined here and not in a header.
QTEST_MAIN(TestFileCommands)
#include "tst_filecommands.moc"
