#include "sending/sendtexts.h"

namespace sending::text {
namespace {

const QString checkSettings = QStringLiteral(" Check the connection settings and retry.");
const QString mayHaveGone = QStringLiteral(" The request had gone out, so the message may or may not have been sent."
                                           " It is never sent again by itself: check with the gateway before you send"
                                           " it again.");

QString seconds(int ms)
{
    const int s = ms / 1000;
    if (s >= 120 && s % 60 == 0)
        return QStringLiteral("%1 minutes").arg(s / 60);
    return s == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(s);
}

} // namespace

QString building()
{
    return QStringLiteral("Building Message To Send...");
}
QString connecting()
{
    return QStringLiteral("Connecting...");
}
QString closing()
{
    return QStringLiteral("Closing Connection...");
}
// The trailing blank is kept as users have always seen it.
QString closed()
{
    return QStringLiteral("Connection Closed ");
}

QString timedOut()
{
    return QStringLiteral("Connection attempt took longer than 10 seconds.") + checkSettings;
}

QString dropped(const QString &stamp)
{
    return QStringLiteral("The connection has been dropped at ") + stamp;
}

QString closedBeforeSending()
{
    return QStringLiteral("The connection closed before the message could be sent. Nothing was sent.");
}

QString portNotANumber(const QString &port)
{
    return QStringLiteral("The port \"%1\" is not a number, so no connection was made.").arg(port) + checkSettings;
}

QString portUnusable(qint32 port)
{
    return QStringLiteral("The port %1 cannot be used, so no connection was made.").arg(port) + checkSettings;
}

QString cannotStart(const QString &host)
{
    return QStringLiteral("Could not start a connection to the server \"%1\".").arg(host) + checkSettings;
}

QString refused(const QString &host, quint16 port)
{
    return QStringLiteral("The gateway at %1 port %2 refused the connection. Nothing was sent.").arg(host).arg(port)
        + checkSettings;
}

QString couldNotConnect(const QString &host, quint16 port, const QString &reason)
{
    return QStringLiteral("Could not connect to the gateway at %1 port %2 (%3). Nothing was sent.")
               .arg(host)
               .arg(port)
               .arg(reason)
        + checkSettings;
}

QString writeRefused(const QString &reason)
{
    return QStringLiteral("The request could not be handed to the connection (%1). Nothing was sent.").arg(reason);
}

QString quiet(int silenceMs)
{
    return QStringLiteral("The gateway has been quiet for %1 without a result.").arg(seconds(silenceMs)) + mayHaveGone;
}

QString endless(int totalMs)
{
    return QStringLiteral("The gateway has not given a result within %1.").arg(seconds(totalMs)) + mayHaveGone;
}

QString tooMuch(qint64 replyLimit)
{
    return QStringLiteral("The gateway sent more than %1 MiB without a result, so the connection was closed.")
               .arg(replyLimit / (1024 * 1024))
        + mayHaveGone;
}

QString closedWithoutResult()
{
    return QStringLiteral("The gateway closed the connection without a result.") + mayHaveGone;
}

QString stoppedWithoutResult()
{
    return QStringLiteral("The program was stopped before the gateway gave a result.") + mayHaveGone;
}

QString sent(qint32 recipients)
{
    if (recipients == 1)
        return QStringLiteral("1 Message Sent Successfully.");
    return QString::number(recipients) + QStringLiteral(" Messages Sent Successfully.");
}

QString problem(const QString &stamp)
{
    return QStringLiteral("There was a problem sending. Please check the status panel below. ") + stamp;
}

QString creditsRemaining(const QString &credits)
{
    return credits + QStringLiteral(" Credits Remaining");
}

} // namespace sending::text
