// The request line as the gateway reads it, and what a request costs.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace gatewaytool {

enum class MessageKind { Text, Flash, Ringtone };

// The fields of one request, as they came over the wire (the message and sender keep their "%26").
struct Request {
    QString user;
    QString password;
    QString recipients;
    QString message;
    QString sender;
    bool ringtone = false;
    bool flash = false;

    friend bool operator==(const Request &a, const Request &b)
    {
        return a.user == b.user && a.password == b.password && a.recipients == b.recipients
            && a.message == b.message && a.sender == b.sender && a.ringtone == b.ringtone
            && a.flash == b.flash;
    }
};

// The longest request the gateway reads, in bytes before the "|".
inline constexpr qsizetype maxRequestBytes = 1024 * 1024;

// Reads the text before the terminating "|". Fields must come in the client's order: user, pass,
// smsto, smsmsg, smsfrom, then the optional operator/type pair and the optional flash flag.
// A missing field, a field out of place or anything else gives nothing.
[[nodiscard]] std::optional<Request> parseRequest(QStringView line);

// At least two characters, only ASCII digits after an optional leading "+".
[[nodiscard]] bool isUsableNumber(QStringView number);

// The usable entries of a comma-separated list, in order; empty and unusable entries are skipped.
[[nodiscard]] QStringList usableRecipients(QStringView list);

// The message as the user wrote it: every "%26" back to "&".
[[nodiscard]] QString decodeMessage(QStringView message);

// A ringtone stays a ringtone when the flash flag comes with it.
[[nodiscard]] MessageKind kindOf(const Request &request);
[[nodiscard]] QString kindName(MessageKind kind);
[[nodiscard]] int costPerRecipient(MessageKind kind);

} // namespace gatewaytool
