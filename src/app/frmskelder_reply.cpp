// The gateway's reply as the window shows it: progress lines are logged; a result line updates the
// credits and the result label and frees the Send button.
#include "frmskelder.h"

#include "common/statuspanel.h"
#include "sending/sendtexts.h"

#include <QLabel>
#include <QPushButton>

void frmSkelder::tcpClient_DataArrival()
{
    resetPointer();
}

void frmSkelder::showProgressLine(const sending::ReplyLine &line)
{
    addProgressEntry(line.shown);
}

void frmSkelder::showResultLine(const sending::ReplyLine &line)
{
    addStatusEntry(line.shown);
    if (line.kind == sending::LineKind::Success) {
        // Without a count that reads as a number the credits keep their last known value.
        if (line.credits) {
            lblCredits->setText(sending::text::creditsRemaining(*line.creditsText));
            lngCredits = *line.credits;
        }
        lblStatus->setText(sending::text::sent(lngMobileCount) + u' '
                           + common::dateTimeStamp(QDateTime::currentDateTime()));
    } else {
        showSendProblem();
    }
    cmdSend->setEnabled(true);
}

void frmSkelder::showSendProblem()
{
    lblStatus->setText(sending::text::problem(common::dateTimeStamp(QDateTime::currentDateTime())));
}
