/*
 * Checks the triangle scan conversion from the single pixel up to whole rasters. The first tests
 * pass scanTriangle functors that record or check what they are called with, which shows which
 * pixels a triangle owns, that neighbours neither overlap nor leave gaps, and that attributes
 * follow a plane. Later ones go through the depth pass, the atomic float updates and the two mesh
 * rasters, where the results must not depend on drawing order or thread count. Random inputs use
 * fixed seeds, so a failure can be repeated.
 */
#include "processing/ortho/mosaic/scan_conversion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "processing/ortho/mosaic/uv_mesh.h"

namespace {

using Pixel = std::pair<int64_t, int64_t>;

// Keeps repeated pixels, so a test can tell a pixel drawn twice from one drawn once.
struct Recorder {
    std::vector<Pixel> pixels;
    void operator()(int64_t c, int64_t r, const double*) { pixels.push_back({c, r}); }
};

mosaic::ScanVertex<1> v1(double x, double y, double a = 0) {
    mosaic::ScanVertex<1> v;
    v.x = x, v.y = y, v.a[0] = a;
    return v;
}

std::vector<Pixel> draw(const mosaic::ScanVertex<1>& a, const mosaic::ScanVertex<1>& b,
                        const mosaic::ScanVertex<1>& c, uint64_t W = 8, int64_t H = 8) {
    Recorder rec;
    mosaic::scanTriangle<1>(a, b, c, W, 0, H, rec);
    return rec.pixels;
}

// In the first case the slanted edge lies at x = 2 on row 0 and at x = 1 on row 1. Columns with
// 0.5 < c <= 2 and 0.5 < c <= 1 give {1, 2} and {1}, so the two centres exactly on the right edge
// are owned. In the case with the horizontal bottom edge, row 0 spans 1 .. 2 and drops column 1, a
// centre on the left edge.
TEST(ScanConversion, OwnsCentresInsideAndOnTheLowerAndRightBoundary) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        mosaic::ScanVertex<1> a, b, c;
        std::vector<Pixel> expected;
    };
    const Case cases[] = {
        {"horizontal top edge", v1(0.5, -0.5), v1(2.5, -0.5), v1(0.5, 1.5), {{1, 0}, {2, 0}, {1, 1}}},
        {"any vertex order", v1(0.5, 1.5), v1(0.5, -0.5), v1(2.5, -0.5), {{1, 0}, {2, 0}, {1, 1}}},
        {"horizontal bottom edge",
         v1(1.5, -0.5),
         v1(-0.5, 1.5),
         v1(3.5, 1.5),
         {{2, 0}, {1, 1}, {2, 1}, {3, 1}}},
        {"all vertices in one row", v1(0, 1), v1(5, 1), v1(3, 1), {}},
        {"between two rows of centres", v1(0, 1.1), v1(5, 1.2), v1(3, 1.9), {}},
        {"zero area", v1(0, 0), v1(2, 2), v1(4, 4), {}},
        {"left of column 0", v1(-5, 0), v1(-1, 0), v1(-3, 6), {}},
        {"below the last row", v1(0, 8.5), v1(6, 8.5), v1(3, 12), {}},
        {"not finite", v1(0, 0), v1(nan, 4), v1(4, 4), {}},
        {"infinite", v1(0, 0), v1(inf, 4), v1(4, 4), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of the pixels is ignored, but a repeated pixel still fails the match.
        EXPECT_THAT(draw(c.a, c.b, c.c), testing::UnorderedElementsAreArray(c.expected));
    }
}

