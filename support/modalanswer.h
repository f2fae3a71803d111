// Answers the real modal windows a window shows, from timers, and records what the message boxes said.
// Message boxes and other dialogs are looked for by timers of their own: a timer does not fire again
// while its own handler runs, and a dialog's handler may wait inside the dialog while the dialog asks
// a question of its own (a file chooser asking whether to replace a file), which the other timer can
// then answer.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>

struct ShownBox {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool hasIcon = false;
    QStringList behind; // what ModalAnswerer::recordBehind() saw of the window while the box was open
};

class ModalAnswerer : public QObject
{
public:
    using Choice = std::function<QMessageBox::StandardButton(const QMessageBox &)>;

    // Every message box that appears is answered with `answer`; a box without that button is
    // rejected. Any other modal widget (a dialog) is handed to `onDialog`, which must close it, or
    // is left to others when there is none.
    explicit ModalAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok,
                           std::function<void(QWidget *)> onDialog = {})
        : m_onDialog(std::move(onDialog))
    {
        setAnswer(answer);
        m_boxTimer.setInterval(10);
        connect(&m_boxTimer, &QTimer::timeout, this, &ModalAnswerer::pollBoxes);
        m_boxTimer.start();
        m_dialogTimer.setInterval(10);
        connect(&m_dialogTimer, &QTimer::timeout, this, &ModalAnswerer::pollDialogs);
        m_dialogTimer.start();
    }

    QList<ShownBox> boxes;
    QStringList strangers;   // class names of modal windows closed unanswered (closeStrangers, answerDialogs)
    int dialogsOpened = 0;   // dialogs handed to answerDialogs' handler
    int dialogsLeftOpen = 0; // of those, the ones it left open: rejected

    void setAnswer(QMessageBox::StandardButton answer)
    {
        m_choice = [answer](const QMessageBox &) { return answer; };
    }
    // Each box is answered with the button that `choice` picks for it.
    void setChoice(Choice choice) { m_choice = std::move(choice); }
    // Each box is recorded with what `behind` tells of the window while the box is still open.
    void recordBehind(std::function<QStringList()> behind) { m_behind = std::move(behind); }
    // Boxes that a dialog shows while its handler waits inside it are answered as well; without this
    // they are left to the handler.
    void answerBoxesInsideDialogs() { m_insideDialogs = true; }

    // A modal window that is no message box is closed unanswered and its class named in strangers,
    // so a mistake fails a test instead of hanging it.
    void closeStrangers()
    {
        m_onDialog = [this](QWidget *modal) { closeStranger(modal); };
    }
    // Each modal Dialog that opens is handed to `handle`, once; one that it leaves open is rejected
    // and counted. Any other modal window that is no message box is a stranger.
    template<class Dialog> void answerDialogs(std::function<void(Dialog &)> handle)
    {
        m_onDialog = [this, handle = std::move(handle)](QWidget *modal) {
            auto *dialog = qobject_cast<Dialog *>(modal);
            if (!dialog) {
                closeStranger(modal);
                return;
            }
            ++dialogsOpened;
            QPointer<Dialog> alive(dialog);
            handle(*dialog);
            if (alive && alive->isVisible()) {
                ++dialogsLeftOpen;
                alive->reject();
            }
        };
    }

private:
    void pollBoxes()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || (m_busy && !m_insideDialogs))
            return;
        QMessageBox::StandardButton def = QMessageBox::NoButton;
        if (QPushButton *button = box->defaultButton())
            def = box->standardButton(button);
        boxes.append({box->windowTitle(), box->text(), box->standardButtons(), def, box->icon() != QMessageBox::NoIcon,
                      m_behind ? m_behind() : QStringList()});
        if (QAbstractButton *button = box->button(m_choice(*box)))
            button->click();
        else
            box->reject();
    }

    void pollDialogs()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (m_busy || !m_onDialog || !modal || !modal->isVisible() || qobject_cast<QMessageBox *>(modal))
            return;
        m_busy = true; // the handler may wait inside the dialog
        m_onDialog(modal);
        m_busy = false;
    }

    void closeStranger(QWidget *modal)
    {
        strangers.append(QString::fromLatin1(modal->metaObject()->className()));
        modal->close();
    }

    QTimer m_boxTimer;
    QTimer m_dialogTimer;
    Choice m_choice;
    std::function<QStringList()> m_behind;
    std::function<void(QWidget *)> m_onDialog;
    bool m_busy = false; // a dialog's handler runs
    bool m_insideDialogs = false;
};
