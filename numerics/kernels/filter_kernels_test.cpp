/*
 * Checks the image loops against plain references or short results worked by hand. The column
 * filters run in both their dispatched and scalar forms, which must agree bit for bit as well as
 * match a double-precision sum. Buffers often carry spare elements with a marker value, so that a
 * write outside the output shows up. Refused and empty calls are checked both for their return
 * value and, in places, for leaving the output alone.
 */
#include "numerics/kernels/filter_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace filter_kernels_detail;

// The sequence uniform_real_distribution draws may differ between standard libraries, so the tests
// compute what they expect from the data and record no values.
std::vector<float> randomFloats(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-10.0f, 10.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = d(rng);
    return v;
}

TEST(FilterRows, VectorAndPortableFormsMatchReference) {
    // Widths around the 16- and 4-sample blocks; rows start unaligned on purpose.
    for (int k : {1, 3, 5, 9}) {
        for (int width : {1, 3, 4, 15, 16, 21, 37}) {
            SCOPED_TRACE(::testing::Message() << "k " << k << " width " << width);
            const std::vector<float> data = randomFloats(k * (width + 1), k * 100 + width);
            std::vector<const float*> rows(k);
            // Each row starts one float into its slot of width + 1, and the last row ends on the
            // final element of data.
            for (int i = 0; i < k; ++i)
                rows[i] = data.data() + i * (width + 1) + 1;
            std::vector<float> general = randomFloats(k, 7), symmetric(k), antisymmetric(k);
            const int c = (k - 1) / 2;
            // For k = 5 the symmetric kernel takes general[0], [1], [2], [1], [0]. For k = 3 the
            // antisymmetric one is {-general[2], 0.5, general[2]}; its nonzero centre shows
            // whether the centre term is applied.
            for (int i = 0; i < k; ++i) {
                symmetric[i] = general[std::min(i, k - 1 - i)];
                antisymmetric[i] = i == c ? 0.5f : (i > c ? general[i] : -general[k - 1 - i]);
            }
            struct Form {
                void (*vector)(const float* const*, float*, int, const float*, int);
                void (*portable)(const float* const*, float*, int, const float*, int);
                const std::vector<float>* kernel;
            };
            // The last entry sends the symmetric kernel through the general filter, which must
            // reach the same reference without folding the rows.
            const Form forms[] = {{filterRowsGeneral, filterRowsGeneralScalar, &general},
                                  {filterRowsSymmetric, filterRowsSymmetricScalar, &symmetric},
                                  {filterRowsAntisymmetric, filterRowsAntisymmetricScalar, &antisymmetric},
                                  {filterRowsGeneral, filterRowsGeneralScalar, &symmetric}};
            for (const Form& f : forms) {
                // One element more than the width, holding a marker that must still be there after
                // the vector form has run.
                std::vector<float> a(width + 1, -99.0f), b(width + 1, -99.0f);
                f.vector(rows.data(), a.data(), width, f.kernel->data(), k);
                f.portable(rows.data(), b.data(), width, f.kernel->data(), k);
                for (int x = 0; x < width; ++x) {
                    // Sums all k taps in double without using the mirroring, so a wrong sign or a
                    // wrong pair of rows in the folded forms would show.
                    double ref = 0.0;
                    for (int i = 0; i < k; ++i)
                        ref += double((*f.kernel)[i]) * rows[i][x];
                    ASSERT_NEAR(a[x], ref, 1e-4) << x;
                    // The same operations in the same order: the same bits on either form.
                    ASSERT_EQ(std::memcmp(&a[x], &b[x], sizeof(float)), 0) << x;
                }
                EXPECT_EQ(a[width], -99.0f);
            }
        }
    }
}

