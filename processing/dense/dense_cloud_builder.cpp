/*
 * Builds a dense point cloud from per-camera depth maps. selectCameras records the view pyramids
 * and averages the pixel footprint into resolution_, and splitVolume needs both to cut the region
 * into tiles. For a tile, the depth images and weights are preloaded into caches, each camera's
 * map is checked against its neighbours by warping and voting, and the surviving samples are fused
 * and merged into the result. A depth of 0 means no measurement throughout. Exceptions inside
 * parallel loops are stored and rethrown afterwards, since none may leave an OpenMP region, and a
 * progress report may throw to cancel.
 */
#include "processing/dense/dense_cloud_builder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "document/frame.h"
#include "document/image_operations/depth_image.h"
#include "document/image_operations/image_warp.h"
#include "document/images/stored_images.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "foundation/elapsed.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "processing/dense/convex_sets.h"
#include "processing/dense/heard_blocks.h"
#include "processing/dense/point_accumulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// A tile's progress: its depth maps filtered camera by camera, then the samples gathered camera
// by camera (the filtering's last camera and the gathering take about as long as the rest).
constexpr double kFilteringShare = 70;
// Within the gathering, the cameras' samples; the fusion's finishing passes the rest.
constexpr double kSampleShare = 80;

vector3d apply(const matrix3d& M, const vector3d& v) {
    vector3d r;
    transformVector3(M, v, false, r);
    return r;
}

std::vector<ConvexPoint> convexPoints(const std::vector<vector3d>& points) {
    std::vector<ConvexPoint> out;
    out.reserve(points.size());
    for (const auto& p : points)
        out.push_back({p.x, p.y, p.z});
    return out;
}

// A frame calibration without distortion is the plain pinhole model.
Calibration plainPinholeWhenUndistorted(Calibration c) {
    // The type decides the path in warpBlock, which projects directly when both cameras are
    // Pinhole. The test is for exact zeros, so a map with even a tiny coefficient keeps the Frame
    // type and its general projection.
    if (c.type == Calibration::Frame && c.k1 == 0 && c.k2 == 0 && c.k3 == 0 && c.k4 == 0 && c.p1 == 0 &&
        c.p2 == 0)
        c.type = Calibration::Pinhole;
    return c;
}

bool usable(const CameraBase& base) {
    return base.hasSensor() && base.aligned();
}

// The region's axis-aligned bounds over its eight corners.
box3d regionBounds(const Region& region) {
    // The region can be rotated, so its size alone does not bound it: a unit box turned by 45
    // degrees about z spans about 1.414 in x and y.
    box3d b = box3d::empty();
    for (const vector3d& c : boxCorners(region))
        for (int a = 0; a < 3; ++a) {
            b.min[a] = std::min(b.min[a], c[a]);
            b.max[a] = std::max(b.max[a], c[a]);
        }
    return b;
}

// The zero vector stands for "no normal": pixelNormal returns it where it cannot measure one, and
// voteDepths drops such a candidate.
bool isZero(const vector3f& v) {
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

vector3f normalised(const vector3d& v) {
    const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A vector this short has no usable direction, and dividing by its length could give
    // infinities; the zero vector tells the caller so.
    if (len < 1e-20)
        return {0.0f, 0.0f, 0.0f};
    return {static_cast<float>(v.x / len), static_cast<float>(v.y / len), static_cast<float>(v.z / len)};
}

// Outside the image the result is 0, the same as a missing depth, so pixelNormal needs no border
// test of its own.
float sampleAt(const DepthImage& d, int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= static_cast<int64_t>(d.width) || y >= static_cast<int64_t>(d.height))
        return 0.0f;
    return d.data[y * static_cast<int64_t>(d.width) + x];
}

// The normal at (x, y) of depth image d from its four neighbours along the rays of the positions
// (x + 1.5, y + 0.5), (x + 0.5, y - 0.5), (x - 0.5, y + 0.5), (x + 0.5, y + 1.5) rotated by R;
// zero at a border or next to a missing depth.
vector3f pixelNormal(const DepthImage& d, const Calibration& c, const matrix3d& R, int64_t x, int64_t y) {
    const float right = sampleAt(d, x + 1, y), up = sampleAt(d, x, y - 1), left = sampleAt(d, x - 1, y),
                down = sampleAt(d, x, y + 1);
    // Written as a negated "all greater than 0" so that a NaN depth is refused together with zero
    // and negative ones.
    if (!(right > 0.0f && up > 0.0f && left > 0.0f && down > 0.0f))
        return {0.0f, 0.0f, 0.0f};
    const double cx = static_cast<double>(x) + 0.5, cy = static_cast<double>(y) + 0.5;
    const vector3d r = apply(R, c.unproject(cx + 1.0, cy)), u = apply(R, c.unproject(cx, cy - 1.0)),
                   l = apply(R, c.unproject(cx - 1.0, cy)), dn = apply(R, c.unproject(cx, cy + 1.0));
    // The order of the two differences makes the normal point back to the camera. For a flat wall
    // facing an unrotated camera, right minus left runs along +x and up minus down along -y, and
    // their cross product runs along -z.
    return normalised(cross(double(right) * r - double(left) * l, double(up) * u - double(down) * dn));
}

}  // namespace

// ---- View volumes ----

CameraVolume::CameraVolume() {
    // The rectangle starts inverted, with its minimum above its maximum, so it holds no pixel
    // until it is filled in.
    const float big = std::numeric_limits<float>::max();
    xMin = yMin = big;
    xMax = yMax = -big;
}

// Reduces a depth map to the bounding rectangle of its measured pixels and its greatest depth,
// which is all that the overlap tests need. A map without any measured pixel still returns true,
// but its maxDepth is 0, and both intersection tests return on that before they touch the
// rectangle.
bool CameraVolume::fromDepthImage(CameraVolume& volume, const DepthImage* image) {
    if (!image)
        return false;
    double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0, deepest = 0;
    for (uint64_t i = 0; i < image->height && image->data; ++i) {
        const float* row = image->data + i * image->width;
        for (uint64_t j = 0; j < image->width; ++j) {
            const float d = row[j];
            if (d == 0.0f)
                continue;
            // The rectangle is kept in pixel edges, not indices: pixel j covers j to j + 1.
            // Measured columns 10 to 19 therefore give xMin 10 and xMax 20.
            x0 = std::min(x0, double(j)), y0 = std::min(y0, double(i));
            x1 = std::max(x1, double(j + 1)), y1 = std::max(y1, double(i + 1));
            deepest = std::max(deepest, double(d));
        }
    }
    volume.xMin = static_cast<float>(x0), volume.yMin = static_cast<float>(y0);
    volume.xMax = static_cast<float>(x1), volume.yMax = static_cast<float>(y1);
    volume.maxDepth = static_cast<float>(deepest);
    volume.transform = image->transform;
    volume.calibration = static_cast<const Calibration&>(image->camera);
    return true;
}

// Returns five points in world space: the camera centre and the four rectangle corners pushed out
// to the greatest depth. Their hull is the view pyramid. The corners go through the camera matrix
// alone, so lens distortion does not shape the pyramid.
std::vector<vector3d> CameraVolume::frustumPoints() const {
    const matrix4d& T = transform;
    std::vector<vector3d> out;
    out.push_back({T(0, 3) / T(3, 3), T(1, 3) / T(3, 3), T(2, 3) / T(3, 3)});
    const matrix3d Kinv = invertMatrix3x3(calibration.cameraMatrix());
    const double corners[4][2] = {{xMin, yMin}, {xMin, yMax}, {xMax, yMin}, {xMax, yMax}};
    for (const auto& c : corners) {
        // The ray is scaled so that its z equals maxDepth. With a focal length of 1000, a
        // principal point at x = 500 and a depth of 10, the corner at x = 0 lands at -5 in camera
        // space.
        const vector3d q = double(maxDepth) * apply(Kinv, vector3d{c[0], c[1], 1.0});
        out.push_back(transformPointProjective(T, q));
    }
    return out;
}

