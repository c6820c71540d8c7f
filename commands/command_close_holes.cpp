// The close holes command and the preview its level is chosen over.
#include <algorithm>
#include <cmath>
#include <iterator>

#include <QSettings>

#include "commands/close_holes_preview.h"
#include "commands/command_kinds.h"
#include "commands/ui_services.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "processing/mesh/fix_mesh.h"

namespace close_holes_command {

// Read when a preview is built and written only by accept, so a rejected dialog leaves the stored
// level alone.
constexpr const char* kLevelKey = "main/close_holes_level";

// Gives null when the chunk, its active frame or that frame's model is missing. The applicability
// test and the run both use it, so they agree on what counts as a mesh.
std::shared_ptr<MeshModel> activeMesh(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return nullptr;
    const std::shared_ptr<Frame> frame = chunk->frame();
    return frame ? frame->model() : nullptr;
}

// A member of a tool run on the progress worker, bound to the tool.
bool runMemberWithProgress(UiServices& ui, CmdFixMesh& tool, bool (CmdFixMesh::*member)(ProgressCallback*)) {
    return ui.runWithProgress([&](ProgressCallback* progress) { return (tool.*member)(progress); });
}

bool runMemberWithProgress(UiServices& ui, CmdCloseHoles& tool,
                           bool (CmdCloseHoles::*member)(ProgressCallback*)) {
    return ui.runWithProgress([&](ProgressCallback* progress) { return (tool.*member)(progress); });
}

}  // namespace close_holes_command

bool CommandCloseHoles::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return close_holes_command::activeMesh(chunk) != nullptr;
}

// Runs the repair check, then the hole search, then the dialog, whose answer is the result. A
// failed step shows its warning and ends the command before any preview exists.
bool CommandCloseHoles::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    using close_holes_command::runMemberWithProgress;
    const std::shared_ptr<MeshModel> model = close_holes_command::activeMesh(chunk);
    if (!model)
        return false;
    UiServices& ui = services();
    CmdFixMesh fix;
    fix.setMesh(model.get());
    // The repair reaches the model only on OK: the Console hears of it then.
    fix.setReportDeferred(true);
    if (!runMemberWithProgress(ui, fix, &CmdFixMesh::run)) {
        ui.showWarning(ui_services::errorsText("Can't fix mesh"));
        return false;
    }
    // The holes are looked for on the repaired arrays beside the model: the repair, like the
    // closing, reaches the model only when the user accepts the dialog.
    const bool repairs =
        std::any_of(fix.flags().begin(), fix.flags().end(), [](std::uint8_t f) { return f != 0; });
    // Without a flagged face the copy stays empty and the search runs on the model itself. The
    // preview later compares the two mesh pointers to learn whether a repair is pending.
    const RepairedCopy repaired = repairs ? repairedCopy(*model, fix.flags()) : RepairedCopy{};
    CmdCloseHoles holes;
    holes.setMesh(repairs ? repaired.model.get() : model.get());
    if (!runMemberWithProgress(ui, holes, &CmdCloseHoles::run)) {
        ui.showWarning(ui_services::errorsText("Can't close holes"));
        return false;
    }
    ui.openMesh(model);
    // The preview keeps a pointer to the repair tool, so the tool must outlive it; as locals they
    // are destroyed in the right order.
    CloseHolesPreview preview(fix, holes, ui.settings());
    return ui.chooseCloseHolesLevel(preview);
}

// Lists the kept vertices in ascending order, so a position in the result is the vertex's number
// after the repair and the entry is its number before. With {0, 2, 4}, vertex 1 of the repaired
// mesh is vertex 2 of the model. A face past the end of the flags counts as kept.
std::vector<std::int32_t> verticesKeptByRepair(const Mesh& mesh, const std::vector<std::uint8_t>& removed) {
    const std::size_t vertexCount = mesh.vertices.size();
    // As the removal edit: a vertex stays when a remaining face uses it.
    std::vector<std::uint8_t> used(vertexCount, 0);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        if (f >= removed.size() || removed[f] == 0)
            for (std::int32_t v : mesh.faces[f].vertices)
                if (v >= 0 && std::size_t(v) < vertexCount)
                    used[std::size_t(v)] = 1;
    std::vector<std::int32_t> kept;
    for (std::size_t v = 0; v < vertexCount; ++v)
        if (used[v])
            kept.push_back(std::int32_t(v));
    return kept;
}

RepairedCopy repairedCopy(const MeshModel& model, const std::vector<std::uint8_t>& removed) {
    const Mesh& mesh = model.mesh();
    const std::size_t vertexCount = mesh.vertices.size();
    RepairedCopy copy{MeshModel::create(), verticesKeptByRepair(mesh, removed)};
    // The inverse of the kept list: for five vertices and {0, 2, 4} it becomes {0, -1, 1, -1, 2}.
    std::vector<std::int32_t> renumber(vertexCount, -1);
    Mesh& out = copy.model->mesh();
    out.vertices.reserve(copy.original.size());
    for (std::size_t v = 0; v < copy.original.size(); ++v) {
        renumber[std::size_t(copy.original[v])] = std::int32_t(v);
        out.vertices.push_back(mesh.vertices[std::size_t(copy.original[v])]);
    }
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        if (f < removed.size() && removed[f] != 0)
            continue;
        MeshFace face = mesh.faces[f];
        // A corner within range always has a new number here, since its face is kept and so marked
        // it as used. A corner out of range is copied unchanged, as it cannot index the table.
        for (std::int32_t& v : face.vertices)
            v = v >= 0 && std::size_t(v) < vertexCount ? renumber[std::size_t(v)] : v;
        out.faces.push_back(face);
    }
    return copy;
}

