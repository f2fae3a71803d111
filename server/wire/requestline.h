// The request line as the gateway reads it.
#pragma once

#include "model/message.h"
#include "model/request.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace server {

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

} // namespace server
