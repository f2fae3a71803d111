/*
 * Turns a message into its coding, part count and price without sending it. A ringtone is really
 * encoded to learn its parts, while a text is split in the coding its characters allow. Both
 * counts then pass through planned(), which holds the limit and the price.
 */
#include "smsplan.h"

#include "gsmtext.h"
#include "ringtonesms.h"

namespace server {
namespace {

// The part header's reference and counters are single bytes.
constexpr int maxParts = 255;

SmsPlan planned(Coding coding, qsizetype parts, int creditsPerPart)
{
    // Tested before the count is narrowed to int; 255 parts pass, 256 are refused with parts and
    // credits left at 0.
    if (parts > maxParts) {
        SmsPlan refused;
        refused.refusal = QStringLiteral("the message is too long: %1 SMS parts, at most %2").arg(parts).arg(maxParts);
        return refused;
    }
    // A ringtone of 2 parts costs 2 * 3 = 6 credits.
    return {true, {}, coding, int(parts), int(parts) * creditsPerPart};
}

} // namespace

SmsPlan planMessage(MessageKind kind, const QString &text)
{
    constexpr int creditsPerTextPart = 1;
    constexpr int creditsPerRingtonePart = 3;
    if (kind == MessageKind::Ringtone) {
        const RingtoneSms ringtone = encodeRingtone(text);
        if (!ringtone.refusal.isEmpty()) {
            SmsPlan refused;
            refused.refusal = ringtone.refusal;
            return refused;
        }
        return planned(Coding::Binary, ringtone.parts.size(), creditsPerRingtonePart);
    }
    // A negative length means the text does not fit the GSM alphabet, which leaves UCS-2.
    if (gsm7Length(text) >= 0)
        return planned(Coding::Gsm7, splitGsm7(text).size(), creditsPerTextPart);
    return planned(Coding::Ucs2, splitUcs2(text).size(), creditsPerTextPart);
}

} // namespace server
