// Account passwords: stored only as salted Argon2id hashes, checked in constant time.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QMutex>
#include <QString>

namespace server {

// False when libsodium cannot start; nothing else here may be used then.
[[nodiscard]] bool initPasswords();

// Interactive: libsodium's limits for interactive logins, for every store that lasts. Minimal: for the
// in-memory store of a test run, whose passwords came in on the command line and are never kept.
enum class HashCost { Interactive, Minimal };

// The hash in libsodium's string form ("$argon2id$..."); empty when hashing failed (out of memory).
[[nodiscard]] QByteArray hashPassword(const QString &password, HashCost cost = HashCost::Interactive);

[[nodiscard]] bool verifyPassword(const QString &password, const QByteArray &hash);

// A fresh secret from libsodium's generator: `bytes` random bytes as lower-case hex, safe in a URL.
[[nodiscard]] QByteArray randomToken(int bytes = 32);
// Whether two secrets are equal, in time that depends only on their lengths.
[[nodiscard]] bool sameSecret(QByteArrayView a, QByteArrayView b);

// Remembers which password last matched each stored hash, as a keyed hash with a key that lives only
// in this process, so a client sending the same password again is not charged a whole Argon2id run.
// Argon2id is slow on purpose; without this every request would cost tens of milliseconds.
class PasswordCheck
{
public:
    explicit PasswordCheck(HashCost cost = HashCost::Interactive);
    void setCost(HashCost cost) { m_cost = cost; }
    // The whole check on this thread: known(), else an Argon2id run, remembered when it matches.
    [[nodiscard]] bool matches(const QString &name, const QString &password, const QByteArray &hash);
    // Whether this name and password matched this hash before, so no Argon2id run is needed.
    // Compared in constant time; a wrong password is never known and always pays for a whole check.
    [[nodiscard]] bool known(const QString &name, const QString &password, const QByteArray &hash) const;
    void remember(const QString &name, const QString &password, const QByteArray &hash);
    // Costs as much as a real check, for a name that has no account. Safe on any thread.
    void spendTime(const QString &password);
    // The keyed hash of a name and password that the cache keeps instead of the password.
    [[nodiscard]] QByteArray tagOf(const QString &name, const QString &password) const;

private:
    struct Known {
        QByteArray hash;
        QByteArray tag;
    };

    HashCost m_cost;
    QByteArray m_key;
    QMutex m_dummyLock;
    QByteArray m_dummyHash;
    QHash<QString, Known> m_known;
};

} // namespace server
