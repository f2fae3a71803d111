// The answer the disk tests give the window's file chooser and its message boxes.
#pragma once

#include "modalanswer.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

// Says Yes when the chooser asks whether to replace a file, for as long as the chooser is open. It
// runs on timers of its own: the answerer that pressed the button waits inside the chooser meanwhile.
inline void replaceWhenAsked(QPointer<QFileDialog> dialog)
{
    QTimer::singleShot(10, qApp, [dialog] {
        if (!dialog || !dialog->isVisible())
            return;
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (QAbstractButton *yes = box ? box->button(QMessageBox::Yes) : nullptr)
            yes->click();
        replaceWhenAsked(dialog);
    });
}

// For ModalAnswerer: presses Open or Save in the file chooser, whose name box already holds the
// file, and replaces a file that is there. A chooser that does not close is cancelled at the
// hundredth press, so that a test fails, not hangs.
inline void pressOpen(QWidget *modal)
{
    static int presses = 0;
    auto *dialog = qobject_cast<QFileDialog *>(modal);
    if (!dialog)
        return;
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    QPushButton *accept = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (!accept && buttons)
        accept = buttons->button(QDialogButtonBox::Save);
    if (accept && accept->isEnabled() && ++presses % 100 != 0) {
        replaceWhenAsked(dialog);
        accept->click();
    } else {
        dialog->reject();
    }
}

// Runs `action` while the chooser is answered as above and every message box with OK; the texts of
// the boxes it showed, in order.
template<class Action> QStringList boxesShownBy(Action action)
{
    ModalAnswerer answerer(QMessageBox::Ok, pressOpen);
    action();
    QStringList texts;
    for (const ShownBox &box : std::as_const(answerer.boxes))
        texts.append(box.text);
    return texts;
}
