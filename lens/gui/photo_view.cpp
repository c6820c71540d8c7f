/*
 * Shows a photo under a zoom and pan that every drawing and mouse step shares. setPhoto fits the
 * photo and keeps its pixels only if they match the recorded size; the wheel and drag handlers
 * then change zoom_ and the pans and repaint. Painting goes through mapToWidget and the mouse
 * through its inverse, mapToImage, so a change to one must be mirrored in the other. The photo is
 * held weakly, so each entry point checks that it still exists.
 */
#include "lens/gui/photo_view.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QWheelEvent>

#include "camera/calibration.h"
#include "foundation/output_tap.h"
#include "foundation/utf8.h"
#include "lens/gui/lens_ui.h"
#include "lens/scene.h"
#include "numerics/matrix.h"

namespace lens {

namespace {

// A widget coordinate from an image offset already scaled; a point that cannot be had (no pose)
// never reaches an int conversion.
int widgetCoordinate(double value) {
    if (!std::isfinite(value))
        return 0;
    // Converting a double beyond int's range is undefined. The bound also leaves room for the few
    // pixels drawCorners adds around a point.
    return int(std::clamp(value, -1e9, 1e9));
}

}  // namespace

PhotoView::PhotoView(Scene& scene, QWidget* parent)
    : QWidget(parent),
      scene_(scene),
      redPen_(QColor(255, 0, 0), 3),
      bluePen_(QColor(0, 0, 255), 3),
      greyPen_(QColor(192, 192, 192)),
      redBrush_(QColor(255, 0, 0)),
      blueBrush_(QColor(0, 0, 255)),
      greyBrush_(QColor(192, 192, 192)),
      background_(QApplication::palette().color(QPalette::Window)) {
    setAttribute(Qt::WA_DeleteOnClose);
    halfWidth_ = width() / 2;
    halfHeight_ = height() / 2;
}

LensPhoto* PhotoView::photo() const {
    // The temporary lock ends here, so the pointer is good only while someone else owns the photo;
    // paintEvent takes its own lock instead.
    return photo_.lock().get();
}

QPointF PhotoView::mapToImage(int x, int y) const {
    if (!photo())
        return QPointF(0, 0);
    return QPointF(centreX() + (x - halfWidth_) / zoom_, centreY() + (y - halfHeight_) / zoom_);
}

QPoint PhotoView::mapToWidget(float x, float y) const {
    if (!photo())
        return QPoint(0, 0);
    // Adding 0.5 before the truncation rounds to the nearest pixel for positive coordinates;
    // negative ones are cut toward zero.
    return QPoint(widgetCoordinate(double((x - centreX()) * zoom_ + halfWidth_) + 0.5),
                  widgetCoordinate(double((y - centreY()) * zoom_ + halfHeight_) + 0.5));
}

void PhotoView::setPhoto(LensPhoto* photo) {
    // Only schedules a paint, so it may come first: the paint sees the state left by the rest of
    // this method.
    update();
    image_.reset();
    if (!photo) {
        photo_.reset();
        return;
    }
    photo_ = photo->weak_from_this();
    imageWidth_ = photo->width();
    imageHeight_ = photo->height();
    // Must exist before the pixels are read, as it collects what the reader prints for the reason
    // below.
    const OutputTap tap;
    std::shared_ptr<::image<unsigned char>> pixels =
        photo->image(ChannelLayout::fromPreset(ChannelLayout::RGB));
    // Why the photo shows no pixels goes into the box, as the reader printed it or as found here.
    std::string reason;
    if (!pixels)
        reason = OutputTap::reason(tap.lines());
    else if (pixels->width != uint64_t(imageWidth_) || pixels->height != uint64_t(imageHeight_))
        reason = "the image is " + std::to_string(pixels->width) + "x" + std::to_string(pixels->height) +
                 ", not " + std::to_string(imageWidth_) + "x" + std::to_string(imageHeight_) + " as listed";
    else if (pixels->channels != 3)
        reason = "the image has no colour channels";
    else
        image_ = std::move(pixels);
    if (!image_ && reason.empty())
        reason = photo->memoryImage || utf8::isRegularFile(photo->path)
                     ? "the file cannot be read as an image"
                     : "there is no such file";
    // Not limited to kMinZoom and kMaxZoom; the first wheel step applies those. A 400x300 photo in
    // a 200x100 widget gets min(100/300, 200/400) = 1/3. A photo without a size keeps the former
    // zoom and avoids a division by zero.
    if (imageWidth_ > 0 && imageHeight_ > 0)
        zoom_ = std::min(float(height()) / imageHeight_, float(width()) / imageWidth_);
    panX_ = panY_ = 0;
    // Comes last, when size, zoom and pan already belong to the new photo, so a paint during the
    // warning finds them consistent.
    if (!image_) {
        std::cout << "can't show " << photo->path << ": " << reason << std::endl;
        lensUi().warning(this, QStringLiteral("Velmoro Lens"),
                         tr("Can't load image:\n") + QString::fromStdString(photo->path) + QLatin1Char('\n') +
                             QString::fromStdString(reason),
                         QMessageBox::Ok, QMessageBox::NoButton);
    }
}

void PhotoView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Zoom and pan stay as they are, so the image point at the centre remains there and the photo
    // is not fitted again.
    halfWidth_ = width() / 2;
    halfHeight_ = height() / 2;
}

