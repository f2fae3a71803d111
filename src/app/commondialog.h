// The main window's file chooser, CommonDialog1: a modal Qt file dialog shaped the way the four file
// commands drive it. Its settings are made anew by each command; only the file name carries over
// from one command to the next.
#pragma once

#include <QObject>
#include <QString>

class QWidget;

class CommonDialog : public QObject
{
    Q_OBJECT

public:
    // Flag 2 asks before a save replaces a file that is already there. Flag 4 hides the read-only
    // check box; Qt's dialog never has one, so it always looks that way.
    static constexpr int OverwritePrompt = 2;
    static constexpr int HideReadOnly = 4;

    // The dialog is shown over window, which also owns this object.
    explicit CommonDialog(QWidget *window = nullptr);

    // On: Cancel makes showOpen() fail. Off: Cancel is an ordinary return with an empty file name.
    void setCancelError(bool on) { m_cancelError = on; }
    [[nodiscard]] bool cancelError() const { return m_cancelError; }

    void setFlags(int flags) { m_flags = flags; }
    [[nodiscard]] int flags() const { return m_flags; }

    // "Description|pattern|Description|pattern|", see files::nameFilters.
    void setFilter(const QString &filterText) { m_filter = filterText; }
    [[nodiscard]] QString filter() const { return m_filter; }

    // The filter pair selected when the dialog opens, counted from 1; out of range selects the first.
    void setFilterIndex(int index) { m_filterIndex = index; }
    [[nodiscard]] int filterIndex() const { return m_filterIndex; }

    // Shown in the dialog's name box when it opens; after OK, the full path of the chosen file.
    void setFileName(const QString &name) { m_fileName = name; }
    [[nodiscard]] QString fileName() const { return m_fileName; }

    // Shows the open-file dialog and waits. Any name may be typed. OK sets the file name and returns
    // true; Cancel returns false and leaves the name as it was when cancelError() is on.
    [[nodiscard]] bool showOpen();

    // The same for a save: the button says Save, and with OverwritePrompt among the flags the user
    // is asked before an existing file is chosen.
    [[nodiscard]] bool showSave();

private:
    [[nodiscard]] bool show(bool save);

    bool m_cancelError = false;
    int m_flags = 0;
    QString m_filter;
    int m_filterIndex = 1;
    QString m_fileName;
};
