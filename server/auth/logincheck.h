// Password checks for the gateway's event thread: a login the cache knows is answered at once; any
// other runs Argon2id on a worker thread and is answered from the event loop, so one slow check
// never holds up the requests and reports behind it.
#pragma once

#include "passwords.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>

namespace server {

class LoginCheck : public QObject
{
    Q_OBJECT

public:
    // passwords must outlive this object.
    explicit LoginCheck(PasswordCheck &passwords, QObject *parent = nullptr);
    ~LoginCheck() override;
    LoginCheck(const LoginCheck &) = delete;
    LoginCheck &operator=(const LoginCheck &) = delete;

    // Calls done(whether the password matches hash), at once when the cache knows the login, else
    // from the event loop once a worker has checked it. An empty hash stands for an account that
    // does not exist: the answer is no, after as long as a real check takes. The same login checked
    // again while its check runs waits for that one.
    void check(const QString &name, const QString &password, const QByteArray &hash, std::function<void(bool)> done);

    // How many Argon2id runs are under way or waiting for a worker.
    [[nodiscard]] int running() const { return int(m_waiting.size()); }

private:
    void checked(const QByteArray &key, const QString &name, const QString &password, const QByteArray &hash,
                 bool matched);

    PasswordCheck &m_passwords;
    QThreadPool m_workers;
    QHash<QByteArray, QList<std::function<void(bool)>>> m_waiting;
};

} // namespace server
