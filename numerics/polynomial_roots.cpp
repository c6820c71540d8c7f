/*
 * Finds real roots by two routes. Up to degree four, closed formulas take coefficients leading
 * first: the quartic solves a resolvent cubic and then two quadratics, and the cubic drops to
 * lower degrees when its leading coefficients are zero. The Sturm route takes coefficients lowest
 * power first: it builds a sequence of polynomials, counts sign changes at infinity, widens finite
 * bounds until their counts agree, then splits that interval until single roots can be refined.
 * Results go straight into the caller's array, and working storage is on the stack.
 */
#include "numerics/polynomial_roots.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// A polynomial of degree 11 has at most 12 members, of orders 11 down to 0; the arrays on the
// stack are sized by this.
constexpr int kMaxSturmMembers = 12;
constexpr int kMaxIterations = 800;
// Each widening multiplies a bound by ten, so 32 of them take it from 1 to 10^32.
constexpr int kMaxBoundWidenings = 32;
constexpr double kRelativeError = 1e-14;
constexpr double kNegligibleCoefficient = 1e-12;

// Roots of l x^3 + a x^2 + b x + c into out[0..2].
int cubicRootsOf(double l, double a, double b, double c, double* out) {
    out[0] = out[1] = out[2] = 0.0;
    if (l != 0.0) {
        a /= l;
        b /= l;
        c /= l;
        const double Q = (a * a - 3.0 * b) / 9.0;
        const double R = (2.0 * a * a * a - 9.0 * a * b + 27.0 * c) / 54.0;
        const double Q3 = Q * Q * Q;
        // Q^3 >= R^2 means three real roots and also makes Q nonnegative, so both square roots are
        // defined. For x^3 - 6x^2 + 11x - 6, Q = 1/3 and R = 0, theta is pi/2, and the three
        // cosines give 1, 3, 2 in that order.
        if (Q3 - R * R >= 0.0) {
            // Rounding can push |R| a hair past sqrt(Q^3) at a double root; at a
            // triple root (Q = R = 0) any angle gives the same roots.
            const double sq = std::sqrt(Q3);
            const double ratio = sq > 0.0 ? std::clamp(R / sq, -1.0, 1.0) : 0.0;
            const double theta = std::acos(ratio);
            const double m = -2.0 * std::sqrt(Q);
            out[0] = m * std::cos(theta / 3.0) - a / 3.0;
            out[1] = m * std::cos((theta + 2.0 * kPi) / 3.0) - a / 3.0;
            out[2] = m * std::cos((theta + 4.0 * kPi) / 3.0) - a / 3.0;
            return 3;
        }
        // One real root. A takes the sign opposite to R after the magnitudes are added, which
        // avoids cancellation. For x^3 + x + 2, Q = -1/3 and R = 1, so A is about -1.264, Q / A
        // about 0.264, and the root -1.
        double A = std::pow(std::sqrt(R * R - Q3) + std::fabs(R), 0.333333333333);
        if (R > 0.0)
            A = -A;
        out[0] = A + Q / A - a / 3.0;
        return 1;
    }
    if (a != 0.0) {
        // a x^2 + b x + c. q takes the sign that adds the magnitudes of b and the
        // root of the discriminant, so neither root loses digits to cancellation.
        const double D = b * b - 4.0 * a * c;
        if (D < 0.0)
            return 0;
        const double s = b < 0.0 ? 1.0 : -1.0;
        const double q = (s * std::sqrt(D) - b) / 2.0;
        out[0] = q / a;
        // The double root leaves before c / q, because b = c = 0 would make q zero.
        if (D == 0.0)
            return 1;
        out[1] = c / q;
        return 2;
    }
    if (b != 0.0) {
        out[0] = -c / b;
        return 1;
    }
    // With no power of x left, a nonzero constant has no root, while the zero polynomial is
    // reported as -1.
    return c != 0.0 ? 0 : -1;
}

// --- Sturm sequences ---

// Remainder of u divided by v, in place in u. v's leading coefficient must be
// +1 or -1. Negligible top coefficients of the remainder are dropped.
void polynomialRemainder(SturmPolynomial& u, const SturmPolynomial& v) {
    const int nv = v.order;
    const int nu = u.order;
    if (nv < 1 || nu < nv)
        return;
    const double lead = v.coefficients[nv];  // +-1, its own reciprocal
    // Long division from the top power down. The coefficient of power nv + k is left as it is in
    // the inner loop, since it would cancel to zero and is cleared below.
    for (int k = nu - nv; k >= 0; --k) {
        const double q = u.coefficients[nv + k] * lead;
        for (int j = nv + k - 1; j >= k; --j)
            u.coefficients[j] -= q * v.coefficients[j - k];
    }
    for (int k = nv; k <= nu; ++k)
        u.coefficients[k] = 0.0;
    u.order = nv - 1;
    // A tiny top coefficient is mostly rounding residue; kept, it would be scaled up to +-1 by
    // buildSturmSequence and blow up the rest. The order stops at 0, so a zero remainder becomes
    // the constant 0.
    for (int k = nv - 1; k >= 0 && std::fabs(u.coefficients[k]) < kNegligibleCoefficient; --k) {
        u.coefficients[k] = 0.0;
        u.order = std::max(k - 1, 0);
    }
}