// The bits of k choose the side on each axis of the box, as half sizes: k = 5 is +x, -y, +z. The
// half sizes are rotated before the centre is added, so the order of corners follows the box's own
// axes, not the world's.
std::vector<vector3d> boxCorners(const Region& box) {
    std::vector<vector3d> out;
    for (int k = 0; k < 8; ++k) {
        const vector3d h{(k & 1 ? 0.5 : -0.5) * box.size.x, (k & 2 ? 0.5 : -0.5) * box.size.y,
                         (k & 4 ? 0.5 : -0.5) * box.size.z};
        out.push_back(box.center + apply(box.rotation, h));
    }
    return out;
}

// A depth map without a valid pixel has no pyramid and meets nothing.
bool CameraVolume::intersectsBox(const Region& box) const {
    if (maxDepth == 0.0f)
        return false;
    return convexSetsIntersect(convexPoints(frustumPoints()), convexPoints(boxCorners(box)));
}

// The pyramids may overlap anywhere, also outside the region being built, so two cameras can be
// neighbours without sharing a point of it. A map without a measured pixel has no neighbours.
bool CameraVolume::intersects(const CameraVolume& other) const {
    if (maxDepth == 0.0f || other.maxDepth == 0.0f)
        return false;
    return convexSetsIntersect(convexPoints(frustumPoints()), convexPoints(other.frustumPoints()));
}

// Adds up, over the measured pixels that fall inside the box, how wide one pixel is in world units
// at its depth. The totals are added to the caller's sum and count, so selectCameras can form one
// mean over many cameras in which each pixel counts equally.
void accumulateFootprint(const DepthImage& image, const Region& box, double& sum, uint64_t& count) {
    const double s = matrixScale(image.transform);
    const double f = (image.camera.fx + image.camera.fy) / 2.0;
    const matrix3d Kinv = invertMatrix3x3(image.camera.cameraMatrix());
    double localSum = 0;
    uint64_t localCount = 0;
    for (uint64_t i = 0; i < image.height && image.data; ++i)
        for (uint64_t j = 0; j < image.width; ++j) {
            const double d = image.data[i * image.width + j];
            if (d == 0.0)
                continue;
            // Frame depth maps are unprojected with the camera matrix alone.
            const vector3d q = image.camera.type == Calibration::Frame
                                   ? apply(Kinv, vector3d{(j + 0.5) * d, (i + 0.5) * d, d})
                                   : d * image.camera.unproject(j + 0.5, i + 0.5);
            if (box.contains(transformPointProjective(image.transform, q))) {
                ++localCount;
                // With a transform scale of 1 and a focal length of 1000 pixels, a pixel at depth
                // 5 is 0.005 wide.
                localSum += s / f * d;
            }
        }
    sum += localSum;
    count += localCount;
}

// ---- Builder state and selections ----

DenseCloudBuilder::DenseCloudBuilder() {
    // Ones on the diagonal keep the region on the world axes until a rotation is given.
    region.rotation(0, 0) = region.rotation(1, 1) = region.rotation(2, 2) = 1.0;
}

// The spacing of the fused points. Density is a percentage of points per area, which grows with
// the inverse square of the spacing, hence the square root: 100 gives resolution_ itself, 25 gives
// twice that and 400 half of it.
double DenseCloudBuilder::cellSize() const {
    // The negated comparison also catches NaN, which would pass a test for "density <= 0".
    if (!(density > 0.0) || !std::isfinite(density))
        throw std::invalid_argument("dense cloud: the density must be a positive percentage");
    return resolution_ / std::sqrt(density / 100.0);
}

// Fills volumes with the pyramids of the cameras whose depth map reaches into the region, and sets
// resolution_ as a side effect. Cameras without a sensor, alignment or map are passed over
// quietly, while a map that should be there and cannot be used ends the run with an exception.
bool DenseCloudBuilder::selectCameras(const Frame& frame, const DepthMaps* depthMaps, CameraVolumes& volumes,
                                      ProgressCallback* progress) {
    volumes.clear();
    const auto cameras = frame.camerasByKeys(frame.enabledCameraKeys());
    const auto start = Clock::now();
    const int64_t n = static_cast<int64_t>(cameras.size());
    // Per-camera footprint totals, summed in camera order after the loop: the same resolution
    // at any thread count.
    std::vector<double> sums(cameras.size(), 0.0);
    std::vector<uint64_t> counts(cameras.size(), 0);
    // Maps that are there but do not read: the build refuses them rather than use fewer cameras.
    std::vector<char> unreadable(cameras.size(), 0);
    // Cameras whose stored map the open left out: a cloud from the others would lack their part.
    std::vector<char> leftOut(cameras.size(), 0);
    int64_t done = 0;
    ParallelError error;
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t k = 0; k < n; ++k) {
        // An OpenMP loop cannot be left with break, so after a failure the remaining cameras are
        // skipped one by one.
        if (error.failed())
            continue;
        try {
            const Camera& camera = *cameras[k];
            const CameraBase& base = *camera.base();
            // These tests cost little and come first, so that a map is not decoded for a camera
            // that cannot contribute.
            if (!usable(base) || !base.seesRegion(region) || !depthMaps)
                continue;
            if (depthMaps->wasLeftOut(camera.key())) {
                leftOut[size_t(k)] = 1;
                continue;
            }
            const auto map = depthMaps->depthMap(camera.key());
            if (!map)
                continue;
            std::unique_ptr<image<float>> decoded(map->decodeImage());
            // Data that is present but does not decode is marked and raised after the loop. A
            // loaded map with empty data is no error: it falls to the next test and the camera is
            // passed over.
            if (!map->loaded || (!map->data.empty() && (!decoded || !decoded->data))) {
                unreadable[size_t(k)] = 1;
                continue;
            }
            if (!decoded || !decoded->data || decoded->channels != 1)
                continue;
            std::vector<float> compact;
            float* pixels = decoded->data;
            // The depth image is read as one run of width x height samples, so rows with padding
            // are copied together first. The buffer is declared outside this block because its
            // samples are still read further down.
            if (decoded->stride != decoded->width) {
                compact.resize(decoded->width * decoded->height);
                for (uint64_t i = 0; i < decoded->height; ++i)
                    std::memcpy(&compact[i * decoded->width], decoded->row(i),
                                decoded->width * sizeof(float));
                pixels = compact.data();
            }
            DepthImage wrapped(decoded->width, decoded->height, pixels);
            wrapped.transform = base.transform();
            wrapped.camera = CorrectedCalibration(map->calibration);
            CameraVolume volume;
            CameraVolume::fromDepthImage(volume, &wrapped);
            if (!volume.intersectsBox(region))
                continue;
            // Each iteration writes just its own slot of sums and counts, so no lock is needed.
            // Adding to one shared total here would make the rounding depend on which thread
            // finished first.
            accumulateFootprint(wrapped, region, sums[k], counts[k]);
            // A cancel may not leave the critical section (its lock would stay held): it is
            // raised once outside.
            std::exception_ptr heard;
#pragma omp critical
            {
                ++done;
                // Inserting into the shared map changes its structure, so it has to stay inside
                // the critical section along with the counter.
                volumes[static_cast<uint32_t>(camera.key())] = volume;
                try {
                    if (progress)
                        progress->progress(100.0 * double(done) / double(n));
                } catch (...) {
                    heard = std::current_exception();
                }
            }
            if (heard)
                std::rethrow_exception(heard);
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    }
    rethrowStoredError(error);
    // Raised after the loop and in camera order, so that with several bad maps the same camera is
    // named on every run, whichever thread met one first.
    for (size_t k = 0; k < cameras.size(); ++k) {
        if (unreadable[k])
            throw std::runtime_error("can't read the depth map of camera " + cameras[k]->label() +
                                     ": its data does not decode");
        if (leftOut[k])
            throw std::runtime_error("can't read the depth map of camera " + cameras[k]->label() +
                                     ": it was left out when the project opened");
    }
    // Cameras that were passed over do not raise the counter, so the loop may end well short of
    // 100.
    if (progress)
        progress->progress(100.0);
    double sum = 0;
    uint64_t count = 0;
    for (size_t k = 0; k < cameras.size(); ++k)
        sum += sums[k], count += counts[k];
    std::cout << "selected " << volumes.size() << " cameras in " << secondsSince(start) << " sec"
              << std::endl;
    // The mean pixel width over all samples inside the region. Without a sample it is 0, which
    // makes splitVolume return no tiles and build return false.
    resolution_ = count ? sum / double(count) : sum;
    return true;
}

