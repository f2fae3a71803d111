#include "logincheck.h"

#include <QThread>

#include <utility>

namespace server {

LoginCheck::LoginCheck(PasswordCheck &passwords, QObject *parent)
    : QObject(parent)
    , m_passwords(passwords)
{
    // Argon2id takes 64 MiB a run: two at once at most, however many clients log in.
    m_workers.setMaxThreadCount(qBound(1, QThread::idealThreadCount(), 2));
}

LoginCheck::~LoginCheck()
{
    // Workers use this object: wait for them. An answer posted to it and not yet delivered is
    // dropped with it.
    m_workers.waitForDone();
}

void LoginCheck::check(const QString &name, const QString &password, const QByteArray &hash,
                       std::function<void(bool)> done)
{
    if (!hash.isEmpty() && m_passwords.known(name, password, hash)) {
        done(true);
        return;
    }
    const QByteArray key = m_passwords.tagOf(name, password) + hash;
    auto waiting = m_waiting.find(key);
    if (waiting != m_waiting.end()) {
        waiting->append(std::move(done));
        return;
    }
    m_waiting.insert(key, {std::move(done)});
    m_workers.start([this, key, name, password, hash] {
        bool matched = false;
        if (hash.isEmpty())
            m_passwords.spendTime(password);
        else
            matched = verifyPassword(password, hash);
        QMetaObject::invokeMethod(
            this, [this, key, name, password, hash, matched] { checked(key, name, password, hash, matched); },
            Qt::QueuedConnection);
    });
}

void LoginCheck::checked(const QByteArray &key, const QString &name, const QString &password, const QByteArray &hash,
                         bool matched)
{
    if (matched)
        m_passwords.remember(name, password, hash);
    const QList<std::function<void(bool)>> waiting = m_waiting.take(key);
    for (const std::function<void(bool)> &done : waiting)
        done(matched);
}

} // namespace server
