#include "disksync.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace server {
namespace {

// fdatasync() writes the file's data, whichever descriptor asks. Opened afresh each time, so a log
// that SQLite has started anew is the one synced.
bool syncFile(const QString &path, int *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    const bool ok = ::fdatasync(fd) == 0;
    *error = ok ? 0 : errno;
    ::close(fd);
    return ok;
}

} // namespace

DiskSync::DiskSync(const QString &walPath, const QString &databasePath, QObject *parent)
    : QObject(parent)
    , m_walPath(walPath)
    , m_databasePath(databasePath)
{
    m_worker.setMaxThreadCount(1);
}

DiskSync::~DiskSync()
{
    // The worker answers to this object: wait for it; an answer not yet delivered goes with it.
    m_worker.waitForDone();
}

void DiskSync::after(std::function<void(bool, const QString &)> done)
{
    m_next.append(std::move(done));
    if (!m_running)
        startSync();
}

void DiskSync::startSync()
{
    m_running = true;
    m_current = std::exchange(m_next, {});
    m_worker.start([this] {
        int error = 0;
        bool ok = syncFile(m_walPath, &error);
        // No log: everything was checkpointed into the database file, and its last writer removed
        // the log after syncing both.
        if (!ok && error == ENOENT)
            ok = syncFile(m_databasePath, &error);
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
