/*
 * Tests descriptor matching between cameras, the merging of both directions and the selection of
 * pairs. Most cases use one-hot descriptors, for which the right partner of each keypoint can be
 * read off the test data, and run once with a single tree and once with a forest. A larger case
 * with random, overlapping cameras compares whole runs at several thread counts. The last tests
 * feed hand-written match records to combineMatches and the pair selectors.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "processing/features/keypoints.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace {

// Bytes per descriptor, and so the limit for the one-hot words used below, which must lie in 0 to
// 31.
constexpr int kLength = 32;

// Keypoints whose descriptors are one-hot: keypoint k has its single non-zero byte at words[k],
// and sits at (x[k], 0) when positions are given, else at (k, k).
std::shared_ptr<Keypoints> oneHotKeypoints(const std::vector<int>& words, const std::vector<float>& x = {}) {
    // Equal words give identical descriptors. Two different words differ by 255 in two bytes,
    // whatever the words are, so a keypoint whose word the other camera lacks is equally far from
    // all candidates and none stands out.
    auto set = std::make_shared<Keypoints>();
    set->descriptorSize = kLength;
    set->imageWidth = 100;
    set->imageHeight = 100;
    for (std::size_t k = 0; k < words.size(); ++k) {
        KeypointRecord r;
        // Without given positions each keypoint gets a place of its own, so no two are grouped.
        r.x = x.empty() ? static_cast<float>(k) : x[k];
        r.y = x.empty() ? static_cast<float>(k) : 0.0f;
        set->points.push_back(r);
        std::vector<std::uint8_t> descriptor(kLength, 0);
        descriptor[static_cast<std::size_t>(words[k])] = 255;
        set->descriptors.insert(set->descriptors.end(), descriptor.begin(), descriptor.end());
    }
    return set;
}

std::vector<int> range(int from, int to) {
    std::vector<int> r;
    for (int i = from; i < to; ++i)
        r.push_back(i);
    return r;
}

// Lists the matches of one record in stored order; at() throws if the record does not exist.
std::vector<std::pair<int, int>> matchesOf(const KeypointMatches& m, std::size_t record) {
    std::vector<std::pair<int, int>> out;
    const PairMatches& p = m.pairs.at(record);
    for (std::uint64_t i = p.offset; i < p.offset + p.count; ++i)
        out.emplace_back(m.matches[i].first, m.matches[i].second);
    return out;
}

// Runs each test with the tree count given as the parameter; both kinds of index must give the
// same expected matches.
class PairMatching : public ::testing::TestWithParam<int> {
protected:
    PairMatching() { matcher.ntrees = GetParam(); }
    PhotoMatcher matcher;
};

TEST_P(PairMatching, AmbiguousPicksAreDroppedAndBothDirectionsCountOnce) {
    // Camera 1's keypoints 0 and 1 both pick camera 0's keypoint 0; keypoint 2 matches uniquely
    // both ways.
    const KeypointsList sets = {oneHotKeypoints({0, 1, 2, 3, 4, 5}), oneHotKeypoints({0, 0, 2, 9, 10})};
    // With camera 0 indexed, its keypoint 0 is picked twice and both picks fall away. Words 9 and
    // 10 do not occur in camera 0, which leaves only (2, 2).
    KeypointMatches indexedByZero;
    ASSERT_TRUE(matcher.matchCamera(sets, 0, {1}, indexedByZero, nullptr));
    ASSERT_EQ(indexedByZero.pairs.size(), 1u);
    EXPECT_EQ(indexedByZero.pairs[0].first, 0);
    EXPECT_EQ(indexedByZero.pairs[0].second, 1);
    EXPECT_EQ(matchesOf(indexedByZero, 0), (std::vector<std::pair<int, int>>{{2, 2}}));

    // The search with camera 1 indexed adds nothing new: camera 0's keypoint 0 has two equally
    // near candidates there, and (2, 2) is found again but stored once.
    KeypointMatches combined;
    ASSERT_TRUE(matcher.matchPairs(sets, {{0, 1}}, combined, 0, nullptr));
    ASSERT_EQ(combined.pairs.size(), 1u);
    EXPECT_EQ(matchesOf(combined, 0), (std::vector<std::pair<int, int>>{{2, 2}}));
}

TEST_P(PairMatching, KeypointsSharingAPositionMapToTheFirst) {
    // Camera 0's keypoints 5, 6 and 7 share one position; camera 1's keypoints 0 and 1 share one too.
    const KeypointsList sets = {oneHotKeypoints(range(0, 10), {0, 1, 2, 3, 4, 5, 5, 5, 8, 9}),
                                oneHotKeypoints({6, 7, 3, 20}, {1, 1, 2, 3})};
    // Words 6 and 7 pick the indexed keypoints 6 and 7, once each, so neither is ambiguous. Both
    // map to the first of their position, 5, and the partner's keypoints 0 and 1 map to 0, hence
    // (5, 0) twice. Word 3 gives (3, 2), and word 20 has no counterpart.
    KeypointMatches result;
    ASSERT_TRUE(matcher.matchCamera(sets, 0, {1}, result, nullptr));
    ASSERT_EQ(result.pairs.size(), 1u);
    EXPECT_EQ(matchesOf(result, 0), (std::vector<std::pair<int, int>>{{5, 0}, {5, 0}, {3, 2}}));
}

// The pair is given as (1, 0). The only shared word, 3, belongs to keypoint 3 of camera 0 and
// keypoint 0 of camera 1, so the stored match must be (3, 0) under the pair (0, 1).
TEST_P(PairMatching, ReversedPairIsStoredSmallerCameraFirst) {
    const KeypointsList sets = {oneHotKeypoints({10, 11, 12, 3, 14}), oneHotKeypoints({3, 20, 21, 22})};
    KeypointMatches combined;
    ASSERT_TRUE(matcher.matchPairs(sets, {{1, 0}}, combined, 0, nullptr));
    ASSERT_EQ(combined.pairs.size(), 1u);
    EXPECT_EQ(combined.pairs[0].first, 0);
    EXPECT_EQ(combined.pairs[0].second, 1);
    EXPECT_EQ(combined.pairs[0].offset, 0u);
    EXPECT_EQ(matchesOf(combined, 0), (std::vector<std::pair<int, int>>{{3, 0}}));
}

TEST_P(PairMatching, MinimumCountsDistinctMatches) {
    // 19 shared descriptors; camera 2 has no keypoints and is skipped as a partner.
    const KeypointsList sets = {oneHotKeypoints(range(0, 32)), oneHotKeypoints(range(0, 19)), nullptr};
    // The minimum is inclusive: 19 matches pass at 19 and fail at 20. Both directions find the
    // same 19, and the count must not become 38.
    const struct {
        std::uint64_t minimum;
        std::size_t records;
    } cases[] = {{20, 0}, {19, 1}, {0, 1}};
    for (const auto& c : cases) {
        KeypointMatches combined;
        ASSERT_TRUE(matcher.matchPairs(sets, {{0, 1}, {1, 2}, {0, 2}}, combined, c.minimum, nullptr));
        ASSERT_EQ(combined.pairs.size(), c.records) << c.minimum;
        if (c.records) {
            EXPECT_EQ(combined.pairs[0].count, 19u);
        }
    }
}

// Cameras that each see a window of one pool of random descriptors, with a little noise per
// camera, so that neighbouring cameras share many keypoints and distant ones few.
KeypointsList overlappingCameras(int cameras, int perCamera) {
    // A fixed seed gives the same cameras on each call, so results can be compared across runs.
    std::mt19937 draw(7);
    std::uniform_int_distribution<int> byte(0, 255), noise(-3, 3);
    std::uniform_real_distribution<float> place(0.0f, 100.0f);
    // Each camera starts half a window after the one before. With 7 cameras of 300 keypoints the
    // pool holds 300 * 8 / 2 = 1200 descriptors, and the last window, 900 to 1199, ends exactly
    // with it.
    const int pool = perCamera * (cameras + 1) / 2;
    std::vector<std::uint8_t> words(static_cast<std::size_t>(pool * kLength));
    for (auto& w : words)
        w = static_cast<std::uint8_t>(byte(draw));
    KeypointsList sets;
    for (int c = 0; c < cameras; ++c) {
        auto set = std::make_shared<Keypoints>();
        set->descriptorSize = kLength;
        set->imageWidth = set->imageHeight = 100;
        for (int k = 0; k < perCamera; ++k) {
            // Camera 0 sees descriptors 0 to 299 and camera 1 sees 150 to 449, so neighbours share
            // 150. Camera 2 starts at 300 and shares none with camera 0.
            const int word = (c * perCamera / 2 + k) % pool;
            KeypointRecord r;
            r.x = place(draw);
            r.y = place(draw);
            set->points.push_back(r);
            // Each byte moves by at most 3, so shared descriptors stay close without being equal;
            // the clamp keeps the sum from wrapping round when it is cast to a byte.
            for (int d = 0; d < kLength; ++d)
                set->descriptors.push_back(static_cast<std::uint8_t>(std::clamp(
                    int(words[static_cast<std::size_t>(word * kLength + d)]) + noise(draw), 0, 255)));
        }
        sets.push_back(std::move(set));
    }
    sets.push_back(nullptr);  // a camera without keypoints takes part in no pair
    return sets;
}

// Compares records and matches including their order and offsets, so an equal set in another order
// counts as different.
bool sameMatches(const KeypointMatches& a, const KeypointMatches& b) {
    const auto key = [](const KeypointMatches& m) {
        std::vector<std::int64_t> v;
        for (const PairMatches& p : m.pairs)
            v.insert(v.end(), {p.first, p.second, std::int64_t(p.offset), std::int64_t(p.count)});
        for (const KeypointMatch& k : m.matches)
            v.insert(v.end(), {k.first, k.second});
        return v;
    };
    return key(a) == key(b);
}

TEST_P(PairMatching, SameMatchesAtAnyThreadCount) {
    // The index and its searches run on every thread; the result is the union of matchCamera's
    // per camera, whatever the thread count.
    const KeypointsList sets = overlappingCameras(7, 300);
    CameraPairs pairs;
    // Null cameras are enough here, as the pairs follow from the number of cameras alone.
    PhotoMatcher::selectAllPairs(CameraList(sets.size()), pairs);
    pairs.emplace_back(3, 1);  // a pair listed twice
    // Builds the same partner lists as matchPairs, so that the expected result can be put together
    // from single matchCamera calls.
    std::vector<std::vector<int>> adjacency(sets.size());
    for (const auto& [a, b] : pairs) {
        adjacency[static_cast<std::size_t>(a)].push_back(b);
        adjacency[static_cast<std::size_t>(b)].push_back(a);
    }
    std::vector<KeypointMatches> perCamera(sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i)
        ASSERT_TRUE(matcher.matchCamera(sets, static_cast<int>(i), adjacency[i], perCamera[i], nullptr));
    KeypointMatches expected;
    ASSERT_TRUE(combineMatches(perCamera, expected, 20));
    // The six neighbouring pairs must survive the minimum of 20. The seven cameras with keypoints
    // form 7 * 6 / 2 = 21 pairs, and staying below that shows that the minimum drops some.
    ASSERT_GT(expected.pairs.size(), 5u);
    ASSERT_LT(expected.pairs.size(), 21u);  // distant cameras share too little

    // The setting would outlast this test, so the old value is kept and put back after the loop.
    const int saved = omp_get_max_threads();
    for (const int threads : {1, 2, 3, 8}) {
        omp_set_num_threads(threads);
        KeypointMatches combined;
        ASSERT_TRUE(matcher.matchPairs(sets, pairs, combined, 20, nullptr));
        EXPECT_TRUE(sameMatches(combined, expected)) << threads << " threads";
    }
    omp_set_num_threads(saved);
}

// 0 selects the single tree and 4 a forest of four trees; the names appear in the test output in
// place of the parameter's index.
INSTANTIATE_TEST_SUITE_P(Indexes, PairMatching, ::testing::Values(0, 4),
                         [](const auto& info) { return info.param == 0 ? "SingleTree" : "Forest"; });

// The second record for (0, 2) gives (1, 4) and (2, 5), and (9, 9) disappears with the first.
// Camera 2's matches turn into (1, 4), already present, and (3, 7). Three distinct matches remain,
// so a minimum of 4 leaves nothing.
TEST(CombineMatches, UnionOfBothDirectionsWithLaterRecordsWinning) {
    std::vector<KeypointMatches> results(3);
    // Camera 0 against 2, twice (the second record replaces the first).
    results[0].matches = {{9, 9}, {1, 4}, {2, 5}};
    results[0].pairs = {{0, 2, 0, 1}, {0, 2, 1, 2}};
    // Camera 2 against 0: (4, 1) is the same match as (1, 4).
    results[2].matches = {{4, 1}, {7, 3}};
    results[2].pairs = {{2, 0, 0, 2}};
    KeypointMatches out;
    ASSERT_TRUE(combineMatches(results, out, 0));
    ASSERT_EQ(out.pairs.size(), 1u);
    EXPECT_EQ(matchesOf(out, 0), (std::vector<std::pair<int, int>>{{1, 4}, {2, 5}, {3, 7}}));

    KeypointMatches strict;
    ASSERT_TRUE(combineMatches(results, strict, 4));
    EXPECT_TRUE(strict.pairs.empty());
    EXPECT_TRUE(strict.matches.empty());
}

TEST(SelectPairs, AllPairsAndPairsByOverlap) {
    // The list starts with a stray pair to show that selection replaces the content and does not
    // add to it.
    CameraPairs pairs{{5, 5}};
    PhotoMatcher::selectAllPairs(CameraList(4), pairs);
    EXPECT_EQ(pairs, (CameraPairs{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
    PhotoMatcher::selectAllPairs(CameraList(1), pairs);
    EXPECT_TRUE(pairs.empty());

    // 25 matches of which 6 rejected: 19 left, below 20.
    KeypointMatches m;
    m.matches.assign(25, {1, 1});
    for (int i = 0; i < 6; ++i)
        m.matches[static_cast<std::size_t>(i)] = {~1, ~1};
    m.matches.insert(m.matches.end(), 20, {2, 2});
    // The first record names its cameras in falling order, and it comes out as (1, 3). Its 19
    // matches that are not rejected fail a minimum of 20 and pass one of 19; the result is ordered
    // by camera numbers, not by record.
    m.pairs = {{3, 1, 0, 25}, {2, 0, 25, 20}};
    PhotoMatcher::selectPairsByOverlap(m, pairs, 20);
    EXPECT_EQ(pairs, (CameraPairs{{0, 2}}));
    PhotoMatcher::selectPairsByOverlap(m, pairs, 19);
    EXPECT_EQ(pairs, (CameraPairs{{0, 2}, {1, 3}}));
}

}  // namespace