// Cuts the region into equal boxes of roughly 4096 cells a side, so that one tile's working data
// stays bounded. It needs the volumes and the resolution from selectCameras, and a tile that no
// camera sees is left out of the list.
void DenseCloudBuilder::splitVolume(const Frame& frame, std::vector<Region>& tiles) {
    tiles.clear();
    // A resolution of 0 would make the cell size 0 and the divisions below meaningless.
    if (cameraVolumes_.empty() || resolution_ == 0.0)
        return;
    const double cell = cellSize();
    uint64_t cells[3], counts[3];
    for (int a = 0; a < 3; ++a) {
        cells[a] = static_cast<uint64_t>(region.size[a] / cell);
        // Rounds to the nearest number of tiles, with at least one. 1000 cells give 3048 / 4096 =
        // 0, raised to 1; 6143 cells still give one tile; 6144 give two of 3072 each.
        counts[a] = std::max<uint64_t>(1, (cells[a] + 2048) / 4096);
    }
    std::cout << "working volume: " << cells[0] << "x" << cells[1] << "x" << cells[2] << std::endl;
    std::cout << "tiles: " << counts[0] << "x" << counts[1] << "x" << counts[2] << std::endl;
    for (uint64_t iz = 0; iz < counts[2]; ++iz)
        for (uint64_t iy = 0; iy < counts[1]; ++iy)
            for (uint64_t ix = 0; ix < counts[0]; ++ix) {
                Region tile = region;
                const uint64_t index[3] = {ix, iy, iz};
                vector3d offset;
                for (int a = 0; a < 3; ++a) {
                    tile.size[a] = region.size[a] / double(counts[a]);
                    // Centres the row of tiles on the region: two tiles get offsets of -0.5 and
                    // +0.5 tile sizes, three get -1, 0 and +1.
                    offset[a] = (double(index[a]) - double(counts[a] - 1) / 2.0) * tile.size[a];
                }
                // The offset is measured along the region's own axes and has to be rotated before
                // it is added to the centre. The tile keeps the region's rotation from the copy
                // above.
                tile.center = region.center + apply(region.rotation, offset);
                if (!tileCameras(frame, tile).empty())
                    tiles.push_back(tile);
            }
}

// Picks, from the cameras that selectCameras kept, those whose pyramid meets the box. splitVolume
// uses it to drop empty tiles, and buildTile calls it again to get the keys it works with, so both
// see the same choice.
std::set<int32_t> DenseCloudBuilder::tileCameras(const Frame& frame, const Region& box) const {
    std::set<int32_t> keys;
    for (const auto& entry : cameraVolumes_)
        keys.insert(static_cast<int32_t>(entry.first));
    std::set<int32_t> result;
    for (const auto& camera : frame.camerasByKeys(keys)) {
        const CameraBase& base = *camera->base();
        if (!usable(base) || !base.seesRegion(box))
            continue;
        // The keys were taken from cameraVolumes_ just above, so the lookup finds an entry for
        // each of them.
        if (cameraVolumes_.at(static_cast<uint32_t>(camera->key())).intersectsBox(box))
            result.insert(camera->key());
    }
    return result;
}

// Collects the cameras of the list whose pyramid overlaps the reference's. The pairs are tested in
// parallel, and the list is then assembled on one thread. A reference without a volume gets an
// empty list and still counts as success.
bool DenseCloudBuilder::neighbourCameras(const std::vector<std::shared_ptr<Camera>>& cameras,
                                         const Camera& reference,
                                         std::vector<std::shared_ptr<Camera>>& neighbours) const {
    neighbours.clear();
    const auto found = cameraVolumes_.find(static_cast<uint32_t>(reference.key()));
    if (found == cameraVolumes_.end())
        return true;
    const CameraVolume& ref = found->second;
    const int64_t n = static_cast<int64_t>(cameras.size());
    // One char per camera, not vector<bool>: that packs several flags into one byte, and threads
    // setting neighbouring flags would race.
    std::vector<char> chosen(cameras.size(), 0);
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t k = 0; k < n; ++k) {
        if (cameras[k]->key() == reference.key())
            continue;
        const auto volume = cameraVolumes_.find(static_cast<uint32_t>(cameras[k]->key()));
        chosen[k] = volume != cameraVolumes_.end() && volume->second.intersects(ref);
    }
    // In list order, so that the vote sums its views in the same order at any thread count.
    for (int64_t k = 0; k < n; ++k)
        if (chosen[k])
            neighbours.push_back(cameras[k]);
    return true;
}

// ---- Depth images and weights ----

std::shared_ptr<DepthImage> DenseCloudBuilder::depthImage(const Camera& camera) const {
    // The cache is read here but not filled; preloadData does that once its parallel loop is over.
    // A stored null is a hit too, so a camera whose map could not be used is not decoded again for
    // the same tile.
    const auto cached = depthCache_.find(camera.key());
    if (cached != depthCache_.end())
        return cached->second;
    if (!camera.photo() || !depthMaps_)
        return nullptr;
    const auto map = depthMaps_->depthMap(camera.key());
    if (!map)
        return nullptr;
    std::unique_ptr<image<float>> decoded(map->decodeImage());
    if (!decoded || !decoded->data || decoded->channels != 1)
        return nullptr;
    auto out = std::make_shared<DepthImage>(decoded->width, decoded->height);
    // Copied row by row because the decoded image may have padding after each row, while the depth
    // image is addressed by its width alone.
    for (uint64_t i = 0; i < decoded->height; ++i)
        std::memcpy(out->data + i * decoded->width, decoded->row(i), decoded->width * sizeof(float));
    out->transform = camera.base()->transform();
    Calibration c = map->calibration;
    // The size is set to that of the decoded map, so the bounds that project and unproject are
    // checked against are those of the samples themselves.
    c.width = decoded->width, c.height = decoded->height;
    out->camera = CorrectedCalibration(plainPinholeWhenUndistorted(c));
    return out;
}

// Returns how much each depth pixel counts in the vote. A cached entry wins over the depth
// argument, even when the entry is null, so the argument matters just for a camera that was not
// preloaded. Without a depth image there are no weights either.
std::shared_ptr<image<float>> DenseCloudBuilder::borderWeights(const Camera& camera,
                                                               const DepthImage* depth) const {
    const auto cached = weightCache_.find(camera.key());
    if (cached != weightCache_.end())
        return cached->second;
    if (!depth || !depth->data)
        return nullptr;
    auto weights = std::make_shared<image<float>>(depth->width, depth->height, 1);
    depth->borderWeights(weights->data, true);
    return weights;
}

// Decodes the depth maps and weights of one tile's cameras in parallel. depthMaps_ must be set
// before this is called, since depthImage reads from it. After an error nothing is cached, as the
// exception is rethrown before the maps are filled.
void DenseCloudBuilder::preloadData(const Frame& frame, const std::set<int32_t>& keys,
                                    ProgressCallback* progress) {
    const auto cameras = frame.camerasByKeys(keys);
    std::cout << "preloading data... " << std::flush;
    const auto start = Clock::now();
    // Cached entries are dropped first so that every camera is decoded afresh for this tile.
    depthCache_.clear();
    weightCache_.clear();
    const size_t n = cameras.size();
    std::vector<std::shared_ptr<DepthImage>> depths(n);
    std::vector<std::shared_ptr<image<float>>> weights(n);
    ParallelError error;
    // A tile's maps take a second to decode on one thread: a report a camera.
    const std::function<void()> heard =
        progress ? std::function<void()>([progress] { progress->progress(0); }) : nullptr;
    // The threads look into the caches, which stay unchanged during the loop, and write to
    // separate slots of the two vectors. The caches are filled below on one thread, because
    // inserting while others search would be a race.
    dense_detail::forBlocksHeard(static_cast<int64_t>(n), heard, [&](int64_t k) {
        if (error.failed())
            return;
        try {
            depths[k] = depthImage(*cameras[k]);
            weights[k] = borderWeights(*cameras[k], depths[k].get());
        } catch (const std::exception& e) {
            depths[k].reset(), weights[k].reset();
            reportException(error, e);
        } catch (...) {
            depths[k].reset(), weights[k].reset();
            reportUnknownException(error);
        }
    });
    rethrowStoredError(error);
    for (size_t k = 0; k < n; ++k) {
        // Null results are stored as well and mark the camera as tried.
        depthCache_[cameras[k]->key()] = depths[k];
        weightCache_[cameras[k]->key()] = weights[k];
    }
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
}

