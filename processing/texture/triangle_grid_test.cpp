/*
 * Compares the grid's nearest-triangle answers with a linear scan that uses a separately derived
 * distance formula, and checks the per-triangle distance against values worked out by hand. A soup
 * gathers its corners and bounding box together, the grid is built from both, and the comparison
 * helper then requires the same index as the scan, not merely the same distance. Random soups and
 * queries come from fixed seeds, so a failure can be repeated. Smaller tests pin the cell lists,
 * ties, labels, an empty grid and triangles without area.
 */
#include "processing/texture/triangle_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

vector3d corner(const std::vector<float>& soup, std::size_t t, int k) {
    const float* p = &soup[9 * t + 3 * std::size_t(k)];
    return {double(p[0]), double(p[1]), double(p[2])};
}

// Squared distance to the closed segment. Clamping t to 0..1 turns a projection beyond an end into
// that end: for a = (0, 0, 0), b = (2, 0, 0), p = (3, 1, 0), t is 1.5, becomes 1, and the result
// is 1 + 1 = 2. When a and b coincide, t stays 0 and the distance is measured to a.
double segmentDistance(const vector3d& p, const vector3d& a, const vector3d& b) {
    const vector3d ab = b - a;
    const double len = dot(ab, ab);
    double t = len > 0 ? dot(p - a, ab) / len : 0.0;
    t = std::min(1.0, std::max(0.0, t));
    const vector3d d = p - (a + t * ab);
    return dot(d, d);
}

// Independent of the grid's case analysis: the plane distance when the projection falls inside
// (barycentric coordinates), otherwise the nearest of the three edges.
double referenceDistance(const vector3d& p, const vector3d& a, const vector3d& b, const vector3d& c) {
    double best = std::min({segmentDistance(p, a, b), segmentDistance(p, b, c), segmentDistance(p, c, a)});
    const vector3d e0 = b - a, e1 = c - a, w = p - a;
    const double d00 = dot(e0, e0), d01 = dot(e0, e1), d11 = dot(e1, e1);
    const double det = d00 * d11 - d01 * d01;
    // det is d00 · d11 times the squared sine of the angle at a, so the threshold is relative and
    // independent of the triangle's size. A point triangle fails it (0 > 0 is false), which avoids
    // a division by zero and leaves the edge distance as the answer.
    if (det > 1e-12 * d00 * d11) {
        const double u = (d11 * dot(w, e0) - d01 * dot(w, e1)) / det;
        const double v = (d00 * dot(w, e1) - d01 * dot(w, e0)) / det;
        if (u >= 0 && v >= 0 && u + v <= 1) {
            const vector3d n = cross(e0, e1);
            const double h = dot(w, n);
            // n is not normalised, so h is the plane distance times |n|; dividing h² by |n|² gives
            // the squared distance without a square root.
            best = std::min(best, h * h / dot(n, n));
        }
    }
    return best;
}

// Nine floats per triangle, the layout that build takes. Corners must go in through add, because
// build requires a box that contains each of them.
struct Soup {
    std::vector<float> corners;
    box3f box = box3f::empty();
    std::size_t size() const { return corners.size() / 9; }
    void add(const std::array<float, 9>& t) {
        corners.insert(corners.end(), t.begin(), t.end());
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) {
                box.min[a] = std::min(box.min[a], t[3 * k + a]);
                box.max[a] = std::max(box.max[a], t[3 * k + a]);
            }
    }
};

