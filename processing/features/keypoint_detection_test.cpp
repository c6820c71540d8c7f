#include "processing/features/keypoint_detection.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A 800 x 800 set; keypoint i is at (x[i], y[i]) with size and response as given and a one-float
// descriptor holding i.
struct Point {
    float x, y, size, response;
};

void makeSet(FeatureSet& set, const std::vector<Point>& points) {
    ASSERT_TRUE(set.resize(points.size(), 1));
    for (std::size_t i = 0; i < points.size(); ++i) {
        Keypoint& k = set.keypoints()[i];
        k.x = points[i].x;
        k.y = points[i].y;
        k.size = points[i].size;
        k.response = points[i].response;
        set.descriptors()[i] = static_cast<float>(i);
    }
    set.width = 800;
    set.height = 800;
}

// Indices of the kept keypoints, read from their descriptors.
std::vector<int> keptIndices(const FeatureSet& out) {
    std::vector<int> kept;
    for (std::uint64_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out.descriptorSize(), 1u);
        kept.push_back(static_cast<int>(out.descriptors()[i]));
    }
    return kept;
}

TEST(SelectKeypointsByGrid, EvenCellsShareTheLimitInInputOrder) {
    // 100 keypoints in each of the 64 cells of 100 x 100 pixels, cells interleaved in input order;
    // size grows with the index inside a cell, so each cell keeps its last 15.
    std::vector<Point> points;
    for (int k = 0; k < 100; ++k)
        for (int cell = 0; cell < 64; ++cell)
            points.push_back({(cell % 8) * 100.0f + 1.0f + k * 0.5f, (cell / 8) * 100.0f + 50.0f,
                              static_cast<float>(k), static_cast<float>(100 - k)});
    FeatureSet in, out;
    makeSet(in, points);
    selectKeypointsByGrid(in, out, 1000, false);
    const std::vector<int> kept = keptIndices(out);
    ASSERT_EQ(kept.size(), 960u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_GE(kept[i] / 64, 85) << "not among the 15 largest of its cell";
        if (i > 0) {
            EXPECT_LT(kept[i - 1], kept[i]) << "input order";
        }
    }
    EXPECT_EQ(out.width, 800u);
    EXPECT_EQ(out.height, 800u);

    // Scored by response, the first 15 of each cell win.
    selectKeypointsByGrid(in, out, 1000, true);
    for (const int i : keptIndices(out))
        EXPECT_LT(i / 64, 15);
}

TEST(SelectKeypointsByGrid, OneFullCellGetsTheWholeLimit) {
    std::vector<Point> points;
    for (int k = 0; k < 5000; ++k)
        points.push_back({10.0f, 10.0f, static_cast<float>(k % 97), 0.0f});
    FeatureSet in, out;
    makeSet(in, points);
    selectKeypointsByGrid(in, out, 1000, false);
    EXPECT_EQ(out.size(), 1000u);
    selectKeypointsByGrid(in, out, 999, false);
    EXPECT_EQ(out.size(), 999u);
}

TEST(SelectKeypointsByGrid, KeypointsOnOrBeyondTheFarEdgeAreNeverKept) {
    FeatureSet in, out;
    makeSet(in, {{800.0f, 10.0f, 1, 1},
                 {10.0f, 800.0f, 1, 1},
                 {799.9f, 799.9f, 1, 1},
                 {-100.0f, 5.0f, 1, 1},
                 {-0.5f, 5.0f, 1, 1}});
    selectKeypointsByGrid(in, out, 100, false);
    // -0.5 truncates to column 0.
    EXPECT_EQ(keptIndices(out), (std::vector<int>{2, 4}));
}

TEST(SelectKeypointsByGrid, LimitZeroOrNegativeKeepsAll) {
    FeatureSet in, out;
    makeSet(in, {{1, 1, 1, 1}, {1, 1, 2, 1}, {1, 1, 3, 1}, {700, 700, 1, 1}});
    for (const std::int64_t limit : {0, -5}) {
        selectKeypointsByGrid(in, out, limit, false);
        EXPECT_EQ(out.size(), 4u) << limit;
    }
    // A limit the counts never reach keeps everything too.
    selectKeypointsByGrid(in, out, 2048, false);
    EXPECT_EQ(out.size(), 4u);
    // Cells of one and of three keypoints with limit 2: quota 1, each keeps its largest.
    selectKeypointsByGrid(in, out, 2, false);
    EXPECT_EQ(keptIndices(out), (std::vector<int>{2, 3}));
}

TEST(FilterByMask, KeepsKeypointsOnNonZeroMaskPixels) {
    // A 4 x 3 mask with its last column and the middle row cleared.
    const unsigned char mask[12] = {1, 1, 1, 0, 0, 0, 0, 0, 9, 9, 9, 0};
    FeatureSet set;
    makeSet(set, {{0.5f, 0.5f, 1, 1},
                  {3.5f, 0.5f, 1, 1},
                  {2.9f, 2.9f, 1, 1},
                  {4.0f, 0.5f, 1, 1},
                  {1.0f, 3.0f, 1, 1},
                  {1.5f, 1.5f, 1, 1},
                  {-0.5f, 0.5f, 1, 1}});
    set.filterByMask(mask, 4, 3);
    // (-0.5, 0.5) truncates to pixel (0, 0).
    EXPECT_EQ(keptIndices(set), (std::vector<int>{0, 2, 6}));
    EXPECT_EQ(set.width, 800u);

    const unsigned char zeros[12] = {};
    set.filterByMask(zeros, 4, 3);
    EXPECT_EQ(set.size(), 0u);
}

