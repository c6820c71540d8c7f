// The close holes command and the preview its level is chosen over.
#include <algorithm>

#include <QSettings>

#include "commands/close_holes_preview.h"
#include "commands/command_kinds.h"
#include "commands/ui_services.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_model_cmd.h"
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

CloseHolesPreview::CloseHolesPreview(CmdCloseHoles& holes, QSettings& settings)
    : holes_(holes), settings_(settings) {
    preview(settings_.value(close_holes_command::kLevelKey, 30).toInt());
}

CloseHolesPreview::~CloseHolesPreview() {
    // Neither accepted nor rejected (the dialog destroyed while open): the model as it was.
    revertPreview();
}

std::vector<MeshFace> CloseHolesPreview::facesAtLevel(int level) const {
    std::size_t largest = 0;
    for (const std::vector<HoleTriangle>& hole : holes_.holes())
        largest = std::max(largest, hole.size());
    std::vector<MeshFace> faces;
    if (largest == 0 || level <= 0)
        return faces;
    for (const std::vector<HoleTriangle>& hole : holes_.holes()) {
        // Integer form of hole.size() <= level % of largest.
        if (hole.empty() || hole.size() * 100 > largest * static_cast<std::size_t>(level))
            continue;
        for (const HoleTriangle& t : hole) {
            MeshFace face;
            std::copy(t.begin(), t.end(), face.vertices);
            faces.push_back(face);
        }
    }
    return faces;
}

void CloseHolesPreview::revertPreview() {
    if (!preview_)
        return;
    MeshModel* model = holes_.mesh();
    preview_->undo();
    preview_.reset();
    if (model)
        model->emitModified(MeshModel::GeometryChanged);
}

void CloseHolesPreview::preview(int level) {
    level_ = std::clamp(level, 0, 100);
    revertPreview();
    MeshModel* model = holes_.mesh();
    const std::vector<MeshFace> faces = facesAtLevel(level_);
    if (!model || faces.empty())
        return;
    auto command = std::make_shared<MeshModelCmd>(model);
    command->addFaces(faces);
    if (!command->redo())
        return;
    preview_ = command;
    model->emitModified(MeshModel::GeometryChanged);
}

void CloseHolesPreview::accept() {
    revertPreview();
    if (MeshModel* model = holes_.mesh()) {
        const std::vector<MeshFace> faces = facesAtLevel(level_);
        if (!faces.empty())
            model->addFaces(faces);
    }
    settings_.setValue(close_holes_command::kLevelKey, level_);
}

void CloseHolesPreview::reject() {
    revertPreview();
}
