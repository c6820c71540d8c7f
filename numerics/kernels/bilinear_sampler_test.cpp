/*
 * Checks the sampler and the pixel writers against expectations computed separately: plain pixel
 * values at centres and edges, a double-precision formula between centres, and written-out tables
 * for conversions and channel counts. Test images carry marker samples after each row, so an
 * offset that ignores the stride picks up wrong values. Position and shared-split checks are
 * templates run for all three source types. Results are compared exactly, except between centres,
 * where single and double precision round differently.
 */
#include "numerics/kernels/bilinear_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// A width x height image of `channels` channels whose rows are `pad` samples longer than needed,
// so that a sampler ignoring the stride reads the padding (filled with a marker).
template <class T>
struct PaddedImage {
    // Must stay declared before img: members are initialised in declaration order, and img is
    // built from buffer.data().
    std::vector<T> buffer;
    image<T> img;
    // A 4 x 2 image with 3 channels gets stride 4 * 3 + 3 = 15 and a buffer of 30 samples, the
    // last row padded too.
    PaddedImage(uint64_t w, uint64_t h, int32_t ch, uint64_t pad = 3)
        : buffer((w * ch + pad) * h, T(77)), img(w, h, ch, buffer.data(), w * ch + pad) {}
    T& at(uint64_t x, uint64_t y, int c) { return img.data[img.stride * y + img.channels * x + c]; }
};

// Distinct in-range source samples per index.
template <class T>
T sourceSample(int i);
// 37 is odd, so 256 consecutive indices give 256 different values before the sequence repeats: 0
// gives 11, 1 gives 48.
template <>
unsigned char sourceSample<unsigned char>(int i) {
    return static_cast<unsigned char>((37 * i + 11) % 256);
}
// The i % 7 term leaves a remainder for the division by 257 to truncate: i = 1 gives 48 * 257 + 1
// = 12337, which is 48 in 8 bits.
template <>
unsigned short sourceSample<unsigned short>(int i) {
    return static_cast<unsigned short>(((37 * i + 11) % 256) * 257 + i % 7);
}
// Multiples of 1/256 below 1 are exact in a float and need no saturation when scaled to an integer
// type.
template <>
float sourceSample<float>(int i) {
    return static_cast<float>((37 * i + 11) % 256) / 256.f;
}

// The conversion table of a single source sample s into each destination type.
float toFloat(unsigned char s) {
    // Divides as the sampler does; multiplying by a reciprocal could differ in the last bit and
    // fail the exact comparison.
    return s / 255.f;
}
float toFloat(unsigned short s) {
    return s / 65535.f;
}
float toFloat(float s) {
    return s;
}
unsigned char toByte(unsigned char s) {
    return s;
}
unsigned char toByte(unsigned short s) {
    return static_cast<unsigned char>(s / 257.f);
}
// Has no clamp, so it holds only for samples in 0 .. 1, which sourceSample provides.
unsigned char toByte(float s) {
    return static_cast<unsigned char>(s * 255.f);
}
// Integer arithmetic agrees with the sampler's float product because the largest value, 65025, is
// exact in a float.
unsigned short toWord(unsigned char s) {
    return static_cast<unsigned short>(s * 255);
}
unsigned short toWord(unsigned short s) {
    return s;
}
unsigned short toWord(float s) {
    return static_cast<unsigned short>(s * 65535.f);
}

// Samples at (u, v) into all three destination types and expects pixel (px, py) exactly.
template <class Src>
void expectPixel(const RasterView& view, const PaddedImage<Src>& source, float u, float v, uint64_t px,
                 uint64_t py) {
    const int n = view.channels;
    std::vector<float> f(n);
    std::vector<unsigned char> b(n);
    std::vector<unsigned short> w(n);
    view.sampleToFloat(u, v, f.data(), n);
    view.sampleToByte(u, v, b.data(), n);
    view.sampleToWord(u, v, w.data(), n);
    for (int c = 0; c < n; ++c) {
        // Reads the expected sample straight from the buffer, so that the sampler's own offsets
        // play no part in the expectation.
        const Src s = source.img.data[source.img.stride * py + source.img.channels * px + c];
        EXPECT_EQ(f[c], toFloat(s)) << "float, channel " << c;
        EXPECT_EQ(b[c], toByte(s)) << "8-bit, channel " << c;
        EXPECT_EQ(w[c], toWord(s)) << "16-bit, channel " << c;
    }
}

