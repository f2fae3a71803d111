// The gateway connection as the window shows it: connected, closed after a result, timed out, or
// dropped by the gateway.
#include "frmskelder.h"

#include "common/statuspanel.h"
#include "sending/sendtexts.h"

void frmSkelder::tcpClient_Connect()
{
    blnConnected = true;
    setBusyPointer(); // the request goes out next
    endConnectionWait();
}

void frmSkelder::CloseConnection()
{
    addStatusEntry(sending::text::closing());
    blnConnected = false;
    addStatusEntry(sending::text::closed());
}

void frmSkelder::timConnect_Timer()
{
    addStatusEntry(sending::text::timedOut(sendSession->limits().connectMs));
}

void frmSkelder::tcpClient_Close(const QDateTime &when)
{
    addStatusEntry(sending::text::dropped(common::dateTimeStamp(when)));
    blnConnected = false;
}
