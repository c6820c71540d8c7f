// The cameras and frames whose masks are inverted.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class FrameScopeGroup;
class QShowEvent;
class Workspace;

namespace camera_scope_dialogs {
struct MaskScopeButtons;
}

class InvertMasksDialog : public QDialog {
public:
    explicit InvertMasksDialog(QWidget* parent = nullptr);
    ~InvertMasksDialog() override;

    // Borrowed; set before exec.
    Chunk* chunk = nullptr;
    bool hasCurrentPhoto = false;
    bool hasSelection = false;
    // Filled by accept: 0-based frame indices and the scope (0 current photo, 1 selected cameras,
    // 2 all cameras, 3 entire workspace).
    std::set<std::int64_t> frames;
    int applyTo = 2;

    // Writes the scope and frames; never refuses, also for a range naming no frame.
    void accept() override;
    void updateControls();

    std::unique_ptr<camera_scope_dialogs::MaskScopeButtons> applyButtons;
    FrameScopeGroup* groupFrames;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace invert_masks_dialog {

// The seam's "InvertMasksDialog" over the active chunk: current_photo_enabled and
// selected_cameras_enabled in; apply_to and frames out on OK.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace invert_masks_dialog
