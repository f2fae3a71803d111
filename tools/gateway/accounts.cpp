/*
 * Reads account definitions and keeps the in-memory credits against which requests are judged.
 * parseAccountsText() passes each useful line to parseAccount(), and the resulting accounts can be
 * put into an AccountBook. judge() works out a Verdict without touching the book, charge() later
 * takes the cost of an accepted one, and resultLine() turns a verdict into the client's answer.
 * Because judge() sees only what has been charged so far, an accepted verdict has to be charged
 * before the next request of that account is judged.
 */
#include "accounts.h"

#include <limits>

namespace gatewaytool {
namespace {

std::optional<qint64> parseCredits(QStringView text)
{
    // The largest allowed value has ten digits, so longer text is refused before any arithmetic;
    // even 9999999999 fits a qint64. Leading zeros count towards the ten.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    qint64 value = 0;
    for (const QChar ch : text) {
        // Only ASCII digits pass, so a sign, a space or a digit of another script makes the text
        // invalid.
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

std::optional<Account> parseAccount(QStringView entry, QString *why)
{
    const qsizetype first = entry.indexOf(u':');
    const qsizetype last = entry.lastIndexOf(u':');
    // Without a colon both indexes are -1, and with a single one they are equal; either way a
    // field is missing.
    if (first < 0 || first == last) {
        setWhy(why, QStringLiteral("an account is NAME:PASSWORD:CREDITS"));
        return std::nullopt;
    }
    Account account;
    account.name = entry.first(first).toString();
    // For "bob:a:b:5" first is 3 and last is 7, so 7 - 3 - 1 = 3 characters from index 4 give the
    // password "a:b".
    account.password = entry.sliced(first + 1, last - first - 1).toString();
    const std::optional<qint64> credits = parseCredits(entry.sliced(last + 1));
    if (account.name.isEmpty()) {
        setWhy(why, QStringLiteral("an account needs a name"));
        return std::nullopt;
    }
    if (account.password.isEmpty()) {
        setWhy(why, QStringLiteral("account \"%1\" needs a password").arg(account.name));
        return std::nullopt;
    }
    if (!credits) {
        setWhy(why, QStringLiteral("account \"%1\": credits must be a whole number from 0 to 2147483647")
                        .arg(account.name));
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
        // Skipped lines are counted too, so the number in an error matches the line in the text.
        ++number;
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Only the ends of the line are trimmed; spaces beside an inner colon stay part of the
        // name or password.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        QString lineWhy;
        const std::optional<Account> account = parseAccount(line, &lineWhy);
        if (!account) {
            setWhy(why, QStringLiteral("line %1: %2").arg(number).arg(lineWhy));
            // One bad line rejects the whole text, and the accounts read before it are dropped.
            return std::nullopt;
        }
        accounts.append(*account);
    }
    return accounts;
}

bool AccountBook::add(const Account &account)
{
    // QHash::insert() would replace an existing entry along with its credits, hence the check
    // first.
    if (m_accounts.contains(account.name))
        return false;
    m_accounts.insert(account.name, account);
    return true;
}

QStringList AccountBook::names() const
{
    QStringList names = m_accounts.keys();
    // QHash gives its keys in no fixed order.
    names.sort();
    return names;
}

std::optional<qint64> AccountBook::credits(const QString &name) const
{
    const auto it = m_accounts.constFind(name);
    if (it == m_accounts.cend())
        return std::nullopt;
    return it->credits;
}

Verdict AccountBook::judge(const Request &request) const
{
    Verdict verdict;
    const auto it = m_accounts.constFind(request.user);
    if (it == m_accounts.cend() || it->password != request.password) {
        verdict.code = Result::BadLogin;
        return verdict;
    }
    verdict.account = it->name;
    verdict.kind = kindOf(request);
    verdict.recipients = usableRecipients(request.recipients);
    // Only usable recipients are paid for, and widening to qint64 first keeps the product from
    // overflowing an int.
    verdict.cost = qint64(costPerRecipient(verdict.kind)) * verdict.recipients.size();
    verdict.creditsLeft = it->credits;
    // An empty list costs 0 and would pass the credit check, so it is caught first. A cost equal
    // to the balance is accepted and leaves 0.
    if (verdict.recipients.isEmpty())
        verdict.code = Result::NoRecipient;
    else if (verdict.cost > it->credits)
        verdict.code = Result::NoCredits;
    else {
        verdict.code = Result::Accepted;
        verdict.creditsLeft = it->credits - verdict.cost;
    }
    return verdict;
}

void AccountBook::charge(const Verdict &verdict)
{
    const auto it = m_accounts.find(verdict.account);
    // The cost is subtracted from the present balance instead of storing creditsLeft, so a charge
    // made since the verdict is not undone.
    if (verdict.code == Result::Accepted && it != m_accounts.end())
        it->credits -= verdict.cost;
}

QString resultLine(const Verdict &verdict, bool showCredits)
{
    switch (verdict.code) {
    case Result::Accepted:
        // "00 Accepted, queued ok " is 23 characters: the client reads the credits from 24 on.
        if (!showCredits)
            return QStringLiteral("00 Accepted, queued ok");
        return QStringLiteral("00 Accepted, queued ok %1 Credits left").arg(verdict.creditsLeft);
    case Result::BadLogin:
        return QStringLiteral("01 Invalid user name or password");
    case Result::NoCredits:
        return QStringLiteral("02 Not enough credits: %1 needed, %2 left")
            .arg(verdict.cost)
            .arg(verdict.creditsLeft);
    case Result::NoRecipient:
        return QStringLiteral("03 No usable recipient");
    case Result::Malformed:
        return QStringLiteral("04 Malformed request");
    case Result::TooLong:
        return QStringLiteral("04 Request too long");
    case Result::NotStored:
        return QStringLiteral("05 Message could not be stored, no credits taken");
    case Result::Refused:
        return QStringLiteral("06 Message cannot be sent: %1").arg(verdict.reason);
    }
    return {};
}

} // namespace gatewaytool
