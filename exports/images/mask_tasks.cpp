// The mask import, export and inversion tasks of export_tasks.h.
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/image_operations/difference_mask.h"
#include "document/images/image_files.h"
#include "document/images/stored_images.h"
#include "document/records/camera.h"
#include "exports/export_refusal.h"
#include "exports/export_tasks.h"
#include "exports/file_name_templates.h"
#include "exports/images/camera_image_tasks.h"
#include "foundation/image_properties.h"
#include "foundation/progress.h"
#include "foundation/staged_output.h"
#include "processing/texture/model_rasterizer.h"
#include "tasks/task_decimate_model.h"
#include "tasks/task_params.h"

namespace mask_tasks {

using Image = image<unsigned char>;

// A null chunk counts as not applicable. The three isApplicableToChunk methods and
// refuseWithoutCameras share this test, so what is offered and what is refused at run time cannot
// drift apart.
bool hasFramesAndCameras(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->frameCount() > 0 && chunk->cameraCount() > 0;
}

// Import demands an exact match with the camera's size and never rescales: a 4 x 3 file for a 4 x
// 2 camera is skipped.
bool sameSize(const Image& a, uint64_t width, uint64_t height) {
    return a.width == width && a.height == height;
}

// 255 where channel c of the source exceeds 128, else 0.
std::unique_ptr<Image> thresholdChannel(const Image& source, int c) {
    // The result has one channel whatever the source has. The comparison is strict, so 128 gives 0
    // and 129 gives 255. Callers must pass a c below source.channels, as it is not checked here.
    auto mask = std::make_unique<Image>(source.width, source.height, 1);
    mask->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    for (uint64_t y = 0; y < source.height; ++y) {
        const unsigned char* in = source.row(y);
        unsigned char* out = mask->row(y);
        for (uint64_t x = 0; x < source.width; ++x)
            out[x] = in[x * source.channels + c] > 128 ? 255 : 0;
    }
    return mask;
}

// The refusal of a task on a frame whose chunk has no camera to work on.
bool refuseWithoutCameras(const std::shared_ptr<Chunk>& chunk) {
    // True means the task may go on; the message is issued only when the test fails, through the
    // short circuit.
    return hasFramesAndCameras(chunk) || refuseExport("no cameras");
}

// An empty selection yields false, so export and inversion answer it with "no masks" too.
bool anyMask(const std::vector<std::shared_ptr<Camera>>& cameras) {
    for (const auto& camera : cameras)
        if (camera->mask())
            return true;
    return false;
}

// Sets a new Mask object instead of changing the camera's present one. MaskBackup depends on this:
// it keeps pointers to the old objects, and an edit in place would alter the backup as well and go
// unnoticed by restore.
void replaceMask(Camera& camera, const Image& M) {
    auto mask = std::make_shared<Mask>();
    mask->setImage(&M);
    camera.setMask(mask);
}

// The masks of the cameras as they were: a run cancelled partway puts them back, so that it
// replaces the masks of all its photos or of none.
class MaskBackup {
public:
    // Must be built before the first replaceMask of a run. A camera without a mask is recorded
    // with a null pointer, so restoring takes away a mask it gained meanwhile.
    explicit MaskBackup(const std::vector<std::shared_ptr<Camera>>& cameras) {
        for (const auto& camera : cameras)
            kept_.emplace_back(camera, camera->mask());
    }
    // Compares pointers, not pixels, so setMask is called only for cameras whose mask object was
    // replaced.
    void restore() const {
        for (const auto& [camera, mask] : kept_)
            if (camera->mask() != mask)
                camera->setMask(mask);
    }

private:
    // The shared pointers keep the old masks alive after the cameras have let go of them.
    std::vector<std::pair<std::shared_ptr<Camera>, std::shared_ptr<Mask>>> kept_;
};

// Tasks may run with a null progress; this and step are where that is absorbed, so the loops need
// no check of their own.
void stage(ProgressCallback* progress, const char* text) {
    if (progress)
        progress->status(text);
}

void step(ProgressCallback* progress, double percent) {
    if (progress)
        progress->progress(percent);
}

}  // namespace mask_tasks

// ---- Import ----

bool TaskImportMasks::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return mask_tasks::hasFramesAndCameras(chunk);
}

