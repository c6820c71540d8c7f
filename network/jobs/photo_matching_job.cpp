/*
 * Matches the photos of one frame and builds its tie points, either in one call or in stages that
 * run separately. run() picks the stage by the subtask's name, and the stages pass their results
 * on through files in the job's cache folder. The first stage writes the partitions and queues
 * detection and matching; with preselection a coarse pass and select come before the full
 * matching. finalize joins the matches into tracks, saves the frame and queues cleanup. Positions
 * in the files index the frame's enabled cameras, so that list must stay the same through all
 * stages.
 */
#include "network/jobs/photo_matching_job.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/photos/photo_load_watch.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "document/workspace.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "network/jobs/job_cache.h"
#include "network/jobs/record_streams.h"
#include "processing/features/keypoint_detection.h"
#include "processing/features/keypoints.h"
#include "processing/features/photo_keypoints.h"
#include "processing/texture/photo_problems.h"
#include "tasks/task_params.h"

namespace network::jobs {

// The stages call these three steps through services_, so one of them can be exchanged without
// touching the stage around it. The run without stages goes through task_.applyToFrame, which is
// not given them.
PhotoMatchingServices defaultPhotoMatchingServices() {
    PhotoMatchingServices services;
    services.detect = [](const DetectionSettings& settings, const std::shared_ptr<Camera>& camera,
                         Keypoints& all,
                         Keypoints& reduced) { return detectPhotoKeypoints(settings, camera, all, reduced); };
    services.match = [](const PhotoMatcher& matcher, const KeypointsList& sets, const CameraPairs& pairs,
                        KeypointMatches& out, std::uint64_t minMatches, ProgressCallback* progress) {
        return matcher.matchPairs(sets, pairs, out, minMatches, progress);
    };
    services.verify = [](const PhotoMatcher& matcher, const CameraList& cameras, const KeypointsList& sets,
                         KeypointMatches& matches, ProgressCallback* progress) {
        return matcher.filterMatches(cameras, sets, matches, progress);
    };
    return services;
}

}  // namespace network::jobs

namespace photo_matching_job {

using namespace network::jobs;

// Last level of the cache path. run() builds the folder with it and the cleanup stage removes by
// it, so both have to use the same word.
constexpr const char* kJobWord = "match";
// Photos per detection group, and pairs per matching group (a quarter of a group's pairs).
constexpr std::uint64_t kDetectionGroup = 20;
// A group takes up to four times this many pairs: 20 gives 80, so 161 pairs make three groups of
// 54, 54 and 53. Once 100 groups are reached, the groups grow instead.
constexpr std::uint64_t kMatchingGroup = 20;
// By the same rule up to 2000 pairs a group; this pass loads the reduced keypoint sets.
constexpr std::uint64_t kPrematchingGroup = 500;
// Matches a pair needs in prematching to be matched in full.
constexpr std::uint64_t kPrematchMatches = 20;

// The cache files come from earlier stages on shared storage: every position they hold must name
// a photo of this stage's list.
bool positionsFit(const IndexGroup& group, std::size_t n) {
    // The sign is tested before the cast, which would turn -1 into a huge unsigned number. With n
    // = 3 the group {0, 2} fits and {3} does not; an empty group fits.
    return std::all_of(group.begin(), group.end(),
                       [n](std::int32_t p) { return p >= 0 && static_cast<std::size_t>(p) < n; });
}

// A detection partition names each photo once at most: the parallel loading fills one slot per
// position from whichever group holds it.
bool positionsFit(const std::vector<IndexGroup>& groups, std::size_t n) {
    // One flag per photo, shared by all groups, so a repeat is found across groups as well as
    // inside one: with n = 3, {{0, 2}, {1}} passes and {{0, 2}, {2}} fails.
    std::vector<bool> seen(n, false);
    for (const IndexGroup& group : groups) {
        // The range check has to come first, as the positions index seen just below.
        if (!positionsFit(group, n))
            return false;
        for (const std::int32_t p : group) {
            if (seen[static_cast<std::size_t>(p)])
                return false;
            seen[static_cast<std::size_t>(p)] = true;
        }
    }
    return true;
}

bool pairsFit(const PairGroup& pairs, std::size_t n) {
    // An empty list passes: cutting the pairs into runs can leave a group with none.
    return std::all_of(pairs.begin(), pairs.end(), [n](const IndexPair& pair) {
        return pair.first >= 0 && pair.second >= 0 && static_cast<std::size_t>(pair.first) < n &&
               static_cast<std::size_t>(pair.second) < n;
    });
}

// Every pair names two photos of the list and every kept match two keypoints of their sets
// (sizes per position); rejected matches, held complemented, are not looked at.
bool matchesFit(const KeypointMatches& matches, const std::vector<std::uint64_t>& sizes) {
    const std::uint64_t n = sizes.size();
    for (const PairMatches& pair : matches.pairs) {
        if (pair.first < 0 || pair.second < 0 || static_cast<std::uint64_t>(pair.first) >= n ||
            static_cast<std::uint64_t>(pair.second) >= n)
            return false;
        // Keypoint counts of the two photos. A photo that was left out has 0, so a kept match that
        // names it fails the check.
        const std::uint64_t a = sizes[static_cast<std::size_t>(pair.first)];
        const std::uint64_t b = sizes[static_cast<std::size_t>(pair.second)];
        for (std::uint64_t m = pair.offset; m < pair.offset + pair.count; ++m) {
            const KeypointMatch& match = matches.matches[m];
            // A rejected match of keypoint 5 is held as ~5 = -6, so a negative index on either
            // side marks it.
            if (match.first < 0 || match.second < 0)
                continue;
            if (static_cast<std::uint64_t>(match.first) >= a || static_cast<std::uint64_t>(match.second) >= b)
                return false;
        }
    }
    return true;
}

// The value must fit 32 signed bits, as the cast narrows it before the text is made.
std::string decimalText(std::int64_t value) {
    return intToString(static_cast<std::int32_t>(value));
}

// The line naming the photo at list position p that did not load: "can't load photo <p + 1>:
// <path>", with the reason when no node can read it (the user mends the photo from it), and then
// projects is set; a photo whose file reads now failed on this node only (memory, a passing
// error). A camera without a photo is the project's too.
std::string unreadPhotoLine(std::size_t p, const Camera* camera, bool& projects) {
    // A missing camera and a camera without a photo both end as a null photo here, and the line
    // then carries the number alone.
    const std::shared_ptr<Photo> photo = camera ? camera->photo() : nullptr;
    std::string line =
        "can't load photo " + std::to_string(p + 1) + (photo ? ": " + photo->path() : std::string());
    const std::string unreadable = photo ? network::unreadablePhotoLine(photo.get()) : std::string();
    // The reason is the text from the last " (" on. Searching from the end keeps a bracket inside
    // the path, as in "a (1).jpg", from being taken for its start when a reason follows.
    const std::size_t reason = unreadable.rfind(" (");
    if (reason != std::string::npos)
        line += unreadable.substr(reason);
    // True lets the callers note the photo as left out and go on. False marks a failure of this
    // node, on which the callers fail, except in detect when the photo was read in part.
    projects = !photo || !unreadable.empty();
    return line;
}

}  // namespace photo_matching_job

