/*
 * Checks the LoG blob detector on synthetic images whose answers are known beforehand, and its two
 * separate steps on small tables. The blob tests run detection from image to FeatureSet; the
 * tables feed refineLaplacianExtremum and octaveToImage directly, so a failure there points to the
 * step itself. The last test rebuilds the expected keypoints with a slow single-threaded scan of
 * the pyramid that detection leaves behind. Since that scan calls the same two steps, it checks
 * the block search around them, not the steps, and it must run after detect on the same detector.
 */
#include "processing/features/log_detector.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

namespace {

// Side of the square blob images in pixels; the blob tests also pass it as the row stride in
// floats, as those rows have no padding.
constexpr int kSide = 96;

// A Gaussian blob of the given sigma centred at (cx, cy) in pixel coordinates (pixel centres at
// +0.5) on a flat background, values 0..255.
std::vector<float> blobImage(float cx, float cy, float sigma, bool bright) {
    std::vector<float> image(kSide * kSide);
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) {
            // The half pixel puts sample c at c + 0.5, so a centre of 41.0 lies midway between
            // columns 40 and 41 and gives them equal values.
            const float dx = c + 0.5f - cx, dy = r + 0.5f - cy;
            const float v = 20.0f + 200.0f * std::exp(-(dx * dx + dy * dy) / (2.0f * sigma * sigma));
            // A bright blob rises from 20 to at most 220; the dark one is its mirror, falling from
            // 235 to no less than 35, so both stay within the 8-bit range.
            image[r * kSide + c] = bright ? v : 255.0f - v;
        }
    return image;
}

// The blob's Laplacian has a ring of the other sign, which gives a weaker extremum (response
// about 40 against 295 at the centre); the threshold of 60 keeps it out.
TEST(LoG, OneKeypointAtABlobWithItsPolarityAsClass) {
    for (bool bright : {true, false}) {
        const std::vector<float> image = blobImage(48.3f, 45.7f, 4.0f, bright);
        // The threshold is in units of the reported response, scales * |value|: 60 over 3 scales
        // asks for |value| of at least 20. A blob of amplitude 200 peaks near 200 / 2 = 100, a
        // response of about 300.
        LoG log(1, 6, 3, 1.6, 60.0f, 10);
        FeatureSet out;
        ASSERT_TRUE(log.detect(image.data(), kSide, kSide, kSide, out));
        EXPECT_EQ(out.width, static_cast<std::uint64_t>(kSide));
        ASSERT_EQ(out.size(), 1u) << "bright " << bright;
        const Keypoint& k = out.keypoints()[0];
        EXPECT_NEAR(k.x, 48.3f, 0.1f);
        EXPECT_NEAR(k.y, 45.7f, 0.1f);
        // The scale-normalised Laplacian of a Gaussian blob is strongest where the smoothing sigma
        // equals the blob's own, so the size reads back the 4.0 drawn. The nearest level is 1.6 *
        // 2^(4/3) = 4.03.
        EXPECT_NEAR(k.size, 4.0f, 0.4f);
        EXPECT_EQ(k.classId, bright ? 1 : 0);
        EXPECT_EQ(k.orientation, -1.0f);
        EXPECT_GT(k.response, 60.0f);
    }
}

