// A one-line label that shortens its text with a trailing ellipsis to the width it is given, so a
// long path never widens its dialog.
#pragma once

#include <QLabel>
#include <QString>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    // The text as set, unshortened.
    const QString& fullText() const { return fullText_; }

    // Layouts may make the label as narrow as they like.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

public Q_SLOTS:
    void setText(const QString& text);
    void clear();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString fullText_;
};
