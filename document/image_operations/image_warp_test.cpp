#include "document/image_operations/image_warp.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "document/image_operations/image_resampling.h"
#include "numerics/cpu_feature_levels_test_util.h"

namespace {

ChannelLayout greyAlpha() {
    ChannelLayout layout;
    layout.count = 2;
    layout.intensity = 0;
    layout.alpha = 1;
    return layout;
}

const double kPi = std::acos(-1.0);

template <class T>
std::unique_ptr<image<T>> patternImage(uint64_t w, uint64_t h, int cn) {
    std::unique_ptr<image<T>> img(new image<T>(w, h, cn));
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t i = 0; i < w * cn; ++i)
            img->row(y)[i] = static_cast<T>((y * 37 + i * 11 + (i * y) % 7) % 250);
    return img;
}

template <class T>
void fill(image<T>& img, T value) {
    for (uint64_t i = 0; i < img.width * img.height * img.channels; ++i)
        img.data[i] = value;
}

template <class T>
bool samePixels(const image<T>& a, const image<T>& b) {
    return a.width == b.width && a.height == b.height && a.channels == b.channels &&
           std::memcmp(a.data, b.data, a.width * a.height * a.channels * sizeof(T)) == 0;
}

matrix3d identity3() {
    matrix3d m;
    identityMatrix3x3(m);
    return m;
}

// The homography whose inverse maps target centre (0.5, 0.5) to source position (u, v).
matrix3d shiftTo(double u, double v) {
    matrix3d m = identity3();
    m(0, 2) = 0.5 - u;
    m(1, 2) = 0.5 - v;
    return m;
}

Calibration plain(int32_t type = Calibration::Pinhole) {
    Calibration k;
    k.type = type;
    k.fx = k.fy = 100.0;
    return k;
}

template <class T>
void checkIdentityWarp() {
    auto src = patternImage<T>(6, 5, 3);
    image<T> dst(6, 5, 3);
    fill<T>(dst, T(77));
    ASSERT_TRUE(warpImage(src.get(), &dst, identity3(), plain()));
    for (uint64_t y = 0; y < 5; ++y)
        for (uint64_t i = 0; i < 18; ++i) {
            // The last column and row are sampled on the last centre, which is outside.
            const T want = (y == 4 || i >= 15) ? T(0) : src->row(y)[i];
            ASSERT_EQ(dst.row(y)[i], want) << i << "," << y;
        }
}

TEST(WarpImage, IdentityCopiesAllButTheLastColumnAndRow) {
    checkIdentityWarp<unsigned char>();
    checkIdentityWarp<unsigned short>();
    checkIdentityWarp<float>();
}

TEST(WarpImage, SingularMatrixBlanksAndMismatchRefuses) {
    auto src = patternImage<unsigned char>(6, 5, 3);
    image<unsigned char> dst(4, 4, 3);
    fill<unsigned char>(dst, 9);
    matrix3d singular = identity3();  // row 1 = 2 x row 0
    singular(1, 0) = 2.0;
    singular(1, 1) = 0.0;
    ASSERT_TRUE(warpImage(src.get(), &dst, singular, plain()));
    for (uint64_t i = 0; i < 4 * 4 * 3; ++i)
        ASSERT_EQ(dst.data[i], 0) << i;

    image<unsigned char> four(4, 4, 4);
    fill<unsigned char>(four, 9);
    EXPECT_FALSE(warpImage(src.get(), &four, identity3(), plain()));
    EXPECT_FALSE(warpImage<unsigned char>(nullptr, &four, identity3(), plain()));
    EXPECT_FALSE(warpImage<unsigned char>(src.get(), nullptr, identity3(), plain()));
    EXPECT_FALSE(warpImageScaled(src.get(), &four, identity3(), plain(), 2));
    // The transform form used to read both images through the source's channel count.
    EXPECT_FALSE(warpImageByTransforms(src.get(), &four, matrix3x3ToMatrix4x4(identity3()),
                                       matrix3x3ToMatrix4x4(identity3()), plain()));
    for (uint64_t i = 0; i < 4 * 4 * 4; ++i)
        ASSERT_EQ(four.data[i], 9) << i;
}

// One target pixel sampled from a 4 x 8 source at a chosen position.
template <class T>
T sampleAt(const image<T>& src, double u, double v) {
    image<T> dst(1, 1, 1);
    EXPECT_TRUE(warpImage(&src, &dst, shiftTo(u, v), plain()));
    return dst.data[0];
}

