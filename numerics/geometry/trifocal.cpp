#include "numerics/geometry/trifocal.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "numerics/geometry/sample_draw.h"
#include "numerics/geometry/triangulation.h"
#include "numerics/levenberg_marquardt.h"
#include "numerics/matrix.h"
#include "numerics/polynomial_roots.h"
#include "numerics/sparse_lm.h"
#include "numerics/svd.h"

namespace {

constexpr double kMinMeanSquaredSpread = 1.1920928955078125e-7;  // 2^-23
constexpr double kRankThreshold = 4.440892098500626e-16;         // 2^-51
constexpr int kRansacIterations = 500;
constexpr int kMinRansacInliers = 7;

// Determinant of the 4x4 matrix with the given rows, by the 2x2 minors of the
// first two and the last two rows.
double det4(const double* a, const double* b, const double* c, const double* d) {
    const double s0 = a[0] * b[1] - a[1] * b[0];
    const double s1 = a[0] * b[2] - a[2] * b[0];
    const double s2 = a[0] * b[3] - a[3] * b[0];
    const double s3 = a[1] * b[2] - a[2] * b[1];
    const double s4 = a[1] * b[3] - a[3] * b[1];
    const double s5 = a[2] * b[3] - a[3] * b[2];
    const double c0 = c[0] * d[1] - c[1] * d[0];
    const double c1 = c[0] * d[2] - c[2] * d[0];
    const double c2 = c[0] * d[3] - c[3] * d[0];
    const double c3 = c[1] * d[2] - c[2] * d[1];
    const double c4 = c[1] * d[3] - c[3] * d[1];
    const double c5 = c[2] * d[3] - c[3] * d[2];
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

// Unit null vector (right singular vector of the smallest singular value) of
// the rows x cols matrix A (row stride cols, destroyed; rows >= cols).
void nullVector(double* A, int rows, int cols, double* x) {
    std::vector<double> w(cols), V(static_cast<size_t>(cols) * cols), work(3 * rows);
    computeSvd(A, cols, rows, cols, w.data(), nullptr, cols, V.data(), cols, work.data());
    for (int j = 0; j < cols; ++j)
        x[j] = V[static_cast<size_t>(cols - 1) * cols + j];
}

// out = H·(x, y, 1).
void mapHomogeneous(const double* H, const double* p, double* out) {
    for (int r = 0; r < 3; ++r)
        out[r] = H[3 * r] * p[0] + H[3 * r + 1] * p[1] + H[3 * r + 2];
}

// Squared distance of the projection of X by P from the image point x.
double squaredReprojectionError(const double* P, const double* X, const double* x) {
    double h[3];
    for (int r = 0; r < 3; ++r)
        h[r] = P[4 * r] * X[0] + P[4 * r + 1] * X[1] + P[4 * r + 2] * X[2] + P[4 * r + 3] * X[3];
    const double du = h[0] / h[2] - x[0];
    const double dv = h[1] / h[2] - x[1];
    return du * du + dv * dv;
}

// The four trilinear equations of one triple, as rows over the 27 tensor
// entries, added to the normal matrix N (27x27).
void accumulateTrilinearRows(const double* p1, const double* p2, const double* p3, double* N) {
    const double x[3] = {p1[0], p1[1], 1.0};
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            double row[27] = {};
            for (int s = 0; s < 3; ++s) {
                double* S = row + 9 * s;
                S[8] += x[s] * p2[a] * p3[b];
                S[3 * a + 2] -= x[s] * p3[b];
                S[6 + b] -= x[s] * p2[a];
                S[3 * a + b] += x[s];
            }
            for (int i = 0; i < 27; ++i)
                for (int j = 0; j < 27; ++j)
                    N[27 * i + j] += row[i] * row[j];
        }
    }
}