TEST(LoG, BytesKeepTheirValues) {
    const std::vector<float> image = blobImage(40.3f, 50.6f, 3.0f, true);
    // Three extra bytes per row make the stride differ from the width, so mixing up the two would
    // shear the image.
    std::vector<unsigned char> bytes(kSide * (kSide + 3));
    std::vector<float> rounded(image.size());
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) {
            // The cast drops the fraction, so the float image is filled from the stored byte and
            // not from the original value; otherwise the inputs would differ by up to 1.
            bytes[r * (kSide + 3) + c] = static_cast<unsigned char>(image[r * kSide + c]);
            rounded[r * kSide + c] = static_cast<float>(bytes[r * (kSide + 3) + c]);
        }
    LoG a(1, 6, 3, 1.6, 60.0f, 10), b(1, 6, 3, 1.6, 60.0f, 10);
    FeatureSet fromBytes, fromFloats;
    ASSERT_TRUE(a.detectBytes(bytes.data(), kSide + 3, kSide, kSide, fromBytes));
    ASSERT_TRUE(b.detect(rounded.data(), kSide, kSide, kSide, fromFloats));
    ASSERT_EQ(fromBytes.size(), 1u);
    ASSERT_EQ(fromFloats.size(), 1u);
    // Exact equality is meant: the same sample values must give the same result through either
    // entry point.
    EXPECT_EQ(fromBytes.keypoints()[0].x, fromFloats.keypoints()[0].x);
    EXPECT_EQ(fromBytes.keypoints()[0].response, fromFloats.keypoints()[0].response);

    // The size and stride are valid here, so the null sample pointer alone has to cause the
    // refusal.
    FeatureSet none;
    EXPECT_FALSE(a.detect(nullptr, kSide, kSide, kSide, none));
}

// A blob centred between two columns gives two equal samples. Inside one 2 x 2 x 2 block the
// lower index takes the extremum; across two blocks each has an equal outside neighbour and
// neither is a keypoint.
TEST(LoG, EqualSamplesInsideABlockKeepOneAndAcrossBlocksNone) {
    struct Case {
        float cx;
        size_t expected;
    };
    // Blocks start at even columns from 2 on, and with a first-octave factor of 1 the columns of
    // octave 0 are those of the image.
    const Case cases[] = {{41.0f, 1}, {40.0f, 0}};  // columns 40|41 share a block, 39|40 do not
    for (const Case& c : cases) {
        const std::vector<float> image = blobImage(c.cx, 50.6f, 3.0f, true);
        LoG log(1, 6, 3, 1.6, 60.0f, 10);
        FeatureSet out;
        ASSERT_TRUE(log.detect(image.data(), kSide, kSide, kSide, out));
        ASSERT_EQ(out.size(), c.expected) << c.cx;
        if (c.expected == 1) {
            EXPECT_NEAR(out.keypoints()[0].x, c.cx, 0.1f);
        }
    }
}

// A neighbourhood with the given centre, curvatures (second differences) along x, y and scale,
// and first difference gx along x.
void neighbourhood(float (&l)[3][3][3], float centre, float dxx, float dyy, float dss, float gx) {
    // Zero corners cancel the mixed second differences, so the Hessian is diagonal and the offset
    // along an axis is just -g / curvature.
    for (auto& level : l)
        for (auto& row : level)
            for (float& v : row)
                v = 0.0f;
    l[1][1][1] = centre;
    // With these two samples, left + right - 2 * centre gives dxx and (right - left) / 2 gives gx.
    // The y and scale pairs are symmetric, so their first differences are 0.
    l[1][1][0] = centre + 0.5f * dxx - gx;
    l[1][1][2] = centre + 0.5f * dxx + gx;
    l[1][0][1] = l[1][2][1] = centre + 0.5f * dyy;
    l[0][1][1] = l[2][1][1] = centre + 0.5f * dss;
}

