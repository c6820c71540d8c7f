/*
 * Checks the region growing on charts whose right partition follows from their geometry: two flat
 * halves meeting at an angle, a sphere cap, a flat grid and a lone triangle. Charts are linked by
 * rebuilt before a ShapeProxies is made on them, because initialPartition and flood work across
 * neighbours. ShapeProxies does not own its chart, so each test holds the shared_ptr in a local
 * declared before it. The fitting test writes labels by hand; the others start with
 * initialPartition and, where they refine, go on from the labels and proxies it leaves.
 */
#include "processing/texture/atlas/shape_proxies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

const double kPi = 3.141592653589793;

// EXPECT_TRUE instead of ASSERT_TRUE because the fatal form needs a void function; a failed
// linking is reported and the test runs on.
std::shared_ptr<Chart> rebuilt(std::shared_ptr<Chart> chart) {
    EXPECT_TRUE(chart->rebuildAdjacency());
    return chart;
}

// A 4 x 2 grid in the plane z = 0 for x <= 2 and bent up by `degrees` beyond x = 2 (a roof);
// with `apart`, the two halves are separate parts.
std::shared_ptr<Chart> roof(double degrees, bool apart) {
    const double a = degrees * kPi / 180.0;
    std::vector<synthetic::Point> points;
    for (int half = 0; half < 2; ++half) {
        for (int j = 0; j <= 2; ++j) {
            for (int i = 0; i <= 2; ++i) {
                // Column i = 0 of the second half falls on x = 2, z = 0, the same place as the
                // first half's last column, unless `apart` moves it by 0.5.
                const double x = half == 0 ? i : 2.0 + i * std::cos(a) + (apart ? 0.5 : 0.0);
                const double z = half == 0 ? 0.0 : i * std::sin(a);
                points.push_back({x, double(j), z});
            }
        }
    }
    std::vector<synthetic::Face> faces;
    for (int half = 0; half < 2; ++half) {
        for (synthetic::Face f : synthetic::latticeFaces(2, 2)) {
            // Each half has 3 x 3 vertices, so the second half's indices start at 9.
            const std::uint32_t offset = half * 9;
            faces.push_back({f.a + offset, f.b + offset, f.c + offset});
        }
    }
    std::shared_ptr<Chart> chart = synthetic::makeChart(points, faces);
    if (!apart) {
        // Weld the second half's first column onto the first half's last.
        for (ChartTriangle& t : chart->triangles) {
            for (std::uint32_t& v : t.vertex) {
                // Vertices 9, 12 and 15 are the second half's first column and become 2, 5 and 8.
                // Equal positions alone would leave the halves unconnected, since the faces must
                // share indices. The three replaced vertices stay in the chart without a face.
                if (v >= 9 && (v - 9) % 3 == 0) {
                    v = (v - 9) + 2;
                }
            }
        }
    }
    return rebuilt(chart);
}

// Which half of the roof each triangle lies in, from its centroid.
std::vector<int> halves(const Chart& chart) {
    std::vector<int> side;
    for (const ChartTriangle& t : chart.triangles) {
        double x = 0.0;
        for (std::uint32_t v : t.vertex) {
            x += chart.vertices[v].x / 3.0;
        }
        // First-half centroids lie below 2, second-half ones above it while the bend is under 90
        // degrees. At 90 degrees the second half stands upright at x = 2, and only the gap of
        // `apart` puts it at 2.5.
        side.push_back(x > 2.0 ? 1 : 0);
    }
    return side;
}

void expectLabelsFollow(const std::vector<std::int32_t>& labels, const std::vector<int>& side,
                        const char* what) {
    ASSERT_EQ(labels.size(), side.size());
    std::set<std::pair<int, int>> pairs;
    for (std::size_t t = 0; t < labels.size(); ++t) {
        pairs.insert({labels[t], side[t]});
    }
    // Both sides occur in a roof, so exactly two pairs means that no side has two labels. The
    // pairs (0, 0) and (0, 1) would also count two, which is why the next check compares the
    // smallest and largest label. Which side gets which number is left open.
    EXPECT_EQ(pairs.size(), 2u) << what << ": one label per side";
    EXPECT_NE(pairs.begin()->first, pairs.rbegin()->first) << what;
}

