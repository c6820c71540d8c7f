/*
 * Checks convexHull against hand-worked point sets and against an independent hull built by a
 * different algorithm in double precision. Results are compared as ordered sequences, so the
 * starting vertex and the direction are tested along with the set of vertices. The reference is
 * therefore turned into the same clockwise order, ending with the pivot, before the comparison.
 */
#include "numerics/kernels/convex_hull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

// At global scope so that argument-dependent lookup finds it for Point2f.
static bool operator==(const Point2f& a, const Point2f& b) {
    // Exact comparison is enough because the hull holds unchanged copies of input points.
    return a.x == b.x && a.y == b.y;
}

namespace {

using Points = std::vector<Point2f>;

Points hullOf(const Points& in) {
    Points out;
    EXPECT_TRUE(convexHull(in, out));
    return out;
}

// Strict hull vertices by Andrew's monotone chain in double precision, as a
// clockwise cycle starting just after the pivot (lowest, then leftmost).
Points referenceHull(Points p) {
    std::sort(p.begin(), p.end(),
              [](const Point2f& a, const Point2f& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    p.erase(std::unique(p.begin(), p.end()), p.end());
    auto cross = [](const Point2f& o, const Point2f& a, const Point2f& b) {
        return (double(a.x) - o.x) * (double(b.y) - o.y) - (double(a.y) - o.y) * (double(b.x) - o.x);
    };
    Points h(2 * p.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Popping on zero as well drops the middle one of three collinear points.
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // The upper chain walks back from the last but one point; t keeps the lower chain's end from
    // being popped.
    for (std::size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // The upper chain ends on the point the lower one began with, so that repeat is cut off.
    h.resize(k - 1);  // counter-clockwise
    std::reverse(h.begin(), h.end());
    const auto pivot = std::min_element(h.begin(), h.end(), [](const Point2f& a, const Point2f& b) {
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    });
    // Starting one past the pivot puts the pivot last, as in convexHull.
    std::rotate(h.begin(), pivot + 1, h.end());
    return h;
}

TEST(ConvexHull, WorkedCases) {
    EXPECT_EQ(hullOf({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.5f}}),
              (Points{{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
    EXPECT_EQ(hullOf({{0, 0}, {1, 0}, {2, 0}, {3, 0}}), (Points{{3, 0}, {0, 0}}));
    // Three points take the copying path, so even the repeat survives.
    const Points three = {{1, 1}, {2, 2}, {1, 1}};
    EXPECT_EQ(hullOf(three), three);
    Points appended = {{9, 9}};
    convexHull({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, appended);
    EXPECT_EQ(appended, (Points{{9, 9}, {0, 1}, {1, 1}, {1, 0}, {0, 0}}));
}

TEST(ConvexHull, CollinearPointsAndRepeatsAreLeftOut) {
    // Collinear points along every edge, the pivot repeated several times and
    // other repeats.
    const Points in = {{0, 0}, {2, 0}, {4, 0}, {4, 2}, {4, 4}, {2, 4}, {0, 4}, {0, 2},
                       {0, 0}, {1, 1}, {0, 0}, {4, 4}, {2, 2}, {0, 0}, {3, 0}, {0, 0}};
    EXPECT_EQ(hullOf(in), (Points{{0, 4}, {4, 4}, {4, 0}, {0, 0}}));
}

TEST(ConvexHull, OnlyPivotRepeats) {
    // Five copies get past the copying path, and dropping the pivot's equals leaves the pivot
    // alone.
    EXPECT_EQ(hullOf({{1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}}), (Points{{1, 2}}));
    EXPECT_EQ(hullOf({{1, 2}, {1, 2}, {3, 5}, {1, 2}}), (Points{{3, 5}, {1, 2}}));
}

TEST(ConvexHull, MatchesReferenceOnRandomSets) {
    std::mt19937 rng(4);
    for (int n : {4, 5, 10, 50, 300}) {
        for (int round = 0; round < 5; ++round) {
            Points in(n);
            // A coarse grid makes collinear points, ties and repeats frequent.
            for (auto& p : in)
                p = {float(rng() % 12), float(rng() % 12)};
            // Adds a fifth more points as certain repeats: none for n = 4, 60 for n = 300.
            for (int i = 0; i < n / 5; ++i)
                in.push_back(in[rng() % n]);
            SCOPED_TRACE(::testing::Message() << n << " points, round " << round);
            const Points ref = referenceHull(in);
            // Sets that collapse to a segment or a point are not compared here.
            if (ref.size() < 3)
                continue;
            EXPECT_EQ(hullOf(in), ref);
        }
    }
}

}  // namespace
