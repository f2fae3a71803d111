// Answers the real modal boxes a window shows, from a timer, and records what they said.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

struct ShownBox {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool hasIcon = false;
};

class ModalAnswerer : public QObject
{
public:
    // Every message box that appears is answered with `answer`. Any other modal widget (a dialog)
    // is handed to `onDialog`, which must close it.
    explicit ModalAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok,
                           std::function<void(QWidget *)> onDialog = {})
        : m_answer(answer)
        , m_onDialog(std::move(onDialog))
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
        m_timer.start();
    }

    QList<ShownBox> boxes;
    void setAnswer(QMessageBox::StandardButton answer) { m_answer = answer; }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            QMessageBox::StandardButton def = QMessageBox::NoButton;
            if (auto *button = box->defaultButton())
                def = box->standardButton(button);
            boxes.append({ box->windowTitle(), box->text(), box->standardButtons(), def, box->icon() != QMessageBox::NoIcon });
            if (QAbstractButton *button = box->button(m_answer))
                button->click();
            else
                box->reject();
        } else if (m_onDialog) {
            m_onDialog(modal);
        }
    }

    QTimer m_timer;
    QMessageBox::StandardButton m_answer;
    std::function<void(QWidget *)> m_onDialog;
};