struct PositionCase {
    const char* what;
    uint64_t width, height;
    float u, v;   // in units of 1/width and 1/height when scaled, else absolute
    bool scaled;  // u, v are pixel offsets: u / width, v / height
    int px, py;   // expected pixel; -1 means the last column or row
};

template <class Src>
void checkPositions() {
    // Exact equality is possible because one tap takes the full weight. For u = 5.5 / 8 the
    // position is 8 * 0.6875 - 0.5 = 5 with fraction 0. Scaled cases use power-of-two sizes, where
    // this arithmetic is exact; the odd sizes rely on clamping instead: u = 2 on width 5 gives
    // 9.5, clamped to column 4.
    const PositionCase cases[] = {
        {"first centre, power-of-two size", 4, 2, 0.5f, 0.5f, true, 0, 0},
        {"first centre, 8 x 16", 8, 16, 0.5f, 0.5f, true, 0, 0},
        {"interior centre", 8, 4, 5.5f, 2.5f, true, 5, 2},
        {"bottom-right corner, odd size", 5, 3, 1.f, 1.f, false, -1, -1},
        {"bottom-right corner, 7 x 1", 7, 1, 1.f, 1.f, false, -1, -1},
        {"far outside", 5, 3, 2.f, -3.f, false, -1, 0},
        {"1 x 1 centre", 1, 1, 0.5f, 0.5f, false, 0, 0},
        {"1 x 1 elsewhere", 1, 1, 0.9f, 0.1f, false, 0, 0},
        {"within half a pixel before the first", 4, 4, 0.2f, 0.1f, true, 0, 0},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.what);
        PaddedImage<Src> source(c.width, c.height, 3);
        // Numbers the samples consecutively, so a result taken one column, row or channel away has
        // a different value.
        int i = 0;
        for (uint64_t y = 0; y < c.height; ++y)
            for (uint64_t x = 0; x < c.width; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    source.at(x, y, ch) = sourceSample<Src>(i++);
        const float u = c.scaled ? c.u / static_cast<float>(c.width) : c.u;
        const float v = c.scaled ? c.v / static_cast<float>(c.height) : c.v;
        const uint64_t px = c.px < 0 ? c.width - 1 : static_cast<uint64_t>(c.px);
        const uint64_t py = c.py < 0 ? c.height - 1 : static_cast<uint64_t>(c.py);
        expectPixel(RasterView(source.img), source, u, v, px, py);
    }
}

TEST(BilinearSampler, PixelPositionsForEverySourceAndDestinationType) {
    {
        // The enclosing braces end this trace label before the next source type starts.
        SCOPED_TRACE("8-bit source");
        checkPositions<unsigned char>();
    }
    {
        SCOPED_TRACE("16-bit source");
        checkPositions<unsigned short>();
    }
    {
        SCOPED_TRACE("float source");
        checkPositions<float>();
    }
}

