// The gateway connection: opening it with its 10-second time-out, closing it, and the gateway
// dropping it.
#include "frmskelder.h"

#include "common/numbers.h"
#include "common/statuspanel.h"
#include "gateway/tcpclient.h"

#include <QPushButton>
#include <QTimer>

bool frmSkelder::OpenConnection(QString &problem)
{
    tcpClient->setRemoteHost(m_strHost);
    const std::optional<qint32> port = common::toInt32(m_strPort);
    if (!port) {
        problem = QStringLiteral("The port \"%1\" is not a number, so no connection was made. "
                                 "Check the connection settings and retry.").arg(m_strPort);
        return false;
    }
    if (!tcpClient->setRemotePort(*port)) {
        problem = QStringLiteral("The port %1 cannot be used, so no connection was made. "
                                 "Check the connection settings and retry.").arg(*port);
        return false;
    }
    timConnect->start();
    if (!tcpClient->connectToRemote()) {
        timConnect->stop();
        problem = QStringLiteral("Could not start a connection to the server \"%1\". "
                                 "Check the connection settings and retry.").arg(m_strHost);
        return false;
    }
    return true;
}

void frmSkelder::CloseConnection()
{
    addStatusEntry(QStringLiteral("Closing Connection..."));
    const int state = tcpClient->state();
    if (state == gateway::TcpClient::Connected || state == gateway::TcpClient::Open)
        tcpClient->close();
    else if (state != gateway::TcpClient::Closed)
        tcpClient->abort(); // an error or half-closed state never reaches "closed" by itself
    // The client reads closed as soon as it is told to close, so this wait ends at once.
    while (tcpClient->state() != gateway::TcpClient::Closed)
        tcpClient->abort();
    blnConnected = false;
    addStatusEntry(QStringLiteral("Connection Closed "));
}

void frmSkelder::tcpClient_Connect()
{
    blnConnected = true;
    timConnect->stop();
    endConnectionWait();
}

void frmSkelder::timConnect_Timer()
{
    timConnect->stop();
    addStatusEntry(QStringLiteral("Connection attempt took longer than 10 seconds. Check the connection settings and retry."));
    tcpClient->close();
    cmdSend->setEnabled(true);
    resetPointer();
    m_attemptEnded = true;
    endConnectionWait();
}

void frmSkelder::tcpClient_Close()
{
    // A last line the gateway did not end is complete now.
    m_replyQuiet->stop();
    handleReplyLines(m_replyReader.flush());
    if (tcpClient->state() == gateway::TcpClient::Closed)
        return; // that line was the result and closed the connection itself

    addStatusEntry(QStringLiteral("The connection has been dropped at ") + common::dateTimeStamp(QDateTime::currentDateTime()));
    blnConnected = false;
    tcpClient->close();
    if (m_awaitingResult) {
        // The gateway went away without a result: free the window and say so.
        m_awaitingResult = false;
        cmdSend->setEnabled(true);
        resetPointer();
        showSendProblem();
    }
}
