// The measure area and volume command.
#include <iostream>

#include "commands/command_kinds.h"
#include "commands/ui_services.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "processing/mesh/mesh_metrics.h"

namespace measure_area_volume {

// Both the menu check and the run go through this one gate. It gives null for a null chunk, a
// chunk whose transform has no scale set, a chunk without a frame or a frame without a model.
std::shared_ptr<MeshModel> measurableMesh(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk || !chunk->frameBase()->transform().scaleSet)
        return nullptr;
    const std::shared_ptr<Frame> frame = chunk->frame();
    return frame ? frame->model() : nullptr;
}

}  // namespace measure_area_volume

bool CommandMeasureAreaVolume::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return measure_area_volume::measurableMesh(chunk) != nullptr;
}

bool CommandMeasureAreaVolume::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // Looked up again rather than taken from isApplicable, so a chunk that has lost its mesh or
    // scale ends in a quiet false. The local pointer also keeps the mesh alive while metrics works
    // on the bare one.
    const std::shared_ptr<MeshModel> model = measure_area_volume::measurableMesh(chunk);
    if (!model)
        return false;
    CmdMeshMetrics metrics;
    metrics.setMesh(model.get());
    UiServices& ui = services();
    if (!ui.runWithProgress([&metrics](ProgressCallback* progress) { return metrics.run(progress); })) {
        ui.showWarning(ui_services::errorsText("Can't perform measurement"));
        return false;
    }
    std::cout << "Area: " << metrics.area << std::endl;
    std::cout << "Volume: " << metrics.volume << std::endl;
    ui.showMeshMetrics(metrics);
    return true;
}