using namespace photo_matching_job;

JobMatchPhotos::JobMatchPhotos(const std::shared_ptr<NetworkJobParams>& parameters, const std::string& root)
    : NetworkJob(nullptr, parameters, root), services_(network::jobs::defaultPhotoMatchingServices()) {}

JobMatchPhotos::~JobMatchPhotos() = default;

// Group 3 gives points3.dat for the full sets and points3a.dat for the reduced ones. The number is
// the group's index in points.grp, and record j of the file belongs to entry j of that group.
std::string JobMatchPhotos::keypointsPath(std::uint64_t group, bool reduced) const {
    return cacheFile(cacheFolder_, "points", group, reduced ? "a.dat" : ".dat");
}

// Numbered by the pair group that was matched. The "a" keeps the prematching results apart from
// the full ones, since a job with preselection writes both.
std::string JobMatchPhotos::matchesPath(std::uint64_t group, bool prematch) const {
    return cacheFile(cacheFolder_, "matches", group, prematch ? "a.dat" : ".dat");
}

// Written by initialize and read by detect, match and finalize; the last two find out through it
// which file and record hold a photo's keypoints.
std::string JobMatchPhotos::keypointPartitionPath() const {
    return cacheFolder_ + "/points.grp";
}

// matcha.grp comes from initialize. match.grp comes from select if there is a prematching pass and
// from initialize otherwise; finalize reads it in both cases.
std::string JobMatchPhotos::pairPartitionPath(bool prematch) const {
    return cacheFolder_ + (prematch ? "/matcha.grp" : "/match.grp");
}

// Built from task_ for each group, so runs that match different groups work with the same
// settings. Fields not set here keep the defaults of PhotoMatcher.
PhotoMatcher JobMatchPhotos::matcher() const {
    PhotoMatcher matcher;
    matcher.downscale = task_.downscale;
    matcher.detector_threshold = task_.blob_threshold;
    matcher.ntrees = task_.ntrees;
    matcher.neighbour_checks = task_.neighbour_checks;
    matcher.keypoint_limit = task_.keypoint_limit;
    matcher.filter_mask = task_.filter_mask;
    // The local task verifies pairs by this flag; the stages follow it so that both give the
    // same tie points.
    matcher.filter_matches = task_.filter_matches;
    return matcher;
}

