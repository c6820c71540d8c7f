#pragma once

// The in-memory alignment problem of one block of cameras: camera alignment fills it from a
// chunk, the structure-from-motion operations change it in place, and camera alignment writes
// it back. Everything is addressed by index; nothing is ever erased by the structure from
// motion: a point or line is removed by clearing bit 0 of its flags, a camera or station by
// clearing its valid byte, so indices held elsewhere stay good until the vectors are rebuilt.
//
// Rotations are row-major world-to-camera matrices: a point X is at R·(X − station position)
// in camera coordinates. Block coordinates become world coordinates through the transform.
//
// The block loader of camera alignment names some of these records differently: its centres
// are the stations (BlockStation, `stations`), its station points the lines (BlockLine,
// `lines`), its observations BlockObservation, its aligned flag `valid`, a point's footprint
// `scale`, a direction-only marker `singleStation`, a scale-bar end kind `end0IsCamera` /
// `end1IsCamera`, and its block transform is the document's ChunkTransform.

#include <cstdint>
#include <utility>
#include <vector>

#include "camera/calibration.h"
#include "document/records/chunk_transform.h"
#include "foundation/progress.h"
#include "processing/sfm/align_settings.h"
#include "processing/sfm/camera_resection.h"
#include "processing/sfm/progress.h"

// Bits of BlockPoint::flags and BlockLine::flags.
enum BlockFlags : std::uint32_t {
    kBlockValid = 1,  // triangulated and kept
    kBlockFixed = 2,  // every camera that observes it is fixed
};

struct BlockSensor {
    Calibration calibration;  // the sensor's effective calibration
    std::uint32_t key = 0;    // the sensor's key in the chunk
    std::uint8_t fixed = 0;   // the calibration is not adjusted
};

// A camera position, one per camera or one shared by the cameras of a station group.
struct BlockStation {
    std::int32_t groupKey = -1;      // station-type camera group, -1 for a single camera's own
    double position[3] = {0, 0, 0};  // camera centre in block coordinates
    std::uint8_t valid = 0;          // position known
    std::uint8_t fixed = 0;          // not adjusted and never cleared by pruning
};

struct BlockCamera {
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // world-to-camera, row-major
    std::uint64_t sensor = 0;                          // index into sensors
    std::uint64_t station = 0;                         // index into stations
    std::uint32_t key = 0;                             // the camera's key in the chunk
    // Aligned; observations in cameras without it are ignored by every measure, filter and
    // optimiser.
    std::uint8_t valid = 0;
    std::uint8_t fixed = 0;  // orientation not adjusted and never un-aligned by pruning
    std::uint8_t hasReference = 0;
    // Read only when hasReference is set: the reference location in world coordinates and
    // the tie-point accuracy over the camera accuracy (0 when the latter is 0).
    double reference[3] = {0, 0, 0};
    double referenceWeight = 0.0;
};

// One projection of a track. In CameraBlock::obs track is the block track index; in
// CameraBlock::fre it is the global track id.
struct BlockObservation {
    // Index into cameras. An index at or past the camera count is the view of a camera that
    // took part and was dropped again (a neighbour's, see loadMatches): every operation skips it.
    std::uint32_t camera = 0;
    std::uint32_t track = 0;
    float x = 0.0f;  // pixel coordinates
    float y = 0.0f;
};

struct BlockPoint {
    double position[3] = {0, 0, 0};
    double scale = 0.0;  // the size of one pixel at the point
    std::uint32_t track = 0;
    std::uint32_t flags = 0;  // BlockFlags
};

// A track seen by at least two cameras of one station: a direction from the station, projected
// without translation (at R times the direction in camera coordinates).
struct BlockLine {
    double direction[3] = {0, 0, 1};  // unit length
    std::uint32_t track = 0;
    std::uint32_t station = 0;  // only observations from cameras of this station belong to it
    std::uint32_t flags = 0;    // BlockFlags
};

struct BlockMarkerProjection {
    std::uint64_t camera = 0;  // index into cameras
    double x = 0.0;            // pixel coordinates
    double y = 0.0;
};

