// The settings file: "S:" server, "P:" port and "C:" credits, one per line; "T:1" when the gateway is
// reached over TLS, and "F:" the fingerprint of a certificate trusted by it (see common/fingerprint.h).
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace settings {

struct Values {
    QString host;
    QString port;
    qint32 credits = 0;
    bool tls = false;       // only "T:1" turns it on
    QByteArray fingerprint; // 32 bytes, or empty: no certificate trusted by its fingerprint

    friend bool operator==(const Values &a, const Values &b)
    {
        return a.host == b.host && a.port == b.port && a.credits == b.credits && a.tls == b.tls
            && a.fingerprint == b.fingerprint;
    }
};

// Reads the lines of a settings file into values, which keep what no line sets. A line ends at CR LF,
// a lone CR or a lone LF. Keys are case-sensitive and a later line wins; other lines are ignored. A
// credits value that is not a 32-bit number is passed over (the credits keep the last count that
// was one) and makes the result false; the server and port lines are read all the same. A "T:" line
// other than "T:1" means plain, and an "F:" line that is no fingerprint means none; neither makes
// the result false.
[[nodiscard]] bool parse(QStringView text, Values &values);

// The values the program starts with, and whether the credits came from the file.
struct Start {
    Values values;
    bool creditsRead = false; // a credits line held a number: the count is shown

    friend bool operator==(const Start &a, const Start &b)
    {
        return a.values == b.values && a.creditsRead == b.creditsRead;
    }
};

// What the program starts with, given the file's text (nothing when there is no file to read): each
// value the file holds, read as parse reads it, and for each value it does not hold (no line for it,
// or no credits line that is a number) the default, as when there is no file. A line that names an
// empty server or port holds that empty value. A damaged credits line costs nothing else.
[[nodiscard]] Start startValues(const std::optional<QString> &text, const Values &defaults);

// The file's lines, S, P and C, then T only when TLS is on and F only when a fingerprint is held,
// each followed by CR LF: with TLS off and no fingerprint, the three lines the program always wrote.
[[nodiscard]] QString format(const Values &values);

// What the user reads when the settings could not be written to path, reason in the system's words.
[[nodiscard]] QString writeProblem(const QString &path, const QString &reason);

// "velmora.ini" in the given folder.
[[nodiscard]] QString filePath(const QString &folder);

} // namespace settings
