// The Send command: validation, the request line, and handing it over once the connection is up.
#include "checkbox.h"
#include "frmskelder.h"
#include "messagebox.h"
#include "textbox.h"

#include "gateway/requestline.h"
#include "gateway/sendinput.h"
#include "gateway/tcpclient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>

void frmSkelder::cmdSend_Click()
{
    cmdSend->setEnabled(false);
    if (!ValidateInput()) {
        cmdSend->setEnabled(true);
        return;
    }
    addStatusEntry(QStringLiteral("Building Message To Send..."));
    QCoreApplication::processEvents();
    if (m_closing)
        return;

    // Built once: edits made while the command waits do not change what is sent.
    const QString request = BuildRequest();
    addStatusEntry(QStringLiteral("Connecting..."));
    QString problem;
    if (!OpenConnection(problem)) {
        abandonSend(problem);
        return;
    }
    if (!waitForConnection())
        return; // the time-out has already told the user and freed the window, or the window closed

    setBusyPointer();
    const int state = tcpClient->state();
    if (state == gateway::TcpClient::Connected || state == gateway::TcpClient::Open) {
        m_replyReader.reset();
        m_awaitingResult = true;
        tcpClient->sendData(request);
    } else {
        abandonSend(QStringLiteral("The connection closed before the message could be sent. Nothing was sent."));
    }
}

bool frmSkelder::waitForConnection()
{
    m_attemptEnded = false;
    QEventLoop loop;
    QScopedValueRollback<QEventLoop *> waiting(m_connectionWait, &loop);
    // Sleeps until an event ends the wait: the connection, the time-out, or the window closing.
    while (!blnConnected && !m_attemptEnded && !m_closing)
        loop.exec();
    return blnConnected && !m_closing;
}

void frmSkelder::endConnectionWait()
{
    if (m_connectionWait)
        m_connectionWait->quit();
}

void frmSkelder::abandonSend(const QString &entry)
{
    addStatusEntry(entry);
    cmdSend->setEnabled(true);
    resetPointer();
}

bool frmSkelder::ValidateInput()
{
    const bool isRingtone = chkTone->value() != 0;
    const gateway::Verdict verdict = gateway::validateInput({ txtUserName->text(), txtPassword->text(), txtMobiles->text(),
                                                              txtMessage->text(), txtSender->text(), isRingtone,
                                                              chkFlash->value() != 0 });
    // A ringtone's shortened name is in the box before its remark shows; a text message is cut
    // only once the user has read why.
    if (verdict.message && isRingtone)
        txtMessage->setText(*verdict.message);
    if (!verdict.text.isEmpty())
        app::showMessage(this, verdict.text, verdict.title);
    if (verdict.message && !isRingtone)
        txtMessage->setText(*verdict.message);
    return verdict.passed;
}

QString frmSkelder::BuildRequest()
{
    const QString recipients = BuildRecipientList();
    return gateway::buildRequest({ txtUserName->text(), txtPassword->text(), recipients, txtMessage->text(),
                                   txtSender->text(), chkTone->value() != 0, chkFlash->value() != 0 });
}

QString frmSkelder::BuildRecipientList()
{
    const gateway::RecipientList recipients = gateway::buildRecipientList(txtMobiles->text());
    txtMobiles->setText(recipients.mobilesBox);
    lblMobileNumbers->setText(QStringLiteral("Mobile Numbers: ") + QString::number(recipients.count));
    lngMobileCount = recipients.count;
    return recipients.list;
}
