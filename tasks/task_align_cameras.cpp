/*
 * Aligns a chunk's cameras on a working copy and hands the result back only when the run succeeds.
 * applyToChunk makes the cheap refusals, creates the copy and passes it to alignWorkingCopy, which
 * resets what the run rebuilds, picks the stereo or the general solver and finishes the transform
 * and metadata. An empty cameras set means a full alignment; cameraKeysToAlign and
 * alignWorkingCopy both test for it, so they have to keep agreeing on that meaning.
 */
#include "tasks/task_align_cameras.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/elapsed.h"
#include "processing/align/alignment_driver.h"
#include "processing/align/chunk_transform_update.h"
#include "processing/align/stereo_calibration.h"
#include "tasks/alignment_working_copy.h"
#include "tasks/task_params.h"

bool TaskAlignCameras::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() > 1;
}

const std::vector<TaskParamRow>& TaskAlignCameras::paramRows() const {
    using T = TaskAlignCameras;
    // The rows hold member pointers and no values, so one table built on the first call serves all
    // task objects.
    static const TaskParamRows rows = {
        param("filter_threshold", &T::filter_threshold).range(0, NAN),
        param("model_threshold", &T::model_threshold).range(0, NAN),
        param("angle_threshold", &T::angle_threshold).range(0, 180),
        // A tie point needs a camera at least; below it the driver's unsigned count wraps.
        param("match_level", &T::match_level).range(0, NAN),
        param("min_image", &T::min_image).range(1, NAN),
        param("filter_sigma", &T::filter_sigma),
        param("hierarchical_threshold", &T::hierarchical_threshold)
            .range(0, NAN)
            .stored("main/align_hierarchical_thresh", SettingsLoad),
        param("network_distribute", &T::network_distribute)
            .stored("main/align_network_distribute", SettingsLoad),
        param("cameras", &T::cameras),
    };
    return rows;
}

std::set<std::int32_t> TaskAlignCameras::cameraKeysToAlign(const Chunk& chunk) const {
    if (cameras.empty())
        return chunk.enabledCameraKeys();
    // The set merges duplicates: with cameras 0 and 1 aligned and 1 and 7 listed, the run gets 0,
    // 1 and 7.
    std::set<std::int32_t> keys = chunk.alignedCameraKeys();
    keys.insert(cameras.begin(), cameras.end());
    return keys;
}

CameraAligner TaskAlignCameras::aligner(const Chunk& chunk, const std::set<std::int32_t>& keys) const {
    // Thresholds go in as fractions; makeCameraAligner scales them to pixels and limits minImage
    // to the number of keys.
    AlignParameters parameters;
    parameters.filterThreshold = filter_threshold;
    parameters.modelThreshold = model_threshold;
    parameters.angleThreshold = angle_threshold;
    parameters.matchLevel = match_level;
    parameters.minImage = min_image;
    parameters.filterSigma = filter_sigma;
    parameters.hierarchicalThreshold = hierarchical_threshold;
    return makeCameraAligner(chunk, keys, parameters);
}

bool TaskAlignCameras::isStereoRigPair(const std::shared_ptr<Chunk>& chunk,
                                       const std::set<std::int32_t>& keys) {
    if (!chunk || !chunk->isStereo())
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    if (!frame)
        return false;
    const std::vector<std::shared_ptr<Camera>> pair = frame->camerasByKeys(keys);
    if (pair.size() != 2 || !pair[0])
        return false;
    // Only the first camera's make is read; the second counts towards the pair but its photo is
    // not looked at.
    const std::shared_ptr<Photo> photo = pair[0]->photo();
    const std::shared_ptr<MetaData> meta = photo ? photo->meta() : nullptr;
    return meta && isStereoRigMake(meta->value("Exif/Make", ""));
}