struct BlockMarker {
    // The estimated position, or a unit direction from the station when singleStation is set.
    double position[3] = {0, 0, 0};
    std::vector<BlockMarkerProjection> projections;
    std::uint8_t valid = 0;
    std::uint8_t singleStation = 0;   // all usable projections come from one station
    std::uint8_t hasReference = 0;    // reference enabled
    std::uint8_t referenceExact = 0;  // referenceWeight is 0: the reference is taken as exact
    double projectionWeight = 0.0;    // tie-point accuracy over projection accuracy, 0 when that is 0
    double reference[3] = {0, 0, 0};  // world coordinates
    double referenceWeight = 0.0;     // tie-point accuracy over marker accuracy, 0 when that is 0
};

struct BlockScalebar {
    // Each end is a marker index, or for a camera end the camera's station index.
    std::int32_t end0 = 0;
    std::int32_t end1 = 0;
    std::int32_t end0IsCamera = 0;  // 0 marker end, 1 camera end
    std::int32_t end1IsCamera = 0;
    double distance = 0.0;  // reference length
    double weight = 0.0;    // tie-point accuracy over scale-bar accuracy, 0 when that is 0
};

struct CameraBlock {
    std::vector<BlockSensor> sensors;
    std::vector<BlockStation> stations;
    std::vector<BlockCamera> cameras;
    std::vector<BlockMarker> markers;
    std::vector<BlockScalebar> scalebars;
    std::vector<std::uint32_t> tracks;  // global track id of each block track, ascending
    // One entry more than tracks: the observations of block track t are obs[ofs[t]] up to
    // but excluding obs[ofs[t + 1]].
    std::vector<std::uint64_t> ofs{0};
    // Observations of tracks seen at least twice, grouped by track, ascending camera inside one.
    std::vector<BlockObservation> obs;
    std::vector<BlockObservation> fre;  // observations of tracks seen once in the block
    std::vector<BlockPoint> points;     // tracks seen from at least two stations, ascending by track
    std::vector<BlockLine> lines;       // per track and station seen by two cameras of it
    ChunkTransform transform;           // block coordinates to world coordinates

    // Statistics (camera_block.cpp).

    // Prints the counts of sensors, cameras, points and observations (those of fre are not
    // counted), then the used and allocated megabytes of eight of the vectors, one line each.
    void printStatistics() const;

    // Tracks (block_tracks.cpp).

    // Groups a batch of projections (track holding the global id) by global id and appends each
    // id seen at least twice as a new block track, ascending camera inside it; single ones go to
    // fre. The batch is sorted and left empty. Its ids must all lie above those in the block.
    void addObservations(std::vector<BlockObservation>& batch);
    // Replaces points and lines from the tracks: a point (flags 0) for every track seen from two
    // or more stations, a line (flags 0) per track and station seen by two or more of its
    // cameras, aligned or not. Positions and directions are left for triangulation.
    void rebuildPoints();
    // The observations of block track t: [first, second) in obs, clamped to obs; empty for a
    // track outside the table.
    std::pair<std::uint64_t, std::uint64_t> trackObservations(std::uint32_t track) const;

    // Triangulation (block_triangulation.cpp).

    // Positions the points (lines) with neither the valid nor the fixed bit from their
    // observations in aligned cameras, and makes valid those whose mean squared reprojection
    // error is below threshold² (threshold in pixels). A point needs two stations; a line, the
    // mean world direction of its pixels, two cameras of its station. Return how many were made
    // valid.
    std::uint64_t triangulatePoints(double threshold);
    std::uint64_t triangulateLines(double threshold);
    // Positions the markers from their projections in aligned cameras (see reference_transform.h).
    void triangulateMarkers();