// ---- The multi-view filter ----

namespace {

// Depth and weight of one target pixel in one 64-bit word, so that the depth test and the write
// are a single compare-and-swap.
uint64_t pack(float depth, float weight) {
    // memcpy takes over the bits of a float without breaking the aliasing rules. The depth fills
    // the upper half: depth 1.0 with weight 0.5 becomes 0x3F8000003F000000.
    uint32_t d, w;
    std::memcpy(&d, &depth, 4);
    std::memcpy(&w, &weight, 4);
    return (uint64_t(d) << 32) | w;
}

void unpack(uint64_t word, float& depth, float& weight) {
    const uint32_t d = static_cast<uint32_t>(word >> 32), w = static_cast<uint32_t>(word);
    std::memcpy(&depth, &d, 4);
    std::memcpy(&weight, &w, 4);
}

// The nearer depth wins, an empty pixel always loses; of equal depths the larger weight wins, so
// that the surviving pair does not depend on the order of the writes.
void writeNearest(std::atomic<uint64_t>& cell, float depth, float weight) {
    const uint64_t wanted = pack(depth, weight);
    // Relaxed order is enough, because the word holds the whole result and no other memory is
    // published through it.
    uint64_t current = cell.load(std::memory_order_relaxed);
    for (;;) {
        float d, w;
        unpack(current, d, w);
        // Over a cell holding depth 2.0 and weight 0.3, a write of (2.0, 0.5) replaces it, while
        // (2.5, 0.9) is dropped in spite of its larger weight.
        if (!(d == 0.0f || depth < d || (depth == d && weight > w)))
            return;
        // When the exchange fails, current receives the value another thread stored, and the loop
        // judges against that. The weak form may also fail for no reason, which costs just one
        // more round.
        if (cell.compare_exchange_weak(current, wanted, std::memory_order_relaxed))
            return;
    }
}

// A corner in target image coordinates where whole numbers are pixel centres; z is its depth seen
// from the target and w its weight.
struct WarpVertex {
    double x, y, z, w;
};

// A view of the packed target pixels, row after row without padding. It does not own the cells.
struct TargetGrid {
    uint64_t width, height;
    std::atomic<uint64_t>* cells;
};

// Fills the pixels whose centres the triangle covers, interpolating depth and weight and keeping
// the nearest value per pixel. The corners are sorted by y first, so that a is the topmost and c
// the lowest, which the row bounds and edge choices below depend on.
void rasteriseTriangle(WarpVertex a, WarpVertex b, WarpVertex c, const TargetGrid& target) {
    if (a.y > b.y)
        std::swap(a, b);
    if (b.y > c.y)
        std::swap(b, c);
    if (a.y > b.y)
        std::swap(a, b);
    // Rows run from just after a.y up to and including c.y: 1.3 to 4.6 covers rows 2, 3 and 4. A
    // row exactly on a border shared by two triangles thus belongs to the upper one. Corners come
    // from pixel positions of at least 0 less one half, so the sum is positive and the cast rounds
    // down.
    const int64_t top = static_cast<int64_t>(a.y + 1), middle = static_cast<int64_t>(b.y + 1),
                  bottom = static_cast<int64_t>(c.y + 1);
    const double area2 = (c.x - a.x) * (b.y - a.y) - (c.y - a.y) * (b.x - a.x);
    // No row centre is crossed, or the corners lie on one line. The second test also protects the
    // divisions below, as denom is area2 with the opposite sign.
    if (top == bottom || area2 == 0.0)
        return;
    // Depth and weight are planar in image coordinates.
    const double denom = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    // zx and zy are the changes of depth per pixel to the right and down. For corners (0, 0), (4,
    // 0) and (0, 4) with depths 2, 4 and 2, zx is 0.5 and zy is 0. wx and wy do the same for the
    // weight.
    const double zx = ((b.z - a.z) * (c.y - a.y) - (c.z - a.z) * (b.y - a.y)) / denom;
    const double zy = ((c.z - a.z) * (b.x - a.x) - (b.z - a.z) * (c.x - a.x)) / denom;
    const double wx = ((b.w - a.w) * (c.y - a.y) - (c.w - a.w) * (b.y - a.y)) / denom;
    const double wy = ((c.w - a.w) * (b.x - a.x) - (b.w - a.w) * (c.x - a.x)) / denom;
    auto edgeX = [](const WarpVertex& p, const WarpVertex& q, double y) {
        return p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y);
    };
    const int64_t W = static_cast<int64_t>(target.width), H = static_cast<int64_t>(target.height);
    for (int64_t y = std::max<int64_t>(top, 0); y < std::min<int64_t>(bottom, H); ++y) {
        const double yy = static_cast<double>(y);
        // One side of the row lies on the long edge from a to c, the other on the short edge that
        // spans this row. Which of them is left is settled by the min and max below.
        const double xa = edgeX(a, c, yy);
        // The choice also keeps edgeX from dividing by zero: a row before middle lies below a.y
        // and not below b.y, so a and b differ in y, and a later row separates b and c in the same
        // way.
        const double xb = y < middle ? edgeX(a, b, yy) : edgeX(b, c, yy);
        // The same half-open rule as for the rows, cut to the image: edges at 3.2 and 7.0 fill
        // pixels 4 to 7. Two triangles with a common edge neither leave a gap nor fill a pixel
        // twice along it.
        const int64_t x0 = std::max<int64_t>(0, static_cast<int64_t>(std::min(xa, xb) + 1));
        const int64_t x1 = std::min<int64_t>(W, static_cast<int64_t>(std::max(xa, xb) + 1));
        for (int64_t x = x0; x < x1; ++x) {
            const double dx = double(x) - a.x, dy = yy - a.y;
            writeNearest(target.cells[y * W + x], static_cast<float>(a.z + zx * dx + zy * dy),
                         static_cast<float>(a.w + wx * dx + wy * dy));
        }
    }
}

// One source pixel carried over to the target: its position and depth there, and its point p in
// the source camera's space. A z of 0 marks a pixel that was missing or could not be projected.
struct GridEntry {
    double px = 0, py = 0, z = 0;
    vector3d p;
    float weight = 0;
};

