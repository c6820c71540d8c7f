// The check, before a command reads photos, that every photo file is still where the project says
// and has the dimensions of its camera. Only files whose size or modification time differ from the
// photo's "System/FileSize" and "System/FileModifyDate" have their headers read; a changed file of
// the right dimensions is accepted and its metadata brought up to date. Missing and resized photos
// are listed in the "MissingImagesDialog", run through execWidgetDialog, where Ignore
// goes on and Cancel stops. GUI thread only; the header reading runs under the progress runner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "document/photos/file_utils.h"
#include "foundation/image.h"

class Camera;
class Chunk;
class Frame;
class Photo;
class ProgressCallback;
class UiServices;

namespace gui {

struct ImageCheckEntry {
    std::shared_ptr<Camera> camera;
    FileInfo fileInfo;    // size 0: missing (or no photo)
    ImageInfo imageInfo;  // filled for changed files only; 0 channels: no header read
    bool changed = false;
};

// One row of the dialog; width and height 0 mean missing.
struct MissingImage {
    std::shared_ptr<Camera> camera;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

class UICheckImages {
public:
    // Reads one photo's header; Photo::imageInfo unless a test puts its own.
    using HeaderReader = std::function<ImageInfo(const Photo&)>;

    // Runs its steps and its dialog through the services given.
    UICheckImages(UiServices& ui, std::vector<std::shared_ptr<Camera>> cameras);

    // The whole check: true to go on.
    bool run();
    // The headers of the changed entries, in parallel. A file whose header cannot be read, also
    // through an error of the reader, keeps 0 channels and is listed as missing; only a cancel
    // (or another error of the progress itself) leaves.
    bool loadImageInfo(ProgressCallback* progress);

private:
    UiServices& services_;

public:
    std::vector<ImageCheckEntry> entries;
    HeaderReader readHeader;
    // The rows of the last run's dialog (missing and resized photos), also when it had none.
    std::vector<MissingImage> listed;
};

// Lists the rows (those whose camera has a photo) in the dialog; true without rows or for Ignore.
bool showMissingImagesDialog(UiServices& ui, const std::vector<MissingImage>& images);

// The entry points, through the services given: true to go on, false to stop (also after an
// error shown by the guarded run).
// When the user goes on with photos listed, those rows are appended to ignored (when given), so
// that the step can leave their cameras out.
bool checkImages(UiServices& ui, const std::vector<std::shared_ptr<Camera>>& cameras,
                 std::vector<MissingImage>* ignored = nullptr);
// For each frame of the chunk in frameKeys, the frame's cameras in cameraKeys.
bool checkImagesOfFrames(UiServices& ui, const std::shared_ptr<Chunk>& chunk,
                         const std::set<std::int32_t>& frameKeys, const std::set<std::int32_t>& cameraKeys,
                         std::vector<MissingImage>* ignored = nullptr);
// The frames given (all when empty) with the chunk's enabled cameras.
bool checkImagesOfChunk(UiServices& ui, const std::shared_ptr<Chunk>& chunk,
                        const std::set<std::int32_t>& frameKeys);
bool checkAllImagesOfChunk(UiServices& ui, const std::shared_ptr<Chunk>& chunk);
bool checkImagesOfFrame(UiServices& ui, const std::shared_ptr<Frame>& frame,
                        const std::set<std::int32_t>& cameraKeys);
// The frame's enabled cameras.
bool checkAllImagesOfFrame(UiServices& ui, const std::shared_ptr<Frame>& frame);

}  // namespace gui
