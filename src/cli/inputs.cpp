#include "inputs.h"

#include "common/textfile.h"
#include "files/messagefile.h"
#include "files/numberfile.h"
#include "files/problems.h"
#include "sending/sendtexts.h"
#include "settings/location.h"
#include "settings/settingsfile.h"

namespace cli {
namespace {

std::optional<QString> readFile(const QString &path, QString &error)
{
    QString reason;
    std::optional<QString> text = common::readTextFile(path, &reason);
    if (!text)
        error = files::readProblem(path, reason); // as the window says it
    return text;
}

std::optional<QString> numbersBox(const QList<NumberSource> &sources, QStringList &notes, QString &error)
{
    QString box;
    for (const NumberSource &source : sources) {
        if (source.kind == NumberSource::Kind::Typed) {
            // An empty --to adds nothing, as nothing typed leaves the box as it was.
            if (!source.value.isEmpty()) {
                box += source.value;
                box += common::crlf;
            }
            continue;
        }
        const std::optional<QString> text = readFile(source.value, error);
        if (!text)
            return std::nullopt;
        const files::NumberList numbers = files::parseNumberFile(*text);
        notes.append(QStringLiteral("%1: %2 number(s) loaded").arg(source.value).arg(numbers.count));
        box += numbers.text;
    }
    return box;
}

} // namespace

std::optional<GatheredBoxes> gatherBoxes(const Options &options, QString &error)
{
    GatheredBoxes out;
    sending::SendBoxes &b = out.boxes;
    b.userName = options.userName;
    b.sender = options.sender;
    b.ringtone = options.ringtone;
    b.flash = options.flash;

    const std::optional<QString> mobiles = numbersBox(options.numbers, out.notes, error);
    if (!mobiles)
        return std::nullopt;
    b.mobiles = *mobiles;

    if (options.messageFile) {
        const std::optional<QString> text = readFile(*options.messageFile, error);
        if (!text)
            return std::nullopt;
        b.message = files::parseMessageFile(*text);
    } else {
        b.message = options.message.value_or(QString());
    }

    // The window's boxes would silently keep only their first characters. A text message that
    // long is refused by the checks anyway; a ringtone or a sender name is refused here instead
    // of being sent cut.
    if (b.ringtone && b.message.size() > messageBoxLength) {
        error = QStringLiteral("the ringtone is %1 characters long; the message box holds at most %2")
                    .arg(b.message.size())
                    .arg(messageBoxLength);
        return std::nullopt;
    }
    if (b.sender.size() > senderBoxLength) {
        error = QStringLiteral("the sender name is %1 characters long; the sender box holds at most %2")
                    .arg(b.sender.size())
                    .arg(senderBoxLength);
        return std::nullopt;
    }
    return out;
}

GatewayAddress gatewayAddress(const Options &options, const settings::Location &settingsLocation)
{
    // Read as the window reads it: a server or port the file does not hold is the default.
    const settings::Start start = settings::startValues(
        settings::readText(settingsLocation), {sending::defaultServer(), sending::defaultPort(), 0, false, {}});
    GatewayAddress address{start.values.host, start.values.port};
    if (options.server)
        address.host = *options.server;
    if (options.port)
        address.port = *options.port;
    return address;
}

sending::TlsChoice tlsChoice(const Options &options, const settings::Location &settingsLocation)
{
    const settings::Start start = settings::startValues(settings::readText(settingsLocation), {});
    sending::TlsChoice choice{start.values.tls, start.values.fingerprint};
    if (options.tls)
        choice.enabled = *options.tls;
    if (options.fingerprint)
        choice.trusted = *options.fingerprint;
    return choice;
}

QString firstLine(const QString &text)
{
    qsizetype end = 0;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
        ++end;
    return text.left(end);
}

} // namespace cli
