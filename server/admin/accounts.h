// Accounts given on the command line for a store that lives in memory: "NAME:PASSWORD:CREDITS".
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace server {

struct Account {
    QString name;
    QString password;
    qint64 credits = 0;

    friend bool operator==(const Account &a, const Account &b)
    {
        return a.name == b.name && a.password == b.password && a.credits == b.credits;
    }
};

// Why the name cannot be an account's, or nothing when it can: 1 to 64 printable characters, none of
// "|", "&" and "=" (a login could never carry them: they end the request or its fields), no space at
// either end (the client trims them). What it says shows the name escaped.
[[nodiscard]] QString accountNameFault(const QString &name);

// "NAME:PASSWORD:CREDITS". The name ends at the first colon and the credits start after the last,
// so a password may hold colons. Name and password are not empty; credits are 0 to 2147483647.
// On failure, why says what is wrong without repeating the password.
[[nodiscard]] std::optional<Account> parseAccount(QStringView entry, QString *why = nullptr);

// One account a line (LF or CR LF); blank lines and lines starting with "#" are skipped.
// On failure, why names the line.
[[nodiscard]] std::optional<QList<Account>> parseAccountsText(QStringView text, QString *why = nullptr);

} // namespace server
