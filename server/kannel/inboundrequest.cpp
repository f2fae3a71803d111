/*
 * Reads the query of an inbound request into an InboundMessage, and writes the get-url that makes
 * Kannel send such a query. parseInboundRequest() first gathers the known fields in one pass over
 * the pairs and judges them afterwards, since the keys may come in any order. The helpers above it
 * decode and test single values, and one value that fails its test refuses the whole query.
 */
#include "inboundrequest.h"

#include <QList>
#include <QUrl>

namespace server {
namespace {

// Longer than any number plan's address; a message of 255 concatenated parts fits the text.
constexpr qsizetype maxNumber = 64;
constexpr qsizetype maxText = 255 * 160;

// Kannel form-encodes: "+" is a blank, "%XX" a byte; the text is UTF-8 unless the coding says UCS-2.
QByteArray formBytes(QByteArrayView value)
{
    QByteArray bytes = value.toByteArray();
    // The blanks come before the percent-decoding: "%2B49+1" must end as "+49 1", and in the other
    // order the decoded plus would become a blank too.
    bytes.replace('+', ' ');
    return QByteArray::fromPercentEncoding(bytes);
}

QString formDecoded(QByteArrayView value)
{
    return QString::fromUtf8(formBytes(value));
}

bool isNumberText(const QString &number)
{
    if (number.isEmpty() || number.size() > maxNumber)
        return false;
    for (const QChar ch : number) {
        if (!ch.isPrint() || ch.isSpace())
            return false;
    }
    return true;
}

std::optional<qint64> sentAt(const QString &seconds)
{
    if (seconds.isEmpty())
        return 0;
    // Twelve digits times 1000 stay below 10^15, so the product fits a qint64. "1700000000" gives
    // 1700000000000 milliseconds; a missing time gives 0 and is no error.
    if (seconds.size() > 12)
        return std::nullopt;
    for (const QChar ch : seconds) {
        if (ch < u'0' || ch > u'9')
            return std::nullopt;
    }
    return seconds.toLongLong() * 1000;
}

} // namespace

QByteArray inboundQueryTemplate()
{
    return "from=%p&to=%P&text=%b&coding=%c&time=%T";
}

QByteArray inboundGetUrl(const QHostAddress &host, quint16 port, const QByteArray &token, bool tls)
{
    QUrl url;
    url.setScheme(tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host.toString());
    url.setPort(port);
    url.setPath(QStringLiteral("/inbound"));
    url.setQuery(QStringLiteral("token=") + QString::fromLatin1(token));
    // The template is joined on as plain bytes after the URL is encoded; inside QUrl its "%p"
    // would become "%25p" and Kannel would not fill it in.
    return url.toString(QUrl::FullyEncoded).toLatin1() + '&' + inboundQueryTemplate();
}

std::optional<InboundMessage> parseInboundRequest(QByteArrayView query)
{
    std::optional<QString> from, to, text, time, coding;
    // The undecoded bytes are kept beside the text because the coding may follow it in the query,
    // and reading UCS-2 as UTF-8 loses bytes that are not valid there.
    QByteArray textBytes;
    for (const QByteArrayView pair : QByteArray(query.toByteArray()).split('&')) {
        const qsizetype equals = pair.indexOf('=');
        const QByteArrayView key = equals < 0 ? pair : pair.first(equals);
        std::optional<QString> *field = key == "from" ? &from
            : key == "to"                             ? &to
            : key == "text"                           ? &text
            : key == "time"                           ? &time
            : key == "coding"                         ? &coding
                                                      : nullptr;
        if (!field)
            continue; // the token, and keys a later get-url may add
        if (equals < 0 || field->has_value())
            return std::nullopt; // a key twice: which one would be the message?
        *field = formDecoded(pair.sliced(equals + 1));
        if (field == &text)
            textBytes = formBytes(pair.sliced(equals + 1));
    }
    // Trimming also drops the blank that an unescaped plus turns into: "from=+491" gives "491",
    // while "from=%2B491" gives "+491".
    if (!from || !isNumberText(from->trimmed()))
        return std::nullopt;
    const QString written = to.value_or(QString()).trimmed();
    if (!written.isEmpty() && !isNumberText(written))
        return std::nullopt;
    // Kannel's coding 2: the message's bytes are UCS-2 (big-endian), not UTF-8.
    const QString codingText = coding.value_or(QString()).trimmed();
    if (codingText == u"2") {
        if (textBytes.size() % 2 != 0)
            return std::nullopt;
        // Replaces the UTF-8 reading made in the loop, two bytes to a character, high byte first:
        // 04 1F gives (0x04 << 8) | 0x1F, which is U+041F. The test for an even size above keeps
        // at(i + 1) within the bytes.
        text = QString(textBytes.size() / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < textBytes.size(); i += 2)
            (*text)[i / 2] = QChar(char16_t((uchar(textBytes.at(i)) << 8) | uchar(textBytes.at(i + 1))));
    } else if (!codingText.isEmpty() && codingText != u"0" && codingText != u"1") {
        return std::nullopt;
    }
    // Measured after decoding, so the limit of 40800 counts UTF-16 units and not the bytes of the
    // query.
    if (text && text->size() > maxText)
        return std::nullopt;
    const std::optional<qint64> sent = sentAt(time.value_or(QString()).trimmed());
    if (!sent)
        return std::nullopt;
    return InboundMessage{from->trimmed(), written, text.value_or(QString()), *sent};
}

} // namespace server
