// One calibration photo at any zoom, with its chessboard corners and each corner's reprojection
// residual magnified twenty times. Reads the photo and the Scene, never changes them; GUI thread
// only.
//
// Pixel convention: image point (x, y) is column x, row y of the photo, as the corners' `img`;
// widget points are the widget's pixels. The image point at the widget's centre is
// (1 - pan) * size / 2 per axis, the pan kept in [-1, 1] (0 the image centre, 1 its left or top
// edge, -1 its right or bottom edge), the zoom in widget pixels per image pixel.
#pragma once

#include <memory>

#include <QBrush>
#include <QColor>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QWidget>

#include "foundation/image.h"
#include "lens/lens_document.h"

namespace lens {

class Scene;

class PhotoView : public QWidget {
    Q_OBJECT
public:
    static constexpr float kMinZoom = 0.01f;
    static constexpr float kMaxZoom = 50.0f;
    static constexpr double kResidualScale = 20.0;

    // Deletes itself when closed.
    explicit PhotoView(Scene& scene, QWidget* parent = nullptr);

    // Shows the photo fitted into the widget by the smaller ratio and centred, reading its pixels
    // as 8-bit RGB; pixels that cannot be read or have another size than the photo records warn
    // "Can't load image:" with the path, and the photo stays with its corners on the background.
    // Null shows nothing. The photo must be held by a shared pointer (the document's).
    void setPhoto(LensPhoto* photo);
    // Null when none is set or the document let it go.
    LensPhoto* photo() const;
    // (0, 0) without a photo.
    QPointF mapToImage(int x, int y) const;
    QPoint mapToWidget(float x, float y) const;

    float zoom() const { return zoom_; }
    float panX() const { return panX_; }
    float panY() const { return panY_; }
    bool hasImage() const { return image_ != nullptr; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void drawImage(QPainter& painter);
    void drawCorners(QPainter& painter, const LensPhoto& photo);
    // The image point's offset from the widget centre: (1 - pan) * size / 2 per axis.
    float centreX() const { return (1 - panX_) * imageWidth_ * 0.5f; }
    float centreY() const { return (1 - panY_) * imageHeight_ * 0.5f; }

    Scene& scene_;
    std::weak_ptr<LensPhoto> photo_;
    std::shared_ptr<::image<unsigned char>> image_;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    float panX_ = 0;
    float panY_ = 0;
    float zoom_ = 1;
    int halfWidth_ = 0;
    int halfHeight_ = 0;
    float pressX_ = 0;
    float pressY_ = 0;
    bool dragging_ = false;
    QPen redPen_, bluePen_, greyPen_;
    QBrush redBrush_, blueBrush_, greyBrush_;
    QColor background_;
};

}  // namespace lens