// The index into this list is how the cache files name a photo, so each stage has to build it in
// this same way. A camera enabled or disabled between two stages could shift the positions of
// others. Entries may be null, which detect and namePhotosLeftOut test for.
CameraList JobMatchPhotos::photoList(const std::shared_ptr<Frame>& frame) {
    return frame->camerasByKeys(frame->enabledCameraKeys());
}

// Opens the project, finds the chunk and the frame and decodes the settings, then does either the
// whole work or one stage of it. If one of these first steps fails, it returns false before any
// matching starts.
bool JobMatchPhotos::run(ProgressCallback* progress) {
    if (!parameters_)
        return false;
    const std::string path = parameters_->path();
    std::shared_ptr<Workspace> workspace;
    if (!openProject(workspace, projectPath_))
        return false;
    const auto chunk = jobChunk(*workspace);
    if (!chunk)
        return false;
    const std::int32_t chunkKey = parameters_->chunk();
    const std::int32_t frameKey = parameters_->frame();
    const auto frame = jobFrame(*chunk);
    if (!frame)
        return false;
    // Has to come before the branch below: task_ says whether the work is split, and the stages
    // take their settings from it.
    if (!decodeParams(task_))
        return false;
    if (!task_.network_distribute) {
        // Declared before the task runs, so that it is in place while photos load; its list of
        // failures is read afterwards.
        PhotoLoadWatch loads;
        // The result is kept and not returned at once, because namePhotosLeftOut stands first in
        // the && chain below and so runs even when ran is false. The frame is saved when both are
        // true.
        const bool ran = taskRan(task_.applyToFrame(frame, progress));
        // The photos it went without are named whether or not the rest matched: with none
        // left to match, they are the failure's cause, which the batch's status gives.
        return namePhotosLeftOut(frame, loads, ran) && ran && frame->save(nullptr);
    }

    // An empty name is the job's first run. stage_.empty() in the call below asks for the folder
    // to be made in that run alone, so "initialize" is filled in after the call and not before it.
    stage_ = parameters_->subtaskName();
    // Picks the group in the partition file for detect and match, and also numbers the files they
    // write.
    groupIndex_ = parameters_->subtaskIndex();
    if (!cacheFolder(root_, path, parameters_->batch(), static_cast<std::uint32_t>(chunkKey),
                     static_cast<std::uint32_t>(frameKey), kJobWord, stage_.empty(), cacheFolder_))
        return false;
    if (stage_.empty())
        stage_ = "initialize";
    return stageRan(runStage(frame, progress));
}

// Goes through the frame's photos after a run without stages and notes those that did not load. It
// returns false at the first one that failed but reads now, and run() then does not save the
// frame. A photo without projections that loads and shows no problem is passed over in silence.
bool JobMatchPhotos::namePhotosLeftOut(const std::shared_ptr<Frame>& frame, const PhotoLoadWatch& loads,
                                       bool matched) {
    const CameraList cameras = photoList(frame);
    // A run that failed kept the frame's old cloud, which tells nothing of this run.
    const std::shared_ptr<PointCloud> cloud = matched ? frame->pointCloud() : nullptr;
    const std::vector<std::shared_ptr<const Photo>> failed = loads.failed();
    for (std::size_t p = 0; p < cameras.size(); ++p) {
        if (!cameras[p])
            continue;
        bool projects = false;
        const std::shared_ptr<Photo> photo = cameras[p]->photo();
        // The comparison is by object and not by path, so it relies on the watch holding the same
        // Photo objects as the frame's cameras.
        const bool loadFailed = photo && std::find(failed.begin(), failed.end(), photo) != failed.end();
        // One matched from the rows that decode is named too; one matched whole was read.
        if (cloud && cloud->hasProjections(cameras[p]) && !loadFailed)
            continue;
        // Only a photo that did not load is told of; one without matches was matched.
        if (!photo || loadFailed || !photoProblem(photo.get()).empty()) {
            const std::string line = unreadPhotoLine(p, cameras[p].get(), projects);
            std::cout << line << std::endl;
            // Read here it failed, read now it loads: this node's failure, which another node
            // does not share.
            if (!projects)
                return false;
            parameters_->notePhotoLeftOut(line);
        }
    }
    return true;
}

// Maps the stage's name to its method; prematch and match share one, told apart by a flag. An
// unknown name fails the run and does not pass as done.
bool JobMatchPhotos::runStage(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (stage_ == "initialize")
        return initialize(frame);
    if (stage_ == "detect")
        return detect(frame, progress);
    if (stage_ == "prematch")
        return match(frame, true, progress);
    if (stage_ == "match")
        return match(frame, false, progress);
    if (stage_ == "select")
        return select(frame, progress);
    if (stage_ == "finalize")
        return finalize(frame, progress);
    if (stage_ == "cleanup") {
        // Only the job's own folder inside the project's cache goes.
        removeCacheFolder(root_, parameters_->path(), parameters_->batch(),
                          static_cast<std::uint32_t>(parameters_->chunk()),
                          static_cast<std::uint32_t>(parameters_->frame()), kJobWord);
        // The result of the removal is not looked at, so a folder that can't be removed does not
        // fail the job; the tie points are kept in the frame, not in the cache.
        return true;
    }
    return false;
}

