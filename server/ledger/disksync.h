// Group commit for a SQLite store: accepts are committed without waiting for the disk, then one
// worker makes everything committed so far durable with a single sync of the store's write-ahead log
// while the event loop goes on; the replies wait for it. Commits that come while a sync runs share
// the next one. The descriptors the sync needs are kept open, so a gateway at its descriptor limit
// still syncs.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>

namespace server {

class DiskSync : public QObject
{
    Q_OBJECT

public:
    // walPath: the store's write-ahead log; databasePath is synced instead while there is none.
    DiskSync(const QString &walPath, const QString &databasePath, QObject *parent = nullptr);
    ~DiskSync() override;
    DiskSync(const DiskSync &) = delete;
    DiskSync &operator=(const DiskSync &) = delete;

    // Calls done(true) from the event loop once everything committed before this call is on disk;
    // done(false), with why, when the system could not sync.
    void after(std::function<void(bool synced, const QString &why)> done);

private:
    void startSync();
    void synced(bool ok, const QString &why);
    // On the worker thread only.
    bool syncAll(int *error);
    static bool syncDescriptor(int &fd, const QString &path, int *error);

    QString m_walPath;
    QString m_databasePath;
    int m_databaseFd = -1; // kept open from the start, on the worker thread only after
    int m_walFd = -1;
    quint64 m_walInode = 0;
    quint64 m_walDevice = 0;
    QThreadPool m_worker;
    bool m_running = false;
    QList<std::function<void(bool, const QString &)>> m_current; // covered by the sync under way
    QList<std::function<void(bool, const QString &)>> m_next;    // committed after it started
};

} // namespace server