// Similarity moving the centroid of the used points to the origin with a
// mean squared distance of 2 from it; false when the points nearly coincide.
bool normalisingTransform(const double* x, const std::vector<int>& used, double* H, double* Hinv) {
    double cx = 0.0, cy = 0.0;
    for (int i : used) {
        cx += x[2 * i];
        cy += x[2 * i + 1];
    }
    cx /= used.size();
    cy /= used.size();
    double m = 0.0;
    for (int i : used) {
        const double dx = x[2 * i] - cx, dy = x[2 * i + 1] - cy;
        m += dx * dx + dy * dy;
    }
    m /= used.size();
    if (!(m >= kMinMeanSquaredSpread))
        return false;
    const double s = std::sqrt(2.0 / m);
    const double h[9] = {s, 0, -s * cx, 0, s, -s * cy, 0, 0, 1};
    const double hi[9] = {1 / s, 0, cx, 0, 1 / s, cy, 0, 0, 1};
    for (int k = 0; k < 9; ++k) {
        H[k] = h[k];
        Hinv[k] = hi[k];
    }
    return true;
}

// Among tensors of the form S_i = a_i·e3ᵀ − e2·b_iᵀ (the fixed epipoles e2, e3
// of the estimate t), the unit tensor minimising tᵀ·N·t; written over t. False
// when the parameterisation has no usable range.
bool minimiseAlgebraicError(const double* N, double* t) {
    double e2[3], e3[3];
    trifocalEpipoles(t, e2, e3);

    // E maps the entries of the other two cameras' left blocks to the tensor.
    std::vector<double> E(27 * 18, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                const int row = 9 * i + 3 * j + k;
                E[18 * row + 3 * i + j] += e3[k];
                E[18 * row + 9 + 3 * i + k] -= e2[j];
            }
    std::vector<double> w(18), U(27 * 27), work(3 * 27);
    computeSvd(E.data(), 18, 27, 18, w.data(), U.data(), 27, nullptr, 18, work.data());
    double sum = 0.0;
    for (double v : w)
        sum += v;
    int r = 0;
    while (r < 18 && w[r] >= kRankThreshold * sum)
        ++r;
    if (r == 0)
        return false;

    // M = U'·N·U'ᵀ with U' the first r left vectors (rows of U).
    std::vector<double> NU(27 * r), M(r * r);
    for (int q = 0; q < 27; ++q)
        for (int c = 0; c < r; ++c) {
            double s = 0.0;
            for (int p = 0; p < 27; ++p)
                s += N[27 * q + p] * U[27 * c + p];
            NU[r * q + c] = s;
        }
    for (int a = 0; a < r; ++a)
        for (int c = 0; c < r; ++c) {
            double s = 0.0;
            for (int q = 0; q < 27; ++q)
                s += U[27 * a + q] * NU[r * q + c];
            M[r * a + c] = s;
        }
    std::vector<double> x(r);
    nullVector(M.data(), r, r, x.data());
    for (int q = 0; q < 27; ++q) {
        double s = 0.0;
        for (int c = 0; c < r; ++c)
            s += x[c] * U[27 * c + q];
        t[q] = s;
    }
    return true;
}

// Product of polynomials given lowest degree first; sizes na and nb.
void multiplyPolynomials(const double* a, int na, const double* b, int nb, double* out) {
    for (int i = 0; i < na + nb - 1; ++i)
        out[i] = 0.0;
    for (int i = 0; i < na; ++i)
        for (int j = 0; j < nb; ++j)
            out[i + j] += a[i] * b[j];
}

// The cubic n0·n3·(n1 + n4 − n2) − n1·n4·(n0 + n3 − n2) in λ for n = λ·a + b,
// lowest degree first.
void sixPointCubic(const double* a, const double* b, double* cubic) {
    double lin[5][2];
    for (int k = 0; k < 5; ++k) {
        lin[k][0] = b[k];
        lin[k][1] = a[k];
    }
    const double s1[2] = {lin[1][0] + lin[4][0] - lin[2][0], lin[1][1] + lin[4][1] - lin[2][1]};
    const double s2[2] = {lin[0][0] + lin[3][0] - lin[2][0], lin[0][1] + lin[3][1] - lin[2][1]};
    double q1[3], q2[3], c1[4], c2[4];
    multiplyPolynomials(lin[0], 2, lin[3], 2, q1);
    multiplyPolynomials(q1, 3, s1, 2, c1);
    multiplyPolynomials(lin[1], 2, lin[4], 2, q2);
    multiplyPolynomials(q2, 3, s2, 2, c2);
    for (int k = 0; k < 4; ++k)
        cubic[k] = c1[k] - c2[k];
}

