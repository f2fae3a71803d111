// The main window: the program itself. It keeps the shared state of a run in six fields and holds
// every control; each handler reads the controls, calls the program's pure rules and writes back.
#pragma once

#include <QMainWindow>
#include <QString>

class CheckBox;
class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TextBox;

class frmSkelder : public QMainWindow
{
    Q_OBJECT

public:
    // The settings file lives in settingsFolder: the executable's folder, or a test's own.
    explicit frmSkelder(const QString &settingsFolder, QWidget *parent = nullptr);
    ~frmSkelder() override;

    void Form_Load();

    [[nodiscard]] QString strHost() const { return m_strHost; }
    void setStrHost(const QString &host) { m_strHost = host; }
    [[nodiscard]] QString strPort() const { return m_strPort; }
    void setStrPort(const QString &port) { m_strPort = port; }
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
    QTimer *timConnect = nullptr;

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
    void addStatusEntry(const QString &entry);

    void Form_Unload();
    void mnuExit_Click();
    void mnuHelp_Click();

    bool blnConnected = false;
    QString m_strHost;
    QString m_strPort;
    qint32 lngCredits = 0;
    bool blnFileExists = false;
    qint32 lngMobileCount = 0;

    QString m_settingsFolder;
};
