/*
 * Holds the scalar and SSE2 kernels against each other and against plain loops, then checks the
 * public functions on strides, negative increments and arguments that must do nothing. Dot
 * products are compared bit for bit between the two forms, because their common summation order is
 * a promise callers rely on; against the extended-precision reference only a tolerance applies.
 * The comparisons of the two forms are skipped when the SSE2 kernels are unavailable. The
 * remaining tests run on whichever path the public functions choose.
 */
#include "numerics/vector_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<double> randomVector(std::mt19937& rng, int n) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& e : v)
        e = dist(rng);
    return v;
}

// Comparing bits is stricter than ==, which treats 0.0 and -0.0 as equal. memcpy reads the
// representation without breaking the aliasing rules.
std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

long double referenceDot(int n, const double* x, const double* y) {
    long double s = 0;
    for (int i = 0; i < n; ++i)
        s += static_cast<long double>(x[i]) * y[i];
    return s;
}

// Every length up to a few unrolled blocks, with x and y placed on the same and
// on different 16-byte boundaries, so each peel and tail of both paths runs.
TEST(VectorKernels, Sse2AndScalarPathsAgree) {
    if (!vector_kernels_detail::haveSse2Kernels())
        GTEST_SKIP() << "processor without SSE2";
    std::mt19937 rng(7);
    // The alignment puts offset 0 on a 16-byte boundary and offset 1 eight bytes past it. The
    // largest use is 1 + 40 elements, which fits in 48.
    alignas(16) double xs[48];
    alignas(16) double ys[48];
    for (int xOffset = 0; xOffset < 2; ++xOffset) {
        for (int yOffset = 0; yOffset < 2; ++yOffset) {
            // n = 0 is included and must leave y as it is; n = 23 passes through the 16-block, the
            // 4-block and the single-element tail in one call.
            for (int n = 0; n <= 40; ++n) {
                SCOPED_TRACE("n=" + std::to_string(n) + " x+" + std::to_string(xOffset) + " y+" +
                             std::to_string(yOffset));
                const std::vector<double> x = randomVector(rng, n), y = randomVector(rng, n);
                double* px = xs + xOffset;
                double* py = ys + yOffset;
                std::copy(x.begin(), x.end(), px);

                const long double ref = referenceDot(n, x.data(), y.data());
                std::copy(y.begin(), y.end(), py);
                const double sse = vector_kernels_detail::dotSse2(n, px, py);
                const double scalar = vector_kernels_detail::dotUnrolled(n, px, py);
                const double api = vectorDot(n, px, 1, py, 1);
                // The allowance grows with n because each further term, at most 1 in size, can add
                // its own rounding error.
                EXPECT_NEAR(sse, static_cast<double>(ref), 1e-14 * (n + 1));
                EXPECT_NEAR(scalar, static_cast<double>(ref), 1e-14 * (n + 1));
                // Both pointers are 8-byte aligned and the processor has SSE2, so vectorDot is
                // expected to take the SSE2 path.
                EXPECT_EQ(api, sse);
                EXPECT_EQ(bitsOf(sse), bitsOf(scalar));

                // axpy is element-wise, so both paths must match a plain loop exactly.
                std::vector<double> expected(y);
                for (int i = 0; i < n; ++i)
                    expected[i] += 0.75 * x[i];
                vector_kernels_detail::axpySse2(n, 0.75, px, py);
                EXPECT_EQ(std::vector<double>(py, py + n), expected);
                // axpy updates y in place, so it is restored before each of the next two variants
                // runs.
                std::copy(y.begin(), y.end(), py);
                vector_kernels_detail::axpyUnrolled(n, 0.75, px, py);
                EXPECT_EQ(std::vector<double>(py, py + n), expected);
                std::copy(y.begin(), y.end(), py);
                vectorAxpy(n, 0.75, px, 1, py, 1);
                EXPECT_EQ(std::vector<double>(py, py + n), expected);
            }
        }
    }
}