// Warps one block of the source depth map into the target view. First each pixel becomes a grid
// entry with its projected position, then each 2 x 2 group of entries is drawn as up to two
// triangles, so that the target is covered without holes even where it sees the surface more
// closely. The end columns and rows are exclusive, and grid is scratch space refilled on each
// call.
void warpBlock(const DepthImage& S, const image<float>& SW, const DepthImage& T, const TargetGrid& target,
               uint64_t col0, uint64_t col1, uint64_t row0, uint64_t row1, std::vector<GridEntry>& grid) {
    // Takes a point from the source camera's space to the world and from there into the target
    // camera's space.
    const matrix4d M = multiplyMatrix4x4(invertMatrix4x4(T.transform), S.transform);
    const bool pinholes = S.camera.type == Calibration::Pinhole && T.camera.type == Calibration::Pinhole;
    matrix3d A;
    vector3d t;
    if (pinholes) {
        matrix4d rigid = M;
        const matrix3d R = rotationWithoutScale(M);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                A(r, c) = R(r, c);
        t = {rigid(0, 3) / rigid(3, 3), rigid(1, 3) / rigid(3, 3), rigid(2, 3) / rigid(3, 3)};
    }
    const uint64_t bw = col1 - col0, bh = row1 - row0;
    grid.assign(bw * bh, GridEntry());
    // For types 0 to 3 a depth is the z coordinate; for the others it is the distance from the
    // camera centre. The stored value has to follow the target's kind to be comparable with the
    // target's own depths.
    const bool frameTarget = T.camera.type >= 0 && T.camera.type <= 3;
    for (uint64_t row = row0; row < row1; ++row)
        for (uint64_t col = col0; col < col1; ++col) {
            const float d = S.data[row * S.width + col];
            if (d == 0.0f)
                continue;
            const vector3d p = double(d) * S.camera.unproject(col + 0.5, row + 0.5);
            double px, py, z;
            if (pinholes) {
                const vector3d q = apply(A, p) + t;
                // A point beside or behind the target camera has no image there, and dividing by
                // its z would mirror it into the picture. The negated form refuses NaN too.
                if (!(q.z > 0))
                    continue;
                px = (T.camera.fx * q.x + T.camera.skew * q.y) / q.z + T.camera.cx;
                py = T.camera.fy * q.y / q.z + T.camera.cy;
                z = q.z;
            } else {
                const vector3d q = transformPointProjective(M, p);
                const ImagePoint pixel = T.camera.project(q);
                px = pixel.u, py = pixel.v;
                z = frameTarget ? q.z : std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
            }
            // A pixel that lands outside the target keeps its empty entry, so the triangles that
            // would use it are not drawn.
            if (!(px >= 0 && px <= double(T.width) && py >= 0 && py <= double(T.height)))
                continue;
            GridEntry& e = grid[(row - row0) * bw + (col - col0)];
            e.px = px, e.py = py, e.z = z, e.p = p;
            e.weight = SW.data[row * SW.stride + col];
        }
    const double W = double(T.width), H = double(T.height);
    auto triangle = [&](const GridEntry& ea, const GridEntry& eb, const GridEntry& ec) {
        // m is the triangle's centre seen from the source camera and n its normal, so e is the
        // product of both lengths and the cosine between the viewing ray and the normal. Comparing
        // squares avoids the roots; 0.0025 is a cosine of 0.05, about 87 degrees off the normal.
        const vector3d m = 0.33333334 * (ea.p + eb.p + ec.p);
        const vector3d n = cross(eb.p - ea.p, ec.p - ea.p);
        const double e = -(m.x * n.x + m.y * n.y + m.z * n.z);
        const double mm = m.x * m.x + m.y * m.y + m.z * m.z, nn = n.x * n.x + n.y * n.y + n.z * n.z;
        // Faces away from the source, or is seen at a grazing angle (cosine² below 0.0025).
        if (e < 0 || mm * nn * 0.0025 > e * e)
            return;
        // Projected positions have pixel centres at one half, while the rasteriser expects them at
        // whole numbers: 10.5 becomes 10.
        const WarpVertex va{ea.px - 0.5, ea.py - 0.5, ea.z, ea.weight},
            vb{eb.px - 0.5, eb.py - 0.5, eb.z, eb.weight}, vc{ec.px - 0.5, ec.py - 0.5, ec.z, ec.weight};
        const double minX = std::min({va.x, vb.x, vc.x}), maxX = std::max({va.x, vb.x, vc.x});
        const double minY = std::min({va.y, vb.y, vc.y}), maxY = std::max({va.y, vb.y, vc.y});
        if (minX > W || minY > H || maxX < 0 || maxY < 0)
            return;
        // Stretched over a depth jump.
        if (maxX - minX > W / 4 || maxY - minY > H / 4)
            return;
        // Drops triangles that the target sees from behind or edge on. Corners listed as tl, bl,
        // tr at (0, 0), (0, 1), (1, 0) give -1 and are drawn; mirrored in the target they would
        // give +1.
        if ((vc.y - va.y) * (vb.x - va.x) - (vc.x - va.x) * (vb.y - va.y) >= 0)
            return;
        rasteriseTriangle(va, vb, vc, target);
    };
    // The bounds are written as r + 1 < bh because the sizes are unsigned, and bh - 1 would wrap
    // round for an empty block.
    for (uint64_t r = 0; r + 1 < bh; ++r)
        for (uint64_t c = 0; c + 1 < bw; ++c) {
            const GridEntry &tl = grid[r * bw + c], &tr = grid[r * bw + c + 1], &bl = grid[(r + 1) * bw + c],
                            &br = grid[(r + 1) * bw + c + 1];
            const bool vTl = tl.z != 0, vTr = tr.z != 0, vBl = bl.z != 0, vBr = br.z != 0;
            const int valid = vTl + vTr + vBl + vBr;
            if (valid == 4) {
                // Splits the square along the diagonal with the smaller depth difference. With
                // depths 1, 1, 1 and 5 at br, the cut runs from bl to tr, so the jump stays in one
                // triangle and the other keeps the flat surface.
                if (std::fabs(tl.z - br.z) > std::fabs(tr.z - bl.z)) {
                    triangle(tl, bl, tr);
                    triangle(tr, bl, br);
                } else {
                    triangle(tl, br, tr);
                    triangle(tl, bl, br);
                }
            } else if (valid == 3) {
                // One missing corner leaves one triangle. Its corners go round in the same sense
                // as those above, which both facing tests in the lambda rely on; a changed order
                // would silently drop the triangle.
                if (!vTr)
                    triangle(tl, bl, br);
                else if (!vBl)
                    triangle(tl, br, tr);
                else if (!vTl)
                    triangle(tr, bl, br);
                else
                    triangle(tl, bl, tr);
            }
        }
}

}  // namespace

// Draws each neighbour's depth map as the reference camera would see it, into the target of the
// same index. Index 0 is the reference itself and is left alone. The four lists must have the same
// length and order, and the targets must hold their starting values, normally zeros, because the
// nearest-depth test begins from them.
bool warpNeighbourDepths(const std::vector<std::shared_ptr<DepthImage>>& sources,
                         const std::vector<std::shared_ptr<image<float>>>& sourceWeights,
                         const std::vector<std::shared_ptr<DepthImage>>& targets,
                         const std::vector<std::shared_ptr<image<float>>>& targetWeights,
                         const std::function<void()>& heard, int64_t pixelsPerReport) {
    struct Item {
        size_t view;
        uint64_t col0, col1, row0, row1;
    };
    std::vector<Item> items;
    // Slot 0 stays null, as no block is made for view 0.
    std::vector<std::unique_ptr<std::atomic<uint64_t>[]>> cells(sources.size());
    for (size_t i = 1; i < sources.size(); ++i) {
        if (heard && i > 1)
            heard();
        const DepthImage& S = *sources[i];
        const DepthImage& T = *targets[i];
        const uint64_t n = T.width * T.height;
        cells[i].reset(new std::atomic<uint64_t>[n]);
        for (uint64_t k = 0; k < n; ++k)
            cells[i][k].store(pack(T.data[k], targetWeights[i]->data[k]), std::memory_order_relaxed);
        // 32 x 32 blocks stepping by 31: neighbouring blocks share a row or column, so every 2 x 2
        // cell lies wholly in one block.
        const uint64_t bx = (S.width + 29) / 31, by = (S.height + 29) / 31;
        // A width of 63 gives two blocks, columns 0 to 31 and 31 to 62; a width of 100 gives four,
        // the last covering 93 to 99. A width of 1 gives none, since it holds no 2 x 2 cell.
        for (uint64_t y = 0; y < by; ++y)
            for (uint64_t x = 0; x < bx; ++x)
                items.push_back({i, 31 * x, std::min<uint64_t>(S.width, 31 * x + 32), 31 * y,
                                 std::min<uint64_t>(S.height, 31 * y + 32)});
    }
    const int64_t n = static_cast<int64_t>(items.size());
    // A full block has 32 x 32 = 1024 pixels, so 100000 pixels per report make pieces of 97
    // blocks. A small setting still gives one block per piece.
    const int64_t blocksPerPiece = std::max<int64_t>(1, pixelsPerReport / 1024);
    // One grid per thread, reused by its blocks.
    std::vector<std::vector<GridEntry>> grids(static_cast<size_t>(omp_get_max_threads()));
    dense_detail::forBlocksHeard(dense_detail::pieceCount(n, blocksPerPiece), heard, [&](int64_t piece) {
        std::vector<GridEntry>& grid = grids[static_cast<size_t>(omp_get_thread_num())];
        for (int64_t k = piece * blocksPerPiece; k < std::min(n, (piece + 1) * blocksPerPiece); ++k) {
            const Item& item = items[k];
            const DepthImage& T = *targets[item.view];
            warpBlock(*sources[item.view], *sourceWeights[item.view], T,
                      TargetGrid{T.width, T.height, cells[item.view].get()}, item.col0, item.col1, item.row0,
                      item.row1, grid);
        }
    });
    // The packed words go back to plain images after the whole parallel part, when no thread
    // writes to them any more.
    for (size_t i = 1; i < sources.size(); ++i) {
        if (heard)
            heard();
        const uint64_t count = targets[i]->width * targets[i]->height;
        for (uint64_t k = 0; k < count; ++k)
            unpack(cells[i][k].load(std::memory_order_relaxed), targets[i]->data[k],
                   targetWeights[i]->data[k]);
    }
    return true;
}

