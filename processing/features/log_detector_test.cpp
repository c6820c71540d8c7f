#include "processing/features/log_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kSide = 96;

// A Gaussian blob of the given sigma centred at (cx, cy) in pixel coordinates (pixel centres at
// +0.5) on a flat background, values 0..255.
std::vector<float> blobImage(float cx, float cy, float sigma, bool bright) {
    std::vector<float> image(kSide * kSide);
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) {
            const float dx = c + 0.5f - cx, dy = r + 0.5f - cy;
            const float v = 20.0f + 200.0f * std::exp(-(dx * dx + dy * dy) / (2.0f * sigma * sigma));
            image[r * kSide + c] = bright ? v : 255.0f - v;
        }
    return image;
}

// The blob's Laplacian has a ring of the other sign, which gives a weaker extremum (response
// about 40 against 295 at the centre); the threshold of 60 keeps it out.
TEST(LoG, OneKeypointAtABlobWithItsPolarityAsClass) {
    for (bool bright : {true, false}) {
        const std::vector<float> image = blobImage(48.3f, 45.7f, 4.0f, bright);
        LoG log(1, 6, 3, 1.6, 60.0f, 10);
        FeatureSet out;
        ASSERT_TRUE(log.detect(image.data(), kSide, kSide, kSide, out));
        EXPECT_EQ(out.width, static_cast<std::uint64_t>(kSide));
        ASSERT_EQ(out.size(), 1u) << "bright " << bright;
        const Keypoint& k = out.keypoints()[0];
        EXPECT_NEAR(k.x, 48.3f, 0.1f);
        EXPECT_NEAR(k.y, 45.7f, 0.1f);
        EXPECT_NEAR(k.size, 4.0f, 0.4f);
        EXPECT_EQ(k.classId, bright ? 1 : 0);
        EXPECT_EQ(k.orientation, -1.0f);
        EXPECT_GT(k.response, 60.0f);
    }
}

TEST(LoG, BytesKeepTheirValues) {
    const std::vector<float> image = blobImage(40.3f, 50.6f, 3.0f, true);
    std::vector<unsigned char> bytes(kSide * (kSide + 3));
    std::vector<float> rounded(image.size());
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) {
            bytes[r * (kSide + 3) + c] = static_cast<unsigned char>(image[r * kSide + c]);
            rounded[r * kSide + c] = static_cast<float>(bytes[r * (kSide + 3) + c]);
        }
    LoG a(1, 6, 3, 1.6, 60.0f, 10), b(1, 6, 3, 1.6, 60.0f, 10);
    FeatureSet fromBytes, fromFloats;
    ASSERT_TRUE(a.detectBytes(bytes.data(), kSide + 3, kSide, kSide, fromBytes));
    ASSERT_TRUE(b.detect(rounded.data(), kSide, kSide, kSide, fromFloats));
    ASSERT_EQ(fromBytes.size(), 1u);
    ASSERT_EQ(fromFloats.size(), 1u);
    EXPECT_EQ(fromBytes.keypoints()[0].x, fromFloats.keypoints()[0].x);
    EXPECT_EQ(fromBytes.keypoints()[0].response, fromFloats.keypoints()[0].response);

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
    for (auto& level : l)
        for (auto& row : level)
            for (float& v : row)
                v = 0.0f;
    l[1][1][1] = centre;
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
    EXPECT_FLOAT_EQ(r.value, 20.0f + 0.5f * 0.99f * 0.99f);
}

TEST(LoG, OctaveToImageMapping) {
    struct Case {
        int factor, octave;
        float x, expectedX, size, expectedSize;
    };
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
        k.octave = c.octave;
        octaveToImage(k, c.factor);
        EXPECT_FLOAT_EQ(k.x, c.expectedX) << c.factor << " " << c.octave;
        EXPECT_FLOAT_EQ(k.y, c.expectedX);
        EXPECT_FLOAT_EQ(k.size, c.expectedSize);
    }
}

}  // namespace