TEST(LoG, RefinementTable) {
    struct Case {
        const char* what;
        float centre, dxx, dyy, dss, gx;
        bool accepted;
    };
    // Threshold 4 over 3 scales is 1.333; edge ratio 10 gives the bound 121 / 10 = 12.1.
    const Case cases[] = {
        {"|V| 1.33 below the threshold", 1.33f, -2.66f, -2.66f, -2.66f, 0.0f, false},
        {"|V| 1.34 reaches it", 1.34f, -2.68f, -2.68f, -2.68f, 0.0f, true},
        {"negative extremum -1.34", -1.34f, 2.68f, 2.68f, 2.68f, 0.0f, true},
        {"edge ratio exactly 12.1", 20.0f, -1.0f, -10.0f, -2.0f, 0.0f, false},
        {"edge ratio 12.0", 20.0f, -1.0f, -9.9f, -2.0f, 0.0f, true},
        {"saddle: negative spatial determinant", 20.0f, -1.0f, 1.0f, -2.0f, 0.0f, false},
        {"x offset 0.99", 20.0f, -1.0f, -2.0f, -2.0f, 0.99f, true},
        {"x offset 1.01", 20.0f, -1.0f, -2.0f, -2.0f, 1.01f, false},
        {"singular Hessian", 20.0f, 0.0f, -2.0f, -2.0f, 0.0f, false},
    };
    // The edge rows work out as (1 + 10)^2 / 10 = 12.1, refused because the bound is strict, and
    // (1 + 9.9)^2 / 9.9 = 12.001, accepted. With dxx = -1 the x offset equals gx, which puts 0.99
    // and 1.01 on either side of the limit of 1.
    for (const Case& c : cases) {
        float l[3][3][3];
        neighbourhood(l, c.centre, c.dxx, c.dyy, c.dss, c.gx);
        const LaplacianRefinement r = refineLaplacianExtremum(l, 4.0f, 3, 10);
        EXPECT_EQ(r.accepted, c.accepted) << c.what;
    }
    // Offset -H^-1 g and the response it reaches.
    float l[3][3][3];
    neighbourhood(l, 20.0f, -1.0f, -2.0f, -2.0f, 0.99f);
    const LaplacianRefinement r = refineLaplacianExtremum(l, 4.0f, 3, 10);
    EXPECT_FLOAT_EQ(r.dx, 0.99f);
    EXPECT_FLOAT_EQ(r.dy, 0.0f);
    // The fit adds half of gradient times offset to the centre: 20 + 0.5 * 0.99 * 0.99 = 20.49.
    EXPECT_FLOAT_EQ(r.value, 20.0f + 0.5f * 0.99f * 0.99f);
}

TEST(LoG, OctaveToImageMapping) {
    struct Case {
        int factor, octave;
        float x, expectedX, size, expectedSize;
    };
    // Factor 0 stands for F = 0.5: (10.5 - 0.5) * 1 * 0.5 + 0.5 = 5.5. Factor 2 in octave 1 scales
    // by 4: 10 * 4 + 0.5 = 40.5. The last row starts at 0.5, the point the mapping leaves in
    // place, while its size still grows by 8.
    const Case cases[] = {
        {0, 0, 10.5f, 5.5f, 2.0f, 1.0f},
        {1, 0, 10.5f, 10.5f, 2.0f, 2.0f},
        {2, 1, 10.5f, 40.5f, 2.0f, 8.0f},
        {1, 3, 0.5f, 0.5f, 1.5f, 12.0f},
    };
    for (const Case& c : cases) {
        Keypoint k;
        k.x = k.y = c.x;
        k.size = c.size;
        // Must be set before the call, which takes the power of two from the keypoint.
        k.octave = c.octave;
        octaveToImage(k, c.factor);
        EXPECT_FLOAT_EQ(k.x, c.expectedX) << c.factor << " " << c.octave;
        EXPECT_FLOAT_EQ(k.y, c.expectedX);
        EXPECT_FLOAT_EQ(k.size, c.expectedSize);
    }
}

