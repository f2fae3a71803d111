// The connection settings dialog, reached the only way a user can: a double click on the logo and
// Yes to the question. What Ok, Cancel, Esc, the close box and Enter do to the main window's server
// and port and to the settings file, and the dialog's controls against their table of design values.
#include "checkbox.h"
#include "frmsettings.h"
#include "frmskelder.h"
#include "layout.h"

#include "filesizelimit.h"
#include "modalanswer.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>
#include <memory>

// Exercises the settings dialog through a real main window, using simulated mouse and key input. A
// typical test has startWindow write a settings file into a temporary directory and start the
// window on it. It then installs a SettingsDriver with a callback that acts inside the dialog, and
// finally calls openFromLogo. The driver must exist before that double click, because the question
// and the dialog run while openFromLogo is still on the stack. The callbacks copy what they see
// into locals, which are compared afterwards with the window's fields and the bytes of the file.
// controlMatchesDesign is the exception: it builds the dialog directly and checks one control per
// row against the layout table.
Q_DECLARE_METATYPE(const layout::Control *)

namespace {

const QString question = QStringLiteral("Are you sure you wish to change the connection settings.");

// Answers the question with `answer` and hands each settings dialog that opens to `onDialog`, once.
// A dialog that onDialog leaves open is cancelled and counted, so a mistake fails instead of hanging.
class SettingsDriver : public ModalAnswerer
{
public:
    // The callback runs inside openFromLogo, so lambdas may capture a test's locals by reference
    // as long as those locals are declared before the driver.
    SettingsDriver(QMessageBox::StandardButton answer, std::function<void(frmSettings &)> onDialog)
        : ModalAnswerer(answer)
    {
        answerDialogs<frmSettings>(std::move(onDialog));
    }
};

// A file that cannot be opened yields "<missing>" rather than an empty array, so a comparison can
// tell a lost file from an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Replaces a box's text from the keyboard; "" empties it. Characters beyond ASCII arrive as a
// keyboard layout would send them: no key code of their own, just the text.
void retype(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    // Ctrl+A selects the old text, so the first character typed replaces all of it. With an empty
    // `text` no character follows, which is why Delete has to remove the selection in that case.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    // The loop goes by UTF-16 unit, so a character outside the basic plane would arrive as two
    // separate events. In "gw-ü.example" just the ü takes the sendKeyEvent branch.
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(edit, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Server first, then port: the same order as the `typed` column and the strHost/strPort lists, so
// the lists can be compared directly.
QStringList shown(const frmSettings &dialog)
{
    return {dialog.txtServer->text(), dialog.txtPort->text()};
}

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // Qt Test runs a test slot once per row of the matching _data slot and calls cleanup after
    // each row, so every row gets its own directory and window.
    void asksBeforeOpening_data();
    void asksBeforeOpening();
    void okStoresBothTextsAndWritesFile_data();
    void okStoresBothTextsAndWritesFile();
    void leavingWithoutOkChangesNothing_data();
    void leavingWithoutOkChangesNothing();
    void enterPressesNothing_data();
    void enterPressesNothing();
    void checkBoxRoundTripsEncryption_data();
    void checkBoxRoundTripsEncryption();
    void opensAsDesigned();
    void controlMatchesDesign_data();
    void controlMatchesDesign();

private:
    // The returned reference is valid until cleanup. A second call needs a cleanup first, since
    // both owning pointers are simply overwritten.
    frmSkelder &startWindow(const QByteArray &ini);
    void openFromLogo();
    // Dereferences m_dir, so it may be called just between startWindow and cleanup.
    QString iniPath() const { return m_dir->filePath("velmora.ini"); }

    // Both pointers are owned by the test object, set by startWindow and reset to null by cleanup.
    QTemporaryDir *m_dir = nullptr;
    frmSkelder *m_window = nullptr;
};

void TestSettingsDialog::initTestCase()
{
    static_cast<void>(layout::font(layout::Font::Default)); // loads Tahoma where the system has it
}

// Also runs after a failed comparison has left the test early. The window goes before the
// directory it was given, because deleting the QTemporaryDir removes the files. The pointers are
// nulled since checkBoxRoundTripsEncryption calls this itself and Qt Test then calls it again;
// deleting null does nothing.
void TestSettingsDialog::cleanup()
{
    delete m_window;
    m_window = nullptr;
    delete m_dir;
    m_dir = nullptr;
}

// ini "<none>": no settings file at all.
frmSkelder &TestSettingsDialog::startWindow(const QByteArray &ini)
{
    m_dir = new QTemporaryDir;
    if (ini != "<none>") {
        // Opened without the Text flag, so the bytes, line endings included, reach the disk
        // exactly as the row gives them. The file closes at the end of this block, which flushes
        // it before the window is built.
        QFile file(iniPath());
        if (file.open(QIODevice::WriteOnly))
            file.write(ini);
    }
    m_window = new frmSkelder(m_dir->path());
    m_window->Form_Load();
    // The result is dropped on purpose: a platform that never reports exposure does not fail the
    // test here.
    static_cast<void>(QTest::qWaitForWindowExposed(m_window));
    return *m_window;
}

void TestSettingsDialog::openFromLogo()
{
    // The point is relative to Picture1. The call returns after the question and any dialog have
    // closed, so results can be checked right after it.
    QTest::mouseDClick(m_window->Picture1, Qt::LeftButton, {}, QPoint(40, 40));
}

void TestSettingsDialog::asksBeforeOpening_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<int>("dialogs");

    QTest::newRow("Yes opens the dialog") << QMessageBox::Yes << 1;
    QTest::newRow("No opens nothing") << QMessageBox::No << 0;
}

void TestSettingsDialog::asksBeforeOpening()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(int, dialogs);
    // Port first and no final line break, whereas a saved file has S, P, C order and ends in CRLF.
    // A needless rewrite would therefore change the bytes even if every value stayed the same.
    const QByteArray ini("P:7000\r\nS:gw.example\r\nC:42");
    frmSkelder &w = startWindow(ini);

