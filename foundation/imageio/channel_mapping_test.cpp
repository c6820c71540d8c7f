/*
 * Checks the plans that build() makes from pairs of layouts and the numbers that convert(),
 * convertSamples and convertImageChannels produce. Several conversion tests overwrite m.plan by
 * hand after build(), because convert() still needs the source layout that build() stored. Many
 * expected values sit where truncating and rounding differ, so swapping one for the other fails
 * here.
 */
#include "foundation/imageio/channel_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/image_properties.h"

namespace {

// Roles default to -1, meaning absent, so layout(1) is one channel without a role.
ChannelLayout layout(int32_t count, int32_t r = -1, int32_t g = -1, int32_t b = -1, int32_t a = -1,
                     int32_t i = -1, int32_t d = -1) {
    ChannelLayout l;
    l.count = count;
    l.red = r;
    l.green = g;
    l.blue = b;
    l.alpha = a;
    l.intensity = i;
    l.depth = d;
    return l;
}

// Both values are source channel indices, even though they are set on the target layout.
ChannelLayout withSources(ChannelLayout l, int32_t colorSource, int32_t alphaSource) {
    l.colorSource = colorSource;
    l.alphaSource = alphaSource;
    return l;
}

const ChannelLayout kGrey = ChannelLayout::fromPreset(ChannelLayout::Intensity);
const ChannelLayout kRGB = ChannelLayout::fromPreset(ChannelLayout::RGB);
const ChannelLayout kRGBA = ChannelLayout::fromPreset(ChannelLayout::RGBA);
const ChannelLayout kAlpha = ChannelLayout::fromPreset(ChannelLayout::Alpha);

TEST(ChannelMapping, Plans) {
    struct Case {
        const char* what;
        ChannelLayout source;
        ChannelLayout target;
        std::vector<int32_t> plan;
    };
    // In the plans -1 is Zero, -2 is Full and -3 is Luminance. For grey alpha to RGBA, the colours
    // fall back to the intensity in channel 0 and alpha takes channel 1, giving {0, 0, 0, 1}. For
    // RGB to three roleless channels, target channel 0 stands in as intensity and gets the
    // luminance, which claims all three source channels and leaves no spare for the other two.
    const Case cases[] = {
        {"rgb to grey", kRGB, kGrey, {-3}},
        {"grey to rgb", kGrey, kRGB, {0, 0, 0}},
        {"unnamed channel is grey", layout(1), kRGB, {0, 0, 0}},
        {"rgba to rgb", kRGBA, kRGB, {0, 1, 2}},
        {"rgb to rgba", kRGB, kRGBA, {0, 1, 2, -2}},
        {"bgr to rgb", layout(3, 2, 1, 0), kRGB, {2, 1, 0}},
        {"grey alpha to rgba", layout(2, -1, -1, -1, 1, 0), kRGBA, {0, 0, 0, 1}},
        {"rgb to roleless", kRGB, layout(3), {-3, -1, -1}},
        {"brg to roleless", layout(3, 1, 2, 0), layout(3), {-3, -1, -1}},
        {"rgb plus spare, alpha source", layout(4, 0, 1, 2), withSources(kRGBA, -1, 3), {0, 1, 2, 3}},
        {"rgb plus spare, no alpha source", layout(4, 0, 1, 2), kRGBA, {0, 1, 2, -2}},
        {"colour source", kRGB, withSources(kRGB, 1, -1), {1, 1, 1}},
        {"colour source feeds grey", kRGB, withSources(kGrey, 2, -1), {2}},
        {"out-of-range sources ignored", kRGB, withSources(kRGBA, 3, 5), {0, 1, 2, -2}},
        {"rgb to alpha", kRGB, kAlpha, {-2}},
        {"rgba to alpha", kRGBA, kAlpha, {3}},
        {"depth is spare", layout(2, -1, -1, -1, -1, 0, 1), layout(2, -1, -1, -1, -1, 0), {0, 1}},
        {"grey to rgb plus spare", layout(2, -1, -1, -1, -1, 0), layout(4, 0, 1, 2), {0, 0, 0, 1}},
        {"spares run out", layout(2), layout(3, -1, -1, -1, -1, 2), {1, -1, 0}},
        {"out-of-range source roles", layout(2, 5, 6, 7), kRGB, {0, 0, 0}},
        {"empty target", kRGB, layout(0), {}},
        {"role twice takes first rule", kRGB, layout(1, 0, -1, -1, 0), {0}},
    };
    for (const Case& c : cases) {
        ChannelMapping m;
        EXPECT_TRUE(m.build(c.source, c.target));
        EXPECT_EQ(m.plan, c.plan) << c.what;
        // build() keeps the layouts as given, even roles that lie outside the pixel.
        EXPECT_EQ(m.source.red, c.source.red);
        EXPECT_EQ(m.target.colorSource, c.target.colorSource);
    }
}

TEST(ChannelMapping, Identity) {
    ChannelMapping m;
    m.build(kRGB, kRGB);
    EXPECT_TRUE(m.isIdentity());
    m.build(kRGB, kRGBA);
    EXPECT_FALSE(m.isIdentity());
    m.build(layout(3, 2, 1, 0), kRGB);
    EXPECT_FALSE(m.isIdentity());
    // Without channels there are no entries that could differ.
    m.build(layout(0), layout(0));
    EXPECT_TRUE(m.isIdentity());
    EXPECT_TRUE(ChannelMapping().isIdentity());
}

// Converts one source pixel through a plan of every entry kind: channel 0, full, luminance, zero.
template <class S, class D>
std::vector<D> convertAll(const std::vector<S>& rgb) {
    ChannelMapping m;
    // build() is called for the source roles that Luminance reads; its plan is replaced on the
    // next line.
    m.build(kRGB, layout(4, -1, -1, -1, 1, 2));
    m.plan = {0, ChannelMapping::Full, ChannelMapping::Luminance, ChannelMapping::Zero};
    // Prefilled with 7, so a zero in the result must have been written.
    std::vector<D> out(4, D(7));
    m.convert(rgb.data(), out.data(), 1);
    return out;
}

TEST(ChannelMapping, SampleConversions) {
    using u8 = unsigned char;
    using u16 = unsigned short;
    // Integer luminance truncates: 255 * 0.212671 = 54.23 gives 54.
    EXPECT_EQ((convertAll<u8, u8>({255, 0, 0})), (std::vector<u8>{255, 255, 54, 0}));
    // The sample is shifted to 255 * 256 = 65280 while Full is 65535. The luminance 54.23 + 71.52
    // = 125.75 is cut to 125 before it is scaled.
    EXPECT_EQ((convertAll<u8, u16>({255, 100, 0})), (std::vector<u16>{65280, 65535, 125 * 256, 0}));
    // The luminance 9353.5 + 4729.6 = 14083.1 loses its low byte: 14083 / 256 gives 55.
    EXPECT_EQ((convertAll<u16, u8>({0xABCD, 0, 0xFFFF})), (std::vector<u8>{0xAB, 255, 55, 0}));
    EXPECT_EQ((convertAll<u16, u16>({1000, 2000, 3000})), (std::vector<u16>{1000, 65535, 1859, 0}));
    // Double targets take the raw sample, 0 for Full and a truncated luminance: 42.53 + 7.15 =
    // 49.69 becomes 49.
    EXPECT_EQ((convertAll<u8, double>({200, 10, 0})), (std::vector<double>{200.0, 0.0, 49.0, 0.0}));
    EXPECT_EQ((convertAll<u16, double>({300, 0, 0})), (std::vector<double>{300.0, 0.0, 63.0, 0.0}));

    const std::vector<float> f8 = convertAll<u8, float>({51, 0, 255});
    EXPECT_FLOAT_EQ(f8[0], 0.2f);
    EXPECT_EQ(f8[1], 1.0f);
    // The luminance 10.85 + 18.40 = 29.25 is cut to 29 before the division by 255.
    EXPECT_FLOAT_EQ(f8[2], 29.0f / 255.0f);
    const std::vector<float> f16 = convertAll<u16, float>({65535, 0, 0});
    EXPECT_EQ(f16[0], 1.0f);
    EXPECT_FLOAT_EQ(f16[2], 13937.0f / 65535.0f);

    EXPECT_EQ((convertAll<float, float>({0.5f, 0.0f, 0.0f})),
              (std::vector<float>{0.5f, 1.0f, static_cast<float>(0.212671 * 0.5), 0.0f}));
    EXPECT_EQ((convertAll<float, double>({2.0f, 0.0f, 0.0f}))[1], 0.0);
    EXPECT_EQ((convertAll<double, float>({0.25, 1.0, 1.0}))[1], 1.0f);
    // 0.5 * 255 = 127.5 gives 127, and the luminance 0.89366 * 255 = 227.9 gives 227.
    EXPECT_EQ((convertAll<double, u8>({0.5, 1.0, 1.0})), (std::vector<u8>{127, 255, 227, 0}));
    EXPECT_EQ((convertAll<double, u16>({-3.0, 0.0, 0.0}))[0], 0);
}

// Plans of channel picks only (the same order, reordered, repeated) give every byte value as
// float(v / 255.0), as the per-sample rule does.
TEST(ChannelMapping, BytesToFloatsThroughPicksKeepTheSampleRule) {
    // Each channel runs through all 256 byte values in its own order, so a wrong pick or table
    // entry shows up.
    std::vector<unsigned char> rgb(256 * 3);
    for (int v = 0; v < 256; ++v) {
        rgb[static_cast<size_t>(3 * v)] = static_cast<unsigned char>(v);
        rgb[static_cast<size_t>(3 * v + 1)] = static_cast<unsigned char>(255 - v);
        rgb[static_cast<size_t>(3 * v + 2)] = static_cast<unsigned char>(v ^ 0x55);
    }
    // The first plan takes the flat table loop and the others the per-pixel pick loop, with fewer
    // and with more target channels than the source has.
    const std::vector<int32_t> plans[] = {{0, 1, 2}, {2, 1, 0}, {1, 1}, {0, 1, 2, 0}};
    for (const auto& plan : plans) {
        ChannelMapping m;
        m.build(kRGB, kRGB);
        m.plan = plan;
        const size_t tc = plan.size();
        // No valid result is negative here, so a sample left unwritten is noticed.
        std::vector<float> out(256 * tc, -1.0f);
        m.convert(rgb.data(), out.data(), 256);
        for (size_t p = 0; p < 256; ++p)
            for (size_t k = 0; k < tc; ++k)
                ASSERT_EQ(out[p * tc + k],
                          static_cast<float>(rgb[3 * p + static_cast<size_t>(plan[k])] / 255.0))
                    << "pixel " << p << ", channel " << k << " of a plan of " << tc;
    }
}

TEST(ChannelMapping, FloatToIntegerClampsAndTruncates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN fails the clamp's first comparison and ends as 0; for 16 bits, 0.5 gives 32767.5 and
    // then 32767.
    const std::vector<float> in = {-0.5f, 0.5f, 2.0f, nan};
    ChannelMapping m;
    // Neither side names a role, so both channels stand in as intensity and the plan is {0}.
    m.build(layout(1), layout(1));
    std::vector<unsigned char> to8(4);
    std::vector<unsigned short> to16(4);
    m.convert(in.data(), to8.data(), 4);
    m.convert(in.data(), to16.data(), 4);
    EXPECT_EQ(to8, (std::vector<unsigned char>{0, 127, 255, 0}));
    EXPECT_EQ(to16, (std::vector<unsigned short>{0, 32767, 65535, 0}));
}

// Signed and 32-bit integer samples read as fractions of their type's largest value.
TEST(ChannelMapping, IntegerSourcesThroughTheSampleTypeSwitch) {
    struct Case {
        int32_t sourceType;
        std::vector<int64_t> samples;
        std::vector<int> to8;
        std::vector<int> to16;
        std::vector<float> toFloat;
    };
    // These integer results are rounded, unlike those from floating sources: Int8 64 gives 64 /
    // 127 * 65535 = 33025.51, then 33026. The lowest values, -128 and -32768, fall just beyond -1
    // and are held there in float targets.
    const Case cases[] = {
        {SampleType::Int8,
         {-128, -1, 0, 1, 64, 127},
         {0, 0, 0, 2, 129, 255},
         {0, 0, 0, 516, 33026, 65535},
         {-1.0f, -1.0f / 127, 0, 1.0f / 127, 64.0f / 127, 1.0f}},
        {SampleType::Int16,
         {-32768, 0, 16384, 32767},
         {0, 0, 128, 255},
         {0, 0, 32769, 65535},
         {-1.0f, 0, 16384.0f / 32767, 1.0f}},
        {SampleType::Int32,
         {-5, 1073741824, 2147483647},
         {0, 128, 255},
         {0, 32768, 65535},
         {-5.0f / 2147483647, 0.5f, 1.0f}},
        {SampleType::UInt32, {0, 2147483648, 4294967295}, {0, 128, 255}, {0, 32768, 65535}, {0, 0.5f, 1.0f}},
    };
    ChannelMapping m;
    m.build(layout(1), layout(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourceType);
        const size_t n = c.samples.size();
        const size_t bytes = sampleTypeBytes(c.sourceType);
        std::vector<unsigned char> source(n * bytes);
        for (size_t i = 0; i < n; ++i) {
            // The conversion to unsigned keeps the two's complement pattern, so the low bytes of
            // -5 still read as -5 in the narrower type.
            const uint64_t raw = static_cast<uint64_t>(c.samples[i]);
            std::memcpy(source.data() + i * bytes, &raw, bytes);  // the low bytes, little-endian
        }
        std::vector<unsigned char> to8(n);
        std::vector<unsigned short> to16(n);
        std::vector<float> toFloat(n);
        std::vector<double> toDouble(n);
        ASSERT_TRUE(convertSamples(m, c.sourceType, source.data(), SampleType::UInt8, to8.data(), n));
        ASSERT_TRUE(convertSamples(m, c.sourceType, source.data(), SampleType::UInt16, to16.data(), n));
        ASSERT_TRUE(convertSamples(m, c.sourceType, source.data(), SampleType::Float32, toFloat.data(), n));
        ASSERT_TRUE(convertSamples(m, c.sourceType, source.data(), SampleType::Float64, toDouble.data(), n));
        EXPECT_EQ(std::vector<int>(to8.begin(), to8.end()), c.to8);
        EXPECT_EQ(std::vector<int>(to16.begin(), to16.end()), c.to16);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_FLOAT_EQ(toFloat[i], c.toFloat[i]) << i;
            EXPECT_EQ(toDouble[i], static_cast<double>(c.samples[i])) << i;  // raw, as from every source
        }
    }
    unsigned char out[4];
    const int64_t wide = 1;
    EXPECT_FALSE(convertSamples(m, 8, &wide, SampleType::UInt8, out, 1));  // 64-bit integers
    // Int16 is accepted as a source but not as a target.
    EXPECT_FALSE(convertSamples(m, SampleType::Int16, &wide, SampleType::Int16, out, 1));
}

