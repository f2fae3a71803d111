/*
 * Builds the strings shown on the terminal and in the trace. Both escape functions share one loop,
 * escapeControls(), and differ only in what happens to a backslash. The dry run's texts carry
 * their own line ends. Nothing here prints or keeps state; callers get a new string.
 */
#include "output.h"

#include "common/codepage.h"
#include "common/fingerprint.h"

namespace cli {

QString forTerminal(const QString &text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out;
}

// Converts to the code page and back, so the result has already lost what the wire cannot carry. A
// surrogate pair comes back as one "?", so the result can be shorter than the text.
QString asOnWire(const QString &text)
{
    return common::fromCodePage(common::toCodePage(text));
}

namespace {

// C0 controls, DEL and the C1 controls (ESC's 8-bit twins, which some terminals obey too).
constexpr bool isControl(char16_t ch)
{
    return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F);
}

// Works one UTF-16 unit at a time. Controls without a letter of their own get two lower-case hex
// digits, so ESC (0x1B) becomes \x1b; two are enough because isControl() ends at 0x9F.
QString escapeControls(QStringView text, bool backslashes)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        switch (ch.unicode()) {
        case u'\\':
            // Without the doubling, a backslash followed by the letter n would look the same as an
            // escaped line feed.
            out += backslashes ? QStringLiteral("\\\\") : QStringLiteral("\\");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (isControl(ch.unicode()))
                out += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += ch;
        }
    }
    return out;
}

} // namespace

QString escapeForTrace(QStringView text)
{
    return escapeControls(text, true);
}

QString escapeForTerminal(QStringView text)
{
    return escapeControls(text, false);
}

QString dryRunReport(const sending::ComposedRequest &request, const GatewayAddress &gateway,
                     const sending::SendBoxes &boxes, const sending::Verdict &verdict)
{
    QString ringtone;
    if (!boxes.ringtone)
        ringtone
            = boxes.flash ? QStringLiteral("not run (a flash message)") : QStringLiteral("not run (a text message)");
    else if (verdict.text.isEmpty())
        ringtone = QStringLiteral("passed");
    else
        ringtone = QStringLiteral("passed, with the remark: ") + forTerminal(verdict.text);

    // The two-argument arg() fills both places in one pass, so a "%2" inside the host is not taken
    // for the port's place.
    return QStringLiteral("Request line: ") + asOnWire(request.maskedLine()) + u'\n'
        + QStringLiteral("Gateway: server %1, port %2\n").arg(gateway.host, gateway.port)
        + QStringLiteral("Recipients: %1\n").arg(request.recipients.count) + QStringLiteral("Ringtone check: ")
        + ringtone + u'\n';
}

QString dryRunEncryption(const sending::TlsChoice &tls)
{
    if (!tls.enabled)
        return {};
    if (tls.trusted.isEmpty())
        return QStringLiteral("Encryption: TLS, certificates signed by an authority this computer trusts\n");
    return QStringLiteral("Encryption: TLS, certificates signed by an authority this computer trusts, or with the "
                          "SHA-256 fingerprint %1\n")
        .arg(common::formatFingerprint(tls.trusted));
}

} // namespace cli
