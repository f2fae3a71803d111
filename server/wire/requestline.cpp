#include "requestline.h"

namespace server {
namespace {

constexpr QStringView userKey = u"user=";
constexpr QStringView passKey = u"&pass=";
constexpr QStringView toKey = u"&smsto=";
constexpr QStringView messageKey = u"&smsmsg=";
constexpr QStringView senderKey = u"&smsfrom=";
constexpr QStringView ringtonePair = u"&smsoperator=32F401&smstype=1";
constexpr QStringView flashFlag = u"&flash";

bool chopSuffix(QStringView &text, QStringView suffix)
{
    if (!text.endsWith(suffix))
        return false;
    text.chop(suffix.size());
    return true;
}

// The client writes every "&" of the message and the sender as "%26", so the last "&" of the
// text starts the sender and the one before it starts the message.
bool takeLastField(QStringView &text, QStringView key, QString &value)
{
    const qsizetype at = text.lastIndexOf(u'&');
    if (at < 0 || !text.sliced(at).startsWith(key))
        return false;
    value = text.sliced(at + key.size()).toString();
    text.truncate(at);
    return true;
}

} // namespace

std::optional<Request> parseRequest(QStringView line)
{
    if (!line.startsWith(userKey))
        return std::nullopt;
    Request request;
    QStringView rest = line;
    request.flash = chopSuffix(rest, flashFlag);
    request.ringtone = chopSuffix(rest, ringtonePair);
    if (!takeLastField(rest, senderKey, request.sender) || !takeLastField(rest, messageKey, request.message))
        return std::nullopt;

    // The user name and the password go out with their "&" unchanged, so the numbers start at
    // the last "&smsto=" and the user name ends at the first "&pass=".
    const qsizetype to = rest.lastIndexOf(toKey);
    if (to < 0)
        return std::nullopt;
    request.recipients = rest.sliced(to + toKey.size()).toString();
    rest = rest.first(to).sliced(userKey.size());
    const qsizetype pass = rest.indexOf(passKey);
    if (pass < 0)
        return std::nullopt;
    request.user = rest.first(pass).toString();
    request.password = rest.sliced(pass + passKey.size()).toString();
    return request;
}

bool isUsableNumber(QStringView number)
{
    if (number.size() < 2)
        return false;
    const QStringView digits = number.startsWith(u'+') ? number.sliced(1) : number;
    for (const QChar ch : digits) {
        if (ch < u'0' || ch > u'9')
            return false;
    }
    return true;
}

QStringList usableRecipients(QStringView list)
{
    QStringList usable;
    for (const QStringView entry : list.split(u',')) {
        if (isUsableNumber(entry))
            usable.append(entry.toString());
    }
    return usable;
}

QString decodeMessage(QStringView message)
{
    return message.toString().replace(QStringLiteral("%26"), QStringLiteral("&"));
}

MessageKind kindOf(const Request &request)
{
    if (request.ringtone)
        return MessageKind::Ringtone;
    return request.flash ? MessageKind::Flash : MessageKind::Text;
}

} // namespace server
