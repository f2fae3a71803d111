#include "frmskelder.h"

#include "builder.h"
#include "checkbox.h"
#include "commondialog.h"
#include "layout.h"
#include "messagebox.h"
#include "textbox.h"

#include "common/statuspanel.h"
#include "common/textfile.h"
#include "sending/sendtexts.h"
#include "sending/tcpclient.h"
#include "settings/location.h"
#include "settings/settingsfile.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <limits>

frmSkelder::frmSkelder(const QString &settingsFolder, QWidget *parent)
    : frmSkelder(settings::Location{settings::filePath(settingsFolder), QString()}, parent)
{
}

frmSkelder::frmSkelder(const settings::Location &settingsLocation, QWidget *parent)
    : QMainWindow(parent,
                  Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                      | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_settings(settingsLocation)
{
    setObjectName(QStringLiteral("frmSkelder"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    buildControls();
    buildMenus();

    sendSession = new sending::SendSession(this);
    sendSession->setObjectName(QStringLiteral("sendSession"));
    timConnect = sendSession->connectTimer();
    timConnect->setObjectName(QStringLiteral("timConnect"));
    tcpClient = sendSession->client();
    tcpClient->setObjectName(QStringLiteral("tcpClient"));
    CommonDialog1 = new CommonDialog(this);
    CommonDialog1->setObjectName(QStringLiteral("CommonDialog1"));

    connectHandlers();
}

void frmSkelder::connectHandlers()
{
    connect(mnuExit, &QAction::triggered, this, &frmSkelder::mnuExit_Click);
    connect(mnuHelp, &QAction::triggered, this, &frmSkelder::mnuHelp_Click);

    connect(txtMessage, &TextBox::changed, this, &frmSkelder::txtMessage_Change);
    connect(chkFlash, &QCheckBox::toggled, this, &frmSkelder::chkFlash_Click);
    connect(chkTone, &QCheckBox::toggled, this, &frmSkelder::chkTone_Click);
    connect(cmdClearList, &QPushButton::clicked, this, &frmSkelder::cmdClearList_Click);
    Picture1->installEventFilter(this);

    connect(cmdSend, &QPushButton::clicked, this, &frmSkelder::cmdSend_Click);
    using sending::SendSession;
    connect(sendSession, &SendSession::checked, this, &frmSkelder::ValidateInput);
    connect(sendSession, &SendSession::building, this, [this] { addStatusEntry(sending::text::building()); });
    connect(sendSession, &SendSession::composed, this, &frmSkelder::BuildRequest);
    connect(sendSession, &SendSession::connecting, this, [this] { addStatusEntry(sending::text::connecting()); });
    connect(sendSession, &SendSession::certificateQuestion, this, &frmSkelder::askAboutCertificate);
    connect(sendSession, &SendSession::certificateChanged, this,
            [this] { addStatusEntry(sending::text::changedCertificateWindowHint()); });
    connect(sendSession, &SendSession::encrypted, this,
            [this](const QString &version) { addStatusEntry(sending::text::encrypted(version)); });
    connect(sendSession, &SendSession::connected, this, &frmSkelder::tcpClient_Connect);
    connect(sendSession, &SendSession::dataReceived, this, &frmSkelder::tcpClient_DataArrival);
    connect(sendSession, &SendSession::progressLine, this, &frmSkelder::showProgressLine);
    connect(sendSession, &SendSession::connectionClosed, this, &frmSkelder::CloseConnection);
    connect(sendSession, &SendSession::resultLine, this, &frmSkelder::showResultLine);
    connect(sendSession, &SendSession::timedOut, this, &frmSkelder::timConnect_Timer);
    connect(sendSession, &SendSession::dropped, this, &frmSkelder::tcpClient_Close);
    connect(sendSession, &SendSession::ended, this, &frmSkelder::sendEnded);

    connect(cmd, &QPushButton::clicked, this, &frmSkelder::cmd_Click);
    connect(mnuOpenTelephoneNumbers, &QAction::triggered, this, &frmSkelder::mnuOpenTelephoneNumbers_Click);
    connect(mnuSavetelephonenumbers, &QAction::triggered, this, &frmSkelder::mnuSavetelephonenumbers_Click);
    connect(cmdLoadMessage, &QPushButton::clicked, this, &frmSkelder::cmdLoadMessage_Click);
    connect(mnuOpenAMessageFile, &QAction::triggered, this, &frmSkelder::mnuOpenAMessageFile_Click);
    connect(mnuSaveCurrentMessage, &QAction::triggered, this, &frmSkelder::mnuSaveCurrentMessage_Click);
}

frmSkelder::~frmSkelder() = default;

void frmSkelder::buildControls()
{
    const layout::Window &design = layout::mainWindow();
    setWindowTitle(QString::fromLatin1(design.title));
    setWindowIcon(windowIconImage());

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    client->setFixedSize(layout::pixels(design.clientWidth), layout::pixels(design.clientHeight));
    setCentralWidget(client);

    const QHash<QString, QWidget *> made = layout::build(design, client);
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
    Label2->setText(layout::informationNotice());
    // A text box is drawn on top of a label whose box reaches into it.
    txtSender->raise();
    nameControlsForScreenReaders();

    resize(client->width(), client->height());
}

void frmSkelder::buildMenus()
{
    QMenu *mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    auto item = [](QMenu *menu, const char *name, const QString &caption) {
        QAction *action = menu->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    mnuOpenTelephoneNumbers
        = item(mnuFile, "mnuOpenTelephoneNumbers", QStringLiteral("&Open a file of mobile  numbers"));
    mnuOpenAMessageFile = item(mnuFile, "mnuOpenAMessageFile", QStringLiteral("Open a &message file"));
    mnuFile->addSeparator()->setObjectName(QStringLiteral("mnusep"));
    mnuSavetelephonenumbers = item(mnuFile, "mnuSavetelephonenumbers", QStringLiteral("&Save current mobile numbers"));
    mnuSaveCurrentMessage = item(mnuFile, "mnuSaveCurrentMessage", QStringLiteral("S&ave current message"));
    mnuFile->addSeparator()->setObjectName(QStringLiteral("mnusep2"));
    mnuExit = item(mnuFile, "mnuExit", QStringLiteral("E&xit"));

    mnuHelp = menuBar()->addAction(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
}

void frmSkelder::Form_Load()
{
    ReadSettings();
    // The label shows the credits held once the file gave a count; without one it stays empty, as
    // without a file.
    if (m_creditsRead)
        lblCredits->setText(sending::text::creditsRemaining(QString::number(lngCredits)));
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
    // A value the file does not hold, or holds damaged, starts from its default, as without a file.
    const std::optional<QString> text = settings::readText(m_settings);
    blnFileExists = text.has_value();
    const settings::Start start = settings::startValues(
        text, {sending::defaultServer(), sending::defaultPort(), lngCredits, m_blnTls, m_trustedCertificate});
    m_strHost = start.values.host;
    m_strPort = start.values.port;
    lngCredits = start.values.credits;
    m_blnTls = start.values.tls;
    m_trustedCertificate = start.values.fingerprint;
    m_creditsRead = start.creditsRead;
}

void frmSkelder::WriteSettings()
{
    // Atomic: a failed write leaves the previous file as it was. The settings dialog says nothing of
    // a failure; the close that follows writes again and tells.
    (void)writeSettingsFile();
}

bool frmSkelder::writeSettingsFile(QString *problem)
{
    const QString path = m_settings.file;
    QString reason;
    if (settings::writeText(
            m_settings, settings::format({m_strHost, m_strPort, lngCredits, m_blnTls, m_trustedCertificate}), &reason))
        return true;
    if (problem)
        *problem = settings::writeProblem(path, reason);
    return false;
}

void frmSkelder::closeEvent(QCloseEvent *event)
{
    Form_Unload();
    event->accept();
}

void frmSkelder::Form_Unload()
{
    // The program closes all the same; the user learns where and why the settings were not kept.
    QString problem;
    if (!writeSettingsFile(&problem))
        app::showMessage(this, problem);
    // Closing ends the program at once, also in the middle of a send: the connection is dropped and
    // a send that waits for it stops waiting.
    m_closing = true;
    sendSession->abandon();
    resetPointer();
    endConnectionWait();
}

void frmSkelder::mnuExit_Click()
{
    close();
}

void frmSkelder::mnuHelp_Click()
{
    app::showMessage(
        this, QStringLiteral("Call Tranvik for free support on 0808 157 0192 in the UK or 448081570192 from abroad"));
}

void frmSkelder::addStatusEntry(const QString &entry)
{
    m_waitingEntries.append(entry);
    showWaitingEntries();
}

// A flood of progress lines reaches the panel in batches: every change of the panel has a cost of its
// own (the whole text is copied, the lines at the cursor are laid out), whether it brings one entry or
// hundreds, while a batch too large keeps the event thread away. The entries waiting go in before
// any other entry, when this many have gathered, and at the latest once the event thread is free
// again, before the panel is painted.
namespace {
constexpr qsizetype progressEntriesPerBatch = 500;
}

void frmSkelder::addProgressEntry(const QString &entry)
{
    m_waitingEntries.append(entry);
    if (m_waitingEntries.size() >= progressEntriesPerBatch) {
        showWaitingEntries();
        return;
    }
    if (!m_showScheduled) {
        m_showScheduled = true;
        QMetaObject::invokeMethod(this, &frmSkelder::showWaitingEntries, Qt::QueuedConnection);
    }
}

void frmSkelder::showWaitingEntries()
{
    m_showScheduled = false;
    if (m_waitingEntries.isEmpty())
        return;
    // Newest first: each entry, CR LF, the panel as it was, and one more CR LF for each entry; only the
    // new lines are laid out.
    const QString lineEnd = common::crlf.toString();
    QString before;
    qsizetype length = 0;
    for (const QString &entry : std::as_const(m_waitingEntries))
        length += entry.size() + lineEnd.size();
    before.reserve(length);
    for (auto entry = m_waitingEntries.crbegin(); entry != m_waitingEntries.crend(); ++entry) {
        before += *entry;
        before += lineEnd;
    }
    const int added = int(m_waitingEntries.size());
    m_waitingEntries.clear();

    const int excess = m_statusEntries + added - common::statusPanelEntries;
    if (excess <= 0 || excess > m_statusEntries) {
        txtStatus->surroundText(before, lineEnd.repeated(added));
        m_statusEntries += added;
        trimStatusPanel();
        return;
    }
    // The panel is full, or nearly: the old entries that the new ones push out go first, and the line
    // ends at the bottom grow only by what the panel gains, so an entry in a flood costs one paragraph
    // added and one removed.
    const bool hadNote = m_droppedEntries > 0;
    const int lineEndsBefore = m_statusEntries + (hadNote ? 1 : 0);
    m_droppedEntries += excess;
    txtStatus->replaceParagraphs(m_statusEntries - excess, excess + (hadNote ? 1 : 0),
                                 common::droppedEntriesText(m_droppedEntries) + lineEnd);
    m_statusEntries = common::statusPanelEntries;
    txtStatus->surroundText(before, lineEnd.repeated(m_statusEntries + 1 - lineEndsBefore));
}

// The entries beyond the panel's limit go together. The note about them is the bottom entry and
// stands for one.
void frmSkelder::trimStatusPanel()
{
    const int excess = m_statusEntries - common::statusPanelEntries;
    if (excess <= 0)
        return;
    const bool hadNote = m_droppedEntries > 0;
    m_droppedEntries += excess;
    txtStatus->replaceParagraphs(common::statusPanelEntries, excess + (hadNote ? 1 : 0),
                                 common::droppedEntriesText(m_droppedEntries) + common::crlf.toString());
    txtStatus->chopLineEnds(hadNote ? excess : excess - 1);
    m_statusEntries = common::statusPanelEntries;
}

void frmSkelder::setBusyPointer()
{
    if (m_busy)
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    m_busy = true;
}

void frmSkelder::resetPointer()
{
    if (!m_busy)
        return;
    QGuiApplication::restoreOverrideCursor();
    m_busy = false;
}

bool frmSkelder::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Picture1 && event->type() == QEvent::MouseButtonDblClick
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        Picture1_DblClick();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