// The two forms of the dot product give the same bits on values whose sums depend on their order:
// cancelling magnitudes, denormals, infinities and NaN, at every length and start.
TEST(VectorKernels, Sse2AndScalarDotsGiveTheSameBitsOnHardValues) {
    if (!vector_kernels_detail::haveSse2Kernels())
        GTEST_SKIP() << "processor without SSE2";
    const double inf = std::numeric_limits<double>::infinity();
    // The first ten entries are finite and the infinities and NaN come after them, so the choice
    // of kinds below depends on this order.
    const double hard[] = {1e308, -1e308, 1.0, -1.0, 1e-16, 3.0e-310, -4.9e-324, 0.1, -0.0, 0.0,
                           inf,   -inf,   std::numeric_limits<double>::quiet_NaN(), 2.5, 1e16, -1e16};
    std::mt19937 rng(11);
    std::vector<double> x(70), y(70);
    for (int trial = 0; trial < 200; ++trial) {
        // Most trials without the special values, so that finite sums are compared too.
        const int kinds = trial % 4 == 0 ? 16 : 10;
        for (std::size_t i = 0; i < x.size(); ++i) {
            // The factor is one of 1.0, 1.125, ..., 1.75, which varies the magnitudes; 1.75 ·
            // 1e308 is still finite, so x itself does not overflow.
            x[i] = hard[rng() % kinds] * (1.0 + (rng() % 7) * 0.125);
            y[i] = hard[rng() % kinds];
        }
        for (int start = 0; start < 3; ++start)
            for (int n = 0; n + start <= 67; n += 1 + trial % 5) {
                const double sse = vector_kernels_detail::dotSse2(n, x.data() + start, y.data() + start);
                const double scalar = vector_kernels_detail::dotUnrolled(n, x.data() + start, y.data() + start);
                // A NaN's payload and sign follow the compiler's operand order, which it may swap
                // in a sum: only NaN-ness is part of the result.
                if (!(std::isnan(sse) && std::isnan(scalar))) {
                    // ASSERT ends the test at the first mismatch, so that one wrong summation
                    // order does not produce thousands of messages.
                    ASSERT_EQ(bitsOf(sse), bitsOf(scalar)) << "trial " << trial << " n " << n << " start " << start;
                }
            }
    }
}

// With n = 1 the four-element loop is not entered and the tail does all the work. The product 3 ·
// -2.5 = -7.5 is exact, so equality can be demanded.
TEST(VectorKernels, OneElementDotOnEitherBoundary) {
    alignas(16) double xs[2] = {3.0, 3.0};
    alignas(16) double ys[2] = {-2.5, -2.5};
    EXPECT_EQ(vectorDot(1, xs, 1, ys, 1), -7.5);
    EXPECT_EQ(vectorDot(1, xs + 1, 1, ys, 1), -7.5);
    EXPECT_EQ(vectorDot(1, xs + 1, 1, ys + 1, 1), -7.5);
}

