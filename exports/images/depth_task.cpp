// The depth, diffuse and normal image export of export_tasks.h.
#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/image_operations/image_warp.h"
#include "document/images/image_files.h"
#include "document/images/stored_images.h"
#include "document/records/camera.h"
#include "exports/export_refusal.h"
#include "exports/export_tasks.h"
#include "exports/file_name_templates.h"
#include "exports/images/camera_image_tasks.h"
#include "foundation/progress.h"
#include "processing/texture/model_rasterizer.h"
#include "processing/texture/photo_problems.h"
#include "processing/texture/texture_blender.h"
#include "tasks/task_decimate_model.h"
#include "tasks/task_params.h"

namespace depth_export {

// Frame and fisheye cameras are rendered without their distortion, as the diffuse image is
// undistorted; the other types keep their coefficients.
Calibration renderCalibration(Calibration K) {
    // K is a by-value copy, so the caller keeps the distorted calibration, which it still needs to
    // undistort the photo.
    if (K.type == Calibration::Frame || K.type == Calibration::Fisheye)
        K.k1 = K.k2 = K.k3 = K.k4 = K.p1 = K.p2 = 0.0;
    return K;
}

// Each component n of the unit normal as trunc((n + 1) * 127.5).
std::unique_ptr<image<unsigned char>> normalsToImage(const image<float>& normals) {
    auto out = std::make_unique<image<unsigned char>>(normals.width, normals.height, 3);
    out->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (uint64_t y = 0; y < normals.height; ++y) {
        const float* in = normals.row(y);
        unsigned char* row = out->row(y);
        // The three channels are walked as one run of floats: -1 gives 0, 0 gives 127 (127.5 cut
        // down) and 1 gives 255. Components have to stay within [-1, 1], or the result no longer
        // fits a byte.
        for (uint64_t x = 0; x < normals.width * 3; ++x)
            row[x] = static_cast<unsigned char>((in[x] + 1.0f) * 127.5f);
    }
    return out;
}

}  // namespace depth_export

bool TaskExportDepth::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasModel();
}

const std::vector<TaskParamRow>& TaskExportDepth::paramRows() const {
    using T = TaskExportDepth;
    // The table is built on the first call and shared by all tasks of this type. The three paths
    // are absent because encodeParams and decodeParams convert them separately.
    static const TaskParamRows rows = {
        param("export_diffuse", &T::export_diffuse),
        param("export_depth", &T::export_depth),
        param("export_normals", &T::export_normals),
        param("cameras", &T::cameras),
    };
    return rows;
}

void TaskExportDepth::encodeParams(TaskParams& params) const {
    AbstractTask::encodeParams(params);
    // A path equal to its template is left out, and decoding a missing key keeps the member's
    // value. Each literal therefore has to match the initial value of its member, or a default
    // task would not survive the round trip.
    camera_image_tasks::encodePathParam(params, path_diffuse, "{filename}_diffuse.png", "path_diffuse");
    camera_image_tasks::encodePathParam(params, path_depth, "{filename}_depth.png", "path_depth");
    camera_image_tasks::encodePathParam(params, path_normals, "{filename}_normals.png", "path_normals");
}

void TaskExportDepth::decodeParams(const TaskParams& params) {
    AbstractTask::decodeParams(params);
    // The decode call stands to the left of || in the next two lines, so all three paths are
    // decoded even after one was refused. Since this method returns nothing, the outcome is kept
    // in pathRefused_ and makes applyToFrame return false at its start.
    bool refused = !camera_image_tasks::decodePathParam(params, path_diffuse, "path_diffuse");
    refused = !camera_image_tasks::decodePathParam(params, path_depth, "path_depth") || refused;
    refused = !camera_image_tasks::decodePathParam(params, path_normals, "path_normals") || refused;
    pathRefused_ = refused;
}