TEST(Decimate, KeepsEveryFactorthSample) {
    const int w = 5, h = 5;
    std::vector<float> src(w * h);
    for (int i = 0; i < w * h; ++i)
        src[i] = static_cast<float>(i);
    // Five samples at factor 2 leave three each way: rows 0, 2 and 4, and columns 0, 2 and 4
    // within them.
    std::vector<float> dst(9, -1.0f);
    ASSERT_TRUE(decimateImage(src.data(), w, dst.data(), 3, w, h, 1, 2));
    EXPECT_EQ(dst, (std::vector<float>{0, 2, 4, 10, 12, 14, 20, 22, 24}));

    std::vector<float> copy(w * h);
    ASSERT_TRUE(decimateImage(src.data(), w, copy.data(), w, w, h, 1, 1));
    EXPECT_EQ(copy, src);

    // Seven columns at factor 3 keep 0, 3 and 6, and three rows keep row 0 alone. out has room for
    // a second row, which must stay zero.
    std::vector<unsigned char> bytes(7 * 3), out(3 * 2, 0);
    for (int i = 0; i < 21; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    ASSERT_TRUE(decimateImageBytes(bytes.data(), 7, out.data(), 3, 7, 3, 1, 3));
    EXPECT_EQ(out, (std::vector<unsigned char>{0, 3, 6, 0, 0, 0}));  // rows 0 only (row 3 is past the end)
    // A height of 0 counts as success, unlike the two refusals below, one for two channels and one
    // for a factor of 0.
    EXPECT_TRUE(decimateImage(src.data(), w, dst.data(), 3, w, 0, 1, 2));

    std::vector<float> untouched(9, -1.0f);
    EXPECT_FALSE(decimateImage(src.data(), w, untouched.data(), 3, w, h, 2, 2));
    EXPECT_FALSE(decimateImage(src.data(), w, untouched.data(), 3, w, h, 1, 0));
    EXPECT_EQ(untouched, std::vector<float>(9, -1.0f));
}

TEST(Upsample2x, InterleavesMeans) {
    const std::vector<float> src = {0, 2, 4,  //
                                    8, 6, 0};
    std::vector<float> dst(5 * 3, -1.0f);
    ASSERT_TRUE(upsampleImage2x(src.data(), 3, dst.data(), 5, 3, 2, 1, 2));
    // The middle row averages the rows around it: its second sample is (1 + 7) / 2 = 4, which is
    // also the mean of 0, 2, 8 and 6. These values are exact in float, so they are compared for
    // equality.
    EXPECT_EQ(dst, (std::vector<float>{0, 1, 2, 3, 4,  //
                                       4, 4, 4, 3, 2,  //
                                       8, 7, 6, 3, 0}));
    // A single pixel doubles to 2 * 1 - 1 = 1 sample, so the second element must keep its marker.
    float one = 5.0f, out[2] = {-1.0f, -1.0f};
    ASSERT_TRUE(upsampleImage2x(&one, 1, out, 1, 1, 1, 1, 2));
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], -1.0f);
    EXPECT_TRUE(upsampleImage2x(&one, 1, out, 1, 0, 1, 1, 2));
    EXPECT_FALSE(upsampleImage2x(&one, 1, out, 1, 1, 1, 1, 3));
    EXPECT_FALSE(upsampleImage2x(&one, 1, out, 1, 1, 1, 2, 2));
}

TEST(MultiplyImages, ElementByElement) {
    // a has a stride of 4 and a 9 as padding after each row, while b is packed at 3. Using one
    // stride for both would bring a 9 into the products.
    const std::vector<float> a = {1, 2, 3, 9, 4, 5, 6, 9}, b = {2, 2, 2, 3, 3, 3};
    std::vector<float> out(6, 0.0f);
    EXPECT_EQ(multiplyImages(a.data(), 4, b.data(), 3, out.data(), 3, 3, 2), 1);
    EXPECT_EQ(out, (std::vector<float>{2, 4, 6, 12, 15, 18}));
}

TEST(PadImageReplicate, MatchesClampedReference) {
    struct Case {
        int w, h, top, left, dw, dh;
        std::size_t pixel;
    };
    // Pixel sizes 4 and 8 exercise the word-aligned case, 1 and 3 the bytes.
    const Case cases[] = {{3, 2, 1, 2, 7, 5, 1}, {4, 3, 2, 1, 6, 7, 3}, {1, 1, 3, 3, 7, 7, 4},
                          {5, 1, 0, 0, 9, 4, 8}, {2, 4, 1, 0, 2, 6, 4}, {3, 3, 0, 0, 3, 3, 3}};
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " pixel " << c.pixel);
        // Four spare bytes per row make the strides differ from the row lengths, so mixing up the
        // two would misplace the rows.
        const std::size_t srcStride = c.w * c.pixel + 4, dstStride = c.dw * c.pixel + 4;
        std::vector<unsigned char> src(srcStride * c.h), dst(dstStride * c.dh, 0xEE);
        for (auto& v : src)
            v = rng() & 255;
        padImageReplicate(src.data(), srcStride, c.w, c.h, dst.data(), dstStride, c.dw, c.dh, c.top, c.left,
                          c.pixel);
        for (int y = 0; y < c.dh; ++y) {
            // Clamping the shifted coordinate gives the nearest source pixel directly, without the
            // running source row that the function under test keeps.
            const int sy = std::clamp(y - c.top, 0, c.h - 1);
            for (int x = 0; x < c.dw; ++x) {
                const int sx = std::clamp(x - c.left, 0, c.w - 1);
                ASSERT_EQ(0, std::memcmp(&dst[y * dstStride + x * c.pixel],
                                         &src[sy * srcStride + sx * c.pixel], c.pixel))
                    << x << ", " << y;
            }
            // The first spare byte after the row must still hold its fill, or the right margin ran
            // too far.
            EXPECT_EQ(dst[y * dstStride + c.dw * c.pixel], 0xEE);
        }
    }
}

}  // namespace
