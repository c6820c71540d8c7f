/*
 * Checks the bridge from chunk aligner to photo matcher in two ways. The first test compares
 * settings alone: it changes one aligner field at a time and expects exactly one matcher field to
 * follow. The second runs the callable on rendered photos, once without and once with masks, and
 * counts the projections on either side of the mask's edge.
 */
#include "tasks/photo_matcher/chunk_photo_matching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/images/stored_images.h"
#include "document/tie_points/point_cloud_parts.h"
#include "tasks/photo_matcher/photo_matching_test_scene.h"

namespace {

using namespace photo_matching_test;

// Each aligner setting reaches its own matcher setting, and nothing else moves.
TEST(ChunkPhotoMatching, AlignerSettingsReachTheMatcher) {
    // One row per setting: set changes the aligner, expect makes the matching change on a copy of
    // the base matcher, and name labels a failure.
    struct Case {
        std::string name;
        std::function<void(ChunkAligner&)> set;
        std::function<void(PhotoMatcher&)> expect;
    };
    const Case cases[] = {
        {"downscale", [](ChunkAligner& a) { a.downscale = 4; }, [](PhotoMatcher& m) { m.downscale = 4; }},
        {"blob threshold", [](ChunkAligner& a) { a.blobThreshold = 2.5f; },
         [](PhotoMatcher& m) { m.detector_threshold = 2.5f; }},
        {"pair preselection", [](ChunkAligner& a) { a.preselectPairs = true; },
         [](PhotoMatcher& m) { m.generic_preselection = true; }},
        {"search trees", [](ChunkAligner& a) { a.ntrees = 6; }, [](PhotoMatcher& m) { m.ntrees = 6; }},
        {"neighbour checks", [](ChunkAligner& a) { a.neighbourChecks = 77; },
         [](PhotoMatcher& m) { m.neighbour_checks = 77; }},
        {"masks", [](ChunkAligner& a) { a.filterMask = true; },
         [](PhotoMatcher& m) { m.filter_mask = true; }},
        {"keypoint limit", [](ChunkAligner& a) { a.keypointLimit = 321; },
         [](PhotoMatcher& m) { m.keypoint_limit = 321; }},
    };
    ChunkAligner defaults;
    PhotoMatcher base;
    // Three fields are copied from the aligner's defaults. The other four that chunkPhotoMatcher
    // sets are left alone, so the comparison of the defaults below also requires both types to
    // agree on their default preselection, tree count, mask flag and keypoint limit.
    base.downscale = defaults.downscale;
    base.detector_threshold = defaults.blobThreshold;
    base.neighbour_checks = defaults.neighbourChecks;
    // Flattens a matcher into numbers so that one comparison covers all the listed fields. The
    // detector kind and filter_matches are included although chunkPhotoMatcher does not set them:
    // they must stay at their defaults in every case.
    const auto fields = [](const PhotoMatcher& m) {
        return std::vector<double>{
            double(m.downscale),      m.detector_threshold,       double(m.generic_preselection),
            double(m.ntrees),         double(m.neighbour_checks), double(m.filter_mask),
            double(m.keypoint_limit), double(m.detector_kind),    double(m.filter_matches)};
    };
    EXPECT_EQ(fields(chunkPhotoMatcher(defaults)), fields(base));
    for (const Case& c : cases) {
        ChunkAligner aligner;
        c.set(aligner);
        // Starting from the base, not from the previous case, keeps the cases independent: a
        // setting that leaked into a second field would show up as a difference.
        PhotoMatcher expected = base;
        c.expect(expected);
        EXPECT_EQ(fields(chunkPhotoMatcher(aligner)), fields(expected)) << c.name;
    }
}

// Two photos of a textured plane, the second with its left half masked: with masks on, matching
// through the aligner's settings keeps no projection of the second photo in its masked half.
TEST(ChunkPhotoMatching, MasksAreHonouredWhenTheAlignerAsks) {
    constexpr int kWidth = 200, kHeight = 150;
    const Texture texture(256);
    // A 3x3 matrix, row by row, that translates by (-6, 4), a small step against photos of 200 x
    // 150.
    const double shift[9] = {1, 0, -6, 0, 1, 4, 0, 0, 1};
    // Columns 0 to 99 hold 0, the masked value, and columns 100 to 199 hold 255.
    image<unsigned char> half(kWidth, kHeight, 1);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c)
            half.row(static_cast<std::uint64_t>(r))[c] = c < kWidth / 2 ? 0 : 255;
    // The run without masks is the control: it shows that the left half does yield projections, so
    // the zero count of the masked run comes from the mask.
    for (bool filterMask : {false, true}) {
        SCOPED_TRACE(filterMask);
        MatchScene scene(kWidth, kHeight, 200);
        scene.addCamera("plane.png", renderPng(texture, kWidth, kHeight, nullptr));
        const auto masked = scene.addCamera("shifted.png", renderPng(texture, kWidth, kHeight, shift));
        auto mask = std::make_shared<Mask>();
        mask->setImage(&half);
        masked->setMask(mask);
        ChunkAligner aligner;
        aligner.blobThreshold = 0;
        aligner.neighbourChecks = 200;
        aligner.filterMask = filterMask;
        // Matching reports to standard output; capturing it keeps the test log short, and the text
        // is dropped.
        testing::internal::CaptureStdout();
        const bool matched = chunkPhotoMatching()(aligner, scene.cameras, {{0, 1}}, scene.cloud, nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(matched);
        const auto part = scene.cloud->projections(masked);
        ASSERT_TRUE(part);
        int left = 0, right = 0;
        for (const PointCloudProjection& p : part->records())
            ++(p.x < kWidth / 2 ? left : right);
        EXPECT_GT(right, 20);
        if (filterMask)
            EXPECT_EQ(left, 0);
        else
            EXPECT_GT(left, 20);
    }
}

}  // namespace
