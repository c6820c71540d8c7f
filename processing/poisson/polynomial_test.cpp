/*
 * Tests polynomials and piecewise polynomials against hand-worked values, numerical integration
 * and differentiation, and identities such as shifting forth and back. Several tests start from
 * the B-splines of radius 0.5, whose knots are multiples of one half and so exact in binary, which
 * lets starts be compared for equality. The helpers quadratic and piece build other inputs from
 * coefficients, lowest power first. Exact comparisons also serve where the order of the additions
 * is itself under test; tolerances cover results that may round.
 */
#include "processing/poisson/polynomial.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace poisson6 {
namespace {

Polynomial<2> quadratic(double c0, double c1, double c2) {
    Polynomial<2> p;
    p.coefficients[0] = c0;
    p.coefficients[1] = c1;
    p.coefficients[2] = c2;
    return p;
}

PolynomialPiece<2> piece(double c0, double c1, double c2, double start) {
    PolynomialPiece<2> result;
    result.polynomial = quadratic(c0, c1, c2);
    result.start = start;
    return result;
}

// Point values of the piecewise polynomials: a piece counts strictly after its start.
TEST(PiecewisePolynomialTest, ValuesAtKnownPoints) {
    // The box is a piece +1 from -0.5 and a piece -1 from 0.5. At t = 0.5 the second does not
    // count yet, so the value is 1; at t = -0.5 not even the first counts, so it is 0.
    const auto box = PiecewisePolynomial<0>::box(0.5);
    const auto hat = PiecewisePolynomial<1>::bSpline(0.5);
    const auto spline = PiecewisePolynomial<2>::bSpline(0.5);
    const PiecewisePolynomial<2> empty;
    struct Case {
        const char* name;
        std::function<double(double)> function;
        double t;
        double expected;
    };
    // The expected values follow from the closed forms, for example (-1 + 1.5)^2 / 2 = 0.125 for
    // the spline at -1. At 1.6 all four pieces are active and must cancel, which is where rounding
    // could leave a remainder.
    const Case cases[] = {
        {"box at its end", [&](double t) { return box(t); }, 0.5, 1.0},
        {"box at its start", [&](double t) { return box(t); }, -0.5, 0.0},
        {"box inside", [&](double t) { return box(t); }, 0.0, 1.0},
        {"box beyond", [&](double t) { return box(t); }, 0.75, 0.0},
        {"empty", [&](double t) { return empty(t); }, 0.3, 0.0},
        {"hat centre", [&](double t) { return hat(t); }, 0.0, 1.0},
        {"hat left", [&](double t) { return hat(t); }, -0.25, 0.75},
        {"hat right", [&](double t) { return hat(t); }, 0.5, 0.5},
        {"hat end", [&](double t) { return hat(t); }, 1.0, 0.0},
        {"spline centre", [&](double t) { return spline(t); }, 0.0, 0.75},
        {"spline -0.5", [&](double t) { return spline(t); }, -0.5, 0.5},
        {"spline +0.5", [&](double t) { return spline(t); }, 0.5, 0.5},
        {"spline -1", [&](double t) { return spline(t); }, -1.0, 0.125},
        {"spline +1", [&](double t) { return spline(t); }, 1.0, 0.125},
        {"spline outside", [&](double t) { return spline(t); }, 1.6, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.function(c.t), c.expected, 1e-15) << c.name;
    }
}

TEST(PiecewisePolynomialTest, BSplinePieces) {
    const auto hat = PiecewisePolynomial<1>::bSpline(0.5);
    // Averaging the box yields starts -1, 0, 0 and 1, and the equal pair merges into one piece.
    // The next averaging turns these three into six starts, of which four differ.
    ASSERT_EQ(hat.size(), 3u);
    const double hatStarts[3] = {-1, 0, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(hat[i].start, hatStarts[i]);
    }
    const auto spline = PiecewisePolynomial<2>::bSpline(0.5);
    ASSERT_EQ(spline.size(), 4u);
    const double starts[4] = {-1.5, -0.5, 0.5, 1.5};
    // Running sums (t + 1.5)^2 / 2, 3/4 - t^2, (t - 1.5)^2 / 2, 0.
    const Polynomial<2> sums[4] = {quadratic(1.125, 1.5, 0.5), quadratic(0.75, 0, -1),
                                   quadratic(1.125, -1.5, 0.5), quadratic(0, 0, 0)};
    // Each piece stores only the change at its start, so the polynomial in force on an interval is
    // the sum of all pieces up to there. The last sum must vanish because the spline is 0 beyond
    // 1.5.
    Polynomial<2> running;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(spline[i].start, starts[i]);
        running += spline[i].polynomial;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(running.coefficients[k], sums[i].coefficients[k], 1e-15) << i << " " << k;
        }
    }
}

