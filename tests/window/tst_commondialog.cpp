/*
 * Drives CommonDialog through Qt's file chooser as a user would, and checks the name, the result
 * and the questions that come out. showOpen() and showSave() block until the chooser closes, so
 * each test first sets up the dialog, then creates a ChooserAnswerer, then makes the call. The
 * answerer's function runs while the chooser is open, looks at it or types into it, and presses a
 * button. What it saw is kept in local variables and compared after the call. All tests share one
 * temporary folder, refilled before each row.
 */
#include "commondialog.h"

#include "files/filefilter.h"

#include "modalanswer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// Descriptions and patterns alternate between the bars, with one more bar at the end. The filter
// index used below counts these pairs from 1.
const QString numberFilter = QStringLiteral("Mobile Number Files (*.mob)|*.mob|All Files (*.*)|*.*|");
const QString messageOpenFilter = QStringLiteral("Message Files (*.mes)|*.mes|All Files (*.*)|*.*|");

// What the dialog showed while it was open.
struct Seen {
    QString nameBox;
    QString folder;
    QStringList filterChoices;
    QString selectedFilter;
    // look() leaves this empty, because the folder may not have been read yet. The test that needs
    // it fills it in after waiting.
    QStringList listedNames;
};

// Hands the file chooser to `answer` as soon as it is the active modal window; answer must close it,
// or the chooser is cancelled, so a chooser that refuses a button fails the test instead of hanging
// it. A message box the chooser raises is answered with boxAnswer, or refused.
class ChooserAnswerer : public ModalAnswerer
{
public:
    // The function is kept for later and called while the chooser is open, so the answerer must
    // exist before showOpen() or showSave() is called, and whatever the function refers to must
    // outlive that call.
    explicit ChooserAnswerer(std::function<void(QFileDialog &)> answer,
                             QMessageBox::StandardButton boxAnswer = QMessageBox::NoButton)
        : ModalAnswerer(boxAnswer)
    {
        answerBoxesInsideDialogs();
        // Only a chooser with this object name is handed on. Another file dialog is not answered
        // by the function, so the test can't pass by driving the wrong one.
        answerDialogs<QFileDialog>([answer = std::move(answer)](QFileDialog &dialog) {
            if (dialog.objectName() == u"CommonDialog1")
                answer(dialog);
        });
    }
};

QStringList listedNames(QFileDialog &dialog)
{
    // "listView" is the name of the list inside Qt's own widget dialog. Where no such view or
    // model is found, the result is an empty list and the comparison fails, not the program.
    const auto *view = dialog.findChild<QAbstractItemView *>(QStringLiteral("listView"));
    QStringList names;
    if (!view || !view->model())
        return names;
    // The model holds a whole tree of folders, so rows are counted below the view's root, which is
    // the folder on show.
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        names.append(view->model()->index(row, 0, root).data().toString());
    // Sorted, so that the expected lists don't depend on the order in which the view shows files
    // and folders.
    names.sort();
    return names;
}

// Copies what the chooser shows without changing it. A part that can't be found leaves its field
// empty, which the later comparison reports.
Seen look(QFileDialog &dialog)
{
    Seen seen;
    if (const auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        seen.nameBox = edit->text();
    seen.folder = dialog.directory().absolutePath();
    if (const auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))) {
        for (int i = 0; i < combo->count(); ++i)
            seen.filterChoices.append(combo->itemText(i));
        seen.selectedFilter = combo->currentText();
    }
    return seen;
}

void press(QFileDialog &dialog, QDialogButtonBox::StandardButton which)
{
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    // A missing or disabled button is left alone. The chooser then stays open and the answerer
    // cancels it, so the test fails on its result.
    if (QPushButton *button = buttons ? buttons->button(which) : nullptr; button && button->isEnabled())
        button->click();
}

// Makes a small file that only has to exist, as these tests look at names and not at contents. A
// failure is not reported here.
void touch(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("07700900001\r\n");
}

} // namespace

class TestCommonDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void convertsFilterText_data();
    void convertsFilterText();

    void startsWithCurrentFileName_data();
    void startsWithCurrentFileName();
    void acceptsTypedName_data();
    void acceptsTypedName();
    void cancelKeepsName_data();
    void cancelKeepsName();
    void showsFilesOfSelectedFilter_data();
    void showsFilesOfSelectedFilter();
    void savesWithQuestionBeforeReplacing_data();
    void savesWithQuestionBeforeReplacing();

