#include "frmskelder.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmora"));
    QApplication::setStyle(QStringLiteral("Fusion"));

    frmSkelder window(QCoreApplication::applicationDirPath());
    window.Form_Load();
    return QApplication::exec();
}
