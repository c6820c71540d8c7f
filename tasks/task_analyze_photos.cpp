/*
 * Measures the sharpness of a frame's photos in parallel and stores each result in the photo's
 * metadata. The work has two phases: the loop only collects qualities in a map under one mutex,
 * and a serial pass then writes them to the photos. An exception inside the loop is stored and
 * raised again between the two, so a failed or cancelled loop changes no metadata.
 */
#include "tasks/task_analyze_photos.h"

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_quality.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "foundation/elapsed.h"
#include "foundation/image.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "tasks/task_params.h"

bool TaskAnalyzePhotos::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() > 0;
}

bool TaskAnalyzePhotos::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk)
        return false;
    if (!isApplicableToChunk(chunk)) {
        std::cout << "no photos to analyze" << std::endl;
        return false;
    }
    std::vector<std::shared_ptr<Camera>> chosen = frame->camerasByKeys(cameras);
    if (chosen.empty())
        chosen = frame->cameras();
    if (progress)
        progress->status("Analyzing photos...");
    std::cout << "analyzing photos... " << std::flush;

    const auto start = std::chrono::steady_clock::now();
    const ChannelLayout intensity = ChannelLayout::fromPreset(ChannelLayout::Intensity);
    std::map<std::shared_ptr<Photo>, float> qualities;
    std::mutex shared;  // the map, the counter, the console and the progress report
    std::size_t done = 0;
    ParallelError error;
    const auto n = static_cast<std::int64_t>(chosen.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t i = 0; i < n; ++i) {
        // An OpenMP loop cannot be left early, so after a failure the remaining iterations fall
        // through without loading anything.
        if (error.failed())
            continue;
        // An exception must not leave an OpenMP iteration, so it is stored here, including one
        // thrown by the progress report to cancel.
        try {
            const std::shared_ptr<Camera>& camera = chosen[static_cast<std::size_t>(i)];
            const std::shared_ptr<Photo> photo = camera ? camera->photo() : nullptr;
            if (!photo)
                continue;
            std::unique_ptr<image<float>> img(camera->imageFloat(intensity));
            if (!img) {
                std::lock_guard<std::mutex> lock(shared);
                std::cout << "Can't load image: " << photo->path() << std::endl;
                continue;
            }
            const float quality = estimateImageQuality(img.get());
            // Frees the pixels before waiting for the lock, so threads queued here do not hold
            // whole images.
            img.reset();
            std::lock_guard<std::mutex> lock(shared);
            // Keyed by photo, so a photo shared by two cameras gets one entry, although `done`
            // counts both.
            qualities[photo] = quality;
            std::cout << "*" << std::flush;
            ++done;
            if (progress)
                progress->progress(100.0 * static_cast<double>(done) / static_cast<double>(n));
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    }
    rethrowStoredError(error);
    // Skipped cameras count in n but not in done: 3 measured of 5 ends the loop at 60, so the last
    // step to 100 is reported here.
    if (progress)
        progress->progress(100);

    // New maps rather than edits, so that holders of the old map keep its values.
    for (const auto& entry : qualities) {
        // A photo may have no map yet; otherwise the clone keeps its other entries, such as the
        // camera model.
        const std::shared_ptr<MetaData> old = entry.first->meta();
        const std::shared_ptr<MetaData> meta = old ? old->clone() : std::make_shared<MetaData>();
        meta->setValue("Image/Quality", floatToString(entry.second));
        entry.first->setMeta(meta);
    }
    // The photos' maps are written with the frame, which a save writes only when it is modified.
    if (!qualities.empty())
        frame->setModified(true, 0);
    std::cout << " finished in " << secondsSince(start) << " sec" << std::endl;
    return true;
}

const std::vector<TaskParamRow>& TaskAnalyzePhotos::paramRows() const {
    using T = TaskAnalyzePhotos;
    static const TaskParamRows rows = {
        param("cameras", &T::cameras),
    };
    return rows;
}
