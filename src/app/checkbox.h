// A check box drawn with its box to the right of a caption that wraps within the control.
#pragma once

#include <QCheckBox>

class CheckBox : public QCheckBox
{
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;

    // 0 unticked, 1 ticked.
    [[nodiscard]] int value() const { return isChecked() ? 1 : 0; }
    void setValue(int value) { setChecked(value != 0); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};
