/*
 * Picks the cameras to match against a reference camera and prepares each pair for stereo:
 * rectified poses, cropped grids and a disparity range. countSharedPoints fills the map of shared
 * tie points that selectPairs later reads, so it has to run first. selectPairs filters the
 * candidates by those counts, gathers the points both cameras see, passes them to buildPair for
 * the geometry, and finally drops pairs of too small an angle. These methods are const, take
 * region and thresholds from settings and write to their output arguments; the OpenCL engine made
 * by init plays no part in them.
 */
#include "processing/dense/depth_device_context.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/tie_points/point_cloud.h"
#include "processing/dense/pair_range_estimator.h"
#include "processing/dense/stereo/stereo_ocl.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A vector shorter than 1e-20 comes back as the default vector, which avoids dividing by a
// vanishing length.
vector3d unitOrZero(const vector3d& v) {
    const double n = std::sqrt(dot(v, v));
    return n < 1e-20 ? vector3d() : (1.0 / n) * v;
}

// Smaller key first, so (7, 3) and (3, 7) reach the same map entry. Both the writing and the
// reading of SharedPointMap go through here.
std::pair<int32_t, int32_t> keyPair(int32_t a, int32_t b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

bool insideRegion(const Region& region, const vector3d& p) {
    return region.isNull() || region.contains(p);
}

}  // namespace

void dropNarrowPairs(std::vector<StereoPair>& pairs) {
    double largest = 0;
    for (const auto& p : pairs)
        largest = std::max(largest, p.angle);
    const double limit = std::min(0.1 * largest, 0.017453292519943295);
    pairs.erase(
        std::remove_if(pairs.begin(), pairs.end(), [&](const StereoPair& p) { return p.angle < limit; }),
        pairs.end());
}

DepthDeviceContext::DepthDeviceContext() = default;

DepthDeviceContext::~DepthDeviceContext() {
    // The own cache is emptied while the engine is still held. The shared cache is not touched
    // here.
    ownCache.clear();
    engine.reset();
}

bool DepthDeviceContext::init(cl_platform_id platform, cl_device_id device) {
    engine = std::make_shared<StereoOCL>();
    if (engine->init(platform, device, nullptr, false))
        return true;
    // A failed init leaves engine null, so a half-initialised one is never kept.
    engine.reset();
    return false;
}

void DepthDeviceContext::useSharedCache(ImageCache* cache) {
    sharedCache = cache;
    settings.preloadPhotos = true;
}

// Samples per busy second; 0 until some busy time has been recorded, which also avoids the
// division by zero.
float DepthDeviceContext::performance() const {
    return busySeconds == 0 ? 0.0f : static_cast<float>(static_cast<double>(sampleCount) / busySeconds);
}

std::vector<std::shared_ptr<CameraBase>> DepthDeviceContext::camerasSeeingRegion(
    const std::vector<std::shared_ptr<CameraBase>>& cameras) const {
    std::vector<std::shared_ptr<CameraBase>> kept;
    for (const auto& camera : cameras)
        if (camera && (settings.region.isNull() || camera->seesRegion(settings.region)))
            kept.push_back(camera);
    return kept;
}

