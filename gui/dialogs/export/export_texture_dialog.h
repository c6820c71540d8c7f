// The frames whose mesh texture is exported; the command asks only for a chunk of several frames.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class ExportFramesGroup;
class QShowEvent;
class Workspace;

class ExportTextureDialog : public QDialog {
public:
    explicit ExportTextureDialog(QWidget* parent = nullptr);
    ~ExportTextureDialog() override;

    // Borrowed; set before exec.
    Chunk* chunk = nullptr;
    // 0-based frame indices, filled by accept (an unreadable range gives none).
    std::set<std::uint64_t> frames;

    void accept() override;
    void updateControls();

    ExportFramesGroup* groupFrames;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace export_texture_dialog {

// The seam's "ExportTextureDialog" over the active chunk: the chosen frames as "frames" on OK.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace export_texture_dialog
