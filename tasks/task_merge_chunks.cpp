/*
 * Joins several chunks of a workspace into a new one that is built apart and added at the end.
 * Dense clouds and models are merged first if asked for, then the records of each source are
 * copied, then each frame's images and marker projections, then the tie points. The record pass
 * fills Counterparts, the maps from source records to their copies, which the later passes use to
 * translate references, so it has to run before them. The merged chunk takes the coordinates of
 * the first source, and cameras of sources with a full transform are moved into them.
 */
#include "tasks/task_merge_chunks.h"

#include <algorithm>
#include <iostream>
#include <map>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/progress.h"
#include "tasks/chunk_merging.h"
#include "tasks/task_params.h"

namespace {

// Without all three parts a chunk has no definite place relative to the others: its cameras are
// then copied unmoved and its tie points are left out.
bool isComplete(const Chunk& chunk) {
    const ChunkTransform& t = chunk.frameBase()->transform();
    return t.translationSet && t.rotationSet && t.scaleSet;
}

// Source record to its counterpart in the merged chunk, by identity; empty when absent.
template <class T>
class CounterpartMap {
public:
    // The key is the record's address, not its own key, because records of different chunks can
    // share a key. The map does not keep the source alive, so the sources have to outlive it.
    void set(const std::shared_ptr<T>& source, const std::shared_ptr<T>& copy) { map_[source.get()] = copy; }
    // A null source is simply not found, so lookups can be chained without a test in between.
    std::shared_ptr<T> get(const std::shared_ptr<T>& source) const {
        const auto it = map_.find(source.get());
        return it == map_.end() ? nullptr : it->second;
    }

private:
    std::map<const T*, std::shared_ptr<T>> map_;
};

// Blocks an item's signals for a scope and restores the earlier state rather than plain
// unblocking, so an item that was already blocked stays so. It shares ownership, which keeps the
// item alive until the destructor has run, and is not copyable because each copy would restore the
// state again.
template <class T>
class SignalsBlocked {
public:
    explicit SignalsBlocked(const std::shared_ptr<T>& item)
        : item_(item), previous_(item->blockSignals(true)) {}
    ~SignalsBlocked() { item_->blockSignals(previous_); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    std::shared_ptr<T> item_;
    bool previous_;
};

// One set serves all sources: copyChunkRecords adds to it, and copyFrameContents and
// mergePointClouds only read it.
struct Counterparts {
    CounterpartMap<Sensor> sensors;
    CounterpartMap<CameraGroup> groups;
    CounterpartMap<CameraBase> cameras;
    CounterpartMap<MarkerBase> markers;
};

// Copies the chunk-level records in order of dependence: sensors and groups before the cameras
// that refer to them, cameras and markers before the scalebars that join them. Ti takes the
// source's coordinates to those of the merged chunk.
void copyChunkRecords(const Chunk& source, const matrix4d& Ti, bool joinMarkers, Chunk& merged,
                      Counterparts& maps) {
    for (const auto& from : source.sensors()) {
        const std::shared_ptr<Sensor> to = merged.addSensor();
        SignalsBlocked<Sensor> blocked(to);
        to->setResolution(from->width, from->height);
        to->setLabel(from->label());
        to->pixelWidth = from->pixelWidth;
        to->pixelHeight = from->pixelHeight;
        to->focalLength = from->focalLength;
        to->setType(from->type());  // clears a user calibration, so it comes before one
        to->fixed = from->fixed;
        if (from->userCalibrationSet)
            to->setUserCalibration(from->userCalibration);
        if (from->calibrationSet)
            to->setCalibration(from->adjustedCalibration);
        maps.sensors.set(from, to);
    }
    for (const auto& from : source.cameraGroups()) {
        const std::shared_ptr<CameraGroup> to = merged.addCameraGroup();
        SignalsBlocked<CameraGroup> blocked(to);
        to->setType(from->type());
        to->setLabel(from->label());
        to->setSelected(from->selected());
        maps.groups.set(from, to);
    }
    for (const auto& from : source.cameras()) {
        const std::shared_ptr<CameraBase> to = merged.addCamera();
        SignalsBlocked<CameraBase> blocked(to);
        // The copy has to point at the merged chunk's sensor, not the source's, hence the lookup;
        // a camera without a sensor stays without one. The group is handled alike.
        to->setSensor(from->sensor() ? maps.sensors.get(from->sensor()) : nullptr);
        to->setGroup(from->group() ? maps.groups.get(from->group()) : nullptr);
        to->setLabel(from->label());
        to->setOrientation(from->orientation());
        to->setEnabled(from->enabled());
        to->setSelected(from->selected());
        // The transform is first copied in the source's coordinates and then moved by Ti. A camera
        // that is not aligned has no position to move.
        if (from->aligned()) {
            to->setTransform(from->transform());
            to->applyTransform(Ti);
        }
        to->reference = from->reference;
        to->setMeta(from->meta() ? from->meta()->clone() : nullptr);
        maps.cameras.set(from, to);
    }
    for (const auto& from : source.markers()) {
        std::shared_ptr<MarkerBase> counterpart;
        // The first marker with an equal label is taken, including one added earlier from this
        // same source. It keeps its own selection and reference; those of the later marker are not
        // copied.
        if (joinMarkers) {
            const std::string label = from->label();
            for (const auto& existing : merged.markers()) {
                if (existing->label() == label) {
                    counterpart = existing;
                    break;
                }
            }
        }
        if (!counterpart) {
            counterpart = merged.addMarker();
            SignalsBlocked<MarkerBase> blocked(counterpart);
            counterpart->setSelected(from->selected());
            counterpart->setLabel(from->label());
            counterpart->reference = from->reference;
        }
        // Recorded for a joined marker too, so that scalebars and projections of this source reach
        // the shared one.
        maps.markers.set(from, counterpart);
    }
    for (const auto& from : source.scalebars()) {
        std::shared_ptr<ScalebarBase> to;
        const auto m0 = from->marker0() ? maps.markers.get(from->marker0()) : nullptr;
        const auto m1 = from->marker1() ? maps.markers.get(from->marker1()) : nullptr;
        const auto c0 = from->camera0() ? maps.cameras.get(from->camera0()) : nullptr;
        const auto c1 = from->camera1() ? maps.cameras.get(from->camera1()) : nullptr;
        // A scalebar is copied only when both of its ends have counterparts; otherwise to stays
        // null and the scalebar is left out.
        if (m0 && m1)
            to = merged.addMarkerScalebar(m0, m1);
        if (c0 && c1)
            to = merged.addCameraScalebar(c0, c1);
        if (to) {
            SignalsBlocked<ScalebarBase> blocked(to);
            to->setLabel(from->label());
            to->reference = from->reference;
        }
    }
}

// Fills one merged frame from one source frame. A frame's camera or marker leads by key to the
// source chunk's record, from there through maps to the merged record, and from that to the item
// in the target frame. A break at any link skips the item.
void copyFrameContents(const Chunk& sourceChunk, const Frame& source, const Frame& target,
                       const Counterparts& maps) {
    for (const auto& camera : source.cameras()) {
        const std::shared_ptr<CameraBase> base = maps.cameras.get(sourceChunk.camera(camera->key()));
        const std::shared_ptr<Camera> to = base ? target.camera(base->key()) : nullptr;
        if (to)
            to->copyImagesFrom(*camera);
    }
    for (const auto& marker : source.markers()) {
        // With joined markers several sources write to the same target marker. Their projections
        // add up, because each source camera was given a counterpart of its own.
        const std::shared_ptr<Marker> to =
            target.matchingMarker(maps.markers.get(sourceChunk.marker(marker->key())));
        if (!to)
            continue;
        for (const auto& camera : source.camerasByKeys(marker->cameraKeys())) {
            if (!marker->hasProjection(*camera))
                continue;
            const std::shared_ptr<Camera> onto =
                target.matchingCamera(maps.cameras.get(sourceChunk.camera(camera->key())));
            if (onto)
                to->setProjection(*onto, marker->projection(*camera));
        }
    }
}

// The joined tie points of frame k; null when no source gives a track.
std::shared_ptr<PointCloud> mergePointClouds(const Chunk& merged,
                                             const std::vector<std::shared_ptr<Chunk>>& sources,
                                             std::size_t k, const Counterparts& maps) {
    auto P = std::make_shared<PointCloud>();
    for (const auto& chunk : sources) {
        // Skips sources that cannot be placed and those with too few frames: a chunk of 2 frames
        // gives nothing for k = 2.
        if (!isComplete(*chunk) || chunk->frameCount() <= k)
            continue;
        std::shared_ptr<Frame> frame = chunk->frameAt(k);
        if (frame && !frame->isLoaded())
            frame->load();
        const std::shared_ptr<PointCloud> C = frame ? frame->pointCloud() : nullptr;
        if (!C)
            continue;
        // A working copy of the source's cloud, cloned part by part so that the source stays
        // unchanged. Projections and group points are entered under the merged chunk's keys, since
        // the source's keys could name other cameras there.
        PointCloud Q;
        if (const auto tracks = C->tracks())
            Q.setTracks(tracks->clone());
        if (const auto points = C->points())
            Q.setPoints(points->clone());
        for (const auto& camera : frame->camerasByKeys(C->cameraKeys())) {
            const auto counterpart = maps.cameras.get(chunk->camera(camera->key()));
            if (counterpart && C->hasProjections(camera->key()))
                Q.setProjections(counterpart->key(), C->projections(camera->key())->clone());
        }
        for (const auto& group : chunk->cameraGroupsByKeys(C->groupIds())) {
            const auto counterpart = maps.groups.get(group);
            const auto points = C->groupPoints(group->key());
            if (counterpart && points)
                Q.setGroupPoints(counterpart->key(), points->clone());
        }
        P->append(&Q, mergeMatrix(merged, *chunk));
    }
    // Null rather than an empty cloud, so that the caller leaves the merged frame without one.
    if (P->trackCount() == 0)
        return nullptr;
    // Brought up to date once, after the last append.
    P->updatePointCount();
    P->updateSelection();
    return P;
}

}  // namespace

// Counts the workspace's chunks, not those named in the chunks parameter.
bool TaskMergeChunks::isApplicableToDocument(const std::shared_ptr<Workspace>& workspace) const {
    return workspace && workspace->chunkCount() > 1;
}

const std::vector<TaskParamRow>& TaskMergeChunks::paramRows() const {
    using T = TaskMergeChunks;
    static const TaskParamRows rows = {
        param("merge_dense_clouds", &T::merge_dense_clouds),
        param("merge_models", &T::merge_models),
        param("merge_markers", &T::merge_markers),
        param("chunks", &T::chunks),
    };
    return rows;
}

bool TaskMergeChunks::applyToDocument(const std::shared_ptr<Workspace>& workspace,
                                      ProgressCallback* progress) {
    if (!workspace)
        return false;
    if (!isApplicableToDocument(workspace)) {
        std::cout << "too few chunks to merge" << std::endl;
        return false;
    }
    // An empty list of keys stands for the whole workspace.
    const std::vector<std::shared_ptr<Chunk>> sources =
        chunks.empty() ? workspace->chunks() : workspace->chunksByKeys(chunks);
    const auto holdsSomething = [](const std::shared_ptr<Chunk>& chunk) {
        return chunk->cameraCount() > 0 || chunk->markerCount() > 0 || chunk->scalebarCount() > 0 ||
               chunk->hasPointCloud() || chunk->hasDenseCloud() || chunk->hasModel();
    };
    // none_of is also true for an empty range, so keys that match no chunk end here. The calls of
    // sources.front() below rely on that.
    if (std::none_of(sources.begin(), sources.end(), holdsSomething)) {
        std::cout << "nothing to merge" << std::endl;
        return false;
    }

    const std::shared_ptr<Chunk> merged = Chunk::create();
    merged->setLabel("Merged Chunk");
    merged->setTransform(sources.front()->frameBase()->transform());
    merged->setCrs(sources.front()->crs());

    // The longest source decides: sources of 2 and 5 frames need 5. The loop below tops up
    // whatever number of frames a new chunk starts with.
    std::size_t n = 0;
    for (const auto& chunk : sources)
        n = std::max(n, chunk->frameCount());
    while (merged->frameCount() < n)
        merged->addFrame();

    if (merge_dense_clouds || merge_models) {
        ProgressCallbackAdaptor stage(progress, 0, 90, false);
        for (std::size_t m = 0; m < n; ++m) {
            // Each frame gets an equal share of the stage: with n = 4, frame 1 covers 25 to 50.
            ProgressCallbackAdaptor frameProgress(&stage, 100.0 * m / n, 100.0 * (m + 1) / n, false);
            // A first look at which data the sources hold for this frame, needed before the
            // progress can be divided. It also loads the frames that are not in memory.
            bool anyCloud = false, anyModel = false;
            for (const auto& chunk : sources) {
                if (chunk->frameCount() <= m)
                    continue;
                std::shared_ptr<Frame> frame = chunk->frameAt(m);
                if (frame && !frame->isLoaded())
                    frame->load();
                if (!frame)
                    continue;
                anyCloud |= frame->denseCloud() != nullptr;
                anyModel |= frame->model() != nullptr;
            }
            // d becomes the percentage at which dense clouds end and models begin. With both
            // present d = 100 and s = 200, so d ends as 50; with clouds only it stays 100, with
            // models only 0. The test of s avoids 0 / 0 when there is neither.
            double d = merge_dense_clouds && anyCloud ? 100 : 0;
            const double s = d + (merge_models && anyModel ? 100 : 0);
            if (s > 0)
                d = d * 100 / s;
            if (d > 0) {
                ProgressCallbackAdaptor part(&frameProgress, 0, d, false);
                mergeDenseClouds(merged, &part, sources, m);
            }
            if (merge_models && anyModel) {
                ProgressCallbackAdaptor part(&frameProgress, d, 100, false);
                mergeModels(merged, &part, sources, m);
            }
            frameProgress.progress(100);
        }
    }

    // The records, each frame's contents and the tie points: a report after each source's and
    // each frame's share, so that a cancel is heard between them; the merged chunk joins the
    // workspace only after the last.
    ProgressCallbackAdaptor records(progress, merge_dense_clouds || merge_models ? 90 : 0, 100, false);
    // One step for each source's records, each source frame's contents and each merged frame's tie
    // points. Sources of 3 and 1 frames with 3 merged frames give 2 + 4 + 3 = 9. The three loops
    // below call stepDone once per item, and a new loop has to be counted here for the end to stay
    // at 100.
    std::size_t steps = sources.size() + merged->frameCount(), done = 0;
    for (const auto& chunk : sources)
        steps += chunk->frameCount();
    const auto stepDone = [&] { records.progress(100.0 * double(++done) / double(steps)); };
    // Lives to the end of the function, so it covers the sorting and addChunk too.
    ChunkSignalBlocker blocked(*merged);
    const matrix4d Minv = invertMatrix4x4(merged->frameBase()->transform().matrix());
    Counterparts maps;
    for (const auto& chunk : sources) {
        matrix4d Ti;
        for (int i = 0; i < 4; ++i)
            Ti(i, i) = 1;
        // The source's transform leads out of its own coordinates, and Minv leads into the merged
        // chunk's. With pure scales of 6 for the source and 2 for the merged chunk, Ti scales by
        // 3. For a complete first source the product is the identity up to rounding, since the
        // merged chunk has its transform. Other sources without a full transform keep the identity
        // set above.
        if (isComplete(*chunk))
            Ti = multiplyMatrix4x4(Minv, chunk->frameBase()->transform().matrix());
        copyChunkRecords(*chunk, Ti, merge_markers, *merged, maps);
        stepDone();
    }
    for (const auto& chunk : sources) {
        const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
        for (std::size_t j = 0; j < frames.size(); ++j) {
            const std::shared_ptr<Frame> target = merged->frameAt(j);
            if (frames[j] && target)
                copyFrameContents(*chunk, *frames[j], *target, maps);
            stepDone();
        }
    }
    for (std::size_t k = 0; k < merged->frameCount(); ++k) {
        if (std::shared_ptr<PointCloud> cloud = mergePointClouds(*merged, sources, k, maps))
            merged->frameAt(k)->setPointCloud(cloud);
        stepDone();
    }

    // Sorting waits until all sources have added their records, so that labels from different
    // chunks fall into one order.
    merged->sortCamerasByLabel();
    merged->sortMarkersByLabel();
    merged->sortScalebarsByLabel();
    merged->resetRegion();
    return workspace->addChunk(merged);
}
