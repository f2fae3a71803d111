#include "frmskelder.h"

#include "common/coredumps.h"
#include "settings/location.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The password box holds a password for as long as the window is open: keep it out of core
    // files and away from other processes of this user.
    common::forbidCoreDumps();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmora"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora")); // velmora.desktop: its icon and name
    QApplication::setStyle(QStringLiteral("Fusion"));

    frmSkelder window(settings::locate(QCoreApplication::applicationDirPath()));
    window.Form_Load();
    return QApplication::exec();
}
