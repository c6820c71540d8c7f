// The interactive step of closing holes without its dialog: the level chosen over a preview of
// the closing in the model.
#pragma once

#include <memory>
#include <vector>

#include "document/products/mesh_model.h"
#include "processing/mesh/close_holes.h"

class MeshModelCmd;
class QSettings;

// The level (0 to 100, starting at "main/close_holes_level", default 30) is the share of the
// largest hole, counted in the triangles that close it, up to which holes are closed: 0 closes
// none, 100 all. Each preview puts the model back and adds the chosen holes' triangles outside its
// undo history, so the view shows them; accept makes the closing one undoable edit and stores the
// level, reject (or the end of the preview's life without either) leaves the model as it was.
class CloseHolesPreview {
public:
    // Previews the stored level at once. The holes and the settings outlive the preview.
    CloseHolesPreview(CmdCloseHoles& holes, QSettings& settings);
    ~CloseHolesPreview();
    CloseHolesPreview(const CloseHolesPreview&) = delete;
    CloseHolesPreview& operator=(const CloseHolesPreview&) = delete;

    // The level previewed last.
    int level() const { return level_; }
    // The triangles of the holes closed at the level.
    std::vector<MeshFace> facesAtLevel(int level) const;
    // Shows the closing at the level (clamped to 0..100) in place of the one shown.
    void preview(int level);
    // The closing at the level previewed last as one edit, and the level stored.
    void accept();
    void reject();

private:
    void revertPreview();

    CmdCloseHoles& holes_;
    QSettings& settings_;
    int level_ = 0;
    std::shared_ptr<MeshModelCmd> preview_;
};