// Decides the depth of each reference pixel. Every view offers its warped depth there as a
// candidate; going from near to far, the first one whose supporting weight is at least the weight
// of the views contradicting it is accepted. It must then agree with the reference's own
// measurement, and its close companions are averaged. Pixels that fail a step stay 0. It runs
// after warpNeighbourDepths, whose output it reads as targets.
void voteDepths(const std::vector<std::shared_ptr<DepthImage>>& sources,
                const std::vector<std::shared_ptr<image<float>>>& sourceWeights,
                const std::vector<std::shared_ptr<DepthImage>>& targets,
                const std::vector<std::shared_ptr<image<float>>>& targetWeights, DepthImage& result,
                const std::function<void()>& heard, int64_t pixelsPerReport) {
    const DepthImage& ref = *sources[0];
    const Calibration& K0 = ref.camera;
    const double f = (K0.fx + K0.fy) / 2.0;
    // The width of one pixel in world units at depth 1. Multiplied by a depth it gives the pixel's
    // width there, so the tolerances below grow with distance.
    const double s = matrixScale(ref.transform) / f;
    const vector3d C = ref.cameraCenter();
    const size_t views = sources.size();
    std::vector<matrix3d> R(views);
    // The rotations are worked out once per view, since the pixel loops need them for the normals
    // of each view.
    for (size_t i = 0; i < views; ++i)
        R[i] = rotationWithoutScale(sources[i]->transform);
    const int64_t W = static_cast<int64_t>(ref.width), H = static_cast<int64_t>(ref.height);
    struct Candidate {
        float depth, weight;
        vector3f normal;
    };
    // With 1000000 pixels per report and a width of 4000, a piece is 250 rows. The inner maximum
    // guards the division against a width of 0.
    const int64_t rowsPerPiece = std::max<int64_t>(1, pixelsPerReport / std::max<int64_t>(W, 1));
    std::vector<std::vector<Candidate>> scratch(static_cast<size_t>(omp_get_max_threads()));
    dense_detail::forBlocksHeard(dense_detail::pieceCount(H, rowsPerPiece), heard, [&](int64_t piece) {
        std::vector<Candidate>& candidates = scratch[static_cast<size_t>(omp_get_thread_num())];
        candidates.reserve(views);
        for (int64_t y = piece * rowsPerPiece; y < std::min(H, (piece + 1) * rowsPerPiece); ++y)
            for (int64_t x = 0; x < W; ++x) {
                float& out = result.data[y * W + x];
                out = 0.0f;
                candidates.clear();
                for (size_t t = 0; t < views; ++t) {
                    const float D = targets[t]->data[y * W + x];
                    if (D != 0.0f) {
                        // The targets are images in the reference's view, so the reference's
                        // calibration and rotation apply to each of them, whichever camera the
                        // depths came from.
                        const vector3f n = pixelNormal(*targets[t], K0, R[0], x, y);
                        if (!isZero(n))
                            candidates.push_back({D, targetWeights[t]->data[y * W + x], n});
                    }
                    // Without a depth and a normal in the reference itself the pixel is given up,
                    // so the neighbours cannot add surface that the reference did not measure.
                    if (t == 0 && candidates.empty())
                        break;
                }
                if (candidates.empty())
                    continue;
                // The reference's candidate is first just until the sort, so its values have to be
                // saved here.
                const float dRef = candidates[0].depth;
                const vector3f nRef = candidates[0].normal;
                // A stable sort keeps equal depths in view order, so the sums below come out the
                // same on each run.
                std::stable_sort(candidates.begin(), candidates.end(),
                                 [](const Candidate& a, const Candidate& b) { return a.depth < b.depth; });
                const vector3d ray = apply(R[0], K0.unproject(x + 0.5, y + 0.5));
                int accepted = -1;
                for (size_t k = 0; k < candidates.size() && accepted < 0; ++k) {
                    const double h = candidates[k].depth;
                    const vector3d P = C + h * ray;
                    // Two pixel widths at this depth: with s = 0.001 and a depth of 5 the
                    // tolerance is 0.01.
                    const double tol = 2.0 * s * h;
                    double support = 0;
                    // The candidates are sorted, so the scan can start at 0 and stop at the first
                    // that lies too far behind. Nearer candidates count as support as well, and
                    // the candidate's own weight is included since tol is positive.
                    for (size_t q = 0; q < candidates.size() && candidates[q].depth < h + tol; ++q)
                        support += candidates[q].weight;
                    const vector3f& nk = candidates[k].normal;
                    double violation = 0;
                    for (size_t i = 0; i < views; ++i) {
                        const DepthImage& Si = *sources[i];
                        const matrix4d& Ti = Si.transform;
                        const vector3d d = P - vector3d{Ti(0, 3), Ti(1, 3), Ti(2, 3)};
                        vector3d v;
                        // Multiplies by the transposed rotation part, which turns a world offset
                        // into the axes of view i without inverting a matrix.
                        for (int a = 0; a < 3; ++a)
                            v[a] = Ti(0, a) * d.x + Ti(1, a) * d.y + Ti(2, a) * d.z;
                        const bool frame = Si.camera.type >= 0 && Si.camera.type <= 3;
                        const double X = frame ? v.z : std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
                        if (!(X > 0))
                            continue;
                        const ImagePoint p = Si.camera.project(v);
                        if (!(p.u >= 0 && p.u <= double(Si.width) && p.v >= 0 && p.v <= double(Si.height)))
                            continue;
                        // A projection exactly on the right or lower edge passes the test above,
                        // but its index would be one too high: u = 100.0 in an image 100 wide is
                        // read at column 99.
                        const int64_t a = std::min<int64_t>(static_cast<int64_t>(p.u), Si.width - 1);
                        const int64_t b = std::min<int64_t>(static_cast<int64_t>(p.v), Si.height - 1);
                        const float bj = Si.data[b * static_cast<int64_t>(Si.width) + a];
                        // The view either measured nothing here or sees a surface in front of the
                        // point. In the second case the point is hidden from it, so it says
                        // nothing against the point.
                        if (bj == 0.0f || !(X <= bj))
                            continue;
                        const vector3f m = pixelNormal(Si, Si.camera, R[i], a, b);
                        const double agreement = double(m.x) * nk.x + double(m.y) * nk.y + double(m.z) * nk.z;
                        // The view contradicts the candidate when it sees clearly past it to
                        // something farther, or when the surface it sees there is turned by about
                        // 26 degrees or more. A missing normal is zero, gives an agreement of 0
                        // and so counts against the candidate too.
                        if (X <= bj - tol || agreement <= 0.9)
                            violation += sourceWeights[i]
                                             ->data[b * static_cast<int64_t>(sourceWeights[i]->stride) + a];
                    }
                    if (support - violation >= 0)
                        accepted = static_cast<int>(k);
                }
                if (accepted < 0)
                    continue;
                const Candidate& g = candidates[accepted];
                const double agreement =
                    double(nRef.x) * g.normal.x + double(nRef.y) * g.normal.y + double(nRef.z) * g.normal.z;
                // The accepted surface may be another one than the reference measured, such as an
                // object in front. Beyond ten pixel widths, 0.05 for s = 0.001 and a depth of 5,
                // or with normals that differ too much, the pixel stays empty and is not moved.
                if (std::fabs(double(dRef) - g.depth) > 10.0 * s * dRef || agreement < 0.9)
                    continue;
                // Averages the candidates within five pixel widths. At depth 5 with s = 0.001 the
                // window is 0.025: depths 5.00 with weight 1 and 5.02 with weight 0.5 give about
                // 5.0067, while 5.2 is left out. When the weights add up to 0, the accepted depth
                // is used as it is.
                const double window = 5.0 * s * g.depth;
                double weighted = 0, weightSum = 0;
                for (const Candidate& c : candidates)
                    if (c.depth > g.depth - window && c.depth < g.depth + window)
                        weighted += double(c.weight) * c.depth, weightSum += c.weight;
                out = weightSum != 0 ? static_cast<float>(weighted / weightSum) : g.depth;
            }
    });
}

