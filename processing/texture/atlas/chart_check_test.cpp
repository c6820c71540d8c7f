#include "processing/texture/atlas/chart_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

// Texture coordinates equal to the positions' x and y.
std::shared_ptr<Chart> withPlanarUv(std::shared_ptr<Chart> chart) {
    for (ChartVertex& v : chart->vertices) {
        v.u = v.x;
        v.v = v.y;
    }
    return chart;
}

// A zigzag strip of `count` triangles of area 0.5 (vertex j at (j / 2, j mod 2)), texture equal to
// position. With `fold` the last vertex's texture point moves onto the vertex three before it, so
// the last triangle lies exactly on the one before it.
std::shared_ptr<Chart> strip(int count, bool fold) {
    std::vector<synthetic::Point> points;
    for (int j = 0; j < count + 2; ++j) {
        points.push_back({0.5 * j, double(j % 2), 0.0});
    }
    std::vector<synthetic::Face> faces;
    for (int t = 0; t < count; ++t) {
        faces.push_back({std::uint32_t(t), std::uint32_t(t + 1), std::uint32_t(t + 2)});
    }
    std::shared_ptr<Chart> chart = withPlanarUv(synthetic::makeChart(points, faces));
    if (fold) {
        chart->vertices[count + 1].u = chart->vertices[count - 2].u;
        chart->vertices[count + 1].v = chart->vertices[count - 2].v;
    }
    return chart;
}

// `count` separate right triangles with legs 1 (their texture equal to position); the first
// `stretched` get texture coordinates 5 times larger about their first corner (25 times the area).
std::shared_ptr<Chart> separateTriangles(int count, int stretched) {
    std::vector<synthetic::Point> points;
    std::vector<synthetic::Face> faces;
    for (int t = 0; t < count; ++t) {
        const double x = 6.0 * (t % 40), y = 6.0 * (t / 40);
        const std::uint32_t base = static_cast<std::uint32_t>(points.size());
        points.push_back({x, y, 0.0});
        points.push_back({x + 1.0, y, 0.0});
        points.push_back({x, y + 1.0, 0.0});
        faces.push_back({base, base + 1, base + 2});
    }
    std::shared_ptr<Chart> chart = withPlanarUv(synthetic::makeChart(points, faces));
    for (int t = 0; t < stretched; ++t) {
        for (int k = 1; k < 3; ++k) {
            ChartVertex& v = chart->vertices[3 * t + k];
            v.u = chart->vertices[3 * t].u + 5.0f * (v.u - chart->vertices[3 * t].u);
            v.v = chart->vertices[3 * t].v + 5.0f * (v.v - chart->vertices[3 * t].v);
        }
    }
    return chart;
}

// The unit cells of a lattice for which keep(i, j) holds, two triangles each.
template <class Keep>
std::shared_ptr<Chart> cells(int nx, int ny, Keep keep) {
    std::shared_ptr<Chart> chart = synthetic::planarGrid(nx, ny, 0.0, 1);
    std::vector<ChartTriangle> kept;
    for (std::size_t t = 0; t < chart->triangles.size(); ++t) {
        const int cell = static_cast<int>(t / 2);
        if (keep(cell % nx, cell / nx)) {
            kept.push_back(chart->triangles[t]);
        }
    }
    chart->triangles = kept;
    return withPlanarUv(chart);
}

ChartCheck checkWith(double maxScaling, double minFillRatio) {
    ChartCheck c;
    c.maxScaling = maxScaling;
    c.minFillRatio = minFillRatio;
    return c;
}

TEST(ChartCheckTest, FoldsPassUpToTenTrianglesAndFailAboveByOverlap) {
    for (int count : {10, 11}) {
        std::shared_ptr<Chart> folded = strip(count, true);
        ChartCheck check;
        EXPECT_EQ(check.check(*folded, 1024), count == 10) << count;
        if (count == 11) {
            EXPECT_EQ(stretchRatio(*folded), 1.0);
            EXPECT_GT(check.overlapRatio, 0.005);
            EXPECT_TRUE(ChartCheck().check(*strip(count, false), 1024)) << "the same strip unfolded";
        }
    }
}

