/*
 * Turns the answer of the photo check into cameras switched off for the lifetime of one object.
 * The run prints a line for each listed photo whose camera the chunk has, and records only the
 * cameras it switched off itself; the destructor switches exactly those back on. The object must
 * therefore outlive the step that reads the photos.
 */
#include "commands/photo_check.h"

#include <iostream>

#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"

namespace {

// Enabled or not without a signal: the flag is the step's business alone.
void setEnabledQuietly(CameraBase& camera, bool enabled) {
    // The state returned by the first call is handed back at the end, so signals that were already
    // blocked stay blocked.
    const bool blocked = camera.blockSignals(true);
    camera.setEnabled(enabled);
    camera.blockSignals(blocked);
}

}  // namespace

PhotoCheck::~PhotoCheck() {
    for (const std::shared_ptr<CameraBase>& camera : disabled_)
        setEnabledQuietly(*camera, true);
}

bool PhotoCheck::run(UiServices& ui, const std::shared_ptr<Chunk>& chunk,
                     const std::set<std::int32_t>& frameKeys, const std::set<std::int32_t>& cameraKeys) {
    std::vector<IgnoredPhoto> ignored;
    if (!ui.checkImagesIgnoring(chunk, frameKeys, cameraKeys, ignored))
        return false;
    if (!chunk)
        return true;
    for (const IgnoredPhoto& photo : ignored) {
        const std::shared_ptr<CameraBase> camera = chunk->camera(photo.cameraKey);
        if (!camera)
            continue;
        const std::shared_ptr<Frame> frame = chunk->frameByKey(photo.frameKey);
        const std::shared_ptr<Camera> frameCamera = frame ? frame->camera(photo.cameraKey) : nullptr;
        // The frame, its camera or the photo may be absent; the warning then ends with an empty
        // path.
        const std::shared_ptr<Photo> file = frameCamera ? frameCamera->photo() : nullptr;
        std::cout << "Warning: skipping camera " << camera->label() << ": photo "
                  << (photo.resized ? "resized " : "missing ") << (file ? file->path() : std::string())
                  << std::endl;
        // A camera listed in several frames is left out once.
        if (!camera->enabled())
            continue;
        setEnabledQuietly(*camera, false);
        // A camera that was off before the check never gets here, so the destructor cannot turn it
        // on.
        disabled_.push_back(camera);
    }
    return true;
}

std::set<std::int32_t> PhotoCheck::skippedCameras() const {
    std::set<std::int32_t> keys;
    for (const std::shared_ptr<CameraBase>& camera : disabled_)
        keys.insert(camera->key());
    return keys;
}
