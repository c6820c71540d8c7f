#include "processing/markers/cross_targets.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>

#include "processing/markers/target_test_photos.h"

namespace {

using namespace target_test;

TEST(DetectCrossTargets, FindsACheckerboardCornerInEitherPolarity) {
    struct Case {
        double x, y, angle;
    };
    // The first corner lies on a pixel corner with its edges along the axes: the pixels of each
    // edge are exactly symmetric about their line.
    for (const Case& c : {Case{32, 32, 0}, Case{31.37, 33.71, 0}, Case{32.5, 30.0, 17},
                          Case{30.81, 31.22, 45}, Case{33.1, 32.9, 71}})
        for (bool darkFirst : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << c.x << ", " << c.y << " at " << c.angle << ", dark first " << darkFirst);
            const image<unsigned char> photo =
                renderPhoto(64, 64, cross(c.x, c.y, c.angle, c.angle + 90, darkFirst), 8);
            const std::vector<TargetDetection> found = detectCrossTargets(photo);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_NEAR(found[0].x, c.x, 0.05);
            EXPECT_NEAR(found[0].y, c.y, 0.05);
            EXPECT_EQ(found[0].radius, 0);
        }
}

TEST(DetectCrossTargets, ShapesThatAreNoCross) {
    struct Case {
        const char* name;
        Scene scene;
        std::size_t found;
    };
    const std::vector<Case> cases = {
        // One dark quadrant on white: the quadrants do not alternate.
        {"L corner", [](double x, double y) { return x > 32.3 && y > 31.6 ? 1.0 : 0.0; }, 0},
        {"arms at 60 degrees", cross(32.2, 31.7, 10, 70), 0},
        {"arms at 75 degrees", cross(32.2, 31.7, 10, 85), 1},
        {"arms at 105 degrees", cross(32.2, 31.7, 10, 115), 1},
        {"arms at 120 degrees", cross(32.2, 31.7, 10, 130), 0},
        {"flat", [](double, double) { return 0.4; }, 0},
        // A light fleck across the verification ring (radii 5 to 9) inside a dark quadrant.
        {"fleck in a quadrant",
         [](double x, double y) {
             return std::hypot(x - 32.2 - 5, y - 31.7 - 5) < 2.5 ? 0.0
                                                                 : cross(32.2, 31.7, 0, 90, false)(x, y);
         },
         0},
        {"no fleck", cross(32.2, 31.7, 0, 90, false), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectCrossTargets(renderPhoto(64, 64, c.scene, 8)).size(), c.found);
    }
}

TEST(DetectCrossTargets, BordersAndSmallPhotos) {
    // A corner 10.5 pixels from a border is outside the search; at 13.5 it is found.
    for (double inset : {10.5, 13.5})
        for (int side = 0; side < 4; ++side) {
            SCOPED_TRACE(testing::Message() << "inset " << inset << ", side " << side);
            const int w = 48, h = 44;
            const double cx = side == 0 ? inset : side == 1 ? w - inset : w / 2.0 + 0.3;
            const double cy = side == 2 ? inset : side == 3 ? h - inset : h / 2.0 - 0.2;
            const std::vector<TargetDetection> found =
                detectCrossTargets(renderPhoto(w, h, cross(cx, cy, 20, 110), 8));
            ASSERT_EQ(found.size(), inset > 11 ? 1u : 0u);
            if (!found.empty()) {
                EXPECT_NEAR(found[0].x, cx, 0.05);
                EXPECT_NEAR(found[0].y, cy, 0.05);
            }
        }
    // 23 rows and columns are the fewest that hold a search pixel.
    struct Size {
        int w, h;
        std::size_t found;
    };
    for (const Size& s : {Size{23, 23, 1}, Size{22, 23, 0}, Size{23, 22, 0}, Size{40, 5, 0}, Size{1, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
        const image<unsigned char> photo =
            renderPhoto(s.w, s.h, cross(s.w / 2.0 + 0.2, s.h / 2.0 - 0.1, 30, 120), 8);
        EXPECT_EQ(detectCrossTargets(photo).size(), s.found);
    }
}

TEST(KeepCrossCandidate, NearbyResponsesOfOneCross) {
    const auto candidate = [](double score, double x, double y) {
        CrossCandidate c;
        c.score = score;
        c.x = x;
        c.y = y;
        return c;
    };
    std::vector<CrossCandidate> kept = {candidate(5, 10, 10), candidate(7, 30, 10)};
    // 3 pixels from the first, weaker: dropped.
    keepCrossCandidate(kept, candidate(4, 13, 10));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].x, 10);
    // Equal score: dropped.
    keepCrossCandidate(kept, candidate(5, 10, 13));
    EXPECT_EQ(kept[0].y, 10);
    // Stronger: replaces it in place.
    keepCrossCandidate(kept, candidate(6, 12, 12));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].x, 12);
    EXPECT_EQ(kept[0].score, 6);
    // Exactly 5 pixels away: a cross of its own.
    keepCrossCandidate(kept, candidate(1, 30, 15));
    ASSERT_EQ(kept.size(), 3u);
    // Within 5 pixels of the second and the third: the second, the first in order, is compared.
    keepCrossCandidate(kept, candidate(8, 30, 12.6));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[1].score, 8);
    EXPECT_EQ(kept[2].score, 1);
}

