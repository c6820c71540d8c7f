#include "processing/markers/coded_targets.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>

#include "processing/markers/target_test_photos.h"

namespace {

using namespace target_test;

// A photo just large enough for the target's pattern and the sampled area around it.
struct TargetPhoto {
    double cx, cy;
    image<unsigned char> photo;
};

TargetPhoto singleTarget(int sectors, std::int32_t code, double r, const View& view, std::mt19937& rng,
                         double ringScale = 1.0) {
    const int size = static_cast<int>(2 * 6 * r * view.scale) + 8;
    std::uniform_real_distribution<double> jitter(-0.5, 0.5);
    const double cx = size / 2.0 + jitter(rng), cy = size / 2.0 + jitter(rng);
    return {cx, cy, renderPhoto(size, size, codedTarget(cx, cy, r, sectors, code, view, ringScale))};
}

TEST(DetectCodedTargets, ReadsRenderedTargetsAtAnyRotationScaleAndMildTilt) {
    struct Case {
        int type;
        int number;
        double r, tilt;
    };
    const std::vector<Case> cases = {
        {3, 1, 7, 0},    {3, 1, 10, 15},    {3, 1, 14, 20},   {3, 161, 7, 20},
        {3, 77, 10, 10}, {1, 6, 7, 20},     {1, 25, 10, 0},   {2, 45, 7, 20},
        {4, 300, 10, 0}, {5, 2001, 10, 15}, {6, 1000, 14, 0}, {7, 12345, 14, 10},
    };
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> angle(0, 360);
    double squares = 0;
    int count = 0;
    for (const Case& c : cases) {
        const int sectors = codeSectorCount(c.type);
        const CodeTable table = buildCodeTable(c.type, false, false);
        ASSERT_LE(c.number, static_cast<int>(table.codes.size()));
        const std::int32_t code = table.codes[static_cast<std::size_t>(c.number - 1)];
        for (int trial = 0; trial < 3; ++trial) {
            View view;
            view.rotation = angle(rng);
            view.tilt = c.tilt;
            view.tiltAxis = angle(rng);
            const TargetPhoto t = singleTarget(sectors, code, c.r, view, rng);
            SCOPED_TRACE(testing::Message() << sectors << " sectors, number " << c.number << ", r " << c.r
                                            << ", rotation " << view.rotation << ", tilt " << c.tilt);
            const std::map<int, TargetPoint> found = detectCodedTargets(t.photo, table, sectors, 50, false);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found.begin()->first, c.number);
            // The centroid of the binarised dot: within a pixel's quantisation of the centre.
            const double ex = found.begin()->second.x - t.cx, ey = found.begin()->second.y - t.cy;
            EXPECT_LT(std::hypot(ex, ey), 0.25);
            squares += ex * ex + ey * ey;
            count += 2;
        }
    }
    EXPECT_LT(std::sqrt(squares / count), 0.1);
}

TEST(DetectCodedTargets, ToleranceWidensTheRingBands) {
    std::mt19937 rng(5);
    const CodeTable table = buildCodeTable(3, false, false);
    // tolerance 10: inner band 39.5 to 43.5 rows, which a ring 10 % too far out (row 44.6) misses
    // and one 3 % out (row 41.7) keeps. The binarised dot comes out a little large, so an exact
    // ring reads near row 40, too close to the band's edge to test here.
    struct Case {
        double ringScale;
        int tolerance;
        bool read;
    };
    for (const Case& c :
         {Case{1.0, 50, true}, Case{1.03, 10, true}, Case{1.1, 50, true}, Case{1.1, 10, false},
          Case{1.0, 0, false}, Case{1.03, 0, false}, Case{1.1, 0, false}})
        for (double rotation : {0.0, 33.0, 200.0}) {
            SCOPED_TRACE(testing::Message() << "ring x" << c.ringScale << ", tolerance " << c.tolerance
                                            << ", rotation " << rotation);
            View view;
            view.rotation = rotation;
            const TargetPhoto t = singleTarget(12, 71, 14, view, rng, c.ringScale);
            const std::map<int, TargetPoint> found =
                detectCodedTargets(t.photo, table, 12, c.tolerance, false);
            EXPECT_EQ(found.size(), c.read ? 1u : 0u);
        }
}

