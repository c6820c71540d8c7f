/*
 * Checks the Sobel, Canny and adaptive-threshold kernels against plain implementations written
 * from their definitions, against small images whose answers can be worked out by hand, and
 * against recorded digests. The reference Canny takes its gradients from the reference Sobel, so a
 * change to the latter affects both groups of tests. Random images come from generators with fixed
 * seeds, and adding or reordering draws changes the later images of a test. Output buffers often
 * start from a marker value, so that samples a kernel fails to write, or writes beyond its rows,
 * show up. The digest tests rerun one kernel call at many thread counts and instruction-set levels
 * and expect identical bytes.
 */
#include "numerics/kernels/gradients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "numerics/kernels/kernel_test_support.h"

namespace {

// Replicates the border: for n = 5, index -1 becomes 0 and 5 becomes 4. Needs n >= 1, since n = 0
// would give -1.
int clampIndex(int i, int n) {
    return std::min(std::max(i, 0), n - 1);
}

// The 3 x 3 correlation with replicated borders, by definition.
template <typename T>
std::vector<double> referenceSobel(const std::vector<T>& img, int w, int h, int ch, bool dx) {
    // Applied without flipping, so dx is positive where values rise to the right and dy where they
    // rise downwards.
    static const int kx[3][3] = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
    static const int ky[3][3] = {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}};
    std::vector<double> out(img.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int q = 0; q < ch; ++q) {
                // Summing in double keeps byte results exact; they stay within 4 * 255 = 1020
                // either way.
                double s = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i)
                        s += (dx ? kx : ky)[j + 1][i + 1] *
                             double(img[(clampIndex(y + j, h) * w + clampIndex(x + i, w)) * ch + q]);
                out[(y * w + x) * ch + q] = s;
            }
    return out;
}

TEST(Sobel, MatchesCorrelation) {
    // The sizes include images with no interior column or row. In the 9 x 1 case all three window
    // rows clamp to the same row, so dy must be 0 everywhere.
    const struct {
        int w, h, ch;
    } sizes[] = {{2, 2, 1}, {5, 4, 1}, {7, 3, 3}, {3, 6, 4}, {9, 1, 1}, {1, 5, 2}, {16, 9, 1}};
    std::mt19937 rng(21);
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + "x" + std::to_string(s.ch));
        const std::size_t n = std::size_t(s.w) * s.h * s.ch;
        std::vector<unsigned char> bytes(n);
        std::vector<float> floats(n);
        for (std::size_t i = 0; i < n; ++i) {
            bytes[i] = static_cast<unsigned char>(rng() % 256);
            floats[i] = float(rng() % 10000) / 100.0f;
        }
        // Extreme values keep the 16-bit range honest.
        bytes[0] = 255;
        bytes[n - 1] = 0;
        for (bool dx : {true, false}) {
            const int stride = s.w * s.ch;
            // One extra element holds 99. Rows are packed without padding, so index n is the first
            // sample past the image and must still be 99 after the call.
            std::vector<short> d16(n + 1, 99);
            std::vector<float> df(n + 1, 99.0f);
            (dx ? sobelDx : sobelDy)(bytes.data(), stride, d16.data(), stride, s.w, s.h, s.ch);
            (dx ? sobelDxFloat : sobelDyFloat)(floats.data(), stride, df.data(), stride, s.w, s.h, s.ch);
            const std::vector<double> want16 = referenceSobel(bytes, s.w, s.h, s.ch, dx);
            const std::vector<double> wantF = referenceSobel(floats, s.w, s.h, s.ch, dx);
            for (std::size_t i = 0; i < n; ++i) {
                // ASSERT rather than EXPECT: the first wrong sample ends the whole test instead of
                // printing one failure per pixel.
                ASSERT_EQ(d16[i], want16[i]) << (dx ? "dx" : "dy") << " sample " << i;
                // Hundredths are not exact in float, hence a tolerance. Sums reach about 4 * 100 =
                // 400, where neighbouring floats lie about 3e-5 apart, so 1e-3 leaves room for
                // several roundings.
                ASSERT_NEAR(df[i], wantF[i], 1e-3) << (dx ? "dx" : "dy") << " sample " << i;
            }
            EXPECT_EQ(d16[n], 99);
            EXPECT_EQ(df[n], 99.0f);
        }
    }
}

