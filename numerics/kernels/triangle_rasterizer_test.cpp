/*
 * Checks the rasterizer through its public entry point, mostly by counting how often each pixel is
 * visited. Coverage tests draw into a Counter, whose pixel function increments instead of storing,
 * so a missed pixel reads 0 and a doubled one reads 2. The expected counts come from an
 * independent geometric rule in double precision, or from shapes simple enough to state by hand.
 * The remaining tests pass a null function to reach the default shading, and compare stored
 * attributes, depth, colours and texture samples with values worked out from the vertices.
 */
#include "numerics/kernels/triangle_rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Leaves z and the colours at 0 and sets q to 1, which keeps the division of texture coordinates
// by q defined; aux goes to attribute 3.
RasterVertex at(float x, float y, float aux = 0.f) {
    return RasterVertex(x, y, 0, aux, 0, 0, 0, 0, 0, 0, 0, 1);
}

// Counts every visit in the 8-bit auxiliary buffer.
void countPixel(const RasterVertex&, RasterContext*, RasterTarget* pixel) {
    ++*pixel->auxByte;
}

// An 8-bit counter image over screen pixels [x0, x0 + width) x [y0, y0 + height).
struct Counter {
    // The target points into this vector's storage, so counts must keep its size while the target
    // is in use.
    std::vector<unsigned char> counts;
    RasterTarget target;
    Counter(uint64_t width, uint64_t height, int32_t x0 = 0, int32_t y0 = 0) : counts(width * height, 0) {
        target.auxByte = counts.data();
        target.width = width;
        target.height = height;
        target.x0 = x0;
        target.y0 = y0;
    }
    int at(int64_t x, int64_t y) const {
        // Takes screen coordinates and does no range check. With width 13 and origin (7, 11),
        // pixel (8, 12) is element (12 - 11) * 13 + (8 - 7) = 14.
        return counts[static_cast<size_t>((y - target.y0) * static_cast<int64_t>(target.width) +
                                          (x - target.x0))];
    }
    void draw(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c) {
        rasterizeTriangle(a, b, c, nullptr, target, countPixel);
    }
};

// The fill rule as geometry, in double precision: the centre (i, j) is covered when
// ymin <= j < ymax and L(j) <= i < R(j), L and R being where the row meets the triangle. Returns
// 1 covered, 0 not covered, -1 when the centre is within `margin` of a boundary (float rounding
// may go either way there).
int coveredByRule(const double x[3], const double y[3], double i, double j, double margin) {
    const double ymin = std::min({y[0], y[1], y[2]}), ymax = std::max({y[0], y[1], y[2]});
    // A row this close to the top or bottom is undecided for every column, since rounding could
    // add or drop the whole row.
    if (std::abs(j - ymin) < margin || std::abs(j - ymax) < margin)
        return -1;
    if (j < ymin || j >= ymax)
        return 0;
    // Starting from the opposite extremes lets the first edge crossing set both lo and hi.
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (int k = 0; k < 3; ++k) {
        const int n = (k + 1) % 3;
        const double ya = y[k], yb = y[n];
        // Horizontal edges would divide by zero, and their end points belong to the other two
        // edges anyway. Both ends of an edge count as met, so a row through a vertex finds the
        // same x twice, which min and max absorb.
        if ((j < std::min(ya, yb)) || (j > std::max(ya, yb)) || ya == yb)
            continue;
        // For corners (0, 0), (4, 0), (0, 4) and row 1, the first edge is skipped, the second
        // gives 4 - 4 * 1 / 4 = 3 and the third gives 0, so the row covers 0 <= i < 3.
        const double xe = x[k] + (x[n] - x[k]) * (j - ya) / (yb - ya);
        lo = std::min(lo, xe);
        hi = std::max(hi, xe);
    }
    if (std::abs(i - lo) < margin || std::abs(i - hi) < margin)
        return -1;
    return i >= lo && i < hi ? 1 : 0;
}

