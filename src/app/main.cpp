#include "frmskelder.h"
#include "messagebox.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmora"));
    QApplication::setApplicationDisplayName(app::applicationTitle());
    QApplication::setStyle(QStringLiteral("Fusion"));

    frmSkelder window(QCoreApplication::applicationDirPath());
    window.Form_Load();
    return QApplication::exec();
}