    // The transform to the reference data (reference_transform.cpp). Markers are triangulated
    // first; cameras, stations and tie points stay as they are.
    //
    // Clears the three set flags of transform, then fits in closed form: with at least three
    // pairs (a valid camera with a reference: its station position; a valid marker with a
    // reference: its position, weighted 1e10 when the reference is exact) the weighted
    // least-squares similarity, all three parts set; otherwise the scale alone,
    // sum(w * D / d) / sum(w) over the scale bars whose ends are valid, with the block length d
    // and the reference length D above 2^-52, set only when sum(w) exceeds 2^-52.
    void estimateReferenceTransform();
    // Refines the parts of transform that are set, together with the marker positions, by
    // SFM::TransformOptimizer (at most 50 iterations, tolerance 1e-6); written back only when the
    // solver succeeds.
    void optimizeTransform();
    // estimateReferenceTransform, then optimizeTransform.
    void fitTransform();

    // Tie-point filtering (tie_point_filtering.cpp). Thresholds are in pixels. Points and lines
    // with the fixed bit are never triangulated here and survive the far, inaccurate, invisible
    // and weak removals. A cancel of the progress (aborted) passes through.

    // One pass: triangulates the points and lines the aligned cameras make possible, then
    // removes far lines and points, inaccurate (1e-6), invisible and weak points, and positions
    // the markers. When settings.verbose is set prints "adding A points, F far (T threshold),
    // I inaccurate, V invisible, W weak". Returns the new points and lines minus every removal,
    // which may be negative.
    std::int64_t filterPoints(double threshold, const AlignSettings& settings);
    // Alternates bundle adjustment (f, cx, cy, k1, k2, k3 free; 20 iterations, tolerance 1e-6)
    // with filterPoints at most five times. Without sigma it stops after the first pass that
    // adds nothing net; with sigma it runs all five and, after each adjustment, takes three times
    // the RMS reprojection error as the threshold unless that error is below 1e-8. Progress
    // (may be null) is split in five equal ranges. Prints "optimized in S seconds".
    void adjustAndFilter(double threshold, bool sigma, const AlignSettings& settings,
                         SFM::Progress* progress);
    // The whole filtering of an aligned block: invalidates every point, filters with
    // settings.modelThreshold, adjusts and filters (3-sigma when settings.filterSigma), then
    // removes points seen by fewer than settings.minCameras cameras and weak cameras.
    void filterPoints(const AlignSettings& settings, SFM::Progress* progress);
    void filterPoints(const AlignSettings& settings, ProgressCallback* progress);
    // Rebuilds the points from the cameras as they are (no adjustment): invalidates every point,
    // filters with settings.modelThreshold, removes points seen by fewer than
    // settings.minCameras cameras and computes the point scales.
    void retriangulate(const AlignSettings& settings);

    // Block adjustment (block_adjustment.cpp).

    // Refines a block whose cameras are oriented, e.g. one assembled from several: invalidates
    // the points, fits the transform, filters, alternates adjustment and filtering (as
    // adjustAndFilter without sigma, progress 0 to 80), merges the sensors by key and adjusts
    // once more (80 to 100), then removes few-view points and weak cameras. True when the final
    // RMS reprojection error is below settings.modelThreshold and at least one point or line is
    // left valid; a block without valid points is a failure. A cancel (aborted) passes through.
    bool adjust(const AlignSettings& settings, SFM::Progress* progress);
    bool adjust(const AlignSettings& settings, ProgressCallback* progress);
    // One bundle adjustment with the given FitFlags, iteration limit and tolerance; nothing is
    // filtered and the transform is not fitted. Returns the optimiser's result.
    bool optimize(std::int32_t fitFlags, std::int32_t iterations, double tolerance, SFM::Progress* progress);
    bool optimize(std::int32_t fitFlags, std::int32_t iterations, double tolerance,
                  ProgressCallback* progress);
    // Replaces the sensors by one per key: the parameters fx, fy, cx, cy, skew, k1 to k4, p1 and
    // p2 averaged over the sensors of a key weighted by their camera counts; type, size,
    // validity radius, key and fixed flag from the first sensor of the key. Sensors without
    // cameras are dropped and the cameras renumbered. Prints each new sensor's calibration.
    void mergeSensorsByKey();

    // Measures and filters (block_measures.cpp). Observations in cameras that are not aligned
    // are skipped by all of them; a line's observations are those of its track from cameras of
    // its station. Removing clears bit 0 of a point's or line's flags; nothing is erased. The
    // remove functions return how many they removed.

