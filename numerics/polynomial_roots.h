#pragma once

#include <cstdint>

// Real roots of polynomials with double coefficients. Nothing here allocates or
// keeps state; a null argument or an unknown kind gives 0 roots.

// A member of a Sturm sequence: coefficient i multiplies x^i.
struct SturmPolynomial {
    std::int32_t order;
    double coefficients[13];
};

// Roots of x^2 + a x + b into out[0..1]: 2, 1 (double root) or 0.
int quadraticRoots(double a, double b, double* out);

// Real roots of a cubic into out[0..2]; all three slots are written, unused ones 0.
// kind 3: (a, b, c) of the monic x^3 + a x^2 + b x + c; kind 4: four coefficients,
// leading first. Three real roots come in trigonometric order, unsorted. A zero
// leading coefficient falls back to the quadratic, then the linear case; the zero
// polynomial gives -1 (every number is a root) with out[0] = 0.
int cubicRoots(const double* coefficients, int kind, double* out);

// cubicRoots under the name its geometry callers use: count 4 is a full cubic,
// leading first; count 3 the monic cubic without its leading 1.
int solveCubic(const double* coefficients, int count, double* out);

// Real roots of a quartic by Ferrari's method into out[0..3], unsorted, equal
// roots possibly twice. kind 4: (c3, c2, c1, c0) of the monic x^4 + c3 x^3 + ...;
// kind 5: five coefficients, leading first. A zero leading coefficient falls back
// to cubicRoots.
int polynomialRoots(const double* coefficients, int kind, double* out);

// Every distinct real root of a polynomial of degree 1 to 11, isolated with a
// Sturm sequence and refined, written to out in ascending order. Coefficients
// lowest power first, count = degree + 1; out needs room for degree values.
// Roots beyond +-10^32 may be missed. Exactly zero leading coefficients lower
// the degree; counts outside 2 to 12 give 0.
int sturmRoots(const double* coefficients, int count, double* out);

// sturmRoots under the name its geometry callers use.
int sturmRealRoots(const double* coefficients, int count, double* out);

// Sum of coefficients[i] * x^i for i = 0..order by Horner's rule.
double evaluatePolynomial(int order, const double* coefficients, double x);
