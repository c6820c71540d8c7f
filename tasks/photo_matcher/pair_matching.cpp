/*
 * Matches the keypoints of camera pairs by their descriptors. matchPairs turns the pairs into a
 * partner list per camera, matchCameras walks the cameras, and matchCamera indexes one camera's
 * descriptors and queries them with each partner's. Every usable pair is thus searched in both
 * directions, once with each camera as the indexed side. combineMatches then merges the two
 * directions into one record per pair, with the smaller camera number first and duplicates
 * removed.
 */
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "numerics/random.h"
#include "processing/features/descriptor_index.h"
#include "processing/features/feature_set.h"
#include "processing/features/keypoints.h"
#include "processing/features/single_tree_index.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace {

constexpr float kRatio = 0.49f;
// The stage constant of the index trees' draws.
constexpr std::uint64_t kIndexDraws = 0x696e646578000001ull;

// The descriptor index of one camera: a randomised forest with trees > 0, else one balanced tree
// per class. Descriptors are compared in the bytes they are stored in, exactly.
class CameraIndex {
public:
    // Builds exactly one of the two indexes, with the same checks and ratio for either kind; match
    // relies on one of them being set.
    CameraIndex(int trees, int checks, const FeatureSet& set) {
        if (trees > 0) {
            forest_ = std::make_unique<DescriptorIndex>();
            forest_->setTreeCount(trees);
            forest_->setChecks(checks);
            forest_->setRatio(kRatio);
            forest_->setByteDescriptors(true);
            forest_->build(set, true);
        } else {
            tree_ = std::make_unique<SingleTreeIndex>();
            tree_->setChecks(checks);
            tree_->setRatio(kRatio);
            tree_->setByteDescriptors(true);
            tree_->build(set, true);
        }
    }
    // bytes: the query's stored descriptors, which its float rows expand.
    void match(const FeatureSet& query, const std::uint8_t* bytes, std::int32_t* out) const {
        // Results go to out, which needs one slot per query keypoint. The caller fills it with -1
        // beforehand and reads a negative value as no match.
        if (forest_)
            forest_->match(query, out, true, bytes);
        else
            tree_->match(query, out, true, bytes);
    }

private:
    std::unique_ptr<DescriptorIndex> forest_;
    std::unique_ptr<SingleTreeIndex> tree_;
};

// For each keypoint the index of the first keypoint of its run of equal positions.
std::vector<std::int32_t> positionGroups(const Keypoints& set) {
    // Only neighbours in the list are compared, so equal positions must be adjacent to share a
    // group. Positions 4, 5, 5, 5, 8 at indices 4 to 8 give the groups 4, 5, 5, 5, 8.
    std::vector<std::int32_t> group(set.points.size());
    for (std::size_t k = 0; k < set.points.size(); ++k) {
        const bool opens =
            k == 0 || set.points[k].x != set.points[k - 1].x || set.points[k].y != set.points[k - 1].y;
        group[k] = opens ? static_cast<std::int32_t>(k) : group[k - 1];
    }
    return group;
}

// False for an index out of range, a null set and an empty set alike, so callers may pass any
// camera number.
bool hasKeypoints(const KeypointsList& sets, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < sets.size() && sets[static_cast<std::size_t>(i)] &&
           !sets[static_cast<std::size_t>(i)]->empty();
}

}  // namespace

// Matches are appended to out, which is not cleared first. A pair listed twice is searched again
// but adds nothing, because combineMatches keeps one record per direction.
bool PhotoMatcher::matchPairs(const KeypointsList& sets, const CameraPairs& pairs, KeypointMatches& out,
                              std::uint64_t minMatches, ProgressCallback* progress) const {
    std::vector<std::vector<int>> adjacency(sets.size());
    const auto n = static_cast<int>(sets.size());
    for (const CameraPair& p : pairs) {
        if (p.first < 0 || p.second < 0 || p.first >= n || p.second >= n)
            continue;  // names no camera of the run
        // Entered on both sides, so that each camera of the pair serves once as the index and once
        // as the query.
        adjacency[static_cast<std::size_t>(p.first)].push_back(p.second);
        adjacency[static_cast<std::size_t>(p.second)].push_back(p.first);
    }
    std::vector<KeypointMatches> results;
    matchCameras(sets, adjacency, results, progress);
    return combineMatches(results, out, minMatches);
}

void PhotoMatcher::matchCameras(const KeypointsList& sets, const std::vector<std::vector<int>>& adjacency,
                                std::vector<KeypointMatches>& results, ProgressCallback* progress) const {
    const auto start = std::chrono::steady_clock::now();
    double total = 0;
    for (const auto& partners : adjacency)
        total += static_cast<double>(partners.size());
    // One result per camera, in camera order; a camera without partners or keypoints keeps an
    // empty one.
    results.assign(adjacency.size(), KeypointMatches());
    double done = 0;
    std::uint64_t found = 0;
    for (std::size_t i = 0; i < adjacency.size(); ++i) {
        const double m = static_cast<double>(adjacency[i].size());
        // Each camera gets a share of the progress range in proportion to its partners. With 2, 1
        // and 1 partners the ranges are 0 to 50, 50 to 75 and 75 to 100. The test for a zero total
        // avoids a division by zero when there are no pairs.
        const double lo = total > 0 ? 100.0 * done / total : 0.0;
        const double hi = total > 0 ? 100.0 * (done + m) / total : 0.0;
        ProgressCallbackAdaptor step(progress, lo, hi, false);
        matchCamera(sets, static_cast<int>(i), adjacency[i], results[i], &step);
        // Counts both directions, so a match found from either side is counted twice here and only
        // merged later.
        found += results[i].matches.size();
        done += m;
    }
    std::cout << found << " matches found in " << secondsSince(start) << " sec" << std::endl;
}

