// The UV mapping dialog: the analysis's colour, scaling and overlap pictures and four ratios, page
// by page.
#pragma once

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QWidget>

class QLabel;
class QRadioButton;
class QToolButton;
class UIMeshMapping;
struct RgbPicture;

// Draws one picture fitted into the widget, never enlarged, centred.
class MeshMappingWindow : public QWidget {
public:
    explicit MeshMappingWindow(QWidget* parent = nullptr) : QWidget(parent) {}

    // Shares the image (no pixel copy) and schedules a repaint.
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    QSize sizeHint() const override { return QSize(200, 100); }

    // Where a w x h image goes in a W x H widget: the aspect kept, at most its own size, centred.
    static QRect fitRect(int widgetWidth, int widgetHeight, int imageWidth, int imageHeight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

class MeshMappingDialog : public QDialog {
public:
    // The mapping outlives the dialog: its pictures are shown without a copy.
    MeshMappingDialog(const UIMeshMapping& mapping, QWidget* parent);

    // The picture of the checked radio button for the current page and the four value labels.
    void updateImage();
    void onPrev();
    void onNext();
    void updatePageControls();

    // A read-only image over the picture's pixels.
    static QImage imageOf(const RgbPicture& picture);

    MeshMappingWindow* mappingWindow() const { return window_; }
    QRadioButton* colorButton() const { return colorButton_; }
    QRadioButton* scalingButton() const { return scalingButton_; }
    QRadioButton* overlapButton() const { return overlapButton_; }
    QLabel* fillLabel() const { return fillLabel_; }
    QLabel* overlapLabel() const { return overlapLabel_; }
    QLabel* minLabel() const { return minLabel_; }
    QLabel* maxLabel() const { return maxLabel_; }
    QLabel* pageLabel() const { return pageLabel_; }
    // Below the picture, shown only for a page drawn without its texture: which file and why.
    QLabel* faultLabel() const { return faultLabel_; }
    QToolButton* prevButton() const { return prevButton_; }
    QToolButton* nextButton() const { return nextButton_; }
    int page() const { return page_; }

private:
    int pageCount() const;

    MeshMappingWindow* window_ = nullptr;
    QRadioButton* colorButton_ = nullptr;
    QRadioButton* scalingButton_ = nullptr;
    QRadioButton* overlapButton_ = nullptr;
    QLabel* fillLabel_ = nullptr;
    QLabel* overlapLabel_ = nullptr;
    QLabel* minLabel_ = nullptr;
    QLabel* maxLabel_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QLabel* faultLabel_ = nullptr;
    QToolButton* prevButton_ = nullptr;
    QToolButton* nextButton_ = nullptr;
    const UIMeshMapping& mapping_;
    int page_ = 0;
};
