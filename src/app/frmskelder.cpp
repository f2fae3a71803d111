#include "frmskelder.h"

#include "checkbox.h"
#include "layout.h"
#include "messagebox.h"
#include "textbox.h"

#include "common/statuspanel.h"
#include "common/textfile.h"
#include "settings/settingsfile.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <limits>

namespace {

const QString defaultHost = QStringLiteral("127.0.0.1");
const QString defaultPort = QStringLiteral("743");

void setColours(QWidget *widget, const layout::Control &design, QPalette::ColorRole backgroundRole,
                QPalette::ColorRole foregroundRole)
{
    QPalette palette = widget->palette();
    if (design.background)
        palette.setColor(backgroundRole, QColor(*design.background));
    if (design.foreground)
        palette.setColor(foregroundRole, QColor(*design.foreground));
    widget->setPalette(palette);
    if (design.background && backgroundRole == QPalette::Window)
        widget->setAutoFillBackground(true);
}

QWidget *createControl(const layout::Control &design, QWidget *container)
{
    using layout::Kind;
    const QString caption = QString::fromLatin1(design.caption);
    QWidget *widget = nullptr;
    switch (design.kind) {
    case Kind::PictureBox: {
        auto *picture = new QLabel(container);
        picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        picture->setAutoFillBackground(true);
        widget = picture;
        break;
    }
    case Kind::Frame: {
        auto *frame = new QFrame(container);
        frame->setFrameShape(QFrame::NoFrame);
        setColours(frame, design, QPalette::Window, QPalette::WindowText);
        widget = frame;
        break;
    }
    case Kind::Label: {
        auto *label = new QLabel(caption, container);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(design.alignment);
        label->setWordWrap(design.wordWrap);
        setColours(label, design, QPalette::Window, QPalette::WindowText);
        widget = label;
        break;
    }
    case Kind::TextBox:
    case Kind::PasswordBox: {
        auto *edit = new QLineEdit(container);
        edit->setMaxLength(design.maxLength > 0 ? design.maxLength : std::numeric_limits<int>::max());
        if (design.kind == Kind::PasswordBox) {
            edit->setEchoMode(QLineEdit::Password);
            edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
            edit->setAttribute(Qt::WA_InputMethodEnabled, false);
        }
        setColours(edit, design, QPalette::Base, QPalette::Text);
        widget = edit;
        break;
    }
    case Kind::MultiLineTextBox: {
        auto *box = new TextBox(container);
        box->setMaxLength(design.maxLength);
        setColours(box, design, QPalette::Base, QPalette::Text);
        widget = box;
        break;
    }
    case Kind::CheckBox: {
        auto *check = new CheckBox(caption, container);
        check->setBackgroundRole(QPalette::Window);
        setColours(check, design, QPalette::Window, QPalette::WindowText);
        widget = check;
        break;
    }
    case Kind::CommandButton: {
        auto *button = new QPushButton(caption, container);
        button->setAutoDefault(false);
        setColours(button, design, QPalette::Button, QPalette::ButtonText);
        widget = button;
        break;
    }
    }
    widget->setObjectName(QString::fromLatin1(design.name));
    widget->setGeometry(layout::pixels(design.left), layout::pixels(design.top), layout::pixels(design.width),
                        layout::pixels(design.height));
    widget->setFont(layout::font(design.font));
    if (*design.toolTip)
        widget->setToolTip(QString::fromLatin1(design.toolTip));
    return widget;
}

} // namespace

