#pragma once

// One processing device of depth reconstruction (an OpenCL device with its stereo engine, or the
// processors), its settings, the pair records of a camera and the work item the multi-device
// driver hands it. A context is used by one thread at a time; contexts share only the read-only
// shared image cache and the document.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "camera/corrected_calibration.h"
#include "numerics/matrix.h"
#include "processing/dense/image_cache.h"
#include "processing/dense/ocl_engine/ocl_api.h"

class Camera;
class CameraBase;
class DepthImage;
class Frame;
class PairRangeEstimator;
class ProgressCallback;
class StereoOCL;

// Settings of depth reconstruction, copied by value into every context.
struct DepthMapSettings {
    int32_t downscale = 1;  // photos are reduced by this integer factor before matching
    int32_t p1 = 40;        // smoothness penalties of the matcher
    int32_t p2 = 2000;
    // With exactly two requested cameras only the one with the smaller key gets a depth map.
    int32_t allCameras = 1;
    float speckleFraction = 0;  // smallest disparity region, as a fraction of the valid pixels
    bool filterCameraComponents = true;
    float fillFraction = 0;  // largest hole filled, as a fraction of the valid pixels
    float bilateralSigmaColor = 0;
    float bilateralSigmaSpace = 0;
    bool preloadPhotos = false;
    int32_t minSharedPoints = 100;
    Region region{};  // null: no limit
    bool optimizeRange = false;
    bool selfCheck = false;  // recompute device disparities on the processors and compare
    bool useMarkers = true;
};

// One rectified camera pair: both rectified poses (camera to chunk) and pixel grids, the common
// size of both rectified images and the disparities to search.
struct StereoPair {
    int32_t firstKey = 0;
    int32_t secondKey = 0;
    matrix4d firstPose;
    matrix4d secondPose;
    CorrectedCalibration firstCalibration = emptyGrid();
    CorrectedCalibration secondCalibration = emptyGrid();
    int32_t width = 0;
    int32_t height = 0;
    int32_t disparityOffset = 0;
    int32_t disparityCount = 0;
    double angle = 0;  // triangulation angle, radians

    static CorrectedCalibration emptyGrid() {
        CorrectedCalibration c;
        c.type = Calibration::Frame;
        return c;
    }
};

// A reference camera with its pairs, each naming it as the first camera.
struct DepthWorkItem {
    int32_t key = 0;
    std::vector<StereoPair> pairs;
};

// Tie-point positions by track, as the driver builds them from the frame's sparse cloud.
struct TrackEntry {
    float x = 0, y = 0, z = 0;
    bool valid = false;
};
using TrackTable = std::vector<TrackEntry>;
// Shared tie points of two cameras by (smaller key, larger key); pairs without one are absent.
using SharedPointMap = std::map<std::pair<int32_t, int32_t>, int32_t>;

class DepthDeviceContext {
public:
    DepthDeviceContext();
    ~DepthDeviceContext();
    DepthDeviceContext(const DepthDeviceContext&) = delete;
    DepthDeviceContext& operator=(const DepthDeviceContext&) = delete;

    DepthMapSettings settings;
    uint64_t sampleCount = 0;  // disparity samples computed (one pixel at one disparity)
    double busySeconds = 0;    // seconds of disparity estimation
    std::shared_ptr<StereoOCL> engine;
    ImageCache* sharedCache = nullptr;
    ImageCache ownCache;

    // A new stereo engine on the device (no build options, quiet); released again on failure.
    bool init(cl_platform_id platform, cl_device_id device);
    bool hasEngine() const { return static_cast<bool>(engine); }
    ImageCache& imageCache() { return sharedCache ? *sharedCache : ownCache; }
    // Reads from the driver's preloaded cache from now on.
    void useSharedCache(ImageCache* cache);
    // Samples per second of disparity estimation; 0 before any.
    float performance() const;