    // Root-mean-square residual in pixels over the observations of valid points and lines; the
    // count starts at one, so one observation of residual length 2 gives sqrt(2), none gives 0.
    double rmsError() const;
    // Scale of every valid point: mean over its observations of depth / ((fx + fy) / 2), 0 when
    // none. Points without bit 0 keep theirs.
    void computePointScales();
    // Removes valid, non-fixed points (lines) with an observation whose residual is strictly
    // longer than threshold pixels.
    std::uint64_t removeFarPoints(double threshold);
    std::uint64_t removeFarLines(double threshold);
    // Removes valid, non-fixed points seen by fewer than two aligned cameras, or whose normalised
    // singular values of the summed J^T J (J: pixel by world position) have a smallest one below
    // threshold.
    std::uint64_t removeInaccuratePoints(double threshold);
    // Removes valid, non-fixed points at depth 0 or less in a frame-type camera (types 0 to 3)
    // that sees them; panoramic cameras never remove a point.
    std::uint64_t removeInvisiblePoints();
    // Removes valid points, fixed included, seen by fewer than minViews aligned cameras.
    std::uint64_t removeFewViewPoints(std::uint64_t minViews);
    // Clears bit 0 of every point.
    void invalidatePoints();
    // Removes valid, non-fixed points seen by exactly two aligned cameras that neither share a
    // station nor share a valid point seen by three or more aligned cameras. Does nothing with
    // fewer than three aligned cameras. Uses cameras² bytes of link marks.
    std::uint64_t removeWeakPoints();
    // Un-aligns non-fixed cameras with fewer projections (points, lines, valid markers) than
    // settings.minCameraProjections (at least 3), or half of it (at least 3) for a camera whose
    // centre is held by a fixed station or by another aligned camera of its station, unless their
    // valid markers alone would resect them (4, or 2 with the centre held); then removes the
    // points and lines left with fewer than 2 aligned cameras, repeating until nothing changes;
    // then clears valid, non-fixed stations without aligned cameras. When verbose prints
    // "removed N cameras: k1, k2" followed by "camera K: P projections, at least M needed" for
    // each, "removed N stations" and "removed N points", each only when its count is above zero.
    // A pose through a few projections fits them with no residual, so a wrong one would look
    // perfect: the minimum leaves it checked (camera_resection.h gives the numbers).
    void removeWeakCameras(bool verbose, const AlignSettings& settings = AlignSettings());
    // Valid points of this block whose global track id has a valid point in other. Both blocks
    // hold their points in ascending global track id. Only reads both blocks.
    std::uint64_t sharedPointCount(const CameraBlock& other) const;

    // Initial camera pair (initial_pair.cpp). Chooses two cameras that share tie points and fixes
    // the block's frame on them: the first at the origin with the identity rotation, the second
    // at its relative pose. Pairs on different stations are tried first, by decreasing shared
    // count (equal counts by larger indices), until the best robust count reaches the next
    // candidate's shared count; pairs on one station (oriented by rotation alone) only when none
    // of those works. Verbose prints "pair a and b: r robust from n" per oriented candidate and
    // "adding photos a and b (r robust)" (camera keys). Each candidate draws its samples from a
    // generator seeded from its two camera keys. False, with the block unchanged, when no pair
    // could be oriented.
    bool selectInitialPair(const AlignSettings& settings);
    // The relative pose (R world-to-camera, C centre, in the first camera's frame) of two cameras
    // from their observations of common tracks (orientCameraPair with the settings of
    // estimateRelativePose, drawing from the calling thread's generator), as its robust count; −1
    // without common tracks, when the pair fails, or when it has no baseline: a rotation alone
    // (estimateRelativeRotation) explains at least 90 % of the pose's inliers, as for a photo and
    // its copy, so that such a pair is never the initial pair.
    std::int32_t estimatePairPose(std::uint32_t first, std::uint32_t second, double R[9], double C[3],
                                  const AlignSettings& settings) const;
    // The relative rotation of two cameras of one station (estimateRelativeRotation); −1 without
    // common tracks or when it fails.
    std::int32_t estimatePairRotation(std::uint32_t first, std::uint32_t second, double R[9],
                                      const AlignSettings& settings) const;

