/*
 * Turns NAME:PASSWORD:CREDITS text into accounts and explains in words why an entry is refused.
 * parseAccountsText walks the lines and hands each one that is not blank or a remark to
 * parseAccount, which cuts it at its first and last colon and checks the pieces. accountNameFault
 * also works alone, for a name that came from elsewhere. No state is kept between calls, and the
 * reason goes through an optional pointer.
 */
#include "accounts.h"

#include "common/printable.h"

#include <algorithm>
#include <limits>

namespace server {
namespace {

std::optional<qint64> parseCredits(QStringView text)
{
    // Ten digits at most keep the sum far inside 64 bits, so the range test after the loop sees
    // the true value: "2147483648" has ten digits and is refused there, not here.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    qint64 value = 0;
    for (const QChar ch : text) {
        if (ch < u'0' || ch > u'9')
            return std::nullopt;
        value = value * 10 + (ch.unicode() - u'0');
    }
    if (value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return value;
}

void setWhy(QString *why, const QString &text)
{
    if (why)
        *why = text;
}

} // namespace

QString accountNameFault(const QString &name)
{
    constexpr qsizetype longest = 64;
    // Counted in code points, so a character that takes two UTF-16 units uses up one of the 64.
    const QList<uint> points = name.toUcs4();
    const bool printable = std::all_of(points.cbegin(), points.cend(), [](uint point) {
        // isPrint accepts the line and paragraph separators, so they are ruled out by category.
        const QChar::Category category = QChar::category(char32_t(point));
        return QChar::isPrint(char32_t(point)) && category != QChar::Separator_Line
            && category != QChar::Separator_Paragraph;
    });
    const bool fits = !name.isEmpty() && points.size() <= longest;
    const bool plain = !name.contains(u'|') && !name.contains(u'&') && !name.contains(u'=');
    const bool trimmed = name == name.trimmed();
    if (fits && printable && plain && trimmed)
        return {};
    return QStringLiteral("an account name is 1 to %1 printable characters, without \"|\", \"&\" or \"=\" and "
                          "without a space at either end: not \"%2\"")
        .arg(longest)
        .arg(common::escapeControls(name));
}

std::optional<Account> parseAccount(QStringView entry, QString *why)
{
    // "demo:a:b:5" has its first colon at 4 and its last at 8: the password is the 3 characters
    // from 5, "a:b".
    const qsizetype first = entry.indexOf(u':');
    const qsizetype last = entry.lastIndexOf(u':');
    if (first < 0 || first == last) {
        setWhy(why, QStringLiteral("an account is NAME:PASSWORD:CREDITS"));
        return std::nullopt;
    }
    Account account;
    account.name = entry.first(first).toString();
    account.password = entry.sliced(first + 1, last - first - 1).toString();
    const std::optional<qint64> credits = parseCredits(entry.sliced(last + 1));
    if (account.name.isEmpty()) {
        setWhy(why, QStringLiteral("an account needs a name"));
        return std::nullopt;
    }
    if (const QString fault = accountNameFault(account.name); !fault.isEmpty()) {
        setWhy(why, fault);
        return std::nullopt;
    }
    if (account.password.isEmpty()) {
        setWhy(why, QStringLiteral("account \"%1\" needs a password").arg(account.name));
        return std::nullopt;
    }
    if (!credits) {
        setWhy(why,
               QStringLiteral("account \"%1\": credits must be a whole number from 0 to 2147483647").arg(account.name));
        return std::nullopt;
    }
    account.credits = *credits;
    return account;
}

std::optional<QList<Account>> parseAccountsText(QStringView text, QString *why)
{
    QList<Account> accounts;
    int number = 0;
    for (QStringView line : text.split(u'\n')) {
        // Skipped lines count too, so the number in a message is the line's place in the text.
        ++number;
        if (line.endsWith(u'\r'))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        QString lineWhy;
        const std::optional<Account> account = parseAccount(line, &lineWhy);
        if (!account) {
            setWhy(why, QStringLiteral("line %1: %2").arg(number).arg(lineWhy));
            // One bad line drops the accounts read before it: the caller gets the whole list or
            // none.
            return std::nullopt;
        }
        accounts.append(*account);
    }
    return accounts;
}

} // namespace server
