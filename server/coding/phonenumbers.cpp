#include "phonenumbers.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <string>

namespace server {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// Longer than any number with its separators, so a long paste is refused before it is parsed.
constexpr qsizetype longestWritten = 64;

// Digits and the separators people put between them; the library would read letters as a keypad's
// digits ("0800 FLOWERS") and "ext." as an extension, neither of which can receive an SMS.
bool hasOnlyNumberCharacters(QStringView written)
{
    for (qsizetype i = 0; i < written.size(); ++i) {
        const char16_t ch = written[i].unicode();
        const bool digit = ch >= u'0' && ch <= u'9';
        const bool separator = ch == u' ' || ch == u'-' || ch == u'.' || ch == u'/' || ch == u'(' || ch == u')';
        if (!digit && !separator && !(ch == u'+' && i == 0))
            return false;
    }
    return true;
}

} // namespace

bool isKnownRegion(QStringView region)
{
    if (region.size() != 2 || !region[0].isUpper() || !region[1].isUpper())
        return false;
    return PhoneNumberUtil::GetInstance()->GetCountryCodeForRegion(region.toString().toStdString()) != 0;
}

std::optional<QString> toE164(QStringView written, QStringView region)
{
    const QStringView text = written.trimmed();
    if (text.isEmpty() || text.size() > longestWritten || !hasOnlyNumberCharacters(text))
        return std::nullopt;
    const PhoneNumberUtil &util = *PhoneNumberUtil::GetInstance();
    PhoneNumber number;
    if (util.Parse(text.toString().toStdString(), region.toString().toStdString(), &number)
            != PhoneNumberUtil::NO_PARSING_ERROR
        || !(util.IsValidNumber(number) || util.IsPossibleNumberForType(number, PhoneNumberUtil::MOBILE)))
        return std::nullopt;
    std::string e164;
    util.Format(number, PhoneNumberUtil::E164, &e164);
    return QString::fromStdString(e164);
}

} // namespace server
