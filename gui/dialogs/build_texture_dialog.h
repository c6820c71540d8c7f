// The mapping mode, source photo, blending, texture size and count and colour correction of
// building the texture, and the frames it is built for.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class CollapsibleGroupBox;
class FramesGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QShowEvent;
class QSpinBox;
class TaskBuildTexture;
class TaskBuildUV;
class Workspace;

class BuildTextureDialog : public QDialog {
public:
    explicit BuildTextureDialog(QWidget* parent = nullptr);
    ~BuildTextureDialog() override;

    // Borrowed; set before exec.
    Chunk* chunk = nullptr;
    TaskBuildUV* uvTask = nullptr;
    TaskBuildTexture* textureTask = nullptr;
    // Whether a frame's mesh has one UV face per face: only then is "Keep uv" offered.
    bool keepUvAvailable = false;
    // 0-based frame indices, filled by accept.
    std::set<std::uint64_t> frames;

    // Writes both tasks and closes; refuses a texture size below 1 (an empty or non-numeric
    // text among them) with a message and stays open, the tasks untouched. A combo box without
    // current item keeps the task's value.
    void accept() override;
    void resizeToContents();
    // "Single camera" shows the photo list of the aligned cameras and fixes the count at 1; the
    // other modes show the blending row, and only "Generic" lets the count go above 1.
    void updateControls();

    CollapsibleGroupBox* generalGroup;
    CollapsibleGroupBox* advancedGroup;
    FramesGroup* framesGroup;
    QComboBox* mappingCombo;
    QLabel* cameraLabel;
    QComboBox* cameraCombo;
    QLabel* blendingLabel;
    QComboBox* blendingCombo;
    QLineEdit* textureSizeEdit;
    QSpinBox* textureCountSpin;
    QCheckBox* colorCorrectionCheck;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace build_texture_dialog {

// The seam's "BuildTextureDialog" over the active chunk: mapping_mode, texture_count, camera,
// blending_mode, texture_size, color_correction, the command's fact "keep_uv_available", and the
// chosen frames as "frames" on OK.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace build_texture_dialog
