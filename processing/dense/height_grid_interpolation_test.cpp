#include "processing/dense/height_grid_interpolation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "processing/dense/height_field_source.h"

namespace {

// One point per cell, a quarter cell inside its low corner, at the plane's height there.
HeightFieldSource planeSource(int w, int h, const GridRect& r, double a, double b, double c,
                              bool (*hole)(int, int)) {
    HeightFieldSource source;
    const double sx = (r.xmax - r.xmin) / w, sy = (r.ymax - r.ymin) / h;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            if (hole && hole(j, i))
                continue;
            const double x = r.xmin + j * sx, y = r.ymin + i * sy;
            source.points.push_back({float(x + sx / 4), float(y + sy / 4), float(a * x + b * y + c)});
        }
    return source;
}

TEST(HeightGridInterpolation, TiltedPlaneWithLargeHolesComesBack) {
    const int w = 80, h = 60;
    const GridRect r{-4.0, -3.0, 4.0, 3.0};
    const double a = 0.3, b = -0.2, c = 5.0;
    // A disc in the middle and a band through the right edge.
    auto hole = [](int j, int i) {
        return (j - 30) * (j - 30) + (i - 30) * (i - 30) < 150 || (j > 65 && i > 10 && i < 25);
    };
    const HeightFieldSource source = planeSource(w, h, r, a, b, c, hole);
    std::vector<float> grid(w * h);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(triangulateHeightField(source, grid.data(), w, h, r, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("interpolations failed"), std::string::npos) << log;
    // The medians move hole-border cells by at most one cell of slope; interpolation adds nothing.
    const double cell = 0.1, tolerance = (std::fabs(a) + std::fabs(b)) * cell + 1e-4;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            const double truth = a * (r.xmin + j * cell) + b * (r.ymin + i * cell) + c;
            ASSERT_NE(grid[i * w + j], kNoHeight);
            ASSERT_NEAR(grid[i * w + j], truth, tolerance) << j << "," << i;
        }
}