// Builds the Sturm sequence of the polynomial c[0..d] (d >= 1, c[d] != 0) and
// returns its number of members.
int buildSturmSequence(const double* c, int d, SturmPolynomial* seq) {
    seq[0] = SturmPolynomial{};
    seq[0].order = d;
    for (int i = 0; i <= d; ++i)
        seq[0].coefficients[i] = c[i];

    seq[1] = SturmPolynomial{};
    seq[1].order = d - 1;
    // Dividing the derivative by this positive number makes its leading coefficient +-1, as
    // polynomialRemainder needs, and leaves its signs alone. For x^2 - 3x + 2 the second member is
    // x - 1.5 and the third 0.25, giving two sign changes at minus infinity and none at plus
    // infinity: two roots.
    const double norm = std::fabs(d * c[d]);
    for (int i = 1; i <= d; ++i)
        seq[1].coefficients[i - 1] = i * c[i] / norm;

    int members = 2;
    // Orders fall strictly, so at most d + 1 <= kMaxSturmMembers members.
    while (seq[members - 1].order > 0 && members < kMaxSturmMembers) {
        SturmPolynomial r = seq[members - 2];
        polynomialRemainder(r, seq[members - 1]);
        if (r.order > 0) {
            // The minus sign is part of Sturm's rule, which takes the negated remainder; the
            // magnitude brings the leading coefficient back to +-1 for the next division.
            const double scale = -1.0 / std::fabs(r.coefficients[r.order]);
            for (int i = 0; i <= r.order; ++i)
                r.coefficients[i] *= scale;
            seq[members++] = r;
        } else {
            // Only the sign of a constant matters, so it is not scaled. It is 0 when the last two
            // members share a factor, as at a repeated root.
            r.coefficients[0] = -r.coefficients[0];
            seq[members++] = r;
            break;
        }
    }
    return members;
}

// A zero counts as a change on the step that leaves it, so +, 0, - gives one change and a trailing
// zero adds none. When x is itself a simple root, the first value is zero and x counts the same as
// a point just to its left.
int countChanges(const double* values, int count) {
    int changes = 0;
    for (int i = 1; i < count; ++i) {
        if (values[i - 1] == 0.0 || values[i - 1] * values[i] < 0.0)
            ++changes;
    }
    return changes;
}

// The drop in this number from one point to a higher one is the number of distinct real roots
// between them, which is what the callers use it for.
int signChangesAt(const SturmPolynomial* seq, int members, double x) {
    double values[kMaxSturmMembers];
    for (int i = 0; i < members; ++i)
        values[i] = evaluatePolynomial(seq[i].order, seq[i].coefficients, x);
    return countChanges(values, members);
}

int rootCountAtInfinity(const SturmPolynomial* seq, int members, bool negative) {
    double values[kMaxSturmMembers];
    for (int i = 0; i < members; ++i) {
        const double lead = seq[i].coefficients[seq[i].order];
        // Far out the leading term decides the sign, and an odd power turns it over on the
        // negative side.
        values[i] = (negative && seq[i].order % 2 == 1) ? -lead : lead;
    }
    return countChanges(values, members);
}

// Needs a sign change between a and b. A root of even multiplicity has none, so false sends the
// caller to bisection by sign counts; root is written only on success.
bool regulaFalsi(const SturmPolynomial& p, double a, double b, double* root) {
    double fa = evaluatePolynomial(p.order, p.coefficients, a);
    double fb = evaluatePolynomial(p.order, p.coefficients, b);
    if (fa * fb > 0.0)
        return false;
    if (std::fabs(fa) < kRelativeError) {
        *root = a;
        return true;
    }
    if (std::fabs(fb) < kRelativeError) {
        *root = b;
        return true;
    }
    double previous = fa;
    for (int it = 0; it < kMaxIterations; ++it) {
        const double x = (fb * a - fa * b) / (fb - fa);
        const double fx = evaluatePolynomial(p.order, p.coefficients, x);
        // Convergence is judged by the residual, taken relative to x unless x is close to zero.
        const bool converged = std::fabs(x) > kRelativeError ? std::fabs(fx / x) < kRelativeError
                                                             : std::fabs(fx) < kRelativeError;
        if (converged) {
            *root = x;
            return true;
        }
        // Illinois step: halve the value kept at an end that stays put twice.
        if (fa * fx < 0.0) {
            b = x;
            fb = fx;
            // The same sign as last time means end a was kept again; halving fa draws the next x
            // towards a, where plain regula falsi would creep in from one side.
            if (previous * fx > 0.0)
                fa /= 2.0;
        } else {
            a = x;
            fa = fx;
            if (previous * fx > 0.0)
                fb /= 2.0;
        }
        previous = fx;
    }
    return false;
}