// Filters one camera's depth map against the neighbours among keys. It returns null when the
// camera or its map is missing, and the unfiltered map, shared with the cache, when there is
// nothing to compare with. The caller should therefore not change the samples it gets back.
std::shared_ptr<DepthImage> DenseCloudBuilder::filterDepthMap(const Frame& frame,
                                                              const std::set<int32_t>& keys, int32_t key,
                                                              ProgressCallback* progress, double percent) {
    // Repeats the same percentage on purpose: the call gives the receiver a chance to cancel, not
    // a new position.
    const auto heard = [progress, percent] {
        if (progress)
            progress->progress(percent);
    };
    const auto camera = frame.camera(key);
    if (!camera)
        return nullptr;
    const auto ref = depthImage(*camera);
    if (!ref)
        return ref;
    std::vector<std::shared_ptr<Camera>> neighbours;
    neighbourCameras(frame.camerasByKeys(keys), *camera, neighbours);
    const auto refWeights = borderWeights(*camera, ref.get());
    if (!refWeights || neighbours.empty())
        return ref;
    // View 0 is the reference in both roles, as the same image object. That works because the warp
    // starts at index 1 and the vote writes to a separate result.
    std::vector<std::shared_ptr<DepthImage>> sources{ref}, targets{ref};
    std::vector<std::shared_ptr<image<float>>> sourceWeights{refWeights}, targetWeights{refWeights};
    for (const auto& neighbour : neighbours) {
        heard();
        const auto d = depthImage(*neighbour);
        const auto w = borderWeights(*neighbour, d.get());
        // Skipped before anything is added, so that the four lists stay in step.
        if (!d || !w)
            continue;
        sources.push_back(d);
        sourceWeights.push_back(w);
        auto target = std::make_shared<DepthImage>(ref->width, ref->height);
        target->camera = ref->camera;
        target->transform = ref->transform;
        // Zeros mean empty pixels, over which the first warped depth wins whatever its distance.
        std::fill(target->data, target->data + ref->width * ref->height, 0.0f);
        targets.push_back(target);
        auto targetWeight = std::make_shared<image<float>>(ref->width, ref->height, 1);
        std::fill(targetWeight->data, targetWeight->data + ref->width * ref->height, 0.0f);
        targetWeights.push_back(targetWeight);
    }
    heard();
    const std::function<void()> inside = progress ? std::function<void()>(heard) : nullptr;
    warpNeighbourDepths(sources, sourceWeights, targets, targetWeights, inside);
    // The vote needs its own output image: it reads the reference's neighbouring pixels for the
    // normals while it writes, and working in place would change them.
    auto result = std::make_shared<DepthImage>(ref->width, ref->height);
    result->camera = ref->camera;
    result->transform = ref->transform;
    heard();
    voteDepths(sources, sourceWeights, targets, targetWeights, *result, inside);
    return result;
}

// ---- Accumulation ----

bool DenseCloudBuilder::accumulate(const Frame& frame, const std::vector<std::shared_ptr<Camera>>& cameras,
                                   const std::vector<std::shared_ptr<DepthImage>>& filtered,
                                   const Region& tile, DenseCloud& tileCloud, ProgressCallback* progress) {
    (void)frame;
    const size_t n = cameras.size();
    std::vector<std::shared_ptr<image<float>>> views(n);
    std::vector<std::shared_ptr<image<unsigned char>>> colours(n);
    std::vector<Calibration> calibrations(n);
    std::cout << "preloading data... " << std::flush;
    const auto start = Clock::now();
    // Prepares a filtered view, a matching colour image and a calibration for each camera. One
    // camera that lacks its depth image, photo or picture gives up the whole tile, before any
    // sample has been added.
    for (size_t i = 0; i < n; ++i) {
        if (progress)
            progress->progress(0);
        const std::shared_ptr<DepthImage>& d = i < filtered.size() ? filtered[i] : nullptr;
        if (!d || !d->data)
            return false;
        const auto photo = cameras[i]->photo();
        if (!photo)
            return false;
        std::unique_ptr<image<unsigned char>> picture(cameras[i]->image(ChannelLayout::fromPreset(1)));
        if (!picture) {
            std::cout << "can't load image: " << photo->path() << std::endl;
            return false;
        }
        Calibration calibration = d->camera;
        calibration.width = d->width, calibration.height = d->height;
        const matrix4d& T = cameras[i]->base()->transform();
        // The pose is the same on both sides and just the calibration changes, from the photo's to
        // the depth map's. Afterwards pixel (x, y) of the colour image shows what the depth pixel
        // (x, y) measured.
        std::unique_ptr<image<unsigned char>> colour =
            reprojectImage(picture.get(), T, T, cameras[i]->base()->calibration(), calibration);
        if (!colour)
            return false;
        // A view over the filtered samples; the filtered image outlives the accumulation.
        views[i] = std::make_shared<image<float>>(d->width, d->height, 1, d->data, d->width);
        colours[i] = std::move(colour);
        calibrations[i] = calibration;
    }
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
    return accumulateSamples(cameras, views, colours, calibrations, tile, tileCloud, progress);
}

// Accumulates stored depth maps as they are, without the neighbour filter, and with colour images
// supplied by the caller in camera order. A camera without a stored map ends the call with false;
// a map that does not decode leaves a null view, which adds no samples.
bool DenseCloudBuilder::accumulateStoredTile(
    const std::vector<std::shared_ptr<Camera>>& cameras, const DepthMaps& stored,
    const std::vector<std::shared_ptr<image<unsigned char>>>& colours, const Region& tile,
    DenseCloud& tileCloud, ProgressCallback* progress) {
    const size_t n = cameras.size();
    std::vector<std::shared_ptr<image<float>>> views(n);
    std::vector<Calibration> calibrations(n);
    std::cout << "preloading data... " << std::flush;
    const auto start = Clock::now();
    for (size_t i = 0; i < n; ++i) {
        const auto map = stored.depthMap(cameras[i]->key());
        if (!map)
            return false;
        std::shared_ptr<image<float>> decoded(map->decodeImage());
        if (decoded) {
            views[i] = decoded;
            calibrations[i] = map->calibration;
        }
    }
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
    return accumulateSamples(cameras, views, colours, calibrations, tile, tileCloud, progress);
}

