#include "commands/command_analyze_photos.h"

#include "commands/ui_services.h"
#include "document/chunk.h"

bool CommandAnalyzePhotos::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskAnalyzePhotos().isApplicableToChunk(chunk);
}

bool CommandAnalyzePhotos::configureChunk(const std::shared_ptr<Chunk>&) {
    return true;
}

bool CommandAnalyzePhotos::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    UiServices& ui = uiServices();
    // The check selects the cameras of the set; an empty set (every camera for the task) selects
    // none and so checks nothing, while the services' check reads an empty set as all cameras.
    if (!task_.cameras.empty() &&
        !ui.checkImagesOfFrames(chunk, chunk ? chunk->frameKeys() : std::set<std::int32_t>(), task_.cameras))
        return false;
    if (AbstractCommand::runChunkWithProgress(chunk))
        return true;
    ui.showWarning(ui_services::errorsText("Can't analyze photos"));
    return false;
}
