/*
 * Opening and saving share one path: show() builds a new QFileDialog from the stored settings,
 * blocks in exec() and writes the outcome back to m_fileName. A true return can still mean Cancel,
 * so with cancelError() off callers must check for an empty name.
 */
#include "commondialog.h"

#include "files/filefilter.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

CommonDialog::CommonDialog(QWidget *window)
    : QObject(window)
{
}

bool CommonDialog::showOpen()
{
    return show(false);
}

bool CommonDialog::showSave()
{
    return show(true);
}

bool CommonDialog::show(bool save)
{
    // Qt's own dialog on every platform: the same behaviour everywhere, and tests can drive it.
    QPointer<QFileDialog> dialog = new QFileDialog(qobject_cast<QWidget *>(parent()));
    dialog->setObjectName(QStringLiteral("CommonDialog1"));
    QFileDialog::Options options = QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails;
    // Tested as a bit: for a save, flags 6 still ask before replacing, flags 4 do not.
    if (!save || !(m_flags & OverwritePrompt))
        options |= QFileDialog::DontConfirmOverwrite;
    dialog->setOptions(options);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::AnyFile);

    const QStringList filters = files::nameFilters(m_filter);
    if (!filters.isEmpty()) {
        dialog->setNameFilters(filters);
        const bool inRange = m_filterIndex >= 1 && m_filterIndex <= filters.size();
        // From a count to a list position: with three filters, index 3 takes position 2, while 0
        // or 4 takes position 0.
        dialog->selectNameFilter(filters.at(inRange ? m_filterIndex - 1 : 0));
    }
    if (!m_fileName.isEmpty()) {
        const QFileInfo start(m_fileName);
        // A name without a folder resolves against the working directory, so the dialog opens
        // there.
        dialog->setDirectory(start.absolutePath());
        dialog->selectFile(start.fileName());
    }

    const int result = dialog->exec();
    // Gone only when the window was destroyed while the dialog was open, and this object with it.
    if (!dialog)
        return false;
    const QStringList chosen = dialog->selectedFiles();
    delete dialog;

    if (result != QDialog::Accepted || chosen.isEmpty()) {
        // Leaves before the clear below, so the earlier name survives.
        if (m_cancelError)
            return false;
        m_fileName.clear();
        return true;
    }
    m_fileName = chosen.constFirst();
    return true;
}