TEST(ChartCheckTest, StretchRatioUsesThePercentilesOfTheQualifyingTriangles) {
    const struct {
        int count, stretched;
        double ratio;
    } cases[] = {
        {12, 1, 25.0},    // fewer than 100 factors: largest over smallest
        {1000, 10, 1.0},  // k = 10 factors ignored at each end
        {1000, 11, 25.0},
        {1000, 0, 1.0},
    };
    for (const auto& c : cases) {
        std::shared_ptr<Chart> chart = separateTriangles(c.count, c.stretched);
        EXPECT_NEAR(stretchRatio(*chart), c.ratio, 1e-5) << c.count << " " << c.stretched;
        // Coverage of separate triangles is sparse: no fill limit here.
        EXPECT_EQ(checkWith(20.0, 0.0).check(*chart, 256), c.ratio < 20.0) << c.count << " " << c.stretched;
    }
    EXPECT_TRUE(checkWith(30.0, 0.0).check(*separateTriangles(12, 1), 256));

    // A triangle flattened to nothing counts when its 3D area exceeds 0.001 of the largest.
    for (const double area : {0.0005, 0.002}) {
        std::shared_ptr<Chart> chart = separateTriangles(12, 0);
        ChartVertex& corner = chart->vertices[1];
        corner.x = static_cast<float>(2.0 * area);  // legs 2·area and 1
        corner.u = chart->vertices[0].u;
        corner.v = chart->vertices[0].v;
        const double ratio = stretchRatio(*chart);
        EXPECT_EQ(std::isfinite(ratio) && ratio == 1.0, area < 0.001) << area;
        EXPECT_EQ(checkWith(20.0, 0.0).check(*chart, 256), area < 0.001) << area;
    }
    EXPECT_EQ(stretchRatio(Chart()), 0.0);
}

TEST(ChartCheckTest, CoverageOfSquaresFoldsAndThinShapes) {
    // A 3 x 2 grid of 12 triangles squeezed into a square: every pixel centre covered once.
    std::shared_ptr<Chart> square = withPlanarUv(synthetic::planarGrid(3, 2, 0.0, 1));
    for (ChartVertex& v : square->vertices) {
        v.u *= 2.0f / 3.0f;
    }
    ChartCheck check;
    check.measureCoverage(*square, 1024);
    EXPECT_EQ(check.fillRatio, 1.0);
    EXPECT_EQ(check.overlapRatio, 0.0);
    EXPECT_TRUE(check.check(*square, 1024));

    // Two identical halves flattened onto each other: every covered pixel is covered twice.
    std::shared_ptr<Chart> halves = withPlanarUv(synthetic::planarGrid(4, 3, 0.0, 1));
    for (ChartVertex& v : halves->vertices) {
        v.u = std::min(v.x, 4.0f - v.x);
    }
    EXPECT_FALSE(check.check(*halves, 512));
    EXPECT_GT(check.fillRatio, 0.99);
    EXPECT_EQ(check.overlapRatio, check.fillRatio);

    // A thin L covering 19 of the 100 cells of its box.
    std::shared_ptr<Chart> l = cells(10, 10, [](int i, int j) { return i == 0 || j == 0; });
    EXPECT_FALSE(check.check(*l, 1024));
    EXPECT_NEAR(check.fillRatio, 0.19, 0.005);
    EXPECT_TRUE(checkWith(20.0, 0.15).check(*l, 1024));

    // Zero width: full and without overlap by definition; with more than ten triangles the zero
    // texture areas fail the stretch test first.
    std::shared_ptr<Chart> flat = withPlanarUv(synthetic::planarGrid(6, 1, 0.0, 1));
    for (ChartVertex& v : flat->vertices) {
        v.u = 3.0f;
    }
    ChartCheck zero;
    zero.measureCoverage(*flat, 1024);
    EXPECT_EQ(zero.fillRatio, 1.0);
    EXPECT_EQ(zero.overlapRatio, 0.0);
    EXPECT_FALSE(ChartCheck().check(*flat, 1024));
}

TEST(ChartCheckTest, RasterSizeNonFiniteCoordinatesAndShortSides) {
    // A strip 1 long and 1e-4 wide (texture equal to position): its short side is 0 pixels at 1024
    // (ratios NaN, fails) and 10 at 100000.
    std::shared_ptr<Chart> thin = withPlanarUv(synthetic::planarGrid(6, 1, 0.0, 1));
    for (ChartVertex& v : thin->vertices) {
        v.u = v.x = v.x / 6.0f;
        v.v = v.y = v.y * 1e-4f;
    }
    ChartCheck check;
    EXPECT_FALSE(check.check(*thin, 1024));
    EXPECT_TRUE(std::isnan(check.fillRatio));
    EXPECT_TRUE(check.check(*thin, 100000));
    EXPECT_EQ(check.fillRatio, 1.0);

    for (const float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        for (int count : {3, 24}) {
            std::shared_ptr<Chart> chart = strip(count, false);
            chart->vertices[1].v = bad;
            EXPECT_FALSE(ChartCheck().check(*chart, 1024)) << bad << " " << count;
        }
    }

    unsigned char count = 254;
    RasterTarget pixel;
    pixel.auxByte = &count;
    countCoverage(RasterVertex(), nullptr, &pixel);
    EXPECT_EQ(count, 255);
    countCoverage(RasterVertex(), nullptr, &pixel);
    EXPECT_EQ(count, 255) << "saturates";
}

}  // namespace
}  // namespace geom