void DepthDeviceContext::countSharedPoints(const Frame& frame, const std::set<int32_t>& keys,
                                           SharedPointMap& shared) const {
    // Cleared before the early returns, so a frame without a point cloud or points yields an empty
    // map, not old counts.
    shared.clear();
    const std::vector<std::shared_ptr<Camera>> cameras = frame.camerasByKeys(keys);
    const auto n = static_cast<int64_t>(cameras.size());
    const std::shared_ptr<PointCloud> cloud = frame.pointCloud();
    if (!cloud)
        return;
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    if (!points)
        return;
    // Indexed by track: 1 when the track has a valid point inside the region. Projections of other
    // tracks are not counted below.
    std::vector<char> usable(cloud->trackCount(), 0);
    for (const auto& p : points->records()) {
        if (!(p.flags & PointCloud::Valid) || p.track >= usable.size())
            continue;
        if (!insideRegion(settings.region, vector3d(p.x, p.y, p.z)))
            continue;
        usable[p.track] = 1;
    }
    std::vector<std::shared_ptr<PointCloud::Projections>> projections(static_cast<size_t>(n));
#pragma omp parallel for schedule(dynamic)
    // Each iteration writes only its own slot, so the threads need no lock.
    for (int64_t i = 0; i < n; ++i)
        projections[static_cast<size_t>(i)] = cloud->projections(cameras[static_cast<size_t>(i)]->key());

    std::vector<std::pair<uint32_t, int32_t>> entries;
    for (int64_t i = 0; i < n; ++i) {
        const auto& list = projections[static_cast<size_t>(i)];
        if (!list)
            continue;
        for (const auto& pr : list->records())
            if (pr.track < usable.size() && usable[pr.track])
                entries.emplace_back(pr.track, static_cast<int32_t>(i));
    }
    // Sorting by track, then camera index, puts all sightings of one track in a single run, which
    // the next loop takes as a group.
    std::sort(entries.begin(), entries.end());
    std::vector<int32_t> counts(static_cast<size_t>(n * n), 0);
    for (size_t begin = 0; begin < entries.size();) {
        size_t end = begin;
        while (end < entries.size() && entries[end].first == entries[begin].first)
            ++end;
        // Adds one for each ordered pair of different cameras in the run: a track seen by cameras
        // 0, 2 and 3 makes six increments, two for each unordered pair. The table is therefore
        // symmetric, and reading its upper half is enough.
        for (size_t a = begin; a < end; ++a)
            for (size_t b = begin; b < end; ++b)
                if (entries[a].second != entries[b].second)
                    ++counts[static_cast<size_t>(entries[a].second * n + entries[b].second)];
        begin = end;
    }
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = i + 1; j < n; ++j) {
            const int32_t c = counts[static_cast<size_t>(i * n + j)];
            // Pairs with nothing in common get no entry; selectPairs sees them as -1.
            if (c != 0)
                shared[keyPair(cameras[static_cast<size_t>(i)]->key(),
                               cameras[static_cast<size_t>(j)]->key())] = c;
        }
}

// False means that an input or a camera's projections are missing; true may still come with an
// empty list, when no common track passes the checks.
bool DepthDeviceContext::commonTiePoints(const CameraBase* a, const CameraBase* b, const Frame& frame,
                                         std::vector<vector3f>& out, const TrackTable& tracks) const {
    out.clear();
    const std::shared_ptr<PointCloud> cloud = frame.pointCloud();
    if (!a || !b || !cloud || !cloud->hasProjections(a->key()) || !cloud->hasProjections(b->key()))
        return false;
    const auto pa = cloud->projections(a->key());
    const auto pb = cloud->projections(b->key());
    if (!pa || !pb || pa->records().empty() || pb->records().empty())
        return false;
    const auto& ra = pa->records();
    const auto& rb = pb->records();
    // Merges the two lists in one pass. k only moves forward, so both must be in ascending track
    // order or matches are lost. With tracks 2, 5, 9 against 5, 7, 9, track 2 finds no partner, 5
    // matches, and 9 matches after 7 is skipped.
    size_t k = 0;
    for (const auto& p : ra) {
        while (k < rb.size() && rb[k].track < p.track)
            ++k;
        if (k == rb.size())
            break;
        if (rb[k].track != p.track || p.track >= tracks.size() || !tracks[p.track].valid)
            continue;
        const TrackEntry& e = tracks[p.track];
        if (!insideRegion(settings.region, vector3d(e.x, e.y, e.z)))
            continue;
        out.push_back({e.x, e.y, e.z});
    }
    return true;
}

