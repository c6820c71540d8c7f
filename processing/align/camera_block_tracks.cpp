/*
 * Carries tie-point tracks from the frames' point clouds into the flat tables of a camera block,
 * and triangulated coordinates back. Loading shifts each cloud's track numbers by the frame's
 * offset, passes the observations to the block frame by frame, and then merges stored coordinates
 * into the rebuilt points and lines; applying subtracts the offset again. The searches and merges
 * depend on ascending global ids, which is why frames are handled in offset order. Offsets are
 * computed anew on each call, so the clouds' track counts must not change between loading a block
 * and applying it.
 */
#include "processing/align/camera_block_tracks.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <set>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/elapsed.h"
#include "foundation/parallel_errors.h"

namespace {

// A frame's point cloud with the global id of its track 0 and its track count.
struct FrameCloud {
    std::shared_ptr<PointCloud> cloud;
    // Kept in 64 bits for the sums and comparisons, while observations store global ids in 32
    // bits, so the track counts of all frames together have to fit there.
    std::uint64_t offset = 0;
    std::uint64_t trackCount = 0;
};

// Lists the clouds with running offsets. Frames with 100 tracks, no cloud and 50 tracks give two
// entries, with offsets 0 and 100.
std::vector<FrameCloud> frameClouds(const Chunk& chunk) {
    std::vector<FrameCloud> clouds;
    std::uint64_t offset = 0;
    for (const auto& frame : chunk.frames()) {
        std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
        if (!cloud)
            continue;
        // Read before the cloud is moved into the list, since the local pointer is empty
        // afterwards.
        const std::uint64_t count = cloud->trackCount();
        clouds.push_back({std::move(cloud), offset, count});
        offset += count;
    }
    return clouds;
}

// The projections in one cloud of every block camera, or only of those whose keys are in
// onlyKeys, by global track id, appended to all in camera order whatever the workers' schedule.
void addFrameObservations(const CameraBlock& block, const FrameCloud& frame,
                          const std::set<std::int32_t>* onlyKeys, std::vector<BlockObservation>& all) {
    // An exception must not leave an OpenMP region, so each iteration catches its own, and the
    // stored one is rethrown after the loop.
    ParallelError error;
    const std::int64_t n = static_cast<std::int64_t>(block.cameras.size());
    // One list per camera lets the workers write without locking, and joining them by index makes
    // the result independent of thread timing.
    std::vector<std::vector<BlockObservation>> perCamera(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t i = 0; i < n; ++i) {
        // A parallel loop cannot be left with break, so after a failure the remaining iterations
        // pass through without work.
        if (error.failed())
            continue;
        if (onlyKeys != nullptr && onlyKeys->count(static_cast<std::int32_t>(block.cameras[i].key)) == 0)
            continue;
        try {
            std::vector<BlockObservation>& own = perCamera[static_cast<std::size_t>(i)];
            readCameraProjections(*frame.cloud, static_cast<std::int32_t>(block.cameras[i].key), own);
            // The reader fills in the camera key and the cloud's own track number. Both are
            // replaced by the block's numbering: with offset 100, track 7 of the camera at index 2
            // becomes camera 2, track 107.
            for (BlockObservation& o : own) {
                o.camera = static_cast<std::uint32_t>(i);
                o.track = static_cast<std::uint32_t>(frame.offset + o.track);
            }
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    }
    rethrowStoredError(error);
    // Starts from the current size because extendTracks passes a list that already holds earlier
    // observations.
    std::size_t total = all.size();
    for (const auto& own : perCamera)
        total += own.size();
    all.reserve(total);
    for (auto& own : perCamera) {
        all.insert(all.end(), own.begin(), own.end());
        // Swapping with an empty vector frees the memory at once, where clear() would keep the
        // capacity until the function ends.
        std::vector<BlockObservation>().swap(own);
    }
}

std::vector<BlockObservation> frameObservations(const CameraBlock& block, const FrameCloud& frame) {
    std::vector<BlockObservation> all;
    addFrameObservations(block, frame, nullptr, all);
    return all;
}

// Copies the leading observations of list (from position next on, ascending by global id) whose
// ids lie below bound into batch.
void takeBelow(const std::vector<BlockObservation>& list, std::size_t& next, std::uint64_t bound,
               std::vector<BlockObservation>& batch) {
    // The caller keeps next from frame to frame, so with ascending bounds each observation is
    // taken at most once and the list is walked only once overall.
    while (next < list.size() && list[next].track < bound)
        batch.push_back(list[next++]);
}

// These overloads let the templates below treat points and lines alike: three doubles, a position
// for a point and a direction for a line.
double* coordinatesOf(BlockPoint& point) {
    return point.position;
}
double* coordinatesOf(BlockLine& line) {
    return line.direction;
}
const double* coordinatesOf(const BlockPoint& point) {
    return point.position;
}
const double* coordinatesOf(const BlockLine& line) {
    return line.direction;
}

// The items (points or lines, ascending by track) whose global track ids belong to the frame.
template <class Item>
std::pair<std::size_t, std::size_t> frameRange(const std::vector<Item>& items, const CameraBlock& block,
                                               const FrameCloud& frame) {
    // An item refers to a row of block.tracks, and that row holds the global id. The binary search
    // therefore needs the ids to ascend along the items.
    const auto below = [&](std::uint64_t bound) {
        return [&block, bound](const Item& item) { return block.tracks[item.track] < bound; };
    };
    // The result is half open. With offset 100 and 50 tracks it covers ids 100 to 149; a frame
    // without items gives two equal indices.
    const auto first = std::partition_point(items.begin(), items.end(), below(frame.offset));
    const auto last = std::partition_point(first, items.end(), below(frame.offset + frame.trackCount));
    return {static_cast<std::size_t>(first - items.begin()), static_cast<std::size_t>(last - items.begin())};
}

// Indices of the frame's points, ascending.
std::vector<std::size_t> framePoints(const CameraBlock& block, const FrameCloud& frame) {
    // Spelled out as a list, although the range is contiguous, so that points go through the same
    // merge as the lines of a station, whose indices may have gaps.
    const auto range = frameRange(block.points, block, frame);
    std::vector<std::size_t> indices(range.second - range.first);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = range.first + i;
    return indices;
}

// Lines of the frame by station, each list ascending by track.
std::map<std::uint32_t, std::vector<std::size_t>> frameLinesByStation(const CameraBlock& block,
                                                                      const FrameCloud& frame) {
    std::map<std::uint32_t, std::vector<std::size_t>> byStation;
    const auto range = frameRange(block.lines, block, frame);
    // Lines with a station index out of range are skipped, because the callers use that index to
    // look up the group key.
    for (std::size_t i = range.first; i < range.second; ++i)
        if (block.lines[i].station < block.stations.size())
            byStation[block.lines[i].station].push_back(i);
    return byStation;
}

// One forward merge of the stored records against the items of the frame (ascending global ids):
// each valid stored record gives its coordinates to the item of the same id. Items are only the
// frame's own, so a record whose track lies past the frame's count matches nothing.
template <class Item>
void takeStoredCoordinates(const PointCloud::Points& stored, const FrameCloud& frame,
                           const std::vector<std::uint32_t>& tracks, std::vector<Item>& items,
                           const std::vector<std::size_t>& order) {
    std::size_t next = 0;
    for (const PointCloudPoint& record : stored.records()) {
        if (!(record.flags & PointCloud::Valid))
            continue;
        const std::uint64_t id = frame.offset + record.track;
        // With offset 100, items 102, 105 and 107 and stored tracks 2, 5 and 9, the first two
        // records match; the third has id 109, moves past 107 and ends the merge.
        while (next < order.size() && tracks[items[order[next]].track] < id)
            ++next;
        if (next == order.size())
            return;
        Item& item = items[order[next]];
        // Reached when the stored track has no item in the block, or when a record is out of order
        // and its item was already passed. After a match next stays in place, so a second record
        // for the same track overwrites the first.
        if (tracks[item.track] != id)
            continue;
        double* xyz = coordinatesOf(item);
        xyz[0] = record.x;
        xyz[1] = record.y;
        xyz[2] = record.z;
        item.flags |= kBlockValid;
    }
}

void loadFrameCoordinates(CameraBlock& block, const FrameCloud& frame) {
    if (const std::shared_ptr<PointCloud::Points> stored = frame.cloud->points()) {
        takeStoredCoordinates(*stored, frame, block.tracks, block.points, framePoints(block, frame));
    }
    // Line coordinates are stored per station group, so each station's lines are merged with their
    // own group's records; a group without stored points leaves its lines as they were.
    for (const auto& entry : frameLinesByStation(block, frame)) {
        const std::shared_ptr<PointCloud::Points> stored =
            frame.cloud->groupPoints(block.stations[entry.first].groupKey);
        if (stored)
            takeStoredCoordinates(*stored, frame, block.tracks, block.lines, entry.second);
    }
}

// The valid items in the frame's numbering: single precision, flags exactly Valid.
template <class Item>
std::shared_ptr<PointCloud::Points> validRecords(const CameraBlock& block, const std::vector<Item>& items,
                                                 const std::vector<std::size_t>& order,
                                                 const FrameCloud& frame) {
    auto records = std::make_shared<PointCloud::Points>();
    // Follows the ascending order of the indices, so the records come out in the track order that
    // takeStoredCoordinates needs at the next load.
    for (const std::size_t i : order) {
        const Item& item = items[i];
        if (!(item.flags & kBlockValid))
            continue;
        const double* xyz = coordinatesOf(item);
        PointCloudPoint record;
        record.x = static_cast<float>(xyz[0]);
        record.y = static_cast<float>(xyz[1]);
        record.z = static_cast<float>(xyz[2]);
        record.flags = PointCloud::Valid;
        // Undoes the shift made on loading: global id 107 in a frame with offset 100 is track 7
        // again.
        record.track = static_cast<std::uint32_t>(block.tracks[item.track] - frame.offset);
        records->records().push_back(record);
    }
    return records;
}

void applyFrame(const CameraBlock& block, const FrameCloud& frame) {
    PointCloud& cloud = *frame.cloud;
    // All groups are cleared first, since a group that has no valid line now would otherwise keep
    // its old points.
    for (const std::int32_t group : cloud.groupIds())
        cloud.removeGroupPoints(group);

    // Set even when the list is empty, so points from an earlier run do not survive.
    cloud.setPoints(validRecords(block, block.points, framePoints(block, frame), frame));

    for (const auto& entry : frameLinesByStation(block, frame)) {
        const auto records = validRecords(block, block.lines, entry.second, frame);
        if (!records->records().empty())
            cloud.setGroupPoints(block.stations[entry.first].groupKey, records);
    }
    // The count is taken once the new points are in place, and the signal comes last so that
    // receivers find the finished cloud.
    cloud.updatePointCount();
    cloud.emitModified();
}

}  // namespace

void readCameraProjections(const PointCloud& pointCloud, std::int32_t cameraKey,
                           std::vector<BlockObservation>& observations) {
    // Cleared before the early returns, so a camera without usable projections never leaves the
    // previous contents behind.
    observations.clear();
    if (!pointCloud.hasProjections(cameraKey))
        return;
    const std::shared_ptr<PointCloud::Projections> projections = pointCloud.projections(cameraKey);
    if (!projections || !projections->isLoaded())
        return;
    observations.reserve(projections->records().size());
    for (const PointCloudProjection& p : projections->records())
        observations.push_back({static_cast<std::uint32_t>(cameraKey), p.track, p.x, p.y});
}

void loadTracks(CameraBlock& block, const std::shared_ptr<Chunk>& chunk) {
    block.tracks.clear();
    // An empty track table still has one entry in ofs, a single 0. The reset comes before the
    // chunk check, so a missing chunk leaves an empty block and not an old one.
    block.ofs.assign(1, 0);
    block.obs.clear();
    block.fre.clear();
    block.points.clear();
    block.lines.clear();
    if (!chunk)
        return;
    for (const FrameCloud& frame : frameClouds(*chunk)) {
        std::vector<BlockObservation> batch = frameObservations(block, frame);
        block.addObservations(batch);
    }
}

void loadPoints(CameraBlock& block, const std::shared_ptr<Chunk>& chunk) {
    // The order matters: rebuildPoints works from the track table, and the stored coordinates need
    // the rebuilt items to land in.
    loadTracks(block, chunk);
    block.rebuildPoints();
    if (!chunk)
        return;
    for (const FrameCloud& frame : frameClouds(*chunk))
        loadFrameCoordinates(block, frame);
}

void extendTracks(CameraBlock& block, const std::shared_ptr<Chunk>& chunk,
                  const std::set<std::int32_t>& cameraKeys) {
    if (!chunk)
        return;
    // The tracked observations by global id; the single ones hold it already.
    std::vector<BlockObservation> tracked = std::move(block.obs);
    std::vector<BlockObservation> single = std::move(block.fre);
    // A vector that was moved from has no guaranteed contents, so both are cleared explicitly
    // before they are filled again.
    block.obs.clear();
    block.fre.clear();
    // Turns table rows into global ids, which has to happen before block.tracks is cleared. With
    // tracks {4, 9}, an observation of row 1 gets id 9. A row outside the table gets the largest
    // id, which sorts after the others.
    for (BlockObservation& o : tracked)
        o.track = o.track < block.tracks.size() ? block.tracks[o.track] : UINT32_MAX;
    block.tracks.clear();
    block.ofs.assign(1, 0);
    std::size_t nextTracked = 0, nextSingle = 0;
    std::vector<BlockObservation> batch;
    for (const FrameCloud& frame : frameClouds(*chunk)) {
        const std::uint64_t end = frame.offset + frame.trackCount;
        // Observations already in the block and new projections of the same frame must reach
        // addObservations together; a track with one old and one new observation could not be
        // recognised as tracked otherwise.
        takeBelow(tracked, nextTracked, end, batch);
        takeBelow(single, nextSingle, end, batch);

        auto start = std::chrono::steady_clock::now();
        // Adds the projections of each listed camera without checking for earlier ones, so a key
        // whose observations are already in the block would put them into the batch twice.
        addFrameObservations(block, frame, &cameraKeys, batch);
        std::cout << "projections loaded in " << secondsSince(start) << " sec" << std::endl;

        start = std::chrono::steady_clock::now();
        block.addObservations(batch);
        std::cout << "tracks initialized in " << secondsSince(start) << " sec" << std::endl;
    }
}

void applyPoints(const CameraBlock& block, const std::shared_ptr<Chunk>& chunk) {
    // The time is printed even without a chunk, when nothing is written.
    const auto start = std::chrono::steady_clock::now();
    if (chunk)
        for (const FrameCloud& frame : frameClouds(*chunk))
            applyFrame(block, frame);
    std::cout << "coordinates applied in " << secondsSince(start) << " sec" << std::endl;
}
