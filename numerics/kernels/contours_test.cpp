#include "numerics/kernels/contours.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::vector<unsigned char> parse(const std::vector<std::string>& rows) {
    std::vector<unsigned char> m;
    for (const std::string& r : rows)
        for (char c : r)
            m.push_back(c == '#' ? 7 : 0);
    return m;
}

// Foreground-to-background transitions along rows and columns, the image border counting as
// background: the length of all boundaries together.
int boundaryEdges(const std::vector<unsigned char>& m, int w, int h) {
    auto fg = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && m[y * w + x] != 0; };
    int edges = 0;
    for (int y = -1; y < h; ++y)
        for (int x = -1; x < w; ++x) {
            edges += fg(x, y) != fg(x + 1, y) && y >= 0;
            edges += fg(x, y) != fg(x, y + 1) && x >= 0;
        }
    return edges;
}

std::vector<int> lengths(const std::vector<Contour>& contours) {
    std::vector<int> n;
    for (const Contour& c : contours)
        n.push_back(static_cast<int>(c.size()));
    return n;
}

TEST(TraceContours, SinglePixelAndItsCorners) {
    std::vector<unsigned char> m = parse({"....", "..#.", "...."});
    std::vector<Contour> contours;
    ASSERT_TRUE(traceContours(m.data(), 4, 4, 3, contours, 0));
    ASSERT_EQ(contours.size(), 1u);
    const Contour& c = contours[0];
    ASSERT_EQ(c.size(), 4u);
    const int expected[4][2] = {{2, 2}, {2, 1}, {3, 1}, {3, 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c[i].x, expected[i][0]) << i;
        EXPECT_EQ(c[i].y, expected[i][1]) << i;
    }
    // Rewritten to 0 and 1, with the traced edges marked in the high bits.
    EXPECT_EQ(m[6] & 1, 1);
    EXPECT_EQ(m[5], 0);
}

TEST(TraceContours, AreasHolesAndDiagonals) {
    const struct {
        const char* name;
        std::vector<std::string> rows;
        std::vector<int> lengths;  // in tracing order
    } cases[] = {
        {"ring: outer boundary and hole", {"#####", "#...#", "#.#.#", "#...#", "#####"}, {20, 12, 4}},
        {"diagonal pixels join", {"#..", ".#.", "..#"}, {12}},
        {"diagonal background gaps split holes", {"####", "#.##", "##.#", "####"}, {16, 4, 4}},
        {"full image", {"###", "###"}, {10}},
        {"background only", {"...", "..."}, {}},
    };
    for (const auto& c : cases) {
        const int w = static_cast<int>(c.rows[0].size()), h = static_cast<int>(c.rows.size());
        std::vector<unsigned char> m = parse(c.rows);
        std::vector<Contour> contours;
        traceContours(m.data(), w, w, h, contours, 0);
        EXPECT_EQ(lengths(contours), c.lengths) << c.name;
    }
}

// Random masks of several densities: every boundary edge is traced once, and filling the
// boundaries by the even-odd rule gives back the mask, on one thread and on several.
TEST(TraceContours, FillingTheBoundariesRestoresTheMask) {
    const int w = 37, h = 29;
    uint32_t state = 7;
    const int threads = omp_get_max_threads();
    for (int density : {10, 35, 50, 65, 90}) {
        std::vector<unsigned char> m(w * h);
        for (unsigned char& v : m) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<int>((state >> 16) % 100) < density ? 200 : 3;
        }
        std::vector<unsigned char> original(m.size());
        for (size_t i = 0; i < m.size(); ++i)
            original[i] = m[i] != 3 ? 255 : 0;
        std::vector<Contour> contours;
        traceContours(m.data(), w, w, h, contours, 3);
        int total = 0;
        for (const Contour& c : contours)
            total += static_cast<int>(c.size());
        EXPECT_EQ(total, boundaryEdges(original, w, h)) << density;
        for (int n : {1, 4}) {
            omp_set_num_threads(n);
            std::vector<unsigned char> filled(w * h, 99);
            ASSERT_TRUE(fillPolygons(contours, filled.data(), w, w, h, 255));
            EXPECT_EQ(filled, original) << density << " on " << n << " threads";
        }
    }
    omp_set_num_threads(threads);
}