// The sixth world point (X, Y, Z, T) from its monomials
// m = (YZ, ZX, XY, XT, YT, ZT): the null vector of the relations between
// monomials sharing a variable.
void pointFromMonomials(const double* m, double* X) {
    // Each entry: coefficient index into m for two variables (0 X, 1 Y, 2 Z, 3 T):
    // m[a]·var[va] − m[b]·var[vb] = 0.
    struct Relation {
        int a, va, b, vb;
    };
    static const Relation relations[12] = {
        {1, 1, 2, 2}, {1, 3, 3, 2}, {2, 3, 3, 1},  // share X
        {0, 0, 2, 2}, {0, 3, 4, 2}, {2, 3, 4, 0},  // share Y
        {0, 0, 1, 1}, {0, 3, 5, 1}, {1, 3, 5, 0},  // share Z
        {3, 1, 4, 0}, {3, 2, 5, 0}, {4, 2, 5, 1},  // share T
    };
    double A[48] = {};
    for (int r = 0; r < 12; ++r) {
        A[4 * r + relations[r].va] += m[relations[r].a];
        A[4 * r + relations[r].vb] -= m[relations[r].b];
    }
    nullVector(A, 12, 4, X);
}

void projectPoint(const double* P, const double* X, double* out) {
    double h[3];
    for (int r = 0; r < 3; ++r)
        h[r] = P[4 * r] * X[0] + P[4 * r + 1] * X[1] + P[4 * r + 2] * X[2] + P[4 * r + 3] * X[3];
    out[0] = h[0] / h[2];
    out[1] = h[1] / h[2];
}

// Global parameters: the twelve entries of P2, then of P3. Point parameters
// (u, v, w) stand for (u, v, 1, w); the first camera is [I | 0].
int refinePredict(const SparseLMProblem* problem, const double* global, const double* states, double* out) {
    for (uint64_t i = 0; i < problem->pointCount; ++i) {
        const double* s = states + 3 * i;
        const double X[4] = {s[0], s[1], 1.0, s[2]};
        double* o = out + 6 * i;
        o[0] = s[0];
        o[1] = s[1];
        projectPoint(global, X, o + 2);
        projectPoint(global + 12, X, o + 4);
    }
    return 0;
}

int refineJacobian(const SparseLMProblem* problem, const double* global, const double* states, double* out) {
    constexpr int k = 6, m = 24;
    for (uint64_t i = 0; i < problem->pointCount; ++i) {
        const double* s = states + 3 * i;
        const double X[4] = {s[0], s[1], 1.0, s[2]};
        double* block = out + static_cast<size_t>(m + 3) * k * i;
        for (int q = 0; q < (m + 3) * k; ++q)
            block[q] = 0.0;
        block[m * k + 0] = 1.0;        // du/du in view 1
        block[(m + 1) * k + 1] = 1.0;  // dv/dv in view 1
        for (int view = 0; view < 2; ++view) {
            const double* P = global + 12 * view;
            double h[3];
            for (int r = 0; r < 3; ++r)
                h[r] = P[4 * r] * X[0] + P[4 * r + 1] * X[1] + P[4 * r + 2] * X[2] + P[4 * r + 3] * X[3];
            const double inv = 1.0 / h[2];
            const double u = h[0] * inv, v = h[1] * inv;
            const int t = 2 + 2 * view;  // measurement index of this view's x
            for (int c = 0; c < 4; ++c) {
                const int g = 12 * view;
                block[(g + c) * k + t] = X[c] * inv;
                block[(g + 4 + c) * k + t + 1] = X[c] * inv;
                block[(g + 8 + c) * k + t] = -u * X[c] * inv;
                block[(g + 8 + c) * k + t + 1] = -v * X[c] * inv;
            }
            // Point parameters u, v, w are X[0], X[1], X[3].
            const int columns[3] = {0, 1, 3};
            for (int p = 0; p < 3; ++p) {
                const int c = columns[p];
                block[(m + p) * k + t] = (P[c] - u * P[8 + c]) * inv;
                block[(m + p) * k + t + 1] = (P[4 + c] - v * P[8 + c]) * inv;
            }
        }
    }
    return 0;
}

}  // namespace