// Random triangles of a given size in the unit cube, with obtuse and degenerate ones mixed in.
Soup randomSoup(unsigned seed, int count, float size) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), offset(-size, size);
    Soup soup;
    for (int i = 0; i < count; ++i) {
        std::array<float, 9> t;
        for (int a = 0; a < 3; ++a)
            t[a] = unit(rng);
        // Drawn before the switch even where it overwrites them, so the special shapes do not
        // shift the random sequence of later triangles. Corners may leave the unit cube by up to
        // size.
        for (int j = 3; j < 9; ++j)
            t[j] = t[j % 3] + offset(rng);
        switch (i % 7) {
            case 3:  // a point
                for (int j = 3; j < 9; ++j)
                    t[j] = t[j % 3];
                break;
            case 4:  // two corners coincide
                for (int a = 0; a < 3; ++a)
                    t[6 + a] = t[3 + a];
                break;
            case 5:  // collinear
                for (int a = 0; a < 3; ++a)
                    t[6 + a] = 0.5f * (t[a] + t[3 + a]);
                break;
            case 6:  // obtuse: the third corner close to the middle of the first edge
                // t[6 + a] - t[a] is still the random offset, at most size on each axis, so the
                // corner lands within 0.05 · size of the midpoint per axis.
                for (int a = 0; a < 3; ++a)
                    t[6 + a] = 0.5f * (t[a] + t[3 + a]) + 0.05f * (t[6 + a] - t[a]);
                break;
            default:
                break;
        }
        soup.add(t);
    }
    return soup;
}

// A null labels pointer admits all triangles. The strict comparison keeps the lowest index on
// equal distances; without a match the result is -1 and best stays at the largest double.
std::int32_t bruteForce(const Soup& soup, const vector3d& p, const std::vector<std::int32_t>* labels,
                        std::int32_t label, double& best) {
    best = std::numeric_limits<double>::max();
    std::int32_t result = -1;
    for (std::size_t t = 0; t < soup.size(); ++t) {
        if (labels && (*labels)[t] != label)
            continue;
        const double d = referenceDistance(p, corner(soup.corners, t, 0), corner(soup.corners, t, 1),
                                           corner(soup.corners, t, 2));
        if (d < best) {
            best = d;
            result = static_cast<std::int32_t>(t);
        }
    }
    return result;
}

// At least one triangle must carry the label: if both searches returned -1, the equality would
// hold and -1 would then be used as an index. A failed ASSERT leaves just this helper, so the
// calling test goes on with its next soup or label.
void expectMatchesBruteForce(const Soup& soup, const TriangleGrid& grid, unsigned seed,
                             const std::vector<std::int32_t>* labels, std::int32_t label) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coordinate(-0.5, 1.5);  // a third of them outside the box
    std::vector<std::int32_t> scratch;
    for (int q = 0; q < 400; ++q) {
        const vector3d p(coordinate(rng), coordinate(rng), coordinate(rng));
        double expected;
        const std::int32_t want = bruteForce(soup, p, labels, label, expected);
        const std::int32_t got = grid.nearestTriangle(p, scratch, label);
        ASSERT_EQ(got, want) << "query " << q;
        const double d = grid.triangles()[std::size_t(got)].squaredDistance(p);
        // Relative tolerance with a floor: an expected 0.25 allows 2.5e-13, while an expected 0
        // still allows 1e-18.
        ASSERT_NEAR(d, expected, 1e-12 * std::max(expected, 1e-6)) << "query " << q;
    }
}

TEST(TriangleGrid, NearestTriangleMatchesBruteForceOnRandomSoups) {
    struct Case {
        int count;
        float size;  // small triangles stay in one cell, large ones span many
    } cases[] = {{1, 0.3f}, {60, 0.02f}, {400, 0.05f}, {150, 0.4f}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " triangles of size " << c.size);
        // The seed advances twice per case, so soups use 1, 3, 5, 7 and their queries 2, 4, 6, 8.
        const Soup soup = randomSoup(seed++, c.count, c.size);
        TriangleGrid grid;
        ASSERT_TRUE(grid.build(soup.corners.data(), soup.size(), soup.box));
        expectMatchesBruteForce(soup, grid, seed++, nullptr, 0);
    }
}

