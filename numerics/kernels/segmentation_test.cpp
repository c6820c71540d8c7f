#include "numerics/kernels/segmentation.h"
#include "numerics/kernels/scissors.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <set>
#include <vector>

namespace {

// Fraction-free check: rasterises the outline and counts inside pixels per half.
std::vector<unsigned char> rasterOf(const PolygonSet& outline, int w, int h) {
    std::vector<unsigned char> r(static_cast<size_t>(w * h));
    rasterizePolygons(outline, r.data(), w, w, h, 0);
    return r;
}

TEST(WatershedSegments, TwoFlatHalvesWithAStep) {
    const int w = 48, h = 24;
    std::vector<unsigned char> px(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y * w + x)] = x < 24 ? 60 : 180;
    std::vector<unsigned char> edges;
    watershed_segments::computeEdgeStrength(px.data(), w, w, h, 1, edges);
    // Means over 9 columns, differenced 4 columns apart, see the step within 8 columns of it.
    for (int x = 0; x < w; ++x) {
        const bool near = x >= 16 && x <= 31;
        EXPECT_EQ(edges[static_cast<size_t>(x)] != 0, near) << x;
    }
    std::vector<int32_t> labels;
    const int64_t count = watershed_segments::segmentWatershed(edges, w, h, labels);
    ASSERT_GE(count, 2);
    // Each flat half is one segment, numbered in row order of its first pixel.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(labels[static_cast<size_t>(y * w + x)], 0);
        for (int x = 28; x < w; ++x)
            EXPECT_EQ(labels[static_cast<size_t>(y * w + x)], labels[static_cast<size_t>(w - 1)]);
    }
    EXPECT_NE(labels[0], labels[static_cast<size_t>(w - 1)]);
    for (int32_t l : labels)
        EXPECT_TRUE(l >= 0 && l < count);

    SelTools tools;
    ASSERT_TRUE(tools.setImage(px.data(), w, w, h, 1));
    EXPECT_EQ(tools.segmentCount(), count);
    EXPECT_EQ(tools.labels(), labels);

    // The wand on the left half selects the segments its colour reaches, whole.
    ASSERT_TRUE(tools.wand(3, 3));
    PolygonSet outline;
    tools.getOutline(outline);
    const auto r = rasterOf(outline, w, h);
    std::set<int32_t> reached;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 24; ++x)
            reached.insert(labels[static_cast<size_t>(y * w + x)]);
    for (size_t i = 0; i < r.size(); ++i)
        EXPECT_EQ(r[i] != 0, reached.count(labels[i]) == 1) << i;
    EXPECT_EQ(r[static_cast<size_t>(w - 1)], 0);

    // Paint and erase flip one segment; outside the photo nothing changes.
    tools.reset();
    EXPECT_TRUE(tools.paint(w - 1, 0));
    EXPECT_FALSE(tools.paint(w, 0));
    EXPECT_FALSE(tools.erase(-1, 0));
    tools.getOutline(outline);
    const auto painted = rasterOf(outline, w, h);
    for (size_t i = 0; i < painted.size(); ++i)
        EXPECT_EQ(painted[i] != 0, labels[i] == labels[static_cast<size_t>(w - 1)]);
    EXPECT_TRUE(tools.erase(w - 1, 0));
    tools.getOutline(outline);
    EXPECT_TRUE(outline.empty());
}

TEST(WatershedSegments, WandToleranceAndChannelCounts) {
    const int w = 20, h = 16;
    std::vector<unsigned char> uniform(static_cast<size_t>(w * h * 3), 120);
    SelTools tools;
    tools.setImage(uniform.data(), w * 3, w, h, 3);
    EXPECT_EQ(tools.tolerance(), 16);
    PolygonSet outline;
    tools.setTolerance(0);
    ASSERT_TRUE(tools.wand(5, 5));
    tools.getOutline(outline);
    EXPECT_TRUE(outline.empty());
    tools.setTolerance(16);
    ASSERT_TRUE(tools.wand(5, 5));
    tools.getOutline(outline);
    const auto r = rasterOf(outline, w, h);
    for (unsigned char v : r)
        EXPECT_NE(v, 0);
    EXPECT_FALSE(tools.wand(w, 0));

    // Two or four channels: one segment, no wand; painting selects the whole photo.
    for (int channels : {2, 4}) {
        std::vector<unsigned char> px(static_cast<size_t>(w * h * channels));
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = static_cast<unsigned char>(i * 37);
        SelTools other;
        other.setImage(px.data(), w * channels, w, h, channels);
        EXPECT_EQ(other.segmentCount(), 1);
        EXPECT_FALSE(other.wand(1, 1));
        other.paint(3, 3);
        other.getOutline(outline);
        for (unsigned char v : rasterOf(outline, w, h))
            EXPECT_NE(v, 0);
    }
}

// The derivative and box filters spread rows over threads: cost map and segments are the same
// bytes at any thread count.
TEST(WatershedSegments, SameResultAtAnyThreadCount) {
    const int w = 97, h = 61;
    std::vector<unsigned char> px(static_cast<size_t>(w * h * 3));
    std::mt19937 rng(3);
    for (auto& v : px)
        v = static_cast<unsigned char>(rng() % 256);
    const int saved = omp_get_max_threads();
    std::vector<std::vector<unsigned char>> maps;
    std::vector<std::vector<int32_t>> labels;
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        Scissors s;
        s.setImage(px.data(), w * 3, w, h, 3);
        maps.emplace_back(s.costMap(), s.costMap() + w * h * 2);
        SelTools tools;
        tools.setImage(px.data(), w * 3, w, h, 3);
        labels.push_back(tools.labels());
    }
    omp_set_num_threads(saved);
    for (size_t i = 1; i < maps.size(); ++i) {
        EXPECT_EQ(maps[i], maps[0]);
        EXPECT_EQ(labels[i], labels[0]);
    }
}

}  // namespace