TEST(ShapeProxiesTest, TriangleErrorAndFit) {
    const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {0, 1, 0};
    EXPECT_DOUBLE_EQ(triangleError({0, 0, 1}, p0, p1, p2), 0.0);
    EXPECT_DOUBLE_EQ(triangleError({1, 0, 0}, p0, p1, p2), 1.0);  // |(0,0,1) − (1,0,0)|² · 0.5
    // |(0,0,1) − (0,0,-1)|² · 0.5 = 4 · 0.5, the largest error a triangle of this area can have.
    EXPECT_DOUBLE_EQ(triangleError({0, 0, -1}, p0, p1, p2), 2.0);
    const float q[3] = {2, 0, 0};
    EXPECT_EQ(triangleError({1, 0, 0}, p0, p1, q), 0.0) << "degenerate";

    // A label without triangles gets (1, 0, 0); the others the area-weighted mean normal.
    std::shared_ptr<Chart> chart = roof(90.0, true);
    ShapeProxies proxies(*chart);
    const std::vector<int> side = halves(*chart);
    for (std::size_t t = 0; t < side.size(); ++t) {
        // Skipping label 1 makes the largest label 2, so three proxies are expected although only
        // two have triangles.
        proxies.labels[t] = side[t] == 0 ? 0 : 2;
    }
    proxies.fitProxies();
    ASSERT_EQ(proxies.proxies.size(), 3u);
    EXPECT_NEAR(proxies.proxies[0].nz, 1.0, 1e-12);
    EXPECT_EQ(proxies.proxies[1].nx, 1.0);
    // The upright half has the normal (0,0,1) × (0,1,0) = (-1,0,0); the test accepts either sign.
    EXPECT_NEAR(std::abs(proxies.proxies[2].nx), 1.0, 1e-6);
    EXPECT_NEAR(proxies.distortion(), 0.0, 1e-12);
}

TEST(ShapeProxiesTest, InitialPartitionLabelsConnectedParts) {
    std::shared_ptr<Chart> apart = roof(60.0, true);
    ShapeProxies two(*apart);
    EXPECT_NEAR(two.initialPartition(), 0.0, 1e-12);
    EXPECT_EQ(two.proxies.size(), 2u);
    expectLabelsFollow(two.labels, halves(*apart), "two planes apart");

    std::shared_ptr<Chart> joined = roof(60.0, false);
    // Both halves have area 4, so their summed normals bisect the 60 degree fold.
    ShapeProxies one(*joined);
    // The mean normal lies 30 degrees from each half: error |n − N|² = 2 − 2 cos 30° per unit area.
    EXPECT_NEAR(one.initialPartition(), 2.0 - 2.0 * std::cos(kPi / 6), 1e-6);
    EXPECT_EQ(one.proxies.size(), 1u);
}

TEST(ShapeProxiesTest, RefineCutsTheRoofAndStopsAtTheTarget) {
    std::shared_ptr<Chart> joined = roof(60.0, false);
    ShapeProxies proxies(*joined);
    const double initial = proxies.initialPartition();
    // The initial distortion is about 0.268 and the target about 0.201. One split along the fold
    // brings it to 0 with the required two proxies, so nine of the ten insertions stay unused.
    EXPECT_TRUE(proxies.refine(10, 6, 0.75 * initial, 2));
    EXPECT_EQ(proxies.proxies.size(), 2u) << "stops after the first insertion";
    EXPECT_NEAR(proxies.distortion(), 0.0, 1e-12);
    expectLabelsFollow(proxies.labels, halves(*joined), "roof");
    for (std::size_t p = 0; p < proxies.seeds.size(); ++p) {
        EXPECT_EQ(proxies.labels[proxies.seeds[p]], static_cast<std::int32_t>(p)) << "seeds keep their proxy";
    }
}

