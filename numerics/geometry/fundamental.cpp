/*
 * Estimates fundamental matrices by turning each correspondence into a row of nine products and
 * looking for the vector that the rows map closest to zero. The seven-point and eight-point
 * solvers do this directly, then enforce det(F) = 0 through a cubic or by dropping a singular
 * value. The refinement instead takes the epipole from an existing F and lets Levenberg-Marquardt
 * move it, with fundamentalWithEpipole solving for the best F at each trial epipole. The code
 * reads singular values in descending order and singular vectors as consecutive rows, so the last
 * row belongs to the smallest value.
 */
#include "numerics/geometry/fundamental.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "numerics/levenberg_marquardt.h"
#include "numerics/polynomial_roots.h"
#include "numerics/svd.h"

namespace {

// a·f = x2ᵀ·F·x1 for f the elements of F row by row.
void designRow(double x1, double y1, double x2, double y2, double* a) {
    // Element 3·r + c is the product of coordinate r of the second point and coordinate c of the
    // first, with 1 as third coordinate. So a[5] = y2·1 multiplies F[1][2].
    a[0] = x2 * x1;
    a[1] = x2 * y1;
    a[2] = x2;
    a[3] = y2 * x1;
    a[4] = y2 * y1;
    a[5] = y2;
    a[6] = x1;
    a[7] = y1;
    a[8] = 1.0;
}

// Takes the rows as separate pointers so that the seven-point solver can mix rows of two matrices
// without copying them.
double det3(const double* r0, const double* r1, const double* r2) {
    return r0[0] * (r1[1] * r2[2] - r1[2] * r2[1]) - r0[1] * (r1[0] * r2[2] - r1[2] * r2[0]) +
           r0[2] * (r1[0] * r2[1] - r1[1] * r2[0]);
}

}  // namespace

int fundamentalSevenPoint(double* F, const double* x1, const double* x2) {
    // The 7x9 system is decomposed through its 9x7 transpose, whose left factor
    // is the right factor of the system: rows 7 and 8 span its null space.
    double At[9 * 7];
    for (int i = 0; i < 7; ++i) {
        double a[9];
        designRow(x1[2 * i], x1[2 * i + 1], x2[2 * i], x2[2 * i + 1], a);
        for (int k = 0; k < 9; ++k)
            At[7 * k + i] = a[k];
    }
    double w[7], U[81], work[14];
    computeSvd(At, 7, 9, 7, w, U, 9, nullptr, 7, work);
    double G1[9], G2[9];
    for (int k = 0; k < 9; ++k) {
        // L·G1 + G2 is L·u7 + (1 − L)·u8 for the null vectors u7 and u8: L = 1 gives u7 and L = 0
        // gives u8. G2 is set first because G1 is computed from it.
        G2[k] = U[72 + k];
        G1[k] = U[63 + k] - G2[k];
    }

    // det(L·G1 + G2) is multilinear in the rows: each row comes from G1 (a
    // factor L) or from G2.
    double c[4];
    c[0] = det3(G1, G1 + 3, G1 + 6);
    c[1] = det3(G2, G1 + 3, G1 + 6) + det3(G1, G2 + 3, G1 + 6) + det3(G1, G1 + 3, G2 + 6);
    c[2] = det3(G1, G2 + 3, G2 + 6) + det3(G2, G1 + 3, G2 + 6) + det3(G2, G2 + 3, G1 + 6);
    c[3] = det3(G2, G2 + 3, G2 + 6);
    double roots[3];
    // The coefficients run from L³ down to the constant term.
    const int count = solveCubic(c, 4, roots);
    if (count < 1 || count > 3)
        return count;

    for (int r = 0; r < count; ++r) {
        const double L = roots[r];
        double* out = F + 9 * r;
        // The last element of this solution, computed before scaling. When it is practically zero
        // the division would blow up, so the matrix stays unscaled and the element is stored as an
        // exact 0.
        const double s = L * G1[8] + G2[8];
        const bool scale = std::fabs(s) > 2.220446049250313e-16;
        for (int k = 0; k < 9; ++k)
            out[k] = scale ? (L * G1[k] + G2[k]) / s : L * G1[k] + G2[k];
        out[8] = scale ? 1.0 : 0.0;
    }
    return count;
}