// Relative width, except near zero, where dividing by mid would keep the test from being met.
bool intervalSmallEnough(double lower, double upper, double mid) {
    const double width = std::fabs(upper - lower);
    return std::fabs(mid) > kRelativeError ? width / std::fabs(mid) < kRelativeError : width < kRelativeError;
}

// Writes the `count` roots inside [lower, upper] to out, ascending. The counts
// passed down never exceed `count`, so out is never overrun even when rounding
// makes the sign-change counts inconsistent.
void isolateRoots(const SturmPolynomial* seq, int members, double lower, double upper, int atLower,
                  int atUpper, int count, double* out) {
    double mid = lower;
    if (count == 1) {
        if (regulaFalsi(seq[0], lower, upper, out))
            return;
        for (int it = 0; it < kMaxIterations; ++it) {
            mid = (lower + upper) / 2.0;
            if (intervalSmallEnough(lower, upper, mid))
                break;
            const int atMid = signChangesAt(seq, members, mid);
            // A changed count puts the root in the lower half. This works without a sign change of
            // the polynomial itself, so double roots are found too.
            if (atLower != atMid) {
                upper = mid;
                atUpper = atMid;
            } else {
                lower = mid;
                atLower = atMid;
            }
        }
        // Also reached when the iterations run out, with the last midpoint as the answer.
        out[0] = mid;
        return;
    }
    for (int it = 0; it < kMaxIterations; ++it) {
        mid = (lower + upper) / 2.0;
        const int atMid = signChangesAt(seq, members, mid);
        const int below = atLower - atMid;
        const int above = atMid - atUpper;
        if (below >= 1 && above >= 1) {
            // Keeps at least one root for the upper half, so both calls get a count of one or more
            // and the two add up to count. With count 3 and two below, the lower call fills
            // out[0..1] and the upper out[2], which also keeps the output ascending.
            const int lowerCount = std::min(below, count - 1);
            isolateRoots(seq, members, lower, mid, atLower, atMid, lowerCount, out);
            isolateRoots(seq, members, mid, upper, atMid, atUpper, count - lowerCount, out + lowerCount);
            return;
        }
        // The roots are all in one half, so the interval shrinks without a split.
        if (below >= 1) {
            upper = mid;
            atUpper = atMid;
        } else {
            lower = mid;
            atLower = atMid;
        }
    }
    // The roots could not be told apart: report them all at the last midpoint.
    for (int i = 0; i < count; ++i)
        out[i] = mid;
}

}  // namespace

int quadraticRoots(double a, double b, double* out) {
    if (!out)
        return 0;
    // Uses x = -h +- sqrt(h^2 - b). For a = -3, b = 2, h is -1.5 and D is 0.25, giving 2 and then
    // 1, larger root first.
    const double h = a / 2.0;
    const double D = h * h - b;
    if (D > 0.0) {
        const double r = std::sqrt(D);
        out[0] = r - h;
        out[1] = -h - r;
        return 2;
    }
    if (D == 0.0) {
        out[0] = -h;
        return 1;
    }
    return 0;
}

// Both layouts end in cubicRootsOf, with kind 3 supplying the leading 1. Any other kind returns
// before out is touched.
int cubicRoots(const double* coefficients, int kind, double* out) {
    if (!coefficients || !out)
        return 0;
    const double* c = coefficients;
    if (kind == 3)
        return cubicRootsOf(1.0, c[0], c[1], c[2], out);
    if (kind == 4)
        return cubicRootsOf(c[0], c[1], c[2], c[3], out);
    return 0;
}

int solveCubic(const double* coefficients, int count, double* out) {
    return cubicRoots(coefficients, count, out);
}