// Half the length of the cross product of two edges; a triangle collapsed to a line or point gives
// 0.
float triangleArea(const vector3f& a, const vector3f& b, const vector3f& c) {
    const vector3f n = cross(b - a, c - a);
    return 0.5f * std::sqrt(dot(n, n));
}

// With no repair to wait for, the patches are already in the model's own vertex numbers.
CloseHolesPreview::CloseHolesPreview(CmdCloseHoles& holes, QSettings& settings)
    : CloseHolesPreview(nullptr, holes, settings) {}

CloseHolesPreview::CloseHolesPreview(CmdFixMesh& repair, CmdCloseHoles& holes, QSettings& settings)
    : CloseHolesPreview(&repair, holes, settings) {}

CloseHolesPreview::CloseHolesPreview(CmdFixMesh* repair, CmdCloseHoles& holes, QSettings& settings)
    : repair_(repair), settings_(settings), mesh_(repair ? repair->mesh() : holes.mesh()) {
    // With nothing stored the level is 30; a stored 250 becomes 100 and a stored -4 becomes 0.
    level_ = std::clamp(settings_.value(close_holes_command::kLevelKey, 30).toInt(), 0, 100);
    if (!mesh_)
        return;
    Mesh& mesh = mesh_->mesh();
    repairs_ = repair_ && holes.mesh() != mesh_;
    if (repairs_) {
        original_ = verticesKeptByRepair(mesh, repair_->flags());
        // Counts the faces that are still in the model but will go on acceptance, so that the
        // shown face count can leave them out.
        for (std::size_t f = 0; f < mesh.faces.size() && f < repair_->flags().size(); ++f)
            repairedAway_ += repair_->flags()[f] != 0 ? 1 : 0;
    }
    // Patch corners are numbered in the searched mesh. They are checked against its size first,
    // because the lookup that turns them into model vertices does no check itself.
    const std::size_t searched = repairs_ ? original_.size() : mesh.vertices.size();
    const auto shown = [&](std::int32_t v) { return repairs_ ? original_[std::size_t(v)] : v; };
    const auto position = [&](std::int32_t v) {
        const MeshVertex& p = mesh.vertices[std::size_t(shown(v))];
        return vector3f{p.x, p.y, p.z};
    };
    for (const std::vector<HoleTriangle>& hole : holes.holes()) {
        std::vector<HoleTriangle> triangles;
        double area = 0;
        for (const HoleTriangle& t : hole) {
            // The patches come from the searched mesh; a triangle beyond it is left out.
            if (std::any_of(t.begin(), t.end(),
                            [&](std::int32_t v) { return v < 0 || std::size_t(v) >= searched; }))
                continue;
            area += triangleArea(position(t[0]), position(t[1]), position(t[2]));
            triangles.push_back(t);
        }
        // A hole whose triangles were all left out still gets an entry, with area 0 and no faces.
        sorted_.emplace_back(area, std::move(triangles));
        totalArea_ += area;
    }
    // Smallest first, so the holes closed at a level are always a leading run of this list; equal
    // areas keep the order in which the search gave them.
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    baseFaces_ = mesh.faces.size();
    // The user's selection is remembered and cleared so that only patches show as selected. The
    // stored indexes stay valid because the preview only appends faces.
    for (std::size_t f = 0; f < baseFaces_; ++f)
        if (mesh.faces[f].flags & 1) {
            selectedBefore_.push_back(f);
            mesh.faces[f].flags &= ~1;
        }
    TexMesh& uv = mesh_->texMesh();
    baseTexFaces_ = uv.texFaces.size();
    baseTexVertices_ = uv.texVertices.size();
    // Patches are appended in the sorted order, so a level maps to one boundary in the face array
    // and changing it only flips flags.
    for (const auto& [area, triangles] : sorted_)
        for (const HoleTriangle& t : triangles) {
            MeshFace face;
            for (int k = 0; k < 3; ++k)
                face.vertices[k] = shown(t[std::size_t(k)]);
            face.flags = 3;  // selected and hidden
            mesh.faces.push_back(face);
        }
    // On a textured mesh the texture faces grow by as many entries as the faces did, all pointing
    // at one added texture vertex. A mesh without texture faces is left without them.
    if (baseTexFaces_ > 0) {
        const std::int32_t corner = std::int32_t(uv.texVertices.size());
        uv.texVertices.push_back(MeshTexVertex{});
        MeshTexFace texFace;
        std::fill(std::begin(texFace.texVertices), std::end(texFace.texVertices), corner);
        uv.texFaces.resize(uv.texFaces.size() + (mesh.faces.size() - baseFaces_), texFace);
    }
    // Must be set before the call to preview below, which does nothing to the faces while this is
    // false.
    open_ = true;
    mesh_->emitModified(MeshModel::GeometryChanged | MeshModel::PreviewOnly);
    preview(level_);
}