void PhotoView::wheelEvent(QWheelEvent* event) {
    QWidget::wheelEvent(event);
    const float f = std::clamp(float(zoom_ * std::pow(1.002, event->angleDelta().y())), kMinZoom, kMaxZoom);
    QPointF point(0, 0);
    // Taken before zoom_ changes, since the mapping depends on it.
    if (photo())
        point = mapToImage(int(event->position().x()), int(event->position().y()));
    if (imageWidth_ > 0 && imageHeight_ > 0) {
        // Solves for the pan that leaves the point under the cursor in place. With width 400, pan
        // 0, point 300 and zoom going from 1 to 2, m is -0.5 and the pan becomes (1.5 - 1) * -0.5
        // = -0.25. The centre moves to 250, and the point is still 100 widget pixels right of it.
        // At the pan limits the clamp wins and the point shifts.
        const float m = zoom_ / f - 1;
        panX_ = std::clamp(float((2 * point.x() / imageWidth_ + panX_ - 1) * m + panX_), -1.0f, 1.0f);
        panY_ = std::clamp(float((2 * point.y() / imageHeight_ + panY_ - 1) * m + panY_), -1.0f, 1.0f);
    }
    zoom_ = f;
    repaint();
}

void PhotoView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (!photo())
        return;
    const QPointF point = mapToImage(int(event->position().x()), int(event->position().y()));
    // Kept in image coordinates, so the drag can hold this very point under the cursor.
    pressX_ = float(point.x());
    pressY_ = float(point.y());
    dragging_ = true;
}

void PhotoView::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    if (!photo() || !dragging_ || imageWidth_ <= 0 || imageHeight_ <= 0)
        return;
    // Read once with the old pans, before either is replaced.
    const QPointF point = mapToImage(int(event->position().x()), int(event->position().y()));
    // Moves the centre by the pressed point minus the point now under the cursor, then turns it
    // back into a pan. With width 400, centre 200, pressed 200 and current 190, the centre becomes
    // 210 and the pan 1 - 420 / 400 = -0.05.
    panX_ = std::clamp(1 - ((1 - panX_) * imageWidth_ * 0.5f + pressX_ - float(point.x())) * 2 / imageWidth_,
                       -1.0f, 1.0f);
    panY_ = std::clamp(
        1 - ((1 - panY_) * imageHeight_ * 0.5f + pressY_ - float(point.y())) * 2 / imageHeight_, -1.0f, 1.0f);
    repaint();
}

void PhotoView::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (photo())
        dragging_ = false;
}

void PhotoView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    // Holding a shared pointer keeps the photo alive for the whole paint.
    const std::shared_ptr<LensPhoto> shown = photo_.lock();
    if (!shown) {
        painter.fillRect(rect(), background_);
        return;
    }
    drawImage(painter);
    // A running command rewrites the corners, poses and calibrations.
    if (scene_.isIdle()) {
        painter.save();
        drawCorners(painter, *shown);
        painter.restore();
    }
}

