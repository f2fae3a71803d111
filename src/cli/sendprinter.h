// velmora-send's face of a send session: reply lines and the result on standard output, refusals,
// errors and the trace on standard error, and the exit status the outcome gives.
#pragma once

#include "output.h"

#include "gateway/sendsession.h"

#include <QObject>

#include <functional>

namespace cli {

class SendPrinter : public QObject
{
public:
    using Print = std::function<void(const QString &line)>;

    // Lines come without their line end.
    SendPrinter(gateway::SendSession &session, Print out, Print err, bool traced);

    // Runs the send to its end and gives the exit status. Never sends the request twice.
    [[nodiscard]] ExitCode run(const gateway::SendBoxes &boxes, const gateway::GatewayAddress &gateway);

private:
    void onResult(const gateway::ReplyLine &line);
    void onEnded(gateway::Outcome outcome, const QString &entry);
    void trace(const QString &line);

    gateway::SendSession &m_session;
    Print m_out;
    Print m_err;
    bool m_trace = false;
    qint32 m_recipients = 0;
    ExitCode m_code = OutcomeUnknown;
};

// What the checks say, on standard error; for a text that is too long also that nothing was cut.
void printVerdict(const gateway::Verdict &verdict, const gateway::SendBoxes &boxes, const SendPrinter::Print &err);

} // namespace cli