// Checks the model, the cameras, the output folders and the photos before rendering, so that those
// failures leave no partial export. Then each aligned camera is rendered once and its requested
// images are saved from that result. A rendering or photo failure in the loop ends the task at
// once, while a failed save only turns the final result to false.
bool TaskExportDepth::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    using camera_image_tasks::printMessage;
    if (!frame || pathRefused_)
        return false;
    const auto chunk = frame->chunk();
    if (!chunk)
        return false;
    const auto model = modelToWorkOn(*frame, nullptr);
    if (!model)
        return false;
    const auto list = camera_image_tasks::selectCameras(*frame, cameras, chunk->cameraKeys());
    if (list.empty())
        return refuseExport("no cameras");
    const std::pair<bool, const std::string*> outputs[] = {
        {export_depth, &path_depth}, {export_diffuse, &path_diffuse}, {export_normals, &path_normals}};
    // Only wanted outputs are probed, each with the name expanded for the first selected camera
    // and index 0.
    for (const auto& [wanted, name] : outputs)
        if (wanted &&
            !camera_image_tasks::outputFolderWritable(expandCameraFileNameTemplate(*name, list[0], 0)))
            return false;
    if (progress)
        progress->status("Exporting depth...");
    const size_t n = list.size();
    bool allSaved = true;
    // The diffuse images need the photos: those that cannot be read are named first and get no
    // diffuse image; without any the task fails before writing a file.
    std::set<const Camera*> unreadable;
    if (export_diffuse) {
        std::vector<std::shared_ptr<Camera>> used;
        // The main loop skips cameras without alignment or sensor, so their photos are not
        // examined here and can't cause a refusal.
        for (const auto& camera : list)
            if (camera->base()->aligned() && camera->base()->hasSensor())
                used.push_back(camera);
        std::size_t unloaded = 0;
        const auto readable = camerasWithReadablePhotos(used, &unloaded);
        // With no usable camera, unloaded stays 0 and the task goes on. If only some photos fail,
        // the others are still exported.
        if (readable.empty() && unloaded > 0) {
            std::cout << "can't export depth: none of the " << unloaded << " photos can be loaded"
                      << std::endl;
            return false;
        }
        for (const auto& camera : used)
            if (std::find(readable.begin(), readable.end(), camera) == readable.end())
                unreadable.insert(camera.get());
    }
    // A failed write is reported and remembered; the other files are still written.
    const auto save = [&](const std::string& expanded, const std::string& photo, const auto& img) {
        // This receives the accepted form of the name, which both the write and the error message
        // use.
        std::string name;
        if (!camera_image_tasks::acceptOutputName(expanded, photo, name)) {
            allSaved = false;
            return;
        }
        if (!saveImage(name, img)) {
            printMessage("Can't save image:\n", name);
            allSaved = false;
        }
    };
    for (size_t i = 0; i < n; ++i) {
        Camera& c = *list[i];
        if (progress)
            progress->progress(100.0 * static_cast<double>(i) / static_cast<double>(n));
        // The index is the position in the selection, counting skipped cameras too. If the second
        // of three cameras is unaligned, the third still gets index 2, so numbers don't shift with
        // alignment.
        const std::string diffuseName = expandCameraFileNameTemplate(path_diffuse, list[i], i);
        const std::string depthName = expandCameraFileNameTemplate(path_depth, list[i], i);
        const std::string normalsName = expandCameraFileNameTemplate(path_normals, list[i], i);
        const CameraBase& base = *c.base();
        if (!base.aligned() || !base.hasSensor())
            continue;
        const uint64_t W = static_cast<uint64_t>(base.width());
        const uint64_t H = static_cast<uint64_t>(base.height());
        image<float> D(W, H, 1);
        image<float> N(W, H, 3);
        N.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
        // Two calibrations are kept: K drives the rendering, while the full one undistorts the
        // photo below. Using K there would leave the distortion of a frame or fisheye photo in the
        // diffuse image.
        const Calibration calibration = base.calibration();
        const Calibration K = depth_export::renderCalibration(calibration);
        // The normals renderer is given D as well, so one pass serves both images. Rendering
        // happens whatever the flags are, so a model that can't be rendered fails the task even if
        // only the diffuse image is wanted.
        const bool rendered = export_normals
                                  ? texture::renderModelNormals(model.get(), &D, &N, base.transform(), K)
                                  : renderModelDepth(model.get(), &D, base.transform(), K);
        if (!rendered)
            return false;
        // Rendering counts as the first half of a camera's share: with four cameras, the second
        // one starts at 25 and reaches 37.5 here.
        if (progress)
            progress->progress(100.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
        const std::string photo = camera_image_tasks::photoPath(c);
        if (export_depth) {
            std::unique_ptr<image<unsigned char>> picture(
                depthMapToImage(&D, ChannelLayout::fromPreset(ChannelLayout::Intensity)));
            if (picture)
                save(depthName, photo, *picture);
        }
        // A camera in the unreadable set still gets its depth and normal images. The set holds raw
        // pointers, which stay valid because list owns the cameras throughout.
        if (export_diffuse && !unreadable.count(&c)) {
            if (!c.photo())
                return false;
            std::unique_ptr<image<unsigned char>> P(c.image(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
            // The photo passed the earlier check but gave no image, so the cause is looked up
            // again; the generic text is used when no specific problem is found.
            if (!P) {
                const std::string problem = photoProblem(c.photo().get());
                std::cout << photoProblemLine(c.photo().get(),
                                              problem.empty() ? "can't decode image" : problem)
                          << std::endl;
                return false;
            }
            const auto U = undistortImage(P.get(), calibration);
            if (!U)
                return false;
            save(diffuseName, photo, *U);
        }
        if (export_normals)
            save(normalsName, photo, *depth_export::normalsToImage(N));
    }
    if (progress)
        progress->progress(100);
    // False here means that at least one name was refused or one write failed, though the loop
    // went through every camera.
    return allSaved;
}
