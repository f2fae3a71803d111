// Aids while composing: the characters-left counter, the flash/ringtone exclusion, Clear, and the
// way into the connection settings.
#include "checkbox.h"
#include "frmsettings.h"
#include "frmskelder.h"
#include "messagebox.h"
#include "textbox.h"

#include "sending/sendinput.h"

#include <QLabel>

namespace {

const QColor tooLong(255, 0, 0);
const QColor fits(255, 255, 255);

} // namespace

// Counts the text as the box holds it, where a line break typed with Enter is CR LF and so takes
// two of the characters left. Text three over the limit shows -3.
void frmSkelder::txtMessage_Change()
{
    const qsizetype left = sending::textMessageLimit - txtMessage->text().size();
    lblCharsLeft->setText(QString::number(left));
    QPalette palette = txtMessage->palette();
    // Exactly at the limit left is 0 and the box stays white; only a negative count turns it red.
    palette.setColor(QPalette::Base, left < 0 ? tooLong : fits);
    txtMessage->setPalette(palette);
}

void frmSkelder::chkFlash_Click()
{
    if ((chkFlash->value() & chkTone->value()) != 0) {
        app::showMessage(this, QStringLiteral("Please select either a ringtone or a flash message"));
        // Of the two boxes, the one just clicked gives way, so the earlier choice stands. With it
        // at 0 the test above cannot be true again.
        chkFlash->setValue(0);
    }
}

void frmSkelder::chkTone_Click()
{
    if ((chkFlash->value() & chkTone->value()) != 0) {
        app::showMessage(this, QStringLiteral("Please select either a ringtone or a flash message"));
        chkTone->setValue(0);
    }
}

void frmSkelder::cmdClearList_Click()
{
    txtMobiles->setText(QString());
    txtMessage->setText(QString());
}

void frmSkelder::Picture1_DblClick()
{
    // The question names no default answer, so Enter means Yes; No leaves before the dialog is
    // built.
    if (!app::askYesNo(this, QStringLiteral("Are you sure you wish to change the connection settings."),
                       QStringLiteral("Connection Settings")))
        return;
    frmSettings dialog(*this);
    dialog.exec();
}