// First stage: chooses the pairs, writes both partitions and queues the stages that read them.
// Each partition is written before its stage is queued, since that stage finds its work there by
// group index.
bool JobMatchPhotos::initialize(const std::shared_ptr<Frame>& frame) {
    const CameraList cameras = photoList(frame);
    CameraPairs pairs;
    switch (task_.select_pairs) {
        case TaskMatchPhotos::AllPairs:
        case TaskMatchPhotos::AllPairsPreselected:
            PhotoMatcher::selectAllPairs(cameras, pairs);
            break;
        case TaskMatchPhotos::ReferencePreselected:
        case TaskMatchPhotos::ReferencePairs:
            PhotoMatcher::selectPairsByAltitude(frame->chunk(), cameras, pairs, task_.select_neighbors);
            break;
        // Another value leaves pairs empty: detection is still scheduled, with 0 matching groups
        // after it.
        default:
            break;
    }
    if (task_.known_orientation)
        PhotoMatcher::countFrustumIntersections(cameras, pairs);
    // Settles the rest of the plan: the size of the pair groups, the name of their partition file
    // and the stages that are queued.
    const bool prematch = task_.select_pairs == TaskMatchPhotos::AllPairsPreselected ||
                          task_.select_pairs == TaskMatchPhotos::ReferencePreselected;

    std::vector<IndexGroup> detection;
    // Photos are dealt out in turn: 45 photos give 3 groups of 15, the first of them holding 0, 3,
    // 6 and so on.
    partitionIndices(cameras.size(), kDetectionGroup, detection);
    std::cout << "scheduled " << detection.size() << " keypoint detection groups" << std::endl;
    std::int64_t start = elapsedMilliseconds();
    if (!writeGroupPartition(detection, keypointPartitionPath())) {
        std::cout << "can't save keypoint partition: " << keypointPartitionPath() << std::endl;
        return false;
    }
    std::cout << timingLine("keypoint partition saved in ", elapsedMilliseconds() - start) << std::endl;
    // The last arguments add up to 100 on both ways through this method: 30 + 30 + 40 with
    // prematching, 40 + 60 + 0 without.
    parameters_->addSubtask("detect", {}, static_cast<std::int32_t>(detection.size()),
                            prematch ? 30.0 : 40.0);

    std::vector<PairGroup> matching;
    partitionPairs(pairs, prematch ? kPrematchingGroup : kMatchingGroup, matching, std::cout);
    std::cout << "scheduled " << matching.size() << " keypoint matching groups" << std::endl;
    start = elapsedMilliseconds();
    if (!writeGroupPartition(matching, pairPartitionPath(prematch))) {
        std::cout << "can't save matching partition: " << pairPartitionPath(prematch) << std::endl;
        return false;
    }
    std::cout << timingLine("matching partition saved in ", elapsedMilliseconds() - start) << std::endl;
    const auto groups = static_cast<std::int32_t>(matching.size());
    if (prematch) {
        parameters_->addSubtask("prematch", {}, groups, 30.0);
        // match and finalize are not queued on this way. How many groups match needs is known once
        // select has read the prematches, so select queues them.
        parameters_->addSubtask("select", {}, 1, 40.0);
    } else {
        parameters_->addSubtask("match", {}, groups, 60.0);
        parameters_->addSubtask("finalize", {}, 1, 0.0);
    }
    return true;
}

