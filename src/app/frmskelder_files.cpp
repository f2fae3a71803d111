// The file commands: number files and message files through the file chooser.
#include "commondialog.h"
#include "frmskelder.h"
#include "messagebox.h"
#include "textbox.h"

#include "common/textfile.h"
#include "files/messagefile.h"
#include "files/numberfile.h"

namespace {

const QString numberFilter = QStringLiteral("Mobile Number Files (*.mob)|*.mob|All Files (*.*)|*.*|");
const QString openMessageFilter = QStringLiteral("Message Files (*.mes)|*.mes|All Files (*.*)|*.*|");
const QString saveMessageFilter = QStringLiteral("Message File (*.mes)|*.mes|All Files (*.*)|*.*|");

} // namespace

std::optional<QString> frmSkelder::chooseFile(const QString &filterText)
{
    CommonDialog1->setCancelError(true);
    CommonDialog1->setFlags(CommonDialog::HideReadOnly);
    CommonDialog1->setFilter(filterText);
    // Every command opens the chooser on its second pair, "All Files (*.*)".
    CommonDialog1->setFilterIndex(2);
    if (!CommonDialog1->showOpen())
        return std::nullopt;
    const QString name = CommonDialog1->fileName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

void frmSkelder::cmd_Click()
{
    mnuOpenTelephoneNumbers_Click();
}

void frmSkelder::mnuOpenTelephoneNumbers_Click()
{
    const std::optional<QString> path = chooseFile(numberFilter);
    if (!path)
        return;
    const std::optional<QString> text = common::readTextFile(*path);
    if (!text)
        return;
    const files::NumberList numbers = files::parseNumberFile(*text);
    CommonDialog1->setFileName(QString());
    app::showMessage(this, QString::number(numbers.count) + QStringLiteral(" number(s) loaded"));
    txtMobiles->setText(numbers.text);
}

void frmSkelder::mnuSavetelephonenumbers_Click()
{
    const std::optional<QString> path = chooseFile(numberFilter);
    if (!path || !common::writeTextFile(*path, files::formatNumberFile(txtMobiles->text())))
        return;
    CommonDialog1->setFileName(QString());
    app::showMessage(this, QStringLiteral("Saved"));
}

void frmSkelder::cmdLoadMessage_Click()
{
    mnuOpenAMessageFile_Click();
}

void frmSkelder::mnuOpenAMessageFile_Click()
{
    const std::optional<QString> path = chooseFile(openMessageFilter);
    if (!path)
        return;
    const std::optional<QString> text = common::readTextFile(*path);
    if (!text)
        return;
    txtMessage->setText(files::parseMessageFile(*text));
    CommonDialog1->setFileName(QString());
}

void frmSkelder::mnuSaveCurrentMessage_Click()
{
    const std::optional<QString> path = chooseFile(saveMessageFilter);
    if (!path || !common::writeTextFile(*path, files::formatMessageFile(txtMessage->text())))
        return;
    CommonDialog1->setFileName(QString());
    app::showMessage(this, QStringLiteral("Saved"));
}
