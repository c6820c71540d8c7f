#include "processing/features/gradient_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "numerics/cpu_feature_levels_test_util.h"
#include "numerics/cpu_features.h"

namespace {

constexpr float kPi = 3.14159265f;

// A smooth random texture: a sum of bumps at random places, 0..255.
std::vector<float> texture(int side, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(0.0f, static_cast<float>(side));
    std::uniform_real_distribution<float> amp(-60.0f, 60.0f);
    std::vector<float> image(static_cast<size_t>(side * side), 120.0f);
    for (int b = 0; b < 60; ++b) {
        const float bx = pos(rng), by = pos(rng), a = amp(rng), s = 2.0f + pos(rng) / side * 4.0f;
        for (int r = 0; r < side; ++r)
            for (int c = 0; c < side; ++c) {
                const float dx = c + 0.5f - bx, dy = r + 0.5f - by;
                image[static_cast<size_t>(r * side + c)] += a * std::exp(-(dx * dx + dy * dy) / (2 * s * s));
            }
    }
    return image;
}

float angleDifference(float a, float b) {
    float d = std::fmod(a - b, 2.0f * kPi);
    if (d > kPi)
        d -= 2.0f * kPi;
    if (d < -kPi)
        d += 2.0f * kPi;
    return d;
}

TEST(GradientGrid, OrientationPeaksTable) {
    struct Case {
        const char* what;
        float second;  // height of a second peak at bin 20 beside 100 at bin 5
        int expected;
    };
    const Case cases[] = {{"85 is within 0.8", 85.0f, 2}, {"79 is not", 79.0f, 1}, {"80 exactly", 80.0f, 2}};
    for (const Case& c : cases) {
        float h[36];
        for (float& v : h)
            v = 10.0f;
        h[4] = h[6] = 50.0f;
        h[5] = 100.0f;
        h[19] = h[21] = 40.0f;
        h[20] = c.second;
        float angles[10];
        ASSERT_EQ(GradientGrid::orientationPeaks(h, 10, angles), c.expected) << c.what;
        EXPECT_NEAR(angles[0], 5 * 0.17453292f - 3.1415927f, 1e-6f);
        EXPECT_EQ(GradientGrid::orientationPeaks(h, 1, angles), 1) << "max 1";
    }
    // Bin 0 with a heavier bin 35 refines to -0.375 and wraps to 35.625; a flat histogram and
    // a plateau of two equal bins have no peak.
    float wrap[36] = {};
    wrap[0] = 100.0f;
    wrap[35] = 90.0f;
    wrap[1] = 30.0f;
    float angle;
    ASSERT_EQ(GradientGrid::orientationPeaks(wrap, 10, &angle), 1);
    EXPECT_NEAR(angle, 35.625f * 0.17453292f - 3.1415927f, 1e-5f);
    float flat[36] = {};
    EXPECT_EQ(GradientGrid::orientationPeaks(flat, 10, &angle), 0);
    flat[7] = flat[8] = 5.0f;
    EXPECT_EQ(GradientGrid::orientationPeaks(flat, 10, &angle), 0);
}

TEST(GradientGrid, SmoothingIsCircular) {
    float h[36] = {};
    h[0] = 16.0f;
    GradientGrid::smoothOrientationHistogram(h);
    // (1/4, 1/2, 1/4) twice is (1, 4, 6, 4, 1) / 16.
    EXPECT_FLOAT_EQ(h[0], 6.0f);
    EXPECT_FLOAT_EQ(h[1], 4.0f);
    EXPECT_FLOAT_EQ(h[35], 4.0f);
    EXPECT_FLOAT_EQ(h[34], 1.0f);
    EXPECT_FLOAT_EQ(h[2], 1.0f);
    EXPECT_FLOAT_EQ(h[3], 0.0f);
}

TEST(GradientGrid, NormalizationCapsAndLeavesZerosAlone) {
    float v[2] = {3.0f, 4.0f};
    GradientGrid::normalizeDescriptor(v, 2);
    EXPECT_FLOAT_EQ(v[0], std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(v[1], std::sqrt(0.5f));
    float zeros[128] = {};
    GradientGrid::normalizeDescriptor(zeros, 128);
    for (float z : zeros)
        ASSERT_EQ(z, 0.0f);
}

// With so = 1.6 the window needs 2 + trunc(1.42 * 4.8 * 2) = 15 level pixels on every side.
TEST(GradientGrid, DescriptorWindowMustFitInsideTheLevel) {
    const int side = 64;
    const std::vector<float> level = texture(side, 5);
    const GradientGrid grid(4, 8);
    std::vector<float> d(128);
    struct Case {
        float x, y;
        bool fits;
    };
    const Case cases[] = {{15.5f, 32.5f, true},  {14.9f, 32.5f, false}, {32.5f, 15.0f, true},
                          {32.5f, 14.5f, false}, {48.9f, 32.5f, true},  {49.0f, 32.5f, false},
                          {32.5f, 48.5f, true},  {32.5f, 49.2f, false}};
    for (const Case& c : cases)
        EXPECT_EQ(grid.descriptor(level.data(), side, side, side, c.x, c.y, 1.6f, 0.3f, d.data()), c.fits)
            << c.x << ", " << c.y;
    // The orientation window has radius trunc(7.7) = 7 and needs one more sample beyond it.
    float angles[10];
    EXPECT_EQ(grid.orientations(level.data(), side, side, side, 7.9f, 32.5f, 1.6f, 10, angles), 0);
    EXPECT_EQ(grid.orientations(level.data(), side, side, side, 32.5f, 56.0f, 1.6f, 10, angles), 0);
    EXPECT_GT(grid.orientations(level.data(), side, side, side, 8.0f, 55.9f, 1.6f, 10, angles), 0);
    ASSERT_TRUE(grid.descriptor(level.data(), side, side, side, 20.5f, 20.5f, 1.6f, 0.3f, d.data()));
    float norm = 0.0f;
    for (float v : d) {
        EXPECT_GE(v, 0.0f);
        norm += v * v;
    }
    EXPECT_NEAR(norm, 1.0f, 1e-4f);
}

// Gradients a hair clockwise of the orientation lie a whole turn ahead of it, which rounds to
// exactly the last bin's end: they belong in bin 0, as those exactly at the orientation.
TEST(GradientGrid, GradientJustBelowTheOrientationWrapsToTheFirstBin) {
    const int side = 64;
    std::vector<float> ramp(static_cast<size_t>(side * side));
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
            ramp[static_cast<size_t>(r * side + c)] = 2.0f * c;
    const GradientGrid grid(4, 8);
    std::vector<float> at(128), past(128);
    ASSERT_TRUE(grid.descriptor(ramp.data(), side, side, side, 32.5f, 32.5f, 1.6f, 0.0f, at.data()));
    ASSERT_TRUE(grid.descriptor(ramp.data(), side, side, side, 32.5f, 32.5f, 1.6f, 1e-7f, past.data()));
    for (size_t k = 0; k < at.size(); ++k) {
        EXPECT_GE(past[k], 0.0f) << k;
        EXPECT_NEAR(past[k], at[k], 1e-5f) << k;
    }
}

TEST(GradientGrid, UniformPatchHasNoOrientation) {
    const std::vector<float> level(64 * 64, 77.0f);
    GradientGrid grid(4, 8);
    float angles[10];
    EXPECT_EQ(grid.orientations(level.data(), 64, 64, 64, 32.5f, 32.5f, 1.6f, 10, angles), 0);

    ScalePyramid pyramid(1, 1, 5, 3, 1.6);
    ASSERT_TRUE(pyramid.build(level.data(), 64, 64, 64));
    FeatureSet set;
    Keypoint k;
    k.x = k.y = 32.5f;
    k.size = 1.6f;
    k.layer = 0;
    ASSERT_TRUE(set.append(k, nullptr));
    ASSERT_TRUE(grid.describe(pyramid, set, set));
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(set.descriptorSize(), 128u);
}

// Turning the image by 90 degrees about the window centre turns every orientation by pi / 2
// and leaves the descriptors as they were.
TEST(GradientGrid, QuarterTurnTurnsOrientationAndKeepsDescriptor) {
    const int side = 64;
    const std::vector<float> image = texture(side, 11);
    std::vector<float> turned(image.size());
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
            turned[static_cast<size_t>((side - 1 - c) * side + r)] = image[static_cast<size_t>(r * side + c)];
    const GradientGrid grid(4, 8);
    const float centre = side / 2.0f, so = 2.1f;
    float a[10], b[10];
    const int na = grid.orientations(image.data(), side, side, side, centre, centre, so, 10, a);
    const int nb = grid.orientations(turned.data(), side, side, side, centre, centre, so, 10, b);
    ASSERT_GT(na, 0);
    ASSERT_EQ(na, nb);
    for (int i = 0; i < na; ++i) {
        int match = -1;
        for (int j = 0; j < nb; ++j)
            if (std::fabs(angleDifference(b[j], a[i] + kPi / 2)) < 0.02f)
                match = j;
        ASSERT_GE(match, 0) << "orientation " << a[i];
        std::vector<float> da(128), db(128);
        ASSERT_TRUE(grid.descriptor(image.data(), side, side, side, centre, centre, so, a[i], da.data()));
        ASSERT_TRUE(
            grid.descriptor(turned.data(), side, side, side, centre, centre, so, b[match], db.data()));
        float diff = 0.0f;
        for (int k = 0; k < 128; ++k)
            diff += (da[static_cast<size_t>(k)] - db[static_cast<size_t>(k)]) *
                    (da[static_cast<size_t>(k)] - db[static_cast<size_t>(k)]);
        EXPECT_LT(std::sqrt(diff), 0.1f);
    }
}

// A keypoint found on octave 1 of a pyramid whose first octave keeps every second sample is
// described on that octave's level at a quarter of its image position.
TEST(GradientGrid, DescribeSamplesTheKeypointsLevelAndKeepsItsFields) {
    const int side = 160;
    const std::vector<float> image = texture(side, 3);
    ScalePyramid pyramid(2, 2, 5, 3, 1.6);
    ASSERT_TRUE(pyramid.build(image.data(), side, side, side));
    GradientGrid grid(4, 8);
    FeatureSet in;
    Keypoint k;
    k.x = 4 * 20.25f - 1.5f;  // (x - 0.5) / 4 + 0.5 = 20.25 in octave 1
    k.y = 4 * 19.75f - 1.5f;
    k.size = 4 * 1.8f;
    k.octave = 1;
    k.layer = 2;
    k.response = 9.0f;
    k.classId = 3;
    ASSERT_TRUE(in.append(k, nullptr));
    Keypoint edge = k;
    edge.x = 4 * 5.0f;  // too near the left border
    ASSERT_TRUE(in.append(edge, nullptr));
    FeatureSet out;
    ASSERT_TRUE(grid.describe(pyramid, in, out));

    const ScaleOctave& o1 = pyramid.octave(1);
    float angles[10];
    const int n =
        grid.orientations(o1.levels[2], static_cast<std::ptrdiff_t>(o1.stride), static_cast<int>(o1.width),
                          static_cast<int>(o1.height), 20.25f, 19.75f, 1.8f, 10, angles);
    ASSERT_GT(n, 0);
    ASSERT_EQ(out.size(), static_cast<std::uint64_t>(n));
    std::vector<float> expected(128);
    for (int i = 0; i < n; ++i) {
        const Keypoint& got = out.keypoints()[i];
        EXPECT_EQ(got.orientation, angles[i]);
        EXPECT_EQ(got.x, k.x);
        EXPECT_EQ(got.classId, 3);
        EXPECT_EQ(got.response, 9.0f);
        ASSERT_TRUE(grid.descriptor(o1.levels[2], static_cast<std::ptrdiff_t>(o1.stride),
                                    static_cast<int>(o1.width), static_cast<int>(o1.height), 20.25f, 19.75f,
                                    1.8f, angles[i], expected.data()));
        for (int j = 0; j < 128; ++j)
            ASSERT_EQ(out.descriptors()[i * 128 + j], expected[static_cast<size_t>(j)]);
    }
    FeatureSet empty;
    ASSERT_TRUE(grid.describe(pyramid, empty, out));
    EXPECT_EQ(out.size(), 0u);
}

// The whole-cell accumulation and the eight-lane angles give the sample-by-sample loop's bits,
// on textures, a flat patch (zero gradients), a step (gradients on the bin edges) and noise, at
// several positions, scales and turns; and the narrower vector paths the same orientations and
// descriptors.
TEST(GradientGrid, EveryPathGivesTheSameBits) {
    const int side = 64;
    std::vector<std::vector<float>> images = {texture(side, 5), texture(side, 17),
                                              std::vector<float>(side * side, 77.0f)};
    std::vector<float> step(side * side), noise(side * side);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> value(0.0f, 255.0f);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            step[static_cast<size_t>(r * side + c)] = c + r < side ? 40.0f : 200.0f;
            noise[static_cast<size_t>(r * side + c)] = value(rng);
        }
    images.push_back(step);
    images.push_back(noise);
    const GradientGrid grid(4, 8);
    const float turns[] = {-3.1415927f, -1.0f, 0.0f, 0.7853982f, 3.1f};
    // Orientations (count and angles) and descriptors of every case, on the current code paths.
    auto run = [&](bool sampleBySample) {
        std::vector<float> results;
        for (const std::vector<float>& image : images)
            for (const float so : {1.1f, 1.6f, 2.3f})
                for (const float y : {22.5f, 31.2f, 40.7f})
                    for (const float x : {22.0f, 29.6f, 35.3f, 41.9f}) {
                        float angles[10];
                        const int n = grid.orientations(image.data(), side, side, side, x, y, so, 10, angles);
                        results.push_back(static_cast<float>(n));
                        results.insert(results.end(), angles, angles + n);
                        std::vector<float> all(turns, turns + 5);
                        all.insert(all.end(), angles, angles + n);
                        for (const float angle : all) {
                            std::vector<float> d(128, -1.0f);
                            const bool fits =
                                sampleBySample ? grid.descriptorSampleBySample(image.data(), side, side, side,
                                                                               x, y, so, angle, d.data())
                                               : grid.descriptor(image.data(), side, side, side, x, y, so,
                                                                 angle, d.data());
                            EXPECT_TRUE(fits);
                            results.insert(results.end(), d.begin(), d.end());
                        }
                    }
        return results;
    };
    const std::vector<float> reference = run(true);
    // Every instruction-set level down to the scalar forms, the sample-by-sample path at each.
    for (const cpu_levels::Level& level : cpu_levels::levelsOfThisProcessor()) {
        const cpu_levels::LimitFeatures limit(level.mask);
        for (const bool sampleBySample : {false, true}) {
            const std::vector<float> got = run(sampleBySample);
            ASSERT_EQ(got.size(), reference.size()) << level.name;
            for (size_t i = 0; i < reference.size(); ++i)
                ASSERT_EQ(std::memcmp(&got[i], &reference[i], sizeof(float)), 0) << level.name << " " << i;
        }
    }
}

}  // namespace
