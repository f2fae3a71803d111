// Where the settings file lives. A copy of Velmora in a folder its user can write keeps velmora.ini
// beside itself, as it always has; an installed copy keeps it in the user's configuration folder and
// takes its first values from a velmora.ini beside the program, a site-wide default.
#pragma once

#include <QString>

#include <optional>

namespace settings {

struct Location {
    QString file; // read at start and written
    QString seed; // read instead while `file` does not exist; empty when there is none

    friend bool operator==(const Location &a, const Location &b) { return a.file == b.file && a.seed == b.seed; }
};

// The choice itself. userConfigFolder is $XDG_CONFIG_HOME or its default (~/.config).
[[nodiscard]] Location choose(const QString &programFolder, bool programFolderWritable,
                              const QString &userConfigFolder);

// The choice for the program in programFolder, for the user who runs it. The install folder of the
// programs (such as /usr/bin) never holds a user's settings, even for a user who may write there.
[[nodiscard]] Location locate(const QString &programFolder);

// The text of the file, or of the seed while the file does not exist; nothing when neither is read.
[[nodiscard]] std::optional<QString> readText(const Location &location);

// Writes the file atomically, making its folder first where needed; reason, when given, says why a
// write failed.
[[nodiscard]] bool writeText(const Location &location, QStringView text, QString *reason = nullptr);

} // namespace settings
