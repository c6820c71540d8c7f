/*
 * Shows the result of a UV mapping one page at a time: a picture, four figures and, where there is
 * one, the page's fault text. The radio buttons choose among three sets of pictures, and the arrow
 * buttons move the page number. Either way updateImage wraps the picture's pixels in a QImage and
 * passes it to the drawing widget, which scales it to fit when painting. The pixels are borrowed
 * all along this path, so the mapping's pictures must stay alive and unchanged while the window
 * shows them.
 */
#include "gui/dialogs/mesh_mapping_dialog.h"

#include <algorithm>
#include <cstdint>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "commands/mesh_mapping.h"

namespace mesh_mapping_dialog {

QString text(const char* source) {
    return QCoreApplication::translate("MeshMappingDialog", source);
}

}  // namespace mesh_mapping_dialog

// The colour pictures set the number of pages. updateImage reads the other two picture sets and
// the four figures at the same index, so each of them needs at least as many entries.
int MeshMappingDialog::pageCount() const {
    return static_cast<int>(mapping_.colorImages.size());
}

// The QImage uses the picture's buffer without copying it, so it is valid only as long as that
// buffer. The line length is given because QImage otherwise expects lines padded to 4 bytes: a
// picture 5 pixels wide has lines of 15 bytes, not 16.
QImage MeshMappingDialog::imageOf(const RgbPicture& picture) {
    return QImage(picture.pixels.data(), picture.width, picture.height, picture.width * 3,
                  QImage::Format_RGB888);
}

// Assigning a QImage shares its data, so a borrowed buffer stays borrowed. The repaint is only
// scheduled here and happens later in paintEvent.
void MeshMappingWindow::setImage(const QImage& image) {
    image_ = image;
    update();
}

// Centres the image and shrinks it to fit with its proportions kept, but does not enlarge it. A
// 200x100 image in a 400x300 widget keeps its size and lands at (99, 99); an 800x800 image in a
// 401x301 widget becomes 301x301 at (50, 0).
QRect MeshMappingWindow::fitRect(int widgetWidth, int widgetHeight, int imageWidth, int imageHeight) {
    // The products below are taken in 64 bits, where two int sizes multiplied cannot overflow.
    const int64_t W = widgetWidth, H = widgetHeight, w = imageWidth, h = imageHeight;
    int64_t drawnWidth = 0, drawnHeight = 0;
    // Keeps the divisions below from dividing by zero; an empty image gives a rectangle of no
    // size.
    if (w > 0 && h > 0) {
        // Compares H/h with W/w without dividing. When it holds, the height is the tighter limit
        // and the width follows from it; otherwise the width is.
        if (H * w < W * h) {
            drawnWidth = std::min(w, H * w / h);
            drawnHeight = h * drawnWidth / w;
        } else {
            drawnHeight = std::min(h, W * h / w);
            drawnWidth = w * drawnHeight / h;
        }
    }
    const int64_t left = (W - 1) / 2 - drawnWidth / 2, top = (H - 1) / 2 - drawnHeight / 2;
    return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(drawnWidth),
                 static_cast<int>(drawnHeight));
}

void MeshMappingWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The image may cover only part of the widget, so the background is filled first; with no
    // image it is all that is drawn.
    painter.fillRect(rect(), QApplication::palette().color(QPalette::Window));
    if (image_.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fitRect(width(), height(), image_.width(), image_.height()), image_);
}

namespace mesh_mapping_dialog {

// The icon set's image at 16 and 32 pixels; an arrow where the program's images are not linked in.
void setStepIcon(QToolButton* button, const char* name, Qt::ArrowType fallback) {
    const QString small = QString(":/images/icon16_%1.png").arg(name);
    const QString large = QString(":/images/icon32_%1.png").arg(name);
    // One of the two sizes is enough for an icon; the arrow is used only when both are missing.
    if (!QFile::exists(small) && !QFile::exists(large)) {
        button->setArrowType(fallback);
        return;
    }
    QIcon icon;
    icon.addFile(small, QSize(16, 16));
    icon.addFile(large, QSize(32, 32));
    button->setIcon(icon);
}

}  // namespace mesh_mapping_dialog

