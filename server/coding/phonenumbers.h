// Telephone numbers in one form: E.164 ("+447700900001"), read with libphonenumber for a default
// region, so that "07700 900001", "+44 7700 900001" and "00447700900001" are one number.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace server {

// True for an ISO 3166 two-letter code that the numbering plans know ("GB", "DE"), in capitals.
[[nodiscard]] bool isKnownRegion(QStringView region);

// The E.164 form of a number as a person writes it: digits with spaces, dashes, dots, slashes and
// brackets between them, an optional leading "+" or international prefix ("00" in most of Europe),
// or the national form of region (a known region, see isKnownRegion). Nothing when the text holds
// anything else (a letter, an extension) or cannot be a valid number, too short or too long included.
[[nodiscard]] std::optional<QString> toE164(QStringView written, QStringView region);

} // namespace server
