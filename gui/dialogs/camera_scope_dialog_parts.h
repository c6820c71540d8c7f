// What the mask and relocation dialogs share: the "Apply to" buttons of a camera scope and the
// plain "Frames" group whose choice comes back as 0-based frame indices.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include <QDialog>
#include <QGroupBox>
#include <QVariantList>
#include <QVariantMap>

#include "document/chunk.h"
#include "document/workspace.h"

class QDialogButtonBox;
class QGridLayout;
class QLineEdit;
class QRadioButton;

namespace camera_scope_dialogs {

// "Apply to" of the mask dialogs, as the commands take it.
enum MaskScope { CurrentPhoto = 0, SelectedCameras = 1, AllCameras = 2, EntireWorkspace = 3 };
// "Apply to" of the relocation dialog: an encoding of its own.
enum RelocationScope { RelocateSelected = 0, RelocateAll = 1, RelocateWorkspace = 2 };

// The buttons of the mask dialogs' "Apply to" group ("groupBox_2" in a grid "gridLayout_3"),
// created with their object names and texts translated in context.
struct MaskScopeButtons {
    MaskScopeButtons(const char* context, QGroupBox* group);

    // Disables what the caller cannot offer and checks the current photo, else the selection,
    // else all cameras; "Entire workspace" is never preselected.
    void reset(bool hasCurrentPhoto, bool hasSelection);
    // The checked button's code (AllCameras when none is checked).
    int checkedScope() const;

    QRadioButton* all;
    QRadioButton* selection;
    QRadioButton* workspace;
    QRadioButton* current;
};

// Runs a dialog of the mask scope over the active chunk through the seam: "current_photo_enabled"
// and "selected_cameras_enabled" in, then fill(dialog) sets its own fields; on OK read(dialog)
// takes them back and "apply_to" and "frames" (0-based positions) come out. False without an
// active chunk or when the user cancelled (values untouched).
template <class Dialog, class Fill, class Read>
bool execMaskScopeDialog(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values,
                         Fill fill, Read read) {
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    if (!chunk)
        return false;
    Dialog dialog(parent);
    dialog.chunk = chunk.get();
    dialog.hasCurrentPhoto = values.value(QStringLiteral("current_photo_enabled")).toBool();
    dialog.hasSelection = values.value(QStringLiteral("selected_cameras_enabled")).toBool();
    fill(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    read(dialog);
    values.insert(QStringLiteral("apply_to"), dialog.applyTo);
    QVariantList frames;
    for (const std::int64_t frame : dialog.frames)
        frames << qulonglong(frame);
    values.insert(QStringLiteral("frames"), frames);
    return true;
}

}  // namespace camera_scope_dialogs

// "All frames", "Current frame" and "Custom range:" with its range text, in a plain group box
// named "groupFrames" whose grid is named gridName.
class FrameScopeGroup : public QGroupBox {
public:
    FrameScopeGroup(const char* context, const char* gridName, QWidget* parent);

    // On show: "All frames" checked, the group hidden for a chunk of one frame.
    void reset(const Chunk& chunk);
    // The range text is editable exactly while "Custom range:" is checked.
    void updateControls();
    // All frame indices, the active one, or the range's 1-based numbers inside 1 to the frame
    // count, stored 0-based (possibly none).
    std::set<std::int64_t> selection(const Chunk& chunk) const;

    QRadioButton* allFrames;
    QRadioButton* currentFrame;
    QRadioButton* customRange;
    QLineEdit* rangeEdit;
};

namespace camera_scope_dialogs {

// Lays out a mask-scope dialog as one column ("verticalLayout"): its own parameters (nullptr:
// none), the "Apply to" group, the frames group, a stretch, and centred OK and Cancel
// ("buttonBox"), OK going through the dialog's accept. Returns the button box.
QDialogButtonBox* layOutScopeColumn(QDialog* dialog, QWidget* parameters, QGroupBox* scope,
                                    FrameScopeGroup* frames);

}  // namespace camera_scope_dialogs