TEST(DetectorsDescribe, DescribeInPlaceKeepsTheImageSize) {
    // A bright square on dark ground gives blobs and corners; describing into the input set must
    // give what describing into another set gives: the same keypoints, descriptors and image size.
    const int w = 96, h = 80;
    std::vector<float> img(static_cast<std::size_t>(w * h), 0.1f);
    for (int y = 30; y < 50; ++y)
        for (int x = 38; x < 58; ++x)
            img[static_cast<std::size_t>(y * w + x)] = 0.9f;
    BlobDetector blob(1, 0.001f);
    CornerDetector corner(0, 1e-6f);
    for (KeypointDetector::FeatureDetector* detector :
         std::vector<KeypointDetector::FeatureDetector*>{&blob, &corner}) {
        FeatureSet detected, separate, set;
        ASSERT_TRUE(detector->detect(img.data(), w, w, h, detected));
        ASSERT_TRUE(detector->describe(detected, separate));
        ASSERT_TRUE(detector->detect(img.data(), w, w, h, set));
        ASSERT_EQ(set.size(), detected.size());
        ASSERT_GT(set.size(), 0u);
        ASSERT_TRUE(detector->describe(set, set));
        EXPECT_EQ(set.width, static_cast<std::uint64_t>(w));
        EXPECT_EQ(set.height, static_cast<std::uint64_t>(h));
        EXPECT_EQ(separate.width, set.width);
        EXPECT_EQ(separate.height, set.height);
        ASSERT_EQ(set.descriptorSize(), 128u);
        ASSERT_EQ(separate.descriptorSize(), 128u);
        ASSERT_EQ(set.size(), separate.size());
        ASSERT_GT(set.size(), 0u);
        EXPECT_EQ(std::memcmp(set.keypoints(), separate.keypoints(), sizeof(Keypoint) * set.size()), 0);
        EXPECT_EQ(std::memcmp(set.descriptors(), separate.descriptors(), sizeof(float) * 128 * set.size()),
                  0);
    }
}

// A texture of a few hundred blobs of both polarities and many sizes, 0..1.
std::vector<float> blobField(int w, int h) {
    std::vector<float> img(static_cast<std::size_t>(w * h), 0.5f);
    std::uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int b = 0; b < 400; ++b) {
        const float bx = next() * w, by = next() * h, sigma = 1.5f + 6.0f * next();
        const float a = next() < 0.5f ? -0.3f : 0.3f;
        const int r = static_cast<int>(3 * sigma) + 1;
        for (int y = std::max(0, static_cast<int>(by) - r); y < std::min(h, static_cast<int>(by) + r); ++y)
            for (int x = std::max(0, static_cast<int>(bx) - r); x < std::min(w, static_cast<int>(bx) + r);
                 ++x) {
                const float dx = x + 0.5f - bx, dy = y + 0.5f - by;
                img[static_cast<std::size_t>(y * w + x)] +=
                    a * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
            }
    }
    return img;
}

TEST(DetectorsDescribe, SameKeypointsInTheSameOrderAtAnyThreadCount) {
    // Large enough for the scans and the descriptor stage to split the work between threads.
    const int w = 480, h = 400;
    const std::vector<float> img = blobField(w, h);
    const int threads = omp_get_max_threads();
    for (const bool blobs : {true, false}) {
        std::vector<std::vector<Keypoint>> keypoints;
        std::vector<std::vector<float>> descriptors;
        for (const int n : {1, 3, 8}) {
            omp_set_num_threads(n);
            BlobDetector blob(1, 0.001f);
            CornerDetector corner(1, 1e-6f);
            KeypointDetector::FeatureDetector& detector =
                blobs ? static_cast<KeypointDetector::FeatureDetector&>(blob) : corner;
            FeatureSet set;
            ASSERT_TRUE(detector.detect(img.data(), w, w, h, set));
            ASSERT_TRUE(detector.describe(set, set));
            keypoints.emplace_back(set.keypoints(), set.keypoints() + set.size());
            descriptors.emplace_back(set.descriptors(),
                                     set.descriptors() + set.size() * set.descriptorSize());
        }
        omp_set_num_threads(threads);
        ASSERT_GT(keypoints[0].size(), 100u) << blobs;
        for (std::size_t run = 1; run < keypoints.size(); ++run) {
            ASSERT_EQ(keypoints[run].size(), keypoints[0].size()) << blobs << " " << run;
            EXPECT_EQ(std::memcmp(keypoints[run].data(), keypoints[0].data(),
                                  keypoints[0].size() * sizeof(Keypoint)),
                      0)
                << blobs << " " << run;
            EXPECT_EQ(descriptors[run], descriptors[0]) << blobs << " " << run;
        }
    }
}

}  // namespace
