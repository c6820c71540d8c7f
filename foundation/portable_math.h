#pragma once

// Elementary functions that give the same bits on every x86-64 processor.
//
// The C library picks its own code path for exp, log, pow, the trigonometric functions and a few
// more by processor (forms built with FMA and AVX2 beside the baseline ones), and they differ in
// the last bit now and then: enough to move a key point, a camera and every product after it.
// portable_math.cpp defines those C functions (sin, cos, tan, sincos, atan, atan2, asin, acos,
// exp, expm1, log, log2, log10, pow, sinh, cosh, tanh, asinh and the float forms sinf, cosf,
// sincosf, expf, exp2f, logf, log2f, powf) with hidden visibility, so that every call from this
// program's own code, std::sin and the rest included, resolves to them at link time, while the
// outside libraries it loads keep the system's. They use only the basic operations of IEEE double
// arithmetic, rounded to nearest, with no fused multiply-add, so every processor rounds them alike.
//
// Accuracy: within one unit in the last place for exp, log, log2 and log10, one and a half for
// sin, cos, atan, atan2, expm1 and pow, two and a half for asin, acos, sinh, cosh, tanh and asinh,
// three for tan; special values (NaN, infinities, signed zeros, overflow and underflow) as C99
// gives them; pow is exact wherever an integral power of a double is representable. errno is
// never set. The float forms compute in double and round once.
//
// The same functions under names of their own, for tests that hold them against a reference and
// against the C library's.
namespace portable_math {

double sin(double x);
double cos(double x);
double tan(double x);
double atan(double x);
double atan2(double y, double x);
double asin(double x);
double acos(double x);
double exp(double x);
double expm1(double x);
double log(double x);
double log2(double x);
double log10(double x);
double pow(double x, double y);
double sinh(double x);
double cosh(double x);
double tanh(double x);
double asinh(double x);

}  // namespace portable_math