int fundamentalEightPoint(double* F, const double* x1, const double* x2, int n, const unsigned char* mask) {
    int used = 0;
    double m1[2] = {0, 0}, m2[2] = {0, 0};
    for (int i = 0; i < n; ++i) {
        if (mask && !mask[i])
            continue;
        ++used;
        m1[0] += x1[2 * i];
        m1[1] += x1[2 * i + 1];
        m2[0] += x2[2 * i];
        m2[1] += x2[2 * i + 1];
    }
    // F has nine elements but a free scale, so the linear fit needs eight equations.
    if (used <= 7)
        return 0;
    for (int k = 0; k < 2; ++k) {
        m1[k] /= used;
        m2[k] /= used;
    }
    double d1 = 0.0, d2 = 0.0;
    for (int i = 0; i < n; ++i) {
        if (mask && !mask[i])
            continue;
        d1 += std::hypot(x1[2 * i] - m1[0], x1[2 * i + 1] - m1[1]);
        d2 += std::hypot(x2[2 * i] - m2[0], x2[2 * i + 1] - m2[1]);
    }
    d1 /= used;
    d2 /= used;
    const double kFloatEpsilon = 1.1920928955078125e-7;
    if (d1 < kFloatEpsilon || d2 < kFloatEpsilon)
        return 0;
    // Brings the mean distance from the centroid to √2: a mean distance of 100 pixels gives a
    // factor of about 0.01414. Without it the products in a row would range from 1 to the square
    // of the pixel coordinates and the fit would be badly conditioned.
    const double s1 = std::sqrt(2.0) / d1, s2 = std::sqrt(2.0) / d2;

    // Accumulating the 9x9 normal matrix keeps memory constant whatever n is.
    double AtA[81] = {};
    for (int i = 0; i < n; ++i) {
        if (mask && !mask[i])
            continue;
        double a[9];
        designRow(s1 * (x1[2 * i] - m1[0]), s1 * (x1[2 * i + 1] - m1[1]), s2 * (x2[2 * i] - m2[0]),
                  s2 * (x2[2 * i + 1] - m2[1]), a);
        for (int r = 0; r < 9; ++r)
            for (int c = 0; c < 9; ++c)
                AtA[9 * r + c] += a[r] * a[c];
    }
    double w[9], V[81], work[18];
    computeSvd(AtA, 9, 9, 9, w, nullptr, 9, V, 9, work);

    // Rank 2: keep the two largest terms of the decomposition of Fn.
    double Fn[9], w3[3], U3[9], V3[9], work3[6];
    for (int k = 0; k < 9; ++k)
        Fn[k] = V[72 + k];
    computeSvd(Fn, 3, 3, 3, w3, U3, 3, V3, 3, work3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            Fn[3 * r + c] = w3[0] * U3[r] * V3[c] + w3[1] * U3[3 + r] * V3[3 + c];

    // F = T2ᵀ·Fn·T1 with Tk = [[sk, 0, -sk·mk.x], [0, sk, -sk·mk.y], [0, 0, 1]].
    const double T1[9] = {s1, 0, -s1 * m1[0], 0, s1, -s1 * m1[1], 0, 0, 1};
    const double T2[9] = {s2, 0, -s2 * m2[0], 0, s2, -s2 * m2[1], 0, 0, 1};
    double FT1[9], out[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            FT1[3 * r + c] = Fn[3 * r] * T1[c] + Fn[3 * r + 1] * T1[3 + c] + Fn[3 * r + 2] * T1[6 + c];
    // Undoing the normalisation changes the norm, so scaling to unit length has to come last.
    double norm = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            out[3 * r + c] = T2[r] * FT1[c] + T2[3 + r] * FT1[3 + c] + T2[6 + r] * FT1[6 + c];
            norm += out[3 * r + c] * out[3 * r + c];
        }
    norm = std::sqrt(norm);
    for (int k = 0; k < 9; ++k)
        F[k] = out[k] / norm;
    return used;
}

void fundamentalWithEpipole(const double* rows, int n, const double* e, double* F) {
    if (n < 1)
        return;
    // The left singular vectors of the six non-zero singular values of
    // diag([e]×, [e]×, [e]×) span the matrices whose rows are orthogonal to e.
    double B[81] = {};
    // For e = (0, 0, 1) this matrix has the range of all (x, y, 0), so the rows of F get a zero
    // third element and F·e = 0 follows. The scale of e does not matter, but e must not be the
    // zero vector, which would leave no non-zero singular values.
    const double ex[9] = {0, -e[2], e[1], e[2], 0, -e[0], -e[1], e[0], 0};
    for (int b = 0; b < 3; ++b)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                B[9 * (3 * b + r) + 3 * b + c] = ex[3 * r + c];
    double w[9], U[81], work[18];
    computeSvd(B, 9, 9, 9, w, U, 9, nullptr, 9, work);

    // Expresses the design rows in the six-dimensional basis, so that the minimisation below
    // cannot leave the constraint F·e = 0.
    std::vector<double> C(static_cast<std::size_t>(n) * 6);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < 6; ++j) {
            double s = 0.0;
            for (int k = 0; k < 9; ++k)
                s += rows[9 * static_cast<std::size_t>(i) + k] * U[9 * j + k];
            C[6 * static_cast<std::size_t>(i) + j] = s;
        }
    double wc[6], V[36], workc[18];
    computeSvd(C.data(), 6, n, 6, wc, nullptr, n, V, 6, workc);
    // The basis vectors are orthonormal and the coefficients have unit length, which gives F unit
    // Frobenius norm without a further division.
    for (int k = 0; k < 9; ++k) {
        double s = 0.0;
        for (int j = 0; j < 6; ++j)
            s += V[30 + j] * U[9 * j + k];
        F[k] = s;
    }
}

