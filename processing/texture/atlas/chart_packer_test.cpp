#include "processing/texture/atlas/chart_packer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "numerics/kernels/triangle_rasterizer.h"
#include "processing/texture/atlas/chart_work_point.h"
#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

const double kPi = 3.141592653589793;

// A flat chart in z = 0 from an outline's points and faces, texture coordinates equal to x, y.
std::shared_ptr<Chart> flatChart(const std::vector<synthetic::Point>& points,
                                 const std::vector<synthetic::Face>& faces) {
    std::shared_ptr<Chart> chart = synthetic::makeChart(points, faces);
    for (ChartVertex& v : chart->vertices) {
        v.u = v.x;
        v.v = v.y;
    }
    return chart;
}

std::shared_ptr<Chart> rectangle(double w, double h) {
    return flatChart({{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}}, {{0, 1, 2}, {0, 2, 3}});
}

// An L of arm length a and thickness t.
std::shared_ptr<Chart> lShape(double a, double t) {
    return flatChart({{0, 0, 0}, {a, 0, 0}, {a, t, 0}, {t, t, 0}, {t, a, 0}, {0, a, 0}},
                     {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}});
}

UvBounds bounds(const Chart& chart) {
    return chart.uvBounds();
}

// Direction of the texture edge from vertex 0 to vertex 1.
double edgeAngle(const Chart& chart) {
    const ChartVertex &a = chart.vertices[0], &b = chart.vertices[1];
    return std::atan2(double(b.v) - a.v, double(b.u) - a.u);
}

// How many page pixels (centres, the page's resolution) two or more charts cover.
std::uint64_t sharedPixels(const ChartList& charts, std::uint64_t resolution, std::int32_t page) {
    std::vector<int> owner(resolution * resolution, -1);
    std::vector<unsigned char> mask(resolution * resolution);
    RasterTarget target;
    target.width = target.height = resolution;
    target.auxByte = mask.data();
    std::uint64_t shared = 0;
    for (std::size_t c = 0; c < charts.size(); ++c) {
        if (charts[c]->pageIndex != page) {
            continue;
        }
        std::memset(mask.data(), 0, mask.size());
        for (const ChartTriangle& t : charts[c]->triangles) {
            RasterVertex corner[3];
            for (int k = 0; k < 3; ++k) {
                corner[k][0] = charts[c]->vertices[t.vertex[k]].u * resolution - 0.5f;
                corner[k][1] = charts[c]->vertices[t.vertex[k]].v * resolution - 0.5f;
            }
            rasterizeTriangle(corner[0], corner[1], corner[2], nullptr, target,
                              [](const RasterVertex&, RasterContext*, RasterTarget* p) { *p->auxByte = 1; });
        }
        for (std::size_t i = 0; i < mask.size(); ++i) {
            if (mask[i]) {
                shared += owner[i] >= 0 ? 1 : 0;
                owner[i] = static_cast<int>(c);
            }
        }
    }
    return shared;
}

TEST(PackingPageTest, GutterGrowsWithTheResolution) {
    const struct {
        std::int32_t resolution;
        double columns;  // gutter in column widths
    } cases[] = {{256, 1}, {257, 2}, {512, 2}, {513, 4}, {1024, 4}};
    for (const auto& c : cases) {
        PackingPage page;
        page.init(2.0, 2.0, c.resolution);
        EXPECT_DOUBLE_EQ(page.columnWidth, 2.0 / c.resolution);
        EXPECT_DOUBLE_EQ(page.gutter, c.columns * page.columnWidth) << c.resolution;
        EXPECT_EQ(page.skyline.size(), static_cast<std::size_t>(c.resolution));
    }
}

// On an empty page every offset costs the same and a square costs the same in its quarter turns:
// the leftmost offset and rotation 0 win.
TEST(PackingPageTest, TiesGoToTheLeftmostOffsetAndTheSmallerAngle) {
    std::shared_ptr<Chart> square = rectangle(0.25, 0.25);
    PackingPage page;
    page.init(1.0, 1.0, 256);
    PackedChart record;
    record.chart = square.get();
    ASSERT_TRUE(page.place(record, 16));
    EXPECT_EQ(record.transform(0, 0), 1.0);
    EXPECT_EQ(record.transform(0, 1), 0.0);
    EXPECT_DOUBLE_EQ(record.transform(0, 2), page.gutter) << "offset 0, the margin inside it";
    EXPECT_DOUBLE_EQ(record.transform(1, 2), page.gutter);
    // The skyline rose over the chart's columns only.
    const int columns = static_cast<int>((0.25 + 2 * page.gutter) / page.columnWidth + 1);
    EXPECT_GT(page.skyline[columns - 2], 0.25);
    EXPECT_EQ(page.skyline[columns + 1], 0.0);

    // The next square lands right of the first, at the same lift.
    std::shared_ptr<Chart> second = rectangle(0.25, 0.25);
    PackedChart next;
    next.chart = second.get();
    ASSERT_TRUE(page.place(next, 16));
    EXPECT_EQ(next.transform(1, 2), record.transform(1, 2));
    EXPECT_GT(next.transform(0, 2), 0.25);

    EXPECT_FALSE(page.place(next, 0)) << "no rotation to try";
    std::shared_ptr<Chart> wide = rectangle(1.2, 0.1);
    PackedChart tooWide;
    tooWide.chart = wide.get();
    EXPECT_FALSE(page.place(tooWide, 1)) << "wider than the page";
}