// Interior positions against the four-tap formula in double precision.
TEST(BilinearSampler, InterpolatesTheFourNeighbouringCentres) {
    const uint64_t W = 7, H = 5;
    PaddedImage<float> source(W, H, 2);
    // A fixed seed repeats the same samples and positions on each run, so a failure can be
    // reproduced.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(0.f, 1.f);
    for (uint64_t y = 0; y < H; ++y)
        for (uint64_t x = 0; x < W; ++x)
            for (int c = 0; c < 2; ++c)
                source.at(x, y, c) = value(rng);
    // Runs from the centre of the first column to that of the last, which keeps the formula below
    // clear of the clamped border.
    std::uniform_real_distribution<float> pos(0.5f / W, 1.f - 0.5f / W);
    for (int k = 0; k < 200; ++k) {
        const float u = pos(rng), v = std::uniform_real_distribution<float>(0.5f / H, 1.f - 0.5f / H)(rng);
        // u = 0.6 on width 7 gives x = 3.7: column 3 with weight 0.3 and column 4 with weight 0.7.
        const double x = W * double(u) - 0.5, y = H * double(v) - 0.5;
        // The cast truncates toward zero, which equals floor only because the chosen range keeps x
        // and y from being negative beyond rounding.
        const int i = static_cast<int>(x), j = static_cast<int>(y);
        const double fx = x - i, fy = y - j;
        // Rounding can put a position on the last centre, where the right or lower neighbour would
        // lie outside the image.
        const int i1 = std::min<int>(i + 1, W - 1), j1 = std::min<int>(j + 1, H - 1);
        float out[2];
        // The floats widen to double and narrow back unchanged, so the sampler and the formula see
        // the same position.
        sampleBilinearFloat(source.img, u, v, out, 2);
        for (int c = 0; c < 2; ++c) {
            const double expected = source.at(i, j, c) * (1 - fx) * (1 - fy) +
                                    source.at(i1, j, c) * fx * (1 - fy) +
                                    source.at(i, j1, c) * (1 - fx) * fy + source.at(i1, j1, c) * fx * fy;
            // The tolerance covers single-precision positions: between 4 and 8 neighbouring floats
            // are about 4.8e-7 apart, and such a step shifts the weights by as much.
            EXPECT_NEAR(out[c], expected, 2e-6) << "u " << u << " v " << v << " channel " << c;
        }
    }
}

// Destination channels the image lacks get 0; nothing past count is written.
TEST(BilinearSampler, ChannelCounts) {
    // In order: one channel missing, two left unread, two missing, and a call that must write
    // nothing.
    const struct { int imageChannels, count; } cases[] = {{3, 4}, {4, 2}, {1, 3}, {3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " from " + std::to_string(c.imageChannels));
        PaddedImage<unsigned char> source(2, 2, c.imageChannels);
        // Each channel is constant over the image, so the uneven weights at (0.3, 0.6) drop out of
        // the expected value.
        for (uint64_t y = 0; y < 2; ++y)
            for (uint64_t x = 0; x < 2; ++x)
                for (int ch = 0; ch < c.imageChannels; ++ch)
                    source.at(x, y, ch) = static_cast<unsigned char>(100 + ch);
        const RasterView view(source.img);
        // Six entries exceed the largest count, 4, so at least two guard entries remain behind the
        // written ones.
        float f[6];
        unsigned char b[6];
        unsigned short w[6];
        // The guard values differ from 0 and from each expected sample, so a stray zero fill shows
        // up as well.
        std::fill(f, f + 6, -9.f);
        std::fill(b, b + 6, 99);
        std::fill(w, w + 6, 999);
        view.sampleToFloat(0.3f, 0.6f, f, c.count);
        view.sampleToByte(0.3f, 0.6f, b, c.count);
        view.sampleToWord(0.3f, 0.6f, w, c.count);
        for (int ch = 0; ch < 6; ++ch) {
            // This test has to come first: with count 2 on four channels, entries 2 and 3 exist in
            // the image but must stay unwritten.
            if (ch >= c.count) {
                EXPECT_EQ(f[ch], -9.f);
                EXPECT_EQ(b[ch], 99);
                EXPECT_EQ(w[ch], 999);
            } else if (ch >= c.imageChannels) {
                EXPECT_EQ(f[ch], 0.f);
                EXPECT_EQ(b[ch], 0);
                EXPECT_EQ(w[ch], 0);
            } else {
                EXPECT_EQ(f[ch], (100 + ch) / 255.f);
                EXPECT_EQ(b[ch], 100 + ch);
                EXPECT_EQ(w[ch], (100 + ch) * 255);
            }
        }
    }
}