TEST(TriangleRasterizer, CoverageMatchesPixelCentreTest) {
    std::mt19937 rng(71);
    // The range reaches past both sides of the 32 x 32 target, so clipping is exercised there too.
    std::uniform_real_distribution<float> coord(-6.f, 38.f);
    // Targets: whole screen from 0, and a window with an offset origin that clips.
    const struct {
        uint64_t width, height;
        int32_t x0, y0;
    } targets[] = {{32, 32, 0, 0}, {13, 9, 7, 11}};
    int drawn = 0, uncertain = 0;
    for (const auto& t : targets) {
        for (int k = 0; k < 300; ++k) {
            Counter counter(t.width, t.height, t.x0, t.y0);
            const RasterVertex a = at(coord(rng), coord(rng)), b = at(coord(rng), coord(rng)),
                               c = at(coord(rng), coord(rng));
            counter.draw(a, b, c);
            // Reads the coordinates back from the vertices: widening float to double is exact, so
            // the reference sees the very triangle that was drawn.
            const double x[3] = {a[0], b[0], c[0]}, y[3] = {a[1], b[1], c[1]};
            for (int64_t j = t.y0; j < t.y0 + int64_t(t.height); ++j)
                for (int64_t i = t.x0; i < t.x0 + int64_t(t.width); ++i) {
                    const int rule = coveredByRule(x, y, double(i), double(j), 1e-4);
                    const int got = counter.at(i, j);
                    // Comes before the uncertain pixels are skipped, because a double visit is
                    // wrong even on a boundary.
                    ASSERT_LE(got, 1) << "pixel " << i << ", " << j << " drawn twice";
                    if (rule < 0) {
                        ++uncertain;
                        continue;
                    }
                    drawn += got;
                    ASSERT_EQ(got, rule) << "triangle " << k << " pixel " << i << ", " << j;
                }
        }
    }
    // Keeps the test from passing emptily: enough pixels must have been drawn, and the undecided
    // ones must stay below one percent of them.
    EXPECT_GT(drawn, 10000);
    EXPECT_LT(uncertain, drawn / 100);
}

TEST(TriangleRasterizer, RightTriangleRows) {
    Counter counter(6, 6);
    counter.draw(at(0, 0), at(4, 0), at(0, 4));
    // The slanted edge meets row j at x = 4 - j and is excluded as a right edge, so row 1 stops at
    // column 2. Row 4 is the bottom edge and stays empty.
    const int ends[6] = {4, 3, 2, 1, 0, 0};  // row j covers columns 0 .. ends[j] - 1
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(counter.at(i, j), i < ends[j] ? 1 : 0) << "pixel " << i << ", " << j;
}

TEST(TriangleRasterizer, EveryVertexOrderDrawsTheSamePixels) {
    // The three rows differ, so across the six orders each argument position receives the top,
    // middle and bottom vertex.
    const RasterVertex v[3] = {at(1.3f, 0.2f), at(9.7f, 4.5f), at(3.1f, 11.6f)};
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    Counter first(12, 12);
    first.draw(v[0], v[1], v[2]);
    for (const auto& o : orders) {
        Counter counter(12, 12);
        counter.draw(v[o[0]], v[o[1]], v[o[2]]);
        EXPECT_EQ(counter.counts, first.counts) << o[0] << o[1] << o[2];
    }
}

TEST(TriangleRasterizer, SharedDiagonalDrawsEachPixelOnce) {
    const struct {
        // Whole-number corners put pixel centres exactly on the edges and the diagonal, fractional
        // ones put the edges between centres, and the last case is a single column wide.
        float x0, y0, x1, y1;
    } squares[] = {{0, 0, 8, 8}, {0.5f, 0.5f, 7.5f, 6.5f}, {1.25f, 0.75f, 9.75f, 10.25f}, {2, 1, 3, 9}};
    for (const auto& s : squares) {
        SCOPED_TRACE(std::to_string(s.x0) + ", " + std::to_string(s.y0));
        Counter counter(12, 12);
        // Both diagonals, in opposite windings.
        counter.draw(at(s.x0, s.y0), at(s.x1, s.y0), at(s.x1, s.y1));
        // The shared diagonal is the left edge of the first triangle and the right edge of this
        // one, so a centre on it, such as (3, 3) in the first square, belongs to the first
        // triangle alone.
        counter.draw(at(s.x0, s.y0), at(s.x0, s.y1), at(s.x1, s.y1));
        for (int j = 0; j < 12; ++j)
            for (int i = 0; i < 12; ++i) {
                const bool inside = i >= s.x0 && i < s.x1 && j >= s.y0 && j < s.y1;
                EXPECT_EQ(counter.at(i, j), inside ? 1 : 0) << "pixel " << i << ", " << j;
            }
    }
}

TEST(TriangleRasterizer, DrawsNothingForFlatOrDegenerateTriangles) {
    // In the first case rows 0.2, 0.9 and 1 all have ceiling 1, so the first row equals the end
    // row although the area is not zero.
    const struct {
        const char* what;
        RasterVertex a, b, c;
    } cases[] = {
        {"one ceiling row", at(0, 0.2f), at(5, 0.9f), at(2, 1.f)},
        {"zero area", at(0, 0), at(2, 2), at(4, 4)},
        {"coincident corners", at(3, 3), at(3, 3), at(3, 3)},
        {"not finite", at(0, 0), at(std::numeric_limits<float>::quiet_NaN(), 5), at(5, 5)},
        {"infinite", at(0, 0), at(std::numeric_limits<float>::infinity(), 5), at(5, 5)},
    };
    for (const auto& c : cases) {
        Counter counter(8, 8);
        counter.draw(c.a, c.b, c.c);
        EXPECT_EQ(std::count(counter.counts.begin(), counter.counts.end(), 0), 64) << c.what;
    }
}

