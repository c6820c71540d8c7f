// The matching parameters of aligning photos: accuracy, pair preselection, key and tie point limits
// and the mask constraint of the command's photo-matching task.
#pragma once

#include <memory>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class CollapsibleGroupBox;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QShowEvent;
class TaskAlignCameras;
class TaskMatchPhotos;
class Workspace;

// The form both matching dialogs show. Show loads the task into the controls; accept writes them
// back and closes, or refuses a reference preselection without camera coordinates (the values
// stay written) and stays open.
class MatchingParametersDialog : public QDialog {
public:
    // Borrowed; set before exec.
    TaskMatchPhotos* task = nullptr;
    // Whether some camera has a mask, and some camera a reference location.
    bool masksAvailable = false;
    bool referenceAvailable = false;

    void accept() override;
    void resizeToContents();

    CollapsibleGroupBox* generalGroup;
    CollapsibleGroupBox* advancedGroup;
    QComboBox* accuracyCombo;
    QComboBox* preselectionCombo;
    QLineEdit* keypointLimitEdit;
    QLineEdit* tiepointLimitEdit;
    QCheckBox* filterMaskCheck;

protected:
    // Texts translated in context; the title is a source text of that context.
    MatchingParametersDialog(QWidget* parent, const char* context, const char* title);

    void showEvent(QShowEvent* event) override;
    // Sets the availability flags before the controls are loaded; the flags as set by default.
    virtual void inspectChunk() {}

private:
    const char* context_;
};

class AlignPhotosDialog : public MatchingParametersDialog {
public:
    explicit AlignPhotosDialog(QWidget* parent = nullptr);
    ~AlignPhotosDialog() override;

    // Borrowed; set before exec. The chunk is inspected on every show; the alignment task is
    // neither read nor written here.
    Chunk* chunk = nullptr;
    TaskAlignCameras* alignTask = nullptr;

protected:
    // Masks: every camera of every frame is asked for its mask (which loads it). Reference: any
    // chunk-wide camera with its location set.
    void inspectChunk() override;
};

namespace align_photos_dialog {

// Whether a camera of a frame of the chunk has a mask: every camera is asked (loading its mask),
// the frames by index without loading them.
bool anyMask(const Chunk& chunk);
// Whether a chunk-wide camera has its reference location set.
bool anyReferenceLocation(const Chunk& chunk);

// The seam's "AlignPhotosDialog" over the active chunk: the task's edited values in values
// (downscale, keypoint_limit, tiepoint_limit, select_pairs, filter_mask), written back on OK.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace align_photos_dialog
