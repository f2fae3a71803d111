// The gateway's reply as the window shows it: progress lines are logged; a result line updates the
// credits and the result label and frees the Send button.
#include "frmskelder.h"

#include "common/statuspanel.h"
#include "gateway/sendtexts.h"

#include <QLabel>
#include <QPushButton>

void frmSkelder::tcpClient_DataArrival()
{
    resetPointer();
}

void frmSkelder::showProgressLine(const gateway::ReplyLine &line)
{
    addProgressEntry(line.shown);
}

void frmSkelder::showResultLine(const gateway::ReplyLine &line)
{
    addStatusEntry(line.shown);
    if (line.kind == gateway::LineKind::Success) {
        // Without a count that reads as a number the credits keep their last known value.
        if (line.credits) {
            lblCredits->setText(gateway::text::creditsRemaining(*line.creditsText));
            lngCredits = *line.credits;
        }
        lblStatus->setText(gateway::text::sent(lngMobileCount) + u' '
                           + common::dateTimeStamp(QDateTime::currentDateTime()));
    } else {
        showSendProblem();
    }
    cmdSend->setEnabled(true);
}

void frmSkelder::showSendProblem()
{
    lblStatus->setText(gateway::text::problem(common::dateTimeStamp(QDateTime::currentDateTime())));
}
