// The gateway's accounts, their credits while it runs, and the answer each request earns.
#pragma once

#include "request.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace gatewaytool {

struct Account {
    QString name;
    QString password;
    qint64 credits = 0;

    friend bool operator==(const Account &a, const Account &b)
    {
        return a.name == b.name && a.password == b.password && a.credits == b.credits;
    }
};

// "NAME:PASSWORD:CREDITS". The name ends at the first colon and the credits start after the last,
// so a password may hold colons. Name and password are not empty; credits are 0 to 2147483647.
// On failure, why says what is wrong without repeating the password.
[[nodiscard]] std::optional<Account> parseAccount(QStringView entry, QString *why = nullptr);

// One account a line (LF or CR LF); blank lines and lines starting with "#" are skipped.
// On failure, why names the line.
[[nodiscard]] std::optional<QList<Account>> parseAccountsText(QStringView text, QString *why = nullptr);

enum class Result { Accepted, BadLogin, NoCredits, NoRecipient, Malformed, TooLong, NotStored, Refused };

// What the gateway makes of one request. For a refusal only code (and for NoCredits the cost and
// credits) mean anything.
struct Verdict {
    Result code = Result::Malformed;
    QString account;
    QStringList recipients;
    MessageKind kind = MessageKind::Text;
    qint64 cost = 0;
    qint64 creditsLeft = 0;
    QString reason;             // for Refused: why the message cannot be sent

    friend bool operator==(const Verdict &a, const Verdict &b)
    {
        return a.code == b.code && a.account == b.account && a.recipients == b.recipients
            && a.kind == b.kind && a.cost == b.cost && a.creditsLeft == b.creditsLeft && a.reason == b.reason;
    }
};

class AccountBook
{
public:
    // False when an account of that name is already there.
    bool add(const Account &account);
    [[nodiscard]] bool isEmpty() const { return m_accounts.isEmpty(); }
    [[nodiscard]] QStringList names() const;
    [[nodiscard]] std::optional<qint64> credits(const QString &name) const;

    // Checks the login, then the recipients, then the credits; changes nothing.
    [[nodiscard]] Verdict judge(const Request &request) const;
    // Takes an accepted verdict's cost from its account.
    void charge(const Verdict &verdict);

private:
    QHash<QString, Account> m_accounts;
};

// The result line without its line end. A success shows the credits left from character 24 on,
// unless showCredits is false.
[[nodiscard]] QString resultLine(const Verdict &verdict, bool showCredits = true);

} // namespace gatewaytool
