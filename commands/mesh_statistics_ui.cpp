/*
 * Finds the mesh of a chunk's active frame, counts it under the progress dialog and hands the
 * record itself to the statistics dialog. The marks left by that count are what hasMarkedFaces
 * reads and fixTopology removes by, so a count has to come first. The dialog can call fixTopology
 * while run is still on the stack, so run stores the services before showing it.
 */
#include "commands/mesh_statistics_ui.h"

#include <algorithm>
#include <iostream>

#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_model_cmd.h"

namespace mesh_statistics_ui {

std::shared_ptr<MeshModel> activeMesh(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return nullptr;
    const std::shared_ptr<Frame> frame = chunk->frame();
    return frame ? frame->model() : nullptr;
}

}  // namespace mesh_statistics_ui

bool UIMeshStatistics::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return mesh_statistics_ui::activeMesh(chunk) != nullptr;
}

bool UIMeshStatistics::showStatistics(UiServices& ui, const std::shared_ptr<Chunk>& chunk) {
    UIMeshStatistics statistics;
    // A null mesh is passed on here; run then stops at isValid, before any dialog or message.
    statistics.setMesh(mesh_statistics_ui::activeMesh(chunk).get());
    return ui.runGuarded([&ui, &statistics] { return statistics.run(ui); });
}

void UIMeshStatistics::setServices(UiServices& ui) {
    services_ = &ui;
}

bool UIMeshStatistics::run(UiServices& ui) {
    if (!isValid())
        return false;
    setServices(ui);
    // The base is named because this class's own run hides the one taking a progress callback.
    if (!ui.runWithProgress(
            [this](ProgressCallback* progress) { return CmdMeshStatistics::run(progress); })) {
        // Reached when the counting returns false; a cancel is thrown past it to the guarded
        // runner.
        ui.showWarning(ui_services::errorsText("Can't accumulate mesh statistics"));
        return false;
    }
    ui.showMeshStatistics(*this);
    return true;
}

bool UIMeshStatistics::hasMarkedFaces() const {
    const std::vector<uint8_t>& mask = flags();
    return std::any_of(mask.begin(), mask.end(), [](uint8_t b) { return b != 0; });
}

void UIMeshStatistics::fixTopology() {
    // Called from the dialog's button: refused on the console rather than raised into it.
    if (!services_) {
        std::cout << "Fix Topology: no user-interface services given, nothing removed" << std::endl;
        return;
    }
    const std::vector<uint8_t>& mask = flags();
    const auto marked =
        static_cast<uint64_t>(std::count_if(mask.begin(), mask.end(), [](uint8_t b) { return b != 0; }));
    MeshModel* model = mesh();
    // The marks fit only while there is one per face. After a cancelled recount, 13 marks can face
    // 11 faces: nothing is removed and only the recount runs.
    if (model && marked > 0 && mask.size() == model->mesh().faces.size()) {
        auto command = std::make_shared<MeshModelCmd>(model);
        command->removeFaces(mask, false);
        model->execute(command);
        std::cout << "total " << marked << " faces removed" << std::endl;
    }
    // A cancel or failure of the recount stays here: shown, and the dialog goes on showing what
    // the record holds.
    UiServices& ui = *services_;
    ui.runGuarded([&] {
        return ui.runWithProgress(
            [this](ProgressCallback* progress) { return CmdMeshStatistics::run(progress); });
    });
}
