#include "processing/markers/circle_targets.h"

#include <gtest/gtest.h>

#include <cmath>

#include "processing/markers/target_test_photos.h"

namespace {

using namespace target_test;

TEST(DetectCircleTargets, FindsADiscWithItsCentreAndRadius) {
    // 100 x 96 pixels: smaller than the 101-pixel threshold window.
    for (const View& view : {View{}, View{0, 25, 30, 1}}) {
        SCOPED_TRACE(view.tilt);
        const image<unsigned char> photo = renderPhoto(100, 96, disc(50.3, 47.8, 20, view));
        const std::vector<TargetDetection> found = detectCircleTargets(photo, 50, false);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NEAR(found[0].x, 50.3, 0.05);
        EXPECT_NEAR(found[0].y, 47.8, 0.05);
        // The radius of the circle of the blob's area.
        EXPECT_NEAR(found[0].radius, 20 * std::sqrt(std::cos(view.tilt * M_PI / 180)), 0.4);
    }
    // Light on dark only with inverted.
    const image<unsigned char> light = renderPhoto(100, 96, disc(50.3, 47.8, 20), 4, kLight, kDark);
    EXPECT_TRUE(detectCircleTargets(light, 50, false).empty());
    EXPECT_EQ(detectCircleTargets(light, 50, true).size(), 1u);
    // A photo of one tone.
    EXPECT_TRUE(
        detectCircleTargets(renderPhoto(40, 40, [](double, double) { return 1.0; }), 50, false).empty());
}

TEST(DetectCircleTargets, CodedTargetDotPasses) {
    // The ring starts beyond the 1.16 dot radii the edge check looks at. (Smaller dots fail the
    // check: the binarised edge of a dot of radius 10 is ragged by several rows of 85.)
    const image<unsigned char> photo = renderPhoto(130, 130, codedTarget(65.4, 64.7, 16, 12, 71));
    const std::vector<TargetDetection> found = detectCircleTargets(photo, 50, false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].x, 65.4, 0.1);
    EXPECT_NEAR(found[0].y, 64.7, 0.1);
    EXPECT_NEAR(found[0].radius, 16, 0.5);
}

TEST(DetectCircleTargets, HighlightsAndTouchingShapes) {
    struct Case {
        const char* name;
        Scene scene;
        std::size_t found;
    };
    const Scene base = disc(50.3, 50.6, 20);
    // A light spot inside the disc: a scene darkness of 0 wins over the disc's 1.
    const auto withSpot = [&](double x, double y, double r) -> Scene {
        const Scene spot = disc(x, y, r);
        return [=](double px, double py) { return spot(px, py) > 0 ? 0.0 : base(px, py); };
    };
    const std::vector<Case> cases = {
        {"central highlight", withSpot(50.3, 50.6, 2), 1},
        {"spot half-way out", withSpot(60.3, 50.6, 2), 0},
        {"two discs touching", unite({disc(35, 50, 15), disc(65, 50, 15)}), 0},
        {"two discs apart", unite({disc(25, 50, 12), disc(75, 50, 12)}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectCircleTargets(renderPhoto(100, 100, c.scene), 50, false).size(), c.found);
    }
}

TEST(DetectCircleTargets, DiscsAtThePhotoBorder) {
    // The polar image reaches 1.16 semi-axes: discs cut by each border, at 1.1 and at 1.4 radii.
    const double r = 12;
    for (double inset : {5.0, 1.1 * r, 1.4 * r})
        for (int side = 0; side < 4; ++side) {
            SCOPED_TRACE(testing::Message() << "inset " << inset << ", side " << side);
            const int w = 70, h = 60;
            const double cx = side == 0 ? inset : side == 1 ? w - inset : w / 2.0;
            const double cy = side == 2 ? inset : side == 3 ? h - inset : h / 2.0;
            const image<unsigned char> photo = renderPhoto(w, h, disc(cx, cy, r));
            EXPECT_EQ(detectCircleTargets(photo, 50, false).size(), inset > 1.2 * r ? 1u : 0u);
        }
}

// A polar image whose disc ends at row edge in every column.
BinaryImage polarDisc(int edge) {
    BinaryImage polar(150, kPolarRows, 255);
    for (int k = 0; k < 150; ++k)
        for (int j = 0; j < edge; ++j)
            polar.at(k, j) = 0;
    return polar;
}

TEST(CheckCircleEdge, EdgeBandAndStrayRegions) {
    // Tolerance t: edge band +-(5 t / 100 + 1) rows, central allowance 10 t / 100 + 7 rows.
    struct Case {
        const char* name;
        int edge;  // first light row
        int tolerance;
        int first, rows, columns;  // a patch of the other tone, none when rows is 0
        bool passes;
    };
    const std::vector<Case> cases = {
        {"clean edge, tolerance 0", 86, 0, 0, 0, 0, true},
        {"edge 1 row out, tolerance 0", 87, 0, 0, 0, 0, true},
        {"edge 2 rows out, tolerance 0", 88, 0, 0, 0, 0, false},
        {"edge 2 rows in, tolerance 0", 84, 0, 0, 0, 0, true},
        {"edge 3 rows in, tolerance 0", 83, 0, 0, 0, 0, false},
        {"edge 3 rows out, tolerance 50", 89, 50, 0, 0, 0, true},
        {"edge 4 rows out, tolerance 50", 90, 50, 0, 0, 0, false},
        {"edge 4 rows in, tolerance 50", 82, 50, 0, 0, 0, true},
        {"edge 5 rows in, tolerance 50", 81, 50, 0, 0, 0, false},
        {"highlight to row 12", 86, 50, 1, 12, 20, true},
        {"highlight to row 13", 86, 50, 1, 13, 20, false},
        {"light spot half-way", 86, 50, 40, 5, 5, false},
        {"spot of 9 samples", 86, 50, 40, 3, 3, true},
        {"ragged edge inside the band", 86, 50, 83, 2, 6, true},
        {"dark speck beyond the band", 86, 50, 92, 2, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BinaryImage polar = polarDisc(c.edge);
        for (int j = c.first; j < c.first + c.rows; ++j)
            for (int k = 60; k < 60 + c.columns; ++k)
                polar.at(k, j) = polar.at(k, j) ? 0 : 255;
        EXPECT_EQ(checkCircleEdge(polar, kCircleEdgeRow, c.tolerance), c.passes);
    }
    EXPECT_FALSE(checkCircleEdge(BinaryImage(150, kPolarRows, 255), kCircleEdgeRow, 50));
    EXPECT_FALSE(checkCircleEdge(BinaryImage(150, kPolarRows, 0), kCircleEdgeRow, 50));
}

}  // namespace
