// The source class, the angle, distance and cell size of the ground search, and the frames.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class FramesGroup;
class QComboBox;
class QLineEdit;
class QShowEvent;
class QSlider;
class TaskClassifyGroundPoints;
class Workspace;

// The slider holds half degrees: value v is v x 45 / 90 degrees, 0 to 45.
class ClassifyGroundPointsDialog : public QDialog {
public:
    explicit ClassifyGroundPointsDialog(QWidget* parent = nullptr);

    // Set before exec; not owned.
    TaskClassifyGroundPoints* task = nullptr;
    Chunk* chunk = nullptr;
    // Filled by accept: the 0-based frames chosen.
    std::set<std::uint64_t> frames;

    void accept() override;
    // The angle text follows the slider; the range text is editable only for "Custom range:".
    void updateControls();

    QComboBox* fromCombo;
    QComboBox* toCombo;
    QSlider* angleSlider;
    QLineEdit* angleEdit;
    QLineEdit* distanceEdit;
    QLineEdit* cellSizeEdit;
    FramesGroup* framesGroup;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace classify_ground_points_dialog {

// The seam's "ClassifyGroundPointsDialog": "cls_from", "cell_size", "max_distance", "max_angle"
// in and out, "frames" out.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace classify_ground_points_dialog