// The keypoints of the block scan read off the pyramid the plain way: each level's Laplacian
// sample by sample, each block's first highest and first lowest sample tested against every
// sample of its 3 x 3 x 3 window outside the block, refined and placed as detect documents.
std::vector<Keypoint> plainScan(const ScalePyramid& pyramid, float threshold, int scales, double baseSigma,
                                int edgeRatio) {
    std::vector<Keypoint> found;
    for (int o = 0; o < pyramid.octaveCount(); ++o) {
        const ScaleOctave& octave = pyramid.octave(o);
        const int w = static_cast<int>(octave.width), h = static_cast<int>(octave.height);
        const auto stride = static_cast<std::ptrdiff_t>(octave.stride);
        // Candidates keep two samples from the border: one for the 3 x 3 x 3 window and one more
        // for the Laplacian of the window's outer samples. A side of 4 or less has no such
        // position.
        if (w <= 4 || h <= 4)
            continue;
        // Positive on bright blobs, negative on dark ones. The order of the float operations
        // matters, because the results are later compared bit for bit.
        auto laplacian = [&](int l, int y, int x) {
            const float sigma = static_cast<float>(pyramid.sigma(l));
            const float* c = octave.levels[static_cast<size_t>(l)] + y * stride;
            return sigma * sigma * (4.0f * c[x] - c[x - 1] - c[x + 1] - c[x - stride] - c[x + stride]);
        };
        // Level pairs are (1, 2), (3, 4) and so on. With 3 scales the second pair reaches level 4,
        // the pyramid's last, which has no level above it and so serves as a neighbour only.
        for (int s = 1; s <= scales; s += 2) {
            // Half the final limit, since refinement can still raise the response: threshold 8
            // over 3 scales gives 1.33 here against 2.67 after refinement.
            const double preThreshold = threshold * 0.5 / scales;
            for (int r = 2; r + 1 <= h - 2; r += 2)
                for (int c = 2; c <= w - 3; c += 2) {
                    float v[8];
                    int hi = 0, lo = 0;
                    // Bit 0 of i is the column, bit 1 the row and bit 2 the level, so i = 5 is the
                    // next level, same row, next column. The strict comparisons keep the lowest
                    // index among equal samples.
                    for (int i = 0; i < 8; ++i) {
                        v[i] = laplacian(s + (i >> 2), r + ((i >> 1) & 1), c + (i & 1));
                        hi = v[i] > v[hi] ? i : hi;
                        lo = v[i] < v[lo] ? i : lo;
                    }
                    for (const bool maximum : {true, false}) {
                        const int i = maximum ? hi : lo;
                        if (maximum ? !(v[i] >= preThreshold) : !(v[i] <= -preThreshold))
                            continue;
                        const int cx = c + (i & 1), ry = r + ((i >> 1) & 1), sl = s + (i >> 2);
                        // The block may stick out of the valid range by one level, column or row.
                        // An extremum there is dropped, not replaced by the block's next best
                        // sample.
                        if (sl > scales || cx >= w - 2 || ry >= h - 2)
                            continue;
                        bool extremum = true;
                        float l[3][3][3];
                        for (int dl = 0; dl < 3; ++dl)
                            for (int dy = 0; dy < 3; ++dy)
                                for (int dx = 0; dx < 3; ++dx) {
                                    const int px = cx + dx - 1, py = ry + dy - 1, pl = sl + dl - 1;
                                    l[dl][dy][dx] = laplacian(pl, py, px);
                                    const bool inBlock = px >= c && px <= c + 1 && py >= r && py <= r + 1 &&
                                                         pl >= s && pl <= s + 1;
                                    // Samples inside the block were already compared when hi and
                                    // lo were chosen, and ties there are allowed; a tie with a
                                    // sample outside rejects the candidate.
                                    if (!inBlock &&
                                        (maximum ? !(v[i] > l[dl][dy][dx]) : !(v[i] < l[dl][dy][dx])))
                                        extremum = false;
                                }
                        if (!extremum)
                            continue;
                        const LaplacianRefinement f =
                            refineLaplacianExtremum(l, threshold, scales, edgeRatio);
                        if (!f.accepted)
                            continue;
                        Keypoint k;
                        // The half turns a sample index into a pixel-centre coordinate, the form
                        // octaveToImage expects.
                        k.x = static_cast<float>(cx) + f.dx + 0.5f;
                        k.y = static_cast<float>(ry) + f.dy + 0.5f;
                        // Still in octave units: layer 3 of 3 with no offset gives 1.6 * 2 = 3.2,
                        // and octaveToImage then applies the octave's factor.
                        k.size = static_cast<float>(baseSigma *
                                                    std::pow(2.0, (sl + f.ds) / static_cast<double>(scales)));
                        k.response = static_cast<float>(scales) * std::fabs(f.value);
                        k.octave = o;
                        k.layer = sl;
                        k.classId = f.value > 0.0f ? 1 : 0;
                        octaveToImage(k, pyramid.firstOctaveFactor());
                        found.push_back(k);
                    }
                }
        }
    }
    return found;
}

