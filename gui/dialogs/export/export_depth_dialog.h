// Which of the diffuse, depth and normal images are rendered per camera, the file-name template of
// each, and which cameras and frames.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class FrameScopeGroup;
class QCheckBox;
class QLineEdit;
class QShowEvent;
class QToolButton;
class TaskExportDepth;
class Workspace;

namespace camera_scope_dialogs {
struct MaskScopeButtons;
}

class ExportDepthDialog : public QDialog {
public:
    explicit ExportDepthDialog(QWidget* parent = nullptr);
    ~ExportDepthDialog() override;

    // Borrowed; set before exec. The three switches and templates are shown and, on OK, replaced.
    TaskExportDepth* task = nullptr;
    Chunk* chunk = nullptr;
    bool hasCurrentPhoto = false;
    bool hasSelection = false;
    // Filled by accept: 0-based frame indices and the scope (0 current photo, 1 selected cameras,
    // 2 all cameras, 3 entire workspace).
    std::set<std::int64_t> frames;
    int applyTo = 2;

    // Writes the switches, the templates (also of unchecked rows), scope and frames; never refuses.
    void accept() override;
    // A template and its "..." are editable while its image is checked.
    void updateControls();

    QCheckBox* checkExportDiffuse;
    QCheckBox* checkExportDepth;
    QCheckBox* checkExportNormals;
    QLineEdit* editPathDiffuse;
    QLineEdit* editPathDepth;
    QLineEdit* editPathNormals;
    QToolButton* buttonBrowseDiffuse;
    QToolButton* buttonBrowseDepth;
    QToolButton* buttonBrowseNormals;
    std::unique_ptr<camera_scope_dialogs::MaskScopeButtons> applyButtons;
    FrameScopeGroup* groupFrames;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The save chooser's full path replaces the row's template; a cancel keeps it.
    void browseInto(QLineEdit* edit);
};

namespace export_depth_dialog {

// The seam's "ExportDepthDialog" over the active chunk: current_photo_enabled and
// selected_cameras_enabled in; export_diffuse, export_depth, export_normals, path_diffuse,
// path_depth and path_normals in and out; apply_to and frames out on OK.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace export_depth_dialog
