// What velmora-send puts in the window's boxes, from its options and the files they name, and which
// gateway it talks to.
#pragma once

#include "commandline.h"

#include "sending/sendinput.h"
#include "sending/sendsession.h"
#include "settings/location.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

using sending::messageBoxLength;
using sending::senderBoxLength;

struct GatheredBoxes {
    sending::SendBoxes boxes; // the password is left empty: it comes separately
    QStringList notes;        // what the window would have shown along the way ("3 number(s) loaded")
};

// Reads the number and message files as the window's load and open commands do. Fails (with
// the reason in error) when a file cannot be read or a text would not fit its box.
[[nodiscard]] std::optional<GatheredBoxes> gatherBoxes(const Options &options, QString &error);

using sending::GatewayAddress;

// --server and --port, else the window's settings file (settings::locate) read as the window reads it at
// start-up: a value the file does not hold (no file, or no line for it) is the window's default.
[[nodiscard]] GatewayAddress gatewayAddress(const Options &options, const settings::Location &settingsLocation);

// --tls, --plain and --tls-fingerprint, else the T: and F: lines of the window's settings file: plain
// when neither says otherwise.
[[nodiscard]] sending::TlsChoice tlsChoice(const Options &options, const settings::Location &settingsLocation);

// The first line of a password file's text (a line ends at CR or LF).
[[nodiscard]] QString firstLine(const QString &text);

} // namespace cli
