// The main window and its controls against the table of design values.
#include "checkbox.h"
#include "frmskelder.h"
#include "layout.h"
#include "textbox.h"

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Lets a data table carry a pointer to a const control as a column, so that QFETCH hands each run
// the design entry itself.
Q_DECLARE_METATYPE(const layout::Control *)

namespace {

// The design gives a control one background colour, but Qt keeps it under different palette roles:
// Base for boxes that are typed into, Button for a push button, Window for the rest.
QPalette::ColorRole backgroundRole(layout::Kind kind)
{
    switch (kind) {
    case layout::Kind::TextBox:
    case layout::Kind::PasswordBox:
    case layout::Kind::MultiLineTextBox:
        return QPalette::Base;
    case layout::Kind::CommandButton:
        return QPalette::Button;
    default:
        return QPalette::Window;
    }
}

// Works from the background role, so that both colours of a control come from a matching pair: a
// PasswordBox gives Base and therefore Text.
QPalette::ColorRole foregroundRole(layout::Kind kind)
{
    switch (backgroundRole(kind)) {
    case QPalette::Base:
        return QPalette::Text;
    case QPalette::Button:
        return QPalette::ButtonText;
    default:
        return QPalette::WindowText;
    }
}

// Tries the widget classes in turn, because QWidget itself has no text. A widget of another class
// gives a null string, which compares equal to an empty one.
QString caption(const QWidget *widget)
{
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    if (auto *box = qobject_cast<const TextBox *>(widget))
        return box->text();
    return {};
}

} // namespace

// One window serves all the test functions. Qt Test runs the slots in the order of their
// declaration, so a function that types or moves the focus must leave intact the values that
// startsAsDesigned checks at the end.
class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void windowHasItsDesign();
    void controlMatchesDesign_data();
    void controlMatchesDesign();
    void tabVisitsControlsInDesignOrder();
    void tabLeavesEveryMultiLineBox_data();
    void tabLeavesEveryMultiLineBox();
    void menusHaveTheirCaptions();
    void inputSettingsShapeTyping();
    void startsAsDesigned();

private:
    // A new, empty folder, so the window starts without a settings file and lblCredits can be
    // expected empty.
    QTemporaryDir m_dir;
    frmSkelder *m_window = nullptr;
};

