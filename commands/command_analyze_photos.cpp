#include "commands/command_analyze_photos.h"

#include "commands/photo_check.h"
#include "commands/ui_services.h"
#include "document/chunk.h"

bool CommandAnalyzePhotos::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskAnalyzePhotos().isApplicableToChunk(chunk);
}

bool CommandAnalyzePhotos::configureChunk(const std::shared_ptr<Chunk>&) {
    return true;
}

bool CommandAnalyzePhotos::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    UiServices& ui = services();
    // The check selects the cameras of the set; an empty set (every camera for the task) selects
    // none and so checks nothing, while the services' check reads an empty set as all cameras.
    PhotoCheck photos;
    if (!task_.cameras.empty() &&
        !photos.run(services(), chunk, chunk ? chunk->frameKeys() : std::set<std::int32_t>(), task_.cameras))
        return false;
    // The task reads the cameras it lists whether enabled or not: those left out leave its list
    // for the run, and the list comes back after it (also after an error).
    struct Restore {
        std::set<std::int32_t>& field;
        const std::set<std::int32_t> value;
        ~Restore() { field = value; }
    } restore{task_.cameras, task_.cameras};
    for (const std::int32_t key : photos.skippedCameras())
        task_.cameras.erase(key);
    // An emptied list would mean every camera.
    const bool nothingLeft = task_.cameras.empty() && !restore.value.empty();
    if (!nothingLeft && AbstractCommand::runChunkWithProgress(chunk))
        return true;
    ui.showWarning(ui_services::errorsText("Can't analyze photos"));
    return false;
}
