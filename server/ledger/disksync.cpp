#include "disksync.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace server {
namespace {

int openForSync(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

bool isOutOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

} // namespace

DiskSync::DiskSync(const QString &walPath, const QString &databasePath, QObject *parent)
    : QObject(parent)
    , m_walPath(walPath)
    , m_databasePath(databasePath)
    , m_databaseFd(openForSync(databasePath))
{
    m_worker.setMaxThreadCount(1);
    // The worker thread lives as long as this object: a thread started later, when every descriptor
    // may be taken, could not make its event dispatcher.
    m_worker.setExpiryTimeout(-1);
    m_worker.start([] {});
}

DiskSync::~DiskSync()
{
    // The worker answers to this object: wait for it; an answer not yet delivered goes with it.
    m_worker.waitForDone();
    if (m_walFd >= 0)
        ::close(m_walFd);
    if (m_databaseFd >= 0)
        ::close(m_databaseFd);
}

void DiskSync::after(std::function<void(bool, const QString &)> done)
{
    m_next.append(std::move(done));
    if (!m_running)
        startSync();
}

// fdatasync() writes the file's data, whichever descriptor asks. The log's descriptor is kept, and
// opened afresh only when SQLite has made a new log file in its place, so a sync needs no descriptor
// of its own while the gateway is at its limit. Should that reopening find none free, syncfs() on the
// database's descriptor writes the whole file system instead: slower, never wrong. Only a real failure
// of the disk says false.
bool DiskSync::syncAll(int *error)
{
    struct stat now {
    };
    if (::stat(QFile::encodeName(m_walPath).constData(), &now) != 0) {
        *error = errno;
        // No log: everything was checkpointed into the database file, and its last writer removed
        // the log after syncing both.
        if (*error != ENOENT)
            return false;
        return syncDescriptor(m_databaseFd, m_databasePath, error);
    }
    if (m_walFd < 0 || now.st_ino != m_walInode || now.st_dev != m_walDevice) {
        const int fd = openForSync(m_walPath);
        if (fd < 0) {
            *error = errno;
            if (isOutOfDescriptors(*error) && m_databaseFd >= 0) {
                *error = ::syncfs(m_databaseFd) == 0 ? 0 : errno;
                return *error == 0;
            }
            return false;
        }
        if (m_walFd >= 0)
            ::close(m_walFd);
        m_walFd = fd;
        m_walInode = now.st_ino;
        m_walDevice = now.st_dev;
    }
    *error = ::fdatasync(m_walFd) == 0 ? 0 : errno;
    return *error == 0;
}

bool DiskSync::syncDescriptor(int &fd, const QString &path, int *error)
{
    if (fd < 0)
        fd = openForSync(path);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    *error = ::fdatasync(fd) == 0 ? 0 : errno;
    return *error == 0;
}

void DiskSync::startSync()
{
    m_running = true;
    m_current = std::exchange(m_next, {});
    m_worker.start([this] {
        int error = 0;
        const bool ok = syncAll(&error);
        const QString why = ok ? QString() : qt_error_string(error);
        QMetaObject::invokeMethod(
            this, [this, ok, why] { synced(ok, why); }, Qt::QueuedConnection);
    });
}

void DiskSync::synced(bool ok, const QString &why)
{
    m_running = false;
    const QList<std::function<void(bool, const QString &)>> done = std::exchange(m_current, {});
    if (!m_next.isEmpty())
        startSync();
    for (const auto &each : done)
        each(ok, why);
}

} // namespace server
