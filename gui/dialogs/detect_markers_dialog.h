// The target type, tolerance, inversion and parity check of detecting markers, and the frames.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class FramesGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QShowEvent;
class QSlider;
class TaskDetectMarkers;
class Workspace;

class DetectMarkersDialog : public QDialog {
public:
    explicit DetectMarkersDialog(QWidget* parent = nullptr);

    // Set before exec; not owned.
    TaskDetectMarkers* task = nullptr;
    Chunk* chunk = nullptr;
    // Filled by accept: the 0-based frames chosen.
    std::set<std::uint64_t> frames;

    void accept() override;
    // Inversion has no meaning for crosses, the parity check none for the non-coded types.
    void updateControls();
    void updateToleranceText();
    // The typed tolerance (0 for no number), clamped to 0..100, moves the slider; the text stays.
    void updateTolerancePosition();

    QComboBox* comboType;
    QSlider* sliderTolerance;
    QLineEdit* editTolerance;
    QCheckBox* checkInverted;
    QCheckBox* checkNoParity;
    FramesGroup* groupFrames;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace detect_markers_dialog {

// The seam's "DetectMarkersDialog": "target_type", "tolerance", "inverted", "noparity" in and
// out, "frames" out.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace detect_markers_dialog
