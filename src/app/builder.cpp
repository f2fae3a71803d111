/*
 * Makes Qt widgets from a table that describes a window's controls. build colours the client area,
 * walks the controls in table order, has createControl make each one inside its container and
 * keeps them in a map by name. The map serves to find containers and tab neighbours and is then
 * returned, so names must be unique within a window. Positions are fixed by the design; no Qt
 * layout moves the widgets.
 */
#include "builder.h"

#include "checkbox.h"
#include "textbox.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <limits>

namespace layout {
namespace {

// The caller names the palette roles because widgets paint with different ones: text fields with
// Base and Text, buttons with Button and ButtonText. A colour the design leaves out stays as the
// widget had it.
void setColours(QWidget *widget, const layout::Control &design, QPalette::ColorRole backgroundRole,
                QPalette::ColorRole foregroundRole)
{
    QPalette palette = widget->palette();
    if (design.background)
        palette.setColor(backgroundRole, QColor(*design.background));
    if (design.foreground)
        palette.setColor(foregroundRole, QColor(*design.foreground));
    widget->setPalette(palette);
    // A child widget lets its parent show through in the Window role unless it fills its own
    // background. Base and Button are painted by the widgets themselves.
    if (design.background && backgroundRole == QPalette::Window)
        widget->setAutoFillBackground(true);
}

QWidget *createControl(const layout::Control &design, QWidget *container)
{
    using layout::Kind;
    const QString caption = QString::fromLatin1(design.caption);
    QWidget *widget = nullptr;
    switch (design.kind) {
    case Kind::PictureBox: {
        auto *picture = new QLabel(container);
        picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The platform's window colour, not the light blue around it.
        QPalette palette = picture->palette();
        palette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
        picture->setPalette(palette);
        picture->setAutoFillBackground(true);
        widget = picture;
        break;
    }
    case Kind::Frame: {
        auto *frame = new QFrame(container);
        frame->setFrameShape(QFrame::NoFrame);
        setColours(frame, design, QPalette::Window, QPalette::WindowText);
        widget = frame;
        break;
    }
    case Kind::Label: {
        auto *label = new QLabel(caption, container);
        // Otherwise Qt guesses the format, and a caption with tags in it could be shown as rich
        // text.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(design.alignment);
        label->setWordWrap(design.wordWrap);
        setColours(label, design, QPalette::Window, QPalette::WindowText);
        widget = label;
        break;
    }
    case Kind::TextBox:
    case Kind::PasswordBox: {
        auto *edit = new QLineEdit(container);
        // 0 in the design means no limit, but QLineEdit would take it as room for no characters,
        // so the largest int stands in.
        edit->setMaxLength(design.maxLength > 0 ? design.maxLength : std::numeric_limits<int>::max());
        if (design.kind == Kind::PasswordBox) {
            edit->setEchoMode(QLineEdit::Password);
            // The property takes a Unicode number; 42 is the asterisk.
            edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
            edit->setAttribute(Qt::WA_InputMethodEnabled, false);
        }
        setColours(edit, design, QPalette::Base, QPalette::Text);
        widget = edit;
        break;
    }
    case Kind::MultiLineTextBox: {
        auto *box = new TextBox(container);
        box->setMaxLength(design.maxLength);
        setColours(box, design, QPalette::Base, QPalette::Text);
        widget = box;
        break;
    }
    case Kind::CheckBox: {
        auto *check = new CheckBox(caption, container);
        check->setBackgroundRole(QPalette::Window);
        setColours(check, design, QPalette::Window, QPalette::WindowText);
        widget = check;
        break;
    }
    case Kind::CommandButton: {
        auto *button = new QPushButton(caption, container);
        // In a dialog, an auto-default button can be pressed by Enter from another field.
        button->setAutoDefault(false);
        setColours(button, design, QPalette::Button, QPalette::ButtonText);
        widget = button;
        break;
    }
    }
    // A new Kind needs a case above that sets widget, since it is used from here on without a null
    // test.
    widget->setObjectName(QString::fromLatin1(design.name));
    // The position is relative to the container, not to the window.
    widget->setGeometry(layout::pixels(design.left), layout::pixels(design.top), layout::pixels(design.width),
                        layout::pixels(design.height));
    widget->setFont(layout::font(design.font));
    if (*design.toolTip)
        widget->setToolTip(QString::fromLatin1(design.toolTip));
    return widget;
}

} // namespace

QHash<QString, QWidget *> build(const Window &window, QWidget *client)
{
    // Children inherit this palette, so controls without colours of their own follow the window's
    // background.
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, QColor(window.background));
    client->setPalette(palette);
    client->setAutoFillBackground(true);

    QHash<QString, QWidget *> made;
    for (const Control &control : window.controls) {
        // A container must stand earlier in the table than its controls: a name not yet in the map
        // gives a null parent, and the control would become a window of its own. An empty
        // container name means the client area.
        QWidget *container = *control.container ? made.value(QString::fromLatin1(control.container)) : client;
        made.insert(QString::fromLatin1(control.name), createControl(control, container));
    }
    const auto order = focusOrder(window);
    // Links each control to the one before it: A, B, C gives the pairs A-B and B-C. With fewer
    // than two controls nothing is linked.
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(made.value(QString::fromLatin1(order[i - 1]->name)),
                             made.value(QString::fromLatin1(order[i]->name)));
    return made;
}

} // namespace layout

// The ":/" path is looked up in the Qt resources built into the program, not on disk.
QIcon windowIconImage()
{
    return QIcon(QStringLiteral(":/velmora/icon.png"));
}
