// The connection settings dialog: edits the gateway's server and port of the main window, and
// whether the connection to it is encrypted.
#pragma once

#include <QDialog>

class CheckBox;
class QLineEdit;
class QPushButton;
class frmSkelder;

class frmSettings : public QDialog
{
    Q_OBJECT

public:
    // Filled from the main window's current server, port and choice of encryption.
    explicit frmSettings(frmSkelder &main);

    QLineEdit *txtServer = nullptr;
    QLineEdit *txtPort = nullptr;
    CheckBox *chkTls = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;

private:
    void Form_Load();
    void cmdOK_Click();
    void cmdCancel_Click();

    frmSkelder &m_main;
};
