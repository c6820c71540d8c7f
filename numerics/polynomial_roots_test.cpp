/*
 * Tests the root finders mainly through one table of polynomials with known roots. Each row names
 * a finder, its input and the expected result; runFinder makes the call, and the loop checks the
 * returned count, the roots and the slots that should be untouched. The small helpers turn lists
 * of roots into the coefficient layouts that the finders take. Separate tests cover cubics with
 * double roots, null arguments and polynomial evaluation.
 */
#include "numerics/polynomial_roots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Lets one table drive functions whose parameters differ; runFinder maps each value to its call.
enum class Finder { Quadratic, Cubic, SolveCubic, Quartic, Sturm, SturmReal };

// Coefficients of the monic polynomial with the given roots, leading first.
std::vector<double> expand(const std::vector<double>& roots) {
    std::vector<double> c = {1.0};
    for (double r : roots) {
        std::vector<double> next(c.size() + 1, 0.0);
        // Multiplies by (x - r): c[i] keeps its place as the product with x, and -r c[i] lands one
        // power lower. Roots 1 and 2 take {1} to {1, -1} and then to {1, -3, 2}.
        for (size_t i = 0; i < c.size(); ++i) {
            next[i] += c[i];
            next[i + 1] -= r * c[i];
        }
        c = next;
    }
    return c;
}

// The Sturm finders read the constant term first, the reverse of what expand returns.
std::vector<double> lowestFirst(std::vector<double> c) {
    std::reverse(c.begin(), c.end());
    return c;
}

// Gives the monic layouts, in which the leading 1 is implied; the input must not be empty.
std::vector<double> dropLeading(std::vector<double> c) {
    c.erase(c.begin());
    return c;
}

struct Case {
    const char* name;
    Finder finder;
    std::vector<double> coefficients;
    int kind;  // kind or count, as the finder takes it
    // The expected return value, which can differ from roots.size(): the zero polynomial returns
    // -1 but still has one slot to compare.
    int count;
    std::vector<double> roots;
    // True when the order of the roots is part of what is checked; otherwise both lists are sorted
    // before comparing.
    bool ordered;
    // Zero asks for exact equality, used where the arithmetic of the row comes out exact.
    double tolerance;  // relative to max(1, |root|)
};

// The quadratic takes its two coefficients directly, so kind is unused there. For the other
// finders it is passed on as the kind or count argument.
int runFinder(const Case& c, double* out) {
    const double* k = c.coefficients.data();
    switch (c.finder) {
        case Finder::Quadratic:
            return quadraticRoots(k[0], k[1], out);
        case Finder::Cubic:
            return cubicRoots(k, c.kind, out);
        case Finder::SolveCubic:
            return solveCubic(k, c.kind, out);
        case Finder::Quartic:
            return polynomialRoots(k, c.kind, out);
        case Finder::Sturm:
            return sturmRoots(k, c.kind, out);
        case Finder::SturmReal:
            return sturmRealRoots(k, c.kind, out);
    }
    // Matches no expected count in the table, so a Finder value without a case fails the test.
    return -99;
}

