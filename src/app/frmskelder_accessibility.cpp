// What a screen reader says for the controls of the main window. Nothing on screen changes: the names
// and descriptions live only on the accessibility interface.
#include "frmskelder.h"

#include "textbox.h"

#include <QLabel>
#include <QLineEdit>

void frmSkelder::nameControlsForScreenReaders()
{
    // Each box is named after its label, without the colon and the hints; the label points at its
    // box, and the label's tooltip describes the box.
    const struct {
        QLabel *label;
        QWidget *box;
        const char *name;
    } boxes[] = {
        {lblUserName, txtUserName, "User Name"},
        {lblPassword, txtPassword, "Password"},
        {lblMessage, txtMessage, "Message"},
        {lblSender, txtSender, "Sender"},
        {lblMobileNumbers, txtMobiles, "Mobile Numbers"},
    };
    for (const auto &entry : boxes) {
        entry.label->setBuddy(entry.box);
        entry.box->setAccessibleName(QString::fromLatin1(entry.name));
        entry.box->setAccessibleDescription(entry.label->toolTip());
    }
    txtStatus->setAccessibleName(QStringLiteral("Status"));
    txtStatus->setAccessibleDescription(QStringLiteral("The gateway's replies, the newest first"));

    // These labels are read by their text, which changes as replies come; without a name of their own
    // each change is announced. The description says what the text is.
    lblCredits->setAccessibleDescription(QStringLiteral("Credits remaining on the account"));
    lblStatus->setAccessibleDescription(QStringLiteral("Result of the last send"));
    lblCharsLeft->setAccessibleDescription(QStringLiteral("Characters left in the message"));

    Picture1->setAccessibleName(QStringLiteral("Velmora"));
    Picture1->setAccessibleDescription(
        QStringLiteral("The Velmora logo: one message, many mobiles. A double click opens the connection settings."));
}