TEST(BilinearSampler, ConversionsTruncateAndSaturate) {
    // 8-bit 10 and 11, halfway between them.
    PaddedImage<unsigned char> bytes(2, 1, 1);
    // At u = 0.5 the position is 2 * 0.5 - 0.5 = 0.5, so both columns weigh one half and blend to
    // 10.5, which a float holds exactly.
    bytes.at(0, 0, 0) = 10;
    bytes.at(1, 0, 0) = 11;
    float f;
    unsigned char b;
    unsigned short w;
    RasterView(bytes.img).sampleToByte(0.5f, 0.5f, &b, 1);
    RasterView(bytes.img).sampleToFloat(0.5f, 0.5f, &f, 1);
    RasterView(bytes.img).sampleToWord(0.5f, 0.5f, &w, 1);
    // 10.5 would become 11 if the conversion rounded to nearest with halves going up.
    EXPECT_EQ(b, 10);
    EXPECT_EQ(f, 10.5f / 255.f);
    EXPECT_EQ(w, 2677);  // 10.5 * 255 truncated
    float g;
    sampleBilinearByte(bytes.img, 0.5, 0.5, &g, 1);
    EXPECT_EQ(g, 10.5f / 255.f);

    // 255 into 16 bits is 65025, not 65535.
    bytes.at(0, 0, 0) = 255;
    // u = 0.25 is the centre of column 0, so the 11 still stored in column 1 has weight 0.
    RasterView(bytes.img).sampleToWord(0.25f, 0.5f, &w, 1);
    EXPECT_EQ(w, 65025);

    // 16-bit extremes into 8 bits cover 0 .. 255.
    PaddedImage<unsigned short> words(2, 1, 1);
    words.at(0, 0, 0) = 65535;
    words.at(1, 0, 0) = 0;
    // The two columns are sampled at their centres, 0.25 and 0.75, to get each extreme unblended.
    RasterView(words.img).sampleToByte(0.25f, 0.5f, &b, 1);
    EXPECT_EQ(b, 255);
    RasterView(words.img).sampleToByte(0.75f, 0.5f, &b, 1);
    EXPECT_EQ(b, 0);

    // Float sources outside 0 .. 1 saturate instead of wrapping; NaN gives 0.
    const struct {
        float value;
        unsigned char byte;
        unsigned short word;
    } floats[] = {{-0.5f, 0, 0},
                  {1.5f, 255, 65535},
                  {1000.f, 255, 65535},
                  {std::numeric_limits<float>::quiet_NaN(), 0, 0},
                  {0.5f, 127, 32767}};
    // In a 1 x 1 image all four taps fall on the one sample, so its value reaches the conversion
    // unblended. The 0.5 row lies in range and shows plain truncation: 127.5 becomes 127 and
    // 32767.5 becomes 32767.
    for (const auto& c : floats) {
        SCOPED_TRACE(c.value);
        PaddedImage<float> one(1, 1, 1);
        one.at(0, 0, 0) = c.value;
        RasterView(one.img).sampleToByte(0.5f, 0.5f, &b, 1);
        RasterView(one.img).sampleToWord(0.5f, 0.5f, &w, 1);
        EXPECT_EQ(b, c.byte);
        EXPECT_EQ(w, c.word);
    }
}

