// The reader of Kannel's inbound query: any query either gives nothing or a message from a short
// number without blanks or control characters; the message written back as a query (its text as
// UCS-2, which holds any text exactly) reads as the same message.
//
// Input: the raw query bytes, as the listener hands them over.

#include "fuzzinput.h"

#include "kannel/inboundrequest.h"

namespace {

using namespace server;

bool isNumberText(const QString &number)
{
    if (number.size() > 64)
        return false;
    for (const QChar ch : number) {
        if (!ch.isPrint() || ch.isSpace())
            return false;
    }
    return true;
}

QByteArray ucs2(const QString &text)
{
    QByteArray bytes;
    for (const QChar ch : text) {
        bytes.append(char(ch.unicode() >> 8));
        bytes.append(char(ch.unicode() & 0xff));
    }
    return bytes.toPercentEncoding();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView query(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<InboundMessage> message = parseInboundRequest(query);
    if (!message)
        return 0;
    const auto where = [&] {
        return "query " + query.toByteArray().toHex() + "\nfrom " + fuzz::shown(message->from) + "\nto "
            + fuzz::shown(message->to);
    };
    FUZZ_CHECK(!message->from.isEmpty() && isNumberText(message->from), where);
    FUZZ_CHECK(isNumberText(message->to), where);
    FUZZ_CHECK(message->sentMs >= 0 && message->sentMs % 1000 == 0, where);
    FUZZ_CHECK(message->text.size() <= 255 * 160, where);

    const QByteArray again = "time=" + QByteArray::number(message->sentMs / 1000) + "&text=" + ucs2(message->text)
        + "&coding=2&to=" + message->to.toUtf8().toPercentEncoding()
        + "&token=x&from=" + message->from.toUtf8().toPercentEncoding();
    FUZZ_CHECK(parseInboundRequest(again) == message, [&] { return where() + "\nagain " + again; });
    return 0;
}