frmSkelder::frmSkelder(const QString &settingsFolder, QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                              | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_settingsFolder(settingsFolder)
{
    setObjectName(QStringLiteral("frmSkelder"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    buildControls();
    buildMenus();

    timConnect = new QTimer(this);
    timConnect->setObjectName(QStringLiteral("timConnect"));
    timConnect->setInterval(10000);
    timConnect->setSingleShot(true);
}

frmSkelder::~frmSkelder() = default;

void frmSkelder::buildControls()
{
    const layout::Window &design = layout::mainWindow();
    setWindowTitle(QString::fromLatin1(design.title));
    setWindowIcon(QIcon(QStringLiteral(":/velmora/icon.png")));

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, QColor(design.background));
    client->setPalette(palette);
    client->setAutoFillBackground(true);
    client->setFixedSize(layout::pixels(design.clientWidth), layout::pixels(design.clientHeight));
    setCentralWidget(client);

    QHash<QString, QWidget *> made;
    for (const layout::Control &control : design.controls) {
        QWidget *container = *control.container ? made.value(QString::fromLatin1(control.container)) : client;
        made.insert(QString::fromLatin1(control.name), createControl(control, container));
    }
    auto get = [&made](auto *&member, const char *name) {
        member = qobject_cast<std::remove_reference_t<decltype(member)>>(made.value(QString::fromLatin1(name)));
        Q_ASSERT(member);
    };
    get(Picture1, "Picture1");
    get(Frame1, "Frame1");
    get(Frame2, "Frame2");
    get(Label2, "Label2");
    get(Label3, "Label3");
    get(lblUserName, "lblUserName");
    get(txtUserName, "txtUserName");
    get(lblPassword, "lblPassword");
    get(txtPassword, "txtPassword");
    get(lblMobileNumbers, "lblMobileNumbers");
    get(txtMobiles, "txtMobiles");
    get(cmd, "cmd");
    get(lblMessage, "lblMessage");
    get(txtMessage, "txtMessage");
    get(lblChars, "lblChars");
    get(lblCharsLeft, "lblCharsLeft");
    get(chkFlash, "chkFlash");
    get(chkTone, "chkTone");
    get(cmdLoadMessage, "cmdLoadMessage");
    get(cmdClearList, "cmdClearList");
    get(lblSender, "lblSender");
    get(txtSender, "txtSender");
    get(cmdSend, "cmdSend");
    get(txtStatus, "txtStatus");
    get(lblStatus, "lblStatus");
    get(lblCredits, "lblCredits");

    Picture1->setPixmap(QPixmap(QStringLiteral(":/velmora/logo.png")));
    Picture1->installEventFilter(this);
    Label2->setText(layout::informationNotice());
    // A text box is drawn on top of a label whose box reaches into it.
    txtSender->raise();

    const auto order = layout::focusOrder(design);
    for (std::size_t i = 1; i < order.size(); ++i)
        setTabOrder(made.value(QString::fromLatin1(order[i - 1]->name)), made.value(QString::fromLatin1(order[i]->name)));

    resize(client->width(), client->height());
}

void frmSkelder::buildMenus()
{
    QMenu *mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    auto item = [this](QMenu *menu, const char *name, const QString &caption) {
        QAction *action = menu->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    mnuOpenTelephoneNumbers = item(mnuFile, "mnuOpenTelephoneNumbers", QStringLiteral("&Open a file of mobile  numbers"));
    mnuOpenAMessageFile = item(mnuFile, "mnuOpenAMessageFile", QStringLiteral("Open a &message file"));
    mnuFile->addSeparator()->setObjectName(QStringLiteral("mnusep"));
    mnuSavetelephonenumbers = item(mnuFile, "mnuSavetelephonenumbers", QStringLiteral("&Save current mobile numbers"));
    mnuSaveCurrentMessage = item(mnuFile, "mnuSaveCurrentMessage", QStringLiteral("S&ave current message"));
    mnuFile->addSeparator()->setObjectName(QStringLiteral("mnusep2"));
    mnuExit = item(mnuFile, "mnuExit", QStringLiteral("E&xit"));

    mnuHelp = menuBar()->addAction(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));

    connect(mnuExit, &QAction::triggered, this, &frmSkelder::mnuExit_Click);
    connect(mnuHelp, &QAction::triggered, this, &frmSkelder::mnuHelp_Click);
}

void frmSkelder::Form_Load()
{
    ReadSettings();
    if (blnFileExists) {
        lblCredits->setText(QString::number(lngCredits) + QStringLiteral(" Credits Remaining"));
    } else {
        m_strHost = defaultHost;
        m_strPort = defaultPort;
    }
    // The client area is fixed; the window around it is as tall as the menu bar makes it.
    resize(centralWidget()->width(), centralWidget()->height() + menuBar()->sizeHint().height());
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    activateWindow();
    txtUserName->setFocus(Qt::OtherFocusReason);
    blnConnected = false;
}

void frmSkelder::ReadSettings()
{
    const std::optional<QString> text = common::readTextFile(settings::filePath(m_settingsFolder));
    if (!text) {
        blnFileExists = false;
        return;
    }
    settings::Values values{ m_strHost, m_strPort, lngCredits };
    blnFileExists = settings::parse(*text, values);
    m_strHost = values.host;
    m_strPort = values.port;
    lngCredits = values.credits;
}

void frmSkelder::WriteSettings()
{
    // Atomic: a failed write leaves the previous file as it was. Failures are not reported.
    (void)common::writeTextFile(settings::filePath(m_settingsFolder), settings::format({ m_strHost, m_strPort, lngCredits }));
}

void frmSkelder::closeEvent(QCloseEvent *event)
{
    Form_Unload();
    event->accept();
}

void frmSkelder::Form_Unload()
{
    WriteSettings();
}

void frmSkelder::mnuExit_Click()
{
    close();
}

void frmSkelder::mnuHelp_Click()
{
    app::showMessage(this, QStringLiteral("Call Tranvik for free support on 0808 157 0192 in the UK or 448081570192 from abroad"));
}

void frmSkelder::addStatusEntry(const QString &entry)
{
    txtStatus->setText(common::addStatusEntry(entry, txtStatus->text()));
}

bool frmSkelder::eventFilter(QObject *watched, QEvent *event)
{
    return QMainWindow::eventFilter(watched, event);
}