TEST(HeightGridInterpolation, FullGridNeedsOnlyTheFrame) {
    const GridRect r{0, 0, 20, 10};
    const HeightFieldSource source = planeSource(20, 10, r, 0.5, 0.25, 1.0, nullptr);
    std::vector<float> grid(200);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(triangulateHeightField(source, grid.data(), 20, 10, r, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("constructed triangulation from 4 vertices, 2 faces\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("interpolations failed"), std::string::npos);
}

// Without points nothing can be interpolated; above width + height 10000 the fine cells are
// left to the half-resolution level, whose cells are the ones counted.
TEST(HeightGridInterpolation, EmptySourceCountsFailuresPerLevel) {
    struct Case {
        std::uint64_t w, h;
        std::string line;
    };
    for (const Case& c :
         {Case{30, 20, "600 interpolations failed\n"}, Case{9998, 2, "19996 interpolations failed\n"},
          Case{9999, 2, "10002 interpolations failed\n"}}) {
        SCOPED_TRACE(c.w);
        HeightFieldSource source;
        std::vector<float> grid(c.w * c.h, 0.0f);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(
            triangulateHeightField(source, grid.data(), c.w, c.h, {0, 0, double(c.w), double(c.h)}, nullptr));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("interpolations failed"), log.rfind("interpolations failed"));
        EXPECT_TRUE(std::all_of(grid.begin(), grid.end(), [](float v) { return v == kNoHeight; }));
    }
}

// Above width + height 10000, cells far from every height come from the half-resolution level
// by a bilinear sample. The triangulation covers only x 6000 to 8000, so the coarse level is
// filled there alone; a fine cell between a filled and an empty coarse cell stays empty rather
// than blending the empty marker into a height, so the filled run starts and ends on even columns.
TEST(HeightGridInterpolation, CoarseSampleWithAnEmptyCornerStaysEmpty) {
    const std::uint64_t w = 9999, h = 2;
    std::vector<float> grid(w * h, kNoHeight);
    for (std::uint64_t i = 0; i < h; ++i)
        std::fill_n(grid.begin() + std::ptrdiff_t(i * w), 10, 5.0f);
    HoleBorderTriangulation triangulation;
    for (const HoleBorderTriangulation::Vertex v :
         {HoleBorderTriangulation::Vertex{6000, -1, 0}, HoleBorderTriangulation::Vertex{8000, -1, 0},
          HoleBorderTriangulation::Vertex{8000, 3, 0}, HoleBorderTriangulation::Vertex{6000, 3, 0}})
        ASSERT_TRUE(triangulation.insert(v, 0));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(interpolateHoles(triangulation, 1.0, grid.data(), grid.data(), w, h,
                                 {0, 0, double(w), double(h)}, nullptr));
    testing::internal::GetCapturedStdout();
    for (std::uint64_t i = 0; i < h; ++i) {
        SCOPED_TRACE(i);
        std::uint64_t first = w, last = 0;
        for (std::uint64_t j = 5000; j < w; ++j) {
            const float v = grid[i * w + j];
            if (v == kNoHeight)
                continue;
            ASSERT_EQ(v, 5.0f) << j;
            first = std::min(first, j);
            last = std::max(last, j);
        }
        ASSERT_LT(first, last);
        EXPECT_EQ(first % 2, 0u) << first;
        EXPECT_EQ(last % 2, 0u) << last;
        EXPECT_NEAR(double(first), 6000.0, 4.0);
        EXPECT_NEAR(double(last), 8000.0, 4.0);
        for (std::uint64_t j = first; j <= last; ++j)
            ASSERT_EQ(grid[i * w + j], 5.0f) << j;
    }
}

// A one-cell hole takes the middle of the first seven of its eight neighbours in gathering
// order, which depends on the column modulo 3; an isolated height is erased.
TEST(HeightGridInterpolation, MedianFillGatheringOrder) {
    const int w = 9, h = 3;
    for (int j = 3; j <= 5; ++j) {
        SCOPED_TRACE(j);
        std::vector<float> grid(w * h);
        std::mt19937 rng(j);
        std::uniform_real_distribution<float> value(0.0f, 100.0f);
        for (float& v : grid)
            v = value(rng);
        grid[w + j] = kNoHeight;
        static const int kOrder[3][3] = {{-1, 0, 1}, {1, -1, 0}, {0, 1, -1}};
        std::vector<float> gathered;
        for (const int dc : kOrder[j % 3])
            for (int i = 0; i < 3; ++i)
                if (!(dc == 0 && i == 1))
                    gathered.push_back(grid[i * w + j + dc]);
        gathered.resize(7);
        std::nth_element(gathered.begin(), gathered.begin() + 3, gathered.end());
        medianFill3x3(grid.data(), w, h, kNoHeight);
        EXPECT_EQ(grid[w + j], gathered[3]);
    }
    std::vector<float> lonely(25, kNoHeight);
    lonely[12] = 4.0f;
    medianFill3x3(lonely.data(), 5, 5, kNoHeight);
    EXPECT_EQ(lonely[12], kNoHeight);
    // A grid corner keeps its height with its whole 2x2 window valid, not with three of four.
    std::vector<float> corner = {1, 2, 9, 3, 4, 9, 9, 9, 9};
    medianFill3x3(corner.data(), 3, 3, kNoHeight);
    EXPECT_EQ(corner[0], 2.0f);  // the middle of the first three gathered: 1, 3, 2
    std::vector<float> ragged = {kNoHeight, 2, 9, 3, 4, 9, 9, 9, 9};
    medianFill3x3(ragged.data(), 3, 3, kNoHeight);
    EXPECT_EQ(ragged[0], kNoHeight);
}

// medianReplace3x3 keeps values within the threshold of the median and replaces the others.
TEST(HeightGridInterpolation, MedianReplaceOnlyOutliers) {
    struct Case {
        float centre, threshold, expected;
    };
    for (const Case c : {Case{1.4f, 0.5f, 1.4f}, Case{1.6f, 0.5f, 1.0f}, Case{kNoHeight, 0.5f, 1.0f}}) {
        std::vector<float> grid(9, 1.0f);
        grid[4] = c.centre;
        medianReplace3x3(grid.data(), 3, 3, kNoHeight, c.threshold);
        EXPECT_EQ(grid[4], c.expected);
    }
}

// Rasterising keeps the highest point; a point on xmax is dropped, one just below xmin lands in
// column 0. The same result at any thread count.
TEST(HeightGridInterpolation, RasterizeKeepsTheHighestPoint) {
    HeightFieldSource source;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> coord(0.0f, 10.0f), z(-5.0f, 5.0f);
    for (int i = 0; i < 5000; ++i)
        source.points.push_back({coord(rng), coord(rng), z(rng)});
    source.points.push_back({10.0f, 5.0f, 100.0f});
    source.points.push_back({-0.5f, 5.5f, 50.0f});
    std::vector<float> expected(100, kNoHeight);
    for (const auto& p : source.points) {
        const int j = int(p.x), i = int(p.y);
        if (j >= 0 && i >= 0 && j < 10 && i < 10 &&
            (expected[i * 10 + j] == kNoHeight || p.z > expected[i * 10 + j]))
            expected[i * 10 + j] = p.z;
    }
    EXPECT_EQ(expected[50], 50.0f);
    std::vector<float> grid(100, kNoHeight);
    ASSERT_TRUE(rasterizeSourcePoints(source, grid.data(), 10, 10, {0, 0, 10, 10}));
    EXPECT_EQ(grid, expected);
}

// The source filter, the spacing estimate and the whole grid fill give the same bits at any
// thread count.
TEST(HeightGridInterpolation, SameResultAtAnyThreadCount) {
    const GridRect r{0, 0, 12, 8};
    auto hole = [](int j, int i) { return (j - 40) * (j - 40) + (i - 20) * (i - 20) < 120; };
    HeightFieldSource base = planeSource(120, 80, r, 0.1, 0.3, 2.0, hole);
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (auto& p : base.points)
        p.z += noise(rng);
    const int threads = omp_get_max_threads();
    std::vector<float> grids[2];
    double spacing[2];
    for (int run = 0; run < 2; ++run) {
        omp_set_num_threads(run == 0 ? 1 : 4);
        HeightFieldSource source = base;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(source.filterSourcePoints());
        ASSERT_TRUE(source.estimatePointSpacing());
        spacing[run] = source.resolution();
        grids[run].resize(120 * 80);
        ASSERT_TRUE(triangulateHeightField(source, grids[run].data(), 120, 80, r, nullptr));
        testing::internal::GetCapturedStdout();
    }
    omp_set_num_threads(threads);
    EXPECT_GT(spacing[0], 0.0);
    EXPECT_EQ(spacing[0], spacing[1]);
    EXPECT_EQ(0, std::memcmp(grids[0].data(), grids[1].data(), grids[0].size() * sizeof(float)));
}

}  // namespace