    // In the No row this callback must not run at all, which the dialogsOpened count of 0
    // confirms.
    SettingsDriver driver(answer, [](frmSettings &dialog) { dialog.reject(); });
    openFromLogo();

    QCOMPARE(driver.boxes.size(), 1);
    const ShownBox &asked = driver.boxes.at(0);
    QCOMPARE(asked.text, question);
    QCOMPARE(asked.title, QString("Connection Settings"));
    QCOMPARE(asked.buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    QCOMPARE(asked.defaultButton, QMessageBox::Yes);
    QVERIFY(!asked.hasIcon);
    QCOMPARE(driver.dialogsOpened, dialogs);
    QCOMPARE(driver.strangers, QStringList());
    // The dialog is a child of the main window, so one that was merely hidden would still be found
    // here.
    QCOMPARE(w.findChildren<frmSettings *>().size(), 0); // unloaded, not hidden
    QCOMPARE(QStringList({w.strHost(), w.strPort()}), QStringList({"gw.example", "7000"}));
    QCOMPARE(readAll(iniPath()), ini);
}

void TestSettingsDialog::okStoresBothTextsAndWritesFile_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("shownOnOpening");
    QTest::addColumn<QStringList>("typed"); // server, port; "<keep>" leaves a box as it opened
    // The exact bytes expected in the file after Ok, in the program's own order and line endings.
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<bool>("writeFails");