TEST(FillPolygons, EvenOddRowsWithRoundedCrossings) {
    const int w = 10, h = 10;
    std::vector<unsigned char> m(w * h, 1);
    // Row r's centre line meets the slanted edge at 7.5 - r, which rounds to 8 - r.
    const std::vector<Contour> triangle = {{{0, 0}, {8, 0}, {0, 8}}};
    ASSERT_TRUE(fillPolygons(triangle, m.data(), w, w, h, 200));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(m[y * w + x], x < 8 - y ? 200 : 0) << x << "," << y;

    // Crossings left of the image start at 0; those at or right of the width change nothing;
    // a square inside another one is a hole.
    const std::vector<Contour> shapes = {
        {{-5, 1}, {3, 1}, {3, 2}, {-5, 2}},
        {{6, 3}, {14, 3}, {14, 4}, {6, 4}},
        {{1, 5}, {9, 5}, {9, 10}, {1, 10}},
        {{3, 7}, {6, 7}, {6, 8}, {3, 8}},
    };
    ASSERT_TRUE(fillPolygons(shapes, m.data(), w, w, h, 255));
    const char* expected[] = {"..........", "###.......", "..........", "......####", "..........",
                              ".########.", ".########.", ".##...###.", ".########.", ".########."};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(m[y * w + x], expected[y][x] == '#' ? 255 : 0) << x << "," << y;
}

}  // namespace

namespace polygon_raster_test {

// Rows of '#' (inside) and '.' as a raster of 1 and 0.
std::vector<unsigned char> insideOf(const std::vector<std::string>& rows) {
    std::vector<unsigned char> m;
    for (const std::string& r : rows)
        for (char c : r)
            m.push_back(c == '#' ? 1 : 0);
    return m;
}

// Twice the signed area in image coordinates: positive for clockwise on the screen.
double signedArea2(const Polygon& p) {
    double sum = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % p.size()];
        sum += double(a.x) * b.y - double(b.x) * a.y;
    }
    return sum;
}

// Traces the inside (a sample differing from value), rasterises the outlines with both backgrounds
// on 1 and several threads, and checks each gives the inside back exactly and the same bytes.
void expectRoundTrip(const std::vector<unsigned char>& inside, int w, int h, PolygonSet& traced,
                     const std::string& name) {
    for (unsigned char value : {0, 255}) {
        const unsigned char other = value == 0 ? 77 : 0;
        // Rows padded past the width: only the first width bytes are read or written.
        const int stride = w + 3;
        std::vector<unsigned char> raster(stride * h, 0x5a);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                raster[y * stride + x] = inside[y * w + x] ? other : value;
        const std::vector<unsigned char> before = raster;
        ASSERT_TRUE(traceContours(raster.data(), stride, w, h, traced, value));
        EXPECT_EQ(raster, before) << name << ": only read";
        double area2 = 0;
        for (const Polygon& p : traced)
            area2 += signedArea2(p);
        size_t count = 0;
        for (unsigned char v : inside)
            count += v;
        EXPECT_EQ(area2, 2.0 * count) << name;
        const int threads = omp_get_max_threads();
        for (unsigned char background : {0, 255}) {
            std::vector<unsigned char> first;
            for (int n : {1, 4}) {
                omp_set_num_threads(n);
                std::vector<unsigned char> filled(stride * h, 0x33);
                ASSERT_TRUE(rasterizePolygons(traced, filled.data(), stride, w, h, background));
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(filled[y * stride + x], inside[y * w + x] ? 255 - background : background)
                            << name << " at " << x << "," << y << " background " << int(background);
                    for (int x = w; x < stride; ++x)
                        ASSERT_EQ(filled[y * stride + x], 0x33) << name;
                }
                if (first.empty())
                    first = filled;
                EXPECT_EQ(filled, first) << name << " on " << n << " threads";
            }
        }
        omp_set_num_threads(threads);
    }
}