TEST(ChannelMapping, HandMadePlansNeverReadOutsideThePixel) {
    ChannelMapping m;
    m.build(kGrey, kRGB);
    m.plan = {5, ChannelMapping::Luminance, -9};  // out of range, no colour source, unknown code
    const unsigned char in[2] = {100, 200};
    unsigned char out[6];
    // Without the check in convertPixels, index 5 would read past the two input bytes.
    m.convert(in, out, 2);
    for (unsigned char v : out) {
        EXPECT_EQ(v, 0);
    }
}

TEST(ConvertImageChannels, ConvertsRowsOfAViewIntoACompactImage) {
    // Two rows of 2 RGB pixels in a stride of 10 samples; the padding must not be read.
    std::vector<unsigned char> memory = {255, 0, 0,   0,  255, 0,  99, 99, 99, 99,
                                         0,   0, 255, 10, 20,  30, 99, 99, 99, 99};
    image<unsigned char> view(2, 2, 3, memory.data(), 10);
    view.setChannelLayout(kRGB);
    // Set so that a check below can show that properties are not carried over.
    view.properties[ImageKey::Make] = TypedValue::fromString("maker");

    std::unique_ptr<image<unsigned char>> grey(convertImageChannels<unsigned char>(&view, kGrey));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->stride, 2u);
    // Each primary is 255 times its weight, truncated: red 54.23, green 182.37, blue 18.40. The
    // mixed pixel sums to 2.13 + 14.30 + 2.17 = 18.60.
    EXPECT_EQ(grey->row(0)[0], 54);
    EXPECT_EQ(grey->row(0)[1], 182);
    EXPECT_EQ(grey->row(1)[0], 18);
    EXPECT_EQ(grey->row(1)[1], 18);
    EXPECT_EQ(grey->properties.count(ImageKey::Make), 0u);
    EXPECT_EQ(grey->channelLayout().intensity, 0);
    EXPECT_EQ(grey->properties.count(ImageKey::Red), 0u);

    std::unique_ptr<image<float>> rgba(convertImageChannels<float>(&view, kRGBA));
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->channels, 4);
    // Index 4 + 3 is the alpha of the second pixel, filled with Full because the view has no
    // alpha.
    EXPECT_EQ(rgba->row(1)[4 + 3], 1.0f);
    EXPECT_FLOAT_EQ(rgba->row(1)[4 + 1], 20.0f / 255.0f);

    // A layout without channels still yields an image, not null.
    std::unique_ptr<image<unsigned short>> none(convertImageChannels<unsigned short>(&view, layout(0)));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->channels, 0);

    // The cast gives the null pointer a type from which S can be deduced.
    EXPECT_EQ(convertImageChannels<unsigned char>(static_cast<const image<float>*>(nullptr), kRGB), nullptr);
}

}  // namespace