    const QByteArray ini("P:7000\r\nS:gw.example\r\nC:42"); // not as the program writes it
    const QStringList current{"gw.example", "7000"};
    QTest::newRow("both changed") << ini << current << QStringList{"sms.example.net", "8080"}
                                  << QByteArray("S:sms.example.net\r\nP:8080\r\nC:42\r\n") << false;
    QTest::newRow("unchanged: file still rewritten") << ini << current << QStringList{"<keep>", "<keep>"}
                                                     << QByteArray("S:gw.example\r\nP:7000\r\nC:42\r\n") << false;
    // With no file to load, the boxes show the built-in server and port, and Ok creates the file
    // with a credit count of 0.
    QTest::newRow("first start: defaults written")
        << QByteArray("<none>") << QStringList{"127.0.0.1", "743"} << QStringList{"<keep>", "<keep>"}
        << QByteArray("S:127.0.0.1\r\nP:743\r\nC:0\r\n") << false;
    QTest::newRow("both emptied") << ini << current << QStringList{"", ""} << QByteArray("S:\r\nP:\r\nC:42\r\n")
                                  << false;
    QTest::newRow("blank-padded kept as typed") << ini << current << QStringList{"  gw.example ", " 7000  "}
                                                << QByteArray("S:  gw.example \r\nP: 7000  \r\nC:42\r\n") << false;
    // The port is handled as text from box to file, so letters pass through unchanged.
    QTest::newRow("port that is no number") << ini << current << QStringList{"<keep>", "seven"}
                                            << QByteArray("S:gw.example\r\nP:seven\r\nC:42\r\n") << false;
    // The ü is two bytes in this UTF-8 literal but the single byte FC in the expected file.
    QTest::newRow("server in the code page")
        << ini << current << QStringList{QString::fromUtf8("gw-\xC3\xBC.example"), "<keep>"}
        << QByteArray("S:gw-\xFC.example\r\nP:7000\r\nC:42\r\n") << false;
    QTest::newRow("negative credits kept")
        << QByteArray("S:h\r\nP:1\r\nC:-5\r\n") << QStringList{"h", "1"} << QStringList{"h2", "<keep>"}
        << QByteArray("S:h2\r\nP:1\r\nC:-5\r\n") << false;
    // Here `written` is the original `ini`: a failed save must leave the old file whole, while the
    // window's fields take the typed values.
    QTest::newRow("file cannot be written: window keeps the new values")
        << ini << current << QStringList{"new.example", "8080"} << ini << true;
}

void TestSettingsDialog::okStoresBothTextsAndWritesFile()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, shownOnOpening);
    QFETCH(QStringList, typed);
    QFETCH(QByteArray, written);
    QFETCH(bool, writeFails);
    frmSkelder &w = startWindow(ini);

    QStringList opened;
    {
        // `opened` is captured by reference and filled before anything is typed, so it holds what
        // the dialog showed on opening.
        SettingsDriver driver(QMessageBox::Yes, [&](frmSettings &dialog) {
            opened = shown(dialog);
            if (typed.at(0) != "<keep>")
                retype(dialog.txtServer, typed.at(0));
            if (typed.at(1) != "<keep>")
                retype(dialog.txtPort, typed.at(1));
            // A pointer lets the limit exist in just the failing row. It is released when the
            // callback returns, so it covers the save made by the Ok click and nothing later.
            std::unique_ptr<FileSizeLimit> limit;
            if (writeFails)
                limit = std::make_unique<FileSizeLimit>(8);
            QTest::mouseClick(dialog.cmdOK, Qt::LeftButton);
        });
        openFromLogo();
        QCOMPARE(driver.dialogsOpened, 1);
        // Zero means the click on Ok closed the dialog; otherwise the driver would have had to
        // cancel it.
        QCOMPARE(driver.dialogsLeftOpen, 0);
        QCOMPARE(driver.boxes.size(), 1); // and nothing said about the file
    }
    QCOMPARE(opened, shownOnOpening);
    // Resolves "<keep>" to the opening text. For typed {"<keep>", "seven"} over {"gw.example",
    // "7000"} this gives {"gw.example", "seven"}.
    const QStringList stored{typed.at(0) == "<keep>" ? shownOnOpening.at(0) : typed.at(0),
                             typed.at(1) == "<keep>" ? shownOnOpening.at(1) : typed.at(1)};
    QCOMPARE(QStringList({w.strHost(), w.strPort()}), stored);
    QCOMPARE(readAll(iniPath()), written);

    // The next opening starts from the stored values.
    SettingsDriver again(QMessageBox::Yes, [&](frmSettings &dialog) {
        opened = shown(dialog);
        dialog.cmdCancel->click();
    });
    openFromLogo();
    QCOMPARE(again.dialogsOpened, 1);
    // In the failing-write row this also shows that the dialog reads the window's fields: the file
    // still says gw.example, yet new.example must appear.
    QCOMPARE(opened, stored);
}