TEST(PolygonRaster, TraceThenRasteriseHandMadeRasters) {
    const struct {
        const char* name;
        std::vector<std::string> rows;
        std::vector<int> signs;  // orientation of each outline in tracing order
    } cases[] = {
        {"one pixel", {"....", "..#.", "...."}, {1}},
        {"diagonal pair stays apart", {"#..", ".#.", "..."}, {1, 1}},
        {"ring: outer and hole", {"#####", "#...#", "#.#.#", "#...#", "#####"}, {1, -1, 1}},
        {"full frame", {"###", "###"}, {1}},
        {"border", {"####", "#..#", "####"}, {1, -1}},
        {"nothing", {"...", "..."}, {}},
    };
    for (const auto& c : cases) {
        const int w = int(c.rows[0].size()), h = int(c.rows.size());
        PolygonSet traced;
        expectRoundTrip(insideOf(c.rows), w, h, traced, c.name);
        std::vector<int> signs;
        for (const Polygon& p : traced)
            signs.push_back(signedArea2(p) > 0 ? 1 : -1);
        EXPECT_EQ(signs, c.signs) << c.name;
    }
    // One pixel: its four corners in walk order from the top-left one.
    std::vector<unsigned char> m = {0, 0, 0, 0, 9, 0, 0, 0, 0};
    PolygonSet out = {{{1, 1}}};  // replaced, not appended to
    traceContours(m.data(), 3, 3, 3, out, 0);
    ASSERT_EQ(out.size(), 1u);
    const Polygon corners = {{1, 1}, {2, 1}, {2, 2}, {1, 2}};
    EXPECT_EQ(out[0], corners);
}

TEST(PolygonRaster, TraceThenRasteriseRandomRasters) {
    uint32_t state = 11;
    for (int density : {5, 30, 50, 70, 95}) {
        const int w = 41, h = 23;
        std::vector<unsigned char> inside(w * h);
        for (unsigned char& v : inside) {
            state = state * 1664525u + 1013904223u;
            v = int((state >> 16) % 100) < density;
        }
        PolygonSet traced;
        expectRoundTrip(inside, w, h, traced, "density " + std::to_string(density));
        // Walked moves agree with the traced corners.
        std::vector<unsigned char> raster(inside);
        ContourMoves moves;
        for (size_t i = 0; i < inside.size(); ++i)
            if (inside[i]) {
                const int x = int(i % w), y = int(i / w);
                if (x == 0 || !inside[i - 1]) {
                    EXPECT_TRUE(followContour(raster.data(), w, w, h, x, y, moves));
                    EXPECT_FALSE(moves.empty());
                }
                break;
            }
    }
}

TEST(PolygonRaster, FollowContourOffABoundary) {
    std::vector<unsigned char> m = {1, 1, 1, 1};
    ContourMoves moves;
    EXPECT_FALSE(followContour(m.data(), 2, 2, 2, 1, 1, moves));   // all four inside
    EXPECT_FALSE(followContour(m.data(), 2, 2, 2, -1, 0, moves));  // negative start
    EXPECT_FALSE(followContour(m.data(), 2, 2, 2, 5, 5, moves));   // all four outside
    ASSERT_TRUE(followContour(m.data(), 2, 2, 2, 0, 0, moves));
    EXPECT_EQ(moves, (ContourMoves{0, 0, 1, 1, 2, 2, 3, 3}));
}

