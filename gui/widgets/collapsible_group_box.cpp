/*
 * Makes a checkable group box fold up when it is unchecked. The toggled signal drives expand,
 * which hides or shows the child widgets and caps or restores the height, while the style draws
 * the check box as an arrow and the folded frame as a line. Size and height limit are remembered
 * on folding and put back on unfolding.
 */
#include "gui/widgets/collapsible_group_box.h"

#include <qdrawutil.h>
#include <QChildEvent>
#include <QPainter>
#include <QStyleOption>

void CollapsibleGroupBoxStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                             QPainter* painter, const QWidget* widget) const {
    const auto* box = qobject_cast<const QGroupBox*>(widget);
    if (box && element == PE_IndicatorCheckBox) {
        QProxyStyle::drawPrimitive(box->isChecked() ? PE_IndicatorArrowDown : PE_IndicatorArrowRight, option,
                                   painter, widget);
        return;
    }
    if (box && element == PE_FrameGroupBox) {
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
            const QRect& r = frame->rect;
            // Unfolded, the whole sunken frame is drawn; folded, only a line along the top.
            if (box->isChecked())
                qDrawShadeRect(painter, r, frame->palette, true, frame->lineWidth, frame->midLineWidth);
            else
                qDrawShadeLine(painter, r.left(), r.top() + 1, r.right() + 1, r.top() + 1, frame->palette,
                               true, frame->lineWidth, frame->midLineWidth);
            return;
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

CollapsibleGroupBox::CollapsibleGroupBox(QWidget* parent)
    : QGroupBox(parent), expandedMaximumHeight_(maximumHeight()) {
    setCheckable(true);
    setChecked(true);
    // Connected after the initial state is set, so construction does not run expand.
    connect(this, &QGroupBox::toggled, this, &CollapsibleGroupBox::expand);
    // Owned by the box; the box's style pointer drops it when it goes.
    auto* style = new CollapsibleGroupBoxStyle;
    style->setParent(this);
    setStyle(style);
}

QSize CollapsibleGroupBox::sizeHint() const {
    return QWidget::sizeHint();
}

int CollapsibleGroupBox::heightForWidth(int width) const {
    return QWidget::heightForWidth(width);
}

void CollapsibleGroupBox::expand(bool on) {
    // Must be read before the height cap below shrinks the box.
    if (!on)
        expandedSize_ = size();
    for (QObject* child : children())
        if (auto* widget = qobject_cast<QWidget*>(child))
            widget->setVisible(on);
    if (on) {
        // The cap is lifted first, since resize is limited by the maximum height.
        setMaximumHeight(expandedMaximumHeight_);
        if (expandedSize_.isValid())
            resize(expandedSize_);
    } else {
        expandedMaximumHeight_ = maximumHeight();
        setMaximumHeight(kCollapsedHeight);
    }
}

void CollapsibleGroupBox::childEvent(QChildEvent* event) {
    // A child added while the box is folded stays hidden until it unfolds. The event can arrive
    // before the child's own constructor has finished, so only its widget flag is tested.
    if (event->type() == QEvent::ChildAdded && event->child()->isWidgetType())
        static_cast<QWidget*>(event->child())->setVisible(isChecked());
    QGroupBox::childEvent(event);
}
