#include "processing/texture/atlas/border_straightening.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

const double kRowHeight = 0.8660254037844386;  // equilateral triangles of side 1
const int kColumns = 8, kRows = 6;

// A lattice of equilateral triangles, kColumns + 1 vertices a row and kRows bands, odd rows
// shifted by half a side; texture coordinates equal to x, y. Inner vertices have six triangles.
std::shared_ptr<Chart> lattice() {
    std::vector<synthetic::Point> points;
    for (int r = 0; r <= kRows; ++r) {
        for (int c = 0; c <= kColumns; ++c) {
            points.push_back({c + 0.5 * (r % 2), r * kRowHeight, 0.0});
        }
    }
    auto id = [](int c, int r) { return static_cast<std::uint32_t>(r * (kColumns + 1) + c); };
    std::vector<synthetic::Face> faces;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            if (r % 2 == 0) {
                faces.push_back({id(c, r), id(c + 1, r), id(c, r + 1)});
                faces.push_back({id(c + 1, r), id(c + 1, r + 1), id(c, r + 1)});
            } else {
                faces.push_back({id(c, r), id(c + 1, r), id(c + 1, r + 1)});
                faces.push_back({id(c, r), id(c + 1, r + 1), id(c, r + 1)});
            }
        }
    }
    std::shared_ptr<Chart> chart = synthetic::makeChart(points, faces);
    EXPECT_TRUE(chart->rebuildAdjacency());
    for (ChartVertex& v : chart->vertices) {
        v.u = v.x;
        v.v = v.y;
    }
    return chart;
}

// Where a triangle lies: its band (row below it) and the x of its centroid; up-pointing when two
// corners lie on the lower row.
struct Place {
    int band;
    double x;
    bool up;
};

Place placeOf(const Chart& chart, const ChartTriangle& t) {
    double x = 0.0, y = 0.0, lowest = 1e9;
    for (std::uint32_t v : t.vertex) {
        x += chart.vertices[v].x / 3.0;
        y += chart.vertices[v].y / 3.0;
        lowest = std::min(lowest, double(chart.vertices[v].y));
    }
    const int band = static_cast<int>(std::floor(y / kRowHeight));
    return {band, x, y - band * kRowHeight < kRowHeight / 2};
}

// Labels by place; 0 = A, 1 = B, 2 = C.
std::vector<std::int32_t> labelled(const Chart& chart, const std::function<int(const Place&)>& rule) {
    std::vector<std::int32_t> labels;
    for (const ChartTriangle& t : chart.triangles) {
        labels.push_back(rule(placeOf(chart, t)));
    }
    return labels;
}

// A below band 3, B from it; the up triangle of band 3 centred at x = 4 (corners (3.5, 3), (4.5, 3)
// and the apex (4, 4) in rows) is a bump of A into B.
bool isBump(const Place& p) {
    return p.band == 3 && p.up && std::abs(p.x - 4.0) < 0.1;
}

int straight(const Place& p) {
    return p.band < 3 ? 0 : 1;
}

TEST(BorderStraighteningTest, MovesOnlyFansWithTwoRegionsAndRoomBeyond) {
    std::shared_ptr<Chart> chart = lattice();
    const std::vector<std::int32_t> flat = labelled(*chart, straight);
    const struct {
        const char* what;
        std::function<int(const Place&)> rule;
        bool movesBump;
    } cases[] = {
        {"a single bump goes back to B", [](const Place& p) { return isBump(p) ? 0 : straight(p); }, true},
        // The apex's fan alternates A, B, A, B: four changes.
        {"many changes",
         [](const Place& p) {
             const bool above = p.band == 4 && !p.up && std::abs(p.x - 4.0) < 0.1;
             return isBump(p) || above || p.band >= 5 ? 0 : straight(p);
         },
         false},
        // Beyond the bump's link edge lies region C, not A.
        {"another region beyond", [](const Place& p) { return isBump(p)    ? 0
                                                              : p.band < 3 ? 2
                                                                           : 1; }, false},
        // C left of the bump: three regions meet at the apex.
        {"three regions",
         [](const Place& p) {
             const bool left = p.band == 3 && !p.up && std::abs(p.x - 3.5) < 0.1;
             return left ? 2 : isBump(p) ? 0 : straight(p);
         },
         false},
        // The bump's apex on the left border of the chart (row 3 starts at x = 0.5).
        {"apex on the chart border",
         [](const Place& p) { return p.band == 2 && p.up && p.x < 0.6 ? 0
                                     : p.band < 2                     ? 0
                                                                      : 1; }, false},
    };
    for (const auto& c : cases) {
        std::vector<std::int32_t> labels = labelled(*chart, c.rule);
        ASSERT_NE(labels, flat) << c.what;
        const std::vector<std::int32_t> before = labels;
        straightenChartBorders(*chart, labels, 100);
        if (c.movesBump) {
            EXPECT_EQ(labels, flat) << c.what;
        } else {
            EXPECT_EQ(labels, before) << c.what;
        }
        std::vector<std::int32_t> untouched = before;
        straightenChartBorders(*chart, untouched, 0);
        EXPECT_EQ(untouched, before) << c.what << ": no iteration";
    }
    std::vector<std::int32_t> labels = flat;
    straightenChartBorders(*chart, labels, 100);
    EXPECT_EQ(labels, flat) << "a straight border stays";
}

// A ragged border needs several iterations; each iteration depends on the labels alone, so k
// iterations equal k single ones, and the run stops after maxIterations even though moves remain.
TEST(BorderStraighteningTest, StopsAfterMaxIterations) {
    std::shared_ptr<Chart> chart = lattice();
    std::uint32_t state = 12345u;
    std::vector<std::int32_t> ragged;
    for (const ChartTriangle& t : chart->triangles) {
        state = state * 1664525u + 1013904223u;
        const double y = placeOf(*chart, t).band + (state >> 8) / double(1u << 24) * 2.0 - 1.0;
        ragged.push_back(y < 3.0 ? 0 : 1);
    }
    std::vector<std::vector<std::int32_t>> stepwise{ragged};
    for (int k = 1; k <= 6; ++k) {
        std::vector<std::int32_t> next = stepwise.back();
        straightenChartBorders(*chart, next, 1);
        stepwise.push_back(next);
    }
    ASSERT_NE(stepwise[2], stepwise[1]) << "the fixture needs a second iteration";
    for (int k = 1; k <= 6; ++k) {
        std::vector<std::int32_t> labels = ragged;
        straightenChartBorders(*chart, labels, k);
        EXPECT_EQ(labels, stepwise[k]) << k << " iterations";
    }
}

TEST(BorderStraighteningTest, UvDistanceInSinglePrecision) {
    std::shared_ptr<Chart> chart = lattice();
    chart->vertices[0].u = 3.0f;
    chart->vertices[0].v = 4.0f;
    chart->vertices[1].u = 0.0f;
    chart->vertices[1].v = 0.0f;
    EXPECT_EQ(uvDistance(*chart, 0, 1), 5.0f);
}

}  // namespace
}  // namespace geom