TEST(WarpImage, SamplingPositions) {
    image<float> src(4, 8, 1);
    for (uint64_t y = 0; y < 8; ++y)
        for (uint64_t x = 0; x < 4; ++x)
            src.row(y)[x] = static_cast<float>(10 * x + 100 * y);
    auto p = [&](int x, int y) { return static_cast<double>(src.row(y)[x]); };
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double u, v;
        double expected;  // NaN: outside, 0
    } cases[] = {
        {0.5, 0.5, p(0, 0)},
        {1.75, 2.5, 0.75 * p(1, 2) + 0.25 * p(2, 2)},
        // x = -0.7: the first cell, extrapolated with ax = -0.7.
        {-0.2, 5.0, 1.7 * 0.5 * p(0, 4) - 0.7 * 0.5 * p(1, 4) + 1.7 * 0.5 * p(0, 5) - 0.7 * 0.5 * p(1, 5)},
        {-0.6, 5.0, 0.0},  // x = -1.1
        {2.0, -0.45,
         0.5 * 1.95 * p(1, 0) + 0.5 * 1.95 * p(2, 0) - 0.5 * 0.95 * p(1, 1) - 0.5 * 0.95 * p(2, 1)},
        {2.0, -0.55, 0.0},
        {3.4, 7.4, 0.1 * 0.1 * p(2, 6) + 0.9 * 0.1 * p(3, 6) + 0.1 * 0.9 * p(2, 7) + 0.9 * 0.9 * p(3, 7)},
        {3.5, 2.5, 0.0},  // the last column's centre
        {1.5, 7.5, 0.0},  // the last row's centre
        {1e300, 2.5, 0.0},
        {-1e300, 2.5, 0.0},
        {2.5, 9.3e18, 0.0},
        {inf, 2.5, 0.0},
        {std::nan(""), 2.5, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(sampleAt(src, c.u, c.v), c.expected, 1e-3) << c.u << "," << c.v;

    // Integer samples are truncated, and extrapolation past the range saturates.
    image<unsigned char> bytes(3, 3, 1);
    const unsigned char b[] = {255, 0, 0, 255, 0, 0, 10, 21, 0};
    std::memcpy(bytes.data, b, 9);
    EXPECT_EQ(sampleAt(bytes, -0.2, 0.5), 255);  // 1.7 x 255
    EXPECT_EQ(sampleAt(bytes, 0.8, 0.5), 178);   // 0.7 x 255 = 178.5
    EXPECT_EQ(sampleAt(bytes, 1.5, 2.5), 0);     // the last row's centre
    image<unsigned char> low(2, 2, 1);
    const unsigned char l[] = {0, 200, 0, 200};
    std::memcpy(low.data, l, 4);
    EXPECT_EQ(sampleAt(low, -0.2, 0.5), 0);  // -0.7 x 200 clamps to 0
}

// A linear ramp in position, which bilinear sampling reproduces exactly.
double ramp(double u, double v) {
    return 2.0 * u + 3.0 * v + 4.5;
}

TEST(WarpImageScaled, FactorOneIsThePlainWarpAndTwoSamplesAtHalfThePosition) {
    Calibration K = plain(Calibration::Frame);
    K.fx = 80.0;
    K.fy = 82.0;
    K.cx = 30.0;
    K.cy = 24.0;
    K.skew = 0.5;
    K.k1 = -0.08;
    K.p1 = 0.002;
    matrix3d H = identity3();
    H(0, 0) = 0.9;
    H(0, 1) = 0.1;
    H(0, 2) = 1.5;
    H(1, 0) = -0.05;
    H(1, 1) = 1.1;
    H(1, 2) = -2.0;
    H(2, 0) = 1e-4;

    auto full = patternImage<unsigned char>(60, 48, 3);
    image<unsigned char> a(40, 30, 3), b(40, 30, 3), c(40, 30, 3);
    ASSERT_TRUE(warpImage(full.get(), &a, H, K));
    ASSERT_TRUE(warpImageScaled(full.get(), &b, H, K, 1));
    ASSERT_TRUE(warpImageScaledFromFullSize(full.get(), &c, H, K, 1));
    EXPECT_TRUE(samePixels(a, b));
    EXPECT_TRUE(samePixels(a, c));

    // Reduced source: pixel (i, j) holds the ramp at its centre.
    image<unsigned char> reduced(30, 24, 1);
    for (uint64_t j = 0; j < 24; ++j)
        for (uint64_t i = 0; i < 30; ++i)
            reduced.row(j)[i] = static_cast<unsigned char>(ramp(i + 0.5, j + 0.5));
    image<unsigned char> t(40, 30, 1);
    ASSERT_TRUE(warpImageScaled(&reduced, &t, H, K, 2));
    const matrix3d M = invertMatrix3x3(H);
    int checked = 0;
    for (uint64_t y = 0; y < 30; ++y)
        for (uint64_t x = 0; x < 40; ++x) {
            const ImagePoint p = K.distortPoint(applyHomography(M, ImagePoint(x + 0.5, y + 0.5)));
            const double u = p.u / 2.0, v = p.v / 2.0;
            if (u < 1.0 || v < 1.0 || u > 29.0 || v > 23.0)
                continue;
            ++checked;
            ASSERT_NEAR(t.row(y)[x], ramp(u, v), 1.0) << x << "," << y;
        }
    EXPECT_GT(checked, 600);

    // From the full-size photo: the same as warping its own reduction.
    image<unsigned char> fromFull(40, 30, 3), fromReduced(40, 30, 3);
    ASSERT_TRUE(warpImageScaledFromFullSize(full.get(), &fromFull, H, K, 3));
    auto third = downsampleImage(full.get(), 3);
    ASSERT_TRUE(warpImageScaled(third.get(), &fromReduced, H, K, 3));
    EXPECT_TRUE(samePixels(fromFull, fromReduced));
    EXPECT_FALSE(warpImageScaledFromFullSize(full.get(), &fromFull, H, K, 49));
    EXPECT_FALSE(warpImageScaledFromFullSize(full.get(), &fromFull, H, K, 0));
    EXPECT_FALSE(warpImageScaled(third.get(), &fromReduced, H, K, 0));
}

TEST(WarpImageByTransforms, MapsTargetCentresWithoutInversion) {
    auto src = patternImage<float>(9, 7, 2);
    // A3 shifts by (2, 1); B3 = 2 I, a scale that the homogeneous division removes.
    matrix4d A = matrix3x3ToMatrix4x4(identity3()), B = matrix3x3ToMatrix4x4(identity3());
    A(0, 2) = 2.0;
    A(1, 2) = 1.0;
    A(0, 3) = 55.0;  // translations are not used
    for (int i = 0; i < 3; ++i)
        B(i, i) = 2.0;
    image<float> dst(9, 7, 2);
    ASSERT_TRUE(warpImageByTransforms(src.get(), &dst, A, B, plain()));
    for (uint64_t y = 0; y < 7; ++y)
        for (uint64_t x = 0; x < 9; ++x)
            for (int c = 0; c < 2; ++c) {
                const float want = (x + 2 < 8 && y + 1 < 6) ? src->row(y + 1)[(x + 2) * 2 + c] : 0.0f;
                ASSERT_EQ(dst.row(y)[x * 2 + c], want) << x << "," << y;
            }
}

// The value of a smooth grey checkerboard at a distortion-free position.
double checker(double u, double v) {
    return 128.0 + 100.0 * std::sin(u * kPi / 24.0) * std::sin(v * kPi / 24.0);
}

// The distortion-free pixel that K distorts onto p, by fixed-point iteration in normalised units.
ImagePoint undistortExactly(const Calibration& K, const ImagePoint& p) {
    const double yd = (p.v - K.cy) / K.fy, xd = (p.u - K.cx - K.skew * yd) / K.fx;
    double x = xd, y = yd;
    for (int i = 0; i < 100; ++i) {
        const double r2 = x * x + y * y;
        const double radial = 1.0 + K.k1 * r2 + K.k2 * r2 * r2;
        x = (xd - 2.0 * K.p1 * x * y - K.p2 * (r2 + 2.0 * x * x)) / radial;
        y = (yd - K.p1 * (r2 + 2.0 * y * y) - 2.0 * K.p2 * x * y) / radial;
    }
    return {K.fx * x + K.skew * y + K.cx, K.fy * y + K.cy};
}

TEST(UndistortImage, RestoresADistortedCheckerboard) {
    Calibration K = plain(Calibration::Frame);
    K.fx = K.fy = 150.0;
    K.cx = 81.0;
    K.cy = 59.0;
    K.k1 = -0.15;
    K.k2 = 0.05;
    K.p1 = 1e-3;
    K.p2 = -5e-4;
    const uint64_t w = 160, h = 120;
    // What a lens with K photographs of the checkerboard.
    image<float> photo(w, h, 1);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            const ImagePoint q = undistortExactly(K, ImagePoint(x + 0.5, y + 0.5));
            photo.row(y)[x] = static_cast<float>(checker(q.u, q.v));
        }
    photo.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    auto flat = undistortImage(&photo, K);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->width, w);
    EXPECT_EQ(flat->channelLayout().intensity, 0);
    double worst = 0.0, distorted = 0.0;
    for (uint64_t y = 10; y < h - 10; ++y)
        for (uint64_t x = 10; x < w - 10; ++x) {
            worst = std::max(worst, std::fabs(flat->row(y)[x] - checker(x + 0.5, y + 0.5)));
            distorted = std::max(distorted, std::fabs(photo.row(y)[x] - checker(x + 0.5, y + 0.5)));
        }
    EXPECT_LT(worst, 1.0);
    EXPECT_GT(distorted, 20.0);

    EXPECT_FALSE(undistortImage<unsigned char>(nullptr, K));
}