// Brings keypoints into one fixed order, because detection returns them in an order that varies
// with thread timing. The class separates a bright and a dark keypoint at the same place.
std::vector<Keypoint> sorted(const Keypoint* k, size_t n) {
    std::vector<Keypoint> v(k, k + n);
    std::sort(v.begin(), v.end(), [](const Keypoint& a, const Keypoint& b) {
        return std::tie(a.octave, a.layer, a.y, a.x, a.classId) <
               std::tie(b.octave, b.layer, b.y, b.x, b.classId);
    });
    return v;
}

// detect finds exactly the plain scan's keypoints, at one and four threads, on noise with flat
// patches (runs of equal samples), on a smooth field, at thresholds 0 and 8.
TEST(LoG, KeypointsAreThoseOfThePlainScan) {
    // The odd width makes the last block, columns 298 and 299, stick out of the valid range by one
    // column, so the border rule is exercised too.
    const int w = 301, h = 262;
    std::vector<float> patchy(static_cast<size_t>(w * h)), smooth(static_cast<size_t>(w * h));
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> level(0, 15);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const bool flat = (c / 40 + r / 40) % 3 == 0;
            patchy[static_cast<size_t>(r * w + c)] = flat ? 100.0f : 16.0f * static_cast<float>(level(rng));
            smooth[static_cast<size_t>(r * w + c)] = 120.0f +
                                                     60.0f * std::sin(c * 0.21f) * std::cos(r * 0.17f) +
                                                     30.0f * std::sin((c + 2 * r) * 0.05f);
        }
    // The OpenMP thread count outlasts the detect calls, so it is noted here and put back once
    // both runs are done.
    const int threadsBefore = omp_get_max_threads();
    for (const std::vector<float>* image : {&patchy, &smooth})
        for (const float threshold : {0.0f, 8.0f}) {
            LoG log(1, 6, 3, 1.6, threshold, 10);
            std::vector<std::vector<Keypoint>> runs;
            for (const int threads : {1, 4}) {
                omp_set_num_threads(threads);
                FeatureSet out;
                ASSERT_TRUE(log.detect(image->data(), w, w, h, out));
                runs.push_back(sorted(out.keypoints(), out.size()));
            }
            omp_set_num_threads(threadsBefore);
            // Reads the pyramid of the four-thread run; both runs are held against this one list.
            const std::vector<Keypoint> plain = plainScan(log.pyramid(), threshold, 3, 1.6, 10);
            const std::vector<Keypoint> expected = sorted(plain.data(), plain.size());
            // Guards against a comparison of empty or nearly empty lists, which would prove
            // little.
            ASSERT_GT(expected.size(), 50u);
            for (const std::vector<Keypoint>& run : runs) {
                ASSERT_EQ(run.size(), expected.size()) << threshold;
                for (size_t i = 0; i < run.size(); ++i) {
                    // Compares whole keypoints byte by byte, so fields missing from the sort key
                    // count as well, and 0 and -0 differ.
                    EXPECT_EQ(std::memcmp(&run[i], &expected[i], sizeof(Keypoint)), 0)
                        << i << " at " << expected[i].x << ", " << expected[i].y << " octave "
                        << expected[i].octave;
                }
            }
        }
}

}  // namespace