// Faces beyond int range (a face through a camera's plane) must neither overflow the row and
// column indices nor walk the rows outside the target: this triangle covers the whole target.
TEST(ScanConversion, HugeTrianglesDrawExactlyTheTargetsPixels) {
    // The 5 x 4 target has 20 pixels. The list length rules out repeats and the set size rules out
    // gaps, so both must be 20. At 1e300 the area term overflows to infinity, which differs from
    // zero, so the triangle is still drawn.
    for (double big : {1e9, 1e12, 1e300}) {
        SCOPED_TRACE(big);
        const auto pixels = draw(v1(-big, -big), v1(big, -big), v1(0, big), 5, 4);
        std::set<Pixel> unique(pixels.begin(), pixels.end());
        EXPECT_EQ(pixels.size(), 20u);
        EXPECT_EQ(unique.size(), 20u);
    }
}

// A triangulation of a 4-pixel grid with vertices jittered by whole pixels (so many pixel centres
// lie exactly on shared edges and corners) draws every pixel of the union once.
TEST(ScanConversion, RandomTriangulationThroughPixelCentresCoversEachPixelOnce) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> jitter(-1, 1), coin(0, 1);
    const int n = 6, step = 4, size = n * step;
    std::vector<mosaic::ScanVertex<1>> grid((n + 1) * (n + 1));
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const bool inner = i > 0 && i < n && j > 0 && j < n;
            // Border vertices stay put, so the union remains the square 0 .. 24. A shift of at
            // most one pixel in a 4-pixel cell can flatten a triangle but never fold it over its
            // neighbour, so a double count can come only from the ownership rule.
            grid[j * (n + 1) + i] =
                v1(i * step + (inner ? jitter(rng) : 0), j * step + (inner ? jitter(rng) : 0));
        }
    // Two more columns and rows than the square's 24 pixels leave room for a pixel drawn beyond
    // its right or lower side to be seen.
    std::vector<int> count((size + 2) * (size + 2), 0);
    Recorder rec;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const auto& a = grid[j * (n + 1) + i];
            const auto& b = grid[j * (n + 1) + i + 1];
            const auto& c = grid[(j + 1) * (n + 1) + i];
            const auto& d = grid[(j + 1) * (n + 1) + i + 1];
            // Either diagonal may split the cell, which varies the slopes of the shared edges.
            if (coin(rng)) {
                mosaic::scanTriangle<1>(a, b, d, size + 2, 0, size + 2, rec);
                mosaic::scanTriangle<1>(a, d, c, size + 2, 0, size + 2, rec);
            } else {
                mosaic::scanTriangle<1>(a, b, c, size + 2, 0, size + 2, rec);
                mosaic::scanTriangle<1>(b, d, c, size + 2, 0, size + 2, rec);
            }
        }
    for (const Pixel& p : rec.pixels)
        ++count[p.second * (size + 2) + p.first];
    for (int r = 0; r < size + 2; ++r)
        for (int c = 0; c < size + 2; ++c) {
            // Column 0 and row 0 are centred on the square's left and upper boundary, which it
            // does not own; column 24 and row 24 lie on the right and lower boundary, which it
            // does.
            const bool inside = c >= 1 && c <= size && r >= 1 && r <= size;
            ASSERT_EQ(count[r * (size + 2) + c], inside ? 1 : 0) << c << ", " << r;
        }
}

TEST(ScanConversion, RowWindowsGiveTheSamePixelsAndAttributesAsOneDraw) {
    struct Sample {
        int64_t c, r;
        double a;
        // Exact equality on the double is intended: a window must reproduce the attribute bit for
        // bit, not just closely.
        bool operator==(const Sample& o) const { return c == o.c && r == o.r && a == o.a; }
    };
    struct Collect {
        std::vector<Sample> s;
        void operator()(int64_t c, int64_t r, const double* a) { s.push_back({c, r, a[0]}); }
    };
    const mosaic::ScanVertex<1> a = v1(0.3, 0.7, 1.0 / 3), b = v1(17.9, 5.2, 2.9), c = v1(6.1, 19.4, -7.7);
    Collect whole, banded;
    mosaic::scanTriangle<1>(a, b, c, 20, 0, 20, whole);
    // Bands of three rows, the last one cut to rows 18 and 19. Drawn from top to bottom they also
    // record the samples in the same order as the single draw, which the vector comparison relies
    // on.
    for (int64_t r0 = 0; r0 < 20; r0 += 3)
        mosaic::scanTriangle<1>(a, b, c, 20, r0, std::min<int64_t>(20, r0 + 3), banded);
    // Two empty recordings would compare equal and prove nothing.
    ASSERT_FALSE(whole.s.empty());
    EXPECT_TRUE(whole.s == banded.s);
}

