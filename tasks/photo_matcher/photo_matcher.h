#pragma once

// Photo matching: the keypoint matches of camera pairs, the matcher that detects the photos'
// keypoints, matches and verifies pairs and writes the tracks into a sparse cloud
// (PhotoMatcher), and the steps it is made of. The matcher's stages live in photo_matcher.cpp
// (the run, detection, pair selection), pair_preselection.cpp (reference and view-volume
// preselection), tie_point_thinning.cpp (thinTracks), pair_matching.cpp (matching keypoint sets, with
// combineMatches), match_verification.cpp (geometric verification, with estimateRelativePose)
// and tie_point_tracks.cpp (tracks and projections, with buildTracks).

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class Camera;
class Chunk;
class Frame;
class Keypoints;
class PointCloud;
class ProgressCallback;
struct Calibration;
struct DetectionSettings;

// One match: a keypoint index in the pair's first camera and one in its second. A match rejected
// by the verification holds both indices bitwise complemented (negative); every reader skips a
// match with a negative index.
struct KeypointMatch {
    std::int32_t first = 0;
    std::int32_t second = 0;
};

// The matches of one camera pair: matches[offset, offset + count).
struct PairMatches {
    std::int64_t first = 0;
    std::int64_t second = 0;
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
};

// Keypoint matches between camera pairs; camera indices are positions in the run's camera list,
// keypoint indices positions in that camera's keypoint set.
struct KeypointMatches {
    std::vector<KeypointMatch> matches;
    std::vector<PairMatches> pairs;
};

using CameraList = std::vector<std::shared_ptr<Camera>>;
using KeypointsList = std::vector<std::shared_ptr<Keypoints>>;
using CameraPair = std::pair<int, int>;
using CameraPairs = std::vector<CameraPair>;

// The settings of photo matching and the stages that run it: keypoint detection per photo,
// optional preselection of pairs on the reduced keypoint sets, matching of the full sets,
// optional geometric verification, and linking of the matches into the tracks and projections of
// a sparse cloud. A plain value used by one run at a time; no stage changes it.
class PhotoMatcher {
public:
    std::int32_t downscale = 1;           // first-octave reduction of detection
    float detector_threshold = 4.0f;      // handed to the keypoint detector
    bool generic_preselection = false;    // preselect pairs on the reduced keypoint sets
    std::int32_t ntrees = 0;              // trees of the descriptor index; 0 a single balanced tree
    std::int32_t neighbour_checks = 200;  // search budget of the descriptor index
    bool filter_mask = false;             // detection drops keypoints outside the camera's mask
    std::int32_t keypoint_limit = 0;      // most keypoints per photo; 0 keeps all
    std::int32_t detector_kind = 1;       // 1 blobs, any other value corners
    bool filter_matches = false;          // verify every pair's matches geometrically

    // Detects and matches the photos of cameras over pairs (indices into cameras) and fills cloud
    // with tracks, track colours and per-camera projections (resetting it first). False, with
    // the cloud untouched, for fewer than two cameras; false when a stage fails. A camera whose
    // photo cannot be read takes part in no pair. Cancel arrives as aborted from progress (which
    // may be null) and leaves the cloud reset or half filled.
    bool matchPhotos(const CameraList& cameras, const CameraPairs& pairs,
                     const std::shared_ptr<PointCloud>& cloud, ProgressCallback* progress) const;
    // matchPhotos over every pair of cameras.
    bool matchAllPairs(const CameraList& cameras, const std::shared_ptr<PointCloud>& cloud,
                       ProgressCallback* progress) const;

    // ---- Stages ----

    // The detection record filled from the matcher's fields of the same names.
    DetectionSettings detectionSettings() const;

    // Matches the keypoint sets (entries may be null) over pairs into out: each camera's set is
    // indexed once and queried by every partner; a query keypoint keeps its nearest indexed
    // keypoint of the same class when that passes the ratio 0.49 on squared distances and no other
    // keypoint of the partner picked it. Keypoints sharing one position map to the first of them.
    // Both directions of a pair are merged into one record (first < second) and kept when they
    // give at least minMatches distinct matches (and at least one). Always true.
    bool matchPairs(const KeypointsList& sets, const CameraPairs& pairs, KeypointMatches& out,
                    std::uint64_t minMatches, ProgressCallback* progress) const;
    // The per-camera loop of matchPairs: results[i] gets camera i's matches against its partners
    // (adjacency[i]) with first = i.
    void matchCameras(const KeypointsList& sets, const std::vector<std::vector<int>>& adjacency,
                      std::vector<KeypointMatches>& results, ProgressCallback* progress) const;
    // Camera i against its partners; the trees of its index draw from a generator seeded from i.
    // Always true.
    bool matchCamera(const KeypointsList& sets, int i, const std::vector<int>& partners,
                     KeypointMatches& result, ProgressCallback* progress) const;

    // Rejects, in place, the matches of every record that do not fit a relative pose estimated
    // from them (estimateRelativePose at the threshold t = 0.0005 (w1 + h1 + w2 + h2) pixels, then
    // again at 5 t); a record with 1 to 7 matches, or whose pose fails, loses every match.
    // Records run in parallel, each drawing its samples from a generator seeded from its two
    // cameras, so the result is the same at any thread count. Always true; cancel from progress
    // is rethrown after the loop.
    bool filterMatches(const CameraList& cameras, const KeypointsList& sets, KeypointMatches& matches,
                       ProgressCallback* progress) const;

