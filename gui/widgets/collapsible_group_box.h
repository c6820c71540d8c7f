// A checkable group box whose check box is a disclosure arrow: checked it shows its contents in a
// frame, unchecked it hides them and shrinks to its title line. The parameter dialogs keep their
// advanced settings in one.
#pragma once

#include <QGroupBox>
#include <QProxyStyle>
#include <QSize>

// Draws a group box's check box as a down (checked) or right arrow, and its frame as a full
// sunken rectangle when checked or only the line under the title when not.
class CollapsibleGroupBoxStyle : public QProxyStyle {
    Q_OBJECT
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

class CollapsibleGroupBox : public QGroupBox {
    Q_OBJECT
public:
    // Collapsed, the box is no taller than its title line.
    static constexpr int kCollapsedHeight = 16;

    explicit CollapsibleGroupBox(QWidget* parent = nullptr);

    // The size and maximum height the box returns to when it expands.
    QSize expandedSize() const { return expandedSize_; }
    int expandedMaximumHeight() const { return expandedMaximumHeight_; }

    // The layout's, not the group box's: a collapsed box's hidden contents must not keep its
    // expanded height.
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

protected Q_SLOTS:
    virtual void expand(bool on);

protected:
    void childEvent(QChildEvent* event) override;

private:
    QSize expandedSize_{-1, -1};
    int expandedMaximumHeight_;
};