bool trifocalFromCameras(double* T, const double* P1, const double* P2, const double* P3) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                T[9 * i + 3 * j + k] =
                    det4(P1 + 4 * ((i + 1) % 3), P1 + 4 * ((i + 2) % 3), P3 + 4 * k, P2 + 4 * j);
    return true;
}

void trifocalEpipoles(const double* T, double* e2, double* e3) {
    double left[9], right[9];
    for (int i = 0; i < 3; ++i) {
        double S[9], w[3], U[9], V[9], work[9];
        for (int k = 0; k < 9; ++k)
            S[k] = T[9 * i + k];
        computeSvd(S, 3, 3, 3, w, U, 3, V, 3, work);
        for (int k = 0; k < 3; ++k) {
            left[3 * i + k] = U[6 + k];
            right[3 * i + k] = V[6 + k];
        }
    }
    nullVector(left, 3, 3, e2);
    nullVector(right, 3, 3, e3);
}

void camerasFromTrifocal(const double* tensor, double* P1, double* P2, double* P3) {
    // The cameras of a multiple of T differ only by a projective transform of
    // space; the unit-norm multiple keeps the left blocks on the scale of the
    // unit epipoles, where a tensor of pixel coordinates would put them orders
    // of magnitude apart and spoil later triangulations.
    double norm = 0.0;
    for (int k = 0; k < 27; ++k)
        norm += tensor[k] * tensor[k];
    norm = std::sqrt(norm);
    double T[27];
    for (int k = 0; k < 27; ++k)
        T[k] = norm > 0.0 ? tensor[k] / norm : tensor[k];
    double e2[3], e3[3];
    trifocalEpipoles(T, e2, e3);
    for (int k = 0; k < 12; ++k)
        P1[k] = 0.0;
    P1[0] = P1[5] = P1[10] = 1.0;
    for (int i = 0; i < 3; ++i) {
        const double* S = T + 9 * i;
        double a[3], b[3];  // S·e3 and Sᵀ·e2
        for (int r = 0; r < 3; ++r) {
            a[r] = S[3 * r] * e3[0] + S[3 * r + 1] * e3[1] + S[3 * r + 2] * e3[2];
            b[r] = S[r] * e2[0] + S[3 + r] * e2[1] + S[6 + r] * e2[2];
        }
        const double eb = e3[0] * b[0] + e3[1] * b[1] + e3[2] * b[2];
        for (int r = 0; r < 3; ++r) {
            P2[4 * r + i] = a[r];
            P3[4 * r + i] = e3[r] * eb - b[r];
        }
    }
    for (int r = 0; r < 3; ++r) {
        P2[4 * r + 3] = e2[r];
        P3[4 * r + 3] = e3[r];
    }
}

double trifocalPointError(const double* P1, const double* P2, const double* P3, const double* x1,
                          const double* x2, const double* x3) {
    double X[4];
    // The depth-fixed solution fails only for a singular system; the linear
    // one still gives the best point there is.
    if (!triangulateInverseDepthThreeViews(X, P1, P2, P3, x1, x2, x3))
        triangulateThreeViews(X, P1, P2, P3, x1, x2, x3);
    double worst = squaredReprojectionError(P1, X, x1);
    const double e2 = squaredReprojectionError(P2, X, x2);
    const double e3 = squaredReprojectionError(P3, X, x3);
    if (e2 > worst)
        worst = e2;
    if (e3 > worst)
        worst = e3;
    return worst;
}