int epipoleResiduals(const LmProblem* problem, const double* e, double* out) {
    const int n = static_cast<int>(problem->residualCount);
    const auto* data = static_cast<const EpipoleResidualData*>(problem->userData);
    double F[9];
    // Each evaluation solves for F again, so the optimiser sees three parameters and the elements
    // of F follow from them.
    fundamentalWithEpipole(data->rows, n, e, F);
    double agreement = 0.0;
    for (int k = 0; k < 9; ++k)
        agreement += F[k] * data->reference[k];
    const double sign = agreement < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int k = 0; k < 9; ++k)
            s += data->rows[9 * static_cast<std::size_t>(i) + k] * F[k];
        out[i] = sign * s;
    }
    return 0;
}

bool refineFundamentalAlgebraic(double* F, const double* x1, const double* x2, int n,
                                const unsigned char* mask, double tolerance, int maxIterations) {
    std::vector<double> rows;
    for (int i = 0; i < n; ++i) {
        if (mask && !mask[i])
            continue;
        double a[9];
        designRow(x1[2 * i], x1[2 * i + 1], x2[2 * i], x2[2 * i + 1], a);
        rows.insert(rows.end(), a, a + 9);
    }
    const int used = static_cast<int>(rows.size() / 9);
    if (used == 0)
        return true;

    double A[9], w[3], V[9], work[6];
    // Decomposes a copy, since F is still needed as the reference below.
    for (int k = 0; k < 9; ++k)
        A[k] = F[k];
    computeSvd(A, 3, 3, 3, w, nullptr, 3, V, 3, work);
    // The right singular vector of the smallest singular value is the first-image epipole, the
    // starting point of the search.
    double e[3] = {V[6], V[7], V[8]};

    const double reference[9] = {F[0], F[1], F[2], F[3], F[4], F[5], F[6], F[7], F[8]};
    // Holds pointers to local storage, which has to stay alive and unmoved until the optimiser
    // returns.
    EpipoleResidualData data{rows.data(), reference};
    LmProblem problem{};
    problem.parameterCount = 3;
    problem.residualCount = static_cast<unsigned>(used);
    problem.parameters = e;
    problem.residualFunction = epipoleResiduals;
    problem.userData = &data;
    problem.verbosity = optimizerVerbosity();
    problem.tolerance = tolerance;
    problem.maxIterations = maxIterations;
    levenbergMarquardt(&problem);

    // The optimiser works on e in place and the residual function keeps its F to itself, so the
    // matrix is rebuilt here from the final epipole.
    fundamentalWithEpipole(rows.data(), used, e, F);
    return true;
}