TEST(ChartPackerTest, AutomaticScaleOnOnePageNeverOverlaps) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> size(0.2, 2.0), ratio(0.15, 0.6);
    ChartList charts;
    for (int i = 0; i < 40; ++i) {
        const double a = size(rng);
        charts.push_back(i % 2 ? rectangle(a, a * ratio(rng)) : lShape(a, a * ratio(rng)));
        charts.back()->keepOrientation = i % 5 == 0;
        charts.back()->orientAndScale(1.0);  // packing turns it from here
    }
    std::vector<double> before;
    for (const auto& c : charts) {
        before.push_back(edgeAngle(*c));
    }
    ChartPacker packer;
    ASSERT_TRUE(packer.pack(charts, 1, 0.0, 256));
    int turned = 0;
    for (std::size_t i = 0; i < charts.size(); ++i) {
        const Chart& c = *charts[i];
        EXPECT_EQ(c.pageIndex, 0);
        const UvBounds b = bounds(c);
        EXPECT_GE(b.minU, 0.0f);
        EXPECT_GE(b.minV, 0.0f);
        EXPECT_LE(b.maxU, 1.0f);
        EXPECT_LE(b.maxV, 1.0f);
        const double steps = std::remainder(edgeAngle(c) - before[i], 2 * kPi) / (kPi / 8);
        if (c.keepOrientation) {
            EXPECT_NEAR(steps, 0.0, 1e-3) << "chart " << i << " keeps its orientation";
        } else {
            EXPECT_NEAR(steps, std::round(steps), 1e-3) << "chart " << i << " turned by 22.5° steps";
            turned += std::round(steps) != 0.0;
        }
    }
    EXPECT_GT(turned, 0);
    EXPECT_EQ(sharedPixels(charts, 256, 0), 0u);
}

// Packing thousands of charts tries each at every page side it searches, for seconds: the
// placements pass a work point every so many, and what the point throws passes through. Outside a
// scope a point does nothing, and the packing is the same with the points as without.
TEST(ChartPackerTest, PlacementsPassWorkPointsAndWhatTheyThrowPassesThrough) {
    const auto charts = [] {
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> size(0.2, 2.0), ratio(0.15, 0.6);
        ChartList list;
        for (int i = 0; i < 40; ++i) {
            const double a = size(rng);
            list.push_back(i % 2 ? rectangle(a, a * ratio(rng)) : lShape(a, a * ratio(rng)));
        }
        return list;
    };
    const ChartList alone = charts();
    ASSERT_TRUE(ChartPacker().pack(alone, 1, 0.0, 256));

    int points = 0;
    const std::function<void()> count = [&points] { ++points; };
    const ChartList counted = charts();
    {
        const ChartWorkScope scope(count);
        ASSERT_TRUE(ChartPacker().pack(counted, 1, 0.0, 256));
    }
    // The attempt that first fits and the last one place every chart, one point per 8.
    EXPECT_GE(points, 2 * 40 / 8);
    for (std::size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(counted[i]->pageIndex, alone[i]->pageIndex);
        for (std::size_t k = 0; k < alone[i]->vertices.size(); ++k) {
            EXPECT_EQ(counted[i]->vertices[k].u, alone[i]->vertices[k].u) << i;
            EXPECT_EQ(counted[i]->vertices[k].v, alone[i]->vertices[k].v) << i;
        }
    }

    int left = points / 2;
    const std::function<void()> cancel = [&left] {
        if (--left == 0) {
            throw std::runtime_error("cancelled");
        }
    };
    const ChartWorkScope scope(cancel);
    EXPECT_THROW(ChartPacker().pack(charts(), 1, 0.0, 256), std::runtime_error);
    EXPECT_EQ(left, 0);
}