int trifocalClassify(const double* T, const double* x1, const double* x2, const double* x3, int n,
                     unsigned char* flags, double threshold) {
    double P1[12], P2[12], P3[12];
    camerasFromTrifocal(T, P1, P2, P3);
    const double t2 = threshold * threshold;
    int changed = 0;
    for (int i = 0; i < n; ++i) {
        const bool inlier = t2 > trifocalPointError(P1, P2, P3, x1 + 2 * i, x2 + 2 * i, x3 + 2 * i);
        if ((flags[i] != 0) != inlier)
            ++changed;
        flags[i] = inlier ? 1 : 0;
    }
    return changed;
}

int markTrifocalInliers(const double* T, const double* x1, const double* x2, const double* x3, int n,
                        unsigned char* mask, double threshold) {
    return trifocalClassify(T, x1, x2, x3, n, mask, threshold);
}

bool transformTrifocal(double* T, const double* H1, const double* H2, const double* H3) {
    double H1inv[9];
    if (!tryInvertMatrix3x3(H1, H1inv))
        return false;
    double B[27];  // H2·S_i·H3ᵀ
    for (int i = 0; i < 3; ++i) {
        const double* S = T + 9 * i;
        double SH[9];  // S·H3ᵀ
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                SH[3 * r + c] =
                    S[3 * r] * H3[3 * c] + S[3 * r + 1] * H3[3 * c + 1] + S[3 * r + 2] * H3[3 * c + 2];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                B[9 * i + 3 * r + c] =
                    H2[3 * r] * SH[c] + H2[3 * r + 1] * SH[3 + c] + H2[3 * r + 2] * SH[6 + c];
    }
    for (int q = 0; q < 3; ++q)
        for (int e = 0; e < 9; ++e)
            T[9 * q + e] = H1inv[q] * B[e] + H1inv[3 + q] * B[9 + e] + H1inv[6 + q] * B[18 + e];
    return true;
}

