/*
 * Checks the sharpness estimate, the gradient filter and the two gamma conversions against values
 * that can be worked out by hand. The sharpness and gradient cases build synthetic images of known
 * blur or slope, so the expected result follows from a formula. The conversion cases fill tiny
 * images sample by sample and mark which channel is alpha, since that role decides between the
 * gamma curve and linear scaling.
 */
#include "document/images/image_quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// A straight step edge from 0.2 to 0.8 through the image centre at the given angle, blurred by a
// Gaussian of standard deviation sigma (pixel centres at x + 0.5).
std::unique_ptr<image<float>> blurredStep(int size, double sigma, double angle, int channels = 1) {
    std::unique_ptr<image<float>> img(new image<float>(size, size, channels));
    const double nx = std::cos(angle), ny = std::sin(angle);
    // Pixel centres lie at half-integers, so adding 0.5 puts the edge through the centre of pixel
    // size / 2: for size 96, c is 48.5 and pixel (48, 48) gets d = 0 and the middle value 0.5.
    const double c = size / 2.0 + 0.5;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double d = (x + 0.5 - c) * nx + (y + 0.5 - c) * ny;
            // A step convolved with a Gaussian is 0.5 (1 + erf(d / (sigma sqrt 2))); 0.3 is half
            // of the 0.6 step height.
            const float v = static_cast<float>(0.2 + 0.3 * (1.0 + std::erf(d / (sigma * std::sqrt(2.0)))));
            for (int k = 0; k < channels; ++k)
                img->data[(y * size + x) * channels + k] = v;
        }
    if (channels == 3)
        img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    else if (channels == 1)
        img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    return img;
}

TEST(ImageQuality, BlurredStepScoresTheInverseBlur) {
    for (double sigma : {1.0, 1.5, 2.0, 3.0})
        for (double angle : {0.0, 0.5, 1.2}) {
            const auto img = blurredStep(96, sigma, angle);
            EXPECT_NEAR(estimateImageQuality(img.get()), 1.0 / sigma, 0.1 / sigma)
                << "sigma " << sigma << " angle " << angle;
        }
    // Colour input is taken as its intensity.
    const auto rgb = blurredStep(96, 2.0, 0.3, 3);
    EXPECT_NEAR(estimateImageQuality(rgb.get()), 0.5, 0.05);
}

TEST(ImageQuality, NoEdgesScoreZero) {
    image<float> flat(64, 48, 1);
    flat.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    for (int i = 0; i < 64 * 48; ++i)
        flat.data[i] = 0.7f;
    EXPECT_EQ(estimateImageQuality(&flat), 0.0f);
    image<float> empty(0, 0, 1);
    EXPECT_EQ(estimateImageQuality(&empty), 0.0f);
}

TEST(ImageQuality, GradientMagnitudeOfARamp) {
    image<float> ramp(80, 60, 1);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            ramp.data[y * 80 + x] = 0.03f * x - 0.04f * y;
    for (float sigma : {2.0f, 2.8f}) {
        std::unique_ptr<image<float>> g(gradientMagnitude(&ramp, sigma));
        ASSERT_TRUE(g);
        ASSERT_EQ(g->width, 80u);
        ASSERT_EQ(g->channels, 1);
        // The slope (0.03, -0.04) has length 0.05. Pixel (40, 30) is at least 29 pixels from the
        // borders, beyond the wider filter's reach of floor(4 x 2.8) = 11, so border handling
        // cannot affect it.
        EXPECT_NEAR(g->data[30 * 80 + 40], 0.05f, 0.0005f) << sigma;
    }
}

TEST(GammaConversion, FloatToBytes) {
    // Colour samples all equal to their mean map to 186; alpha 1.0 maps to 255.
    image<float> img(3, 2, 4);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA));
    // Were alpha counted in the mean, it would be 0.475 instead of 0.3 and the colours would miss
    // 186.
    for (int i = 0; i < 24; ++i)
        img.data[i] = i % 4 == 3 ? 1.0f : 0.3f;
    std::unique_ptr<image<unsigned char>> bytes(floatImageToBytes(&img));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->channelLayout().alpha, 3);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(bytes->data[i], i % 4 == 3 ? 255 : 186) << i;

    // All zeros: the mean is 0 and every colour sample stays 0.
    image<float> zeros(2, 2, 1);
    std::memset(zeros.data, 0, 4 * sizeof(float));
    bytes.reset(floatImageToBytes(&zeros));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bytes->data[i], 0);
}

TEST(GammaConversion, FloatToBytesClampsOutOfRangeSamples) {
    // Mean of the colour samples is 1.0, so k = 0.5 and v maps to index trunc(256 v).
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A colour of 1.0 gives 255 x 0.5^(1/2.2) = 186.08, cut to 186; alpha 0.5 gives 127.5, cut to
    // 127.
    const struct {
        float colour, alpha;
        unsigned char colourByte, alphaByte;
    } cases[] = {
        {1.0f / 256.0f, 0.5f, 14, 127}, {1.0f, 1.0f, 186, 255}, {1.99f, 2.0f, 254, 255}, {-3.0f, -1.0f, 0, 0},
        {1e30f, 1e30f, 254, 255},       {nan, nan, 0, 0},       {-inf, inf, 0, 255},
    };
    for (const auto& c : cases) {
        image<float> img(2, 1, 2);
        ChannelLayout layout;
        layout.count = 2;
        layout.intensity = 0;
        layout.alpha = 1;
        img.setChannelLayout(layout);
        // A second pixel keeps the colour mean at 1.0 for finite samples.
        img.data[0] = c.colour;
        img.data[1] = c.alpha;
        // Colour 1.99 is paired with 0.01 and -3 with 5, so both average 1.0. For 1e30, NaN and
        // infinity the mean is not controlled, so their colour byte is only checked against an
        // upper bound.
        img.data[2] = std::isfinite(c.colour) && std::fabs(c.colour) < 1e3f ? 2.0f - c.colour : 1.0f;
        img.data[3] = 1.0f;
        std::unique_ptr<image<unsigned char>> bytes(floatImageToBytes(&img));
        ASSERT_TRUE(bytes);
        if (std::isfinite(c.colour) && std::fabs(c.colour) < 1e3f)
            EXPECT_EQ(bytes->data[0], c.colourByte) << c.colour;
        else
            EXPECT_LE(bytes->data[0], 254) << c.colour;  // clamped, whatever the mean became
        EXPECT_EQ(bytes->data[1], c.alphaByte) << c.alpha;
    }
}

TEST(GammaConversion, BytesToFloat) {
    image<unsigned char> img(4, 1, 2);
    ChannelLayout layout;
    layout.count = 2;
    layout.intensity = 0;
    layout.alpha = 1;
    img.setChannelLayout(layout);
    // Colour and alpha alternate: byte 128 becomes 0.502^2.2 = 0.2195 as colour but stays 0.502 as
    // alpha.
    const unsigned char samples[8] = {0, 0, 255, 255, 128, 128, 1, 51};
    std::memcpy(img.data, samples, 8);
    std::unique_ptr<image<float>> f(byteImageToFloat(&img));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->channelLayout().alpha, 1);
    EXPECT_EQ(f->data[0], 0.0f);
    EXPECT_EQ(f->data[2], 1.0f);
    EXPECT_NEAR(f->data[4], 0.2195f, 1e-4f);
    EXPECT_NEAR(f->data[5], 128.0f / 255.0f, 1e-6f);  // alpha is linear
    EXPECT_NEAR(f->data[7], 0.2f, 1e-6f);
}

}  // namespace
