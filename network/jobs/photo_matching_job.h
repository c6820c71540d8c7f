// The staged photo matching job: a frame's photos are detected group by group, their pairs
// matched group by group (after an optional prematching on the reduced keypoint sets that picks
// the pairs worth matching), and the matches joined into the frame's tie points. The stages hand
// their results to each other through the job cache folder ("match").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network/network_job.h"
#include "tasks/photo_matcher/photo_matcher.h"
#include "tasks/task_match_photos.h"

class Camera;
class Frame;
class Keypoints;
class PhotoLoadWatch;
class ProgressCallback;
struct DetectionSettings;

namespace network::jobs {

// What the stages call for the work itself, so that tests can stand in fakes. Positions in the
// lists are photo positions of the stage's photo list.
struct PhotoMatchingServices {
    // One photo's full keypoint set and the reduced set prematching uses; false when the photo
    // cannot be detected (the detector prints why).
    std::function<bool(const DetectionSettings&, const std::shared_ptr<Camera>&, Keypoints& all,
                       Keypoints& reduced)>
        detect;
    // The matches of the pairs, as PhotoMatcher::matchPairs.
    std::function<bool(const PhotoMatcher&, const KeypointsList&, const CameraPairs&, KeypointMatches&,
                       std::uint64_t minMatches, ProgressCallback*)>
        match;
    // Geometric verification in place, as PhotoMatcher::filterMatches.
    std::function<bool(const PhotoMatcher&, const CameraList&, const KeypointsList&, KeypointMatches&,
                       ProgressCallback*)>
        verify;
};

// Detection, matching and verification of the photo matcher.
PhotoMatchingServices defaultPhotoMatchingServices();

}  // namespace network::jobs

// The job a node runs for "MatchPhotos". With "network_distribute" off it runs the task whole on
// the frame; with it on, the subtask name picks the stage: "" (the first run, which also makes
// the cache folder tree) or "initialize", "detect", "prematch", "select", "match", "finalize" and
// "cleanup". Only "finalize" changes the project. Stages fail with one line on standard output
// naming the cache file that could not be read or written; cache files whose photo positions or
// keypoint indices do not fit the frame are refused the same way. Either way a photo that no node
// can read is left out as the local run leaves it out, and named (NetworkJobParams::
// notePhotoLeftOut, "can't load photo <position>: <path> (<reason>)"); one that failed to load
// here but reads now fails the run, as this node's failure.
class JobMatchPhotos : public NetworkJob {
public:
    JobMatchPhotos(const std::shared_ptr<NetworkJobParams>& parameters, const std::string& root);
    ~JobMatchPhotos() override;

    bool run(ProgressCallback* progress) override;

    // Tests replace detection and matching.
    void setServices(const network::jobs::PhotoMatchingServices& services) { services_ = services; }

    // The stages; each needs the cache folder that run sets.
    bool initialize(const std::shared_ptr<Frame>& frame);
    bool detect(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
    bool match(const std::shared_ptr<Frame>& frame, bool prematch, ProgressCallback* progress);
    // Select and finalize report as they read each group's matches and each photo's keypoints,
    // and finalize once more before it writes the tie points: an abort heard at any report
    // writes nothing.
    bool select(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
    bool finalize(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);

    // The cache files: "points<g>.dat" ("points<g>a.dat" for the reduced sets),
    // "matches<g>.dat" ("matches<g>a.dat" for prematching), "points.grp", and "matcha.grp" or
    // "match.grp".
    std::string keypointsPath(std::uint64_t group, bool reduced) const;
    std::string matchesPath(std::uint64_t group, bool prematch) const;
    std::string keypointPartitionPath() const;
    std::string pairPartitionPath(bool prematch) const;

private:
    // The matcher of the task's settings.
    PhotoMatcher matcher() const;
    // The stage's photo list: the enabled cameras in key order.
    static CameraList photoList(const std::shared_ptr<Frame>& frame);
    // Slot p of sets gets the keypoint record of photo p for every p in needed, read from the
    // detection groups' files in parallel; false after printing the first unreadable file.
    bool loadKeypointSlots(const std::vector<std::vector<std::int32_t>>& groups,
                           const std::vector<bool>& needed, bool reduced, KeypointsList& sets) const;
    bool runStage(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
    // After the whole task ran: names each photo that did not load (no photo, a file that does
    // not read, or one the watch saw fail, in part too), but for a photo read whole that has
    // projections in the new cloud (matched true); false when such a photo reads now.
    bool namePhotosLeftOut(const std::shared_ptr<Frame>& frame, const PhotoLoadWatch& loads, bool matched);

    TaskMatchPhotos task_;
    std::string projectPath_;
    std::string stage_;
    std::uint64_t groupIndex_ = 0;
    std::string cacheFolder_;
    network::jobs::PhotoMatchingServices services_;
};
