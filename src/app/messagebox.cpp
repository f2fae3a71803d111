/*
 * Builds each message box on the stack and runs it modally, so a call returns only once the user
 * has answered.
 */
#include "messagebox.h"

#include <QMessageBox>

namespace app {

QString applicationTitle()
{
    return QStringLiteral("Velmora Messenger");
}

void showMessage(QWidget *parent, const QString &text, const QString &title)
{
    QMessageBox box(QMessageBox::NoIcon, title.isEmpty() ? applicationTitle() : title, text, QMessageBox::Ok, parent);
    // Keeps Qt from reading markup in the text, such as a file name with angle brackets.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool askYesNo(QWidget *parent, const QString &text, const QString &title, DefaultAnswer defaultAnswer)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultAnswer == DefaultAnswer::Yes ? QMessageBox::Yes : QMessageBox::No);
    // Closing the box with Escape counts as No.
    return box.exec() == QMessageBox::Yes;
}

} // namespace app
