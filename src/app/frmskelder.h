// The main window: the program itself. It keeps the shared state of a run in six fields and holds
// every control; each handler reads the controls, calls the program's pure rules and writes back.
#pragma once

#include "sending/sendsession.h"
#include "settings/location.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <optional>

class CheckBox;
class CommonDialog;
class QAction;
class QEventLoop;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TextBox;
namespace sending {
class TcpClient;
}

class frmSkelder : public QMainWindow
{
    Q_OBJECT

public:
    // The settings file lives in settingsFolder: the executable's folder, or a test's own.
    explicit frmSkelder(const QString &settingsFolder, QWidget *parent = nullptr);
    // The settings file lives where settings::locate put it (see settings/location.h).
    explicit frmSkelder(const settings::Location &settingsLocation, QWidget *parent = nullptr);
    ~frmSkelder() override;

    void Form_Load();

    [[nodiscard]] QString strHost() const { return m_strHost; }
    void setStrHost(const QString &host) { m_strHost = host; }
    [[nodiscard]] QString strPort() const { return m_strPort; }
    void setStrPort(const QString &port) { m_strPort = port; }
    // The connection to the gateway is encrypted (the settings file's "T:1").
    [[nodiscard]] bool blnTls() const { return m_blnTls; }
    void setBlnTls(bool tls) { m_blnTls = tls; }
    // The SHA-256 fingerprint of the certificate trusted without an authority ("F:"), or empty.
    [[nodiscard]] QByteArray trustedCertificate() const { return m_trustedCertificate; }
    void forgetTrustedCertificate() { m_trustedCertificate.clear(); }
    void ReadSettings();
    void WriteSettings();

    // Controls, public so that the dialog and the tests reach them by their names.
    QLabel *Picture1 = nullptr;
    QFrame *Frame1 = nullptr;
    QFrame *Frame2 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *lblUserName = nullptr;
    QLineEdit *txtUserName = nullptr;
    QLabel *lblPassword = nullptr;
    QLineEdit *txtPassword = nullptr;
    QLabel *lblMobileNumbers = nullptr;
    TextBox *txtMobiles = nullptr;
    QPushButton *cmd = nullptr;
    QLabel *lblMessage = nullptr;
    TextBox *txtMessage = nullptr;
    QLabel *lblChars = nullptr;
    QLabel *lblCharsLeft = nullptr;
    CheckBox *chkFlash = nullptr;
    CheckBox *chkTone = nullptr;
    QPushButton *cmdLoadMessage = nullptr;
    QPushButton *cmdClearList = nullptr;
    QLabel *lblSender = nullptr;
    QLineEdit *txtSender = nullptr;
    QPushButton *cmdSend = nullptr;
    TextBox *txtStatus = nullptr;
    QLabel *lblStatus = nullptr;
    QLabel *lblCredits = nullptr;
    // The send, with the connection and the time-out timer it drives.
    sending::SendSession *sendSession = nullptr;
    QTimer *timConnect = nullptr;
    sending::TcpClient *tcpClient = nullptr;
    CommonDialog *CommonDialog1 = nullptr;

    QAction *mnuOpenTelephoneNumbers = nullptr;
    QAction *mnuOpenAMessageFile = nullptr;
    QAction *mnuSavetelephonenumbers = nullptr;
    QAction *mnuSaveCurrentMessage = nullptr;
    QAction *mnuExit = nullptr;
    QAction *mnuHelp = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void nameControlsForScreenReaders();
    void connectHandlers();
    void addStatusEntry(const QString &entry);
    void addProgressEntry(const QString &entry);
    void showWaitingEntries();
    void trimStatusPanel();
    void setBusyPointer();
    void resetPointer();

    // Lifecycle
    void Form_Unload();
    bool writeSettingsFile(QString *problem = nullptr);
    void mnuExit_Click();
    void mnuHelp_Click();

    // Composing
    void txtMessage_Change();
    void chkFlash_Click();
    void chkTone_Click();
    void cmdClearList_Click();
    void Picture1_DblClick();

    // Sending: each handler shows one step of sendSession
    void cmdSend_Click();
    void ValidateInput(const sending::Verdict &verdict);
    void BuildRequest(const sending::ComposedRequest &request);
    void waitForConnection();
    void endConnectionWait();
    void sendEnded(sending::Outcome outcome, const QString &entry);
    void askAboutCertificate(const sending::CertificateQuestion &question);

    // The connection
    void tcpClient_Connect();
    void CloseConnection();
    void timConnect_Timer();
    void tcpClient_Close(const QDateTime &when);

    // The reply
    void tcpClient_DataArrival();
    void showProgressLine(const sending::ReplyLine &line);
    void showResultLine(const sending::ReplyLine &line);
    void showSendProblem();

    // Files
    enum class FileChoice { Open, Save };
    std::optional<QString> chooseFile(const QString &filterText, FileChoice choice);
    std::optional<QString> readChosenFile(const QString &path);
    void saveChosenFile(const QString &path, const QString &text);
    void cmd_Click();
    void mnuOpenTelephoneNumbers_Click();
    void mnuSavetelephonenumbers_Click();
    void cmdLoadMessage_Click();
    void mnuOpenAMessageFile_Click();
    void mnuSaveCurrentMessage_Click();

    bool blnConnected = false;
    QString m_strHost;
    QString m_strPort;
    qint32 lngCredits = 0;
    bool blnFileExists = false; // the settings file was read, whatever it held
    qint32 lngMobileCount = 0;
    bool m_blnTls = false;
    QByteArray m_trustedCertificate;

    bool m_creditsRead = false; // the settings file gave the credits a count
    settings::Location m_settings;
    QEventLoop *m_connectionWait = nullptr; // the send command's wait, while it runs
    bool m_closing = false;                 // the window is closing: every wait ends
    bool m_busy = false;
    int m_statusEntries = 0;      // entries in the status panel, the dropped-entries note not counted
    qint64 m_droppedEntries = 0;  // entries that went to keep the panel within its limit
    QStringList m_waitingEntries; // progress entries not yet in the panel, the oldest first
    bool m_showScheduled = false;

    friend class frmSettings;
};