TEST(PolynomialRoots, KnownRoots) {
    const std::vector<double> kCubic = {-1, 0.5, 4};
    const std::vector<double> kQuartic = {1, -2, 3, 5};
    const std::vector<double> kSextic = {7, -3, 0.5, 4, -1, 2};
    // sturmRoots returns ascending roots, so the expected list is sorted while the input list need
    // not be.
    const std::vector<double> kSexticSorted = {-3, -1, 0.5, 2, 4, 7};
    const std::vector<double> kDecic = {-0.9, -0.5, -0.2, 0.1, 0.3, 0.45, 0.6, 0.75, 1.2, 2};
    // clang-format off
    const std::vector<Case> cases = {
        // x^2 + a x + b
        {"quadratic two", Finder::Quadratic, {-3, 2}, 0, 2, {2, 1}, true, 0},
        {"quadratic double root", Finder::Quadratic, {-2, 1}, 0, 1, {1}, true, 0},
        {"quadratic none", Finder::Quadratic, {0, 1}, 0, 0, {}, true, 0},

        // Three real roots come in the order of the trigonometric form, not sorted.
        {"cubic three real", Finder::Cubic, dropLeading(expand({1, 2, 3})), 3, 3, {1, 3, 2}, true, 1e-14},
        {"cubic with leading 2", Finder::Cubic, {2, -12, 22, -12}, 4, 3, {1, 3, 2}, true, 1e-14},
        {"cubic triple root", Finder::Cubic, dropLeading(expand({2, 2, 2})), 3, 3, {2, 2, 2}, true, 1e-14},
        {"cubic one real (Cardano)", Finder::Cubic, {1, 0, 1, 2}, 4, 1, {-1}, true, 1e-9},
        {"cubic falls back to quadratic", Finder::Cubic, {0, 1, -3, 2}, 4, 2, {1, 2}, false, 1e-14},
        // Both roots keep their digits; a cancelling formula misses by a third.
        {"cubic fallback, wide quadratic", Finder::Cubic, {0, 1, -1e8, 1}, 4, 2, {1e8, 1e-8}, false, 1e-12},
        {"cubic fallback, double root", Finder::Cubic, {0, 1, -4, 4}, 4, 1, {2}, true, 0},
        {"cubic falls back to linear", Finder::Cubic, {0, 0, 2, -4}, 4, 1, {2}, true, 0},
        {"cubic nonzero constant", Finder::Cubic, {0, 0, 0, 5}, 4, 0, {}, true, 0},
        {"cubic zero polynomial", Finder::Cubic, {0, 0, 0, 0}, 4, -1, {0}, true, 0},
        {"cubic unknown kind", Finder::Cubic, {1, 2, 3, 4, 5}, 5, 0, {}, true, 0},
        {"solveCubic count 4", Finder::SolveCubic, expand(kCubic), 4, 3, kCubic, false, 1e-13},
        {"solveCubic count 3", Finder::SolveCubic, dropLeading(expand(kCubic)), 3, 3, kCubic, false, 1e-13},

        {"quartic Ferrari four real", Finder::Quartic, expand(kQuartic), 5, 4, kQuartic, false, 1e-9},
        {"quartic monic", Finder::Quartic, dropLeading(expand(kQuartic)), 4, 4, kQuartic, false, 1e-9},
        // (x - 1)(x + 3)(x^2 + x + 2)
        {"quartic Ferrari two real", Finder::Quartic, {1, 3, 1, 1, -6}, 5, 2, {1, -3}, false, 1e-9},
        // (x^2 + 1)(x^2 + 2x + 5)
        {"quartic no real", Finder::Quartic, {1, 2, 6, 2, 5}, 5, 0, {}, true, 0},
        {"quartic biquadratic", Finder::Quartic, {0, -5, 0, 4}, 4, 4, {1, -1, 2, -2}, false, 1e-14},
        {"quartic biquadratic double roots", Finder::Quartic, {0, -2, 0, 1}, 4, 2, {1, -1}, true, 0},
        // Zero constant term: the cubic factor's roots, then 0.
        {"quartic zero constant", Finder::Quartic, {0, -7, 6, 0}, 4, 4, {-3, 2, 1, 0}, true, 1e-14},
        {"quartic zero leading", Finder::Quartic, {0, 1, -6, 11, -6}, 5, 3, {1, 3, 2}, true, 1e-14},
        {"quartic linear", Finder::Quartic, {0, 0, 0, 2, -4}, 5, 1, {2}, true, 0},
        {"quartic unknown kind", Finder::Quartic, {1, 2, 3}, 3, 0, {}, true, 0},

        {"sturm x^2 - 1", Finder::Sturm, {-1, 0, 1}, 3, 2, {-1, 1}, true, 1e-14},
        // A double root is flat: the sign counts place it to about the root of the precision.
        {"sturm double root", Finder::Sturm, {1, -2, 1}, 3, 1, {1}, true, 1e-7},
        {"sturm linear through 0", Finder::Sturm, {0, 1}, 2, 1, {0}, true, 1e-14},
        {"sturm degree 6", Finder::Sturm, lowestFirst(expand(kSextic)), 7, 6, kSexticSorted, true, 1e-10},
        // (x^2 + 1)(x - 2)(x + 0.5)
        {"sturm complex pair", Finder::Sturm, {-1, -1.5, 0, -1.5, 1}, 5, 2, {-0.5, 2}, true, 1e-12},
        {"sturm degree 10", Finder::SturmReal, lowestFirst(expand(kDecic)), 11, 10, kDecic, true, 1e-8},
        // The upper bound stops at 10^32: only the root at 1 is found and counted.
        {"sturm root beyond bounds", Finder::Sturm, {1e40, -(1e40 + 1), 1}, 3, 1, {1}, true, 1e-12},
        {"sturm zero leading coefficient", Finder::Sturm, {-4, 0, 1, 0}, 4, 2, {-2, 2}, true, 1e-14},
        {"sturm no real root", Finder::Sturm, {1, 0, 1}, 3, 0, {}, true, 0},
        {"sturm constant", Finder::Sturm, {3}, 1, 0, {}, true, 0},
        {"sturm too long", Finder::Sturm, std::vector<double>(13, 1.0), 13, 0, {}, true, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Larger than the ten roots of the longest row, and filled with a marker that is no
        // expected root, so stray writes show up.
        std::vector<double> out(16, -12345.0);
        const int n = runFinder(c, out.data());
        // Stops the test on a wrong count, since comparing the slots would then say little.
        ASSERT_EQ(n, c.count);
        // Sized by the expected roots and not by n, which is -1 for the zero polynomial.
        std::vector<double> got(out.begin(), out.begin() + c.roots.size());
        std::vector<double> want = c.roots;
        if (!c.ordered) {
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
        }
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(got[i], want[i], c.tolerance * std::max(1.0, std::fabs(want[i]))) << "root " << i;
        }
        // The cubic always writes its three slots, the unused ones 0.
        if (c.finder == Finder::Cubic && c.kind >= 3 && c.kind <= 4) {
            // Kinds other than 3 and 4 are left out because the finder returns for them without
            // writing.
            for (size_t i = c.roots.size(); i < 3; ++i)
                EXPECT_EQ(out[i], 0.0) << "slot " << i;
        }
        // Nothing is written past the roots reported or the slots the function owns.
        size_t written = c.roots.size();
        // The cubic writes three slots even when it reports fewer roots, so the marker is only
        // expected from slot 3 on.
        if (c.finder == Finder::Cubic || c.finder == Finder::SolveCubic)
            written = 3;
        // Four slots are allowed because a quartic with a zero leading coefficient hands out to
        // the cubic, which also zeroes slots beyond its roots. The linear row reports one root but
        // has three slots written.
        if (c.finder == Finder::Quartic)
            written = 4;
        for (size_t i = std::max(written, c.roots.size()); i < out.size(); ++i)
            EXPECT_EQ(out[i], -12345.0);
    }
}