matrix4d rotationAboutZ(double degrees) {
    const double a = degrees * kPi / 180.0;
    matrix4d m;
    m(0, 0) = std::cos(a);
    m(0, 1) = -std::sin(a);
    m(1, 0) = std::sin(a);
    m(1, 1) = std::cos(a);
    m(2, 2) = m(3, 3) = 1.0;
    return m;
}

// The 8-bit warps against the same mapping sampled in float (the double interpolation): the
// fixed-point blend and the truncation keep every sample within 1.5 levels of the float value
// (clamped to 0 .. 255 where the first column and row are extrapolated). Each runs at one and at
// four threads with the same bytes; the source is large enough for several bands of rows.
TEST(WarpImage, EightBitWarpsFollowTheDoubleSamplingAtAnyThreadCount) {
    const uint64_t w = 97, h = 61;
    auto bytes = patternImage<unsigned char>(w, h, 3);
    image<float> floats(w, h, 3);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t i = 0; i < w * 3; ++i)
            floats.row(y)[i] = bytes->row(y)[i];
    Calibration K = plain(Calibration::Frame);
    K.width = w;
    K.height = h;
    K.fx = K.fy = 80.0;
    K.cx = 50.0;
    K.cy = 29.0;
    K.k1 = -0.12;
    K.k2 = 0.03;
    K.p1 = 2e-3;
    K.p2 = -1e-3;
    matrix3d H = identity3();
    H(0, 0) = 1.04;
    H(0, 1) = -0.06;
    H(1, 0) = 0.05;
    H(0, 2) = -1.5;
    H(1, 2) = 2.25;
    H(2, 0) = 4e-4;
    Calibration Kt = K;
    Kt.k1 = Kt.k2 = Kt.p1 = Kt.p2 = 0.0;
    Calibration skewed = K;
    skewed.skew = 3.0;
    // Rays beyond r2 = 0.2 reach the frame model's distortion limit.
    Calibration limited = K;
    limited.distortionLimit = 0.2;
    const matrix4d Ts = rotationAboutZ(0.0), Tt = rotationAboutZ(4.0);

    struct Case {
        const char* name;
        std::function<std::unique_ptr<image<unsigned char>>()> bytes;
        std::function<std::unique_ptr<image<float>>()> floats;
    };
    auto warpedBytes = [&](const Calibration& k) {
        std::unique_ptr<image<unsigned char>> out(new image<unsigned char>(w, h, 3));
        warpImage(bytes.get(), out.get(), H, k);
        return out;
    };
    auto warpedFloats = [&](const Calibration& k) {
        std::unique_ptr<image<float>> out(new image<float>(w, h, 3));
        warpImage(&floats, out.get(), H, k);
        return out;
    };
    const std::vector<Case> cases = {
        {"warp", [&] { return warpedBytes(K); }, [&] { return warpedFloats(K); }},
        {"warp without distortion", [&] { return warpedBytes(plain()); },
         [&] { return warpedFloats(plain()); }},
        {"undistort", [&] { return undistortImage(bytes.get(), K); },
         [&] { return undistortImage(&floats, K); }},
        {"undistort with skew", [&] { return undistortImage(bytes.get(), skewed); },
         [&] { return undistortImage(&floats, skewed); }},
        {"reproject", [&] { return reprojectImageParallel(bytes.get(), Ts, Tt, K, Kt); },
         [&] { return reprojectImageParallel(&floats, Ts, Tt, K, Kt); }},
        {"reproject to a skewed target",
         [&] { return reprojectImageParallel(bytes.get(), Ts, Tt, K, skewed); },
         [&] { return reprojectImageParallel(&floats, Ts, Tt, K, skewed); }},
        {"reproject up to the limit",
         [&] { return reprojectImageParallel(bytes.get(), Ts, Tt, limited, Kt); },
         [&] { return reprojectImageParallel(&floats, Ts, Tt, limited, Kt); }},
    };
    const int threads = omp_get_max_threads();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        omp_set_num_threads(1);
        const auto one = c.bytes();
        omp_set_num_threads(4);
        const auto four = c.bytes();
        omp_set_num_threads(threads);
        ASSERT_TRUE(one && four);
        EXPECT_TRUE(samePixels(*one, *four));
        const auto reference = c.floats();
        double worst = 0.0;
        for (uint64_t y = 0; y < h; ++y)
            for (uint64_t i = 0; i < w * 3; ++i) {
                const double want = std::min(255.0, std::max(0.0, double(reference->row(y)[i])));
                worst = std::max(worst, std::fabs(one->row(y)[i] - want));
            }
        EXPECT_LT(worst, 1.5);
    }

    // The frame model's limit is honoured: the pixels are those of the per-pixel path (a
    // negligible target coefficient takes it).
    Calibration full = Kt;
    full.k1 = 1e-300;
    auto fast = reprojectImage(bytes.get(), Ts, Tt, limited, Kt);
    auto slow = reprojectImage(bytes.get(), Ts, Tt, limited, full);
    auto unlimited = reprojectImage(bytes.get(), Ts, Tt, K, Kt);
    EXPECT_TRUE(samePixels(*fast, *slow));
    EXPECT_FALSE(samePixels(*fast, *unlimited));
}

