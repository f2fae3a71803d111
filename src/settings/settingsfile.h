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

// Reads the lines of a settings file into values, which keep what no line sets. Keys are
// case-sensitive and a later line wins; other lines are ignored. A credits value that is not a
// 32-bit number stops the reading there and gives false; what earlier lines stored stays.
[[nodiscard]] bool parse(QStringView text, Values &values);

// The file's three lines, S, P and C, each followed by CR LF.
[[nodiscard]] QString format(const Values &values);

// "velmora.ini" in the given folder.
[[nodiscard]] QString filePath(const QString &folder);

} // namespace settings