// Samples the cameras in parallel into separate lists, merges these into the shared grid in camera
// order and fuses the grid into the tile's cloud. The vectors run parallel to cameras. A failure
// or a cancel in one camera must also release those waiting for their turn to merge, which is what
// abandoning the grid is for.
bool DenseCloudBuilder::accumulateSamples(const std::vector<std::shared_ptr<Camera>>& cameras,
                                          const std::vector<std::shared_ptr<image<float>>>& views,
                                          const std::vector<std::shared_ptr<image<unsigned char>>>& colours,
                                          const std::vector<Calibration>& calibrations, const Region& tile,
                                          DenseCloud& tileCloud, ProgressCallback* progress) {
    PointAccumulator grid;
    grid.reset(tile, cellSize());
    std::cout << "accumulating data... " << std::flush;
    const auto start = Clock::now();
    const int64_t n = static_cast<int64_t>(cameras.size());
    int64_t done = 0;
    ParallelError error;
    bool stopped = false;  // a report threw; guarded by the critical section
    // Leaves a camera for a failure another thread raises and reports.
    struct LeftCamera {};
    // A camera of a large map is a second's work on one loaded thread: it reports between its
    // pieces, from whichever thread runs it, and leaves its work once another camera failed.
    const std::function<void()> withinCamera = !progress ? std::function<void()>() : [&] {
        // This critical section and the one in the loop are both unnamed, and OpenMP gives unnamed
        // ones a common lock, so done and stopped are guarded by the same one. For that reason
        // this function must not be called from inside a critical section: it would wait for
        // itself.
        std::exception_ptr thrown;
        bool leave = false;
#pragma omp critical
        {
            try {
                leave = stopped || error.failed();
                if (!leave)
                    progress->progress(kSampleShare * double(done) / double(n));
            } catch (...) {
                stopped = true;
                thrown = std::current_exception();
            }
        }
        if (thrown)
            std::rethrow_exception(thrown);
        // An exception is the way out of the nested sampling and merging calls; the loop body
        // catches it and does not report it as an error.
        if (leave)
            throw LeftCamera();
    };
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t i = 0; i < n; ++i) {
        // The lists belong to one iteration, so sampling needs no lock on them.
        DepthSampleLists lists;
        try {
            const image<float>* view = size_t(i) < views.size() ? views[i].get() : nullptr;
            if (view && !error.failed()) {
                Calibration calibration = plainPinholeWhenUndistorted(calibrations[i]);
                calibration.width = view->width, calibration.height = view->height;
                for (auto& list : lists)
                    list.reserve(view->width * view->height / 64);
                const image<unsigned char>* colour = size_t(i) < colours.size() ? colours[i].get() : nullptr;
                accumulateDepthPoints(grid, view, colour, cameras[i]->base()->transform(), calibration, lists,
                                      withinCamera);
            }
            // Every camera takes its turn, an empty one too, so that the merge order is the
            // camera order whatever the thread timing.
            if (!error.failed())
                mergeDepthSamples(grid, lists, i, withinCamera);
            // A cancel may not leave the critical section (its lock would stay held): it is
            // raised once outside.
            std::exception_ptr heard;
#pragma omp critical
            {
                ++done;
                try {
                    // Once a report has thrown, the receiver is not called again, so a cancel is
                    // raised a single time.
                    if (progress && !stopped && !error.failed())
                        progress->progress(kSampleShare * double(done) / double(n));
                } catch (...) {
                    stopped = true;
                    heard = std::current_exception();
                }
            }
            if (heard)
                std::rethrow_exception(heard);
        } catch (const LeftCamera&) {
            // The camera that failed reports and lets the waiting merges go.
        } catch (const std::exception& e) {
            // A merge given up because another camera failed is no error of its own.
            if (!error.failed())
                reportException(error, e);
            grid.abandon();
        } catch (...) {
            reportUnknownException(error);
            grid.abandon();
        }
    }
    // Has to come before the fusion, because after a failure the grid holds the samples of just
    // some cameras.
    rethrowStoredError(error);
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
    // Each of the finishing passes over a large tile's points takes a good part of a second: a
    // cancel is heard between them.
    const std::function<void()> building =
        progress ? std::function<void()>([progress] { progress->progress(kSampleShare); }) : nullptr;
    fuseDepthPoints(grid, tileCloud, building);
    if (progress)
        progress->progress(kSampleShare + (100 - kSampleShare) / 2);
    // The octree stores each point on its grid of a quarter of the resolution, rounded by up to
    // half a step on each axis: near a face of the region that can take it outside, where the
    // exports would drop it without a word. The cloud keeps only what lies inside as they test it.
    tileCloud.cropToRegion(region);
    if (progress)
        progress->progress(100);
    return true;
}

// ---- The whole job ----

bool DenseCloudBuilder::build(const Frame& frame, const DepthMaps* depthMaps, DenseCloud* cloud,
                              ProgressCallback* progress) {
    if (!cloud || !depthMaps)
        return false;
    cellSize();  // refuses a bad density before any work
    depthCache_.clear();
    weightCache_.clear();
    const auto start = Clock::now();
    {
        // The selection takes the first tenth of the progress range and the tiles share the rest.
        ProgressCallbackAdaptor selection(progress, 0, 10, false);
        selectCameras(frame, depthMaps, cameraVolumes_, progress ? &selection : nullptr);
    }
    std::vector<Region> tiles;
    splitVolume(frame, tiles);
    // No tile means that no camera reaches the region or that no depth sample lies in it.
    if (tiles.empty())
        return false;
    const box3d bounds = regionBounds(region);
    cloud->reset(bounds, resolution_ * 0.25);
    const size_t n = tiles.size();
    for (size_t j = 0; j < n; ++j) {
        // With four tiles, the second one runs from 32.5 to 55 percent.
        ProgressCallbackAdaptor tileProgress(progress, 10 + 90.0 * j / n, 10 + 90.0 * (j + 1) / n, false);
        const auto tileCloud = DenseCloud::create();
        // Each tile's cloud gets the bounds and cell size of the final one, so that both use the
        // same octree grid when they are merged.
        tileCloud->reset(bounds, resolution_ * 0.25);
        if (!buildTile(frame, tiles[j], depthMaps, *tileCloud, progress ? &tileProgress : nullptr))
            return false;
        if (tileCloud->pointCount() > 0)
            cloud->merge(*tileCloud);
        // Merging a large tile, and keeping one point a cell below, take most of a second each.
        if (progress)
            tileProgress.progress(100);
    }
    // Fused points a quarter cell apart, within a tile or across a tile border, can share an
    // octree cell; the project archive's file holds one point per cell, so the cloud keeps just
    // that from the start and its count is what every save gives back.
    // Most of a second for millions of points on one loaded thread: it reports as it goes.
    const std::function<void()> keeping =
        progress ? std::function<void()>([progress] { progress->progress(100); }) : nullptr;
    cloud->keepOnePointPerCell(keeping);
    if (progress)
        progress->progress(100);
    const uint64_t points = cloud->pointCount();
    std::cout << points << " points extracted" << std::endl;
    // An empty cloud is reported as failure, before the colour flag and the metadata are written.
    if (points == 0)
        return false;
    cloud->setHasColors(true);
    MetaData& meta = *cloud->meta();
    if (resolution_ != 0)
        meta.setValue("dense_cloud/resolution", doubleToString(resolution_));
    meta.setValue("dense_cloud/duration", doubleToString(secondsSince(start)));
    const auto& depthMeta = depthMaps->meta();
    // The depth settings are copied into the cloud's metadata just when the maps carry them, so a
    // missing entry stays missing and is not written as an empty text.
    if (depthMeta && depthMeta->contains("depth/depth_downscale"))
        meta.setValue("dense_cloud/depth_downscale", depthMeta->value("depth/depth_downscale", ""));
    if (depthMeta && depthMeta->contains("depth/depth_filter_mode"))
        meta.setValue("dense_cloud/depth_filter_mode", depthMeta->value("depth/depth_filter_mode", ""));
    return true;
}

bool DenseCloudBuilder::buildTile(const Frame& frame, const Region& tile, const DepthMaps* depthMaps,
                                  DenseCloud& tileCloud, ProgressCallback* progress) {
    // depthImage reads its maps through this pointer, so it has to be set before the preload. The
    // builder does not own the maps; they must outlive the tile's work.
    depthMaps_ = depthMaps;
    const std::set<int32_t> keys = tileCameras(frame, tile);
    std::cout << "selected " << keys.size() << " cameras" << std::endl;
    // A tile without cameras is no failure: its cloud stays empty and build goes on with the next
    // tile.
    if (keys.empty())
        return true;
    preloadData(frame, keys, progress);
    return filterAndAccumulate(frame, keys, tile, tileCloud, progress);
}

// Filters the tile's cameras one after another, each being parallel inside, and then accumulates
// the results. It expects the caches filled by preloadData; without them each neighbour's map
// would be decoded again for each reference camera.
bool DenseCloudBuilder::filterAndAccumulate(const Frame& frame, const std::set<int32_t>& keys,
                                            const Region& tile, DenseCloud& tileCloud,
                                            ProgressCallback* progress) {
    std::cout << "filtering depth maps... " << std::flush;
    const auto start = Clock::now();
    const auto cameras = frame.camerasByKeys(keys);
    std::vector<std::shared_ptr<DepthImage>> filtered(cameras.size());
    for (size_t i = 0; i < cameras.size(); ++i) {
        // For the third of seven cameras this is 70 x 2 / 7 = 20.
        const double percent = kFilteringShare * double(i) / double(cameras.size());
        if (progress)
            progress->progress(percent);
        // The result goes into the camera's own position, and an unusable camera leaves a null
        // there, so filtered stays in step with cameras.
        if (usable(*cameras[i]->base()))
            filtered[i] = filterDepthMap(frame, keys, cameras[i]->key(), progress, percent);
    }
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
    // The unfiltered maps are no longer needed, and dropping them here frees their memory before
    // the colour images are loaded. Images that filtered still shares stay alive.
    depthCache_.clear();
    weightCache_.clear();
    // A failed accumulation leaves the tile empty; the other tiles still build. The accumulation
    // and its finishing passes take seconds on a large tile: they report, and a cancel there
    // stops the run.
    ProgressCallbackAdaptor accumulation(progress, kFilteringShare, 100, false);
    accumulate(frame, cameras, filtered, tile, tileCloud, progress ? &accumulation : nullptr);
    return true;
}