TEST(DetectCodedTargets, UnreadableTargetsGiveNothing) {
    std::mt19937 rng(9);
    const CodeTable table = buildCodeTable(3, false, false);
    // An all-light ring reads 0, an all-dark ring is in no table, 67 has odd parity.
    for (std::int32_t code : {0, 4095, 67}) {
        SCOPED_TRACE(code);
        const TargetPhoto t = singleTarget(12, code, 7, View{}, rng);
        EXPECT_TRUE(detectCodedTargets(t.photo, table, 12, 50, false).empty());
    }
    const TargetPhoto odd = singleTarget(12, 67, 7, View{}, rng);
    const std::map<int, TargetPoint> withOdd =
        detectCodedTargets(odd.photo, buildCodeTable(3, false, true), 12, 50, false);
    ASSERT_EQ(withOdd.size(), 1u);
    EXPECT_EQ(withOdd.begin()->first, 162);

    // A photo of one tone, and a table without codes.
    const image<unsigned char> dark = renderPhoto(60, 60, [](double, double) { return 1.0; });
    EXPECT_TRUE(detectCodedTargets(dark, table, 12, 50, false).empty());
    const TargetPhoto t = singleTarget(12, 71, 7, View{}, rng);
    EXPECT_TRUE(detectCodedTargets(t.photo, buildCodeTable(9, false, false), 0, 50, false).empty());
}

TEST(DetectCodedTargets, InvertedReadsLightTargetsOnDark) {
    const CodeTable table = buildCodeTable(3, false, false);
    const Scene target = codedTarget(40.2, 39.9, 6, 12, 75);
    const image<unsigned char> darkOnLight = renderPhoto(80, 80, target);
    const image<unsigned char> lightOnDark = renderPhoto(80, 80, target, 4, kLight, kDark);
    EXPECT_EQ(detectCodedTargets(darkOnLight, table, 12, 50, false).size(), 1u);
    EXPECT_TRUE(detectCodedTargets(darkOnLight, table, 12, 50, true).empty());
    EXPECT_TRUE(detectCodedTargets(lightOnDark, table, 12, 50, false).empty());
    const std::map<int, TargetPoint> found = detectCodedTargets(lightOnDark, table, 12, 50, true);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, 2);
}

TEST(DetectCodedTargets, SameNumberTwiceKeepsTheHigherLabel) {
    const CodeTable table = buildCodeTable(3, false, false);
    // The lower target's dot is met later in raster order.
    const image<unsigned char> photo = renderPhoto(
        160, 150, unite({codedTarget(45.3, 40.6, 6, 12, 71), codedTarget(110.7, 105.2, 6, 12, 71)}));
    const std::map<int, TargetPoint> found = detectCodedTargets(photo, table, 12, 50, false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found.at(1).x, 110.7, 0.1);
    EXPECT_NEAR(found.at(1).y, 105.2, 0.1);
}

TEST(DetectCodedTargets, SameResultAtAnyThreadCount) {
    // The threshold's box mean runs on the OpenMP threads.
    const CodeTable table = buildCodeTable(3, false, false);
    const image<unsigned char> photo = renderPhoto(
        190, 170, unite({codedTarget(50.3, 48.6, 7, 12, 71), codedTarget(130.7, 110.2, 8, 12, 2015)}));
    const int threads = omp_get_max_threads();
    std::map<int, TargetPoint> reference;
    for (int n : {1, 2, 4}) {
        omp_set_num_threads(n);
        const std::map<int, TargetPoint> found = detectCodedTargets(photo, table, 12, 50, false);
        if (n == 1) {
            reference = found;
            EXPECT_EQ(found.size(), 2u);
            continue;
        }
        ASSERT_EQ(found.size(), reference.size());
        for (const auto& entry : found) {
            ASSERT_EQ(reference.count(entry.first), 1u);
            EXPECT_EQ(std::memcmp(&entry.second, &reference.at(entry.first), sizeof(TargetPoint)), 0) << n;
        }
    }
    omp_set_num_threads(threads);
}

