// The answer the disk tests give the window's file chooser.
#pragma once

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>

// For ModalAnswerer: presses Open in the file chooser, whose name box already holds the file. A
// chooser that does not close is cancelled at the hundredth press, so that a test fails, not hangs.
inline void pressOpen(QWidget *modal)
{
    static int presses = 0;
    auto *dialog = qobject_cast<QFileDialog *>(modal);
    if (!dialog)
        return;
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    QPushButton *open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (open && open->isEnabled() && ++presses % 100 != 0)
        open->click();
    else
        dialog->reject();
}
