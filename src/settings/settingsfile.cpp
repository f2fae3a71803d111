#include "settingsfile.h"

#include "common/fingerprint.h"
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
    std::optional<bool> tls;
    std::optional<QByteArray> fingerprint;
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
        } else if (key == u"T:") {
            // Anything but "1" is the default, a plain connection.
            held.tls = value == u"1";
        } else if (key == u"F:") {
            // A damaged fingerprint trusts nothing: the next encrypted send asks again.
            held.fingerprint = common::parseFingerprint(value).value_or(QByteArray());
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
    if (held.tls)
        values.tls = *held.tls;
    if (held.fingerprint)
        values.fingerprint = *held.fingerprint;
    return !held.creditsUnreadable;
}

Start startValues(const std::optional<QString> &text, const Values &defaults)
{
    const Held held = text ? readLines(*text) : Held{};
    return {{held.host.value_or(defaults.host), held.port.value_or(defaults.port),
             held.credits.value_or(defaults.credits), held.tls.value_or(defaults.tls),
             held.fingerprint.value_or(defaults.fingerprint)},
            held.credits.has_value()};
}

QString format(const Values &values)
{
    QStringList lines{QStringLiteral("S:") + values.host, QStringLiteral("P:") + values.port,
                      QStringLiteral("C:") + common::fromInt32(values.credits)};
    // Written only when they hold something, so a file with TLS off is the one it always was.
    if (values.tls)
        lines.append(QStringLiteral("T:1"));
    if (!values.fingerprint.isEmpty())
        lines.append(QStringLiteral("F:") + common::formatFingerprint(values.fingerprint));
    return common::joinValues(lines);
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