TEST(PiecewisePolynomialTest, SetMergesEqualStartsAndSorts) {
    PiecewisePolynomial<2> p;
    // With n = 0 the call returns before it copies, so a null list is allowed and no storage is
    // held.
    p.set(nullptr, 0);
    EXPECT_EQ(p.size(), 0u);
    EXPECT_EQ(p.data(), nullptr);

    // Reversed input with two equal starts.
    const PolynomialPiece<2> list[4] = {piece(1, 0, 0, 2.0), piece(0, 1, 0, 1.0), piece(0, 0, 1, 1.0),
                                        piece(4, 0, 0, -3.0)};
    p.set(list, 4);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].start, -3.0);
    EXPECT_EQ(p[1].start, 1.0);
    EXPECT_EQ(p[2].start, 2.0);
    EXPECT_EQ(p[1].polynomial.coefficients[0], 0.0);
    EXPECT_EQ(p[1].polynomial.coefficients[1], 1.0);
    EXPECT_EQ(p[1].polynomial.coefficients[2], 1.0);
    // The pieces at -3 and 1 count, giving 4 + 1.5 + 2.25 = 7.75; the one at 2 does not start
    // before 1.5.
    EXPECT_EQ(p(1.5), 4 + 1.5 + 2.25);
}

TEST(PiecewisePolynomialTest, SetSumsEqualStartsInInputOrder) {
    // Sums of 1e16, -1e16 and small numbers depend on their order: pieces of equal start must
    // merge in input order, whatever the sort does with equal keys.
    std::mt19937 random(7);
    // Doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16. The order 1e16, 1, -1e16
    // therefore sums to 0, while 1e16, -1e16, 1 sums to 1.
    const double values[5] = {1e16, -1e16, 1, 3, 0.5};
    std::vector<PolynomialPiece<2>> list;
    double expected[3] = {0, 0, 0};
    for (int i = 0; i < 200; ++i) {
        const int start = static_cast<int>(random() % 3);
        const double value = values[random() % 5];
        list.push_back(piece(value, 0, 0, start));
        // Accumulating while the list is built gives the sum in input order, which the merged
        // piece must match bit for bit apart from the sign of a zero.
        expected[start] += value;
    }
    PiecewisePolynomial<2> p;
    p.set(list.data(), list.size());
    ASSERT_EQ(p.size(), 3u);
    for (int start = 0; start < 3; ++start) {
        EXPECT_EQ(p[start].start, start);
        EXPECT_EQ(p[start].polynomial.coefficients[0], expected[start]) << start;
    }
}

TEST(PiecewisePolynomialTest, CopiesOwnTheirPieces) {
    auto a = PiecewisePolynomial<2>::bSpline(0.5);
    PiecewisePolynomial<2> b = a;
    // Doubling a after the copy would also change b if the two shared their block.
    a *= 2;
    EXPECT_EQ(b(0.0), 0.75);
    EXPECT_EQ(a(0.0), 1.5);
    PiecewisePolynomial<2> c = std::move(a);
    // The move constructor swaps with an empty object, so the source is left with no pieces.
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(c(0.0), 1.5);
    b = c;
    EXPECT_EQ(b(0.0), 1.5);
    // Growing from 4 to 6 keeps the first four pieces and leaves the last two uninitialised, so
    // only index 3, the last old one, is read.
    b.reset(6);
    ASSERT_EQ(b.size(), 6u);
    EXPECT_EQ(b[3].start, 1.5);
}

TEST(PiecewisePolynomialTest, FailedAllocationLeavesItEmpty) {
    auto p = PiecewisePolynomial<2>::bSpline(0.5);
    // The smallest count whose size in bytes no longer fits. With 32-byte pieces and 64-bit sizes
    // it is 2^59, whose product 2^64 would wrap to 0 and look like a tiny request.
    const std::size_t tooMany = SIZE_MAX / sizeof(PolynomialPiece<2>) + 1;
    try {
        p.resize(tooMany);
        FAIL() << "no exception";
    } catch (const std::bad_alloc& error) {
        EXPECT_STREQ(error.what(), "bad allocation");
    }
    // resize releases the old pieces before it allocates, so they are gone after a failure and the
    // object acts as the zero function.
    EXPECT_EQ(p.size(), 0u);
    EXPECT_EQ(p(0.0), 0.0);

    // The object is filled again so that reset has pieces to lose when it fails.
    p = PiecewisePolynomial<2>::bSpline(0.5);
    EXPECT_THROW(p.reset(tooMany), BadAllocation);
    EXPECT_EQ(p.size(), 0u);
}

TEST(PiecewisePolynomialTest, MovingAverageIsTheMeanOverTheWindow) {
    const auto spline = PiecewisePolynomial<2>::bSpline(0.5);
    // With r = 0.3 the eight starts, each knot minus and plus r, all differ. This covers the case
    // without merging, which the B-splines of radius 0.5 do not reach.
    const double r = 0.3;
    const auto averaged = spline.movingAverage(r);
    for (double t = -2.0; t <= 2.0; t += 0.125) {
        // Simpson's rule over the window, split at the knots, is exact for the quadratic pieces.
        double sum = 0;
        // The step h is 0.001, and each turn of the loop covers two steps with the weights 1, 4,
        // 1, so 300 panels span the window of width 0.6.
        const int steps = 600;
        const double h = 2 * r / steps;
        for (int s = 0; s < steps; s += 2) {
            const double a = t - r + s * h;
            sum += h / 3 * (spline(a) + 4 * spline(a + h) + spline(a + 2 * h));
        }
        EXPECT_NEAR(averaged(t), sum / (2 * r), 2e-4) << t;
    }
}