TEST(Sobel, RampAndConstant) {
    const int w = 6, h = 4;
    std::vector<unsigned char> ramp(w * h), flat(w * h, 133);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ramp[y * w + x] = static_cast<unsigned char>(x);
    std::vector<short> dx(w * h), dy(w * h);
    sobelDx(ramp.data(), w, dx.data(), w, w, h, 1);
    sobelDy(ramp.data(), w, dy.data(), w, w, h, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Inside, the columns either side differ by 2 and the weights 1 + 2 + 1 give 8. At the
            // first and last column the replicated border halves that difference, giving 4.
            EXPECT_EQ(dx[y * w + x], x == 0 || x == w - 1 ? 4 : 8) << x << "," << y;
            EXPECT_EQ(dy[y * w + x], 0) << x << "," << y;
        }
    // dx still holds the ramp's 4s and 8s, so the kernel has to write its zeros for the check
    // below to pass.
    sobelDx(flat.data(), w, dx.data(), w, w, h, 1);
    sobelDy(flat.data(), w, dy.data(), w, w, h, 1);
    EXPECT_EQ(dx, std::vector<short>(w * h, 0));
    EXPECT_EQ(dy, std::vector<short>(w * h, 0));
}

// Canny by its meaning: the non-maximum-suppressed pixels above the low
// threshold that are 8-connected through such pixels to one above the high
// threshold.
std::vector<unsigned char> referenceCanny(const std::vector<float>& img, int w, int h, float lo, float hi) {
    const std::vector<double> gx = referenceSobel(img, w, h, 1, true),
                              gy = referenceSobel(img, w, h, 1, false);
    // Integer-valued test images keep every float sum exact, so float arithmetic here
    // reproduces the classification bit for bit.
    auto mag = [&](int x, int y) -> float {
        // Magnitude outside the image counts as 0, although the gradients themselves replicate the
        // border. A border pixel can therefore be a maximum.
        if (x < 0 || y < 0 || x >= w || y >= h)
            return 0;
        return std::fabs(float(gx[y * w + x])) + std::fabs(float(gy[y * w + x]));
    };
    std::vector<int> state(w * h, 0);  // 0 none, 1 weak maximum, 2 strong
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float m = mag(x, y), ax = std::fabs(float(gx[y * w + x])),
                        ay = std::fabs(float(gy[y * w + x]));
            // Strict comparison: a magnitude equal to the low threshold is dropped. With lo >= 0
            // this also removes zero gradients, which have no direction.
            if (!(m > lo))
                continue;
            // The ratio of ay to ax selects the neighbours to compare. With ax = 100, ay = 30 is
            // below 41.4 and compares left and right, ay = 300 is above 241.4 and compares up and
            // down, and ay = 100 takes a diagonal. On the two axes the test is strict on one side
            // only, so of two equal neighbours the left or upper one survives.
            const float t = 0.41421357f;
            bool isMax;
            if (ay < t * ax)
                isMax = m > mag(x - 1, y) && m >= mag(x + 1, y);
            else if (ay > (2 + t) * ax)
                isMax = m > mag(x, y - 1) && m >= mag(x, y + 1);
            else {
                // Gradients of equal sign point along the diagonal from upper left to lower right,
                // as y grows downwards; opposite signs take the other one. Both comparisons are
                // strict here, so two equal neighbours on the diagonal suppress each other.
                const int s = gx[y * w + x] * gy[y * w + x] > 0 ? 1 : -1;
                isMax = m > mag(x - s, y - 1) && m > mag(x + s, y + 1);
            }
            if (isMax)
                state[y * w + x] = m > hi ? 2 : 1;
        }
    std::vector<unsigned char> out(w * h, 0);
    // Flood fill from the strong maxima. A pixel is marked in out when it is pushed, so it enters
    // the stack at most once and the loop ends.
    std::vector<int> todo;
    for (int i = 0; i < w * h; ++i)
        if (state[i] == 2)
            todo.push_back(i), out[i] = 255;
    while (!todo.empty()) {
        const int p = todo.back();
        todo.pop_back();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // Column and row are checked separately, because a bare index p - 1 at column 0
                // would wrap to the end of the previous row. The centre pixel is skipped as
                // already marked.
                const int x = p % w + dx, y = p / w + dy;
                if (x < 0 || y < 0 || x >= w || y >= h || state[y * w + x] == 0 || out[y * w + x])
                    continue;
                out[y * w + x] = 255;
                todo.push_back(y * w + x);
            }
    }
    return out;
}

