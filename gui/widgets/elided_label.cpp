/*
 * Keeps the full text aside and gives QLabel either that text or a shortened form that fits the
 * current width. setText() and resizeEvent() both end in elide(), which starts from the full text,
 * so widening brings back what narrowing cut off.
 */
#include "gui/widgets/elided_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : ElidedLabel(parent) {
    setText(text);
}

QSize ElidedLabel::minimumSizeHint() const {
    QSize hint = QLabel::minimumSizeHint();
    hint.setWidth(-1);
    return hint;
}

QSize ElidedLabel::sizeHint() const {
    return QLabel::sizeHint();
}

void ElidedLabel::setText(const QString& text) {
    fullText_ = text;
    elide();
}

void ElidedLabel::clear() {
    // Otherwise the next resize would show the old text again.
    fullText_.clear();
    QLabel::clear();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    const QFontMetrics metrics(font());
    const int available = width();
    if (metrics.horizontalAdvance(fullText_) > available)
        QLabel::setText(metrics.elidedText(fullText_, Qt::ElideRight, available));
    else
        QLabel::setText(fullText_);
}
