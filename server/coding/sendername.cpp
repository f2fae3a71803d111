/*
 * Decides whether a sender can go out and words the refusal when it cannot. The checks run in
 * order: empty, then number, then name, so a purely numeric sender is held to the digit limit and
 * does not reach the name rules. An empty result means the sender is accepted.
 */
#include "sendername.h"

#include "gsmtext.h"

#include <algorithm>

namespace server {
namespace {

bool isAsciiDigit(QChar ch)
{
    // QChar::isDigit would also take the digits of other scripts, such as Arabic-Indic ones.
    return ch >= u'0' && ch <= u'9';
}

// A letter or digit that the GSM 03.38 default alphabet holds (so one septet, no extension).
bool isGsmLetterOrDigit(QChar ch)
{
    // Both tests are needed: the first alone lets in letters outside the alphabet, the second
    // alone lets in signs such as "@".
    return ch.isLetterOrNumber() && gsm7Length(QStringView(&ch, 1)) == 1;
}

} // namespace

QString senderRefusal(QStringView sender)
{
    if (sender.isEmpty())
        return {};
    const QStringView digits = sender.startsWith(u'+') ? sender.sliced(1) : sender;
    // std::all_of is true for an empty range, so a lone "+" needs the isEmpty test to reach the
    // refusal below.
    if (!digits.isEmpty() && std::all_of(digits.begin(), digits.end(), isAsciiDigit)) {
        // The plus is not counted: "+" and 15 digits pass, 16 digits do not.
        if (digits.size() > longestSenderNumber)
            return QStringLiteral("the sender number has %1 digits, at most %2 are allowed")
                .arg(digits.size())
                .arg(longestSenderNumber);
        return {};
    }
    if (sender.startsWith(u'+'))
        return QStringLiteral("a sender that starts with \"+\" must be a number, digits only");
    for (const QChar ch : sender) {
        if (isGsmLetterOrDigit(ch) || ch == u' ')
            continue;
        // A control character is named by its code, so the reply stays one line.
        const QString shown = ch.isPrint() && !ch.isSurrogate()
            ? QStringLiteral("\"%1\"").arg(ch)
            : QStringLiteral("U+%1").arg(QString::number(ch.unicode(), 16).toUpper().rightJustified(4, u'0'));
        return QStringLiteral("the sender holds %1: a sender name takes only letters and digits of the GSM "
                              "alphabet, and spaces between them")
            .arg(shown);
    }
    if (sender.front() == u' ' || sender.back() == u' ')
        return QStringLiteral("the sender starts or ends with a space");
    if (sender.size() > longestSenderName)
        return QStringLiteral("the sender name has %1 characters, at most %2 are allowed")
            .arg(sender.size())
            .arg(longestSenderName);
    return {};
}

} // namespace server
