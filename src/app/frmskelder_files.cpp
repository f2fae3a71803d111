// The file commands: number files and message files through the file chooser.
#include "commondialog.h"
#include "frmskelder.h"
#include "messagebox.h"
#include "textbox.h"

#include "common/textfile.h"
#include "files/messagefile.h"
#include "files/numberfile.h"
#include "files/problems.h"

namespace {

// Each filter is a row of pairs, a description and then its pattern, separated by bars. The "All
// Files" pair must stay second in all three strings, because chooseFile selects by position and
// not by name.
const QString numberFilter = QStringLiteral("Mobile Number Files (*.mob)|*.mob|All Files (*.*)|*.*|");
const QString openMessageFilter = QStringLiteral("Message Files (*.mes)|*.mes|All Files (*.*)|*.*|");
const QString saveMessageFilter = QStringLiteral("Message File (*.mes)|*.mes|All Files (*.*)|*.*|");

} // namespace

// Shows the shared chooser and gives the chosen path, or nothing when the user cancels or no name
// comes back. The callers then stop without a message.
std::optional<QString> frmSkelder::chooseFile(const QString &filterText, FileChoice choice)
{
    // One chooser serves both opening and saving, so flags, filter and index are set anew on each
    // call; otherwise a choice made for the last command would carry over.
    CommonDialog1->setCancelError(true);
    // A save asks before it replaces a file that is already there.
    CommonDialog1->setFlags(choice == FileChoice::Save ? CommonDialog::HideReadOnly | CommonDialog::OverwritePrompt
                                                       : CommonDialog::HideReadOnly);
    CommonDialog1->setFilter(filterText);
    // Every command opens the chooser on its second pair, "All Files (*.*)".
    CommonDialog1->setFilterIndex(2);
    if (!(choice == FileChoice::Save ? CommonDialog1->showSave() : CommonDialog1->showOpen()))
        return std::nullopt;
    const QString name = CommonDialog1->fileName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

// On failure the user has already been told why when this returns, so callers only need to stop.
// They test the optional and not the text, which keeps an empty text apart from a failed read.
std::optional<QString> frmSkelder::readChosenFile(const QString &path)
{
    QString reason;
    std::optional<QString> text = common::readTextFile(path, &reason);
    if (!text)
        app::showMessage(this, files::readProblem(path, reason));
    return text;
}

void frmSkelder::saveChosenFile(const QString &path, const QString &text)
{
    QString reason;
    if (!common::writeTextFile(path, text, &reason)) {
        // The name stays in the chooser for the next try.
        app::showMessage(this, files::saveProblem(path, reason));
        return;
    }
    // Reached only after a successful write: the name is cleared so that the next command does not
    // start from this file.
    CommonDialog1->setFileName(QString());
    app::showMessage(this, QStringLiteral("Saved"));
}

void frmSkelder::cmd_Click()
{
    mnuOpenTelephoneNumbers_Click();
}

// Both early returns come before the box is touched, so a cancelled choice or a failed read leaves
// the present numbers as they were.
void frmSkelder::mnuOpenTelephoneNumbers_Click()
{
    const std::optional<QString> path = chooseFile(numberFilter, FileChoice::Open);
    if (!path)
        return;
    const std::optional<QString> text = readChosenFile(*path);
    if (!text)
        return;
    const files::NumberList numbers = files::parseNumberFile(*text);
    CommonDialog1->setFileName(QString());
    // The message waits for the user, so the numbers appear in the box only after it is closed.
    // They replace the old list and are not added to it.
    app::showMessage(this, QString::number(numbers.count) + QStringLiteral(" number(s) loaded"));
    txtMobiles->setText(numbers.text);
}

void frmSkelder::mnuSavetelephonenumbers_Click()
{
    // The box is read after the chooser has closed with a name, so a cancelled save formats
    // nothing.
    if (const std::optional<QString> path = chooseFile(numberFilter, FileChoice::Save))
        saveChosenFile(*path, files::formatNumberFile(txtMobiles->text()));
}

void frmSkelder::cmdLoadMessage_Click()
{
    mnuOpenAMessageFile_Click();
}

void frmSkelder::mnuOpenAMessageFile_Click()
{
    const std::optional<QString> path = chooseFile(openMessageFilter, FileChoice::Open);
    if (!path)
        return;
    const std::optional<QString> text = readChosenFile(*path);
    if (!text)
        return;
    // Replaces the whole message. Where the box has a maximum length, setText cuts the loaded text
    // to it.
    txtMessage->setText(files::parseMessageFile(*text));
    CommonDialog1->setFileName(QString());
}

void frmSkelder::mnuSaveCurrentMessage_Click()
{
    if (const std::optional<QString> path = chooseFile(saveMessageFilter, FileChoice::Save))
        saveChosenFile(*path, files::formatMessageFile(txtMessage->text()));
}
