// The cameras and frames over which a changed photo folder is carried.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class FrameScopeGroup;
class QRadioButton;
class QShowEvent;
class Workspace;

class RelocatePhotosDialog : public QDialog {
public:
    explicit RelocatePhotosDialog(QWidget* parent = nullptr);
    ~RelocatePhotosDialog() override;

    // Borrowed; set before exec.
    Chunk* chunk = nullptr;
    bool hasSelection = false;
    // Filled by accept: 0-based frame indices and the scope (0 selected cameras, 1 all cameras,
    // 2 entire workspace).
    std::set<std::int64_t> frames;
    int applyTo = 0;

    // Writes the scope and frames; never refuses.
    void accept() override;
    void updateControls();

    QRadioButton* radioCamerasAll;
    QRadioButton* radioCamerasSelection;
    QRadioButton* radioCamerasWorkspace;
    FrameScopeGroup* groupFrames;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace relocate_photos_dialog {

// The seam's "RelocatePhotosDialog" over the chunk of key "chunk" (else the active chunk):
// has_selection in; scope and frames out on OK.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace relocate_photos_dialog
