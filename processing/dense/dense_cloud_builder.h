// The dense cloud of a frame from its depth maps: the cameras whose view pyramids reach into the
// region, the resolution estimated from them, the region cut into tiles of about 4096 cells per
// axis, and per tile each depth map voted against its neighbours and the survivors fused per cell.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "camera/calibration.h"
#include "foundation/image.h"
#include "numerics/matrix.h"

class Camera;
class DenseCloud;
class DepthImage;
class DepthMaps;
class Frame;
class ProgressCallback;

// The depth-map filter's passes report every so many pixels: tens of milliseconds of one thread's
// work.
inline constexpr std::int64_t kFilterPixelsPerReport = std::int64_t(1) << 14;

// The view pyramid of one camera's depth map: apex at the camera centre, base the rectangle of
// valid pixels pushed out to the largest depth. Every point the depth map holds lies inside it.
struct CameraVolume {
    float xMin, yMin;  // smallest column and row with a depth
    float xMax, yMax;  // one past the largest
    float maxDepth = 0;
    matrix4d transform;  // camera to chunk
    Calibration calibration;

    CameraVolume();

    // Fills the volume from the image's valid pixels, transform and calibration; false only for a
    // null image.
    static bool fromDepthImage(CameraVolume& volume, const DepthImage* image);
    // Apex, then the base corners (xMin, yMin), (xMin, yMax), (xMax, yMin), (xMax, yMax).
    std::vector<vector3d> frustumPoints() const;
    bool intersectsBox(const Region& box) const;
    bool intersects(const CameraVolume& other) const;
};

// centre + R·(±size/2) over the eight sign combinations.
std::vector<vector3d> boxCorners(const Region& box);

// Adds, for every depth pixel whose point lies in the box, the pixel's footprint s / f · d (s the
// transform's mean scale, f the mean focal length) to sum and one to count.
void accumulateFootprint(const DepthImage& image, const Region& box, double& sum, uint64_t& count);

class DenseCloudBuilder {
public:
    using CameraVolumes = std::map<uint32_t, CameraVolume>;

    DenseCloudBuilder();

    Region region;         // the working region; copy the chunk's before any other call
    double density = 100;  // percent; the cell is resolution / sqrt(density / 100)

    void setDepthMaps(const DepthMaps* depthMaps) { depthMaps_ = depthMaps; }
    void setResolution(double resolution) { resolution_ = resolution; }
    void setCameraVolumes(const CameraVolumes& volumes) { cameraVolumes_ = volumes; }
    double resolution() const { return resolution_; }
    const CameraVolumes& cameraVolumes() const { return cameraVolumes_; }

    // The cell size of the density; throws std::invalid_argument for a density that is not a
    // positive finite number (it would give an infinite or NaN cell).
    double cellSize() const;

    // The whole job: false when the cloud or depth maps are missing, no camera or tile is found
    // or no point is extracted; on success the cloud holds the points and its metadata the
    // resolution, duration, depth downscale and filter mode (the last two when the depth maps
    // have them). A depth map that is there but does not read throws (selectCameras).
    bool build(const Frame& frame, const DepthMaps* depthMaps, DenseCloud* cloud, ProgressCallback* progress);

    // Fills volumes with the enabled, aligned cameras whose depth pyramids meet the region, and
    // sets the resolution to their mean pixel footprint inside it. Always true; throws
    // std::runtime_error naming the first camera (in key order) whose depth map is there but
    // could not be loaded or decoded, so that no cloud is built from fewer cameras than it has.
    bool selectCameras(const Frame& frame, const DepthMaps* depthMaps, CameraVolumes& volumes,
                       ProgressCallback* progress);
    // The tiles (tx x ty x tz, x innermost) that some camera sees.
    void splitVolume(const Frame& frame, std::vector<Region>& tiles);
    std::set<int32_t> tileCameras(const Frame& frame, const Region& box) const;
    // The cameras of the list (never the reference) whose pyramids meet the reference's.
    bool neighbourCameras(const std::vector<std::shared_ptr<Camera>>& cameras, const Camera& reference,
                          std::vector<std::shared_ptr<Camera>>& neighbours) const;

