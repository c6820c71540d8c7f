// Photos written with the lens distortion removed: whether the principal point moves to the centre
// and the pixels become square, the output file-name template, and which cameras and frames.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class FrameScopeGroup;
class QCheckBox;
class QLineEdit;
class QShowEvent;
class TaskUndistortPhotos;
class Workspace;

namespace camera_scope_dialogs {
struct MaskScopeButtons;
}

class UndistortPhotosDialog : public QDialog {
public:
    explicit UndistortPhotosDialog(QWidget* parent = nullptr);
    ~UndistortPhotosDialog() override;

    // Borrowed; set before exec. The task's two flags are shown and, on OK, replaced.
    TaskUndistortPhotos* task = nullptr;
    Chunk* chunk = nullptr;
    bool hasCurrentPhoto = false;
    bool hasSelection = false;
    // UTF-8; shown, and written back on OK even while its edit is disabled.
    std::string fileTemplate;
    // Filled by accept: 0-based frame indices and the scope (0 current photo, 1 selected cameras,
    // 2 all cameras, 3 entire workspace).
    std::set<std::int64_t> frames;
    int applyTo = 2;

    // Writes the scope, flags, template and frames; never refuses (the command refuses output
    // that would overwrite a photo once it knows the folder).
    void accept() override;
    // The template is not asked for one current photo, whose file the caller asks for.
    void updateControls();

    QCheckBox* checkDistortions;
    QCheckBox* checkFixPrincipalPoint;
    QCheckBox* checkSquarePixels;
    QLineEdit* editTemplate;
    std::unique_ptr<camera_scope_dialogs::MaskScopeButtons> applyButtons;
    FrameScopeGroup* groupFrames;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace undistort_photos_dialog {

// The seam's "UndistortPhotosDialog" over the active chunk: current_photo_enabled and
// selected_cameras_enabled in; fix_principal_point, fix_pixel_aspect and template in and out;
// apply_to and frames out on OK.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace undistort_photos_dialog