// Finds the keypoints of one group's photos and writes the full and the reduced sets as two files.
// A photo that no node can read becomes an empty set, while one that could not be loaded here but
// reads now fails the stage.
bool JobMatchPhotos::detect(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    const CameraList cameras = photoList(frame);
    IndexGroup group;
    // The group comes from a file written by an earlier stage, so its positions are checked
    // against the present photo list before they index cameras.
    if (!readPartitionGroup(keypointPartitionPath(), groupIndex_, group) ||
        !positionsFit(group, cameras.size())) {
        std::cout << "can't load keypoint partition: " << keypointPartitionPath() << std::endl;
        return false;
    }
    DetectionSettings settings;
    settings.downscale = task_.downscale;
    settings.threshold = task_.blob_threshold;
    settings.filterMask = task_.filter_mask;
    settings.keypointLimit = task_.keypoint_limit;
    settings.detectorType = 1;

    // Slot i belongs to group[i] and becomes record i of the file, which is how loadKeypointSlots
    // finds it again. Skipping a slot would make the records after it pass for those of other
    // photos.
    KeypointsList full(group.size()), reduced(group.size());
    // Sees a photo read in part (rows that do not decode), which detection goes on with.
    PhotoLoadWatch loads;
    for (std::size_t i = 0; i < group.size(); ++i) {
        const auto p = static_cast<std::size_t>(group[i]);
        auto all = std::make_shared<Keypoints>();
        auto subset = std::make_shared<Keypoints>();
        if (!services_.detect(settings, cameras[p], *all, *subset)) {
            bool projects = false;
            const std::string line = unreadPhotoLine(p, cameras[p].get(), projects);
            std::cout << line << std::endl;
            if (!projects)
                return false;
            // Left out, as the local run leaves it out: its empty sets take part in no pair, and
            // the batch's status names it.
            parameters_->notePhotoLeftOut(line);
            // Empty sets, not null ones, hold the photo's place in both files, and finalize later
            // reads a keypoint count of 0 for it.
            full[i] = std::make_shared<Keypoints>();
            reduced[i] = std::make_shared<Keypoints>();
            continue;
        }
        // Detection succeeded at this point, so a photo found in this list was read in part. Its
        // keypoints are kept either way; it is noted in the status if unreadPhotoLine puts the
        // cause down to the project.
        const std::vector<std::shared_ptr<const Photo>> failed = loads.failed();
        const std::shared_ptr<const Photo> photo = cameras[p] ? cameras[p]->photo() : nullptr;
        if (photo && std::find(failed.begin(), failed.end(), photo) != failed.end()) {
            bool projects = false;
            const std::string line = unreadPhotoLine(p, cameras[p].get(), projects);
            std::cout << line << std::endl;
            if (projects)
                parameters_->notePhotoLeftOut(line);
        }
        std::cout << "photo " << p + 1 << ": " << all->size() << " points" << std::endl;
        full[i] = std::move(all);
        reduced[i] = std::move(subset);
        // Counts the photos before this one: the third of four reports 50.
        if (progress)
            progress->progress(static_cast<double>(i) * 100.0 / static_cast<double>(group.size()));
    }
    const std::int64_t start = elapsedMilliseconds();
    // Both files are written whether or not a prematching stage will read the reduced one; match
    // and finalize read the full one.
    for (const bool isReduced : {false, true}) {
        const std::string path = keypointsPath(groupIndex_, isReduced);
        if (!writeKeypointsFile(isReduced ? reduced : full, path)) {
            std::cout << "can't save keypoints: " << path << std::endl;
            return false;
        }
    }
    std::cout << timingLine("keypoints saved in ", elapsedMilliseconds() - start) << std::endl;
    return true;
}

// Fills sets[p] for each needed photo by reading record j of group k's file, with the groups
// spread over threads. The caller has to size sets and needed for all photos and pass groups
// through positionsFit first, as nothing is checked here. Slots that are not needed stay as they
// were.
bool JobMatchPhotos::loadKeypointSlots(const std::vector<IndexGroup>& groups, const std::vector<bool>& needed,
                                       bool reduced, KeypointsList& sets) const {
    std::atomic<bool> readFailed{false};
    ParallelError error;
    std::mutex printing;
    const auto count = static_cast<std::int64_t>(groups.size());
    // Every position lies in one group only, so the threads fill different slots.
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t k = 0; k < count; ++k) {
        // An OpenMP loop can't be left with break, so after an exception the remaining rounds pass
        // without work.
        if (error.failed())
            continue;
        // An exception that left the parallel region would end the program. It is stored here and
        // thrown again on the calling thread when the loop is done.
        try {
            const std::string path = keypointsPath(static_cast<std::uint64_t>(k), reduced);
            const IndexGroup& group = groups[static_cast<std::size_t>(k)];
            for (std::size_t j = 0; j < group.size() && !error.failed(); ++j) {
                const auto p = static_cast<std::size_t>(group[j]);
                if (!needed[p])
                    continue;
                auto keypoints = std::make_shared<Keypoints>();
                if (!loadKeypointsFile(path, j, *keypoints)) {
                    // The lock keeps lines printed by several threads whole. A failed read ends
                    // this group alone; the others go on, and the flag becomes the false result
                    // after the loop.
                    const std::lock_guard<std::mutex> lock(printing);
                    std::cout << "can't load keypoints: " << path << std::endl;
                    readFailed = true;
                    break;
                }
                // The vector keeps its size during the loop, so filling one slot does not move the
                // others and no lock is needed.
                sets[p] = std::move(keypoints);
            }
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    }
    // A failed read goes before a stored exception: the method returns false and the exception is
    // dropped.
    if (readFailed)
        return false;
    rethrowStoredError(error);
    return true;
}

