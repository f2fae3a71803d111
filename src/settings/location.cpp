/*
 * Picks the settings path and reads or writes the text there. locate asks the system for the facts
 * and hands them to choose, which touches no disk; readText and writeText then work from the
 * Location. Only file is written, so a first successful save ends the use of the seed.
 */
#include "location.h"

#include "settingsfile.h"

#include "common/textfile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace settings {

Location choose(const QString &programFolder, bool programFolderWritable, const QString &userConfigFolder)
{
    const QString beside = filePath(programFolder);
    if (programFolderWritable)
        return {beside, QString()};
    return {filePath(userConfigFolder + QStringLiteral("/velmora")), beside};
}

Location locate(const QString &programFolder)
{
    const QFileInfo folder(programFolder);
    // Root may write /usr/bin; its settings still belong in its own folder.
    const QString canonical = folder.canonicalFilePath();
    // A path that does not exist has an empty canonical form; without the first test, two missing
    // folders would count as the same.
    const bool installFolder
        = !canonical.isEmpty() && canonical == QFileInfo(QStringLiteral(VELMORA_INSTALL_BINDIR)).canonicalFilePath();
    return choose(programFolder, folder.isWritable() && !installFolder,
                  QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

std::optional<QString> readText(const Location &location)
{
    // A file that exists but cannot be read does not fall back to the seed.
    if (location.seed.isEmpty() || QFileInfo::exists(location.file))
        return common::readTextFile(location.file);
    return common::readTextFile(location.seed);
}

bool writeText(const Location &location, QStringView text, QString *reason)
{
    const QString folder = QFileInfo(location.file).path();
    if (!QDir().mkpath(folder)) {
        if (reason)
            *reason = QStringLiteral("The folder %1 could not be made").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    return common::writeTextFile(location.file, text, reason);
}

} // namespace settings