void TestSettingsDialog::leavingWithoutOkChangesNothing_data()
{
    // The strings select a branch in the test below. Whatever is not "cancel" or "close" is
    // treated as an Esc case.
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel button") << "cancel";
    QTest::newRow("Esc in the server box") << "esc server";
    QTest::newRow("Esc in the port box") << "esc port";
    QTest::newRow("Esc on the Ok button") << "esc ok";
    QTest::newRow("close box") << "close";
}

void TestSettingsDialog::leavingWithoutOkChangesNothing()
{
    QFETCH(QString, how);
    const QByteArray ini("P:7000\r\nS:gw.example\r\nC:42");
    frmSkelder &w = startWindow(ini);
    w.setStrHost("from code"); // the dialog shows the fields, not the file

    QStringList opened;
    {
        SettingsDriver driver(QMessageBox::Yes, [&](frmSettings &dialog) {
            opened = shown(dialog);
            // A child gets real keyboard focus once its window is active, so this wait comes
            // before the typing.
            static_cast<void>(QTest::qWaitForWindowActive(&dialog));
            retype(dialog.txtServer, "changed.example");
            retype(dialog.txtPort, "1");
            if (how == "cancel") {
                QTest::mouseClick(dialog.cmdCancel, Qt::LeftButton);
            } else if (how == "close") {
                dialog.close();
            } else {
                // The casts give the conditional operator one common type, as a line edit and a
                // button are different pointer types. "esc ok" is the final fallback.
                QWidget *target = how == "esc server" ? static_cast<QWidget *>(dialog.txtServer)
                    : how == "esc port"               ? static_cast<QWidget *>(dialog.txtPort)
                                                      : static_cast<QWidget *>(dialog.cmdOK);
                target->setFocus();
                // Sent to the control rather than the dialog, so the test covers the path a key
                // takes from the focused child upwards.
                QTest::keyClick(target, Qt::Key_Escape);
            }
        });
        openFromLogo();
        QCOMPARE(driver.dialogsOpened, 1);
        QCOMPARE(driver.dialogsLeftOpen, 0);
    }

    // A mix of sources: the host was set in code after loading, the port came from the file.
    const QStringList before{"from code", "7000"};
    QCOMPARE(opened, before);
    QCOMPARE(QStringList({w.strHost(), w.strPort()}), before);
    QCOMPARE(readAll(iniPath()), ini);

    // Nothing typed before is kept: the next opening starts again from the fields.
    SettingsDriver again(QMessageBox::Yes, [&](frmSettings &dialog) {
        opened = shown(dialog);
        dialog.cmdCancel->click();
    });
    openFromLogo();
    QCOMPARE(opened, before);
    QCOMPARE(readAll(iniPath()), ini);
}

void TestSettingsDialog::enterPressesNothing_data()
{
    QTest::addColumn<QString>("control");
    // Keys are stored as int and cast back to Qt::Key when sent. Return and keypad Enter have
    // different codes, hence a row for each.
    QTest::addColumn<int>("key");
    QTest::newRow("Return in the server box") << "txtServer" << int(Qt::Key_Return);
    QTest::newRow("keypad Enter in the server box") << "txtServer" << int(Qt::Key_Enter);
    QTest::newRow("Return in the port box") << "txtPort" << int(Qt::Key_Return);
    QTest::newRow("Return on the Ok button") << "cmdOK" << int(Qt::Key_Return);
    QTest::newRow("Return on the Cancel button") << "cmdCancel" << int(Qt::Key_Return);
}