int homographyToBasis(const double* points, double* H) {
    // Two rows of q × (H·p) = 0 per point: row k leaves out q_k, so the row of
    // the largest target component (which alone would vanish) is the one dropped.
    static const double targets[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    static const int dropped[4] = {0, 1, 2, 2};
    double A[81] = {};
    int row = 0;
    for (int i = 0; i < 4; ++i) {
        const double p[3] = {points[2 * i], points[2 * i + 1], 1.0};
        const double* q = targets[i];
        for (int k = 0; k < 3; ++k) {
            if (k == dropped[i])
                continue;
            // row k: q_{k+1}·(h_{k+2}·p) − q_{k+2}·(h_{k+1}·p)
            const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
            double* a = A + 9 * row++;
            for (int c = 0; c < 3; ++c) {
                a[3 * k2 + c] += q[k1] * p[c];
                a[3 * k1 + c] -= q[k2] * p[c];
            }
        }
    }
    nullVector(A, 9, 9, H);
    return 1;
}

int cameraFromSixPoints(double* P, const double* worldPoints, const double* imagePoints) {
    double A[144] = {};
    for (int i = 0; i < 6; ++i) {
        const double* X = worldPoints + 4 * i;
        const double x = imagePoints[2 * i], y = imagePoints[2 * i + 1];
        double* r0 = A + 24 * i;
        double* r1 = r0 + 12;
        for (int c = 0; c < 4; ++c) {
            r0[c] = X[c];
            r0[8 + c] = -x * X[c];
            r1[4 + c] = X[c];
            r1[8 + c] = -y * X[c];
        }
    }
    nullVector(A, 12, 12, P);
    return 1;
}

int trifocalSixPoint(double* T, const double* x1, const double* x2, const double* x3) {
    const double* views[3] = {x1, x2, x3};

    // With the first four world points as the basis E1..E4, the fifth at
    // (1, 1, 1, 1) and each image mapped so that the first four points become
    // the basis too, a camera images (X, Y, Z, T) as (αX − δT, βY − δT, γZ − δT).
    // Eliminating α, β, γ, δ leaves, per view, one equation linear in the
    // monomials (YZ, ZX, XY, XT, YT, ZT) of the sixth point whose coefficients
    // sum to zero; subtracting ZT leaves five unknowns.
    double A[25] = {};
    for (int v = 0; v < 3; ++v) {
        double H[9], p5[3], p6[3];
        homographyToBasis(views[v], H);
        mapHomogeneous(H, views[v] + 8, p5);
        mapHomogeneous(H, views[v] + 10, p6);
        double* row = A + 5 * v;
        row[0] = p6[0] * (p5[2] - p5[1]);
        row[1] = p6[1] * (p5[0] - p5[2]);
        row[2] = p6[2] * (p5[1] - p5[0]);
        row[3] = -p5[0] * (p6[1] - p6[2]);
        row[4] = -p5[1] * (p6[2] - p6[0]);
    }
    double w[5], V[25], work[15];
    computeSvd(A, 5, 5, 5, w, nullptr, 5, V, 5, work);
    const double* a = V + 15;
    const double* b = V + 20;

    // The monomials of a point satisfy YZ·XT = ZX·YT = XY·ZT; with m = n + κ
    // and n = λ·a + b, eliminating κ gives a cubic in λ.
    double cubic[4], leadingFirst[4], roots[3];
    sixPointCubic(a, b, cubic);
    for (int k = 0; k < 4; ++k)
        leadingFirst[k] = cubic[3 - k];
    const int count = cubicRoots(leadingFirst, 4, roots);
    if (count < 1 || count > 3)
        return 0;

    for (int s = 0; s < count; ++s) {
        double nvec[5];
        for (int k = 0; k < 5; ++k)
            nvec[k] = roots[s] * a[k] + b[k];
        // κ solves n0·n3 + κ·d1 = 0 and n1·n4 + κ·d2 = 0; least squares over both.
        const double d1 = nvec[0] + nvec[3] - nvec[2];
        const double d2 = nvec[1] + nvec[4] - nvec[2];
        const double kappa = -(d1 * nvec[0] * nvec[3] + d2 * nvec[1] * nvec[4]) / (d1 * d1 + d2 * d2);
        double m[6];
        for (int k = 0; k < 5; ++k)
            m[k] = nvec[k] + kappa;
        m[5] = kappa;

        double world[24] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1};
        pointFromMonomials(m, world + 20);
        double P[3][12];
        for (int v = 0; v < 3; ++v)
            cameraFromSixPoints(P[v], world, views[v]);
        trifocalFromCameras(T + 27 * s, P[0], P[1], P[2]);
    }
    return count;
}

bool trifocalLinear(double* T, const double* x1, const double* x2, const double* x3, int n,
                    const unsigned char* mask) {
    std::vector<int> used;
    for (int i = 0; i < n; ++i)
        if (!mask || mask[i])
            used.push_back(i);
    if (used.size() < 7)
        return false;

    const double* views[3] = {x1, x2, x3};
    double H[3][9], Hinv[3][9];
    for (int v = 0; v < 3; ++v)
        if (!normalisingTransform(views[v], used, H[v], Hinv[v]))
            return false;

    std::vector<double> N(27 * 27, 0.0);
    for (int i : used) {
        double p[3][3];
        for (int v = 0; v < 3; ++v)
            mapHomogeneous(H[v], views[v] + 2 * i, p[v]);
        accumulateTrilinearRows(p[0], p[1], p[2], N.data());
    }

    double t[27];
    std::vector<double> scratch(N);
    nullVector(scratch.data(), 27, 27, t);
    if (!minimiseAlgebraicError(N.data(), t))
        return false;

    // Back from normalised to the given image coordinates.
    transformTrifocal(t, Hinv[0], Hinv[1], Hinv[2]);
    for (int k = 0; k < 27; ++k)
        T[k] = t[k];
    return true;
}

