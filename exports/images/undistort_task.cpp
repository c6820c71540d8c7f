// The photo undistortion task of export_tasks.h.
#include "exports/images/undistort_task.h"

#include <iostream>
#include <memory>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/image_operations/image_warp.h"
#include "document/images/image_files.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "exports/export_refusal.h"
#include "exports/export_tasks.h"
#include "exports/file_name_templates.h"
#include "exports/images/camera_image_tasks.h"
#include "foundation/image_properties.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"
#include "processing/texture/photo_problems.h"
#include "tasks/task_params.h"

namespace photo_undistortion {

// Removes lens distortion from the photos of the selected cameras and saves the results under
// names made from a template. For each camera, applyToFrame builds K from the calibration, derives
// the output matrix and hands their combination to warpImage through undistortAs, which loads,
// warps and saves in the photo's sample type. The Outcome it returns decides whether the loop goes
// on, marks the task as failed or stops. A refused path template is remembered by decodeParams and
// ends applyToFrame at once.
matrix3d intrinsicMatrix(const Calibration& c) {
    matrix3d K;
    K(0, 0) = K(1, 1) = K(2, 2) = 1;
    if (c.type >= Calibration::Pinhole && c.type <= Calibration::EquisolidFisheye) {
        K(0, 0) = c.fx;
        K(0, 1) = c.skew;
        K(0, 2) = c.cx;
        K(1, 1) = c.fy;
        K(1, 2) = c.cy;
    }
    return K;
}

// With both choices off the result equals K, so the warp matrix is the identity and only the
// distortion is removed. With both on, a 640 x 480 image with fx 1000, fy 1010, skew 2 and cx 330
// gets focal lengths of 1005, no skew and the principal point (320, 240).
matrix3d outputMatrix(const matrix3d& K, uint64_t width, uint64_t height, bool fixPrincipalPoint,
                      bool fixPixelAspect) {
    matrix3d out = K;
    if (fixPrincipalPoint) {
        out(0, 2) = static_cast<double>(width) * 0.5;
        out(1, 2) = static_cast<double>(height) * 0.5;
    }
    if (fixPixelAspect) {
        out(0, 0) = out(1, 1) = (K(0, 0) + K(1, 1)) * 0.5;
        out(0, 1) = 0;
    }
    return out;
}

// The order matters: the inverse of K takes a pixel to its viewing ray, then Kout takes the ray to
// the output pixel. With focal length 1000 in both and cx moved from 330 to 320, x = 330 goes to 0
// and then to 320.
matrix3d warpMatrix(const matrix3d& K, const matrix3d& Kout) {
    return multiplyMatrix3x3(Kout, invertMatrix3x3(K));
}

namespace {

// How one photo ended. Unreadable is reported and counted, Unsaved makes the final result false,
// and both let the loop go on; WarpFailed ends the task at once.
enum class Outcome { Written, Unreadable, WarpFailed, Unsaved };

// The format comes from the output path, not from the photo, so the template's extension decides
// it. Returns false both when the format has no writer and when the write fails; the caller
// reports the two alike.
template <class T>
bool saveWithQuality(const std::string& path, const image<T>& img) {
    const int format = imageFormatFromPath(path);
    // Whether the format can be written at all, before anything touches the disk.
    std::unique_ptr<ImageWriter> probe(createImageWriter(format));
    if (!probe)
        return false;
    ImageProperties options;
    setImageProperty(options, ImageKey::JpegQuality, 99);
    return writeFileReplacing(path,
                              [&](std::ostream& stream) { return saveImage(stream, format, img, options); });
}

// T is the sample type used for loading, warping and saving, so a 16-bit photo is not reduced to 8
// bits on the way to the writer. W and H are the camera's size and set the output size, whatever
// the size of the loaded picture.
template <class T>
Outcome undistortAs(const std::string& photoPath, int layer, uint64_t W, uint64_t H, const matrix3d& T3,
                    const Calibration& calibration, const std::string& name) {
    utf8::ifstream stream(photoPath.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!stream)
        return Outcome::Unreadable;
    std::unique_ptr<image<T>> source(loadImage<T>(stream, 0, ChannelLayout(), layer));
    if (!source)
        return Outcome::Unreadable;
    // The channel count and layout are copied from the source, so alpha or extra bands keep their
    // place in the output.
    image<T> out(W, H, source->channels);
    out.setChannelLayout(source->channelLayout());
    if (!warpImage(source.get(), &out, T3, calibration))
        return Outcome::WarpFailed;
    return saveWithQuality(name, out) ? Outcome::Written : Outcome::Unsaved;
}

}  // namespace

}  // namespace photo_undistortion

// Alignment is not asked for: the warp needs only the calibration, not the camera's pose.
bool TaskUndistortPhotos::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() > 0;
}

