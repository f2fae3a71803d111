#include "settingsfile.h"

#include "common/numbers.h"
#include "common/textfile.h"

#include <QDir>

namespace settings {

namespace {

// What the lines of a file hold: each value only when a line gives it.
struct Held {
    std::optional<QString> host;
    std::optional<QString> port;
    std::optional<qint32> credits;
    bool creditsUnreadable = false; // a credits line was no number
};

Held readLines(QStringView text)
{
    Held held;
    for (const QString &line : common::splitLines(text)) {
        const QStringView key = QStringView(line).left(2);
        const QString value = line.mid(2);
        if (key == u"S:") {
            held.host = value;
        } else if (key == u"P:") {
            held.port = value;
        } else if (key == u"C:") {
            // A count that is no number must not cost the server and port of the same file.
            if (const auto credits = common::toInt32(value))
                held.credits = *credits;
            else
                held.creditsUnreadable = true;
        }
    }
    return held;
}

} // namespace

bool parse(QStringView text, Values &values)
{
    const Held held = readLines(text);
    if (held.host)
        values.host = *held.host;
    if (held.port)
        values.port = *held.port;
    if (held.credits)
        values.credits = *held.credits;
    return !held.creditsUnreadable;
}

Start startValues(const std::optional<QString> &text, const Values &defaults)
{
    const Held held = text ? readLines(*text) : Held{};
    return {
        {held.host.value_or(defaults.host), held.port.value_or(defaults.port), held.credits.value_or(defaults.credits)},
        held.credits.has_value()};
}

QString format(const Values &values)
{
    return common::joinValues({QStringLiteral("S:") + values.host, QStringLiteral("P:") + values.port,
                               QStringLiteral("C:") + common::fromInt32(values.credits)});
}

QString writeProblem(const QString &path, const QString &reason)
{
    return QStringLiteral("The settings could not be saved to \"%1\": %2. The server, the port and the credits "
                          "of this session will not be there at the next start.")
        .arg(QDir::toNativeSeparators(path), reason);
}

QString filePath(const QString &folder)
{
    return folder + QStringLiteral("/velmora.ini");
}

} // namespace settings