    // ---- Pair selection ----
    // The cameras that see the region (all of them for a null region), in input order.
    std::vector<std::shared_ptr<CameraBase>> camerasSeeingRegion(
        const std::vector<std::shared_ptr<CameraBase>>& cameras) const;
    // For every two of the frame's cameras with keys in the set, the tie points both observe
    // (valid points, inside a non-null region). Counted with one sort of (track, camera) entries.
    void countSharedPoints(const Frame& frame, const std::set<int32_t>& keys, SharedPointMap& shared) const;
    // The neighbours of reference among candidates and a pair for each: a neighbour needs a
    // shared marker or max(best count / 10, minSharedPoints) shared tie points, and a pair
    // buildPair accepts; pairs whose angle is below min(0.1 x the largest, 1 degree) are dropped.
    // False only when the frame has no sparse cloud.
    bool selectPairs(const Frame& frame, const std::vector<std::shared_ptr<CameraBase>>& candidates,
                     const std::shared_ptr<CameraBase>& reference, DepthWorkItem& item,
                     PairRangeEstimator& estimator, const SharedPointMap& shared,
                     const TrackTable& tracks) const;
    // Positions of the tracks both cameras observe (valid entries inside a non-null region).
    // False when a camera is missing or has no (or an empty) projection list.
    bool commonTiePoints(const CameraBase* a, const CameraBase* b, const Frame& frame,
                         std::vector<vector3f>& out, const TrackTable& tracks) const;
    // Triangulated positions of the frame's markers placed on both cameras, inside a non-null
    // region. False when a camera is missing.
    bool commonMarkerPoints(const Frame& frame, const CameraBase* a, const CameraBase* b,
                            std::vector<vector3f>& out) const;
    // The rectified geometry of the pair (spherical about the baseline, both grids cropped to one
    // window, disparity range from the common points). False for an unusable pair.
    bool buildPair(const CameraBase* first, const CameraBase* second, const std::vector<vector3f>& tiePoints,
                   const std::vector<vector3f>& markerPoints, StereoPair& pair,
                   PairRangeEstimator& estimator) const;

    // ---- Per-camera depth ----
    // The camera's depth map at the reduced size, fused from its pairs. False on any failure.
    bool buildDepthMap(const Frame& frame, const DepthWorkItem& item, DepthImage& result,
                       ProgressCallback* progress);
    bool computePairDepths(const Frame& frame, const DepthWorkItem& item,
                           std::vector<std::shared_ptr<DepthImage>>& depths, ProgressCallback* progress);
    // The pair's distances in its first rectified grid.
    bool computePairDepth(const Frame& frame, const StereoPair& pair, DepthImage& depth,
                          ProgressCallback* progress);
    // Bilateral filter of the valid disparities, in place; invalid pixels stay invalid. heard, when
    // given, runs on the calling thread between pieces of the filter (bilateralFilterFloat); what
    // it throws is raised here, the disparities then unchanged.
    static void filterDisparityBilateral(float* disparity, int width, int height, float sigmaColor,
                                         float sigmaSpace, float invalid,
                                         const std::function<void()>& heard = nullptr);

    // ---- Tiled disparity ----
    // Disparity and confidence (winning cost) maps of a rectified pair, width x height floats,
    // INVALID_DISPARITY where nothing won. The device form gives false when the tiles cannot fit
    // or the engine fails; the caller then uses the processor form. Progress is reported after
    // each tile, and the processor form reports inside each tile's matching too, on the calling
    // thread; what a report throws stops the matching and is raised again, the maps half-written.
    bool estimateDisparityGPU(const uint8_t* left, const uint8_t* right, int width, int height, int channels,
                              int firstDisparity, int disparityCount, float* disparity, float* confidence,
                              bool selfCheck, ProgressCallback* progress);
    bool estimateDisparityGPU(const float* left, const float* right, int width, int height, int channels,
                              int firstDisparity, int disparityCount, float* disparity, float* confidence,
                              bool selfCheck, ProgressCallback* progress);
    bool estimateDisparityCPU(const uint8_t* left, const uint8_t* right, int width, int height, int channels,
                              int firstDisparity, int disparityCount, float* disparity, float* confidence,
                              ProgressCallback* progress);
    bool estimateDisparityCPU(const float* left, const float* right, int width, int height, int channels,
                              int firstDisparity, int disparityCount, float* disparity, float* confidence,
                              ProgressCallback* progress);

private:
    template <class T>
    bool disparityOnDevice(const T* left, const T* right, int width, int height, int channels, int first,
                           int count, float* disparity, float* confidence, bool selfCheck,
                           ProgressCallback* progress);
    template <class T>
    bool disparityOnProcessors(const T* left, const T* right, int width, int height, int channels, int first,
                               int count, float* disparity, float* confidence, ProgressCallback* progress);
};

// Drops the pairs whose angle is below min(0.1 x the largest angle, 1 degree), keeping the order.
void dropNarrowPairs(std::vector<StereoPair>& pairs);

// ---- Tiling of a disparity map (exposed for tests) ----
struct DisparityTiling {
    int cols = 1, rows = 1, tileW = 0, tileH = 0;
};
// About 1024-pixel tiles: cols = (width + 512) / 1024, rows likewise, each at least 1.
DisparityTiling initialTiling(int width, int height);
// One more tile column when tiles are wider than high, else one more row.
void splitTiling(DisparityTiling& tiling, int width, int height);
// The disparity ranges one window runs, (first disparity, count) each: up to 256 at a time (on a
// device rounded up to 64, 128, 192 or 256), consecutive ranges overlapping by 16.
std::vector<std::pair<int, int>> disparityRanges(int first, int count, bool onDevice);
