// The quality, depth filtering and depth-map reuse of building the dense cloud, and the frames it
// is built for. Quality and filtering start at what the chunk's depth maps were built with.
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
class QShowEvent;
class TaskBuildDenseCloud;
class Workspace;

class BuildDenseCloudDialog : public QDialog {
public:
    explicit BuildDenseCloudDialog(QWidget* parent = nullptr);
    ~BuildDenseCloudDialog() override;

    // Borrowed; set before exec.
    TaskBuildDenseCloud* task = nullptr;
    Chunk* chunk = nullptr;
    // 0-based frame indices, filled by accept.
    std::set<std::uint64_t> frames;

    // Writes quality, filtering and reuse; a combo box without current item keeps the task's
    // value. Never refuses.
    void accept() override;
    void resizeToContents();
    // "Reuse depth maps" is offered while some frame's depth maps were built with the chosen
    // quality and filtering; the range text is editable only for "Custom range:".
    void updateControls();

    CollapsibleGroupBox* generalGroup;
    CollapsibleGroupBox* advancedGroup;
    FramesGroup* framesGroup;
    QComboBox* qualityCombo;
    QComboBox* filteringCombo;
    QCheckBox* reuseDepthCheck;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace build_dense_cloud_dialog {

// The seam's "BuildDenseCloudDialog" over the active chunk: downscale, filter_mode, reuse_depth,
// and the chosen frames as "frames" on OK.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace build_dense_cloud_dialog