const std::vector<TaskParamRow>& TaskUndistortPhotos::paramRows() const {
    using T = TaskUndistortPhotos;
    // Static, so the rows are built once and the returned reference stays valid. The path is not
    // among them, because encodeParams and decodeParams pass it through the path helpers instead.
    static const TaskParamRows rows = {
        param("fix_principal_point", &T::fix_principal_point),
        param("fix_pixel_aspect", &T::fix_pixel_aspect),
        param("cameras", &T::cameras),
    };
    return rows;
}

void TaskUndistortPhotos::encodeParams(TaskParams& params) const {
    AbstractTask::encodeParams(params);
    camera_image_tasks::encodePathParam(params, path, "{filename}.{fileext}");
}

void TaskUndistortPhotos::decodeParams(const TaskParams& params) {
    AbstractTask::decodeParams(params);
    pathRefused_ = !camera_image_tasks::decodePathParam(params, path);
}

bool TaskUndistortPhotos::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    using namespace photo_undistortion;
    using camera_image_tasks::printMessage;
    if (!frame || pathRefused_)
        return false;
    const auto list = camera_image_tasks::selectCameras(*frame, cameras, frame->enabledCameraKeys());
    if (list.empty())
        return refuseExport("no cameras");
    // Tries only the first camera's folder, before any photo is decoded. list[0] exists because an
    // empty list was refused above.
    if (!camera_image_tasks::outputFolderWritable(expandCameraFileNameTemplate(path, list[0], 0)))
        return false;
    if (progress)
        progress->status("Undistorting photos...");
    const size_t n = list.size();
    bool allSaved = true;
    size_t written = 0, unreadable = 0;
    // The photo that cannot be read is named with the reason; its earlier output stays.
    const auto refuse = [&](const Photo& photo) {
        // An empty problem means photoProblem found nothing to name although reading failed, so
        // the message falls back to a decoding error.
        const std::string problem = photoProblem(&photo);
        printMessage("Can't open image: ",
                     photo.path() + " (" + (problem.empty() ? "can't decode image" : problem) + ")");
        ++unreadable;
    };
    for (size_t i = 0; i < n; ++i) {
        Camera& c = *list[i];
        if (progress)
            progress->progress(100.0 * static_cast<double>(i) / static_cast<double>(n));
        const auto photo = c.photo();
        // A camera without a photo counts neither as written nor as unreadable, so it does not
        // affect the result.
        if (!photo)
            continue;
        // Passes the position in the whole list, so skipped cameras still use up their number and
        // the names of later ones do not shift.
        const std::string expanded = expandCameraFileNameTemplate(path, list[i], i);
        const CameraBase& base = *c.base();
        const uint64_t W = static_cast<uint64_t>(base.width());
        const uint64_t H = static_cast<uint64_t>(base.height());
        const Calibration calibration = base.calibration();
        const matrix3d K = intrinsicMatrix(calibration);
        const matrix3d T3 = warpMatrix(K, outputMatrix(K, W, H, fix_principal_point, fix_pixel_aspect));
        const std::string photoPath = photo->path();
        const int layer = photo->layer();
        // The default template names the photo itself: refused instead of destroying the source.
        std::string name;
        if (!camera_image_tasks::acceptOutputName(expanded, photoPath, name)) {
            allSaved = false;
            continue;
        }
        // Only the header is read here, to choose the sample type. The inner scope closes the
        // stream before undistortAs opens the photo again.
        ImageInfo info;
        {
            utf8::ifstream stream(photoPath.c_str(), std::ios_base::in | std::ios_base::binary);
            if (!stream || !readImageInfo(stream, 0, layer, info)) {
                refuse(*photo);
                continue;
            }
        }
        // Float64 samples are processed as 32-bit float, and a type other than those named here is
        // loaded as 8-bit.
        Outcome outcome;
        if (info.sampleType == SampleType::UInt16)
            outcome = undistortAs<unsigned short>(photoPath, layer, W, H, T3, calibration, name);
        else if (info.sampleType == SampleType::Float32 || info.sampleType == SampleType::Float64)
            outcome = undistortAs<float>(photoPath, layer, W, H, T3, calibration, name);
        else
            outcome = undistortAs<unsigned char>(photoPath, layer, W, H, T3, calibration, name);
        if (outcome == Outcome::Written) {
            ++written;
        } else if (outcome == Outcome::Unreadable) {
            refuse(*photo);
        } else if (outcome == Outcome::WarpFailed) {
            // Leaves the loop at once; outputs already saved for earlier cameras stay on disk.
            return false;
        } else if (outcome == Outcome::Unsaved) {
            printMessage("Can't save image: ", name);
            allSaved = false;
        }
    }
    if (progress)
        progress->progress(100);
    // Unreadable photos fail the task only when nothing was written. With 3 written and 2
    // unreadable the result is still allSaved; with 0 written and 2 unreadable it is false.
    if (written == 0 && unreadable > 0) {
        std::cout << "can't undistort photos: none of the " << unreadable << " photos can be loaded"
                  << std::endl;
        return false;
    }
    return allSaved;
}
