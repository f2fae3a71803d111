// The settings file: "S:" server, "P:" port and "C:" credits, one per line.
#pragma once

#include <QString>

namespace settings {

struct Values {
    QString host;
    QString port;
    qint32 credits = 0;

    friend bool operator==(const Values &a, const Values &b)
    {
        return a.host == b.host && a.port == b.port && a.credits == b.credits;
    }
};

// Reads the lines of a settings file into values, which keep what no line sets. A line ends at CR LF,
// a lone CR or a lone LF. Keys are case-sensitive and a later line wins; other lines are ignored. A
// credits value that is not a 32-bit number is passed over (the credits keep the last count that
// was one) and makes the result false; the server and port lines are read all the same.
[[nodiscard]] bool parse(QStringView text, Values &values);

// The file's three lines, S, P and C, each followed by CR LF.
[[nodiscard]] QString format(const Values &values);

// What the user reads when the settings could not be written to path, reason in the system's words.
[[nodiscard]] QString writeProblem(const QString &path, const QString &reason);

// "velmora.ini" in the given folder.
[[nodiscard]] QString filePath(const QString &folder);

} // namespace settings
