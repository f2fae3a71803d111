#include "sending/sendtexts.h"

#include "common/certificates.h"

namespace sending::text {
namespace {

// The leading blank separates this from the full stop before it, so it can be appended directly to
// a finished sentence.
const QString checkSettings = QStringLiteral(" Check the connection settings and retry.");
// Ends the texts for a send whose request is already out and whose result is unknown. It must not
// be combined with an ending that says nothing was sent, since a blind retry could deliver the
// message twice.
const QString mayHaveGone = QStringLiteral(" The request had gone out, so the message may or may not have been sent."
                                           " It is never sent again by itself: check with the gateway before you send"
                                           " it again.");

} // namespace

QString duration(int ms)
{
    // Whole seconds only, the rest is cut off: 1999 ms reads "1 second" and 999 ms reads "0
    // seconds".
    const int s = ms / 1000;
    // Minutes are used only when they come out even: 300000 ms gives "5 minutes", but 150000 ms
    // stays "150 seconds" and 60000 ms "60 seconds". Starting at two minutes also means no
    // singular form is needed.
    if (s >= 120 && s % 60 == 0)
        return QStringLiteral("%1 minutes").arg(s / 60);
    return s == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(s);
}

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

QString timedOut(int connectMs)
{
    return QStringLiteral("Connection attempt took longer than %1.").arg(duration(connectMs)) + checkSettings;
}

QString dropped(const QString &stamp)
{
    return QStringLiteral("The connection has been dropped at ") + stamp;
}

QString closedBeforeSending()
{
    return QStringLiteral("The connection closed before the message could be sent. Nothing was sent.");
}

// Takes the port as text because it is quoted back exactly as given, having no numeric value to
// print.
QString portNotANumber(const QString &port)
{
    return QStringLiteral("The port \"%1\" is not a number, so no connection was made.").arg(port) + checkSettings;
}

// The wider signed type lets a number outside the port range, such as 70000 or -1, be shown
// unchanged; quint16 would wrap 70000 to 4464.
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

namespace {

// Comes before checkSettings where both are used, so the outcome is read before the advice. The
// certificate refusals end with this one alone.
const QString nothingSent = QStringLiteral(" Nothing was sent.");

// Gives only the subject of a sentence, with no blank after it, so the text a caller appends must
// begin with one.
QString gateway(const QString &host, quint16 port)
{
    return QStringLiteral("The gateway at %1 port %2").arg(host).arg(port);
}

// Converted to UTC first, so the same certificate shows the same day in every time zone: half past
// midnight at UTC+2 gives the day before. An invalid time gives an empty text.
QString day(const QDateTime &when)
{
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

QString encrypted(const QString &version)
{
    return QStringLiteral("Connected. The connection is encrypted with %1.").arg(version);
}

QString tlsTimedOut(int connectMs)
{
    return QStringLiteral("No encrypted connection within %1: the gateway did not finish the TLS handshake in time.")
               .arg(duration(connectMs))
        + nothingSent + checkSettings;
}

QString handshakeFailed(const QString &host, quint16 port, const QString &reason)
{
    return QStringLiteral("Could not make an encrypted connection to the gateway at %1 port %2 (%3). The gateway may "
                          "not speak TLS on this port.")
               .arg(host)
               .arg(port)
               .arg(reason)
        + nothingSent + checkSettings;
}

QString certificateExpired(const QString &host, quint16 port, const QDateTime &expiry)
{
    return gateway(host, port)
        + QStringLiteral(" showed a certificate that expired on %1, so the connection was not used.").arg(day(expiry))
        + nothingSent;
}

QString certificateNotYetValid(const QString &host, quint16 port, const QDateTime &start)
{
    return gateway(host, port)
        + QStringLiteral(" showed a certificate that is valid only from %1, so the connection was not used.")
              .arg(day(start))
        + nothingSent;
}

QString certificateWrongName(const QString &host, quint16 port, const QStringList &names)
{
    return gateway(host, port)
        + QStringLiteral(" showed a certificate made for %1, not for \"%2\", so the connection was not used.")
              .arg(common::readableNames(names), host)
        + nothingSent;
}

QString certificateFault(const QString &host, quint16 port, const QString &reason)
{
    return gateway(host, port) + QStringLiteral(" showed a certificate that cannot be used (%1).").arg(reason)
        + nothingSent;
}

// The parameters come as trusted, then shown, but the sentence names the shown fingerprint first,
// hence the swapped order in arg(). Both are plain strings, so the compiler would not notice a
// mix-up that tells the user the wrong one.
QString certificateChanged(const QString &host, quint16 port, const QString &trusted, const QString &shown)
{
    return gateway(host, port)
        + QStringLiteral(" showed another certificate than the one trusted for it: its SHA-256 fingerprint is now %1, "
                         "and the one trusted is %2. Someone may be listening in between, or the gateway has a new "
                         "certificate; it was not used.")
              .arg(shown, trusted)
        + nothingSent;
}

QString certificateNotTrusted(const QString &host, quint16 port, const QString &fingerprint)
{
    return gateway(host, port)
        + QStringLiteral(" showed a certificate that no authority this computer trusts has signed (SHA-256 "
                         "fingerprint %1), and it was not trusted.")
              .arg(fingerprint)
        + nothingSent;
}

// The blank lines set the fingerprint apart so it can be compared character by character. No
// ending about the outcome is added, because the answer still decides it; the text only says what
// No will do.
QString certificateQuestion(const QString &host, quint16 port, const QString &fingerprint)
{
    return gateway(host, port)
        + QStringLiteral(" showed a certificate that no authority this computer trusts has signed. Its SHA-256 "
                         "fingerprint is:\r\n\r\n%1\r\n\r\nTrust this certificate for the gateway at %2 from now on? "
                         "Answer Yes only if the gateway's provider gave you the same fingerprint. No sends nothing.")
              .arg(fingerprint, host);
}

QString certificateQuestionTitle()
{
    return QStringLiteral("Gateway Certificate");
}

QString changedCertificateWindowHint()
{
    return QStringLiteral("If the gateway's provider confirms the new fingerprint, open the connection settings and "
                          "press Ok: the next send shows the certificate and asks whether to trust it.");
}

QString trustWithOption(const QString &fingerprint)
{
    return QStringLiteral("velmora-send: if the gateway's provider confirms this fingerprint, send with "
                          "--tls-fingerprint %1")
        .arg(fingerprint);
}

QString quiet(int silenceMs)
{
    return QStringLiteral("The gateway has been quiet for %1 without a result.").arg(duration(silenceMs)) + mayHaveGone;
}

QString endless(int totalMs)
{
    return QStringLiteral("The gateway has not given a result within %1.").arg(duration(totalMs)) + mayHaveGone;
}

// The limit is in units of 1024 * 1024 and rounded down: 16777216 reads "16 MiB", and a limit
// below 1048576 would read "0 MiB".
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
    // Only exactly 1 takes the singular; 0 reads "0 Messages Sent Successfully."
    if (recipients == 1)
        return QStringLiteral("1 Message Sent Successfully.");
    return QString::number(recipients) + QStringLiteral(" Messages Sent Successfully.");
}

QString problem(const QString &stamp)
{
    return QStringLiteral("There was a problem sending. Please check the status panel below. ") + stamp;
}

// The credits stay text and are put in front unchanged, so no number format is assumed.
QString creditsRemaining(const QString &credits)
{
    return credits + QStringLiteral(" Credits Remaining");
}

} // namespace sending::text