// Sums six discs of random place, size and height, so overlaps make steps of many strengths.
std::vector<float> blobs(std::mt19937& rng, int w, int h) {
    std::vector<float> img(w * h, 0.0f);
    std::uniform_real_distribution<float> pos(0.0f, 1.0f);
    for (int b = 0; b < 6; ++b) {
        const float cx = pos(rng) * w, cy = pos(rng) * h, r = 1.5f + 4 * pos(rng);
        // Heights and noise are whole numbers, which referenceCanny relies on for exact float
        // sums.
        const float a = float(50 + rng() % 100);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img[y * w + x] += (std::hypot(x - cx, y - cy) < r ? a : 0.0f);
    }
    for (float& v : img)
        v += float(rng() % 5);  // faint noise gives weak maxima
    return img;
}

TEST(Canny, MatchesReferenceWithThresholdsInEitherOrder) {
    const struct {
        int w, h;
        float lo, hi;
    } cases[] = {{2, 2, 10, 50},    {24, 1, 10, 100}, {1, 17, 10, 100},  {33, 27, 20, 200},
                 {40, 31, 60, 300}, {29, 35, 5, 500}, {30, 30, 100, 100}};
    std::mt19937 rng(8);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.lo) + "/" +
                     std::to_string(c.hi));
        const std::vector<float> img = blobs(rng, c.w, c.h);
        const std::vector<unsigned char> want = referenceCanny(img, c.w, c.h, c.lo, c.hi);
        // 7 is neither 0 nor 255, so a pixel left unwritten cannot match.
        std::vector<unsigned char> inOrder(c.w * c.h, 7), reversed(c.w * c.h, 7);
        cannyEdges(img.data(), c.w, inOrder.data(), c.w, c.w, c.h, c.lo, c.hi);
        cannyEdges(img.data(), c.w, reversed.data(), c.w, c.w, c.h, c.hi, c.lo);
        // Guards against two empty edge maps agreeing; the tiny images may rightly have no edges.
        if (c.w > 20 && c.h > 20) {
            EXPECT_GT(std::count(want.begin(), want.end(), 255), 0);
        }
        EXPECT_EQ(inOrder, want);
        EXPECT_EQ(reversed, inOrder);
    }
}

TEST(Canny, StepEdgeGivesOnePixelLine) {
    const int w = 12, h = 8;
    std::vector<float> img(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img[y * w + x] = x < 6 ? 10.0f : 110.0f;
    std::vector<unsigned char> edges(w * h);
    // Columns 5 and 6 both have magnitude 4 * (110 - 10) = 400, above the high threshold. The tie
    // goes to the left one, so the line lies at x = 5.
    cannyEdges(img.data(), w, edges.data(), w, w, h, 50, 150);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(edges[y * w + x], x == 5 ? 255 : 0) << x << "," << y;
}

// A weak ridge survives only where it touches a strong one.
TEST(Canny, WeakEdgesNeedAStrongNeighbour) {
    const int w = 20, h = 12;
    std::vector<float> img(w * h, 0.0f);
    for (int y = 0; y < h; ++y) {
        img[y * w + 5] = y < 6 ? 100.0f : 20.0f;  // strong upper half joined to a weak lower half
        img[y * w + 14] = 20.0f;                  // weak everywhere
    }
    std::vector<unsigned char> edges(w * h);
    // A one-pixel ridge has an edge on either side. Height 100 gives 400, above 250; height 20
    // gives 80, between the thresholds.
    cannyEdges(img.data(), w, edges.data(), w, w, h, 30, 250);
    EXPECT_EQ(edges, referenceCanny(img, w, h, 30, 250));
    int left = 0, right = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            (x < 10 ? left : right) += edges[y * w + x] != 0;
    // Two edge lines over h rows make 2 * h. It is a lower bound because the joint adds an edge of
    // its own: at x = 5, y = 5 the drop from 100 to 20 gives a vertical gradient of 2 * 80 = 160.
    EXPECT_GE(left, 2 * h);
    EXPECT_EQ(right, 0);
}

TEST(AdaptiveThresholdMean, MatchesRoundedMean) {
    const struct {
        int w, h, block, offset;
    } cases[] = {{9, 7, 3, 5}, {9, 7, 5, -3}, {12, 1, 3, 0}, {6, 6, 7, 2}, {10, 8, 1, 1}, {15, 11, 9, 10},
                 // Smaller than the window: every pixel still takes its whole window.
                 {3, 2, 9, 0}, {1, 1, 5, 1}, {20, 4, 7, -2}};
    std::mt19937 rng(31);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " block " + std::to_string(c.block));
        std::vector<unsigned char> src(c.w * c.h);
        for (auto& v : src)
            v = static_cast<unsigned char>(rng() % 256);
        std::vector<unsigned char> dst(src.size(), 7);
        adaptiveThresholdMean(src.data(), c.w, dst.data(), c.w, c.w, c.h, c.block, c.offset);
        const int r = c.block / 2, n = c.block * c.block;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                int sum = 0;
                for (int j = -r; j <= r; ++j)
                    for (int i = -r; i <= r; ++i)
                        sum += src[clampIndex(y + j, c.h) * c.w + clampIndex(x + i, c.w)];
                // Rounds to nearest in integers: with n = 9, sum 13 gives 35 / 18 = 1 and sum 14
                // gives 37 / 18 = 2. An odd block makes n odd, so an exact half cannot occur.
                const int mean = (2 * sum + n) / (2 * n);
                // The offset lowers the threshold, so a negative one raises it. A pixel equal to
                // the threshold becomes 0.
                ASSERT_EQ(dst[y * c.w + x], src[y * c.w + x] > mean - c.offset ? 255 : 0) << x << "," << y;
            }
    }
}

