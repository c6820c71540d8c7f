/*
 * Joins pairwise keypoint matches into tracks and fills a point cloud from them. buildTracks walks
 * the same matches three times: to size its id tables, to hand out provisional ids, and to link
 * ids that prove to belong together. It then numbers the roots and writes, per camera, a list of
 * track and keypoint pairs. buildPointCloud calls it first, then reads position and colour of the
 * listed keypoints to set projections per camera and a mean colour per track. A camera is known by
 * its index throughout, so matches, cameras and keypoint sets must share one order.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>

#include "document/frame.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "processing/features/keypoints.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace {

// A report after each pair record of each pass over the matches and after each camera's list,
// where an abort is heard; each of the three passes and the lists take a quarter of the range.
class PassReports {
public:
    // Counts records with a negative camera index too, because forEachMatch reports those as well;
    // if the two disagreed, a pass would not end on its quarter.
    PassReports(ProgressCallback* progress, const std::vector<const KeypointMatches*>& matchesList)
        : progress_(progress) {
        for (const KeypointMatches* matches : matchesList)
            if (matches)
                records_ += matches->pairs.size();
    }
    // With 10 records the last call of the third pass gives 100 * 30 / 40 = 75.
    void recordDone() {
        ++done_;
        if (progress_)
            progress_->progress(100.0 * double(done_) / double(kParts * std::max<std::size_t>(records_, 1)));
    }
    // The last share: after each camera's list.
    void cameraDone(std::size_t camera, std::size_t cameras) {
        // With two cameras the reports are 100 * 3.5 / 4 = 87.5 and then 100.
        if (progress_)
            progress_->progress(100.0 * (double(kParts - 1) + double(camera + 1) / double(cameras)) /
                                double(kParts));
    }
    static constexpr std::size_t kParts = 4;  // three passes over the matches, then the lists

private:
    ProgressCallback* progress_;
    std::size_t records_ = 0;
    std::size_t done_ = 0;
};

// Calls visit(a, x, b, y) for every match of every record whose indices are all non-negative,
// and reports after each record.
template <class Visit>
void forEachMatch(const std::vector<const KeypointMatches*>& matchesList, Visit&& visit,
                  PassReports* reports = nullptr) {
    for (const KeypointMatches* matches : matchesList) {
        if (!matches)
            continue;
        for (const PairMatches& record : matches->pairs) {
            // A record whose range runs past the stored matches is cut off at their end.
            if (record.first >= 0 && record.second >= 0)
                for (std::uint64_t m = record.offset;
                     m < record.offset + record.count && m < matches->matches.size(); ++m) {
                    const KeypointMatch& match = matches->matches[m];
                    if (match.first >= 0 && match.second >= 0)
                        visit(static_cast<std::size_t>(record.first), match.first,
                              static_cast<std::size_t>(record.second), match.second);
                }
            if (reports)
                reports->recordDone();
        }
    }
}

// Climbs to the id that is its own parent. The walk ends because links always point from a larger
// id to a smaller one.
std::int32_t findRoot(const std::vector<std::int32_t>& parent, std::int32_t t) {
    while (parent[static_cast<std::size_t>(t)] != t)
        t = parent[static_cast<std::size_t>(t)];
    return t;
}

}  // namespace

// Returns the number of tracks and replaces trackLists with one list per camera index. progress
// may be null. A callback that throws during the three passes leaves trackLists untouched, since
// it is first assigned after them.
std::int32_t buildTracks(const std::vector<const KeypointMatches*>& matchesList,
                         std::vector<TrackList>& trackLists, ProgressCallback* progress) {
    PassReports reports(progress, matchesList);
    std::cout << "setting point indices..." << std::flush;
    const auto start = std::chrono::steady_clock::now();
    std::size_t cameraCount = 0;
    // A record counts here even if none of its matches is usable, so its cameras still get a list,
    // possibly an empty one.
    for (const KeypointMatches* matches : matchesList)
        if (matches)
            for (const PairMatches& record : matches->pairs)
                if (record.first >= 0 && record.second >= 0)
                    cameraCount = std::max(
                        cameraCount, static_cast<std::size_t>(std::max(record.first, record.second)) + 1);
    std::vector<std::size_t> keypointCount(cameraCount, 0);
    // Sizes come from the matches alone, so an index may lie beyond the camera's real keypoint
    // set; buildPointCloud checks for that.
    forEachMatch(
        matchesList,
        [&](std::size_t a, std::int32_t x, std::size_t b, std::int32_t y) {
            keypointCount[a] = std::max(keypointCount[a], static_cast<std::size_t>(x) + 1);
            keypointCount[b] = std::max(keypointCount[b], static_cast<std::size_t>(y) + 1);
        },
        &reports);
    std::vector<std::vector<std::int32_t>> id(cameraCount);
    for (std::size_t c = 0; c < cameraCount; ++c)
        id[c].assign(keypointCount[c], -1);

    // Provisional ids: a match joins an unnamed keypoint to its partner's id.
    std::int32_t next = 0;
    forEachMatch(
        matchesList,
        [&](std::size_t a, std::int32_t x, std::size_t b, std::int32_t y) {
            std::int32_t& e = id[a][static_cast<std::size_t>(x)];
            std::int32_t& f = id[b][static_cast<std::size_t>(y)];
            // When both keypoints already have different ids, nothing is changed here; the next
            // pass links them. Matches 0:1-1:1 and 2:5-3:5 (camera:keypoint) make ids 0 and 1, and
            // a later 1:1-2:5 finds both named.
            if (e < 0 && f < 0)
                e = f = next++;
            else if (e < 0)
                e = f;
            else if (f < 0)
                f = e;
        },
        &reports);
    // Union of ids that a match links; the smaller root wins.
    std::vector<std::int32_t> parent(static_cast<std::size_t>(next));
    for (std::int32_t t = 0; t < next; ++t)
        parent[static_cast<std::size_t>(t)] = t;
    forEachMatch(
        matchesList,
        [&](std::size_t a, std::int32_t x, std::size_t b, std::int32_t y) {
            // The pass before named both keypoints of every match visited, so neither id is -1
            // here.
            const std::int32_t e = findRoot(parent, id[a][static_cast<std::size_t>(x)]);
            const std::int32_t f = findRoot(parent, id[b][static_cast<std::size_t>(y)]);
            // Hanging the larger root under the smaller keeps every parent no greater than its
            // child, which both findRoot and the numbering below depend on.
            if (e != f)
                parent[static_cast<std::size_t>(std::max(e, f))] = std::min(e, f);
        },
        &reports);
    // Roots are numbered in order; every other id has a smaller parent, already numbered.
    std::vector<std::int32_t> number(static_cast<std::size_t>(next));
    std::int32_t tracks = 0;
    // The parent need not be a root, since its number was already copied from its own parent.
    // Parents 0, 0, 2, 1 give numbers 0, 0, 1, 0 and two tracks.
    for (std::int32_t t = 0; t < next; ++t) {
        const auto p = static_cast<std::size_t>(parent[static_cast<std::size_t>(t)]);
        number[static_cast<std::size_t>(t)] = p == static_cast<std::size_t>(t) ? tracks++ : number[p];
    }
    trackLists.assign(cameraCount, TrackList());
    for (std::size_t c = 0; c < cameraCount; ++c) {
        // Lists come out in keypoint order, not track order. A track can occur twice in one list
        // when matches link two keypoints of the same camera.
        for (std::size_t k = 0; k < id[c].size(); ++k)
            if (id[c][k] >= 0)
                trackLists[c].emplace_back(number[static_cast<std::size_t>(id[c][k])],
                                           static_cast<std::int32_t>(k));
        reports.cameraDone(c, cameraCount);
    }
    std::cout << " " << tracks << " done in " << secondsSince(start) << " sec" << std::endl;
    return tracks;
}

// cloud must not be null. frame serves only the printed average, which is 0 without it.
bool PhotoMatcher::buildPointCloud(const CameraList& cameras, const std::shared_ptr<Frame>& frame,
                                   const KeypointsList& sets,
                                   const std::vector<const KeypointMatches*>& matchesList,
                                   const std::shared_ptr<PointCloud>& cloud) const {
    std::vector<TrackList> trackLists;
    const std::int32_t T = buildTracks(matchesList, trackLists);
    // Per track: the sums of red, green and blue, then the number of keypoints added.
    std::vector<std::array<int, 4>> colour(static_cast<std::size_t>(T), {0, 0, 0, 0});
    for (std::size_t i = 0; i < cameras.size() && i < trackLists.size(); ++i) {
        const TrackList& list = trackLists[i];
        // A skipped camera gets no projections, but its tracks keep their numbers and still count
        // in T.
        if (list.empty() || !cameras[i] || i >= sets.size() || !sets[i] || sets[i]->empty())
            continue;
        const Keypoints& keypoints = *sets[i];
        auto part = std::make_shared<PointCloud::Projections>();
        part->records().reserve(list.size());
        for (const auto& [t, k] : list) {
            if (static_cast<std::size_t>(k) >= keypoints.size())
                continue;  // matched index beyond the camera's set: nothing to place
            const KeypointRecord& kp = keypoints.points[static_cast<std::size_t>(k)];
            part->records().push_back({kp.x, kp.y, static_cast<std::uint32_t>(t)});
            std::array<int, 4>& sum = colour[static_cast<std::size_t>(t)];
            sum[0] += kp.red;
            sum[1] += kp.green;
            sum[2] += kp.blue;
            ++sum[3];
        }
        cloud->setProjections(cameras[i], part);
    }
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->records().resize(static_cast<std::size_t>(T));
    for (std::size_t t = 0; t < colour.size(); ++t) {
        const std::array<int, 4>& sum = colour[t];
        // A track none of whose keypoints could be placed keeps its default record, so that
        // records stay indexed by track number.
        if (sum[3] > 0)
            tracks->records()[t] = {static_cast<std::uint8_t>(sum[0] / sum[3]),
                                    static_cast<std::uint8_t>(sum[1] / sum[3]),
                                    static_cast<std::uint8_t>(sum[2] / sum[3])};
    }
    cloud->setTracks(tracks);

    // Counted before cleanup(), so the printed figures describe the cloud as it was built.
    std::uint64_t observations = 0;
    if (frame)
        for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(cloud->cameraKeys()))
            if (const auto part = cloud->projections(camera))
                observations += part->records().size();
    const double average = T > 0 ? static_cast<double>(observations) / static_cast<double>(T) : 0.0;
    std::cout << "generated " << T << " tie points, " << average << " average projections" << std::endl;
    cloud->cleanup();
    cloud->sortByTrack();
    return true;
}