TEST(TriangleGrid, LabelsRestrictTheSearch) {
    const Soup soup = randomSoup(11, 200, 0.05f);
    TriangleGrid grid;
    grid.build(soup.corners.data(), soup.size(), soup.box);
    std::vector<std::int32_t> labels(soup.size());
    // Indices 0, 5, 10 and so on get label 1: 40 of the 200 triangles, leaving 160 with label 0.
    for (std::size_t t = 0; t < labels.size(); ++t)
        labels[t] = t % 5 == 0 ? 1 : 0;
    ASSERT_TRUE(grid.setLabels(labels.data()));
    expectMatchesBruteForce(soup, grid, 12, &labels, 1);
    expectMatchesBruteForce(soup, grid, 13, &labels, 0);
    std::vector<std::int32_t> scratch;
    EXPECT_EQ(grid.nearestTriangle({0.5, 0.5, 0.5}, scratch, 7), -1);

    TriangleGrid empty;
    ASSERT_TRUE(empty.build(nullptr, 0, box3f{{0, 0, 0}, {1, 1, 1}}));
    EXPECT_EQ(empty.nearestTriangle({0.5, 0.5, 0.5}, scratch), -1);
}

TEST(TriangleGrid, ListsEachTriangleOnceInIncreasingOrder) {
    Soup soup = randomSoup(21, 300, 0.08f);
    soup.add({0.5f, 0.5f, 0.5f, 0.5001f, 0.5f, 0.5f, 0.5f, 0.5001f, 0.5f});  // inside one cell
    TriangleGrid grid;
    grid.build(soup.corners.data(), soup.size(), soup.box);
    const std::int32_t small = static_cast<std::int32_t>(soup.size() - 1);
    const std::size_t cellCount = std::size_t(grid.nx()) * std::size_t(grid.ny()) * std::size_t(grid.nz());
    // With only a few cells, the checks on list order and on triangles spanning cells would prove
    // little.
    ASSERT_GT(cellCount, 1000u);
    std::vector<int> listed(soup.size(), 0);
    for (std::size_t l = 0; l < cellCount; ++l) {
        const auto& list = grid.cell(l);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) {
                ASSERT_LT(list[i - 1], list[i]) << "cell " << l;
            }
            // Lists are strictly increasing, so a triangle adds at most one per cell and the total
            // is the number of cells listing it.
            ++listed[std::size_t(list[i])];
        }
    }
    EXPECT_EQ(listed[std::size_t(small)], 1);
    // A large triangle spans several cells and is found from each of them.
    EXPECT_GT(*std::max_element(listed.begin(), listed.end()), 4);
    // A triangle in no cell could not be found through the grid, so points and segments need a
    // cell too.
    for (std::size_t t = 0; t < soup.size(); ++t)
        EXPECT_GE(listed[t], 1) << t;
}

TEST(TriangleGrid, TiesKeepTheTriangleFoundFirst) {
    Soup soup = randomSoup(31, 40, 0.1f);
    const std::array<float, 9> twin = {0.25f, 0.25f, 0.5f, 0.75f, 0.25f, 0.5f, 0.25f, 0.75f, 0.5f};
    soup.add(twin);
    soup.add({0.9f, 0.9f, 0.9f, 0.95f, 0.9f, 0.9f, 0.9f, 0.95f, 0.9f});
    soup.add(twin);
    TriangleGrid grid;
    grid.build(soup.corners.data(), soup.size(), soup.box);
    std::vector<std::int32_t> scratch;
    // The twins have indices 40 and 42. The query lies in their plane and inside both, and they
    // pass through the same cells, so list order decides and the lower index wins.
    EXPECT_EQ(grid.nearestTriangle({0.3, 0.3, 0.5}, scratch), 40);
    std::vector<std::int32_t> labels(soup.size(), 0);
    labels[40] = 1;
    grid.setLabels(labels.data());
    // With triangle 40 moved to label 1, the default label 0 leaves its twin 42 as the nearest.
    EXPECT_EQ(grid.nearestTriangle({0.3, 0.3, 0.5}, scratch), 42);
}

