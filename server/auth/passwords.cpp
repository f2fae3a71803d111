/*
 * Hashes and checks passwords through libsodium and keeps, per account name, a keyed tag of the
 * last password that matched, so a repeated login costs one fast hash. A login passes known(),
 * then verifyPassword(), then remember(); matches() runs all three in turn, while LoginCheck calls
 * them apart and gives its workers only verifyPassword() and spendTime(). m_known has no lock, so
 * known() and remember() must stay on one thread; m_dummyLock guards just the dummy hash.
 */
#include "passwords.h"

#include <sodium.h>

namespace server {

bool initPasswords()
{
    // sodium_init() returns 1 when it has already run, so only a negative result is a failure.
    return sodium_init() >= 0;
}

QByteArray randomToken(int bytes)
{
    if (sodium_init() < 0 || bytes <= 0)
        return {};
    QByteArray raw(bytes, '\0');
    randombytes_buf(raw.data(), size_t(raw.size()));
    QByteArray hex = raw.toHex();
    sodium_memzero(raw.data(), size_t(raw.size()));
    return hex;
}

bool sameSecret(QByteArrayView a, QByteArrayView b)
{
    // The sizes must match first, since sodium_memcmp() reads the same number of bytes from both.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

QByteArray hashPassword(const QString &password, HashCost cost)
{
    const bool minimal = cost == HashCost::Minimal;
    const QByteArray utf8 = password.toUtf8();
    QByteArray hash(crypto_pwhash_STRBYTES, '\0');
    if (crypto_pwhash_str(hash.data(), utf8.constData(), quint64(utf8.size()),
                          minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return {};
    // libsodium fills a fixed-size buffer; cutting at the NUL leaves only the string itself to
    // store and compare.
    hash.truncate(qsizetype(qstrlen(hash.constData())));
    return hash;
}

bool verifyPassword(const QString &password, const QByteArray &hash)
{
    if (hash.isEmpty())
        return false;
    const QByteArray utf8 = password.toUtf8();
    const QByteArray terminated = hash + '\0';
    return crypto_pwhash_str_verify(terminated.constData(), utf8.constData(), quint64(utf8.size())) == 0;
}

PasswordCheck::PasswordCheck(HashCost cost)
    : m_cost(cost)
    , m_key(crypto_generichash_KEYBYTES, '\0')
{
    randombytes_buf(m_key.data(), size_t(m_key.size()));
}

QByteArray PasswordCheck::tagOf(const QString &name, const QString &password) const
{
    // The NUL keeps name and password apart: "ab" with "c" and "a" with "bc" would otherwise give
    // one tag.
    const QByteArray input = name.toUtf8() + '\0' + password.toUtf8();
    QByteArray tag(crypto_generichash_BYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char *>(tag.data()), size_t(tag.size()),
                       reinterpret_cast<const unsigned char *>(input.constData()), size_t(input.size()),
                       reinterpret_cast<const unsigned char *>(m_key.constData()), size_t(m_key.size()));
    return tag;
}

bool PasswordCheck::known(const QString &name, const QString &password, const QByteArray &hash) const
{
    const QByteArray tag = tagOf(name, password);
    const auto known = m_known.constFind(name);
    // A changed stored hash makes the old entry useless by itself, so nothing has to clear it.
    return known != m_known.cend() && known->hash == hash
        && sodium_memcmp(known->tag.constData(), tag.constData(), size_t(tag.size())) == 0;
}

void PasswordCheck::remember(const QString &name, const QString &password, const QByteArray &hash)
{
    m_known.insert(name, {hash, tagOf(name, password)});
}

bool PasswordCheck::matches(const QString &name, const QString &password, const QByteArray &hash)
{
    // A wrong password always pays for a whole check, so guessing stays as slow as Argon2id makes it.
    if (known(name, password, hash))
        return true;
    if (!verifyPassword(password, hash))
        return false;
    remember(name, password, hash);
    return true;
}

void PasswordCheck::spendTime(const QString &password)
{
    QByteArray dummy;
    {
        // Workers arriving together wait here while the first makes the hash; the slow
        // verification then runs on a copy, outside the lock.
        const QMutexLocker lock(&m_dummyLock);
        if (m_dummyHash.isEmpty())
            m_dummyHash = hashPassword(QStringLiteral("no such account"), m_cost);
        dummy = m_dummyHash;
    }
    [[maybe_unused]] const bool ignored = verifyPassword(password, dummy);
}

} // namespace server