CloseHolesPreview::~CloseHolesPreview() {
    // Neither accepted nor rejected (the dialog destroyed while open): the model as it was.
    removePreview(true);
}

// The budget grows with the square of the level, and holes are taken from the smallest until one
// no longer fits. For areas 1, 3 and 6, level 50 gives 10.1 x 0.25 = 2.525, which holds only the
// first; level 70 gives 4.949, which holds two. The extra one percent keeps rounding from losing
// the last hole at 100. Holes of area 0 are taken even at level 0.
std::size_t CloseHolesPreview::closedHoleCount(int level) const {
    const double share = std::clamp(level, 0, 100) / 100.0;
    double budget = 1.01 * totalArea_ * share * share;
    std::size_t count = 0;
    for (; count < sorted_.size(); ++count) {
        budget -= sorted_[count].first;
        if (budget < 0)
            break;
    }
    return count;
}

// Counts the model's own faces plus the patches closed, which is also the index just past the last
// patch shown. With 11 faces and patches of 1 and 2 triangles, closing one hole gives 12.
std::size_t CloseHolesPreview::closedFaceCount(int level) const {
    std::size_t count = baseFaces_;
    for (std::size_t h = 0, n = closedHoleCount(level); h < n; ++h)
        count += sorted_[h].second.size();
    return count;
}

// Bit 1 of the flags means selected and bit 2 hidden; each patch face has exactly one of them set
// afterwards. The level is kept even when the preview is no longer open.
void CloseHolesPreview::preview(int level) {
    level_ = std::clamp(level, 0, 100);
    if (!open_)
        return;
    std::vector<MeshFace>& faces = mesh_->mesh().faces;
    const std::size_t shown = closedFaceCount(level_);
    // A hidden patch is no part of the selection either, so the selection's figure follows the
    // level as the face count does.
    for (std::size_t i = baseFaces_; i < faces.size(); ++i)
        faces[i].flags = i < shown ? ((faces[i].flags | 1) & ~2) : ((faces[i].flags | 2) & ~1);
    // The count OK would leave: the patches shown, without the faces the repair removes.
    mesh_->setPreviewFaceCount(int64_t(shown - repairedAway_));
    mesh_->updateSelection();
}

// Takes the patches off by cutting the arrays back to their recorded sizes, which works because
// everything was added at the end. Clearing the open mark first makes later calls, the
// destructor's included, do nothing.
void CloseHolesPreview::removePreview(bool restoreSelection) {
    if (!open_)
        return;
    open_ = false;
    mesh_->setPreviewFaceCount(-1);
    mesh_->mesh().faces.resize(baseFaces_);
    // Acceptance skips this, so the old selection stays cleared and only the newly closed faces
    // are selected.
    if (restoreSelection)
        for (const std::size_t f : selectedBefore_)
            mesh_->mesh().faces[f].flags |= 1;
    if (baseTexFaces_ > 0) {
        mesh_->texMesh().texFaces.resize(baseTexFaces_);
        mesh_->texMesh().texVertices.resize(baseTexVertices_);
    }
}

// Turns the preview into real edits: the chosen patches are collected, the preview is taken off,
// the repair is applied and the patches are added. The repair has to come before the addition,
// because the patch corners use the vertex numbers that exist only after it.
void CloseHolesPreview::accept() {
    if (open_) {
        // The closed faces in the numbering of the searched mesh, which the repair's removal gives
        // the model.
        std::vector<MeshFace> closed;
        for (std::size_t h = 0, n = closedHoleCount(level_); h < n; ++h)
            for (const HoleTriangle& t : sorted_[h].second) {
                MeshFace face;
                std::copy(t.begin(), t.end(), face.vertices);
                face.flags = 1;
                closed.push_back(face);
            }
        // The preview's faces must be gone before the edits, or they would be in the mesh along
        // with the faces added for good.
        removePreview(false);
        if (repairs_)
            repair_->removeSelectedFaces();
        if (!closed.empty()) {
            mesh_->addFaces(closed);
        } else if (!repairs_) {
            // Nothing closed: the preview goes and the model is as it was.
            mesh_->emitModified(MeshModel::GeometryChanged | MeshModel::PreviewOnly);
            mesh_->updateSelection();
        }
    }
    // The level is stored even when no hole was closed.
    settings_.setValue(close_holes_command::kLevelKey, level_);
}

// Restores the faces, the texture data and the old selection, then tells the views; the settings
// are not touched. A second call, or one after accept, does nothing.
void CloseHolesPreview::reject() {
    if (!open_)
        return;
    removePreview(true);
    mesh_->emitModified(MeshModel::GeometryChanged | MeshModel::PreviewOnly);
    mesh_->updateSelection();
}