TEST(GridTriangle, SquaredDistanceCases) {
    // Its longest edge joins the second and third corners (squared length 8 against 4 and 4), so
    // setup has to reorder the corners.
    const float right[9] = {0, 0, 0, 2, 0, 0, 0, 2, 0};
    // The vectors from the third corner to the other two have the dot product -4 + 0.25 = -3.75,
    // hence obtuse; the area is 4 · 0.5 / 2 = 1.
    const float obtuse[9] = {0, 0, 0, 4, 0, 0, 2, 0.5f, 0};
    const float point[9] = {1, 2, 3, 1, 2, 3, 1, 2, 3};
    const float segment[9] = {0, 0, 0, 1, 1, 0, 2, 2, 0};
    struct Case {
        const char* name;
        const float* triangle;
        vector3d p;
        double expected;
    } cases[] = {
        {"inside, in the plane", right, {0.5, 0.5, 0}, 0.0},
        {"above the centroid", right, {2.0 / 3, 2.0 / 3, 1.5}, 2.25},
        {"beyond the hypotenuse", right, {2, 2, 0}, 2.0},
        {"beyond a corner", right, {-1, -1, 1}, 3.0},
        {"beside a short edge", right, {-1, 1, 0}, 1.0},
        {"beyond the obtuse corner", obtuse, {2, 3, 0}, 2.5 * 2.5},
        {"beside a short edge of the obtuse one", obtuse, {0.5, 1, 0}, 1.25 - 2.25 / 4.25},
        {"a point triangle", point, {1, 2, 5}, 4.0},
        {"a segment", segment, {3, 3, 1}, 3.0},
        {"inside a segment's span", segment, {1, 0, 0}, 0.5},
    };
    for (const Case& c : cases) {
        GridTriangle t;
        t.setup(c.triangle, c.triangle + 3, c.triangle + 6);
        const vector3d a(c.triangle[0], c.triangle[1], c.triangle[2]),
            b(c.triangle[3], c.triangle[4], c.triangle[5]), cc(c.triangle[6], c.triangle[7], c.triangle[8]);
        EXPECT_NEAR(t.squaredDistance(c.p), c.expected, 1e-12) << c.name;
        // This also checks the reference formula itself, on which the random tests rely.
        EXPECT_NEAR(t.squaredDistance(c.p), referenceDistance(c.p, a, b, cc), 1e-12) << c.name;
    }
    GridTriangle p;
    p.setup(point, point + 3, point + 6);
    EXPECT_EQ(p.area, 0.0);
    EXPECT_EQ(p.normal, vector3d());
    GridTriangle o;
    o.setup(obtuse, obtuse + 3, obtuse + 6);
    EXPECT_EQ(o.obtuse, 1u);
    EXPECT_DOUBLE_EQ(o.area, 1.0);
    EXPECT_EQ(o.lenAB, 16.0);  // the longest edge becomes AB
}

// Triangles without area along one line, and points: the grid stays small and answers exactly.
TEST(TriangleGrid, TrianglesWithoutAreaOnALine) {
    Soup soup;
    for (int i = 0; i < 50; ++i) {
        const float x = float(i) * 0.1f;
        if (i % 10 == 9)
            soup.add({x, 0, 0, x, 0, 0, x, 0, 0});
        else
            soup.add({x, 0, 0, x + 0.05f, 0, 0, x + 0.1f, 0, 0});
    }
    TriangleGrid grid;
    grid.build(soup.corners.data(), soup.size(), soup.box);
    // Converting the first factor makes the whole product a double, so a very fine grid fails the
    // check instead of overflowing 32 bits.
    EXPECT_LE(double(grid.nx()) * grid.ny() * grid.nz(), 1000.0);
    std::vector<std::int32_t> scratch;
    for (double x : {-1.0, 0.0, 0.33, 0.9, 2.42, 4.9, 7.0}) {
        double expected;
        // The offset from the line adds 0.04 + 0.01 = 0.05 to each squared distance: at x = -1 the
        // nearest is the start of triangle 0, at 1.05.
        const vector3d p(x, 0.2, -0.1);
        const std::int32_t want = bruteForce(soup, p, nullptr, 0, expected);
        EXPECT_EQ(grid.nearestTriangle(p, scratch), want) << x;
    }
}

}  // namespace
