#include "frmskelder.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmora"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora")); // velmora.desktop: its icon and name
    QApplication::setStyle(QStringLiteral("Fusion"));

    frmSkelder window(QCoreApplication::applicationDirPath());
    window.Form_Load();
    return QApplication::exec();
}