// Matches one group of pairs, on the reduced sets for prematching and on the full ones otherwise,
// and writes the result under the group's number. It reads the whole detection partition, since
// the photos of its pairs may lie in any of the detection groups.
bool JobMatchPhotos::match(const std::shared_ptr<Frame>& frame, bool prematch, ProgressCallback* progress) {
    const CameraList cameras = photoList(frame);
    const std::size_t n = cameras.size();
    std::int64_t start = elapsedMilliseconds();
    std::vector<IndexGroup> detection;
    if (!readGroupPartition(keypointPartitionPath(), detection) || !positionsFit(detection, n)) {
        std::cout << "can't load keypoint partition: " << keypointPartitionPath() << std::endl;
        return false;
    }
    std::cout << timingLine("keypoint partition loaded in ", elapsedMilliseconds() - start) << std::endl;
    start = elapsedMilliseconds();
    PairGroup pairs;
    // The pairs are checked here because their positions index needed without a further test.
    if (!readPartitionGroup(pairPartitionPath(prematch), groupIndex_, pairs) || !pairsFit(pairs, n)) {
        std::cout << "can't load pair partition: " << pairPartitionPath(prematch) << std::endl;
        return false;
    }
    std::cout << timingLine("pair partition loaded in ", elapsedMilliseconds() - start) << std::endl;

    start = elapsedMilliseconds();
    // Marks the photos that this group's pairs name, so that no other keypoints are loaded: the
    // pairs (0, 1) and (1, 4) mark 0, 1 and 4. The other slots of sets stay null, which lets a
    // position from a pair index sets directly.
    std::vector<bool> needed(n, false);
    for (const IndexPair& pair : pairs) {
        needed[static_cast<std::size_t>(pair.first)] = true;
        needed[static_cast<std::size_t>(pair.second)] = true;
    }
    KeypointsList sets(n);
    // prematch doubles as the choice of the reduced keypoint files.
    if (!loadKeypointSlots(detection, needed, prematch, sets))
        return false;
    std::cout << timingLine("keypoints loaded in ", elapsedMilliseconds() - start) << std::endl;

    start = elapsedMilliseconds();
    const PhotoMatcher settings = matcher();
    const CameraPairs cameraPairs(pairs.begin(), pairs.end());
    KeypointMatches matches;
    {
        // Matching takes the whole progress range, or the first 80 percent if verification
        // follows.
        ProgressCallbackAdaptor pairing(progress, 0, settings.filter_matches ? 80 : 100, false);
        // Prematching passes 20 as the minimum, the same number select() later chooses pairs by;
        // the full pass passes 0.
        if (!services_.match(settings, sets, cameraPairs, matches, prematch ? kPrematchMatches : 0, &pairing))
            return false;
    }
    if (settings.filter_matches) {
        ProgressCallbackAdaptor verification(progress, 80, 100, false);
        if (!services_.verify(settings, cameras, sets, matches, &verification))
            return false;
    }
    std::cout << pairs.size() << " pairs matched in "
              << static_cast<double>(elapsedMilliseconds() - start) / 1000.0 << " sec" << std::endl;

    start = elapsedMilliseconds();
    const std::string path = matchesPath(groupIndex_, prematch);
    if (!writeMatchesFile(matches, path)) {
        std::cout << "can't save matches: " << path << std::endl;
        return false;
    }
    std::cout << timingLine("matches saved in ", elapsedMilliseconds() - start) << std::endl;
    return true;
}

// Turns the prematches into the list of pairs to match in full, writes it as a new partition and
// queues the last stages.
bool JobMatchPhotos::select(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    (void)frame;
    std::int64_t start = elapsedMilliseconds();
    std::vector<PairGroup> prematching;
    // The pairs in it are not used here: the partition tells how many prematch files there are to
    // read.
    if (!readGroupPartition(pairPartitionPath(true), prematching)) {
        std::cout << "can't load matching partition: " << pairPartitionPath(true) << std::endl;
        return false;
    }
    std::cout << timingLine("matches partition loaded in ", elapsedMilliseconds() - start) << std::endl;

    start = elapsedMilliseconds();
    CameraPairs selected;
    for (std::uint64_t i = 0; i < prematching.size(); ++i) {
        if (progress)
            progress->progress(100.0 * double(i) / double(prematching.size()));
        const std::string path = matchesPath(i, true);
        KeypointMatches matches;
        // One unreadable file fails the stage, as the pairs of its group would otherwise drop out
        // unnoticed.
        if (!loadMatchesFile(path, matches)) {
            std::cout << "can't load matches: " << path << std::endl;
            return false;
        }
        CameraPairs chosen;
        PhotoMatcher::selectPairsByOverlap(matches, chosen, kPrematchMatches);
        // Appended in group order, so the list does not depend on which prematching run ended
        // first.
        selected.insert(selected.end(), chosen.begin(), chosen.end());
    }
    if (progress)
        progress->progress(100);
    std::cout << selected.size() << " pairs selected in "
              << static_cast<double>(elapsedMilliseconds() - start) / 1000.0 << " sec" << std::endl;

    std::vector<PairGroup> matching;
    // The pairs are cut anew: with 20 in place of 500 a group takes up to 80 pairs. If nothing was
    // selected there are 0 groups, and finalize is queued all the same.
    partitionPairs(PairGroup(selected.begin(), selected.end()), kMatchingGroup, matching, std::cout);
    std::cout << "scheduled " << matching.size() << " keypoint matching groups" << std::endl;
    start = elapsedMilliseconds();
    if (!writeGroupPartition(matching, pairPartitionPath(false))) {
        std::cout << "can't save matching partition: " << pairPartitionPath(false) << std::endl;
        return false;
    }
    std::cout << timingLine("partition saved in ", elapsedMilliseconds() - start) << std::endl;
    parameters_->addSubtask("match", {}, static_cast<std::int32_t>(matching.size()), 95.0);
    parameters_->addSubtask("finalize", {}, 1, 5.0);
    return true;
}

