// The surface type, source, face count, interpolation and point classes of building the mesh, and
// the frames it is built for. The face count presets follow the size of the active frame's clouds.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class CollapsibleGroupBox;
class ElidedLabel;
class FramesGroup;
class QComboBox;
class QPushButton;
class QShowEvent;
class TaskBuildModel;
class Workspace;

class BuildModelDialog : public QDialog {
public:
    // Low, medium and high face counts of one source; 0 where the frame lacks that cloud.
    struct Presets {
        std::uint64_t low = 0, medium = 0, high = 0;
    };

    explicit BuildModelDialog(QWidget* parent = nullptr);
    ~BuildModelDialog() override;

    // Borrowed; set before exec. The classes chosen with "Select..." go into the task at once.
    TaskBuildModel* task = nullptr;
    Chunk* chunk = nullptr;
    // 0-based frame indices, filled by accept.
    std::set<std::uint64_t> frames;
    // Computed on show from the active frame, the same way the task computes its targets.
    Presets sparsePresets, densePresets;

    // Writes the four choices (a combo box without current item gives 0) and, for "Custom", the
    // typed face count. Never refuses.
    void accept() override;
    void resizeToContents();
    // Interpolation choices of the source (no "Disabled" for tie points), class label, preset
    // counts in the face count items, range text editable for "Custom range:" only.
    void updateControls();
    // "Custom" makes the face count editable, showing the task's custom count.
    void onFaceCountChanged();
    // The class chooser over a copy of the task's classes; OK stores its choice in the task.
    void onSelectClasses();

    CollapsibleGroupBox* generalGroup;
    CollapsibleGroupBox* advancedGroup;
    FramesGroup* framesGroup;
    QComboBox* surfaceTypeCombo;
    QComboBox* sourceDataCombo;
    QComboBox* faceCountCombo;
    QComboBox* interpolationCombo;
    ElidedLabel* classesLabel;
    QPushButton* selectClassesButton;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace build_model_dialog {

// The seam's "BuildModelDialog" over the active chunk: surface_type, source_data, interpolation,
// face_count, face_count_custom and classes, and the chosen frames as "frames" on OK.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace build_model_dialog
