/*
 * Finds targets in a frame's photos and turns them into markers, in two passes: first each photo
 * is read and its detections are pooled in memory, then markers are made from the pool.
 * applyToFrame picks the path by target_type. detectCoded groups sightings by the number a target
 * carries, while detectNonCoded hands its pool to createNonCodedMarkers, as crosses and circles
 * carry no number. Because the chunk is not touched during the first pass, a cancel thrown by a
 * per-photo report leaves no partial set of markers.
 */
#include "tasks/task_detect_markers.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "foundation/progress.h"
#include "processing/markers/circle_targets.h"
#include "processing/markers/code_table.h"
#include "processing/markers/coded_targets.h"
#include "processing/markers/cross_targets.h"
#include "processing/markers/noncoded_markers.h"
#include "processing/markers/target_photo.h"
#include "tasks/task_params.h"

namespace {

constexpr int kCrossTarget = 8;
constexpr int kCircleTarget = 9;

// One sighting of a numbered target: the camera's key and the position in that camera's photo. The
// number itself is the key of the map that holds these.
struct CodedObservation {
    std::int32_t cameraKey;
    float x, y;
};

// Called before photo i is read, so four photos report 0, 25, 50 and 75. The callers loop over n
// items, hence n is never 0 here.
void reportProgress(ProgressCallback* progress, std::size_t i, std::size_t n) {
    if (progress)
        progress->progress(100.0 * static_cast<double>(i) / static_cast<double>(n));
}

}  // namespace

bool TaskDetectMarkers::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() > 0;
}

const std::vector<TaskParamRow>& TaskDetectMarkers::paramRows() const {
    using T = TaskDetectMarkers;
    // One table serves all instances, since the rows hold member pointers and not values.
    static const TaskParamRows rows = {
        param("target_type", &T::target_type).stored("targets/target_type"),
        param("tolerance", &T::tolerance).range(0, 100).stored("targets/target_tolerance"),
        param("inverted", &T::inverted).stored("targets/target_inverted"),
        param("extended", &T::extended).stored("targets/target_extended", SettingsLoad),
        param("noparity", &T::noparity),
    };
    return rows;
}

void TaskDetectMarkers::detectNonCoded(Frame& frame, ProgressCallback* progress) const {
    // Joining goes through camera poses, so cameras without alignment are left out before their
    // photos are loaded.
    const std::vector<std::shared_ptr<Camera>> cameras = frame.camerasByKeys(frame.alignedCameraKeys());
    std::vector<CameraDetection> pooled;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        reportProgress(progress, i, cameras.size());
        const std::unique_ptr<image<unsigned char>> photo = loadTargetPhoto(*cameras[i]);
        if (!photo)
            continue;
        // The cross detector takes neither tolerance nor inverted; for crosses the tolerance
        // counts only in the joining below.
        const std::vector<TargetDetection> found = target_type == kCrossTarget
                                                       ? detectCrossTargets(*photo)
                                                       : detectCircleTargets(*photo, tolerance, inverted);
        for (const TargetDetection& d : found)
            pooled.push_back({cameras[i], d});
    }
    createNonCodedMarkers(frame, pooled, tolerance);
}

void TaskDetectMarkers::detectCoded(Frame& frame, Chunk& chunk, ProgressCallback* progress) const {
    const std::vector<std::shared_ptr<Camera>> cameras = frame.cameras();
    // The table and the sector count depend on the task's settings alone, so one build serves all
    // photos.
    const CodeTable table = buildCodeTable(target_type, extended, noparity);
    const int sectors = codeSectorCount(target_type);
    // Ordered by target number, which is also the order in which the markers are added.
    std::map<int, std::vector<CodedObservation>> pooled;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        reportProgress(progress, i, cameras.size());
        const std::unique_ptr<image<unsigned char>> photo = loadTargetPhoto(*cameras[i]);
        // Stays empty when the photo could not be loaded, so the camera still gets its line, with
        // 0 markers.
        std::map<int, TargetPoint> found;
        if (photo)
            found = detectCodedTargets(*photo, table, sectors, tolerance, inverted);
        std::printf("%s: %zu markers\n", cameras[i]->label().c_str(), found.size());
        for (const auto& [number, point] : found)
            pooled[number].push_back({cameras[i]->key(), point.x, point.y});
    }
    std::fflush(stdout);

    // Held to the end of the method, so it spans the whole batch of new markers and projections.
    const ChunkSignalBlocker blocker(chunk);
    for (const auto& [number, observations] : pooled) {
        const std::shared_ptr<Marker> marker = frame.addMarker();
        if (!marker)
            return;
        marker->base()->setLabel("target " + std::to_string(number));
        // Target 10 seen in three photos gives one marker "target 10" with three projections. The
        // true pins each of them.
        for (const CodedObservation& o : observations)
            marker->setProjectionByKey(o.cameraKey, MarkerProjection{o.x, o.y, true});
    }
}

bool TaskDetectMarkers::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    // The local pointer keeps the chunk alive for the run. It is null when the frame has outlived
    // its chunk, which is refused without a message.
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk)
        return false;
    if (!isApplicableToChunk(chunk)) {
        std::cout << "no photos to detect markers in" << std::endl;
        return false;
    }
    if (progress)
        progress->status("Detecting markers...");
    if (target_type == kCrossTarget || target_type == kCircleTarget)
        detectNonCoded(*frame, progress);
    else
        detectCoded(*frame, *chunk, progress);
    // Sorts all markers of the chunk, including those from earlier runs, so the new ones may land
    // between old ones.
    chunk->sortMarkersByLabel();
    if (progress)
        progress->progress(100);
    return true;
}