const std::vector<TaskParamRow>& TaskImportMasks::paramRows() const {
    using T = TaskImportMasks;
    // The path has no row here because it needs translating on the way out and in; encodeParams
    // and decodeParams handle it separately.
    static const TaskParamRows rows = {
        param("method", &T::method).stored("mask/import_method").range(0, 3),
        param("tolerance", &T::tolerance).stored("mask/import_tolerance"),
        param("cameras", &T::cameras),
    };
    return rows;
}

void TaskImportMasks::encodeParams(TaskParams& params) const {
    AbstractTask::encodeParams(params);
    // The path travels relative to the network data root: with root /data/root,
    // /data/root/masks/{filename}.png is sent as masks/{filename}.png.
    camera_image_tasks::encodePathParam(params, path, "{filename}_mask.png");
}

void TaskImportMasks::decodeParams(const TaskParams& params) {
    AbstractTask::decodeParams(params);
    // Decoding returns nothing, so a refused path is remembered here and makes applyToFrame fail
    // later. Each decode sets the flag anew, so a later acceptable path clears it.
    pathRefused_ = !camera_image_tasks::decodePathParam(params, path);
}

bool TaskImportMasks::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    using namespace mask_tasks;
    using camera_image_tasks::printMessage;
    if (!frame || pathRefused_)
        return false;
    const auto chunk = frame->chunk();
    if (!chunk || !refuseWithoutCameras(chunk))
        return false;
    // Any other method would build no mask: say so rather than report a success.
    if (method < 0 || method > 3)
        return refuseExport("unknown mask method " + std::to_string(method));
    // The position in this list goes into the file name template, so the check of readable files
    // and the import loop must both walk this list with the same index to arrive at the same
    // names.
    const auto list = camera_image_tasks::selectCameras(*frame, cameras, chunk->cameraKeys());
    std::shared_ptr<MeshModel> model;
    // The model is fetched once for all cameras, and its absence ends the task before any mask is
    // touched.
    if (method == 3) {
        model = modelToWorkOn(*frame, nullptr);
        if (!model)
            return false;
    }
    // Mask and background files: when not one of them opens (a folder that is not there) the
    // task says so for the first instead of importing nothing.
    if (method == 1 || method == 2) {
        std::string firstUnreadable;
        // An empty selection passes this check, having no file to complain about, and ends in "no
        // masks imported" below.
        bool anyReadable = list.empty();
        // Stops at the first readable file. If only the third of three opens, the task goes on and
        // the loop below reports the first two one by one.
        for (size_t i = 0; i < list.size() && !anyReadable; ++i) {
            const std::string unreadable = unreadableInput(expandCameraFileNameTemplate(path, list[i], i));
            anyReadable = unreadable.empty();
            if (i == 0)
                firstUnreadable = unreadable;
        }
        if (!anyReadable)
            return refuseExport(firstUnreadable);
    }
    stage(progress, "Generating masks...");
    const size_t n = list.size();
    size_t imported = 0;
    // Taken after all early refusals and before the first replacement.
    const MaskBackup kept(list);
    try {
        for (size_t i = 0; i < n; ++i) {
            Camera& c = *list[i];
            const std::string name = expandCameraFileNameTemplate(path, list[i], i);
            step(progress, 100.0 * static_cast<double>(i) / static_cast<double>(n));
            // Applies to every method, including the model one, which does not read the photo's
            // pixels. The camera keeps its mask and no message is printed.
            if (!c.photo())
                continue;
            const std::string photo = camera_image_tasks::photoPath(c);
            const CameraBase& base = *c.base();
            // The size every mask must have comes from the camera, not from the photo, so a photo
            // of another size is itself rejected.
            const uint64_t W = static_cast<uint64_t>(base.width());
            const uint64_t H = static_cast<uint64_t>(base.height());
            std::unique_ptr<Image> M;
            if (method == 0) {
                std::unique_ptr<Image> P(c.image(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
                if (!P) {
                    printMessage("Can't load image:\n", photo);
                    continue;
                }
                if (!sameSize(*P, W, H)) {
                    printMessage("Image resolution mismatch:\n", photo);
                    continue;
                }
                // Channel 3 is alpha, as the image was requested in RGBA layout.
                M = thresholdChannel(*P, 3);
            } else if (method == 1) {
                std::unique_ptr<Image> F(loadImage(name, ChannelLayout(), 0));
                if (!F) {
                    printMessage("Can't load image:\n", name);
                    continue;
                }
                if (!sameSize(*F, W, H)) {
                    printMessage("Image resolution mismatch:\n", name);
                    continue;
                }
                // A file with an alpha channel is judged by it; one without, such as an RGB or
                // grey image, by channel 0. The upper bound keeps the index inside the pixel.
                int a = F->channelLayout().alpha;
                if (a < 0 || a >= F->channels)
                    a = 0;
                M = thresholdChannel(*F, a);
            } else if (method == 2) {
                std::unique_ptr<Image> B(loadImage(name, ChannelLayout::fromPreset(ChannelLayout::RGB), 0));
                std::unique_ptr<Image> P(c.image(ChannelLayout::fromPreset(ChannelLayout::RGB)));
                // The photo is checked before the background, so if both are unusable the message
                // names the photo.
                if (!P) {
                    printMessage("Can't load image:\n", photo);
                    continue;
                }
                if (!sameSize(*P, W, H)) {
                    printMessage("Image resolution mismatch:\n", photo);
                    continue;
                }
                if (!B) {
                    printMessage("Can't load image:\n", name);
                    continue;
                }
                if (!sameSize(*B, W, H)) {
                    printMessage("Image resolution mismatch:\n", name);
                    continue;
                }
                M = createDifferenceMask(P.get(), B.get(), static_cast<unsigned>(tolerance), true);
            } else {
                M = std::make_unique<Image>(W, H, 1);
                M->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
                // Without a position or a sensor there is nothing to render from. Leaving here
                // drops the blank image just made, so the camera's former mask stays and the
                // camera is not counted.
                if (!base.aligned() || !base.hasSensor())
                    continue;
                if (!texture::renderModelMask(model.get(), M.get(), base.transform(), base.calibration())) {
                    printMessage("Can't render mask:\n", photo);
                    continue;
                }
            }
            // Reached with a null M only if the difference mask could not be made; the camera then
            // keeps its old mask.
            if (M) {
                replaceMask(c, *M);
                ++imported;
            }
        }
        // Still inside the try, so an exception from this last report also puts the masks back.
        step(progress, 100);
    } catch (...) {
        // Only exceptions undo the run. Cameras skipped with a message do not: masks already
        // imported for the others stay.
        kept.restore();
        throw;
    }
    // One imported mask is enough for success: with two cameras and one photo of the wrong size
    // the result is true.
    return imported > 0 || refuseExport("no masks imported");
}

// ---- Export ----

bool TaskExportMasks::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return mask_tasks::hasFramesAndCameras(chunk);
}

