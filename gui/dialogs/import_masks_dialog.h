// How masks are made for the photos (from alpha, files, a background or the model), the file-name
// template and background tolerance, and which cameras and frames receive them.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class FrameScopeGroup;
class QComboBox;
class QLineEdit;
class QShowEvent;
class QSlider;
class TaskImportMasks;
class Workspace;

namespace camera_scope_dialogs {
struct MaskScopeButtons;
}

class ImportMasksDialog : public QDialog {
public:
    explicit ImportMasksDialog(QWidget* parent = nullptr);
    ~ImportMasksDialog() override;

    // Borrowed; set before exec. The task's method and tolerance are shown and, on OK, replaced.
    TaskImportMasks* task = nullptr;
    Chunk* chunk = nullptr;
    bool hasCurrentPhoto = false;
    bool hasSelection = false;
    // UTF-8; shown, and written back on OK even while its edit is disabled.
    std::string fileTemplate;
    // Filled by accept: 0-based frame indices and the scope (0 current photo, 1 selected cameras,
    // 2 all cameras, 3 entire workspace).
    std::set<std::int64_t> frames;
    int applyTo = 2;

    // Writes the scope, template, method, tolerance (the slider's) and frames; never refuses.
    void accept() override;

    // The template for file and background methods (not for one current photo, whose file the
    // caller asks for); the tolerance for the background; the range text for a custom range.
    void updateControls();
    void updateToleranceText();
    // The typed number, clamped to 0..255, moves the slider; the text stays as typed.
    void updateTolerancePosition();

    QComboBox* comboSource;
    QLineEdit* editTemplate;
    QSlider* sliderTolerance;
    QLineEdit* editTolerance;
    std::unique_ptr<camera_scope_dialogs::MaskScopeButtons> applyButtons;
    FrameScopeGroup* groupFrames;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace import_masks_dialog {

// The seam's "ImportMasksDialog" over the active chunk: current_photo_enabled and
// selected_cameras_enabled in; method, tolerance and template in and out; apply_to and frames
// out on OK.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace import_masks_dialog