// Builds the index of camera i once and reuses it for all partners. In the result, the first index
// of a match belongs to camera i and the second to the partner, whichever camera number is
// smaller.
bool PhotoMatcher::matchCamera(const KeypointsList& sets, int i, const std::vector<int>& partners,
                               KeypointMatches& result, ProgressCallback* progress) const {
    result = KeypointMatches();
    if (!hasKeypoints(sets, i))
        return true;
    const Keypoints& own = *sets[static_cast<std::size_t>(i)];
    FeatureSet indexed;
    expandKeypoints(own, indexed);
    // The camera's index is the same whatever the calling thread drew before.
    const ScopedRandom15 draws(itemSeed(kIndexDraws, static_cast<std::uint64_t>(i)));
    const CameraIndex index(ntrees, neighbour_checks, indexed);
    const std::vector<std::int32_t> ownGroup = positionGroups(own);

    FeatureSet query;
    std::vector<std::int32_t> best, hits;
    for (std::size_t c = 0; c < partners.size(); ++c) {
        if (progress)
            progress->progress(100.0 * static_cast<double>(c) / static_cast<double>(partners.size()));
        const int j = partners[c];
        if (!hasKeypoints(sets, j))
            continue;
        const Keypoints& other = *sets[static_cast<std::size_t>(j)];
        expandKeypoints(other, query);
        // Reset for each partner, as the buffers are reused and an old pick would otherwise pass
        // for a new one.
        best.assign(query.size(), -1);
        index.match(query, other.descriptors.data(), best.data());
        // An indexed keypoint picked by two partner keypoints is ambiguous for both.
        hits.assign(indexed.size(), 0);
        for (const std::int32_t b : best)
            if (b >= 0)
                ++hits[static_cast<std::size_t>(b)];
        // The partner's matches start here. Its record is written only if some were added, so no
        // record is empty.
        const std::uint64_t offset = result.matches.size();
        std::int32_t group = 0;
        for (std::size_t k = 0; k < best.size(); ++k) {
            // The same grouping as positionGroups, worked out along the way for the partner's
            // keypoints.
            if (k == 0 || other.points[k].x != other.points[k - 1].x ||
                other.points[k].y != other.points[k - 1].y)
                group = static_cast<std::int32_t>(k);
            const std::int32_t b = best[k];
            // Picks are counted per indexed keypoint, before positions are grouped. If partner
            // keypoints 0 and 1 both pick keypoint 0, its count is 2 and both are dropped. Two
            // keypoints that share a position can each be picked once, which gives the same match
            // twice; combineMatches removes the repeat.
            if (b >= 0 && hits[static_cast<std::size_t>(b)] == 1)
                result.matches.push_back({ownGroup[static_cast<std::size_t>(b)], group});
        }
        if (result.matches.size() > offset)
            result.pairs.push_back({i, j, offset, result.matches.size() - offset});
    }
    return true;
}

// Appends to out and leaves the content already there in place. Pairs come out ordered by camera
// numbers, and the matches of a pair by their indices, because both pass through ordered sets.
bool combineMatches(const std::vector<KeypointMatches>& results, KeypointMatches& out,
                    std::uint64_t minMatches) {
    const auto start = std::chrono::steady_clock::now();
    using Span = std::pair<const KeypointMatches*, const PairMatches*>;
    // Keyed by direction, so (0, 2) and (2, 0) are separate entries and a later record for the
    // same direction replaces the earlier one. The pointers refer into results, which must not
    // change while they are in use.
    std::map<std::pair<std::int64_t, std::int64_t>, Span> spans;
    std::set<std::pair<std::int64_t, std::int64_t>> unordered;
    for (const KeypointMatches& result : results)
        for (const PairMatches& record : result.pairs) {
            spans[{record.first, record.second}] = {&result, &record};
            unordered.insert({std::min(record.first, record.second), std::max(record.first, record.second)});
        }
    for (const auto& [a, b] : unordered) {
        std::set<std::pair<std::int32_t, std::int32_t>> merged;
        const auto collect = [&](std::int64_t from, std::int64_t to, bool swapped) {
            const auto it = spans.find({from, to});
            if (it == spans.end())
                return;
            const KeypointMatches& result = *it->second.first;
            const PairMatches& record = *it->second.second;
            // The second bound cuts off a record that claims more matches than its result holds.
            for (std::uint64_t m = record.offset;
                 m < record.offset + record.count && m < result.matches.size(); ++m) {
                const KeypointMatch& match = result.matches[m];
                // Swapping puts the index of the smaller camera first, so (4, 1) seen from camera
                // 2 and (1, 4) seen from camera 0 become one entry.
                merged.insert(swapped ? std::make_pair(match.second, match.first)
                                      : std::make_pair(match.first, match.second));
            }
        };
        collect(a, b, false);
        if (a != b)
            collect(b, a, true);
        // The minimum applies to distinct matches after merging. A pair without matches is left
        // out even when the minimum is 0.
        if (merged.empty() || merged.size() < minMatches)
            continue;
        // The record must be written before its matches, while the size of the list is still their
        // offset.
        out.pairs.push_back({a, b, out.matches.size(), merged.size()});
        for (const auto& [first, second] : merged)
            out.matches.push_back({first, second});
    }
    std::cout << "matches combined in " << secondsSince(start) << " sec" << std::endl;
    return true;
}
