// velmora-send's face of a send session: reply lines and the result on standard output, refusals,
// errors and the trace on standard error, and the exit status the outcome gives.
#pragma once

#include "output.h"

#include "sending/sendsession.h"

#include <QObject>

#include <functional>

namespace cli {

class SendPrinter : public QObject
{
public:
    using Print = std::function<void(const QString &line)>;

    // Lines come without their line end.
    SendPrinter(sending::SendSession &session, Print out, Print err, bool traced);

    // Runs the send to its end and gives the exit status. Never sends the request twice.
    [[nodiscard]] ExitCode run(const sending::SendBoxes &boxes, const sending::GatewayAddress &gateway,
                               const sending::TlsChoice &tls = {});

private:
    void onResult(const sending::ReplyLine &line);
    void onEnded(sending::Outcome outcome, const QString &entry);
    void trace(const QString &line);

    sending::SendSession &m_session;
    Print m_out;
    Print m_err;
    bool m_trace = false;
    qint32 m_recipients = 0;
    ExitCode m_code = OutcomeUnknown;
    QString m_hint; // said after the send's last entry
};

// What the checks say, on standard error; for a text that is too long also that nothing was cut.
void printVerdict(const sending::Verdict &verdict, const sending::SendBoxes &boxes, const SendPrinter::Print &err);

} // namespace cli