// Joins the matches of all groups into tracks, reads the keypoints again for their positions and
// colours, and builds a new cloud. The cloud is set on the frame near the end, when it is complete
// and holds a tie point, so an earlier failure leaves the frame with the one it had.
bool JobMatchPhotos::finalize(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    const CameraList cameras = photoList(frame);
    const std::size_t n = cameras.size();
    std::vector<IndexGroup> detection;
    if (!readGroupPartition(keypointPartitionPath(), detection) || !positionsFit(detection, n)) {
        std::cout << "can't load keypoint partition: " << keypointPartitionPath() << std::endl;
        return false;
    }
    std::vector<PairGroup> matching;
    if (!readGroupPartition(pairPartitionPath(false), matching)) {
        std::cout << "can't load matching partition: " << pairPartitionPath(false) << std::endl;
        return false;
    }
    auto cloud = std::make_shared<PointCloud>();

    // Track building sizes its tables by the keypoint indices of the matches: they are checked
    // against the photos' keypoint counts first.
    std::vector<std::uint64_t> sizes(n, 0);
    // The counts come from the full files, as those are the sets the full pass matched. A photo
    // that was left out has a record with 0 keypoints.
    for (std::size_t k = 0; k < detection.size(); ++k)
        for (std::size_t j = 0; j < detection[k].size(); ++j)
            if (!loadKeypointCount(keypointsPath(k, false), j,
                                   sizes[static_cast<std::size_t>(detection[k][j])])) {
                std::cout << "can't load keypoints: " << keypointsPath(k, false) << std::endl;
                return false;
            }

    std::int64_t start = elapsedMilliseconds();
    // Reading the matches takes the first 40 %, the tracks the next 10 and the keypoints the rest.
    const std::size_t photos = n;
    // Lets the steps below report without testing progress each time, as it may be null.
    const auto report = [progress](double percent) {
        if (progress)
            progress->progress(percent);
    };
    std::vector<KeypointMatches> matches(matching.size());
    for (std::uint64_t i = 0; i < matching.size(); ++i) {
        // With 5 files this reports 0, 8, 16, 24 and 32.
        report(40.0 * double(i) / double(matching.size()));
        const std::string path = matchesPath(i, false);
        if (!loadMatchesFile(path, matches[i]) || !matchesFit(matches[i], sizes)) {
            std::cout << "can't load matches: " << path << std::endl;
            return false;
        }
    }
    std::cout << timingLine("matches loaded in ", elapsedMilliseconds() - start) << std::endl;

    std::vector<TrackList> trackLists;
    std::int32_t T = 0;
    {
        // Holds pointers into matches, so that vector must not change until buildTracks has
        // returned.
        std::vector<const KeypointMatches*> list;
        for (const KeypointMatches& record : matches)
            list.push_back(&record);
        ProgressCallbackAdaptor tracks(progress, 40, 50, false);
        T = buildTracks(list, trackLists, &tracks);
        // Swapping with an empty vector gives the memory back before the keypoints are loaded,
        // which clear() need not do.
        std::vector<KeypointMatches>().swap(matches);
    }
    report(50);
    std::size_t processed = 0;

    start = elapsedMilliseconds();
    // For each track the sums of red, green and blue over its projections, then how many were
    // added; the mean colour further down is made from them.
    std::vector<std::array<std::uint32_t, 4>> sums(static_cast<std::size_t>(T), {0, 0, 0, 0});
    for (std::size_t k = 0; k < detection.size(); ++k)
        for (std::size_t j = 0; j < detection[k].size(); ++j) {
            const auto p = static_cast<std::size_t>(detection[k][j]);
            // With 4 photos this reports 50, 62.5, 75 and 87.5.
            report(50.0 + 50.0 * double(processed++) / double(std::max<std::size_t>(photos, 1)));
            // One photo's keypoints are held at a time, so the sets of the whole frame are not in
            // memory together.
            Keypoints keypoints;
            if (!loadKeypointsFile(keypointsPath(k, false), j, keypoints)) {
                std::cout << "can't load keypoints: " << keypointsPath(k, false) << std::endl;
                return false;
            }
            // trackLists may be shorter than the photo list; a photo past its end gets no
            // projections.
            if (p >= trackLists.size())
                continue;
            TrackList& list = trackLists[p];
            if (!list.empty() && !keypoints.empty()) {
                auto part = std::make_shared<PointCloud::Projections>();
                part->records().reserve(list.size());
                // Each entry holds a track number and the index of the keypoint that belongs to
                // the track in this photo.
                for (const auto& [t, index] : list) {
                    if (static_cast<std::size_t>(index) >= keypoints.size())
                        continue;  // the record changed since its count was read
                    const KeypointRecord& kp = keypoints.points[static_cast<std::size_t>(index)];
                    // The track number stored here is also the index into sums and into the track
                    // records made below, so the numbering must not change in between.
                    part->records().push_back({kp.x, kp.y, static_cast<std::uint32_t>(t)});
                    std::array<std::uint32_t, 4>& sum = sums[static_cast<std::size_t>(t)];
                    sum[0] += kp.red;
                    sum[1] += kp.green;
                    sum[2] += kp.blue;
                    ++sum[3];
                }
                // Reached for photos with both tracks and keypoints; the others get no entry in
                // the cloud.
                cloud->setProjections(cameras[p], part);
            }
            // positionsFit allowed each photo once at most, so its list is not needed again and
            // its memory can go now.
            TrackList().swap(list);
        }
    std::cout << timingLine("keypoints processed in ", elapsedMilliseconds() - start) << std::endl;

    auto tracks = std::make_shared<PointCloud::Tracks>();
    // One record per track, even where no colour was summed, since the projections refer to tracks
    // by index.
    tracks->records().resize(static_cast<std::size_t>(T));
    // Whole-number division: reds of 10, 20 and 25 give 55 / 3 = 18. A track with a count of 0
    // keeps the default record, which also avoids a division by zero.
    for (std::size_t t = 0; t < sums.size(); ++t)
        if (sums[t][3] > 0)
            tracks->records()[t] = {static_cast<std::uint8_t>(sums[t][0] / sums[t][3]),
                                    static_cast<std::uint8_t>(sums[t][1] / sums[t][3]),
                                    static_cast<std::uint8_t>(sums[t][2] / sums[t][3])};
    cloud->setTracks(tracks);

    // Counted before the clean-up and the thinning, so the printed numbers can be higher than what
    // the frame receives.
    std::uint64_t projections = 0;
    for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(cloud->cameraKeys()))
        if (const auto part = cloud->projections(camera))
            projections += part->records().size();
    // Without tracks there is no average: print 0 as the local matching does.
    const double average = T > 0 ? static_cast<double>(projections) / static_cast<double>(T) : 0.0;
    std::cout << "generated " << T << " tie points, " << average << " average projections" << std::endl;
    cloud->sortByTrack();
    cloud->cleanup();
    // A limit of 0 means no thinning, and a null result from thinTracks keeps the cloud as it is.
    if (task_.tiepoint_limit != 0 && cloud->trackCount() != 0)
        if (auto thinned = PhotoMatcher::thinTracks(frame, cloud, task_.tiepoint_limit))
            cloud = thinned;
    // As the local run: without a tie point, matched or kept by the thinning, the frame keeps the
    // cloud it had (photos left out may leave none to match), and every node would find the same.
    if (cloud->trackCount() == 0) {
        std::cout << "no matching pairs found" << std::endl;
        parameters_->setBatchFault("no matching pairs found");
        return false;
    }

    // The last report before the frame takes the tie points and is written.
    report(100);
    // The settings go in as decimal text, filter_mask as 1 or 0, before the cloud is set on the
    // frame, so they are in place when the frame is saved.
    const auto meta = cloud->meta();
    meta->setValue("match/match_downscale", decimalText(task_.downscale));
    meta->setValue("match/match_select_pairs", decimalText(task_.select_pairs));
    meta->setValue("match/match_filter_mask", decimalText(task_.filter_mask ? 1 : 0));
    meta->setValue("match/match_point_limit", decimalText(task_.keypoint_limit));
    meta->setValue("match/match_tiepoint_limit", decimalText(task_.tiepoint_limit));
    frame->setPointCloud(cloud);
    // Queued last, because no stage after this one reads the cache files.
    parameters_->addSubtask("cleanup", {}, 1, 1.0);
    return frame->save(nullptr);
}
