// Password checks for the gateway's event thread: a login the cache knows is answered at once; any
// other runs Argon2id on a worker thread and is answered from the event loop, so one slow check
// never holds up the requests and reports behind it. Guessing is bounded: the checks waiting per
// client address and in all are capped, a check whose client left is dropped before it runs, and
// repeated failures are answered ever later, then refused for a while.
#pragma once

#include "passwords.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <list>
#include <memory>

namespace server {

struct LoginLimits {
    int perAddress = 8; // checks waiting, running or holding a failure's delay, for one client address
    int total = 64;     // for every address together
    // Requests waiting for those checks: the same login sent again shares its check, up to this many,
    // holding at most waitingBytes between them (a request is up to 1 MiB).
    int waiters = 1024;
    qint64 waitingBytes = 64 << 20;
    // Failures of one account name, or from one address, answered without delay; after them each
    // failure's answer waits twice as long as the last one's, from firstDelayMs up to maxDelayMs.
    int freeFailures = 3;
    int firstDelayMs = 250;
    int maxDelayMs = 8000;
    // This many failures of one account name in a row refuse its logins, right or wrong, for lockoutMs.
    int lockoutAfter = 10;
    int lockoutMs = 60000;
    // Failures are forgotten after this long without another.
    int forgetMs = 15 * 60000;
};

enum class LoginOutcome {
    Matched,
    Wrong,     // wrong password, or no such account: told apart by nothing, time included
    Busy,      // too many checks waiting for the address or in all: answered at once, never checked
    LockedOut, // too many failures for the account name: answered at once, never checked
    Gone,      // the client left before its check ran: nothing to answer
};

struct LoginAttempt {
    QString name;
    QString password;
    QByteArray hash;             // empty: no such account
    QString peer;                // the client's address, without its port
    std::function<bool()> alive; // asked on the event thread before the check runs
    qint64 bytes = 0;            // what the request the login came with holds while it waits
};

class LoginCheck : public QObject
{
    Q_OBJECT

public:
    // passwords must outlive this object.
    explicit LoginCheck(PasswordCheck &passwords, const LoginLimits &limits = {}, QObject *parent = nullptr);
    ~LoginCheck() override;
    LoginCheck(const LoginCheck &) = delete;
    LoginCheck &operator=(const LoginCheck &) = delete;

    // Calls done once: at once when the cache knows the login or it is refused unchecked, else from
    // the event loop once a worker has checked it (and any delay for repeated failures has passed).
    // The same login checked again while its check waits shares it.
    void check(LoginAttempt attempt, std::function<void(LoginOutcome)> done);

    // Checks queued or running (a shared one counts once).
    [[nodiscard]] int running() const { return int(m_queue.size() + m_running.size()); }
    // Logins answered Busy or LockedOut since the start.
    [[nodiscard]] qint64 refused() const { return m_refused; }

signals:
    // A lockout began: the account's name when it exists (an unknown one may be a password typed in
    // the wrong box), with its failures and how long it lasts.
    void lockedOut(const QString &knownAccount, int failures, int lockoutMs);

private:
    // The places one check holds in the bounds, given back when its last waiter is answered.
    struct Counts {
        int checks = 0;
        int waiters = 0;
        qint64 bytes = 0;
        QHash<QString, int> perAddress;
    };
    struct Slot {
        Slot(std::shared_ptr<Counts> counts, const QString &address);
        ~Slot();
        Slot(const Slot &) = delete;
        Slot &operator=(const Slot &) = delete;
        std::shared_ptr<Counts> counts;
        QString address;
    };
    struct Waiter {
        std::shared_ptr<Slot> slot;
        QString peer;
        std::function<bool()> alive;
        std::function<void(LoginOutcome)> done;
        qint64 bytes = 0;
    };
    struct Pending {
        QByteArray key;
        QString name;
        QString password;
        QByteArray hash;
        QList<Waiter> waiters;
    };
    struct Failures {
        int count = 0;
        qint64 lastMs = 0;
        qint64 lockedUntilMs = 0;
    };

    void pump();
    void checked(const Pending &pending, bool matched);
    void finish(const Waiter &waiter, LoginOutcome outcome);
    [[nodiscard]] int delayFor(int failures) const;
    Failures &failuresOf(QHash<QString, Failures> &book, const QString &key, qint64 now);

    PasswordCheck &m_passwords;
    LoginLimits m_limits;
    QThreadPool m_workers;
    std::list<Pending> m_queue;   // waiting for a worker
    std::list<Pending> m_running; // on a worker
    QHash<QByteArray, Pending *> m_byKey;
    std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
    QHash<QString, Failures> m_accountFailures;
    QHash<QString, Failures> m_addressFailures;
    qint64 m_refused = 0;
};

} // namespace server
