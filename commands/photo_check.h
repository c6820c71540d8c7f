// The photo check of a command before its step reads photos, and the cameras the user chose to go
// on without.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class CameraBase;
class Chunk;
class UiServices;

// Runs the seam's photo check. When the user goes on without the photos it lists (missing or
// resized), each of their cameras is named on the console ("Warning: skipping camera <label>:
// photo missing <path>", or "photo resized") and left out of the step: disabled for as long as
// the object lives, with the camera's signals held back so that no view shows the change and the
// document does not count as edited. The step then runs on the other cameras. The destructor
// enables them again, also after an error or a cancel.
class PhotoCheck {
public:
    PhotoCheck() = default;
    PhotoCheck(const PhotoCheck&) = delete;
    PhotoCheck& operator=(const PhotoCheck&) = delete;
    ~PhotoCheck();

    // The check of the cameras (all enabled ones when empty) in the frames (all when empty);
    // false to stop the command.
    bool run(UiServices& ui, const std::shared_ptr<Chunk>& chunk, const std::set<std::int32_t>& frameKeys,
             const std::set<std::int32_t>& cameraKeys);
    // The keys of the cameras left out.
    std::set<std::int32_t> skippedCameras() const;

private:
    std::vector<std::shared_ptr<CameraBase>> disabled_;
};