TEST(ReprojectImage, QuarterTurnAboutTheAxisIsARotation) {
    const uint64_t n = 24;
    Calibration K = plain(Calibration::Pinhole);
    K.width = K.height = n;
    K.cx = K.cy = n / 2.0;
    auto src = patternImage<float>(n, n, 2);
    src->setChannelLayout(greyAlpha());
    // Target axes to source axes: (a, b, 1) -> (b, -a, 1), with Ts scaled to show only the
    // rotation is used.
    matrix4d Ts = rotationAboutZ(0.0);
    for (int i = 0; i < 3; ++i)
        Ts(i, i) = 3.0;
    Ts(0, 3) = 5.0;
    const matrix4d Tt = multiplyMatrix4x4(Ts, rotationAboutZ(-90.0));
    auto out = reprojectImage(src.get(), Ts, Tt, K, K);
    auto turned = rotateImage(src.get(), 90);
    ASSERT_TRUE(out && turned);
    EXPECT_EQ(out->width, n);
    EXPECT_EQ(out->channelLayout().alpha, 1);
    // Target column 0 and row n - 1 sample the source's last row and column.
    for (uint64_t y = 0; y + 1 < n; ++y)
        for (uint64_t i = 2; i < n * 2; ++i)
            ASSERT_NEAR(out->row(y)[i], turned->row(y)[i], 1e-3) << i / 2 << "," << y;
}