// A null region limits markers no more than it limits cameras and tie points.
bool DepthDeviceContext::commonMarkerPoints(const Frame& frame, const CameraBase* a, const CameraBase* b,
                                            std::vector<vector3f>& out) const {
    out.clear();
    if (!a || !b)
        return false;
    for (const auto& marker : frame.markers()) {
        if (!marker->hasProjectionByKey(a->key()) || !marker->hasProjectionByKey(b->key()))
            continue;
        vector3d p;
        if (!marker->triangulate(p) || !insideRegion(settings.region, p))
            continue;
        out.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
    }
    // True with an empty list means no common marker in the region; selectPairs then falls back on
    // the tie point thresholds.
    return true;
}

bool DepthDeviceContext::selectPairs(const Frame& frame,
                                     const std::vector<std::shared_ptr<CameraBase>>& candidates,
                                     const std::shared_ptr<CameraBase>& reference, DepthWorkItem& item,
                                     PairRangeEstimator& estimator, const SharedPointMap& shared,
                                     const TrackTable& tracks) const {
    item.key = reference->key();
    item.pairs.clear();
    if (!frame.pointCloud())
        return false;
    const auto countWith = [&](const CameraBase& c) {
        const auto it = shared.find(keyPair(reference->key(), c.key()));
        return it == shared.end() ? -1 : it->second;
    };
    int32_t best = 0;
    for (const auto& c : candidates)
        if (c && c->key() != reference->key())
            best = std::max(best, countWith(*c));
    // A candidate needs a tenth of the best count, rounded down, and at least minSharedPoints: a
    // best of 237 with a minimum of 10 gives 23.
    const int32_t threshold = std::max(best / 10, settings.minSharedPoints);

    std::vector<vector3f> markers, points;
    for (const auto& c : candidates) {
        if (!c || c->key() == reference->key())
            continue;
        markers.clear();
        points.clear();
        if (settings.useMarkers)
            commonMarkerPoints(frame, reference.get(), c.get(), markers);
        // A common marker lets a pair past both count thresholds, but not past commonTiePoints,
        // which still requires projections in both cameras.
        if (markers.empty()) {
            const int32_t count = countWith(*c);
            if (count < 0 || count < threshold)
                continue;
        }
        if (!commonTiePoints(reference.get(), c.get(), frame, points, tracks))
            continue;
        // Checked again because this list comes from the track table, which may hold fewer usable
        // points than were counted in shared.
        if (markers.empty() && static_cast<int64_t>(points.size()) < threshold)
            continue;
        StereoPair pair;
        pair.firstKey = reference->key();
        pair.secondKey = c->key();
        if (!buildPair(reference.get(), c.get(), points, markers, pair, estimator))
            continue;
        item.pairs.push_back(pair);
    }
    dropNarrowPairs(item.pairs);
    return true;
}