private:
    // One folder for the whole run. The object lives as long as the test class and deletes the
    // folder at its end, while init() replaces the contents in between.
    QTemporaryDir m_dir;
    QWidget m_window;
};

void TestCommonDialog::initTestCase()
{
    // Qt's dialog remembers its last folder in the user's settings; keep the tests out of them.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // Each chooser gets this window as its parent, so it is on screen before the first one opens.
    m_window.show();
}

// Runs before each row, so files left by one row can't change the next. The folder itself is
// removed as well, and the single mkpath() brings it back together with "sub".
void TestCommonDialog::init()
{
    QDir dir(m_dir.path());
    QVERIFY(dir.removeRecursively());
    QVERIFY(dir.mkpath(QStringLiteral("sub")));
    // One file for each kind of filter and one without a dot in its name, which only a real "all
    // files" pattern can show.
    for (const char *name : {"a.mob", "b.mes", "noext"})
        touch(dir.filePath(QLatin1String(name)));
}

void TestCommonDialog::convertsFilterText_data()
{
    QTest::addColumn<QString>("filterText");
    QTest::addColumn<QStringList>("filters");

    // The description is kept whole, with its own bracket, and the pattern Qt works with is added
    // in a second one. "*.*" turns into "*", because as a plain wildcard it matches only names
    // with a dot and would hide "noext".
    QTest::newRow("numbers") << numberFilter
                             << QStringList{"Mobile Number Files (*.mob) (*.mob)", "All Files (*.*) (*)"};
    QTest::newRow("message save") << "Message File (*.mes)|*.mes|All Files (*.*)|*.*|"
                                  << QStringList{"Message File (*.mes) (*.mes)", "All Files (*.*) (*)"};
    QTest::newRow("no closing bar") << "Text|*.txt" << QStringList{"Text (*.txt)"};
    // Several patterns are parted by semicolons in the text and by blanks in Qt's form.
    QTest::newRow("several patterns") << "Lists|*.mob;*.txt|" << QStringList{"Lists (*.mob *.txt)"};
    QTest::newRow("star-dot-star among others") << "Any|*.mob;*.*|" << QStringList{"Any (*.mob *)"};
    // Only the exact pattern "*.*" is turned into "*". "*." stays as it is.
    QTest::newRow("star-dot alone kept") << "Bare|*.|" << QStringList{"Bare (*.)"};
    // Without a description the pattern takes its place, so the choice does not appear blank.
    QTest::newRow("no description") << "|*.mob|" << QStringList{"*.mob (*.mob)"};
    // The empty pattern takes its description with it, and the pairs after it stay in step: "Text"
    // still meets "*.txt".
    QTest::newRow("empty pattern dropped") << "Nothing||Text|*.txt|" << QStringList{"Text (*.txt)"};
    QTest::newRow("description without pattern") << "Text|*.txt|Odd|" << QStringList{"Text (*.txt)"};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestCommonDialog::convertsFilterText()
{
    QFETCH(QString, filterText);
    QFETCH(QStringList, filters);
    QCOMPARE(files::nameFilters(filterText), filters);
}

void TestCommonDialog::startsWithCurrentFileName_data()
{
    QTest::addColumn<QString>("fileName"); // relative to the temporary folder, "" for none
    QTest::addColumn<QString>("nameBox");
    // "<any>" is for the row without a name, where nothing given to the chooser says which folder
    // it should open in.
    QTest::addColumn<QString>("folder"); // relative to the temporary folder, or "<any>"

    QTest::newRow("existing file") << "a.mob"
                                   << "a.mob"
                                   << "";
    // The file need not exist: the path is split into the folder to show and the name for the box.
    QTest::newRow("new name in a subfolder") << "sub/new.mob"
                                             << "new.mob"
                                             << "sub";
    QTest::newRow("no name") << ""
                             << ""
                             << "<any>";
}

void TestCommonDialog::startsWithCurrentFileName()
{
    QFETCH(QString, fileName);
    QFETCH(QString, nameBox);
    QFETCH(QString, folder);
    const QDir dir(m_dir.path());
    CommonDialog chooser(&m_window);
    // With this set, a cancelled chooser makes showOpen() return false, which the check after the
    // call relies on.
    chooser.setCancelError(true);
    chooser.setFilter(numberFilter);
    chooser.setFileName(fileName.isEmpty() ? QString() : dir.filePath(fileName));

    Seen seen;
    // Created before showOpen(), which does not return until the chooser is closed. `seen` is
    // declared earlier still, as the function fills it by reference.
    ChooserAnswerer answerer([&seen](QFileDialog &dialog) {
        seen = look(dialog);
        press(dialog, QDialogButtonBox::Cancel);
    });
    QVERIFY(!chooser.showOpen());
    QCOMPARE(seen.nameBox, nameBox);
    if (folder != u"<any>")
        QCOMPARE(seen.folder, QDir(dir.filePath(folder)).absolutePath());
}

void TestCommonDialog::acceptsTypedName_data()
{
    QTest::addColumn<QString>("startName"); // relative to the temporary folder
    QTest::addColumn<QString>("typed");     // "<keep>" leaves the name box as it starts
    QTest::addColumn<QString>("chosen");    // relative to the temporary folder

    QTest::newRow("new file") << "a.mob"
                              << "new.mob"
                              << "new.mob";
    // Opening a file that exists raises no question. If a box did appear, it would be refused,
    // since this answerer was given no button for one.
    QTest::newRow("existing file, no question") << "a.mob"
                                                << "b.mes"
                                                << "b.mes";
    QTest::newRow("starting name kept") << "a.mob"
                                        << "<keep>"
                                        << "a.mob";
    QTest::newRow("new starting name kept") << "sub/fresh.mes"
                                            << "<keep>"
                                            << "sub/fresh.mes";
    // No extension is added to a name typed without one, neither from the filter nor from the
    // starting name.
    QTest::newRow("name without extension") << "a.mob"
                                            << "numbers"
                                            << "numbers";
    // A typed path is taken relative to the folder on show.
    QTest::newRow("into a subfolder") << "a.mob"
                                      << "sub/list.mob"
                                      << "sub/list.mob";
}

void TestCommonDialog::acceptsTypedName()
{
    QFETCH(QString, startName);
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    const QDir dir(m_dir.path());
    CommonDialog chooser(&m_window);
    chooser.setCancelError(true);
    chooser.setFlags(CommonDialog::HideReadOnly);
    chooser.setFilter(numberFilter);
    // Index 2 is "All Files", so the names typed here are not tied to the "*.mob" pattern.
    chooser.setFilterIndex(2);
    chooser.setFileName(dir.filePath(startName));

    ChooserAnswerer answerer([typed](QFileDialog &dialog) {
        auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (edit && typed != u"<keep>") {
            // Type into the active dialog, as a person would: while its name box lacks the focus,
            // the dialog rewrites the box from the list's selection.
            static_cast<void>(QTest::qWaitForWindowActive(&dialog));
            edit->setFocus();
            // The typed keys replace the starting name. Without the selection they would be put
            // into it, giving something like "a.mobnew.mob".
            edit->selectAll();
            QTest::keyClicks(edit, typed);
        }
        press(dialog, QDialogButtonBox::Open);
    });
    QVERIFY(chooser.showOpen());
    QCOMPARE(chooser.fileName(), dir.filePath(chosen));
}

void TestCommonDialog::cancelKeepsName_data()
{
    QTest::addColumn<QString>("startName"); // relative to the temporary folder, "" for none
    QTest::addColumn<bool>("cancelError");
    QTest::addColumn<bool>("returned");
    QTest::addColumn<QString>("nameAfter");

    QTest::newRow("no name") << "" << true << false << "";
    QTest::newRow("existing name") << "a.mob" << true << false << "a.mob";
    QTest::newRow("name of a missing file") << "gone.mob" << true << false << "gone.mob";
    // With the setting off, a cancel returns true and empties the name, so the empty name is the
    // only sign of it. In the rows above it returns false and the name stays.
    QTest::newRow("cancel not an error") << "a.mob" << false << true << "";
}

void TestCommonDialog::cancelKeepsName()
{
    QFETCH(QString, startName);
    QFETCH(bool, cancelError);
    QFETCH(bool, returned);
    QFETCH(QString, nameAfter);
    const QDir dir(m_dir.path());
    CommonDialog chooser(&m_window);
    chooser.setCancelError(cancelError);
    chooser.setFilter(numberFilter);
    chooser.setFileName(startName.isEmpty() ? QString() : dir.filePath(startName));

    ChooserAnswerer answerer([](QFileDialog &dialog) {
        auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        // Whether the keys replace the name or add to it does not matter. Whatever the box holds
        // must not reach fileName() after Cancel.
        if (edit) // a name typed and then thrown away
            QTest::keyClicks(edit, QStringLiteral("other"));
        press(dialog, QDialogButtonBox::Cancel);
    });
    QCOMPARE(chooser.showOpen(), returned);
    // An empty name is compared as such, because filePath("") would give the folder's own path.
    QCOMPARE(chooser.fileName(), nameAfter.isEmpty() ? QString() : dir.filePath(nameAfter));
}

void TestCommonDialog::showsFilesOfSelectedFilter_data()
{
    QTest::addColumn<QString>("filterText");
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("listed");

    // The list shows the descriptions alone, without the second bracket that nameFilters() adds:
    // "Mobile Number Files (*.mob)", not "Mobile Number Files (*.mob) (*.mob)".
    const QStringList numberChoices{"Mobile Number Files (*.mob)", "All Files (*.*)"};
    const QStringList messageChoices{"Message Files (*.mes)", "All Files (*.*)"};
    // In sorted order, as listedNames() returns them. The folder "sub" belongs to each expected
    // list, since filters apply to files and not to folders.
    const QStringList all{"a.mob", "b.mes", "noext", "sub"};
    QTest::newRow("number files") << numberFilter << 1 << numberChoices << numberChoices.at(0)
                                  << QStringList{"a.mob", "sub"};
    QTest::newRow("all files, as the commands set") << numberFilter << 2 << numberChoices << numberChoices.at(1) << all;
    QTest::newRow("message files") << messageOpenFilter << 1 << messageChoices << messageChoices.at(0)
                                   << QStringList{"b.mes", "sub"};
    QTest::newRow("message, all files") << messageOpenFilter << 2 << messageChoices << messageChoices.at(1) << all;
    // Valid indexes here are 1 and 2. Both 0 and the 3 in the next row fall back to the first
    // filter and do not fail.
    QTest::newRow("index 0 selects the first")
        << numberFilter << 0 << numberChoices << numberChoices.at(0) << QStringList{"a.mob", "sub"};
    QTest::newRow("index past the end selects the first")
        << numberFilter << 3 << numberChoices << numberChoices.at(0) << QStringList{"a.mob", "sub"};
}

void TestCommonDialog::showsFilesOfSelectedFilter()
{
    QFETCH(QString, filterText);
    QFETCH(int, filterIndex);
    QFETCH(QStringList, choices);
    QFETCH(QString, selected);
    QFETCH(QStringList, listed);
    CommonDialog chooser(&m_window);
    chooser.setCancelError(true);
    chooser.setFilter(filterText);
    chooser.setFilterIndex(filterIndex);
    // A name that is not in the folder: the dialog always lists the file it starts with.
    chooser.setFileName(QDir(m_dir.path()).filePath(QStringLiteral("start.txt")));

    Seen seen;
    ChooserAnswerer answerer([&seen, listed](QFileDialog &dialog) {
        // Name, folder and filters are set before the chooser opens, so they can be read before
        // the list is complete.
        seen = look(dialog);
        // The folder is read in the background; wait until it shows what it should, or give up.
        static_cast<void>(QTest::qWaitFor([&] { return listedNames(dialog) == listed; }, 5000));
        // Read again after the wait, so that when time runs out the failed comparison prints what
        // was really listed.
        seen.listedNames = listedNames(dialog);
        press(dialog, QDialogButtonBox::Cancel);
    });
    QVERIFY(!chooser.showOpen());
    // Compared here and not in the function above, where a failing QCOMPARE would only leave that
    // function and let the chooser and the test go on.
    QCOMPARE(seen.filterChoices, choices);
    QCOMPARE(seen.selectedFilter, selected);
    QCOMPARE(seen.listedNames, listed);
}

void TestCommonDialog::savesWithQuestionBeforeReplacing_data()
{
    // Flags and answer are plain ints, so these columns need no registered type. The answer is
    // turned back into a button where the answerer is built.
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("answer"); // to the question; NoButton: no question expected
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<bool>("returned");
    QTest::addColumn<QString>("nameAfter");

    const int save = CommonDialog::HideReadOnly | CommonDialog::OverwritePrompt;
    // The question names the file alone, without its folder.
    const QString askedA = "a.mob already exists.\nDo you want to replace it?";
    QTest::newRow("new file: no question")
        << save << "new.mob" << int(QMessageBox::NoButton) << QStringList() << true << "new.mob";
    QTest::newRow("existing file: Yes replaces")
        << save << "a.mob" << int(QMessageBox::Yes) << QStringList{askedA} << true << "a.mob";
    // No leads back to the open chooser, and only the Cancel after it ends the call. The name is
    // then the starting one, not the "a.mob" that was typed and refused.
    QTest::newRow("existing file: No, then Cancel")
        << save << "a.mob" << int(QMessageBox::No) << QStringList{askedA} << false << "start.mob";
    // The same existing file as in the two rows above: leaving out OverwritePrompt is what stops
    // the question.
    QTest::newRow("without the flag: no question")
        << int(CommonDialog::HideReadOnly) << "a.mob" << int(QMessageBox::NoButton) << QStringList() << true << "a.mob";
}

void TestCommonDialog::savesWithQuestionBeforeReplacing()
{
    QFETCH(int, flags);
    QFETCH(QString, typed);
    QFETCH(int, answer);
    QFETCH(QStringList, asked);
    QFETCH(bool, returned);
    QFETCH(QString, nameAfter);
    const QDir dir(m_dir.path());
    CommonDialog chooser(&m_window);
    chooser.setCancelError(true);
    chooser.setFlags(flags);
    chooser.setFilter(numberFilter);
    chooser.setFilterIndex(2);
    // This file is not in the folder, so a question can only come from the typed name.
    chooser.setFileName(dir.filePath("start.mob"));

    // A question nobody expected is refused, and the test fails.
    QString saveButton;
    // Written by the function below while showSave() is running, so it is declared outside and
    // captured by reference.
    ChooserAnswerer answerer(
        [&](QFileDialog &dialog) {
            auto *buttons = dialog.findChild<QDialogButtonBox *>();
            QPushButton *save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
            QPushButton *cancel = buttons ? buttons->button(QDialogButtonBox::Cancel) : nullptr;
            // Without the two buttons the chooser can't be driven, so it is closed at once.
            // saveButton stays empty, so even the row that expects false fails, on the button's
            // text.
            if (!save || !cancel) {
                dialog.reject();
                return;
            }
            static_cast<void>(QTest::qWaitForWindowActive(&dialog));
            auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, typed);
            // Read before the click, which may close the chooser.
            saveButton = save->text();
            // The click comes back only when the question, if there was one, has been answered.
            // The check after it therefore sees the outcome: hidden after Yes, still visible after
            // No.
            save->click();
            // Still open after No: the user gives up.
            if (dialog.isVisible())
                cancel->click();
        },
        QMessageBox::StandardButton(answer));
    QCOMPARE(chooser.showSave(), returned);
    // The ampersand marks the shortcut letter and is part of the button's text.
    QCOMPARE(saveButton, QString("&Save"));
    // The texts of all boxes shown are collected, so a question too many fails as surely as a
    // missing one.
    QStringList questions;
    for (const ShownBox &box : std::as_const(answerer.boxes))
        questions.append(box.text);
    QCOMPARE(questions, asked);
    QCOMPARE(chooser.fileName(), dir.filePath(nameAfter));
    // The chooser only settles on a name: even after Yes the folder holds the same three files,
    // and "new.mob" is not created.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), (QStringList{"a.mob", "b.mes", "noext"})); // nothing written
}

// These tests open real widgets, so they need a full QApplication, unlike tests that can run
// without a display.
QTEST_MAIN(TestCommonDialog)
#include "tst_commondialog.moc"
