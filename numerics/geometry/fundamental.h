#pragma once

// Fundamental matrices straight from point correspondences: the seven-point
// minimal solver, the normalised eight-point fit and an algebraic refinement
// over the epipole. Conventions as in epipolar.h: F row-major with
// x2ᵀ·F·x1 = 0, points packed (x, y), masks one byte per correspondence.

struct LmProblem;

// The seven-point solutions of exactly seven correspondences, up to three
// matrices (27 doubles) written one after the other, each scaled to
// F[2][2] = 1 (or with F[2][2] = 0 when that element vanishes). Returns the
// number written, 1 to 3; any other value means no solution and nothing is
// written.
int fundamentalSevenPoint(double* F, const double* x1, const double* x2);

// Normalised eight-point fit of rank 2 and unit Frobenius norm on the used
// correspondences. Returns how many were used, or 0 with F untouched when
// fewer than eight are used or the points of an image all coincide.
int fundamentalEightPoint(double* F, const double* x1, const double* x2, int n, const unsigned char* mask);

// Moves the first-image epipole of F to minimise the algebraic error of the
// used correspondences (Levenberg-Marquardt over the epipole, with the given
// relative-change tolerance and trial-step limit) and rebuilds F from it.
// F stays as it is when no correspondence is used. Returns true.
bool refineFundamentalAlgebraic(double* F, const double* x1, const double* x2, int n,
                                const unsigned char* mask, double tolerance, int maxIterations);

// The F of unit Frobenius norm with F·e = 0 that minimises the algebraic error
// of n design rows (nine doubles each, a·f = x2ᵀ·F·x1). F is untouched when n < 1.
void fundamentalWithEpipole(const double* rows, int n, const double* e, double* F);

// What the refinement hands its residual function: the design rows (one per
// residual) and a reference matrix. The null vector that fundamentalWithEpipole
// picks has an arbitrary sign, which would make the residuals jump as the
// epipole moves; the residuals take the sign that agrees with the reference.
struct EpipoleResidualData {
    const double* rows;
    const double* reference;  // nine doubles
};

// Residual function of the refinement: the parameters are the epipole, the
// user data an EpipoleResidualData; writes the algebraic errors of the rows
// under fundamentalWithEpipole. Returns 0.
int epipoleResiduals(const LmProblem* problem, const double* e, double* out);
