// The interactive step of closing holes without its dialog: the level chosen over a preview of
// the closing in the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "document/products/mesh_model.h"
#include "numerics/matrix.h"
#include "processing/mesh/close_holes.h"

class QSettings;

// Half the length of (b - a) x (c - a), in single precision.
float triangleArea(const vector3f& a, const vector3f& b, const vector3f& c);

// Holes are closed smallest area first while their areas fit in the budget 1.01 x total area x
// (level / 100)^2 (level 0 to 100, starting at "main/close_holes_level", default 30): 0 closes
// only holes of no area, 100 all. While the preview lives the model carries every patch appended
// outside its undo history (announced with MeshModel::PreviewOnly, so that the views redraw and
// the project is not marked modified), flagged selected, with the hidden bit on the patches beyond the level
// (and, for a textured model, texture faces on one new (0, 0) texture vertex). accept replaces
// them by the closed faces as one undoable edit (flags 1) and stores the level; reject, or the end
// of the preview's life without either, leaves the model with exactly the faces, texture faces and
// texture vertices it had.
class CloseHolesPreview {
public:
    // Appends the patches and previews the stored level at once. The holes and the settings
    // outlive the preview.
    CloseHolesPreview(CmdCloseHoles& holes, QSettings& settings);
    ~CloseHolesPreview();
    CloseHolesPreview(const CloseHolesPreview&) = delete;
    CloseHolesPreview& operator=(const CloseHolesPreview&) = delete;

    // The level previewed last.
    int level() const { return level_; }
    // The face count of the model with the holes closed at the level: the appended faces below it
    // are shown.
    std::size_t closedFaceCount(int level) const;
    // Shows the closing at the level (clamped to 0..100): only hidden bits change.
    void preview(int level);
    // The closing at the level previewed last as one edit, and the level stored.
    void accept();
    void reject();

private:
    void removePreview();

    CmdCloseHoles& holes_;
    QSettings& settings_;
    MeshModel* mesh_ = nullptr;
    int level_ = 0;
    bool open_ = false;
    // (area, hole index), smallest area first.
    std::vector<std::pair<double, std::int32_t>> sorted_;
    double totalArea_ = 0;
    std::size_t baseFaces_ = 0;
    std::size_t baseTexFaces_ = 0;
    std::size_t baseTexVertices_ = 0;
};