TEST(PiecewisePolynomialTest, ScaleShiftAndDerivative) {
    const auto spline = PiecewisePolynomial<2>::bSpline(0.5);
    // The shift is applied last and so undone first in the expected argument, (t - 0.375) / 0.25.
    // The support from -1.5 to 1.5 becomes 0 to 0.75.
    const auto moved = spline.scale(0.25).shift(0.375);
    const auto slope = spline.derivative();
    const auto wide = spline.widen();
    for (double t = -2; t <= 2; t += 0.0625) {
        EXPECT_NEAR(moved(t), spline((t - 0.375) / 0.25), 1e-12) << t;
        EXPECT_NEAR(wide(t), spline(t), 1e-15) << t;
        const double h = 1e-6;
        // The expression is 0 at the half-integers, where the knots lie: for t = 0.5, round(1.0)
        // is 1 and 0.5 - 1 + 0.5 = 0. A central difference there would straddle two pieces.
        if (std::fabs(t - std::round(t + 0.5) + 0.5) > 1e-3) {  // away from the knots
            EXPECT_NEAR(slope(t), (spline(t + h) - spline(t - h)) / (2 * h), 1e-6) << t;
        }
    }
    EXPECT_EQ((spline * 4.0)(0.0), 3.0);
    EXPECT_EQ((spline / 4.0)(0.0), 0.1875);
}

TEST(PolynomialTest, Operations) {
    const Polynomial<2> p = quadratic(1, -2, 3);
    EXPECT_EQ(p(2.0), 1 - 4 + 12);
    EXPECT_EQ(p.integral(0.7, 0.7), 0.0);
    EXPECT_DOUBLE_EQ(p.integral(0, 1), 1 - 2.0 / 2 + 3.0 / 3);
    EXPECT_DOUBLE_EQ(p.integral(-1, 2), p.antiderivative()(2.0) - p.antiderivative()(-1.0));
    // An infinite bound stands in for each of its powers instead of overflowing them.
    EXPECT_NEAR(quadratic(1, -0.5, 0.25).integral(-DBL_MAX, 0) / DBL_MAX, 1 - 0.25 + 0.25 / 3, 1e-15);
    // Each power is replaced by the bound, so the terms are c0, c1 / 2 and c2 / 3 times DBL_MAX.
    // Coefficients of at most 1 in magnitude keep the sum from overflowing.
    EXPECT_NEAR(quadratic(1, -0.5, 0.25).integral(0, DBL_MAX) / DBL_MAX, 1 - 0.25 + 0.25 / 3, 1e-15);

    // p(t - 1) is 6 - 8t + 3t^2, so the sum is 7 - 10t + 6t^2 with a zero cubic term, and its
    // derivative starts with -10 and 12.
    const Polynomial<3> cubic = p.widen() + p.widen().shift(1);
    const Polynomial<2> d = cubic.derivative();
    EXPECT_EQ(d.coefficients[0], cubic.coefficients[1]);
    EXPECT_EQ(d.coefficients[1], 2 * cubic.coefficients[2]);

    const Polynomial<4> square = p * p;
    for (double t : {-1.5, 0.0, 0.3, 2.0}) {
        EXPECT_NEAR(square(t), p(t) * p(t), 1e-12);
        EXPECT_NEAR(p.shift(0.75)(t), p(t - 0.75), 1e-12);
        EXPECT_NEAR(p.scale(2.5)(t), p(t / 2.5), 1e-12);
        EXPECT_NEAR((p - 0.5)(t), p(t) - 0.5, 1e-15);
    }

    // Round trips return the coefficients up to rounding.
    const Polynomial<3> shifted = cubic.shift(0.37).shift(-0.37);
    // The second call divides coefficient k by (1/3)^k, undoing the division by 3^k; one third is
    // not exact in binary, hence the tolerance.
    const Polynomial<2> scaled = p.scale(3.0).scale(1.0 / 3.0);
    for (int k = 0; k <= 3; ++k) {
        EXPECT_NEAR(shifted.coefficients[k], cubic.coefficients[k], 1e-12);
    }
    for (int k = 0; k <= 2; ++k) {
        EXPECT_NEAR(scaled.coefficients[k], p.coefficients[k], 1e-12);
    }
}

TEST(PolynomialTest, Roots) {
    double out[2];
    EXPECT_EQ(quadratic(1, 0, 1).roots(0, 1e-10, out), 0);  // t^2 + 1
    // The target is subtracted from the constant term, so this solves t^2 - 1 = 0. The roots are
    // expected in ascending order.
    ASSERT_EQ(quadratic(0, 0, 1).roots(1, 1e-10, out), 2);  // t^2 = 1
    EXPECT_EQ(out[0], -1.0);
    EXPECT_EQ(out[1], 1.0);
    // A pair whose imaginary part lies within eps counts as real.
    EXPECT_EQ(quadratic(1e-12, 0, 1).roots(0, 1e-3, out), 2);
}

}  // namespace
}  // namespace poisson6
