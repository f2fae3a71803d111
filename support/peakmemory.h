// This process's memory as the kernel counts it: resident now (VmRSS) and at its peak (VmHWM),
// in KiB. The peak can be reset, so one process can measure several cases one after another.
#pragma once

#include <QByteArray>
#include <QFile>

namespace peakmemory {

// -1 when the figure cannot be read.
inline qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline qint64 currentKiB()
{
    return statusKiB("VmRSS");
}
inline qint64 peakKiB()
{
    return statusKiB("VmHWM");
}

// Sets the peak to the present resident size.
inline bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace peakmemory
