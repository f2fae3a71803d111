// What a message is: its kind, as the client asked for it, and the coding it travels in.
#pragma once

#include <QString>

#include <optional>

namespace server {

enum class MessageKind { Text, Flash, Ringtone };

enum class Coding { Gsm7, Ucs2, Binary };

// "text", "flash", "ringtone": the kind's name in the store, the outbox and the report.
[[nodiscard]] QString kindName(MessageKind kind);
[[nodiscard]] std::optional<MessageKind> kindFromName(QStringView name);

// "gsm7", "ucs2", "8bit": the coding's name in the store and the report.
[[nodiscard]] QString codingName(Coding coding);
[[nodiscard]] std::optional<Coding> codingFromName(QStringView name);

} // namespace server