const std::vector<TaskParamRow>& TaskExportMasks::paramRows() const {
    using T = TaskExportMasks;
    static const TaskParamRows rows = {
        param("file_type", &T::file_type).stored("mask/export_method"),
        param("cameras", &T::cameras),
    };
    return rows;
}

void TaskExportMasks::encodeParams(TaskParams& params) const {
    AbstractTask::encodeParams(params);
    camera_image_tasks::encodePathParam(params, path, "{filename}_mask.png");
}

void TaskExportMasks::decodeParams(const TaskParams& params) {
    AbstractTask::decodeParams(params);
    // As in the import task, a refusal is only noted here and takes effect in applyToFrame.
    pathRefused_ = !camera_image_tasks::decodePathParam(params, path);
}

bool TaskExportMasks::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    using namespace mask_tasks;
    using camera_image_tasks::printMessage;
    if (!frame || pathRefused_)
        return false;
    const auto chunk = frame->chunk();
    if (!chunk || !refuseWithoutCameras(chunk))
        return false;
    const auto list = camera_image_tasks::selectCameras(*frame, cameras, chunk->cameraKeys());
    if (!anyMask(list))
        return refuseExport("no masks");
    // The first camera's file name stands in for the whole run, so an unusable folder is refused
    // once, before anything is written.
    if (!list.empty() &&
        !camera_image_tasks::outputFolderWritable(expandCameraFileNameTemplate(path, list[0], 0)))
        return false;
    stage(progress, "Exporting masks...");
    // Turned false by a refused output name or a failed save. Cameras passed over for lack of a
    // photo or mask are reported but leave it true.
    bool allSaved = true;
    const size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
        Camera& c = *list[i];
        step(progress, 100.0 * static_cast<double>(i) / static_cast<double>(n));
        const std::string expanded = expandCameraFileNameTemplate(path, list[i], i);
        if (!c.photo()) {
            printMessage("No photo for camera:\n", c.label());
            continue;
        }
        const std::string photo = camera_image_tasks::photoPath(c);
        const auto mask = c.mask();
        if (!mask) {
            printMessage("No mask for image:\n", photo);
            continue;
        }
        std::unique_ptr<Image> M(mask->decodeImage());
        if (!M) {
            printMessage("Can't load mask:\n", photo);
            continue;
        }
        // Stays null unless file_type is 1; the save below uses that to choose between the merged
        // photo and the plain mask.
        std::unique_ptr<Image> P;
        if (file_type == 1) {
            P.reset(c.image(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
            // The sizes must agree because the loop below walks the photo's width and height while
            // reading the mask's rows.
            if (!P || P->width != M->width || P->height != M->height) {
                printMessage("Can't load image:\n", photo);
                continue;
            }
            P->properties.erase(ImageKey::Orientation);
            for (uint64_t y = 0; y < P->height; ++y) {
                unsigned char* out = P->row(y);
                const unsigned char* in = M->row(y);
                // Overwrites only the alpha byte of each RGBA pixel, at offsets 3, 7, 11 and so
                // on. Mask values are copied unthresholded: 0, 255, 100 become exactly these
                // alphas.
                for (uint64_t x = 0; x < P->width; ++x)
                    out[x * P->channels + 3] = in[x];
            }
        }
        std::string name;
        // Has to come before saving: it fills in the name to write to and turns down one that
        // would overwrite the camera's own photo.
        if (!camera_image_tasks::acceptOutputName(expanded, photo, name)) {
            allSaved = false;
            continue;
        }
        if (!saveImage(name, P ? *P : *M)) {
            printMessage("Can't save image:\n", name);
            allSaved = false;
        }
    }
    step(progress, 100);
    return allSaved;
}