TEST(ReprojectImage, ParallelEqualsSerialAndRaysBehindTheSourceAreEmpty) {
    Calibration Ks = plain(Calibration::Frame);
    Ks.width = 64;
    Ks.height = 48;
    Ks.fx = Ks.fy = 60.0;
    Ks.cx = 32.0;
    Ks.cy = 24.0;
    Ks.k1 = -0.1;
    Calibration Kt = Ks;
    Kt.width = 50;
    Kt.height = 40;
    Kt.k1 = 0.05;
    Kt.cx = 25.0;
    Kt.cy = 20.0;
    auto src = patternImage<unsigned char>(64, 48, 3);
    const matrix4d Ts = rotationAboutZ(0.0), Tt = rotationAboutZ(7.0);
    auto serial = reprojectImage(src.get(), Ts, Tt, Ks, Kt);
    const int threads = omp_get_max_threads();
    omp_set_num_threads(4);
    auto parallel = reprojectImageParallel(src.get(), Ts, Tt, Ks, Kt);
    omp_set_num_threads(threads);
    ASSERT_TRUE(serial && parallel);
    EXPECT_EQ(serial->width, 50u);
    EXPECT_EQ(serial->height, 40u);
    EXPECT_TRUE(samePixels(*serial, *parallel));

    // A target without distortion skips the fixed-point steps of unprojection, which would
    // change nothing: a negligible coefficient takes the full path to the same pixels.
    Kt.k1 = 0.0;
    auto plain = reprojectImage(src.get(), Ts, Tt, Ks, Kt);
    Kt.k1 = 1e-300;
    auto full = reprojectImage(src.get(), Ts, Tt, Ks, Kt);
    EXPECT_TRUE(samePixels(*plain, *full));
    EXPECT_FALSE(samePixels(*plain, *serial));

    // Turned half round about y, every target ray points behind the source camera.
    matrix4d back;
    back(0, 0) = -1.0;
    back(1, 1) = 1.0;
    back(2, 2) = -1.0;
    back(3, 3) = 1.0;
    auto behind = reprojectImage(src.get(), Ts, back, Ks, Kt);
    ASSERT_TRUE(behind);
    for (uint64_t i = 0; i < 50 * 40 * 3; ++i)
        ASSERT_EQ(behind->data[i], 0) << i;
    EXPECT_FALSE(reprojectImage<unsigned char>(nullptr, Ts, Tt, Ks, Kt));
    EXPECT_FALSE(reprojectImageParallel<unsigned short>(nullptr, Ts, Tt, Ks, Kt));
}

}  // namespace