// Only the visible part of the photo, one pixel more on each side, is scaled.
void PhotoView::drawImage(QPainter& painter) {
    if (!image_ || image_->width != uint64_t(imageWidth_) || image_->height != uint64_t(imageHeight_)) {
        painter.fillRect(rect(), background_);
        return;
    }
    const float cx = centreX(), cy = centreY();
    // With centre 200, half width 100 and zoom 2, columns 149 to 251 are taken. The clamp keeps
    // the range inside the photo, so the row pointer below stays within its pixels.
    const int x0 = std::clamp(-1 - int(halfWidth_ / zoom_ - cx), 0, imageWidth_);
    const int x1 = std::clamp(int(cx + halfWidth_ / zoom_) + 1, 0, imageWidth_);
    const int y0 = std::clamp(-1 - int(halfHeight_ / zoom_ - cy), 0, imageHeight_);
    const int y1 = std::clamp(int(cy + halfHeight_ / zoom_) + 1, 0, imageHeight_);
    const QPoint topLeft = mapToWidget(float(x0), float(y0));
    const QPoint bottomRight = mapToWidget(float(x1), float(y1));
    const QRect target(topLeft, bottomRight);
    if (x1 > x0 && y1 > y0 && !target.isEmpty()) {
        const uchar* first = image_->row(uint64_t(y0)) + std::size_t(x0) * 3;
        // Wraps the pixels without copying them: image_ must outlive it, and the stride is that of
        // the full row, not of the visible part. RGB888 is three bytes a pixel, which is why
        // setPhoto refuses other channel counts.
        const QImage visible(first, x1 - x0, y1 - y0, qsizetype(image_->stride), QImage::Format_RGB888);
        painter.drawImage(topLeft,
                          visible.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    // The four bands around the picture.
    const QRect all = rect();
    // The top and bottom bands span the widget and the side bands only the picture's height, so
    // they don't overlap. A picture reaching past an edge gives a negative extent, cut to 0.
    painter.fillRect(QRect(all.left(), all.top(), all.width(), std::max(0, target.top() - all.top())),
                     background_);
    painter.fillRect(
        QRect(all.left(), target.bottom() + 1, all.width(), std::max(0, all.bottom() - target.bottom())),
        background_);
    painter.fillRect(
        QRect(all.left(), target.top(), std::max(0, target.left() - all.left()), target.height()),
        background_);
    painter.fillRect(
        QRect(target.right() + 1, target.top(), std::max(0, all.right() - target.right()), target.height()),
        background_);
}

void PhotoView::drawCorners(QPainter& painter, const LensPhoto& photo) {
    matrix4<double> T;
    std::copy(photo.transform.begin(), photo.transform.end(), T.m);
    const matrix3<double> rotation = rotationWithoutScale(T);
    // The pose is homogeneous: a stored offset of -20 with 2 in the bottom-right element means a
    // centre at -10. A zero w makes the centre meaningless, so project is then false and it goes
    // unused.
    const double w = T(3, 3);
    const vector3d centre(T(0, 3) / w, T(1, 3) / w, T(2, 3) / w);
    const Calibration& calibration = photo.calibration;
    const bool project = calibration.fx != 0 && calibration.fy != 0 && w != 0;
    for (const LensCorner& corner : photo.corners) {
        double du = 0, dv = 0;
        if (project) {
            // Rᵀ (X - C): the board point in the camera's frame.
            const double d[3] = {corner.obj.x - centre.x, corner.obj.y - centre.y, corner.obj.z - centre.z};
            vector3d local;
            for (int r = 0; r < 3; ++r)
                local[r] = rotation(0, r) * d[0] + rotation(1, r) * d[1] + rotation(2, r) * d[2];
            const ImagePoint projected = calibration.project(local);
            // Still in image pixels, so the line also grows with the zoom: a residual of (1, 0.5)
            // is drawn as (20, 10) at zoom 1.
            du = (projected.u - corner.img.x) * kResidualScale;
            dv = (projected.v - corner.img.y) * kResidualScale;
            if (!std::isfinite(du) || !std::isfinite(dv))
                du = dv = 0;
        }
        if (!corner.valid) {
            painter.setPen(greyPen_);
            // Colour follows the parity of the board column. Comparing with 0 rather than 1 also
            // catches negative odd columns, whose remainder is -1.
            painter.setBrush(greyBrush_);
        } else if (std::lround(corner.obj.x) % 2 != 0) {
            painter.setPen(redPen_);
            painter.setBrush(redBrush_);
        } else {
            painter.setPen(bluePen_);
            painter.setBrush(blueBrush_);
        }
        const QPoint at = mapToWidget(float(corner.img.x), float(corner.img.y));
        // QRect's corner points are inclusive, so this is a 6x6 box around the corner.
        painter.drawEllipse(QRect(QPoint(at.x() - 3, at.y() - 3), QPoint(at.x() + 2, at.y() + 2)));
        painter.drawLine(at, mapToWidget(float(corner.img.x + du), float(corner.img.y + dv)));
    }
}

}  // namespace lens