TEST(ScanConversion, AttributesArePlanar) {
    struct Check {
        void operator()(int64_t c, int64_t r, const double* a) {
            // Both attributes are linear in x and y, so interpolating the corner values must give
            // the same formula at every drawn pixel. The tolerance allows for the rounding that
            // builds up as attributes are stepped along a row.
            EXPECT_NEAR(a[0], 2.0 * c - 3.0 * r + 1.0, 1e-9);
            EXPECT_NEAR(a[1], 0.5 * r, 1e-9);
        }
    } check;
    auto v = [](double x, double y) {
        mosaic::ScanVertex<2> p;
        p.x = x, p.y = y, p.a[0] = 2 * x - 3 * y + 1, p.a[1] = 0.5 * y;
        return p;
    };
    mosaic::scanTriangle<2>(v(0.2, 0.1), v(9.7, 3.3), v(2.2, 8.8), 10, 0, 10, check);
}

TEST(ScanConversion, DepthPassKeepsTheNearestAndAnEqualDepthNeverReplaces) {
    image<float> depth(4, 4, 1), weight(4, 4, 1);
    std::fill(depth.data, depth.data + 16, std::numeric_limits<float>::quiet_NaN());
    std::fill(weight.data, weight.data + 16, -1.0f);
    auto v = [](double x, double y, double d, double w) {
        mosaic::ScanVertex<2> p;
        p.x = x, p.y = y, p.a[0] = d, p.a[1] = w;
        return p;
    };
    // A square over the whole image, as two triangles.
    auto square = [&](double d, double w) {
        // The corners at -1 and 4 own columns and rows 0 .. 3, the whole image. Equal values at
        // all three corners make the gradients zero, so each pixel receives exactly d and the
        // checks can compare without a tolerance.
        rasterizeCameraDepth(v(-1, -1, d, w), v(4, -1, d, w), v(4, 4, d, w), depth, weight);
        rasterizeCameraDepth(v(-1, -1, d, w), v(4, 4, d, w), v(-1, 4, d, w), depth, weight);
    };
    square(5, 0.5);  // replaces the stored NaN everywhere
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(depth.data[i], 5.0f);
        ASSERT_EQ(weight.data[i], 0.5f);
    }
    // The weight 0.9 appears only in draws that must lose, so it would betray a replacement even
    // where the depth stays 5.
    square(5, 0.9);  // equal depth
    square(6, 0.9);  // farther
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(weight.data[i], 0.5f);
    square(4, 0.25);  // nearer
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(depth.data[i], 4.0f);
        ASSERT_EQ(weight.data[i], 0.25f);
    }
}

