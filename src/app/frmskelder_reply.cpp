// The gateway's reply: progress lines are logged; a result line closes the connection, updates the
// credits and the result label, and frees the Send button.
#include "frmskelder.h"

#include "common/statuspanel.h"
#include "gateway/tcpclient.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

void frmSkelder::tcpClient_DataArrival(qint64)
{
    const QString data = tcpClient->getData();
    resetPointer();
    m_replyQuiet->stop();
    handleReplyLines(m_replyReader.feed(data));
    // A line still waiting for its end is read as it is after a quiet time, so a gateway that never
    // ends its last line is still answered.
    if (m_replyReader.hasPartial() && tcpClient->state() != gateway::TcpClient::Closed)
        m_replyQuiet->start();
}

void frmSkelder::replyQuietTime()
{
    handleReplyLines(m_replyReader.flush());
}

void frmSkelder::handleReplyLines(const QStringList &pieces)
{
    for (const QString &piece : pieces) {
        const gateway::ReplyLine line = gateway::classifyLine(piece);
        switch (line.kind) {
        case gateway::LineKind::Ignored:
            break;
        case gateway::LineKind::Progress:
            addStatusEntry(line.shown);
            break;
        case gateway::LineKind::Success: {
            m_awaitingResult = false;
            CloseConnection();
            addStatusEntry(line.shown);
            // Without a count that reads as a number the credits keep their last known value.
            if (line.credits) {
                lblCredits->setText(*line.creditsText + QStringLiteral(" Credits Remaining"));
                lngCredits = *line.credits;
            }
            const QString sent = lngMobileCount == 1
                ? QStringLiteral("1 Message Sent Successfully. ")
                : QString::number(lngMobileCount) + QStringLiteral(" Messages Sent Successfully. ");
            lblStatus->setText(sent + common::dateTimeStamp(QDateTime::currentDateTime()));
            cmdSend->setEnabled(true);
            break;
        }
        case gateway::LineKind::Failure:
            m_awaitingResult = false;
            CloseConnection();
            addStatusEntry(line.shown);
            showSendProblem();
            cmdSend->setEnabled(true);
            break;
        }
    }
}

void frmSkelder::showSendProblem()
{
    lblStatus->setText(QStringLiteral("There was a problem sending. Please check the status panel below. ")
                       + common::dateTimeStamp(QDateTime::currentDateTime()));
}
