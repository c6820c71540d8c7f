// The interactive step of closing holes without its dialog: the level chosen over a preview of
// the closing in the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "document/products/mesh_model.h"
#include "numerics/matrix.h"
#include "processing/mesh/close_holes.h"

class CmdFixMesh;

class QSettings;

// Half the length of (b - a) x (c - a), in single precision.
float triangleArea(const vector3f& a, const vector3f& b, const vector3f& c);

// What the topology repair makes of the model, beside it: a model of the faces whose flag is 0,
// on the vertices they use, numbered in their order as the repair's removal numbers them. The
// model is not changed. `original` gives, per vertex of the copy, its index in the model.
struct RepairedCopy {
    std::shared_ptr<MeshModel> model;
    std::vector<std::int32_t> original;
};
RepairedCopy repairedCopy(const MeshModel& model, const std::vector<std::uint8_t>& removed);
// The vertices, in order, that some face whose flag is 0 uses: the copy's `original`.
std::vector<std::int32_t> verticesKeptByRepair(const Mesh& mesh, const std::vector<std::uint8_t>& removed);

// Holes are closed smallest area first while their areas fit in the budget 1.01 x total area x
// (level / 100)^2 (level 0 to 100, starting at "main/close_holes_level", default 30): 0 closes
// only holes of no area, 100 all. While the preview lives the model carries every patch appended
// outside its undo history (announced with MeshModel::PreviewOnly, so that the views redraw and
// the project is not marked modified), flagged selected, with the hidden bit on the patches beyond the level
// (and, for a textured model, texture faces on one new (0, 0) texture vertex); the model's own
// faces are deselected meanwhile, so that the selection is what this closing adds (an earlier
// run's patches no longer count), and stay so after accept. accept removes the
// faces the repair flagged (when any, one undoable edit) and adds the closed faces (flags 1) as one
// more, and stores the level; reject, or the end of the preview's life without either, leaves the
// model with exactly the faces, texture faces, texture vertices and history it had.
class CloseHolesPreview {
public:
    // Appends the patches and previews the stored level at once. The holes and the settings
    // outlive the preview. The holes were found on the model shown.
    CloseHolesPreview(CmdCloseHoles& holes, QSettings& settings);
    // The same over the model the repair ran on (repair.mesh()), with the holes found on its
    // repaired copy (repairedCopy of the repair's flags) when the repair flagged a face, else on
    // the model itself. The model is repaired on acceptance only. The repair outlives the preview.
    CloseHolesPreview(CmdFixMesh& repair, CmdCloseHoles& holes, QSettings& settings);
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
    CloseHolesPreview(CmdFixMesh* repair, CmdCloseHoles& holes, QSettings& settings);
    // The patches taken off; restoreSelection selects again the model's faces selected before.
    void removePreview(bool restoreSelection);
    // The holes closed at the level: the first ones of sorted_.
    std::size_t closedHoleCount(int level) const;

    CmdFixMesh* repair_ = nullptr;
    QSettings& settings_;
    MeshModel* mesh_ = nullptr;
    int level_ = 0;
    bool open_ = false;
    // Per hole, smallest area first: its area and its triangles in the numbering the hole search
    // saw (the repaired copy's when the repair removes faces).
    std::vector<std::pair<double, std::vector<HoleTriangle>>> sorted_;
    // The holes were found on the repaired copy, whose vertex v is the model's original_[v].
    bool repairs_ = false;
    // The faces the repair removes on acceptance.
    std::size_t repairedAway_ = 0;
    std::vector<std::int32_t> original_;
    double totalArea_ = 0;
    std::size_t baseFaces_ = 0;
    // The model's own faces that were selected when the preview opened.
    std::vector<std::size_t> selectedBefore_;
    std::size_t baseTexFaces_ = 0;
    std::size_t baseTexVertices_ = 0;
};