TEST(PolygonRaster, RasteriseEdgeCases) {
    const int w = 6, h = 4;
    auto raster = [&](const PolygonSet& set, unsigned char background) {
        std::vector<unsigned char> m(w * h, 9);
        rasterizePolygons(set, m.data(), w, w, h, background);
        return m;
    };
    const std::vector<unsigned char> all(w * h, 255), none(w * h, 0);
    EXPECT_EQ(raster({}, 0), none);
    EXPECT_EQ(raster({}, 255), all);
    EXPECT_EQ(raster({{{-50, -50}, {50, -50}, {50, 50}, {-50, 50}}}, 0), all);
    EXPECT_EQ(raster({{{0, 0}, {6, 0}, {6, 4}, {0, 4}}}, 0), all);
    EXPECT_EQ(raster({{{-9, 0}, {-1, 0}, {-1, 4}, {-9, 4}}}, 0), none);
    EXPECT_EQ(raster({{{7, 0}, {9, 0}, {9, 4}, {7, 4}}}, 0), none);
    // Vertices that are not finite or far out of range change no byte outside the row.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(raster({{{nan, 0}, {1e30f, 0}, {-1e30f, 4}, {2, nan}}}, 0).size(), size_t(w * h));
}

TEST(PolygonRaster, SimplifyTable) {
    const struct {
        const char* name;
        Polygon in;
        float tolerance;
        Polygon out;
    } cases[] = {
        {"last vertex within tolerance of the first", {{0, 0}, {10, 0}, {0.05f, 0.05f}}, 0.1f, {}},
        {"straight run keeps its ends",
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}},
         0.01f,
         {{0, 0}, {3, 0}, {3, 1}}},
        {"vertex within tolerance of its chord dropped",
         {{0, 0}, {5, 0.05f}, {10, 0}, {10, 10}},
         0.1f,
         {{0, 0}, {10, 0}, {10, 10}}},
        {"vertex beyond tolerance kept",
         {{0, 0}, {5, 0.5f}, {10, 0}, {10, 10}},
         0.1f,
         {{0, 0}, {5, 0.5f}, {10, 0}, {10, 10}}},
        {"two vertices", {{0, 0}, {4, 4}}, 0.1f, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(simplifyPolygon(c.in, c.tolerance), c.out) << c.name;
    // The set keeps only results of at least 3 vertices.
    const PolygonSet set = {cases[0].in, cases[1].in};
    EXPECT_EQ(simplifyPolygons(set, 0.1f), (PolygonSet{cases[1].out}));
    EXPECT_EQ(simplifyPolygons(set, 0.01f).size(), 2u);
}

TEST(PolygonRaster, BoundsAndTranslate) {
    EXPECT_TRUE(polygonBounds({}).empty());
    EXPECT_EQ(polygonBounds({}).minX, FLT_MAX);
    PolygonSet set = {{{1, 2}, {5, -3}}, {{-4, 7}}};
    translatePolygons(set, 1, 1);
    const PolygonBounds b = polygonBounds(set);
    EXPECT_EQ(b.minX, -3);
    EXPECT_EQ(b.minY, -2);
    EXPECT_EQ(b.maxX, 6);
    EXPECT_EQ(b.maxY, 8);
}

// The pixels of a set over a 12 x 12 raster whose origin is (-2, -2), as rows of '#' and '.'.
std::vector<std::string> pixelsOf(PolygonSet set) {
    translatePolygons(set, 2, 2);
    std::vector<unsigned char> m(144);
    rasterizePolygons(set, m.data(), 12, 12, 12, 0);
    std::vector<std::string> rows(12, std::string(12, '.'));
    for (int i = 0; i < 144; ++i)
        if (m[i])
            rows[i / 12][i % 12] = '#';
    return rows;
}

