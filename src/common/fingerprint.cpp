/*
 * Converts between a 32-byte digest and its written form. parseFingerprint() strips the outer
 * blanks and the optional prefix, hexDigits() checks the shape, and only then are bytes made;
 * formatFingerprint() goes the other way.
 */
#include "fingerprint.h"

namespace common {
namespace {

const QString prefix = QStringLiteral("SHA256:");

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The hex digits alone: all pairs joined by colons, or no colon at all.
std::optional<QString> hexDigits(QStringView text)
{
    const bool colons = text.contains(u':');
    // 32 pairs and 31 colons make 32 * 3 - 1 = 95 characters.
    if (colons && text.size() != fingerprintBytes * 3 - 1)
        return std::nullopt;
    QString digits;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // With colons, places 2, 5, 8 and so on must hold one; anywhere else a colon fails as a
        // character that is not hex.
        if (colons && i % 3 == 2) {
            if (c != u':')
                return std::nullopt;
            continue;
        }
        if (!isHex(c))
            return std::nullopt;
        digits += c;
    }
    if (digits.size() != fingerprintBytes * 2)
        return std::nullopt;
    return digits;
}

} // namespace

std::optional<QByteArray> parseFingerprint(QStringView text)
{
    text = text.trimmed();
    if (text.startsWith(prefix, Qt::CaseInsensitive))
        text = text.mid(prefix.size());
    const std::optional<QString> digits = hexDigits(text);
    if (!digits)
        return std::nullopt;
    // fromHex() skips characters that are not hex, so the strict check has to come before it.
    return QByteArray::fromHex(digits->toLatin1());
}

QString formatFingerprint(const QByteArray &digest)
{
    if (digest.size() != fingerprintBytes)
        return {};
    return prefix + QString::fromLatin1(digest.toHex(':').toUpper());
}

} // namespace common