// Crumbs among large charts: packed on their own they fill the skyline's crevices all over the
// page; small charts go onto a sheet of their own, so the box around them all stays a small part of
// the page, and still nothing overlaps and orientations are kept.
TEST(ChartPackerTest, SmallChartsArePackedTogether) {
    double spread[2] = {0, 0};
    for (const double fraction : {1.0 / 64, 0.0}) {
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> large(0.5, 2.0), crumb(0.03, 0.06), ratio(0.2, 0.8);
        ChartList charts;
        for (int i = 0; i < 60; ++i) {
            const double a = i < 20 ? large(rng) : crumb(rng);
            charts.push_back(i % 2 ? rectangle(a, a * ratio(rng)) : lShape(a, a * ratio(rng)));
            charts.back()->keepOrientation = i % 7 == 0;
        }
        ChartPacker packer;
        packer.smallChartFraction = fraction;
        ASSERT_TRUE(packer.pack(charts, 1, 0.0, 512));
        UvBounds crumbs{1, 1, 0, 0};
        for (std::size_t i = 20; i < charts.size(); ++i) {
            const UvBounds b = bounds(*charts[i]);
            ASSERT_GE(b.minU, 0.0f);
            ASSERT_GE(b.minV, 0.0f);
            ASSERT_LE(b.maxU, 1.0f);
            ASSERT_LE(b.maxV, 1.0f);
            crumbs = {std::min(crumbs.minU, b.minU), std::min(crumbs.minV, b.minV),
                      std::max(crumbs.maxU, b.maxU), std::max(crumbs.maxV, b.maxV)};
        }
        spread[fraction > 0 ? 0 : 1] = double(crumbs.maxU - crumbs.minU) * double(crumbs.maxV - crumbs.minV);
        EXPECT_EQ(sharedPixels(charts, 512, 0), 0u) << "fraction " << fraction;
    }
    EXPECT_LT(spread[0], 0.01);
    EXPECT_GT(spread[1], 0.1);
}

TEST(ChartPackerTest, FixedScaleShrinksOversizedChartsAndFillsPagesWithoutGaps) {
    std::shared_ptr<Chart> big = rectangle(1.8, 0.6), small = rectangle(0.2, 0.1);
    big->keepOrientation = small->keepOrientation = true;
    ChartPacker packer;
    ASSERT_TRUE(packer.pack({big, small}, 1, 1.0, 512));
    const UvBounds b = bounds(*big), s = bounds(*small);
    EXPECT_NEAR(b.maxU - b.minU, 0.9, 1e-6);
    EXPECT_NEAR(b.maxV - b.minV, 0.3, 1e-6);
    EXPECT_NEAR(s.maxU - s.minU, 0.2, 1e-6) << "the others keep their scale";
    EXPECT_NEAR(s.maxV - s.minV, 0.1, 1e-6);

    std::mt19937 rng(5);
    std::uniform_real_distribution<double> side(0.15, 0.7);
    ChartList charts;
    for (int i = 0; i < 30; ++i) {
        charts.push_back(rectangle(side(rng), side(rng)));
    }
    ASSERT_TRUE(packer.pack(charts, 1, 1.0, 256)) << "the page count does not bind a fixed scale";
    std::set<std::int32_t> pages;
    for (const auto& c : charts) {
        pages.insert(c->pageIndex);
    }
    ASSERT_GT(pages.size(), 2u);
    EXPECT_EQ(*pages.begin(), 0);
    EXPECT_EQ(*pages.rbegin(), static_cast<std::int32_t>(pages.size()) - 1) << "no page left empty";
    for (std::int32_t p : pages) {
        EXPECT_EQ(sharedPixels(charts, 256, p), 0u) << "page " << p;
    }
}

TEST(ChartPackerTest, RefusesNoPagesAndBadResolutionsAndPacksChartsWithoutExtent) {
    ChartPacker packer;
    EXPECT_FALSE(packer.pack({rectangle(1, 1)}, 0, 0.0, 256));
    EXPECT_FALSE(packer.pack({rectangle(1, 1)}, 1, 0.0, 0));
    EXPECT_FALSE(packer.pack({rectangle(1, 1)}, 1, 0.0, -5));
    EXPECT_FALSE(packer.tryPack(0.0, 1, 256));
    EXPECT_FALSE(packer.tryPack(std::nan(""), 1, 256));

    // A packer that can place nothing at any side gives up after its growth steps.
    ChartPacker stuck;
    stuck.rotationCount = 0;
    EXPECT_FALSE(stuck.pack({rectangle(1, 1)}, 1, 0.0, 256));

    // Every texture coordinate 0: the search starts from a positive side and ends.
    ChartList points{rectangle(1, 1), rectangle(2, 1)};
    for (const auto& c : points) {
        for (ChartVertex& v : c->vertices) {
            v.u = v.v = 0.0f;
        }
    }
    // A chart without vertices has no box; it must not spoil the search for the others.
    points.push_back(std::make_shared<Chart>());
    ASSERT_TRUE(packer.pack(points, 1, 0.0, 256));
    for (const auto& c : points) {
        for (const ChartVertex& v : c->vertices) {
            EXPECT_TRUE(v.u >= 0.0f && v.u <= 1.0f && v.v >= 0.0f && v.v <= 1.0f);
        }
    }
}

}  // namespace
}  // namespace geom