bool TaskAlignCameras::applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    // A null chunk returns silently, before the applicability check that would report too few
    // photos.
    if (!chunk)
        return false;
    // Refusals that need no work come before the resets, so they cost the user no alignment.
    if (!isApplicableToChunk(chunk)) {
        std::cout << "too few photos to align" << std::endl;
        return false;
    }
    const std::shared_ptr<Frame> active = chunk->frame();
    const std::shared_ptr<PointCloud> tiePoints = active ? active->pointCloud() : nullptr;
    if (!tiePoints || tiePoints->trackCount() == 0) {
        std::cout << "no tie points" << std::endl;
        return false;
    }
    // The alignment runs on a working copy and replaces the chunk's only when it succeeds: a failed
    // or cancelled run leaves the cameras, tie points and products as they were.
    const std::shared_ptr<Chunk> working = alignmentWorkingCopy(*chunk);
    // An exception thrown here also skips adoptAlignment, so cancelling cannot leave a
    // half-replaced chunk.
    if (!working || !alignWorkingCopy(working, progress))
        return false;
    adoptAlignment(chunk, working, true);
    return true;
}

bool TaskAlignCameras::alignWorkingCopy(const std::shared_ptr<Chunk>& chunk,
                                        ProgressCallback* progress) const {
    // A steady clock keeps the stored duration independent of changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    const std::set<std::int32_t> keys = cameraKeysToAlign(*chunk);
    const bool full = cameras.empty();
    if (full) {
        // All cameras are reset, disabled ones included, although a full run aligns only the
        // enabled ones. This has to precede the sensor scan, which then finds no aligned camera
        // and so resets each calibration.
        chunk->resetCameraAlignment(chunk->cameraKeys());
        chunk->clearRegion();
    }

    // Sensors that no aligned camera keeps lose their adjusted calibration.
    std::set<std::int32_t> usedSensors;
    for (const auto& camera : chunk->cameras())
        if (camera->aligned())
            if (const std::shared_ptr<Sensor> sensor = camera->sensor())
                usedSensors.insert(sensor->key());
    for (const auto& sensor : chunk->sensors())
        if (!usedSensors.count(sensor->key()))
            sensor->resetCalibration();

    // The requested cameras not aligned yet: a run that aligns none of them leaves only the aligned
    // ones re-adjusted, which is no alignment of what was asked.
    std::vector<std::shared_ptr<CameraBase>> fresh;
    // Collected before the solver runs, because afterwards new and old aligned cameras look alike.
    // Listed cameras that were already aligned are left out, so they cannot make a fruitless run
    // count as a success.
    if (!full)
        for (const auto& camera : chunk->camerasByKeys(cameras))
            if (camera && !camera->aligned())
                fresh.push_back(camera);

    bool ok;
    std::string failure;
    // The stereo path reports no reason of its own, so its failures get one of the fallback
    // messages below.
    if (isStereoRigPair(chunk, keys))
        ok = alignStereoChunk(*chunk, chunk->camerasByKeys(keys), progress);
    else
        ok = estimateCameraLocations(aligner(*chunk, keys), chunk, keys, progress, &failure);
    if (!ok) {
        if (failure.empty())
            failure = chunk->camerasByKeys(keys).size() < 2 ? "too few enabled photos to align"
                                                            : "no initial pair found";
        std::cout << failure << std::endl;
        return false;
    }
    // One newly aligned camera is enough: four requested and one aligned still succeeds.
    if (!fresh.empty() &&
        std::none_of(fresh.begin(), fresh.end(), [](const auto& camera) { return camera->aligned(); })) {
        std::cout << kNoCameraAligned << std::endl;
        return false;
    }
    // An incremental run keeps the region it started with.
    if (full)
        chunk->resetRegion();
    updateTransform(chunk);
    // Reached only on success, so a failed run neither records a duration nor drops the
    // optimisation keys.
    const std::shared_ptr<MetaData> meta = chunk->meta();
    meta->setValue("align/duration", doubleToString(secondsSince(start)));
    meta->removeGroup("optimize");
    return true;
}