TEST(DetectCodedTargets, TargetsAtThePhotoBorder) {
    const CodeTable table = buildCodeTable(3, false, false);
    const double r = 8;
    // Dots cut by each border, at 3 semi-axes (the pattern reaches 5.5) and just far enough in.
    for (double inset : {2.0, 3 * r, 5.5 * r + 4})
        for (int side = 0; side < 4; ++side) {
            SCOPED_TRACE(testing::Message() << "inset " << inset << ", side " << side);
            const int w = 110, h = 100;
            const double cx = side == 0 ? inset : side == 1 ? w - inset : w / 2.0;
            const double cy = side == 2 ? inset : side == 3 ? h - inset : h / 2.0;
            const image<unsigned char> photo = renderPhoto(w, h, codedTarget(cx, cy, r, 12, 71));
            EXPECT_EQ(detectCodedTargets(photo, table, 12, 50, false).size(), inset > 5.5 * r ? 1u : 0u);
        }
}

// A gap-aligned polar image of a clean 12-sector target: dot to row 2, ring rows 41 to 63 in the
// dark sectors, 15 columns each.
BinaryImage cleanPolar(std::int32_t code) {
    BinaryImage polar(180, kPolarRows, 255);
    for (int k = 0; k < 180; ++k)
        for (int j = 0; j < kPolarRows; ++j)
            if (j <= 2 || (j >= 41 && j <= 63 && ((code >> (k / 15)) & 1)))
                polar.at(k, j) = 0;
    return polar;
}

TEST(ReadCodeRing, SectorsAndStrayDarkRegions) {
    const RingEdges edges = codeRingEdges(12);
    EXPECT_EQ(edges.inner, 40.5);
    EXPECT_EQ(codeRingEdges(8).inner, 36);
    EXPECT_EQ(edges.outer, 63);
    EXPECT_EQ(minimalRotation(readCodeRing(cleanPolar(71), edges.inner, edges.outer, 50), 12), 71);
    EXPECT_EQ(readCodeRing(cleanPolar(0), edges.inner, edges.outer, 50), 0);

    // One dark sector of 10 columns and rows 41 to 60: 200 samples read, 199 do not.
    for (bool notched : {false, true}) {
        SCOPED_TRACE(notched);
        BinaryImage polar = cleanPolar(0);
        for (int j = 41; j <= 60; ++j)
            for (int k = 60; k < 70; ++k)
                polar.at(k, j) = 0;
        if (notched)
            polar.at(60, 41) = 255;
        EXPECT_EQ(readCodeRing(polar, edges.inner, edges.outer, 50) != 0, !notched);
    }
    // An L-shaped dark region does not fill the box of its moments.
    BinaryImage lShape = cleanPolar(0);
    for (int j = 41; j <= 63; ++j)
        for (int k = 60; k < (j < 52 ? 90 : 65); ++k)
            lShape.at(k, j) = 0;
    EXPECT_EQ(readCodeRing(lShape, edges.inner, edges.outer, 50), 0);

    // A speck in the gap of sectors 8 to 11, rows first to first + rows - 1.
    struct Speck {
        int first, rows, columns;
        bool read;
    };
    for (const Speck& s : {Speck{20, 5, 5, false}, Speck{20, 4, 5, false}, Speck{20, 19, 1, true},
                           Speck{63, 5, 5, false}, Speck{64, 5, 5, true}, Speck{4, 5, 5, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "speck from row " << s.first << ", " << s.rows * s.columns << " samples");
        BinaryImage polar = cleanPolar(71);
        for (int j = s.first; j < s.first + s.rows; ++j)
            for (int k = 140; k < 140 + s.columns; ++k)
                polar.at(k, j) = 0;
        EXPECT_EQ(readCodeRing(polar, edges.inner, edges.outer, 50) != 0, s.read);
    }
}

TEST(AlignRingToGap, StartsAtTheFirstColumnWhoseLightReachesFarthest) {
    // A dark outer ring at row 80 except in columns 120, 142 and 150, which are light from row 30
    // outward (column 120 has a dark sample at row 29, above where the search starts).
    BinaryImage polar = cleanPolar(71);
    for (int k = 0; k < 180; ++k)
        polar.at(k, 80) = 0;
    for (int k : {120, 142, 150})
        polar.at(k, 80) = 255;
    polar.at(120, 29) = 0;
    const BinaryImage aligned = alignRingToGap(polar);
    for (int j = 0; j < kPolarRows; ++j)
        for (int k = 0; k < 180; ++k)
            ASSERT_EQ(aligned.at(k, j), polar.at((k + 120) % 180, j)) << k << ", " << j;
}

}  // namespace