// A triangle reaching far outside the target draws only the target's pixels, with the attributes
// of the unclipped triangle there.
TEST(TriangleRasterizer, ClippedTrianglesKeepUnclippedAttributes) {
    // aux = x / 4 + y / 8 + 1 at every vertex: a plane with dyadic gradients, so stepping is exact.
    auto vertex = [](float x, float y) { return at(x, y, x / 4 + y / 8 + 1); };
    // Edge slopes 4, 1/4 and -1 per row: stepped and jumped edges agree exactly.
    const RasterVertex a = vertex(-20, -12), b = vertex(44, 4), c = vertex(-4, 52);
    std::vector<float> whole(64 * 64, -1.f);
    RasterTarget all;
    // Only the auxiliary buffer is set, so the default pixel function runs without a depth test
    // and stores attribute 3.
    all.aux = whole.data();
    all.width = all.height = 64;
    all.x0 = all.y0 = -16;
    rasterizeTriangle(a, b, c, nullptr, all, nullptr);

    // In order: a window wholly inside the triangle, one cut by its right edge, three rows crossed
    // by both side edges, and one clear of the triangle and of the large image.
    const struct {
        uint64_t width, height;
        int32_t x0, y0;
    } windows[] = {{10, 7, -3, -5}, {5, 30, 30, 2}, {64, 3, -16, 40}, {4, 4, 100, 100}};
    for (const auto& w : windows) {
        SCOPED_TRACE(std::to_string(w.x0) + ", " + std::to_string(w.y0));
        std::vector<float> part(w.width * w.height, -1.f);
        RasterTarget clip;
        clip.aux = part.data();
        clip.width = w.width;
        clip.height = w.height;
        clip.x0 = w.x0;
        clip.y0 = w.y0;
        rasterizeTriangle(a, b, c, nullptr, clip, nullptr);
        for (int64_t j = 0; j < int64_t(w.height); ++j)
            for (int64_t i = 0; i < int64_t(w.width); ++i) {
                const int64_t x = w.x0 + i, y = w.y0 + j;
                const bool inWhole = x >= -16 && x < 48 && y >= -16 && y < 48;
                // Shifts by the large image's origin of -16: pixel (-3, -5) is element 11 * 64 +
                // 13 = 717.
                const float expected = inWhole ? whole[size_t((y + 16) * 64 + (x + 16))] : -1.f;
                const float got = part[size_t(j * int64_t(w.width) + i)];
                if (inWhole) {
                    EXPECT_EQ(got, expected) << "pixel " << x << ", " << y;
                }
                if (got != -1.f) {
                    // Compares with the plane itself, so an error shared by both drawings is
                    // caught as well. Pixel (-3, -5) must hold -0.75 - 0.625 + 1 = -0.375.
                    EXPECT_EQ(got, x / 4.f + y / 8.f + 1) << "pixel " << x << ", " << y;
                }
            }
    }
}

TEST(TriangleRasterizer, DepthTestKeepsEqualAndTakesGreater) {
    const struct {
        float first, second, stored;
        unsigned char colour;
    } cases[] = {{0.5f, 0.5f, 0.5f, 10}, {0.5f, 0.75f, 0.75f, 20}, {0.5f, 0.25f, 0.5f, 10}};
    for (const auto& c : cases) {
        // The lowest finite float, so that the first triangle passes the depth test.
        float depth = -3.4028235e38f;
        unsigned char colour = 0;
        RasterTarget t;
        t.depth = &depth;
        t.colorByte = &colour;
        t.width = t.height = 1;
        t.channels = 1;
        auto tri = [](float z, float red) {
            // Pixel (0, 0) lies strictly inside this triangle, and equal values at all three
            // corners make the gradients zero.
            RasterVertex v[3] = {at(-1, -1), at(3, -1), at(-1, 3)};
            for (RasterVertex& p : v) {
                p[2] = z;
                p[5] = red;
            }
            return std::vector<RasterVertex>(v, v + 3);
        };
        // The small addition guards the truncation: 255 times the red value is about 10.03 and
        // becomes 10, where a product rounded just below 10 would become 9.
        const auto one = tri(c.first, 10.f / 255.f + 1e-4f), two = tri(c.second, 20.f / 255.f + 1e-4f);
        rasterizeTriangle(one[0], one[1], one[2], nullptr, t, nullptr);
        rasterizeTriangle(two[0], two[1], two[2], nullptr, t, nullptr);
        EXPECT_EQ(depth, c.stored);
        EXPECT_EQ(colour, c.colour) << c.first << " then " << c.second;
    }
}

