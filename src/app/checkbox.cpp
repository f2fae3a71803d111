/*
 * Paints the control by hand from the style's own metrics and primitives, and widens the clickable
 * area to match, so caption and box both toggle it.
 */
#include "checkbox.h"

#include <QPainter>
#include <QStyleOptionButton>

void CheckBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);

    const int boxWidth = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
    const int boxHeight = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
    const int gap = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
    // One pixel stays free at the right edge: a control 100 wide with a 13-pixel box puts the box
    // at 86, and a gap of 6 leaves the caption 80.
    const QRect box(width() - boxWidth - 1, (height() - boxHeight) / 2, boxWidth, boxHeight);

    QStyleOptionButton indicator = option;
    indicator.rect = box;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &indicator, &painter, this);

    const QRect caption(0, 0, box.left() - gap, height());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = painter.boundingRect(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

bool CheckBox::hitButton(const QPoint &pos) const
{
    // The base class tests against the style's own layout, which is not the one painted here.
    return rect().contains(pos);
}