TEST(BilinearSampler, WritePixelClampsScalesAndZeroFills) {
    // One value below the range, one inside and one above; the float image must keep all three
    // unclamped.
    const float values[3] = {-0.2f, 0.5f, 1.7f};
    const struct {
        // The images have three channels: 2 leaves the last one to the zero fill, and 5 offers two
        // values too many.
        int count;
        unsigned char bytes[3];
        unsigned short words[3];
        float floats[3];
    } cases[] = {{3, {0, 127, 255}, {0, 32767, 65535}, {-0.2f, 0.5f, 1.7f}},
                 {2, {0, 127, 0}, {0, 32767, 0}, {-0.2f, 0.5f, 0.f}},
                 {5, {0, 127, 255}, {0, 32767, 65535}, {-0.2f, 0.5f, 1.7f}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // Five entries back the largest count. A 0.9 that slipped into the byte image would show
        // as 229.
        float input[5] = {values[0], values[1], values[2], 0.9f, 0.9f};
        PaddedImage<unsigned char> b(3, 2, 3);
        PaddedImage<unsigned short> w(3, 2, 3);
        PaddedImage<float> f(3, 2, 3);
        // (2, 1) is the last pixel of a 3 x 2 image, so the padding follows it directly and an
        // overrun lands there.
        writePixelByte(b.img, 2, 1, input, c.count);
        writePixelWord(w.img, 2, 1, input, c.count);
        writePixelFloat(f.img, 2, 1, input, c.count);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(b.at(2, 1, ch), c.bytes[ch]);
            EXPECT_EQ(w.at(2, 1, ch), c.words[ch]);
            EXPECT_EQ(f.at(2, 1, ch), c.floats[ch]);
        }
        // The neighbours and the row padding are untouched.
        EXPECT_EQ(b.at(1, 1, 2), 77);
        // The stride is 3 * 3 + 3 = 12, so this is sample 21, right after the pixel's samples 18
        // to 20.
        EXPECT_EQ(b.img.data[b.img.stride * 1 + 9], 77);
    }
}

}  // namespace

namespace {

// A point split once samples every image of its size as sampleToFloat does, bit for bit: inside,
// on the edges, outside and at NaN, for each source type and for fewer or more channels than the
// image has.
template <class T>
void checkSharedPoint() {
    // Same size but different strides, 24 and 10, and different channel counts: a split holds
    // columns, rows and weights, not sample offsets, so it must serve both.
    PaddedImage<T> a(7, 5, 3), b(7, 5, 1);
    for (uint64_t y = 0; y < 5; ++y)
        for (uint64_t x = 0; x < 7; ++x) {
            for (int c = 0; c < 3; ++c)
                a.at(x, y, c) = sourceSample<T>(static_cast<int>(3 * (7 * y + x) + c));
            b.at(x, y, 0) = sourceSample<T>(static_cast<int>(5 * (7 * y + x) + 1));
        }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 random(5);
    std::uniform_real_distribution<float> position(-0.2f, 1.2f);
    // Corners, the middle, NaN in either coordinate, a point far outside, and the centres of the
    // first and last columns, at 1/14 and 13/14 for width 7.
    std::vector<std::pair<float, float>> points = {
        {0, 0},      {1, 1},  {0.5f, 0.5f},      {nan, 0.3f},
        {0.3f, nan}, {-5, 9}, {1.0f / 14, 0.1f}, {13.0f / 14, 0.9f}};
    for (int i = 0; i < 200; ++i)
        points.emplace_back(position(random), position(random));
    for (const auto& [u, v] : points) {
        // Split once per position and reused for both images and all three counts below.
        const BilinearPoint point = bilinearPoint(7, 5, u, v);
        for (const RasterView& view : {RasterView(a.img), RasterView(b.img)})
            for (int count : {1, 3, 5}) {
                float expected[5], got[5];
                view.sampleToFloat(u, v, expected, count);
                // Goes through the view overload because count 5 exceeds the channels of both
                // images; the inline image overloads need at least count channels.
                sampleToFloatAt(view, point, got, count);
                // Bytes are compared rather than floats because == treats 0 and -0 as equal and
                // would never match a NaN with itself.
                for (int c = 0; c < count; ++c)
                    ASSERT_EQ(std::memcmp(&expected[c], &got[c], sizeof(float)), 0)
                        << u << ", " << v << " channel " << c;
            }
    }
}

TEST(BilinearSampler, OneSplitServesEveryImageOfItsSize) {
    checkSharedPoint<unsigned char>();
    checkSharedPoint<unsigned short>();
    checkSharedPoint<float>();
}

}  // namespace