    // Writes the tracks of matchesList into cloud: per camera a Projections part of (x, y, track)
    // of its keypoints in tracks, and per track the truncated mean colour of its keypoints; then
    // the cloud's consistency pass and sort. Always true.
    bool buildPointCloud(const CameraList& cameras, const std::shared_ptr<Frame>& frame,
                         const KeypointsList& sets, const std::vector<const KeypointMatches*>& matchesList,
                         const std::shared_ptr<PointCloud>& cloud) const;

    // Every pair (i, j), i < j, of cameras.size() cameras, in ascending order; pairs is replaced.
    static void selectAllPairs(const CameraList& cameras, CameraPairs& pairs);
    // The pairs of the records with at least minimum matches not rejected, first < second, sorted
    // without repeats; pairs is replaced.
    static void selectPairsByOverlap(const KeypointMatches& matches, CameraPairs& pairs,
                                     std::uint64_t minimum);
    // For each camera its `neighbours` nearest cameras by reference position (squared distance,
    // ties to the lower index; none for neighbours <= 0), and every pair of a camera without a
    // reference location; first < second, sorted without repeats; pairs is replaced. Positions
    // are FrameBase::cameraReferencePosition. When the chunk's metadata holds "ground_altitude",
    // a camera with a reference rotation is moved along its optical axis to that altitude
    // (height above ground in the local east-north-up frame of the chunk's system); an axis
    // within 1e-12 of horizontal keeps the reference position. Cameras run in parallel; the
    // result does not depend on the thread count.
    static void selectPairsByAltitude(const std::shared_ptr<Chunk>& chunk, const CameraList& cameras,
                                      CameraPairs& pairs, int neighbours);
    // Drops, in place and keeping the order, the pairs of two aligned cameras whose view volumes
    // cannot overlap (CameraBase::frustumsIntersect); pairs with an unaligned or null camera stay.
    // Prints "found <kept> frustum intersections". Pairs run in parallel.
    static void countFrustumIntersections(const CameraList& cameras, CameraPairs& pairs);

    // A new cloud with about `limit` tracks per photo spread over a 16 x 16 grid of the photo,
    // tracks seen in more photos first; tracks chosen for a photo count against the cells of the
    // photos after it (photos with fewer projections first, ties by key). What is left of the
    // limit, when below the number of cells with tracks to choose, goes one track to each of the
    // cells whose best track ranks highest (ties to the lower cell), so such a photo reaches its
    // limit (elsewhere the cells' even quota may leave a little of it unused) and a limit above 0
    // keeps tracks of every photo with tracks inside its grid. Among tracks with equal
    // counts the order is drawn from a generator seeded from the camera's key, so the result is
    // the same on every run. Cameras without an image size (no sensor) and projections outside the
    // grid (x = width included) choose nothing. The input cloud is unchanged (its projections are
    // loaded); null when it has no tracks. Prints "selected <n> tracks out of <T> in <s> sec".
    // Reseeds the calling thread's random15 generator.
    static std::shared_ptr<PointCloud> thinTracks(const std::shared_ptr<Frame>& frame,
                                                  const std::shared_ptr<PointCloud>& cloud, int limit);

private:
    bool detectAndMatch(const CameraList& cameras, const CameraPairs& pairs,
                        const std::shared_ptr<PointCloud>& cloud, const std::shared_ptr<Frame>& frame,
                        ProgressCallback* progress) const;
    void detectKeypoints(const CameraList& cameras, KeypointsList& full, KeypointsList& reduced,
                         ProgressCallback* progress) const;
    bool preselectPairs(const CameraList& cameras, const KeypointsList& reduced,
                        const CameraPairs& candidates, CameraPairs& selected,
                        ProgressCallback* progress) const;
};

// The union of the per-camera results: for every unordered camera pair (ascending) the matches of
// both directions, oriented smaller camera first, as an ascending set without duplicates; a later
// record of the same ordered pair replaces an earlier one. Pairs with fewer than minMatches (or
// no) matches are left out. Always true.
bool combineMatches(const std::vector<KeypointMatches>& results, KeypointMatches& out,
                    std::uint64_t minMatches);

// The pose of camera 2 relative to camera 1 from pixel correspondences (points1[k], points2[k],
// pixels with pixel centres at +0.5), as photo matching verifies a pair: orientCameraPair
// (processing/sfm/initial_pair.h) at threshold t pixels, at least 8 inliers, refinement only for
// two cameras of type Frame. Writes flags (1 inlier, 0 outlier), rotation (row-major, world to
// camera 2 in camera 1's frame) and centre. Returns the inlier count when it is above 7, else 0
// (also for arrays of different or zero length). Samples from the calling thread's random15
// generator.
int estimateRelativePose(const std::vector<std::array<double, 2>>& points1,
                         const std::vector<std::array<double, 2>>& points2, const Calibration& calibration1,
                         const Calibration& calibration2, std::vector<unsigned char>& flags,
                         double rotation[9], double centre[3], float threshold, float confidence);

// A per-camera list of (track id, keypoint index) in ascending keypoint order.
using TrackList = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Groups the matched keypoints of matchesList into tracks by union-find (matches with a negative
// index are skipped) and numbers the tracks in the order of the first match that created one of
// their keypoints' ids. trackLists is replaced by one list per camera up to the largest camera
// index of any record. Returns the number of tracks. Reports follow each pair record of each pass
// over the matches and each camera's list, where an abort is heard.
std::int32_t buildTracks(const std::vector<const KeypointMatches*>& matchesList,
                         std::vector<TrackList>& trackLists, ProgressCallback* progress = nullptr);