    // Incremental reconstruction (incremental_alignment.cpp).

    // Orients the block's cameras from its tracks: from the cameras already aligned when there
    // are at least two, otherwise from a new initial pair (a single aligned camera is discarded);
    // then adds photos pass by pass (addPhotos), each pass followed by triangulation and up to
    // five light adjustments (f, k1, k2 free), until a pass adds nothing; fits the transform and
    // runs the final adjustment and filtering (adjustAndFilter with settings.modelThreshold and
    // settings.filterSigma), removes few-view points and weak cameras, and prints every sensor's
    // calibration. Always prints "processing block: N photos" (when there are cameras) and, after
    // a reconstruction, "finished sfm in S seconds"; when settings.verbose is set, every camera
    // the passes leave unaligned gets "photo K not aligned: <reason>" (SFM::leftOutReason) after
    // the last pass. Progress (may be null) reports the share of
    // cameras added up to 95, the final adjustment from 95 to 100. False when the block has no
    // cameras or no initial pair was found; true otherwise, also when every camera was aligned
    // on entry (then nothing else is done). A cancel (aborted) passes through, leaving the block
    // as far as it got.
    bool align(const AlignSettings& settings, SFM::Progress* progress);
    bool align(const AlignSettings& settings, ProgressCallback* progress);
    // One pass of adding photos: resects every unaligned camera in parallel (each drawing from a
    // generator seeded from its key, so the pass is the same at any thread count) from the current
    // valid points (cameras of unpositioned stations), lines (cameras of their station) and
    // markers (alone, exhaustively, when a camera has at least 2 of them on a positioned station
    // or 4 otherwise), and accepts, best first, those with at least
    // SFM::acceptanceThreshold(best) inliers; a camera of an unpositioned station needs 4 and
    // positions it, one camera per station and pass; a camera whose attempts entry (resized to
    // the camera count, updated in place) has reached SFM::kMaxOrientationAttempts is skipped.
    // When settings.verbose is set prints "adding photo K (i of n), c of m used". Returns the
    // number of cameras oriented. A camera out of attempts counts as resected with no inliers, so
    // it does not raise the threshold for the others. checks, when given, receives every camera's
    // resection verdict (default records for the aligned ones).
    std::uint64_t addPhotos(const AlignSettings& settings, std::vector<std::int32_t>& attempts,
                            std::vector<ResectionCheck>* checks = nullptr);
    // addPhotos with every attempt count at zero.
    std::uint64_t addPhotosOnce(const AlignSettings& settings);

    // Block merging (block_merging.cpp). The similarity T (4 × 4, row-major) taking other's
    // coordinates into this block's, from the valid points both blocks hold for one global track,
    // each pair's threshold this point's scale × settings.modelThreshold (the scales must be
    // current: computePointScales). Draws from the calling thread's generator. Returns the inlier
    // count, 0 when no transform was found (see estimatePointSetTransform).
    std::uint64_t estimateTransformTo(const CameraBlock& other, double T[16],
                                      const AlignSettings& settings) const;
    // Appends other's sensors, stations and cameras: valid stations moved by T, the sensor and
    // station indices renumbered, valid cameras rotated by the rotation of T's inverse so that they
    // see the moved stations and points as before. Tracks, observations, points, lines, markers,
    // scale bars and transform of other are not copied.
    void appendBlock(const CameraBlock& other, const double T[16]);
};

// Orders observations by track, then camera, both ascending.
bool compareObservations(const BlockObservation& a, const BlockObservation& b);

// Forwards the structure-from-motion progress to an application callback, which may be null
// (then both operations do nothing). A cancelled run makes the callback throw aborted.
class ProgressSFM final : public SFM::Progress {
public:
    explicit ProgressSFM(ProgressCallback* callback) : callback(callback) {}

    void progress(double percent) override;
    void status(const char* text) override;

private:
    ProgressCallback* callback;
};

namespace SFM {

// Prints fx, fy, cx, cy, k1, k2 and k3 of a calibration on one line.
void printCalibration(const Calibration& calibration);

}  // namespace SFM