    // Decodes the depth maps and border weights of the cameras of keys; progress (may be null)
    // hears 0 on the calling thread between cameras, and what it throws ends the loading.
    void preloadData(const Frame& frame, const std::set<int32_t>& keys, ProgressCallback* progress = nullptr);
    std::shared_ptr<DepthImage> depthImage(const Camera& camera) const;
    std::shared_ptr<image<float>> borderWeights(const Camera& camera, const DepthImage* depth) const;
    // The camera's depth map voted against its neighbours among keys; empty without a depth map.
    // progress (may be null) hears percent before the neighbours are loaded, warped and voted
    // (most of a second each on large maps), and inside the warp and the vote every
    // kFilterPixelsPerReport pixels.
    std::shared_ptr<DepthImage> filterDepthMap(const Frame& frame, const std::set<int32_t>& keys, int32_t key,
                                               ProgressCallback* progress = nullptr, double percent = 0);

    // The tile's samples fused into tileCloud, which keeps only the points that lie inside the
    // working region as stored (DenseCloud::cropToRegion).
    bool accumulate(const Frame& frame, const std::vector<std::shared_ptr<Camera>>& cameras,
                    const std::vector<std::shared_ptr<DepthImage>>& filtered, const Region& tile,
                    DenseCloud& tileCloud, ProgressCallback* progress);
    bool accumulateStoredTile(const std::vector<std::shared_ptr<Camera>>& cameras, const DepthMaps& stored,
                              const std::vector<std::shared_ptr<image<unsigned char>>>& colours,
                              const Region& tile, DenseCloud& tileCloud, ProgressCallback* progress);
    bool accumulateSamples(const std::vector<std::shared_ptr<Camera>>& cameras,
                           const std::vector<std::shared_ptr<image<float>>>& views,
                           const std::vector<std::shared_ptr<image<unsigned char>>>& colours,
                           const std::vector<Calibration>& calibrations, const Region& tile,
                           DenseCloud& tileCloud, ProgressCallback* progress);

    bool buildTile(const Frame& frame, const Region& tile, const DepthMaps* depthMaps, DenseCloud& tileCloud,
                   ProgressCallback* progress);
    bool filterAndAccumulate(const Frame& frame, const std::set<int32_t>& keys, const Region& tile,
                             DenseCloud& tileCloud, ProgressCallback* progress);

private:
    const DepthMaps* depthMaps_ = nullptr;
    CameraVolumes cameraVolumes_;
    std::map<int32_t, std::shared_ptr<DepthImage>> depthCache_;
    std::map<int32_t, std::shared_ptr<image<float>>> weightCache_;
    double resolution_ = 0;
};

// ---- The multi-view filter's warp ----

// Renders every source i >= 1 (index 0 is the reference) as a triangle mesh into target i of the
// reference grid, keeping the nearest depth and its weight per pixel. Always true. Bit-identical
// at any thread count: the depth test and the write of one pixel are one indivisible step.
// heard (may be null) runs on the calling thread between pieces of about pixelsPerReport source
// pixels (whole 32 x 32 blocks) and between the targets' set-up and read-back; what it throws
// ends the warp, the other threads stopping after their piece, and leaves the targets
// half-written (they are the filter's own scratch).
bool warpNeighbourDepths(const std::vector<std::shared_ptr<DepthImage>>& sources,
                         const std::vector<std::shared_ptr<image<float>>>& sourceWeights,
                         const std::vector<std::shared_ptr<DepthImage>>& targets,
                         const std::vector<std::shared_ptr<image<float>>>& targetWeights,
                         const std::function<void()>& heard = nullptr,
                         std::int64_t pixelsPerReport = kFilterPixelsPerReport);

// The per-pixel vote of one reference against its warped neighbours (lists as above, index 0 the
// reference) into result, which has the reference's size. heard as for the warp, between pieces
// of whole rows of about pixelsPerReport pixels; a throw leaves the rows not reached unwritten.
void voteDepths(const std::vector<std::shared_ptr<DepthImage>>& sources,
                const std::vector<std::shared_ptr<image<float>>>& sourceWeights,
                const std::vector<std::shared_ptr<DepthImage>>& targets,
                const std::vector<std::shared_ptr<image<float>>>& targetWeights, DepthImage& result,
                const std::function<void()>& heard = nullptr,
                std::int64_t pixelsPerReport = kFilterPixelsPerReport);
