// The tie-point matches of one reference photo with the other photos of the active frame: a list
// of the photos sharing tracks with it (total, valid, invalid) and a view joining the matching
// image points, blue when the track has a valid point and red when not. Changes nothing in the
// document. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QWidget>

class Camera;
class QComboBox;
class QPainter;
class QShowEvent;
class QTreeWidget;
class Workspace;

class MatchesWnd : public QWidget {
    Q_OBJECT

public:
    explicit MatchesWnd(QWidget* parent = nullptr);

    // Takes a new pair: the reference drawn on top, the compared photo below. Without either the
    // previous pair stays. Photos are loaded only for a camera that changed.
    void setMatches(const std::shared_ptr<Camera>& c1, const std::shared_ptr<Camera>& c2);
    QSize sizeHint() const override { return {200, 100}; }

    std::shared_ptr<Camera> camera1, camera2;
    QImage image1, image2;
    // Pixel coordinates of match i in camera1 and camera2.
    std::vector<std::array<float, 2>> points1, points2;
    std::vector<std::uint8_t> matchValid;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class MatchesDialog : public QDialog {
    Q_OBJECT

public:
    MatchesDialog(const std::shared_ptr<Workspace>& workspace, QWidget* parent = nullptr);

    // Makes current the reference item of the camera key; an unknown key changes nothing.
    void setReferenceCamera(std::int32_t key);

    QComboBox* referenceList = nullptr;
    QTreeWidget* photoList = nullptr;
    MatchesWnd* view = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

protected Q_SLOTS:
    void updateReference();
    void updateMatches();

private:
    std::shared_ptr<Workspace> workspace_;
    bool connected_ = false;
};

// The photo of a camera (or, when that is empty, its thumbnail) as 24-bit RGB; empty without a
// photo or when reading fails (the failure's text goes to standard output).
QImage loadCameraImage(const std::shared_ptr<Camera>& camera);

// Fits a width x height image into area, scaled down but never up, centred horizontally; against
// the bottom (alignment 0), the top (1) or centred vertically (other). An area without positive
// extent is returned as it is; an image without positive extent gives an empty rectangle, since
// nothing can be drawn or mapped into it.
QRect fitImageRect(const QRect& area, std::int64_t width, std::int64_t height, int alignment);