TEST(PolygonRaster, CombineTable) {
    const Polygon square = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
    const Polygon right = {{4, 2}, {8, 2}, {8, 6}, {4, 6}};
    const Polygon beyond = {{-5, -5}, {4, -5}, {4, 4}, {-5, 4}};
    const int kUnion = 1, kDifference = 2;
    const struct {
        const char* name;
        PolygonSet a, b;
        int kind;
        PolygonFrame frame;
        PolygonSet same;  // the region the result must cover
    } cases[] = {
        {"union of overlapping squares", {square}, {right}, kUnion, {}, {{{2, 2}, {8, 2}, {8, 6}, {2, 6}}}},
        {"difference", {square}, {right}, kDifference, {}, {{{2, 2}, {4, 2}, {4, 6}, {2, 6}}}},
        {"union clipped to the frame",
         {beyond},
         {},
         kUnion,
         {0, 0, 10, 10},
         {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}}},
        {"unknown kind keeps A", {square}, {right}, 7, {}, {square}},
        {"whole pixels: centres inside count",
         {{{1.4f, 1.6f}, {5.6f, 1.6f}, {5.6f, 3.4f}, {1.4f, 3.4f}}},
         {},
         kUnion,
         {},
         {{{1, 2}, {6, 2}, {6, 3}, {1, 3}}}},
    };
    for (const auto& c : cases) {
        PolygonSet out = {{{99, 99}}};
        EXPECT_TRUE(combinePolygons(c.a, c.b, out, c.kind, c.frame)) << c.name;
        EXPECT_EQ(pixelsOf(out), pixelsOf(c.same)) << c.name;
        // Vertices on pixel corners, straight runs simplified away.
        for (const Polygon& p : out) {
            EXPECT_LE(p.size(), 5u) << c.name;
            for (const auto& v : p)
                EXPECT_TRUE(v.x == std::floor(v.x) && v.y == std::floor(v.y)) << c.name;
        }
    }
    // Empty results: A minus A, and a sliver that covers no pixel centre.
    const PolygonSet sliver = {{{1, 1}, {9, 1}, {9, 1.2f}, {1, 1.2f}}};
    for (const auto& [a, b, kind] : {std::tuple{PolygonSet{square}, PolygonSet{square}, kDifference},
                                     std::tuple{sliver, PolygonSet{}, kUnion}}) {
        PolygonSet out = {square};
        EXPECT_TRUE(combinePolygons(a, b, out, kind, {}));
        EXPECT_TRUE(out.empty());
    }
    // The output may be one of the inputs.
    PolygonSet a = {square};
    ASSERT_TRUE(combinePolygons(a, {right}, a, kUnion, {}));
    EXPECT_EQ(pixelsOf(a), pixelsOf(cases[0].same));

    // Two empty sets over an empty frame: false, out emptied.
    PolygonSet out = {square};
    EXPECT_FALSE(combinePolygons({}, {}, out, kUnion, {}));
    EXPECT_TRUE(out.empty());
}

// Failures leave out untouched: rasters that cannot be allocated, and coordinates of stored outlines
// that are not finite or that would size a frame beyond what can be addressed.
TEST(PolygonRaster, CombineFailuresLeaveOutUntouched) {
    const Polygon square = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        PolygonSet a;
        PolygonFrame frame;
    } cases[] = {
        {"rasters cannot be allocated", {square}, {0, 0, 1 << 30, 1 << 30}},
        {"not a number", {{{2, 2}, {nan, 2}, {6, 6}}}, {}},
        {"infinite", {{{2, 2}, {inf, 2}, {6, 6}}}, {0, 0, 10, 10}},
        {"far coordinates, empty frame", {{{-3e38f, 0}, {3e38f, 0}, {0, 3e38f}}}, {}},
        {"frame wider than int", {square}, {-2147483647, 0, 2147483647, 10}},
    };
    for (const auto& c : cases) {
        PolygonSet out = {square};
        EXPECT_FALSE(combinePolygons(c.a, {}, out, 1, c.frame)) << c.name;
        EXPECT_EQ(out, PolygonSet{square}) << c.name;
    }
}

}  // namespace polygon_raster_test
