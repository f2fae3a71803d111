#include "problems.h"

#include <QDir>

namespace files {

QString readProblem(const QString &path, const QString &reason)
{
    return QStringLiteral("The file \"%1\" could not be read: %2.").arg(QDir::toNativeSeparators(path), reason);
}

QString saveProblem(const QString &path, const QString &reason)
{
    // Saves are atomic, so whatever stood under that name before is still there as it was.
    return QStringLiteral("The file \"%1\" could not be saved: %2. Nothing was changed on the disk.")
        .arg(QDir::toNativeSeparators(path), reason);
}

} // namespace files