// At a double root rounding decides between the three-root and the one-root
// branch; either way the roots must be finite and right.
TEST(PolynomialRoots, CubicDoubleRootStaysFinite) {
    // The double root comes first in each list and the simple root last; the checks below rely on
    // those positions.
    for (const auto& roots : std::vector<std::vector<double>>{{1, 1, 2}, {0.1, 0.1, -3}, {5, 5, 5.5}}) {
        const std::vector<double> c = expand(roots);
        double out[3];
        const int n = cubicRoots(c.data(), 4, out);
        ASSERT_TRUE(n == 1 || n == 3) << n;
        bool foundSimple = false;
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(out[i]));
            // Each reported root must lie near one of the two true values. The bound is loose
            // because an error e in the coefficients can move a double root by about the square
            // root of e.
            const double toDouble = std::fabs(out[i] - roots[0]);
            const double toSimple = std::fabs(out[i] - roots[2]);
            EXPECT_LT(std::min(toDouble, toSimple), 1e-6) << out[i];
            foundSimple |= toSimple < 1e-6;
        }
        // The simple root has to appear in either branch, while the one-root branch may leave out
        // the double one.
        EXPECT_TRUE(foundSimple);
    }
}

TEST(PolynomialRoots, NullArgumentsGiveNoRoots) {
    double out[4];
    const double c[5] = {1, 2, 3, 4, 5};
    // The kind or count is valid in each call, so the null pointer is what brings back 0.
    EXPECT_EQ(cubicRoots(nullptr, 4, out), 0);
    EXPECT_EQ(solveCubic(c, 4, nullptr), 0);
    EXPECT_EQ(polynomialRoots(nullptr, 5, out), 0);
    EXPECT_EQ(sturmRoots(nullptr, 3, out), 0);
}

TEST(PolynomialRoots, EvaluateMatchesPowerSum) {
    const double c[12] = {0.5, -1.25, 2, 0.75, -3, 1.5, 0.25, -0.5, 1, -2, 0.125, 3};
    // Orders below 4 use only the one-step loop of evaluatePolynomial, orders 4 and 8 only the
    // four-step loop, and the rest both, with one to three coefficients left over.
    for (int order = 0; order < 12; ++order) {
        for (double x : {-1.5, 0.0, 0.7, 2.0}) {
            double expected = 0.0;
            // At x = 0 this relies on std::pow(0, 0) being 1, which keeps the constant term in the
            // sum.
            for (int i = 0; i <= order; ++i)
                expected += c[i] * std::pow(x, i);
            // The tolerance grows with the value, as high orders at x = 2 give sums in the
            // thousands.
            EXPECT_NEAR(evaluatePolynomial(order, c, x), expected, 1e-11 * std::max(1.0, std::fabs(expected)))
                << "order " << order << " at " << x;
        }
    }
}

}  // namespace
