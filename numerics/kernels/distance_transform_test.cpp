/*
 * Checks the transform against a brute-force minimum over all pixels, against small results worked
 * by hand, and against itself, parallel with serial and at different thread counts. Seeded random
 * fields mix far, zero, moderate and negative samples, so the inputs repeat from run to run.
 * Because the transform overwrites its image, runs that are compared each start from their own
 * copy of the input. The last test changes the OpenMP thread count and puts it back at its end.
 */
#include "numerics/kernels/distance_transform.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "numerics/kernels/kernel_test_support.h"

namespace {

// Far above the largest squared distance in these images, so a zero sample always wins over it:
// opposite corners of the 1400 x 1200 image are 1399 * 1399 + 1199 * 1199 = 3,394,802 apart.
constexpr float kFar = 1e10f;

// A field of kFar with some zeros, some moderate and some negative values.
std::vector<float> randomField(std::mt19937& rng, std::size_t n) {
    std::vector<float> v(n);
    for (float& e : v) {
        const unsigned r = rng() % 10;
        // Six draws in ten give kFar, two give 0, one gives 0 to 49 and one gives 0 down to -19.
        // The remainder becomes a float before the minus, since negating the unsigned value would
        // wrap.
        e = r < 6 ? kFar : r < 8 ? 0.0f : r == 8 ? float(rng() % 50) : -float(rng() % 20);
    }
    return v;
}

using Transform = bool (*)(float*, std::ptrdiff_t, std::uint64_t, std::uint64_t);

TEST(DistanceTransform, MatchesMinimumOverAllPixels) {
    const struct {
        int w, h, pad;
    } sizes[] = {{1, 1, 0}, {7, 1, 0}, {1, 9, 2}, {6, 5, 1}, {13, 9, 3}, {17, 4, 0}, {30, 22, 1}};
    std::mt19937 rng(17);
    const struct {
        const char* name;
        // This four-parameter pointer type selects the overload of distanceTransform without the
        // callback.
        Transform fn;
    } variants[] = {{"parallel", distanceTransform}, {"serial", distanceTransformSerial}};
    for (const auto& s : sizes) {
        const int stride = s.w + s.pad;
        // The 5.0f survives only in the s.pad columns after each row, where it shows whether the
        // transform writes past the width.
        std::vector<float> img(std::size_t(stride) * s.h, 5.0f);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                img[y * stride + x] = randomField(rng, 1)[0];
        for (const auto& v : variants) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " " + v.name);
            std::vector<float> out = img;
            ASSERT_TRUE(v.fn(out.data(), stride * sizeof(float), s.w, s.h));
            for (int y = 0; y < s.h; ++y) {
                for (int x = 0; x < s.w; ++x) {
                    // Summed in double: near 1e10 neighbouring floats lie 1024 apart, so a float
                    // sum would lose the small squared distances.
                    double best = INFINITY;
                    for (int py = 0; py < s.h; ++py)
                        for (int px = 0; px < s.w; ++px)
                            best = std::min(best, double(img[py * stride + px]) + (px - x) * (px - x) +
                                                      (py - y) * (py - y));
                    // The tolerance scales with the result; where the minimum is 0 it is 0 too,
                    // and the output must be exact.
                    ASSERT_NEAR(out[y * stride + x], best, 1e-6 * std::fabs(best)) << x << "," << y;
                }
                for (int x = s.w; x < stride; ++x)
                    ASSERT_EQ(out[y * stride + x], 5.0f);
            }
        }
    }
}

