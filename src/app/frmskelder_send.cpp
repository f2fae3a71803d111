// The Send command: the window's face of a send session. The session checks, composes, connects and
// reads the reply; these handlers show each step in the boxes, the status panel and the labels.
#include "checkbox.h"
#include "frmskelder.h"
#include "messagebox.h"
#include "textbox.h"

#include "common/fingerprint.h"
#include "sending/sendsession.h"
#include "sending/sendtexts.h"

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>

void frmSkelder::cmdSend_Click()
{
    cmdSend->setEnabled(false);
    sendSession->start({txtUserName->text(), txtPassword->text(), txtMobiles->text(), txtMessage->text(),
                        txtSender->text(), chkTone->value() != 0, chkFlash->value() != 0},
                       {m_strHost, m_strPort}, {m_blnTls, m_trustedCertificate});
    // The click returns once the wait for the connection is over; the reply is read from events.
    waitForConnection();
}

void frmSkelder::waitForConnection()
{
    QEventLoop loop;
    QScopedValueRollback<QEventLoop *> waiting(m_connectionWait, &loop);
    // Sleeps until an event ends the wait: the connection, its failure or time-out, or the window closing.
    while (sendSession->isConnecting() && !m_closing)
        loop.exec();
}

void frmSkelder::endConnectionWait()
{
    if (m_connectionWait)
        m_connectionWait->quit();
}

void frmSkelder::ValidateInput(const sending::Verdict &verdict)
{
    const bool isRingtone = chkTone->value() != 0;
    // A ringtone's shortened name is in the box before its remark shows; a text message is cut
    // only once the user has read why.
    if (verdict.message && isRingtone)
        txtMessage->setText(*verdict.message);
    if (!verdict.text.isEmpty())
        app::showMessage(this, verdict.text, verdict.title);
    if (verdict.message && !isRingtone)
        txtMessage->setText(*verdict.message);
}

void frmSkelder::BuildRequest(const sending::ComposedRequest &request)
{
    txtMobiles->setText(request.recipients.mobilesBox);
    lblMobileNumbers->setText(QStringLiteral("Mobile Numbers: ") + QString::number(request.recipients.count));
    lngMobileCount = request.recipients.count;
}

void frmSkelder::sendEnded(sending::Outcome outcome, const QString &entry)
{
    endConnectionWait();
    if (!entry.isEmpty())
        addStatusEntry(entry);
    switch (outcome) {
    case sending::Outcome::Sent:
    case sending::Outcome::Failed:
    case sending::Outcome::Abandoned:
        return; // each result line has already freed the window; an abandoned send has no window left
    case sending::Outcome::RefusedByChecks:
    case sending::Outcome::NoConnection:
    case sending::Outcome::TimedOut:
        break;
    case sending::Outcome::Dropped:
    case sending::Outcome::NoResult:
        // The request went out and no result came back: say so, and free the window.
        blnConnected = false;
        showSendProblem();
        break;
    }
    cmdSend->setEnabled(true);
    resetPointer();
}

// A certificate no authority vouches for is trusted only by the user's Yes, which keeps its
// fingerprint in the settings file at once; the send then goes on over a new connection.
void frmSkelder::askAboutCertificate(const sending::CertificateQuestion &question)
{
    const QString text = sending::text::certificateQuestion(question.host, question.port,
                                                            common::formatFingerprint(question.fingerprint));
    // No is the default: a hurried Enter trusts nothing.
    const bool trust = app::askYesNo(this, text, sending::text::certificateQuestionTitle(), app::DefaultAnswer::No);
    // A window closed meanwhile has abandoned the send: the answer then keeps nothing.
    if (trust && sendSession->isConnecting()) {
        m_trustedCertificate = question.fingerprint;
        WriteSettings();
    }
    sendSession->answerCertificate(trust);
}
