/*
 * Counts how many tie-point tracks each pair of cameras shares, and cuts a set of cameras into
 * blocks along such counts. The two public functions are separate steps joined only by the pair
 * table, which the caller carries from the counting to the grouping. Inside both, a camera is
 * known by its position in the list from camerasByKeys, because positions index dense n × n
 * tables; they turn back into camera keys only on output. Memory therefore grows with the square
 * of the number of selected cameras.
 */
#include "processing/align/camera_grouping.h"

#include <algorithm>
#include <map>
#include <utility>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "processing/sfm/camera_graph.h"

namespace {

// Adds one frame's common tracks to the n × n counters: every ordered pair of projections of one
// track from two different cameras counts once.
void countFrameMatches(const Frame& frame, const std::vector<std::shared_ptr<CameraBase>>& cameras,
                       std::vector<std::int32_t>& counters, ProgressCallback& progress) {
    const std::shared_ptr<PointCloud> cloud = frame.pointCloud();
    if (!cloud)
        return;
    // Holds positions in cameras rather than camera keys, so that the second member can index the
    // counters directly.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // (track, camera position)
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const std::shared_ptr<Camera> camera = frame.matchingCamera(cameras[i]);
        if (!cloud->hasProjections(camera))
            continue;
        const std::shared_ptr<PointCloud::Projections> projections = cloud->projections(camera);
        if (!projections)
            continue;
        for (const PointCloudProjection& p : projections->records())
            seen.emplace_back(p.track, static_cast<std::uint32_t>(i));
        progress.progress(50.0 * double(i + 1) / double(cameras.size()));
    }
    // Sorting puts all sightings of one track side by side, which the run search below depends on.
    // Repeated sightings by one camera are kept and count again.
    std::sort(seen.begin(), seen.end());
    const std::size_t n = cameras.size();
    std::size_t tracks = 0;
    for (std::size_t first = 0; first < seen.size();) {
        std::size_t last = first + 1;
        while (last < seen.size() && seen[last].first == seen[first].first)
            ++last;
        // A run with camera positions 0, 0, 1 adds 2 to row 0, column 1 and 2 to row 1, column 0,
        // while the diagonal stays 0. The table is thus symmetric, and the caller can read one
        // half of it.
        for (std::size_t a = first; a < last; ++a)
            for (std::size_t b = first; b < last; ++b)
                if (seen[a].second != seen[b].second)
                    ++counters[seen[a].second * n + seen[b].second];
        first = last;
        if (++tracks % kTracksPerReport == 0)
            progress.progress(50.0 + 50.0 * double(first) / double(seen.size()));
    }
}

// The station parts of the first partition: single cameras first in camera order, then one part
// per station group by ascending group key, each in camera order.
VertexGroups stationParts(const std::vector<std::shared_ptr<CameraBase>>& cameras) {
    VertexGroups parts;
    // The ordered map yields the stations by ascending group key, whatever the order in which
    // their cameras turn up.
    std::map<std::int32_t, VertexGroup> stations;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const std::shared_ptr<CameraGroup> group = cameras[i]->group();
        if (group && group->type() == CameraGroup::Station)
            stations[group->key()].push_back(i);
        else
            parts.push_back({i});
    }
    for (auto& station : stations)
        parts.push_back(std::move(station.second));
    return parts;
}

}  // namespace

void countCameraMatches(const std::shared_ptr<Chunk>& chunk, const std::set<std::int32_t>& cameraKeys,
                        MatchCounts& matchCounts, ProgressCallback* progress) {
    matchCounts.clear();
    if (!chunk)
        return;
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->camerasByKeys(cameraKeys);
    const std::size_t n = cameras.size();
    std::vector<std::int32_t> counters(n * n, 0);
    // A frame that cannot be read from the project contributes nothing.
    const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // Each frame gets an equal share of the range: with two frames, the second reports within
        // 50 to 100.
        ProgressCallbackAdaptor share(progress, 100.0 * double(f) / double(frames.size()),
                                      100.0 * double(f + 1) / double(frames.size()), false);
        if (frames[f] && frames[f]->load())
            countFrameMatches(*frames[f], cameras, counters, share);
    }
    // Only the upper half is read, as the lower one repeats it. Pairs without a common track get
    // no entry, so a missing pair means zero.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (counters[i * n + j] != 0) {
                // The smaller key goes first whatever the order of the list; groupCameras builds
                // its lookup key the same way, and would miss entries otherwise.
                const std::int32_t a = cameras[i]->key(), b = cameras[j]->key();
                matchCounts[{std::min(a, b), std::max(a, b)}] = counters[i * n + j];
            }
}

void groupCameras(const std::shared_ptr<Chunk>& chunk, const std::set<std::int32_t>& cameraKeys,
                  const MatchCounts& matchCounts, std::vector<std::set<std::int32_t>>& groups,
                  ProgressCallback* progress) {
    groups.clear();
    if (!chunk)
        return;
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->camerasByKeys(cameraKeys);
    const std::size_t n = cameras.size();
    // Zero stands for no link, so pairs missing from matchCounts need no handling. Each weight
    // found is written to both halves to keep the matrix symmetric.
    std::vector<std::int32_t> weights(n * n, 0);
    ProgressCallbackAdaptor links(progress, 0, 50, false);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const std::int32_t a = cameras[i]->key(), b = cameras[j]->key();
            const auto found = matchCounts.find({std::min(a, b), std::max(a, b)});
            if (found != matchCounts.end())
                weights[i * n + j] = weights[j * n + i] = found->second;
        }
        links.progress(100.0 * double(i + 1) / double(n));
    }
    CameraPartition partition;
    partition.init(n, weights);
    if (chunk->cameraGroupCount() != 0) {
        const VertexGroups parts = stationParts(cameras);
        // Fewer parts than cameras means that some station holds at least two of them: 15 cameras
        // with one station of five give 11 parts. With equal counts every part is a single camera,
        // and no regrouping is done.
        if (parts.size() < n)
            partition.regroup(parts);
    }
    ProgressCallbackAdaptor merging(progress, 50, 100, false);
    coarsenPartition(partition, n, &merging);
    for (const VertexGroup& part : partition.groups()) {
        std::set<std::int32_t> keys;
        // Parts hold positions in cameras, so this list must stay unchanged from the filling of
        // the weights to here.
        for (const std::uint64_t i : part)
            keys.insert(cameras[i]->key());
        groups.push_back(std::move(keys));
    }
}