TEST(DistanceTransform, WorkedRowAndSinglePoint) {
    // Sample 2 lies two steps from either zero and becomes 4; samples 1 and 3 lie one step from a
    // zero and become 1.
    float row[5] = {0, kFar, kFar, kFar, 0};
    ASSERT_TRUE(distanceTransformSerial(row, sizeof(row), 5, 1));
    EXPECT_EQ(std::vector<float>(row, row + 5), (std::vector<float>{0, 1, 4, 1, 0}));

    const int w = 11, h = 8;
    std::vector<float> img(w * h, kFar);
    // The one zero sits at x = 4, y = 3. The farthest pixel, (10, 7), gets 36 + 16 = 52, and such
    // small integers are exact in float, so equality can be asked for.
    img[3 * w + 4] = 0;
    ASSERT_TRUE(distanceTransform(img.data(), w * sizeof(float), w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(img[y * w + x], float((x - 4) * (x - 4) + (y - 3) * (y - 3))) << x << "," << y;

    std::vector<float> zeros(w * h, 0.0f);
    ASSERT_TRUE(distanceTransform(zeros.data(), w * sizeof(float), w, h));
    EXPECT_EQ(zeros, std::vector<float>(w * h, 0.0f));
}

TEST(DistanceTransform, EmptyAndNullImages) {
    std::vector<float> img = {3, kFar, 0};
    for (Transform fn : {distanceTransform, distanceTransformSerial}) {
        EXPECT_TRUE(fn(img.data(), 12, 0, 1));
        EXPECT_TRUE(fn(img.data(), 12, 3, 0));
        EXPECT_EQ(img, (std::vector<float>{3, kFar, 0}));
        // The size is not empty here, so the false comes from the null pointer.
        EXPECT_FALSE(fn(nullptr, 12, 3, 1));
    }
}

TEST(DistanceTransform, ParallelEqualsSerial) {
    std::mt19937 rng(4);
    const int w = 97, h = 83;
    const std::vector<float> img = randomField(rng, w * h);
    std::vector<float> a = img, b = img;
    ASSERT_TRUE(distanceTransform(a.data(), w * sizeof(float), w, h));
    ASSERT_TRUE(distanceTransformSerial(b.data(), w * sizeof(float), w, h));
    // Compares bytes because == takes -0.0f, which randomField can produce, for 0.0f.
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
}

TEST(DistanceTransform, RecordedOutputAtEveryThreadCount) {
    std::mt19937 rng(6);
    const int w = 131, h = 97, stride = w + 5;
    std::vector<float> img(static_cast<std::size_t>(stride) * h, 1e10f);
    for (int i = 0; i < 60; ++i)
        img[(rng() % h) * stride + rng() % w] = static_cast<float>(rng() % 50);
    kernel_test::expectDigestAtEveryThreadCount(0x19e5d64c20097530, [&] {
        // A fresh copy for each call of the lambda, or a second call would transform an image
        // already transformed. The padding columns go into the digest as well.
        std::vector<float> work = img;
        distanceTransform(work.data(), stride * sizeof(float), w, h);
        return kernel_test::digest(work);
    });
}

// With a report, the passes run in pieces with a report between them on the calling thread; the
// bits are those without, at any thread count, and a throw from a report is raised.
TEST(DistanceTransform, ReportsBetweenPiecesAndStopsAtAThrow) {
    std::mt19937 rng(8);
    // 1,680,000 samples: a pass is two pieces or more at three threads too, whose pieces give
    // each thread 2^18 samples.
    const int w = 1400, h = 1200;
    const std::vector<float> img = randomField(rng, static_cast<std::size_t>(w) * h);
    std::vector<float> quiet = img;
    ASSERT_TRUE(distanceTransformSerial(quiet.data(), w * sizeof(float), w, h));
    // omp_set_num_threads outlasts the test, so the count is kept here to be restored for the
    // tests that follow.
    const int threads = omp_get_max_threads();
    for (int n : {1, 3}) {
        SCOPED_TRACE(n);
        omp_set_num_threads(n);
        std::vector<float> heard = img;
        // A plain int is enough, as the reports run on the calling thread. Two pieces in each of
        // two passes make four, with three gaps between them, hence the 3 below.
        int reports = 0;
        ASSERT_TRUE(distanceTransform(heard.data(), w * sizeof(float), w, h, [&] { ++reports; }));
        EXPECT_EQ(0, std::memcmp(quiet.data(), heard.data(), quiet.size() * sizeof(float)));
        // Both passes in pieces: at least one report within each.
        EXPECT_GE(reports, 3);
        int calls = 0;
        std::vector<float> stopped = img;
        EXPECT_THROW(distanceTransform(stopped.data(), w * sizeof(float), w, h,
                                       [&] {
                                           // Throws on the first report only, so a transform that
                                           // swallowed the exception and carried on would leave
                                           // calls above 1.
                                           if (++calls == 1)
                                               throw std::runtime_error("stop");
                                       }),
                     std::runtime_error);
        EXPECT_EQ(calls, 1);
    }
    omp_set_num_threads(threads);
}

}  // namespace