TEST(FitLineWeighted, LinesThroughWeightedPoints) {
    double a, b, c;
    // Points on 0.6 x - 0.8 y + 2.6 = 0 with unequal weights.
    std::vector<WeightedPoint> points;
    for (int i = 0; i < 9; ++i)
        points.push_back({4.0 * i - 7, 3.0 * i - 2, 1.0 + i % 3});
    ASSERT_TRUE(fitLineWeighted(points, a, b, c));
    const double s = a > 0 ? 1 : -1;
    EXPECT_NEAR(s * a, 0.6, 1e-12);
    EXPECT_NEAR(s * b, -0.8, 1e-12);
    EXPECT_NEAR(s * c, 2.6, 1e-12);
    // Heavier points pull the line through the weighted mean; exactly horizontal and vertical
    // lines keep their normal.
    const std::vector<WeightedPoint> horizontal = {{0, 0, 1}, {10, 0, 1}, {0, 1, 3}, {10, 1, 3}};
    ASSERT_TRUE(fitLineWeighted(horizontal, a, b, c));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(std::fabs(b), 1);
    EXPECT_NEAR(-c / b, 0.75, 1e-12);
    const std::vector<WeightedPoint> vertical = {{0, 0, 1}, {0, 10, 1}, {1, 0, 3}, {1, 10, 3}};
    ASSERT_TRUE(fitLineWeighted(vertical, a, b, c));
    EXPECT_EQ(std::fabs(a), 1);
    EXPECT_EQ(b, 0);
    EXPECT_NEAR(-c / a, 0.75, 1e-12);
    EXPECT_FALSE(fitLineWeighted({{1, 2, 1}}, a, b, c));
    EXPECT_FALSE(fitLineWeighted({{1, 2, 0}, {3, 4, 0}}, a, b, c));
    // Coincident points: no direction, (a, b) = (0, 0).
    ASSERT_TRUE(fitLineWeighted({{1, 2, 1}, {1, 2, 1}}, a, b, c));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

TEST(DetectCrossTargets, SameResultAtAnyThreadCount) {
    // A checkerboard of 12-pixel squares, turned by 8 degrees: 5 x 4 inner corners.
    const double angle = 8 * M_PI / 180, c = std::cos(angle), s = std::sin(angle);
    const Scene board = [=](double x, double y) {
        const double u = c * (x - 15.3) + s * (y - 12.6), v = -s * (x - 15.3) + c * (y - 12.6);
        const long i = static_cast<long>(std::floor(u / 12)), j = static_cast<long>(std::floor(v / 12));
        return i >= 0 && i <= 5 && j >= 0 && j <= 4 && (i + j) % 2 == 0 ? 1.0 : 0.0;
    };
    const image<unsigned char> photo = renderPhoto(110, 100, board, 4);
    const int threads = omp_get_max_threads();
    std::vector<TargetDetection> reference;
    for (int n : {1, 2, 3, 4}) {
        omp_set_num_threads(n);
        const std::vector<TargetDetection> found = detectCrossTargets(photo);
        if (n == 1) {
            reference = found;
            // Every inner corner, at its place.
            EXPECT_EQ(found.size(), 20u);
            for (const TargetDetection& d : found) {
                const double u = c * (d.x - 15.3) + s * (d.y - 12.6),
                             v = -s * (d.x - 15.3) + c * (d.y - 12.6);
                EXPECT_NEAR(u / 12, std::round(u / 12), 0.01);
                EXPECT_NEAR(v / 12, std::round(v / 12), 0.01);
            }
            continue;
        }
        ASSERT_EQ(found.size(), reference.size()) << n;
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(std::memcmp(&found[i], &reference[i], sizeof(TargetDetection)), 0) << n << ": " << i;
        }
    }
    omp_set_num_threads(threads);

    // The per-pixel images themselves, with rows split differently.
    image<float> f(97, 61, 1), gx(97, 61, 1), gy(97, 61, 1);
    for (std::size_t i = 0; i < f.width * f.height; ++i) {
        f.data[i] = static_cast<float>(std::sin(0.37 * i) * 100);
        gx.data[i] = static_cast<float>(std::cos(0.11 * i) * 50);
        gy.data[i] = static_cast<float>(std::sin(0.23 * i) * 50);
    }
    std::vector<float> one[3];
    for (int n : {1, 3}) {
        omp_set_num_threads(n);
        image<float> r(97, 61, 1), m(97, 61, 1), d(97, 61, 1);
        saddleResponse(f, r);
        gradientPolar(gx, gy, m, d);
        const std::vector<float> now[3] = {std::vector<float>(r.data, r.data + 97 * 61),
                                           std::vector<float>(m.data, m.data + 97 * 61),
                                           std::vector<float>(d.data, d.data + 97 * 61)};
        for (int k = 0; k < 3; ++k) {
            if (n == 1)
                one[k] = now[k];
            else
                EXPECT_EQ(std::memcmp(one[k].data(), now[k].data(), one[k].size() * sizeof(float)), 0) << k;
        }
    }
    omp_set_num_threads(threads);
}

TEST(SaddleResponse, NegativeHessianDeterminant) {
    // f = x y has dxy = 1, dxx = dyy = 0: response 1 inside, 0 on the outermost rows and columns;
    // a bowl x^2 + y^2 gives 0.
    image<float> saddle(6, 5, 1), bowl(6, 5, 1), r(6, 5, 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            saddle.row(static_cast<std::uint64_t>(y))[x] = static_cast<float>(x * y);
            bowl.row(static_cast<std::uint64_t>(y))[x] = static_cast<float>(x * x + y * y);
        }
    saddleResponse(saddle, r);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(r.row(static_cast<std::uint64_t>(y))[x],
                      x == 0 || y == 0 || x == 5 || y == 4 ? 0.0f : 1.0f);
    saddleResponse(bowl, r);
    for (std::size_t i = 0; i < 30; ++i)
        EXPECT_EQ(r.data[i], 0.0f);
}

}  // namespace
