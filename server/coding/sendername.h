// What an SMS may carry as its sender: a name of GSM letters and digits, or a telephone number.
#pragma once

#include <QString>
#include <QStringView>

namespace server {

// Longest alphanumeric sender in characters, and longest numeric one in digits.
inline constexpr int longestSenderName = 11;
inline constexpr int longestSenderNumber = 15;

// Why the sender cannot go out, or nothing when it can: empty (the backend's own sender), at most
// 15 digits after an optional "+", or a name of at most 11 letters and digits of the GSM 03.38
// alphabet, with spaces between them ("Demo Shop") but not around them.
[[nodiscard]] QString senderRefusal(QStringView sender);

} // namespace server
