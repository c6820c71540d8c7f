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

constexpr const char* kLevelKey = "main/close_holes_level";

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

bool CommandCloseHoles::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    using close_holes_command::runMemberWithProgress;
    const std::shared_ptr<MeshModel> model = close_holes_command::activeMesh(chunk);
    if (!model)
        return false;
    UiServices& ui = services();
    CmdFixMesh fix;
    fix.setMesh(model.get());
    if (!runMemberWithProgress(ui, fix, &CmdFixMesh::run)) {
        ui.showWarning(ui_services::errorsText("Can't fix mesh"));
        return false;
    }
    fix.removeSelectedFaces();
    CmdCloseHoles holes;
    holes.setMesh(model.get());
    if (!runMemberWithProgress(ui, holes, &CmdCloseHoles::run)) {
        ui.showWarning(ui_services::errorsText("Can't close holes"));
        return false;
    }
    ui.openMesh(model);
    CloseHolesPreview preview(holes, ui.settings());
    return ui.chooseCloseHolesLevel(preview);
}

float triangleArea(const vector3f& a, const vector3f& b, const vector3f& c) {
    const vector3f n = cross(b - a, c - a);
    return 0.5f * std::sqrt(dot(n, n));
}

CloseHolesPreview::CloseHolesPreview(CmdCloseHoles& holes, QSettings& settings)
    : holes_(holes), settings_(settings), mesh_(holes.mesh()) {
    level_ = std::clamp(settings_.value(close_holes_command::kLevelKey, 30).toInt(), 0, 100);
    if (!mesh_)
        return;
    Mesh& mesh = mesh_->mesh();
    const auto& all = holes_.holes();
    const std::size_t vertexCount = mesh.vertices.size();
    const auto position = [&](std::int32_t v) {
        const MeshVertex& p = mesh.vertices[std::size_t(v)];
        return vector3f{p.x, p.y, p.z};
    };
    for (std::size_t h = 0; h < all.size(); ++h) {
        double area = 0;
        for (const HoleTriangle& t : all[h]) {
            // The patches come from the same mesh; an index beyond it adds nothing.
            if (std::any_of(t.begin(), t.end(),
                            [&](std::int32_t v) { return v < 0 || std::size_t(v) >= vertexCount; }))
                continue;
            area += triangleArea(position(t[0]), position(t[1]), position(t[2]));
        }
        sorted_.emplace_back(area, std::int32_t(h));
        totalArea_ += area;
    }
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    baseFaces_ = mesh.faces.size();
    TexMesh& uv = mesh_->texMesh();
    baseTexFaces_ = uv.texFaces.size();
    baseTexVertices_ = uv.texVertices.size();
    for (const auto& [area, hole] : sorted_)
        for (const HoleTriangle& t : all[std::size_t(hole)]) {
            MeshFace face;
            std::copy(t.begin(), t.end(), face.vertices);
            face.flags = 3;  // selected and hidden
            mesh.faces.push_back(face);
        }
    if (baseTexFaces_ > 0) {
        const std::int32_t corner = std::int32_t(uv.texVertices.size());
        uv.texVertices.push_back(MeshTexVertex{});
        MeshTexFace texFace;
        std::fill(std::begin(texFace.texVertices), std::end(texFace.texVertices), corner);
        uv.texFaces.resize(uv.texFaces.size() + (mesh.faces.size() - baseFaces_), texFace);
    }
    open_ = true;
    mesh_->emitModified(MeshModel::GeometryChanged | MeshModel::PreviewOnly);
    preview(level_);
}

CloseHolesPreview::~CloseHolesPreview() {
    // Neither accepted nor rejected (the dialog destroyed while open): the model as it was.
    removePreview();
}

std::size_t CloseHolesPreview::closedFaceCount(int level) const {
    const double share = std::clamp(level, 0, 100) / 100.0;
    double budget = 1.01 * totalArea_ * share * share;
    std::size_t count = baseFaces_;
    for (const auto& [area, hole] : sorted_) {
        budget -= area;
        if (budget < 0)
            break;
        count += holes_.holes()[std::size_t(hole)].size();
    }
    return count;
}

void CloseHolesPreview::preview(int level) {
    level_ = std::clamp(level, 0, 100);
    if (!open_)
        return;
    std::vector<MeshFace>& faces = mesh_->mesh().faces;
    const std::size_t shown = closedFaceCount(level_);
    for (std::size_t i = baseFaces_; i < faces.size(); ++i)
        faces[i].flags = i < shown ? (faces[i].flags & ~2) : (faces[i].flags | 2);
    mesh_->updateSelection();
}

void CloseHolesPreview::removePreview() {
    if (!open_)
        return;
    open_ = false;
    mesh_->mesh().faces.resize(baseFaces_);
    if (baseTexFaces_ > 0) {
        mesh_->texMesh().texFaces.resize(baseTexFaces_);
        mesh_->texMesh().texVertices.resize(baseTexVertices_);
    }
}

void CloseHolesPreview::accept() {
    if (open_) {
        const std::vector<MeshFace>& faces = mesh_->mesh().faces;
        std::vector<MeshFace> closed(faces.begin() + std::ptrdiff_t(baseFaces_),
                                     faces.begin() + std::ptrdiff_t(closedFaceCount(level_)));
        removePreview();
        for (MeshFace& face : closed)
            face.flags = 1;
        if (closed.empty()) {
            // Nothing closed: the preview goes and the model is as it was.
            mesh_->emitModified(MeshModel::GeometryChanged | MeshModel::PreviewOnly);
            mesh_->updateSelection();
        } else {
            mesh_->addFaces(closed);
        }
    }
    settings_.setValue(close_holes_command::kLevelKey, level_);
}

void CloseHolesPreview::reject() {
    if (!open_)
        return;
    removePreview();
    mesh_->emitModified(MeshModel::GeometryChanged | MeshModel::PreviewOnly);
    mesh_->updateSelection();
}