// n = 7 with increment 2 must reach elements 0, 2, ..., 12 and nothing else.
TEST(VectorKernels, IncrementTwoTouchesEveryOtherElement) {
    // Seven elements with increment 2 end at index 12, so 13 to 15 catch a write past the end and
    // the odd indices catch one in between.
    constexpr int kSize = 16;
    // run calls the operation on the whole arrays. expect gets one touched pair with its original
    // values and writes what should be there afterwards; elements it leaves alone must stay
    // unchanged.
    struct Case {
        const char* name;
        std::function<void(double*, double*)> run;
        std::function<void(double&, double&, double, double)> expect;  // on a touched pair
    };
    // The dot case writes here through a captured reference, since run returns nothing.
    double dot = 0.0;
    const std::vector<Case> cases = {
        {"scale", [](double* x, double*) { vectorScale(7, 2.0, x, 2); },
         [](double& ex, double&, double x, double) { ex = 2.0 * x; }},
        {"axpy", [](double* x, double* y) { vectorAxpy(7, 3.0, x, 2, y, 2); },
         [](double&, double& ey, double x, double y) { ey = 3.0 * x + y; }},
        {"copy", [](double* x, double* y) { vectorCopy(7, x, 2, y, 2); },
         [](double&, double& ey, double x, double) { ey = x; }},
        {"swap", [](double* x, double* y) { vectorSwap(7, x, 2, y, 2); },
         [](double& ex, double& ey, double x, double y) {
             ex = y;
             ey = x;
         }},
        {"dot", [&dot](double* x, double* y) { dot = vectorDot(7, x, 2, y, 2); },
         [](double&, double&, double, double) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double x[kSize], y[kSize];
        for (int i = 0; i < kSize; ++i) {
            // x holds 1 to 16 and y holds 100 to 115, all distinct, so an element taken from the
            // wrong place shows up.
            x[i] = 1.0 + i;
            y[i] = 100.0 + i;
        }
        double ex[kSize], ey[kSize];
        std::copy(x, x + kSize, ex);
        std::copy(y, y + kSize, ey);
        double expectedDot = 0.0;
        for (int i = 0; i <= 12; i += 2) {
            // This has to happen before run, while x and y still hold their original values.
            c.expect(ex[i], ey[i], x[i], y[i]);
            expectedDot += x[i] * y[i];
        }
        c.run(x, y);
        for (int i = 0; i < kSize; ++i) {
            EXPECT_EQ(x[i], ex[i]) << "x[" << i << "]";
            EXPECT_EQ(y[i], ey[i]) << "y[" << i << "]";
        }
        if (std::string(c.name) == "dot") {
            // Exact equality is sound because all products and sums are small integers: 1·100 +
            // 3·102 + ... + 13·112 = 5306.
            EXPECT_EQ(dot, expectedDot);
        }
    }
}

// A negative increment walks the vector from its far end.
TEST(VectorKernels, NegativeIncrementsWalkBackwards) {
    const double x[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

    double reversed[9] = {};
    // The source starts at index 8 and moves down, while the destination moves up.
    vectorCopy(9, x, -1, reversed, 1);
    EXPECT_EQ(std::vector<double>(reversed, reversed + 9), (std::vector<double>{9, 8, 7, 6, 5, 4, 3, 2, 1}));

    // Elements 0, 2, 4 of x walked backwards: 5, 3, 1 against 1, 10, 100.
    const double y[3] = {1, 10, 100};
    EXPECT_EQ(vectorDot(3, x, -2, y, 1), 5 * 1 + 3 * 10 + 1 * 100);

    double z[5] = {0, 0, 0, 0, 0};
    // Here the destination is the one walked backwards: x[0] = 1 is added to z[4] and x[4] = 5 to
    // z[0].
    vectorAxpy(5, 1.0, x, 1, z, -1);
    EXPECT_EQ(std::vector<double>(z, z + 5), (std::vector<double>{5, 4, 3, 2, 1}));

    double a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {10, 20, 30, 40, 50, 60};
    // a[0] is exchanged with b[5], a[1] with b[4] and so on, so each array receives the other
    // reversed.
    vectorSwap(6, a, 1, b, -1);
    EXPECT_EQ(std::vector<double>(a, a + 6), (std::vector<double>{60, 50, 40, 30, 20, 10}));
    EXPECT_EQ(std::vector<double>(b, b + 6), (std::vector<double>{6, 5, 4, 3, 2, 1}));
}

TEST(VectorKernels, DegenerateArgumentsLeaveMemoryAlone) {
    // NaN acts as a tripwire: if any element of x were added or copied, y would hold a NaN, which
    // compares unequal even to itself.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double x[4] = {nan, nan, nan, nan};
    double y[4] = {1, 2, 3, 4};
    const std::vector<double> original(y, y + 4);

    vectorAxpy(4, 0.0, x, 1, y, 1);  // alpha = 0 must not even read x
    vectorAxpy(0, 2.0, x, 1, y, 1);
    vectorAxpy(-3, 2.0, x, 1, y, 1);
    // Increments of 0 and -1 must be refused: a scaling by 5 of any element would show in y.
    vectorScale(4, 5.0, y, 0);
    vectorScale(4, 5.0, y, -1);
    vectorScale(0, 5.0, y, 1);
    vectorCopy(0, x, 1, y, 1);
    // If the zero count were ignored, the 1 at the front of y would change places with the 3.
    vectorSwap(0, y, 1, y + 2, 1);
    EXPECT_EQ(std::vector<double>(y, y + 4), original);
    EXPECT_EQ(vectorDot(0, x, 1, x, 1), 0.0);
    EXPECT_EQ(vectorDot(-1, x, 1, x, 1), 0.0);
}

}  // namespace