// ---- Inversion ----

bool TaskInvertMasks::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return mask_tasks::hasFramesAndCameras(chunk);
}

const std::vector<TaskParamRow>& TaskInvertMasks::paramRows() const {
    using T = TaskInvertMasks;
    static const TaskParamRows rows = {
        param("cameras", &T::cameras),
    };
    return rows;
}

bool TaskInvertMasks::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    using namespace mask_tasks;
    if (!frame)
        return false;
    const auto chunk = frame->chunk();
    if (!chunk || !refuseWithoutCameras(chunk))
        return false;
    const auto list = camera_image_tasks::selectCameras(*frame, cameras, chunk->cameraKeys());
    if (!anyMask(list))
        return refuseExport("no masks");
    stage(progress, "Inverting masks...");
    const size_t n = list.size();
    // Old masks are held as they are, so restoring needs no second inversion.
    const MaskBackup kept(list);
    try {
        for (size_t i = 0; i < n; ++i) {
            step(progress, 100.0 * static_cast<double>(i) / static_cast<double>(n));
            const auto mask = list[i]->mask();
            // Cameras without a mask stay without one; inversion does not treat them as having an
            // empty mask.
            if (!mask)
                continue;
            std::unique_ptr<Image> M(mask->decodeImage());
            if (!M)
                continue;
            for (uint64_t y = 0; y < M->height; ++y) {
                unsigned char* row = M->row(y);
                // Runs over every byte of the row, whatever the channel count. Values between the
                // extremes are kept, 100 becoming 155, so a second run gives back the original
                // mask.
                for (uint64_t x = 0; x < M->width * static_cast<uint64_t>(M->channels); ++x)
                    row[x] = static_cast<unsigned char>(255 - row[x]);
            }
            replaceMask(*list[i], *M);
        }
        step(progress, 100);
    } catch (...) {
        // Without this, a run broken off midway would leave some masks inverted and others not,
        // and repeating it would flip the finished ones back.
        kept.restore();
        throw;
    }
    return true;
}