TEST(AdaptiveThresholdMean, ConstantImageAndUnusableBlocks) {
    const std::vector<unsigned char> flat(8 * 5, 90);
    for (int offset : {1, 0, -1}) {
        std::vector<unsigned char> dst(flat.size(), 7);
        adaptiveThresholdMean(flat.data(), 8, dst.data(), 8, 8, 5, 3, offset);
        // The mean is 90 as well, so the pixel passes only when 90 > 90 - offset, that is for a
        // positive offset.
        EXPECT_EQ(dst, std::vector<unsigned char>(flat.size(), offset > 0 ? 255 : 0)) << offset;
    }
    // Even, zero and negative block sizes must leave the destination untouched.
    for (int block : {4, 0, -3}) {
        std::vector<unsigned char> dst(flat.size(), 7);
        adaptiveThresholdMean(flat.data(), 8, dst.data(), 8, 8, 5, block, 5);
        EXPECT_EQ(dst, std::vector<unsigned char>(flat.size(), 7)) << block;
    }
}

TEST(Sobel, RecordedOutputAtEveryThreadCount) {
    const int w = 97, h = 83;
    for (int ch : {1, 3}) {
        SCOPED_TRACE(ch);
        // Three padding samples per row make the stride differ from the row length.
        const std::size_t stride = static_cast<std::size_t>(w) * ch + 3;
        const auto bytes = kernel_test::scene<unsigned char>(w, h, ch, stride, 31);
        const auto floats = kernel_test::scene<float>(w, h, ch, stride, 32);
        // Rows are for 1 and 3 channels; columns follow k: 16-bit dx, 16-bit dy, float dx, float
        // dy.
        const std::uint64_t expected[2][4] = {
            {0xbd374ef810db872c, 0xeafa68fcd76975a8, 0xa3743d71d9ccaa11, 0x535509cfc8be02b5},
            {0x84a38c25901a8f2a, 0x59f8d3cc756f76e6, 0xcdd3e3edae90fb6d, 0x4ee9298fc265d559}};
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            kernel_test::expectDigestAtEveryThreadCount(expected[ch == 3][k], [&] {
                if (k < 2) {
                    // A fresh buffer for every run. The digest covers the padding too, so the fill
                    // value is part of the recorded result and a write into the padding changes
                    // it.
                    std::vector<short> dst(stride * h, 7);
                    (k == 0 ? sobelDx : sobelDy)(bytes.data(), stride, dst.data(), stride, w, h, ch);
                    return kernel_test::digest(dst);
                }
                std::vector<float> dst(stride * h, 7.0f);
                (k == 2 ? sobelDxFloat : sobelDyFloat)(floats.data(), stride, dst.data(), stride, w, h, ch);
                return kernel_test::digest(dst);
            });
        }
    }
}

TEST(Canny, RecordedOutputAtEveryThreadCount) {
    const int w = 131, h = 97;
    const std::size_t stride = w + 3;
    const auto img = kernel_test::scene<float>(w, h, 1, stride, 33);
    // The second pair has the higher threshold first, so the swapped order is covered here too.
    // Each pair belongs to the digest at the same index below.
    const std::pair<float, float> thresholds[] = {{40, 120}, {150, 20}, {8, 30}};
    const std::uint64_t expected[] = {0xd4429befceac4449, 0xd79bf304cbe40233, 0xc7777b7a823e50ea};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        kernel_test::expectDigestAtEveryThreadCount(expected[i], [&] {
            std::vector<unsigned char> dst(stride * h, 7);
            cannyEdges(img.data(), stride, dst.data(), stride, w, h, thresholds[i].first,
                       thresholds[i].second);
            return kernel_test::digest(dst);
        });
    }
}

}  // namespace