// All widgets are created before the first updateImage, which uses the window, the labels and the
// radio buttons without checking them.
MeshMappingDialog::MeshMappingDialog(const UIMeshMapping& mapping, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint), mapping_(mapping) {
    using mesh_mapping_dialog::text;
    setObjectName("MeshMappingDialog");
    resize(655, 458);
    setWindowTitle(text("UV Mapping"));

    auto* view = new QGroupBox(text("View"), this);
    // Radio buttons with the same parent exclude one another, so sharing the group box is what
    // keeps a single view chosen.
    colorButton_ = new QRadioButton(text("Color"), view);
    scalingButton_ = new QRadioButton(text("Scaling"), view);
    overlapButton_ = new QRadioButton(text("Overlap"), view);
    colorButton_->setChecked(true);
    auto* viewLayout = new QVBoxLayout(view);
    viewLayout->addWidget(colorButton_);
    viewLayout->addWidget(scalingButton_);
    viewLayout->addWidget(overlapButton_);

    auto* statistics = new QGroupBox(text("Statistics"), this);
    statistics->setMinimumWidth(200);
    auto* grid = new QGridLayout(statistics);
    const char* names[] = {"Fill ratio:", "Overlap ratio:", "Min scaling:", "Max scaling:"};
    // Addresses of the members, in the same order as the names, so that the loop can create each
    // label and store it in its member.
    QLabel** values[] = {&fillLabel_, &overlapLabel_, &minLabel_, &maxLabel_};
    for (int row = 0; row < 4; ++row) {
        grid->addWidget(new QLabel(text(names[row]), statistics), row, 0);
        *values[row] = new QLabel(statistics);
        grid->addWidget(*values[row], row, 1);
    }

    pageLabel_ = new QLabel(this);
    prevButton_ = new QToolButton(this);
    nextButton_ = new QToolButton(this);
    mesh_mapping_dialog::setStepIcon(prevButton_, "prev", Qt::LeftArrow);
    mesh_mapping_dialog::setStepIcon(nextButton_, "next", Qt::RightArrow);
    auto* pageRow = new QHBoxLayout;
    pageRow->setSpacing(0);
    pageRow->addWidget(pageLabel_);
    pageRow->addWidget(prevButton_);
    pageRow->addWidget(nextButton_);

    auto* left = new QVBoxLayout;
    left->addWidget(view);
    left->addWidget(statistics);
    left->addStretch();
    left->addLayout(pageRow);
    window_ = new MeshMappingWindow(this);
    faultLabel_ = new QLabel(this);
    faultLabel_->setWordWrap(true);
    faultLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    faultLabel_->hide();
    auto* right = new QVBoxLayout;
    // The stretch gives the spare height to the picture, and the fault text takes only what it
    // needs.
    right->addWidget(window_, 1);
    right->addWidget(faultLabel_, 0);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 0);
    layout->addLayout(right, 1);

    // The clicked signal comes from the user's action and not from a page change, so onPrev and
    // onNext call updateImage themselves.
    for (QRadioButton* button : {colorButton_, scalingButton_, overlapButton_})
        connect(button, &QRadioButton::clicked, this, [this] { updateImage(); });
    connect(nextButton_, &QToolButton::clicked, this, [this] { onNext(); });
    connect(prevButton_, &QToolButton::clicked, this, [this] { onPrev(); });
    page_ = 0;
    updateImage();
    updatePageControls();
}

// Redraws everything that depends on the page or the view. With no pages it returns before any
// list is indexed.
void MeshMappingDialog::updateImage() {
    if (page_ < 0 || page_ >= pageCount())
        return;
    const auto p = static_cast<size_t>(page_);
    // Has to stay a reference into mapping_: the image passed on borrows its pixels, and a local
    // copy would be gone when the window paints.
    const std::vector<RgbPicture>& pictures = scalingButton_->isChecked()   ? mapping_.scalingImages
                                              : overlapButton_->isChecked() ? mapping_.overlapImages
                                                                            : mapping_.colorImages;
    window_->setImage(imageOf(pictures[p]));
    // Three significant digits: 0.12345 becomes "12.3%" and 1 becomes "100%".
    const auto percent = [](double value) { return QString::number(value * 100, 'g', 3) + "%"; };
    fillLabel_->setText(percent(mapping_.fillRatios[p]));
    overlapLabel_->setText(percent(mapping_.overlapRatios[p]));
    minLabel_->setText(percent(mapping_.minScalings[p]));
    maxLabel_->setText(percent(mapping_.maxScalings[p]));
    // The list of faults may be shorter than the number of pages; a page beyond its end counts as
    // having none.
    const std::string fault = p < mapping_.textureFaults.size() ? mapping_.textureFaults[p] : std::string();
    // The fault text is inserted last, so a "%1" inside it would not be taken for a place to fill.
    faultLabel_->setText(fault.empty() ? QString()
                                       : mesh_mapping_dialog::text("Page %1 is drawn in vertex colors: %2")
                                             .arg(page_ + 1)
                                             .arg(QString::fromStdString(fault)));
    faultLabel_->setVisible(!fault.empty());
}

// Together with onNext this keeps page_ within the existing pages, even if called while the button
// is disabled.
void MeshMappingDialog::onPrev() {
    if (page_ <= 0)
        return;
    --page_;
    updateImage();
    updatePageControls();
}

void MeshMappingDialog::onNext() {
    if (page_ + 1 >= pageCount())
        return;
    ++page_;
    updateImage();
    updatePageControls();
}

// Pages count from 0 inside and from 1 on the label: with three pages, page_ 2 reads "Page 3/3"
// and disables the next button.
void MeshMappingDialog::updatePageControls() {
    prevButton_->setEnabled(page_ > 0);
    nextButton_->setEnabled(page_ + 1 < pageCount());
    pageLabel_->setText(mesh_mapping_dialog::text("Page %1/%2").arg(page_ + 1).arg(pageCount()));
}
