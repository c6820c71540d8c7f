// The panorama export task of export_tasks.h.
#include <cmath>
#include <iostream>
#include <locale>
#include <map>
#include <sstream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "exports/export_refusal.h"
#include "exports/export_tasks.h"
#include "exports/file_name_templates.h"
#include "exports/images/camera_image_tasks.h"
#include "exports/images/panorama_blender.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"
#include "processing/texture/photo_problems.h"
#include "tasks/network_data_root.h"

// Blends the photos of camera stations into spherical panoramas, one JPEG per station.
// decodeParams takes in the path template and remembers a refused one; applyToFrame then groups
// the aligned cameras by station, checks the output folders, and blends and saves station by
// station. panoramaFileName serves both the folder check and the save, so the two agree on the
// file. Unreadable photos or a failed save at one station turn the result false without stopping
// the stations after it.
TaskExportPanorama::TaskExportPanorama() = default;
TaskExportPanorama::~TaskExportPanorama() = default;

// The label passes through pathComponent before it enters the path, and the frame number starts at
// 1: label Tower and frame index 0 turn {group}-{frame}.jpg into Tower-1.jpg.
std::string panoramaFileName(const TaskExportPanorama& task, const CameraGroup& group, const Frame& frame) {
    std::string name = task.path;
    file_name_templates::replaceAll(name, "{group}", file_name_templates::pathComponent(group.label()));
    std::ostringstream index;
    // A new stream takes the global locale, which may group digits; the classic one keeps index
    // 1233 as 1234 rather than 1,234 in the file name.
    index.imbue(std::locale::classic());
    index << frame.index() + 1;
    file_name_templates::replaceAll(name, "{frame}", index.str());
    return name;
}

// Asks only for some aligned camera and some station group, not that the camera belongs to the
// station. A chunk whose station holds no aligned camera passes here and is refused in
// applyToFrame, once the stations have been collected.
bool TaskExportPanorama::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk || chunk->cameraGroupCount() == 0 || chunk->alignedCameraCount() == 0)
        return false;
    for (const auto& group : chunk->cameraGroups())
        if (group && group->type() == CameraGroup::Station)
            return true;
    return false;
}

void TaskExportPanorama::encodeParams(TaskParams& params) const {
    if (!path.empty())
        params["path"] = TypedValue::fromString(network_paths::encodeJobPath(path));
}

void TaskExportPanorama::decodeParams(const TaskParams& params) {
    // The refusal is only recorded here; applyToFrame returns false on it before it looks at a
    // camera.
    pathRefused_ = !camera_image_tasks::decodePathParam(params, path);
}

bool TaskExportPanorama::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame || pathRefused_)
        return false;
    const auto chunk = frame->chunk();
    if (!chunk)
        return false;
    if (!isApplicableToChunk(chunk))
        return refuseExport("no aligned camera stations");
    std::map<int32_t, std::set<int32_t>> stations;
    for (const auto& camera : chunk->cameras()) {
        if (!camera->enabled() || !camera->aligned())
            continue;
        const auto group = camera->group();
        if (!group || group->type() != CameraGroup::Station)
            continue;
        // An empty stationKeys selects every station.
        if (!stationKeys.empty() && !stationKeys.count(group->key()))
            continue;
        // The entry is created by its first camera, so no station in the map has an empty camera
        // set. The map also fixes the order of export: ascending group key.
        stations[group->key()].insert(camera->key());
    }
    if (stations.empty())
        return refuseExport("no aligned camera stations");
    // Every station's file is tried before the first panorama is blended.
    for (const auto& [groupKey, cameraKeys] : stations) {
        const auto group = chunk->cameraGroup(groupKey);
        std::string name;
        // A name that confineJobPath rejects does not end the task here. The loop below meets it
        // again and counts it as a failure, so the other stations still get their panoramas.
        if (group && network_paths::confineJobPath(panoramaFileName(*this, *group, *frame), name) &&
            !camera_image_tasks::outputFolderWritable(name))
            return false;
    }
    if (progress)
        progress->status("Exporting panoramas...");
    matrix3d R;
    for (int k = 0; k < 9; ++k)
        R[k] = rotation[k];
    const matrix3d C = chunk->frameBase()->transform().rotation();
    bool allWritten = true;
    const size_t n = stations.size();
    size_t i = 0;
    for (const auto& [groupKey, cameraKeys] : stations) {
        // Taken before any continue, so a skipped station still uses up its share of the progress
        // range. With 4 stations, position 1 covers 25 to 50 percent.
        const size_t position = i++;
        const auto group = chunk->cameraGroup(groupKey);
        const auto chosen = frame->camerasByKeys(cameraKeys);
        if (!group || chosen.empty())
            continue;
        // Photos that cannot be read are named; a station without any keeps its earlier panorama.
        std::size_t unloaded = 0;
        const auto cameras = camerasWithReadablePhotos(chosen, &unloaded);
        if (cameras.empty()) {
            std::cout << "can't export panorama of " << group->label() << ": none of the " << unloaded
                      << " photos can be loaded" << std::endl;
            allWritten = false;
            continue;
        }
        double f = 0;
        for (const auto& camera : cameras) {
            const Calibration K = camera->base()->calibration();
            f += (K.fx + K.fy) / 2;
        }
        // The early continue above guarantees at least one camera, so this never divides by zero.
        f /= static_cast<double>(cameras.size());
        // The height follows from the mean focal length in pixels and the width is twice that, for
        // 360 by 180 degrees. A mean of about 63.74 times pi is 200.25, which gives 400 x 200.
        const uint64_t H = panorama::panoramaHeight(f);
        const uint64_t W = 2 * H;
        panorama::PanoramaBlender blender;
        blender.mode = 3;
        blender.layout = ChannelLayout::fromPreset(ChannelLayout::RGBA);
        blender.reduction = 3;
        // Read from right to left: R turns a panorama direction, then the transpose of C, its
        // inverse, takes it from world to chunk axes. With R the identity and C a quarter turn
        // about z, world direction (0, 1, 0) becomes (1, 0, 0) in the chunk.
        blender.rotation = multiplyMatrix3x3(transposeMatrix3x3(C), R);
        std::unique_ptr<ProgressCallbackAdaptor> adaptor;
        if (progress)
            adaptor = std::make_unique<ProgressCallbackAdaptor>(progress, 100.0 * position / n,
                                                                100.0 * (position + 1) / n, false);
        const auto pano = panorama::blendPanorama(blender, cameras, W, H, adaptor.get(), false);
        if (!pano)
            continue;
        std::string name;
        if (!network_paths::confineJobPath(panoramaFileName(*this, *group, *frame), name)) {
            allWritten = false;
            continue;
        }
        // Always JPEG data, whatever the extension; a file that cannot be written is a failure and
        // leaves the earlier one.
        if (!writeFileReplacing(
                name, [&](std::ostream& out) { return saveImage(out, ImageFormat::JPEG, *pano); })) {
            camera_image_tasks::printMessage("Can't save image:\n", name);
            allWritten = false;
        }
    }
    return allWritten;
}
