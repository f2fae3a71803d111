// What velmora-send puts in the window's boxes, from its options and the files they name, and which
// gateway it talks to.
#pragma once

#include "commandline.h"

#include "gateway/sendinput.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

// The message box and the sender box hold no more than this in the window.
inline constexpr qsizetype messageBoxLength = 300;
inline constexpr qsizetype senderBoxLength = 15;

struct GatheredBoxes {
    gateway::SendBoxes boxes; // the password is left empty: it comes separately
    QStringList notes;        // what the window would have shown along the way ("3 number(s) loaded")
};

// Reads the number and message files as the window's load and open commands do. Fails (with
// the reason in error) when a file cannot be read or a text would not fit its box.
[[nodiscard]] std::optional<GatheredBoxes> gatherBoxes(const Options &options, QString &error);

struct GatewayAddress {
    QString host;
    QString port; // as text: converted only when connecting, as the window does

    friend bool operator==(const GatewayAddress &a, const GatewayAddress &b)
    {
        return a.host == b.host && a.port == b.port;
    }
};

// --server and --port, else the settings file in settingsFolder read as the window reads it at
// start-up, else the window's defaults.
[[nodiscard]] GatewayAddress gatewayAddress(const Options &options, const QString &settingsFolder);

// The first line of a password file's text (a line ends at CR or LF).
[[nodiscard]] QString firstLine(const QString &text);

} // namespace cli
