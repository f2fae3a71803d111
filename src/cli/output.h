// The texts velmora-send prints: the dry run's report, the result of a send, and the trace.
#pragma once

#include "inputs.h"

#include "sending/sendinput.h"

#include <QString>

namespace cli {

enum ExitCode {
    Sent = 0,
    UsageError = 1,
    Refused = 2,
    GatewayFailure = 3,
    NoConnection = 4,
    OutcomeUnknown = 5,
};

// A window text for a terminal: its CR LF line breaks become "\n".
[[nodiscard]] QString forTerminal(const QString &text);

// The text as it goes over the wire: a character the code page cannot hold is sent as "?".
[[nodiscard]] QString asOnWire(const QString &text);

// One trace line's text: control characters (C0, DEL and C1) as \r, \n, \t or \xHH, a backslash
// as \\, so the trace can be read back byte for byte.
[[nodiscard]] QString escapeForTrace(QStringView text);

// A line from the gateway as it may reach a terminal: the same control characters escaped, so a
// reply cannot change the terminal's title or colours, move the cursor, or cut the output with a
// NUL. Backslashes stay as they are.
[[nodiscard]] QString escapeForTerminal(QStringView text);

// What --dry-run prints: the request line (password masked, as it goes over the wire), the
// gateway, the number of recipients and the ringtone check's verdict.
[[nodiscard]] QString dryRunReport(const sending::ComposedRequest &request, const GatewayAddress &gateway,
                                   const sending::SendBoxes &boxes, const sending::Verdict &verdict);

// What --dry-run adds for an encrypted connection: TLS, and the certificate trusted by its fingerprint.
// Nothing for a plain one.
[[nodiscard]] QString dryRunEncryption(const sending::TlsChoice &tls);

} // namespace cli