// refine(k, ...) equals k single insertions, each checked against the stopping rule.
TEST(ShapeProxiesTest, RefineStopsBelowTheTargetWithEnoughProxiesOrAfterAllInsertions) {
    std::shared_ptr<Chart> cap = rebuilt(synthetic::sphereCap(6, 16, 1.2));
    const struct {
        double targetFactor;  // of the initial distortion
        std::int32_t minProxies;
    } cases[] = {{0.75, 2}, {0.3, 2}, {0.0, 2}, {1e9, 4}};
    for (const auto& c : cases) {
        ShapeProxies whole(*cap);
        // The factor needs the initial distortion, so `whole` is partitioned here and stepwise
        // reuses the same absolute target.
        const double target = c.targetFactor * whole.initialPartition();
        EXPECT_TRUE(whole.refine(10, 6, target, c.minProxies));

        ShapeProxies stepwise(*cap);
        stepwise.initialPartition();
        int insertions = 0;
        while (insertions < 10) {
            stepwise.refine(1, 6, target, c.minProxies);
            ++insertions;
            // Same strict comparison as in refine: a distortion equal to the target does not stop
            // it.
            if (target > stepwise.distortion() &&
                static_cast<std::int32_t>(stepwise.proxies.size()) >= c.minProxies) {
                break;
            }
        }
        // The cap is one connected part, so it starts with one proxy and gains one per insertion.
        EXPECT_EQ(whole.proxies.size(), static_cast<std::size_t>(1 + insertions)) << c.targetFactor;
        // Exact equality holds only if growing is deterministic, ties included, and a later refine
        // call continues from what the previous one left.
        EXPECT_EQ(whole.labels, stepwise.labels) << c.targetFactor;
        if (c.targetFactor == 0.0) {
            EXPECT_EQ(insertions, 10) << "a target of 0 is never reached";
        }
        if (c.minProxies == 4) {
            EXPECT_EQ(whole.proxies.size(), 4u)
                << "any distortion is below the target; enough proxies stop it";
        }
        for (std::int32_t label : whole.labels) {
            EXPECT_TRUE(label >= 0 && label < static_cast<std::int32_t>(whole.proxies.size()));
        }
    }
}

TEST(ShapeProxiesTest, FlatChartsKeepSplittingAndSingleTrianglesCannot) {
    std::shared_ptr<Chart> flat = rebuilt(synthetic::planarGrid(6, 4, 0.2, 3));
    ShapeProxies proxies(*flat);
    // With every z at 0 the cross products have only a z part; the jitter changes areas but no
    // normal, so 0 is compared without tolerance.
    EXPECT_EQ(proxies.initialPartition(), 0.0);
    EXPECT_EQ(proxies.worstProxy(), 0) << "an error sum of 0 qualifies";
    EXPECT_EQ(proxies.worstTriangle(), 0) << "equal errors: the first triangle";
    // 0 is not below a target of 0, so all ten insertions run and give 1 + 10 proxies.
    EXPECT_TRUE(proxies.refine(10, 6, 0.0, 2));
    EXPECT_EQ(proxies.proxies.size(), 11u);
    EXPECT_EQ(proxies.distortion(), 0.0);

    std::shared_ptr<Chart> single =
        rebuilt(synthetic::makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
    ShapeProxies one(*single);
    one.initialPartition();
    EXPECT_EQ(one.worstProxy(), -1);
    // Distortion 0 is already below the target of 1, but one proxy is fewer than the two required
    // and a region of one triangle cannot be split.
    EXPECT_FALSE(one.refine(10, 6, 1.0, 2));
    EXPECT_EQ(one.labels, std::vector<std::int32_t>{0});
    EXPECT_EQ(one.proxies.size(), 1u);
}

}  // namespace
}  // namespace geom