void TestSettingsDialog::enterPressesNothing()
{
    QFETCH(QString, control);
    QFETCH(int, key);
    const QByteArray ini("P:7000\r\nS:gw.example\r\nC:42");
    frmSkelder &w = startWindow(ini);

    // Starts false, so a callback that never ran fails the check below.
    bool openAfterEnter = false;
    QStringList afterEnter;
    SettingsDriver driver(QMessageBox::Yes, [&](frmSettings &dialog) {
        static_cast<void>(QTest::qWaitForWindowActive(&dialog));
        // Makes a wrongly triggered Ok visible: it would put typed.example into the window and the
        // file. A wrongly triggered Cancel shows up as a closed dialog instead.
        retype(dialog.txtServer, "typed.example");
        // Looked up by object name, so the `control` column must match the names given to the
        // widgets.
        auto *target = dialog.findChild<QWidget *>(control);
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
        // Lets queued events run before visibility is read, so a close that was merely posted is
        // not missed.
        QCoreApplication::processEvents();
        openAfterEnter = dialog.isVisible();
        afterEnter = shown(dialog);
        dialog.cmdCancel->click();
    });
    openFromLogo();

    QCOMPARE(driver.dialogsOpened, 1);
    QVERIFY(openAfterEnter);
    QCOMPARE(afterEnter, QStringList({"typed.example", "7000"}));
    QCOMPARE(QStringList({w.strHost(), w.strPort()}), QStringList({"gw.example", "7000"}));
    QCOMPARE(readAll(iniPath()), ini);
}

void TestSettingsDialog::checkBoxRoundTripsEncryption_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("click");
    QTest::addColumn<QByteArray>("written");

    // Already in the order and form the program saves, so Ok with nothing changed must reproduce
    // it exactly.
    const QByteArray plain("S:gw.example\r\nP:7000\r\nC:42\r\n");
    // 'x' is hex 78, so this is "78" repeated 32 times with colons between, 95 characters after
    // the prefix.
    const QByteArray fingerprint = "F:SHA256:" + QByteArray(32, 'x').toHex(':').toUpper() + "\r\n";
    QTest::newRow("plain, left alone: the file of old, byte for byte") << plain << 0 << false << plain;
    QTest::newRow("plain, ticked: T:1 written") << plain << 0 << true << plain + "T:1\r\n";
    QTest::newRow("TLS, left alone") << plain + "T:1\r\n" << 1 << false << plain + "T:1\r\n";
    QTest::newRow("TLS, unticked: the line goes") << plain + "T:1\r\n" << 1 << true << plain;
    // Ok confirms the gateway anew: the next encrypted send asks about its certificate again.
    QTest::newRow("Ok forgets a trusted certificate")
        << plain + "T:1\r\n" + fingerprint << 1 << false << plain + "T:1\r\n";
}

void TestSettingsDialog::checkBoxRoundTripsEncryption()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, shown);
    QFETCH(bool, click);
    QFETCH(QByteArray, written);
    frmSkelder &w = startWindow(ini);

    // Neither 0 nor 1, so it cannot match an expected value if the callback never runs.
    int opened = -1;
    SettingsDriver driver(QMessageBox::Yes, [&](frmSettings &dialog) {
        opened = dialog.chkTls->value();
        if (click)
            QTest::mouseClick(dialog.chkTls, Qt::LeftButton);
        QTest::mouseClick(dialog.cmdOK, Qt::LeftButton);
    });
    openFromLogo();
    QCOMPARE(driver.dialogsOpened, 1);
    QCOMPARE(opened, shown);
    QCOMPARE(readAll(iniPath()), written);
    // The expected flag is derived from the expected file: a T:1 line means encryption is on, its
    // absence means off.
    QCOMPARE(w.blnTls(), written.contains("T:1"));

    // A window started from the file written shows the same choice.
    cleanup();
    // `w` refers to the window just deleted and must not be used from here on. The new window gets
    // a fresh directory holding the expected bytes.
    startWindow(written);
    SettingsDriver again(QMessageBox::Yes, [&](frmSettings &dialog) {
        opened = dialog.chkTls->value();
        dialog.cmdCancel->click();
    });
    openFromLogo();
    QCOMPARE(opened, written.contains("T:1") ? 1 : 0);
}