// Without a texture: channels 0 .. 3 from the clamped vertex colour, 0 beyond; the auxiliary
// byte saturates.
TEST(TriangleRasterizer, VertexColoursClampIntoEveryBufferType) {
    unsigned char bytes[5];
    unsigned short words[5];
    float floats[5];
    // 7 is none of the expected results, so a channel left unwritten by the first draw shows up.
    std::fill(bytes, bytes + 5, 7);
    std::fill(words, words + 5, 7);
    std::fill(floats, floats + 5, 7.f);
    const struct {
        // Times 255 these are 382.5, -127.5 and 127.5, which reach the upper limit, the lower
        // limit and plain truncation.
        float aux;
        unsigned char auxByte;
    } auxCases[] = {{1.5f, 255}, {-0.5f, 0}, {0.5f, 127}};
    for (const auto& ac : auxCases) {
        unsigned char auxByte = 3;
        float aux = 0;
        RasterTarget t;
        t.colorByte = bytes;
        t.colorWord = words;
        t.colorFloat = floats;
        t.auxByte = &auxByte;
        t.aux = &aux;
        t.width = t.height = 1;
        t.channels = 5;
        RasterVertex v[3] = {at(-1, -1), at(3, -1), at(-1, 3)};
        for (RasterVertex& p : v) {
            p[3] = ac.aux;
            p[5] = 1.5f, p[6] = -0.5f, p[7] = 0.25f, p[8] = 1.f;
        }
        rasterizeTriangle(v[0], v[1], v[2], nullptr, t, nullptr);
        // The quarter value truncates to 63 from 63.75 in bytes and to 16383 from 16383.75 in
        // words.
        const unsigned char eb[5] = {255, 0, 63, 255, 0};
        const unsigned short ew[5] = {65535, 0, 16383, 65535, 0};
        const float ef[5] = {1.f, 0.f, 0.25f, 1.f, 0.f};
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(bytes[c], eb[c]) << c;
            EXPECT_EQ(words[c], ew[c]) << c;
            EXPECT_EQ(floats[c], ef[c]) << c;
        }
        // The float buffer keeps the value unclamped, unlike the byte buffer.
        EXPECT_EQ(aux, ac.aux);
        EXPECT_EQ(auxByte, ac.auxByte) << ac.aux;
    }
}

// Texture coordinates with q = 1 interpolate linearly in screen space; with q = 1/w they follow
// the perspective division.
TEST(TriangleRasterizer, TextureCoordinatesAffineAndPerspective) {
    // A one-row ramp texture: the centre of column k holds k, so a sample at u reads 64u - 0.5.
    std::vector<float> ramp(64);
    for (int k = 0; k < 64; ++k)
        ramp[size_t(k)] = float(k);
    image<float> tex(64, 1, 1, ramp.data(), 64);
    RasterView view(tex);
    // The context holds a pointer to view, which therefore has to outlive the draws.
    RasterContext ctx{&view};

    const float w[3] = {1.f, 1.f, 1.f}, wp[3] = {1.f, 2.f, 4.f};
    for (const float* ws : {w, wp}) {
        const bool perspective = ws == wp;
        SCOPED_TRACE(perspective ? "perspective" : "affine");
        std::vector<float> out(16 * 16, -1.f);
        RasterTarget t;
        t.colorFloat = out.data();
        t.width = t.height = 16;
        t.channels = 1;
        const float xs[3] = {0.f, 16.f, 0.f}, ys[3] = {0.f, 0.f, 16.f}, us[3] = {0.f, 1.f, 0.f};
        RasterVertex v[3];
        for (int k = 0; k < 3; ++k) {
            const float q = 1.f / ws[k];
            // u and v are multiplied by q here because the shading divides by it; v = 0.5 is the
            // middle of the single texture row.
            v[k] = RasterVertex(xs[k], ys[k], 0, 0, 0, 0, 0, 0, 0, us[k] * q, 0.5f * q, q);
        }
        rasterizeTriangle(v[0], v[1], v[2], &ctx, t, nullptr);
        // Pixels with i + j = 16 lie on the excluded right edge.
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i + j < 16; ++i) {
                // Barycentric weights of the pixel; u = sum(b u / w) / sum(b / w).
                const double b1 = i / 16.0, b2 = j / 16.0, b0 = 1 - b1 - b2;
                const double num = b1 * us[1] / ws[1];
                const double den = b0 / ws[0] + b1 / ws[1] + b2 / ws[2];
                // At pixel (8, 0) the affine case gives u = 0.5, the perspective one 0.25 / 0.75 =
                // 1/3.
                const double u = num / den;
                // In column 0, u is 0 and the formula gives -0.5, before the first texel centre,
                // where the edge value 0 is expected.
                const double expected = std::min(std::max(64 * u - 0.5, 0.0), 63.0);
                EXPECT_NEAR(out[size_t(j * 16 + i)], expected, 2e-3) << "pixel " << i << ", " << j;
            }
    }
}

}  // namespace