// Returns false when the pair can't be used; pair is written only at the end, after every check
// has passed.
bool DepthDeviceContext::buildPair(const CameraBase* first, const CameraBase* second,
                                   const std::vector<vector3f>& tiePoints,
                                   const std::vector<vector3f>& markerPoints, StereoPair& pair,
                                   PairRangeEstimator& estimator) const {
    if (!first || !second)
        return false;
    const Calibration cr = first->calibration(), cc = second->calibration();
    const vector3d c1 = first->center(), c2 = second->center();
    const vector3d baseline = c2 - c1;
    if (dot(baseline, baseline) < 1e-20)
        return false;
    const double alpha = estimator.maxParallaxAngle(c1, c2, tiePoints, markerPoints);
    const double meanFocal = ((cc.fx + cc.fy) / 2 + (cr.fx + cr.fy) / 2) / 2;
    // Angle times focal length is roughly the parallax in pixels. At a mean focal length of 2000,
    // pairs below 0.005 rad are refused.
    if (alpha * meanFocal < 10)
        return false;

    const matrix4d& T1 = first->transform();
    const matrix4d& T2 = second->transform();
    const vector3d x = unitOrZero(baseline);
    const vector3d z1 = unitOrZero({T1(0, 2), T1(1, 2), T1(2, 2)});
    const vector3d z2 = unitOrZero({T2(0, 2), T2(1, 2), T2(2, 2)});
    // x runs along the baseline and y is perpendicular to it and to the summed viewing axes. z = x
    // × y is then the part of the mean viewing direction across the baseline, so both cameras
    // share one rotation that faces the scene.
    const vector3d y = unitOrZero(cross(z1 + z2, x));
    const vector3d z = cross(x, y);
    matrix4d pose1, pose2;
    for (int r = 0; r < 3; ++r) {
        pose1(r, 0) = pose2(r, 0) = x[r];
        pose1(r, 1) = pose2(r, 1) = y[r];
        pose1(r, 2) = pose2(r, 2) = z[r];
        pose1(r, 3) = c1[r];
        pose2(r, 3) = c2[r];
    }
    pose1(3, 3) = pose2(3, 3) = 1;

    // K columns span half a turn and 2K rows a full one, at K / pi pixels per radian, close to the
    // photos' own resolution over downscale. A mean focal length of 1000 at downscale 1 gives K =
    // 3141 and fx of about 999.8.
    const auto K = static_cast<uint64_t>(std::trunc(kPi * meanFocal / settings.downscale));
    CorrectedCalibration grid;
    grid.type = Calibration::TransverseSpherical;
    grid.width = K;
    grid.height = 2 * K;
    grid.fx = grid.fy = 2.0 * static_cast<double>(K) / (2 * kPi);
    grid.cx = static_cast<double>(K) / 2;
    grid.cy = static_cast<double>(K);
    grid.distortionLimit = 1e9;
    CorrectedCalibration g1 = grid, g2 = grid;
    // Has to come before the range estimate, whose boxes and offset are taken in the pixels of
    // these grids.
    if (settings.optimizeRange)
        estimator.optimizeRectification(pose1, pose2, g1, g2, tiePoints, markerPoints);

    IntBox box1, box2;
    int32_t offset = 0, count = 0;
    if (!estimator.estimateDisparityRange(*first, *second, pose1, pose2, g1, g2, tiePoints, markerPoints,
                                          box1, box2, offset, count))
        return false;
    if (!(box1.x0 < box1.x1 && box1.y0 < box1.y1 && box2.x0 < box2.x1 && box2.y0 < box2.y1) || count <= 0)
        return false;
    // Both crops get the wider box's width, with box ends counted as inside. A start too near the
    // right edge is moved left: in a grid 3141 wide, boxes 100..1099 and 2500..3140 give W = 1000,
    // left1 = 100 and left2 = 2141.
    const int64_t W = std::max<int64_t>(int64_t(box1.x1) - box1.x0 + 1, int64_t(box2.x1) - box2.x0 + 1);
    const auto fullWidth = static_cast<int64_t>(g1.width);
    const int64_t left1 = std::min<int64_t>(box1.x0, fullWidth - W);
    const int64_t left2 = std::min<int64_t>(box2.x0, fullWidth - W);
    const int64_t H = int64_t(box1.y1) - box1.y0 + 1;
    for (CorrectedCalibration* g : {&g1, &g2}) {
        g->width = static_cast<uint64_t>(W);
        g->height = static_cast<uint64_t>(H);
        // Both images take their rows from the first box, so that equal row numbers still mean the
        // same epipolar line.
        g->cy -= box1.y0;
    }
    g1.cx -= static_cast<double>(left1);
    g2.cx -= static_cast<double>(left2);

    pair.firstKey = first->key();
    pair.secondKey = second->key();
    pair.firstPose = pose1;
    pair.secondPose = pose2;
    pair.firstCalibration = g1;
    pair.secondCalibration = g2;
    pair.width = static_cast<int32_t>(W);
    pair.height = static_cast<int32_t>(H);
    // Disparity is first column minus second, so cropping shifts it by left2 - left1: an offset of
    // 50 with the starts 100 and 2141 becomes 2091.
    pair.disparityOffset = static_cast<int32_t>(offset + left2 - left1);
    pair.disparityCount = count;
    pair.angle = alpha;
    return true;
}