void TestSettingsDialog::opensAsDesigned()
{
    frmSkelder &w = startWindow("<none>");
    // Rendered to an image because QIcon has no equality operator; the comparison is by pixels.
    const QImage mainIcon = w.windowIcon().pixmap(32).toImage();

    // Snapshot taken while the dialog exists, since it is gone by the time the checks run. Several
    // defaults, such as NonModal, the null owner and the offset of 99, are values the checks
    // reject.
    struct Seen {
        QString title;
        QSize size, minimum, maximum;
        QColor background;
        bool sameIcon = false;
        Qt::WindowFlags flags;
        Qt::WindowType type = Qt::Widget;
        Qt::WindowModality modality = Qt::NonModal;
        QWidget *owner = nullptr;
        QPoint centreOffset{99, 99};
        QString focusAtStart;
        QStringList tabOrder;
    } seen;
    SettingsDriver driver(QMessageBox::Yes, [&](frmSettings &dialog) {
        seen.title = dialog.windowTitle();
        seen.size = dialog.size();
        seen.minimum = dialog.minimumSize();
        seen.maximum = dialog.maximumSize();
        seen.background = dialog.palette().color(QPalette::Window);
        // The null test keeps two missing icons from counting as equal.
        seen.sameIcon = dialog.windowIcon().pixmap(32).toImage() == mainIcon && !mainIcon.isNull();
        seen.flags = dialog.windowFlags();
        seen.type = dialog.windowType();
        seen.modality = dialog.windowModality();
        seen.owner = dialog.parentWidget();
        seen.centreOffset = dialog.frameGeometry().center() - w.frameGeometry().center();
        static_cast<void>(QTest::qWaitForWindowActive(&dialog));
        if (QWidget *focus = QApplication::focusWidget())
            seen.focusAtStart = focus->objectName();
        // Five controls, six steps: each step records the focus before pressing Tab, so the sixth
        // entry proves that the order wraps back to the server box. If focus is lost the list
        // stays short and the comparison fails.
        for (int i = 0; i < 6; ++i) {
            QWidget *focus = QApplication::focusWidget();
            if (!focus)
                break;
            seen.tabOrder << focus->objectName();
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        dialog.cmdCancel->click();
    });
    openFromLogo();

    QCOMPARE(driver.dialogsOpened, 1);
    QCOMPARE(seen.title, QString(" Server & Port"));
    // The design values are divided by 15 to get pixels: 2715 gives 181 and 2295 gives 153.
    QCOMPARE(seen.size, QSize(2715 / 15, 2295 / 15));
    QCOMPARE(seen.minimum, seen.size); // fixed: the user cannot resize it
    QCOMPARE(seen.maximum, seen.size);
    QCOMPARE(seen.background, QColor(224, 224, 224));
    QVERIFY(seen.sameIcon);
    QCOMPARE(seen.type, Qt::Dialog);
    QVERIFY(!(seen.flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(seen.flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(seen.flags & Qt::WindowCloseButtonHint);
    // Window-modal and application-modal are both accepted.
    QVERIFY(seen.modality != Qt::NonModal);
    QCOMPARE(seen.owner, static_cast<QWidget *>(&w));
    // Centres are whole pixels, so odd and even frame sizes can differ by one after rounding.
    QVERIFY2(
        qAbs(seen.centreOffset.x()) <= 1 && qAbs(seen.centreOffset.y()) <= 1,
        qPrintable(QStringLiteral("centre is off by %1, %2").arg(seen.centreOffset.x()).arg(seen.centreOffset.y())));
    QCOMPARE(seen.focusAtStart, QString("txtServer"));
    QCOMPARE(seen.tabOrder, QStringList({"txtServer", "txtPort", "chkTls", "cmdOK", "cmdCancel", "txtServer"}));
}

void TestSettingsDialog::controlMatchesDesign_data()
{
    QTest::addColumn<const layout::Control *>("design");
    // Each row stores the address of a table entry, so the table has to outlive this function. The
    // loop binds by reference for the same reason: a copy's address would dangle.
    for (const layout::Control &control : layout::settingsDialog().controls)
        QTest::newRow(control.name) << &control;
}

void TestSettingsDialog::controlMatchesDesign()
{
    QFETCH(const layout::Control *, design);
    frmSkelder &w = startWindow("S:gw.example\r\nP:7000\r\nC:1\r\n");
    // Built on the stack with show(), so no driver is needed. It is destroyed when the test
    // returns, before cleanup deletes the window that is its parent.
    frmSettings dialog(w);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    auto *widget = dialog.findChild<QWidget *>(design->name);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget(), static_cast<QWidget *>(&dialog));
    // Each value is divided separately as an integer, so fractions of a pixel are dropped.
    QCOMPARE(widget->geometry(), QRect(design->left / 15, design->top / 15, design->width / 15, design->height / 15));
    QVERIFY(widget->isVisible());
    QVERIFY(widget->isEnabled());

    const QFont font = widget->font();
    // QFont reports the font that was asked for and QFontInfo the one actually used, so the latter
    // is checked just where Tahoma is installed.
    if (design->font == layout::Font::Tahoma975Bold) {
        QCOMPARE(font.family(), QString("Tahoma"));
        QCOMPARE(font.pointSizeF(), 9.75);
        QCOMPARE(font.weight(), QFont::Bold);
        QCOMPARE(QList<bool>({font.italic(), font.underline(), font.strikeOut()}), QList<bool>({false, false, false}));
        if (QFontDatabase::hasFamily("Tahoma"))
            QCOMPARE(QFontInfo(font).family(), QString("Tahoma"));
    } else {
        QCOMPARE(font, QApplication::font());
    }

    if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->text(), QString(design->caption));
        QCOMPARE(label->palette().color(QPalette::Window), QColor(224, 224, 224));
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        // The box of the same row is drawn over the label's right end.
        QWidget *box = dialog.childAt(widget->geometry().right() - 2, widget->geometry().center().y());
        // childAt returns the topmost child at a point two pixels inside the label's right edge.
        // If the box did not cover that spot the label itself would come back, and the name check
        // would fail.
        QVERIFY(box);
        QCOMPARE(box->objectName(), QString(design->name) == "lbServer" ? QString("txtServer") : QString("txtPort"));
    } else if (auto *check = qobject_cast<CheckBox *>(widget)) {
        QCOMPARE(check->text(), QString(design->caption));
        QCOMPARE(check->value(), 0); // the file names no encryption
        QCOMPARE(check->palette().color(QPalette::Window), QColor(224, 224, 224));
    } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QCOMPARE(button->text(), QString(design->caption));
        // Default and autoDefault are what let Enter press a button in a QDialog;
        // enterPressesNothing relies on both being off.
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        // QLineEdit limits text to 32767 characters by default, so the dialog has to raise the
        // limit explicitly.
        QCOMPARE(edit->maxLength(), std::numeric_limits<int>::max());
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        QCOMPARE(edit->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
        QCOMPARE(edit->text(), QString(design->name) == "txtServer" ? QString("gw.example") : QString("7000"));
    } else {
        // A new kind of control in the layout table fails here until it has a branch of its own.
        QFAIL("a control of an unexpected kind");
    }
}

// Supplies main() with a QApplication, which the widgets need. The moc include that follows is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