void TestLayout::initTestCase()
{
    m_window = new frmSkelder(m_dir.path());
    // Form_Load shows the window, so it has to come before the wait; the visibility and focus
    // checks further on need the window on screen.
    m_window->Form_Load();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestLayout::cleanupTestCase()
{
    delete m_window;
}

void TestLayout::windowHasItsDesign()
{
    const layout::Window &design = layout::mainWindow();
    QCOMPARE(m_window->windowTitle(), QString(" Velmora - Version 2.00"));
    // Measured on the central widget, so that the menu bar and the frame of the window system do
    // not count.
    QCOMPARE(m_window->centralWidget()->size(), QSize(712, 559));
    QCOMPARE(m_window->centralWidget()->palette().color(QPalette::Window), QColor(design.background));
    QVERIFY(!m_window->windowIcon().isNull());
    // value(0) gives an invalid size when the icon holds no picture, so the comparison fails
    // instead of reading past an empty list.
    QCOMPARE(m_window->windowIcon().availableSizes().value(0), QSize(32, 28));
    QVERIFY(m_window->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(m_window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(m_window->Picture1->pixmap().size(), QSize(450, 115));
    QVERIFY(m_window->Label2->text().contains("Velmora"));
    QVERIFY(m_window->Label2->text().contains("Tranvik"));
}

// Makes one row per control, named after it, so a failure names the control. The rows hold
// addresses, so the design table must outlive the last row.
void TestLayout::controlMatchesDesign_data()
{
    QTest::addColumn<const layout::Control *>("design");
    for (const layout::Control &control : layout::mainWindow().controls)
        QTest::newRow(control.name) << &control;
}

void TestLayout::controlMatchesDesign()
{
    QFETCH(const layout::Control *, design);
    // The search goes through all levels by object name, which is why the parent is checked
    // separately below.
    auto *widget = m_window->findChild<QWidget *>(design->name);
    QVERIFY(widget);

    // An empty container in the design means that the control lies directly on the client area.
    const QString container = *design->container ? QString(design->container) : QString("clientArea");
    QCOMPARE(widget->parentWidget()->objectName(), container);
    // Design units are divided by 15 to get pixels, and whole-number division drops the rest: a
    // left of 100 gives 6.
    QCOMPARE(widget->geometry(), QRect(design->left / 15, design->top / 15, design->width / 15, design->height / 15));
    QVERIFY(widget->isVisible());
    QVERIFY(widget->isEnabled());
    if (*design->caption)
        QCOMPARE(caption(widget), QString(design->caption));
    QCOMPARE(widget->toolTip(), QString(design->toolTip));
    // This asks whether the design sets a colour, not which one, so a control without one keeps
    // whatever its palette has and black is still compared.
    if (design->background)
        QCOMPARE(widget->palette().color(backgroundRole(design->kind)), QColor(*design->background));
    if (design->foreground)
        QCOMPARE(widget->palette().color(foregroundRole(design->kind)), QColor(*design->foreground));

    const QFont expected = layout::font(design->font);
    QCOMPARE(widget->font().family(), expected.family());
    QCOMPARE(widget->font().pointSizeF(), expected.pointSizeF());
    QCOMPARE(widget->font().weight(), expected.weight());
    // font() repeats the family that was asked for, while QFontInfo tells which one is really
    // used. Without Tahoma installed that would be a substitute, so the check is made only where
    // the family exists.
    if (design->font == layout::Font::Tahoma825 && QFontDatabase::hasFamily("Tahoma"))
        QCOMPARE(QFontInfo(widget->font()).family(), QString("Tahoma"));

    // A design length of 0 means no limit, which a QLineEdit expresses as the largest int; the
    // TextBox below reports the 0 itself.
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        QCOMPARE(edit->maxLength(), design->maxLength > 0 ? design->maxLength : std::numeric_limits<int>::max());
    if (auto *box = qobject_cast<TextBox *>(widget)) {
        QCOMPARE(box->maxLength(), design->maxLength);
        QCOMPARE(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(!box->isReadOnly());
    }
    // The kind is asked as well, because a QLabel may stand for a control that is not a label in
    // the design.
    if (auto *label = qobject_cast<QLabel *>(widget); label && design->kind == layout::Kind::Label) {
        QCOMPARE(label->alignment(), design->alignment);
        QCOMPARE(label->wordWrap(), design->wordWrap);
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    }
    // autoDefault is checked too, since Qt can turn it on by itself for a button inside a dialog.
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }
}

void TestLayout::tabVisitsControlsInDesignOrder()
{
    const QStringList expected{"txtUserName", "txtPassword", "txtMessage",   "txtSender",      "chkTone",    "chkFlash",
                               "cmdSend",     "txtStatus",   "cmdClearList", "cmdLoadMessage", "txtMobiles", "cmd"};
    QStringList order;
    // The order computed from the table is checked first, so a wrong table can be told from wrong
    // focus handling in the window.
    for (const layout::Control *c : layout::focusOrder(layout::mainWindow()))
        order << c->name;
    QCOMPARE(order, expected);

    QStringList visited;
    m_window->txtUserName->setFocus();
    // Focus arrives only when the window is active, so it is waited for; the loop below would
    // otherwise start from no focus widget.
    QTRY_VERIFY(m_window->txtUserName->hasFocus());
    for (int i = 0; i < expected.size(); ++i) {
        // The name is noted before Tab is pressed, so the twelve rounds cover the twelve controls,
        // and where the last Tab leads is not checked.
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(visited, expected);
}

void TestLayout::tabLeavesEveryMultiLineBox_data()
{
    QTest::addColumn<QString>("box");
    QTest::newRow("message") << "txtMessage";
    QTest::newRow("status") << "txtStatus";
    QTest::newRow("mobiles") << "txtMobiles";
}

void TestLayout::tabLeavesEveryMultiLineBox()
{
    QFETCH(QString, box);
    auto *text = m_window->findChild<TextBox *>(box);
    text->setFocus();
    QTRY_VERIFY(text->hasFocus());
    // A plain text edit normally takes Tab as a character, so the text must be unchanged as well
    // as the focus gone.
    const QString before = text->text();
    QTest::keyClick(text, Qt::Key_Tab);
    QVERIFY(!text->hasFocus());
    QCOMPARE(text->text(), before);
}

void TestLayout::menusHaveTheirCaptions()
{
    const QList<QAction *> bar = m_window->menuBar()->actions();
    QCOMPARE(bar.size(), 2);
    QCOMPARE(bar[0]->text(), QString("&File"));
    QCOMPARE(bar[1]->text(), QString("&Help"));
    // Help is an action in the bar itself, without a menu below it.
    QVERIFY(!bar[1]->menu());

    QStringList items;
    // Separators are written as "-", so that their places are compared along with the captions.
    // The ampersands count too, as text() keeps them.
    for (QAction *action : bar[0]->menu()->actions())
        items << (action->isSeparator() ? QString("-") : action->text());
    QCOMPARE(items,
             QStringList({"&Open a file of mobile  numbers", "Open a &message file", "-",
                          "&Save current mobile numbers", "S&ave current message", "-", "E&xit"}));
    for (QAction *action : bar[0]->menu()->actions())
        QVERIFY(action->shortcut().isEmpty());
}

void TestLayout::inputSettingsShapeTyping()
{
    QCOMPARE(m_window->txtPassword->echoMode(), QLineEdit::Password);
    m_window->txtPassword->clear();
    QTest::keyClicks(m_window->txtPassword, "abc");
    QCOMPARE(m_window->txtPassword->displayText(), QString("***"));
    m_window->txtPassword->clear();

    m_window->txtSender->clear();
    // Nineteen letters are typed and the first fifteen stay. The boxes are cleared afterwards
    // because the window is shared.
    QTest::keyClicks(m_window->txtSender, "ABCDEFGHIJKLMNOPQRS");
    QCOMPARE(m_window->txtSender->text(), QString("ABCDEFGHIJKLMNO"));
    m_window->txtSender->clear();
}

void TestLayout::startsAsDesigned()
{
    QCOMPARE(m_window->lblCharsLeft->text(), QString("160"));
    QCOMPARE(m_window->lblCredits->text(), QString());
    QCOMPARE(m_window->lblStatus->text(), QString());
    QCOMPARE(m_window->chkFlash->value(), 0);
    QCOMPARE(m_window->chkTone->value(), 0);
    QVERIFY(m_window->cmdSend->isEnabled());
    QCOMPARE(m_window->txtMessage->palette().color(QPalette::Base), QColor(192, 255, 192));
    // The timer already has its 10 seconds but must not run while nothing is being sent.
    QVERIFY(!m_window->timConnect->isActive());
    QCOMPARE(m_window->timConnect->interval(), 10000);
}

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
