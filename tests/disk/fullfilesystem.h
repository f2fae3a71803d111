// A small tmpfs that a test fills up, so that saves meet a real full file system. It is mounted in a
// mount namespace of the test's main thread alone, so no other process sees it and it goes away with
// the test even if the test crashes. Mounting needs the right to mount (root, as on the build
// machines); where it is missing, isMounted() is false and error() says why.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

class FullFileSystem
{
public:
    explicit FullFileSystem(qint64 sizeBytes)
    {
        if (!m_folder.isValid()) {
            m_error = QStringLiteral("no temporary folder");
            return;
        }
        if (const int failure = privateMounts()) {
            m_error
                = QStringLiteral("no mount namespace of our own: ") + QString::fromLocal8Bit(std::strerror(failure));
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0700";
        if (::mount("tmpfs", QFile::encodeName(m_folder.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData())
            != 0) {
            m_error = QStringLiteral("mount: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }
    ~FullFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
    }
    FullFileSystem(const FullFileSystem &) = delete;
    FullFileSystem &operator=(const FullFileSystem &) = delete;

    [[nodiscard]] bool isMounted() const { return m_mounted; }
    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] QString path() const { return m_folder.path(); }
    [[nodiscard]] QString filePath(const QString &name) const { return m_folder.filePath(name); }
    static QString fillerName() { return QStringLiteral("filler"); }

    // Writes a filler file until the file system is full, then gives back about `room` bytes (the
    // file system counts whole pages).
    [[nodiscard]] bool fill(qint64 room)
    {
        const int fd = ::open(QFile::encodeName(filePath(fillerName())).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(64 * 1024, 'x');
        off_t written = 0;
        ssize_t n = 0;
        while ((n = ::write(fd, block.constData(), size_t(block.size()))) > 0)
            written += n;
        const bool full = n < 0 && errno == ENOSPC;
        const bool ok = full && ::ftruncate(fd, std::max<off_t>(0, written - off_t(room))) == 0;
        ::close(fd);
        return ok;
    }

    // Removes the filler: all the room is back.
    [[nodiscard]] bool release() { return QFile::remove(filePath(fillerName())); }

    [[nodiscard]] qint64 freeBytes() const
    {
        struct statvfs info {
        };
        if (::statvfs(QFile::encodeName(path()).constData(), &info) != 0)
            return -1;
        return qint64(info.f_bavail) * qint64(info.f_frsize);
    }

private:
    // Once per process: the main thread leaves the shared mount namespace, and every mount in its
    // new one is made private, so that our tmpfs never spreads back to the machine. 0 or the errno.
    static int privateMounts()
    {
        static const int failure = [] {
            if (::unshare(CLONE_NEWNS) != 0)
                return errno;
            return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno;
        }();
        return failure;
    }

    QTemporaryDir m_folder;
    QString m_error;
    bool m_mounted = false;
};