int polynomialRoots(const double* coefficients, int kind, double* out) {
    if (!coefficients || !out || (kind != 4 && kind != 5))
        return 0;
    const double* c = coefficients;
    double l = 1.0;
    if (kind == 5) {
        l = c[0];
        if (l == 0.0)
            return cubicRoots(c + 1, 4, out);
        // Past the leading coefficient, c[0..3] means the same for both kinds.
        ++c;
    }
    // Depress to y^4 + p y^2 + q y + r with x = y - s.
    const double s = c[0] / (4.0 * l);
    const double a2 = c[1] / l, a1 = c[2] / l, a0 = c[3] / l;
    const double s2 = s * s;
    const double p = a2 - 6.0 * s2;
    const double q = a1 - 2.0 * s * a2 + 8.0 * s2 * s;
    const double r = a0 - s * a1 + s2 * a2 - 3.0 * s2 * s2;

    // Without the linear term this is a quadratic in y^2 whose larger root is z1. For x^4 - 5x^2 +
    // 4, D = 9, z1 = 4 and z2 = 1, giving 2, -2, 1, -1. When D is 0, z2 equals z1 and the first
    // pair is the whole answer.
    if (q == 0.0) {  // biquadratic
        const double D = p * p - 4.0 * r;
        if (D < 0.0)
            return 0;
        const double rootD = std::sqrt(D);
        const double z1 = (rootD - p) / 2.0;
        if (z1 < 0.0)
            return 0;
        out[0] = std::sqrt(z1) - s;
        out[1] = -s - std::sqrt(z1);
        if (!(D > 0.0))
            return 2;
        const double z2 = (-p - rootD) / 2.0;
        if (z2 < 0.0)
            return 2;
        out[2] = std::sqrt(z2) - s;
        out[3] = -s - std::sqrt(z2);
        return 4;
    }
    if (r == 0.0) {  // y = 0 is a root; the rest solve y^3 + p y + q = 0
        const double cubic[4] = {1.0, 0.0, p, q};
        const int k = cubicRoots(cubic, 4, out);
        for (int i = 0; i < k; ++i)
            out[i] -= s;
        // Written after the cubic, which fills three slots whatever it returns; k is at most 3, so
        // this stays within out[0..3].
        out[k] = -s;
        return k + 1;
    }
    // Ferrari: split into two quadratics with a root z of the resolvent cubic.
    const double resolvent[4] = {1.0, -p / 2.0, -r, r * p / 2.0 - q * q / 8.0};
    double z3[3];
    const double z = cubicRoots(resolvent, 4, z3) == -1 ? 0.0 : z3[0];
    if (z * z - r < 0.0 || 2.0 * z - p < 0.0)
        return 0;
    const double u = std::sqrt(z * z - r);
    // The square needs 2 u v = q; u is not negative, so v must carry the sign of q.
    const double v = std::copysign(std::sqrt(2.0 * z - p), q);
    int k = quadraticRoots(v, z - u, out);
    k += quadraticRoots(-v, z + u, out + k);
    for (int i = 0; i < k; ++i)
        out[i] -= s;
    return k;
}

int sturmRoots(const double* coefficients, int count, double* out) {
    if (!coefficients || !out || count < 2 || count > kMaxSturmMembers)
        return 0;
    // buildSturmSequence divides by the leading coefficient, so zeros at the top have to go first.
    int d = count - 1;
    while (d > 0 && coefficients[d] == 0.0)
        --d;
    if (d < 1)
        return 0;

    SturmPolynomial seq[kMaxSturmMembers];
    const int members = buildSturmSequence(coefficients, d, seq);
    const int atMinusInf = rootCountAtInfinity(seq, members, true);
    const int atPlusInf = rootCountAtInfinity(seq, members, false);
    // The difference is the number of distinct real roots on the whole line.
    if (atMinusInf - atPlusInf <= 0)
        return 0;

    // The bounds move out until their counts match those at infinity. For x^2 - 1 the count at -1
    // is already 2, as at minus infinity, but at 1 it is still 1, so the upper bound goes on to
    // 10.
    double lower = -1.0;
    int atLower = signChangesAt(seq, members, lower);
    for (int i = 0; i < kMaxBoundWidenings && atLower != atMinusInf; ++i) {
        lower *= 10.0;
        atLower = signChangesAt(seq, members, lower);
    }
    double upper = 1.0;
    int atUpper = signChangesAt(seq, members, upper);
    for (int i = 0; i < kMaxBoundWidenings && atUpper != atPlusInf; ++i) {
        upper *= 10.0;
        atUpper = signChangesAt(seq, members, upper);
    }
    // A count at the bounds above the degree can only come from rounding.
    const int roots = std::min(atLower - atUpper, d);
    if (roots <= 0)
        return 0;
    isolateRoots(seq, members, lower, upper, atLower, atUpper, roots, out);
    return roots;
}

int sturmRealRoots(const double* coefficients, int count, double* out) {
    return sturmRoots(coefficients, count, out);
}

double evaluatePolynomial(int order, const double* coefficients, double x) {
    if (order < 0)
        return 0.0;
    const double* c = coefficients;
    double v = c[order];
    int i = order - 1;
    // Four Horner steps per pass, as long as c[i - 3] exists. Order 5 starts from c[5], takes c[4]
    // to c[1] here and leaves c[0] to the loop below.
    for (; i >= 3; i -= 4)
        v = (((v * x + c[i]) * x + c[i - 1]) * x + c[i - 2]) * x + c[i - 3];
    for (; i >= 0; --i)
        v = v * x + c[i];
    return v;
}