int trifocalRansac(double* T, const double* x1, const double* x2, const double* x3, int n,
                   unsigned char* flags, double threshold, double confidence) {
    if (n < 7)
        return 0;
    const double t2 = threshold * threshold;
    double limit = kRansacIterations;
    int best = 0;
    double bestT[27];

    for (int iteration = 0; iteration < limit; ++iteration) {
        int sample[6];
        if (!drawDistinctSample(sample, 6, n))
            continue;
        double s1[12], s2[12], s3[12];
        for (int k = 0; k < 6; ++k)
            for (int c = 0; c < 2; ++c) {
                s1[2 * k + c] = x1[2 * sample[k] + c];
                s2[2 * k + c] = x2[2 * sample[k] + c];
                s3[2 * k + c] = x3[2 * sample[k] + c];
            }
        double candidates[81];
        const int count = trifocalSixPoint(candidates, s1, s2, s3);
        for (int c = 0; c < count; ++c) {
            const double* candidate = candidates + 27 * c;
            double P1[12], P2[12], P3[12];
            camerasFromTrifocal(candidate, P1, P2, P3);
            int inliers = 0;
            for (int i = 0; i < n; ++i)
                if (trifocalPointError(P1, P2, P3, x1 + 2 * i, x2 + 2 * i, x3 + 2 * i) < t2)
                    ++inliers;
            if (inliers <= best || inliers <= kMinRansacInliers)
                continue;
            best = inliers;
            for (int k = 0; k < 27; ++k)
                bestT[k] = candidate[k];
            if (confidence > 0.0 && confidence < 1.0) {
                const double fraction = static_cast<double>(best) / n;
                const double needed = std::log(1.0 - confidence) / std::log(1.0 - std::pow(fraction, 6));
                if (needed < limit)
                    limit = needed;
            }
        }
        if (best == n)
            break;
    }

    if (best == 0)
        return 0;
    for (int k = 0; k < 27; ++k)
        T[k] = bestT[k];
    if (flags)
        trifocalClassify(T, x1, x2, x3, n, flags, threshold);
    return best;
}

bool refineTrifocal(double* T, const double* x1, const double* x2, const double* x3, int n,
                    const unsigned char* mask, double tolerance, int maxIterations) {
    double P1[12], cameras[24];
    camerasFromTrifocal(T, P1, cameras, cameras + 12);

    std::vector<double> states, measurements;
    for (int i = 0; i < n; ++i) {
        if (mask && !mask[i])
            continue;
        const double* p[3] = {x1 + 2 * i, x2 + 2 * i, x3 + 2 * i};
        double X[4];
        if (!triangulateInverseDepthThreeViews(X, P1, cameras, cameras + 12, p[0], p[1], p[2])) {
            triangulateThreeViews(X, P1, cameras, cameras + 12, p[0], p[1], p[2]);
            for (int k : {0, 1, 3})
                X[k] /= X[2];
        }
        // A triple that cannot be placed would turn every step into NaN.
        if (!std::isfinite(X[0]) || !std::isfinite(X[1]) || !std::isfinite(X[3]))
            continue;
        states.insert(states.end(), {X[0], X[1], X[3]});
        for (const double* q : p)
            measurements.insert(measurements.end(), {q[0], q[1]});
    }
    if (states.empty())
        return true;

    SparseLMProblem problem{};
    problem.globalCount = 24;
    problem.pointParamCount = 3;
    problem.pointStateSize = 3;
    problem.measurementCount = 6;
    problem.pointCount = states.size() / 3;
    problem.globalParams = cameras;
    problem.pointStates = states.data();
    problem.measurements = measurements.data();
    problem.predict = refinePredict;
    problem.jacobian = refineJacobian;
    problem.verbosity = optimizerVerbosity();
    problem.minChange = tolerance;
    problem.maxIterations = maxIterations;
    levenbergMarquardtSparse(&problem);

    trifocalFromCameras(T, P1, cameras, cameras + 12);
    return true;
}