namespace {

// Every instruction-set level warps, undistorts and reprojects to the same bits: the row kernels
// have a baseline and an AVX2 form, and float images show any difference in their positions.
TEST(WarpImageFeatureLevels, EveryLevelGivesTheSameBits) {
    const uint64_t w = 83, h = 57;  // widths that leave a remainder after the vector steps
    auto src = patternImage<float>(w, h, 3);
    for (uint64_t i = 0; i < w * h * 3; i += 13)
        src->data[i] += 0.37f;
    Calibration K = plain(Calibration::Frame);
    K.width = w;
    K.height = h;
    K.fx = K.fy = 70.0;
    K.cx = 41.3;
    K.cy = 28.6;
    K.k1 = -0.11;
    K.k2 = 0.02;
    K.p1 = 1.5e-3;
    K.p2 = -8e-4;
    Calibration skewed = K;
    skewed.skew = 0.8;  // takes the per-pixel distortion path
    Calibration pinhole = plain(Calibration::Pinhole);
    pinhole.width = w;
    pinhole.height = h;
    pinhole.cx = 40.0;
    pinhole.cy = 29.0;
    matrix3d H = identity3();
    H(0, 1) = 0.05;
    H(1, 0) = -0.04;
    H(2, 0) = 1e-4;
    H(0, 2) = 1.7;
    const matrix4d Ts = rotationAboutZ(0.0), Tt = rotationAboutZ(5.0);
    auto run = [&] {
        std::vector<std::unique_ptr<image<float>>> out;
        out.push_back(std::make_unique<image<float>>(w, h, 3));
        EXPECT_TRUE(warpImage(src.get(), out.back().get(), H, K));
        out.push_back(undistortImage(src.get(), K));
        out.push_back(undistortImage(src.get(), skewed));
        out.push_back(reprojectImage(src.get(), Ts, Tt, K, pinhole));
        out.push_back(reprojectImage(src.get(), Ts, Tt, pinhole, pinhole));
        return out;
    };
    const auto reference = run();
    for (const cpu_levels::Level& level : cpu_levels::levelsOfThisProcessor()) {
        const cpu_levels::LimitFeatures limit(level.mask);
        const auto got = run();
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(reference[i] && got[i]) << i;
            EXPECT_TRUE(samePixels(*reference[i], *got[i])) << level.name << ", image " << i;
        }
    }
}

}  // namespace
