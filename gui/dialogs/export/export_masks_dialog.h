// How the masks of the chosen cameras are written (a mask image or the photo with an alpha
// channel), their file-name template, and which cameras and frames.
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
class TaskExportMasks;
class Workspace;

namespace camera_scope_dialogs {
struct MaskScopeButtons;
}

class ExportMasksDialog : public QDialog {
public:
    explicit ExportMasksDialog(QWidget* parent = nullptr);
    ~ExportMasksDialog() override;

    // Borrowed; set before exec. The task's file type is shown and, on OK, replaced.
    TaskExportMasks* task = nullptr;
    Chunk* chunk = nullptr;
    bool hasCurrentPhoto = false;
    bool hasSelection = false;
    // UTF-8; shown, and written back on OK even while its edit is disabled.
    std::string fileTemplate;
    // Filled by accept: 0-based frame indices and the scope (0 current photo, 1 selected cameras,
    // 2 all cameras, 3 entire workspace).
    std::set<std::int64_t> frames;
    int applyTo = 2;

    // Writes the scope, template, file type and frames; never refuses.
    void accept() override;
    // The template is not asked for one current photo, whose file the caller asks for.
    void updateControls();

    QComboBox* comboType;
    QLineEdit* editTemplate;
    std::unique_ptr<camera_scope_dialogs::MaskScopeButtons> applyButtons;
    FrameScopeGroup* groupFrames;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace export_masks_dialog {

// The seam's "ExportMasksDialog" over the active chunk: current_photo_enabled and
// selected_cameras_enabled in; file_type and template in and out; apply_to and frames out on OK.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace export_masks_dialog