TEST(ScanConversion, AtomicMaximumIgnoresNaNAndSignOfZero) {
    float v = -1.0f;
    atomicMaxFloat(&v, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(v, -1.0f);
    // -0 is greater than the stored -1 and therefore written, but as +0, so the sign bit must be
    // clear.
    atomicMaxFloat(&v, -0.0f);
    EXPECT_FALSE(std::signbit(v));
    atomicMaxFloat(&v, -2.0f);
    EXPECT_EQ(v, 0.0f);
    atomicMaxFloat(&v, 3.5f);
    EXPECT_EQ(v, 3.5f);
    float s = 1.0f;
    atomicAddFloat(&s, 0.25f);
    EXPECT_EQ(s, 1.25f);
}

// Each face gets three vertices of its own, spread from 10% outside the extent on one side to 10%
// outside on the other, so faces overlap heavily and some cross the raster's border.
std::shared_ptr<UVMesh> randomMesh(int faces, float extent, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-0.1f * extent, 1.1f * extent), h(-50.0f, 50.0f);
    auto mesh = std::make_shared<UVMesh>();
    for (int f = 0; f < faces; ++f) {
        MeshRenderer::UVMeshFace face;
        for (int k = 0; k < 3; ++k) {
            MeshRenderer::UVMeshVertex v;
            v.mapped = {pos(rng), pos(rng), h(rng)};
            face.vertices[k] = static_cast<uint32_t>(mesh->vertices.size());
            mesh->vertices.push_back(v);
        }
        mesh->faces.push_back(face);
    }
    return mesh;
}

TEST(ScanConversion, ElevationRasterIsTheSameAtAnyThreadCount) {
    MeshRenderer request;
    request.emptyValue = -32767.0f;
    // 4000 faces exceed the 1024 from which the drawing loop may run in parallel; a smaller mesh
    // would be drawn by one thread both times.
    request.mesh = randomMesh(4000, 64, 3);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const auto one = renderElevationRaster(request, 64, 64, 0, 0, 64, 64);
    omp_set_num_threads(8);
    const auto eight = renderElevationRaster(request, 64, 64, 0, 0, 64, 64);
    // The thread count is a setting of the process, so it is put back for the tests that follow.
    omp_set_num_threads(saved);
    // Comparing bytes also tells +0 from -0, which a float comparison would not.
    EXPECT_EQ(std::memcmp(one->data, eight->data, 64 * 64 * sizeof(float)), 0);
}

// A square from (1, 1) to (3, 3) with z = x over a 4 x 4 raster of (0, 0)-(4, 4): the mask
// samples pixel centres (shifted by half a pixel), the elevation raster the upper-left corners.
TEST(ScanConversion, CoverageMaskAndElevationRasterUseTheirOwnOffsets) {
    MeshRenderer request;
    request.emptyValue = -9.0f;
    request.mesh = std::make_shared<UVMesh>();
    const std::pair<float, float> corners[] = {{1.f, 1.f}, {3.f, 1.f}, {3.f, 3.f}, {1.f, 3.f}};
    for (const auto& p : corners) {
        MeshRenderer::UVMeshVertex v;
        v.mapped = {p.first, p.second, p.first};
        request.mesh->vertices.push_back(v);
    }
    MeshRenderer::UVMeshFace f0, f1;
    f0.vertices[0] = 0, f0.vertices[1] = 1, f0.vertices[2] = 2;
    f1.vertices[0] = 0, f1.vertices[1] = 2, f1.vertices[2] = 3;
    request.mesh->faces = {f0, f1};

    const auto mask = renderCoverageMask(request, 4, 4, 0, 0, 4, 4);
    const auto dem = renderElevationRaster(request, 4, 4, 0, 0, 4, 4);
    // The mask's square runs from 0.5 to 2.5 in pixels and owns columns and rows 1 and 2. The
    // elevation raster's runs from 1 to 3 and owns 2 and 3, since a centre on the left or upper
    // edge is left out. With z = x and a scale of 1, an elevation equals its column.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(testing::Message() << c << ", " << r);
            const bool inMask = c >= 1 && c <= 2 && r >= 1 && r <= 2;
            EXPECT_EQ(mask->row(r)[c], inMask ? 255 : 0);
            const bool inDem = c >= 2 && r >= 2;
            EXPECT_FLOAT_EQ(dem->row(r)[c], inDem ? static_cast<float>(c) : -9.0f);
        }
    // A rectangle the mesh misses leaves the mask clear.
    const auto away = renderCoverageMask(request, 4, 4, 10, 10, 14, 14);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(away->data[i], 0);
}

}  // namespace
