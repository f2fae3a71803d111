// The Send command: validation, the request line, and handing it over once the connection is up.
#include "checkbox.h"
#include "frmskelder.h"
#include "messagebox.h"
#include "textbox.h"

#include "gateway/requestline.h"
#include "gateway/tcpclient.h"
#include "ringtone/ringtonecheck.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>

namespace {

const QString velmora = QStringLiteral("Velmora");
constexpr qsizetype textMessageLimit = 160;

} // namespace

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
    struct Required {
        bool empty;
        const char *message;
        bool titled;
    };
    const Required required[] = {
        { txtUserName->text().isEmpty(), "You have not entered a User Name.", true },
        { txtPassword->text().isEmpty(), "You have not entered a Password.", false },
        { txtMobiles->text().isEmpty(), "You have not entered any Mobile Numbers.", true },
        { txtMessage->text().isEmpty(), "You have not entered a Message.", true },
        { txtSender->text().isEmpty(), "You have not entered a Sender Name.", true },
    };
    for (const Required &r : required) {
        if (r.empty) {
            app::showMessage(this, QString::fromLatin1(r.message), r.titled ? velmora : QString());
            return false;
        }
    }

    if (chkTone->value() == 0) {
        if (txtMessage->text().size() <= textMessageLimit)
            return true;
        app::showMessage(this, QStringLiteral("Your text message is over 160 charaters.Any characters over this will be lost."),
                         velmora);
        txtMessage->setText(txtMessage->text().left(textMessageLimit));
        return false;
    }

    QString message;
    const bool passed = CheckRingtone(message);
    if (!passed || !message.isEmpty())
        app::showMessage(this, message, velmora);
    return passed;
}

bool frmSkelder::CheckRingtone(QString &message)
{
    const ringtone::CheckResult result = ringtone::check(txtMessage->text());
    if (result.shortenedText)
        txtMessage->setText(*result.shortenedText);
    message = result.message;
    return result.passed;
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
