/*
 * Recovers homogeneous 3D points from their images by three routes that share the helpers below.
 * The linear route turns views into rows with constraintRows and takes the null vector, either of
 * the stacked rows or of their 4x4 normal matrix. The inverse-depth route fixes Z and solves a 3x3
 * system, the one linear solve that can report failure. The optimal route first shifts both image
 * points onto matching epipolar lines and then hands them to triangulateTwoViews. The refining
 * route needs a starting X and passes packed cameras and points to Levenberg-Marquardt through two
 * callbacks. No state outlives a call.
 */
#include "numerics/geometry/triangulation.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "numerics/geometry/epipolar.h"
#include "numerics/levenberg_marquardt.h"
#include "numerics/matrix.h"
#include "numerics/polynomial_roots.h"
#include "numerics/svd.h"

namespace {

const double kCanonicalCamera[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

const double* cameraOrCanonical(const double* P) {
    return P ? P : kCanonicalCamera;
}

// The two constraint rows x·P3 − w·P1 and y·P3 − w·P2 of one view.
void constraintRows(const double* P, double x, double y, double w, double* rows) {
    // Null cameras are resolved here, so the linear and inverse-depth routines can pass their
    // camera pointers through unchecked.
    P = cameraOrCanonical(P);
    // For the canonical camera, (x, y) = (0.3, −0.2) and w = 1 the rows are (−1, 0, 0.3, 0) and
    // (0, −1, −0.2, 0). Both vanish on (0.3, −0.2, 1, W) for any W, as one view leaves the depth
    // open.
    for (int j = 0; j < 4; ++j) {
        rows[j] = x * P[8 + j] - w * P[j];
        rows[4 + j] = y * P[8 + j] - w * P[4 + j];
    }
}

// Unit null vector of the rows x 4 system A (destroyed): the last right
// singular vector.
void nullVector(double* A, int rows, double* X) {
    double w[4], V[16], work[8];
    computeSvd(A, 4, rows, 4, w, nullptr, 0, V, 4, work);
    // Row 3 of V is read as the vector of the smallest singular value, which relies on computeSvd
    // sorting the values in descending order and storing right vectors as rows.
    for (int j = 0; j < 4; ++j)
        X[j] = V[12 + j];
}

// Adds rᵀr of both rows to the 4x4 normal matrix N.
void accumulateNormal(const double* rows, double* N) {
    // Summing rᵀr keeps the system at 4x4 for any number of views, but squares the singular
    // values: a ratio of 1e-5 between two of them becomes 1e-10, so less precision is left than
    // with stacked rows.
    for (int k = 0; k < 2; ++k) {
        const double* r = rows + 4 * k;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                N[4 * i + j] += r[i] * r[j];
    }
}

// pointSize is both the stride of points and the switch for w: 2 means (x, y) with w = 1, 3 means
// (x, y, w).
bool triangulateNormal(double* X, int n, const double* cameras, const double* points, int pointSize) {
    // Must start at zero because the rows are added to it; with n = 0 it stays zero and nullVector
    // still returns a unit vector.
    double N[16] = {};
    for (int i = 0; i < n; ++i) {
        const double* p = points + pointSize * i;
        double rows[8];
        constraintRows(cameras + 12 * i, p[0], p[1], pointSize == 3 ? p[2] : 1.0, rows);
        accumulateNormal(rows, N);
    }
    // For a unit X, XᵀNX is the sum of the squared row residuals, so the vector of the smallest
    // singular value is the least-squares solution.
    nullVector(N, 4, X);
    return true;
}

// Least squares over (X, Y, W) with Z = 1 from the constraint rows of the views.
bool triangulateInverseDepth(double* X, int views, const double* const* cameras,
                             const double* const* points) {
    double N[9] = {}, b[3] = {};
    for (int v = 0; v < views; ++v) {
        double rows[8];
        constraintRows(cameras[v], points[v][0], points[v][1], 1.0, rows);
        for (int k = 0; k < 2; ++k) {
            const double* r = rows + 4 * k;
            // The Z column is left out: with Z = 1 a row r states r0·X + r1·Y + r3·W = −r2.
            const double a[3] = {r[0], r[1], r[3]};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    N[3 * i + j] += a[i] * a[j];
                // The row (−1, 0, 0.3, 0) adds 1 to N[0] and −0.3·(−1) = 0.3 to b[0], which alone
                // gives X = 0.3.
                b[i] -= r[2] * a[i];
            }
        }
    }
    // A singular system (coincident centres, a point on the baseline) has no
    // unique solution; multiplying by the uninverted matrix would be garbage.
    double Ninv[9];
    if (!tryInvertMatrix3x3(N, Ninv))
        return false;
    // The solution is collected in s and copied to X after the last check, so a failing call
    // leaves the caller's X as it was.
    double s[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = Ninv[3 * i] * b[0] + Ninv[3 * i + 1] * b[1] + Ninv[3 * i + 2] * b[2];
        // A nearly singular N can pass the inversion and still overflow; such a result counts as a
        // failure too.
        if (!std::isfinite(s[i]))
            return false;
    }
    X[0] = s[0];
    X[1] = s[1];
    X[2] = 1.0;
    X[3] = s[2];
    return true;
}

// 3x3 helpers for the optimal correction, row-major.
void multiply3(const double* A, const double* B, double* out) {
    // The product is built in a temporary, so out may be A or B; the optimal method relies on this
    // when it updates F in place.
    double r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
    for (int i = 0; i < 9; ++i)
        out[i] = r[i];
}

// out must not be A: writing out[3] = A[1] in the first row would destroy A[3] before it is read.
void transpose3(const double* A, double* out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * j + i] = A[3 * i + j];
}

// out = a·b for polynomials with coefficients lowest degree first.
std::vector<double> polyMultiply(const std::vector<double>& a, const std::vector<double>& b) {
    // Neither input may be empty, since the size is unsigned. Two linear factors give three
    // coefficients: {b, a} squared is {b², 2ab, a²}.
    std::vector<double> r(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            r[i + j] += a[i] * b[j];
    return r;
}

// Nearest point to the origin on the line l, mapped back by T·Rᵀ and
// dehomogenised.
void correctedPoint(const double* l, const double* T, const double* R, double* out) {
    // For l = (3, 4, −5) this is (15, 20, 25), the point (0.6, 0.8) at distance 1 from the origin.
    // Staying homogeneous delays the division to the end.
    const double h[3] = {-l[0] * l[2], -l[1] * l[2], l[0] * l[0] + l[1] * l[1]};
    double TRt[9], Rt[9];
    // The working frame was reached by shifting the image point to the origin and then rotating by
    // R, so the way back applies Rᵀ first and T second.
    transpose3(R, Rt);
    multiply3(T, Rt, TRt);
    double x[3];
    for (int i = 0; i < 3; ++i)
        x[i] = TRt[3 * i] * h[0] + TRt[3 * i + 1] * h[1] + TRt[3 * i + 2] * h[2];
    out[0] = x[0] / x[2];
    out[1] = x[1] / x[2];
}

// Optimiser callback that projects X into each view and writes x, y per view. It indexes the
// camera block directly, so null cameras must have been replaced by packViews beforehand.
int reprojectionModel(const LmProblem* problem, const double* X, double* out) {
    const double* cameras = static_cast<const double*>(problem->userData);
    const int n = static_cast<int>(problem->residualCount / 2);
    for (int i = 0; i < n; ++i) {
        const double* P = cameras + 12 * i;
        // Scaling X scales s and both numerators alike, so the output does not change. One of the
        // four parameters is therefore free, and the damping of Levenberg-Marquardt has to cope
        // with that direction.
        const double s = P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11] * X[3];
        out[2 * i] = (P[0] * X[0] + P[1] * X[1] + P[2] * X[2] + P[3] * X[3]) / s;
        out[2 * i + 1] = (P[4] * X[0] + P[5] * X[1] + P[6] * X[2] + P[7] * X[3]) / s;
    }
    return 0;
}

// Derivatives stored parameter by parameter: all 2n for X0, then X1, ...
int reprojectionJacobian(const LmProblem* problem, const double* X, double* J) {
    const double* cameras = static_cast<const double*>(problem->userData);
    const int n = static_cast<int>(problem->residualCount / 2);
    for (int i = 0; i < n; ++i) {
        const double* P = cameras + 12 * i;
        const double s = P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11] * X[3];
        const double u = P[0] * X[0] + P[1] * X[1] + P[2] * X[2] + P[3] * X[3];
        const double v = P[4] * X[0] + P[5] * X[1] + P[6] * X[2] + P[7] * X[3];
        for (int j = 0; j < 4; ++j) {
            // Quotient rule on u/s. With n = 2, the derivative of view 1's x by X2 goes to index
            // 4·2 + 2 = 10. This layout and the residual order of reprojectionModel must change
            // together.
            J[2 * n * j + 2 * i] = P[j] / s - P[8 + j] * u / (s * s);
            J[2 * n * j + 2 * i + 1] = P[4 + j] / s - P[8 + j] * v / (s * s);
        }
    }
    return 0;
}

bool refineBlock(double* X, int n, const double* cameras, const double* points, double tolerance,
                 int maxSteps) {
    // A negative n would turn into a huge unsigned residual count below.
    if (n < 0)
        return false;
    LmProblem problem{};
    problem.parameterCount = 4;
    problem.residualCount = 2 * static_cast<std::uint64_t>(n);
    // The optimiser is given the caller's X itself; no copy of the start is kept here.
    problem.parameters = X;
    problem.target = points;
    problem.residualFunction = reprojectionModel;
    problem.jacobianFunction = reprojectionJacobian;
    // The cast is needed because userData is not a pointer to const; both callbacks cast it back
    // to const and only read it.
    problem.userData = const_cast<double*>(cameras);
    problem.verbosity = optimizerVerbosity();
    problem.tolerance = tolerance;
    problem.maxIterations = maxSteps;
    return levenbergMarquardt(&problem) == 0;
}

// Copies views into one contiguous block of cameras (a null one as [I | 0])
// and points for the optimiser.
void packViews(int n, const double* const* cameras, const double* const* points, double* cameraBlock,
               double* pointBlock) {
    // cameraBlock must hold 12n doubles and pointBlock 2n. Null cameras are written out in full
    // because the callbacks do no substitution.
    for (int i = 0; i < n; ++i) {
        const double* P = cameraOrCanonical(cameras[i]);
        for (int j = 0; j < 12; ++j)
            cameraBlock[12 * i + j] = P[j];
        pointBlock[2 * i] = points[i][0];
        pointBlock[2 * i + 1] = points[i][1];
    }
}

}  // namespace

// Stacks two rows per view into a 4x4 system and decomposes it directly, without forming a normal
// matrix.
bool triangulateTwoViews(double* X, const double* P, const double* Q, const double* p, const double* q) {
    double A[16];
    constraintRows(P, p[0], p[1], 1.0, A);
    constraintRows(Q, q[0], q[1], 1.0, A + 8);
    nullVector(A, 4, X);
    return true;
}

// The scale of a ray acts as a weight: doubling (x, y, w) doubles both rows of that view. This is
// harmless for exact data, but shifts the least-squares balance for noisy data.
bool triangulateTwoRays(double* X, const double* P, const double* Q, const double* p, const double* q) {
    double A[16];
    constraintRows(P, p[0], p[1], p[2], A);
    constraintRows(Q, q[0], q[1], q[2], A + 8);
    nullVector(A, 4, X);
    return true;
}

// Six rows for three degrees of freedom, so noisy views are balanced in the least-squares sense.
bool triangulateThreeViews(double* X, const double* P1, const double* P2, const double* P3, const double* p1,
                           const double* p2, const double* p3) {
    double A[24];
    constraintRows(P1, p1[0], p1[1], 1.0, A);
    constraintRows(P2, p2[0], p2[1], 1.0, A + 8);
    constraintRows(P3, p3[0], p3[1], 1.0, A + 16);
    nullVector(A, 6, X);
    return true;
}

bool triangulateViews(double* X, int n, const double* cameras, const double* points) {
    return triangulateNormal(X, n, cameras, points, 2);
}

bool triangulatePoint(double* X, int n, const double* cameras, const double* points) {
    return triangulateNormal(X, n, cameras, points, 3);
}

bool triangulateInverseDepthTwoViews(double* X, const double* P, const double* Q, const double* p,
                                     const double* q) {
    const double* cameras[2] = {P, Q};
    const double* points[2] = {p, q};
    return triangulateInverseDepth(X, 2, cameras, points);
}

bool triangulateInverseDepthThreeViews(double* X, const double* P1, const double* P2, const double* P3,
                                       const double* p1, const double* p2, const double* p3) {
    const double* cameras[3] = {P1, P2, P3};
    const double* points[3] = {p1, p2, p3};
    return triangulateInverseDepth(X, 3, cameras, points);
}

bool triangulateOptimalTwoViews(double* X, const double* P, const double* Q, const double* p,
                                const double* q) {
    double F[9];
    // F relates the points by qᵀ·F·p = 0, hence changes of the second image act on its left and
    // those of the first on its right.
    fundamentalFromCameras(F, cameraOrCanonical(P), cameraOrCanonical(Q));

    // Move both image points to the origin.
    const double T1[9] = {1, 0, p[0], 0, 1, p[1], 0, 0, 1};
    const double T2[9] = {1, 0, q[0], 0, 1, q[1], 0, 0, 1};
    double T2t[9];
    transpose3(T2, T2t);
    // T1 and T2 map the origin to p and q, so substituting x = T·x' gives T2ᵀ·F·T1 for the shifted
    // coordinates.
    multiply3(T2t, F, F);
    multiply3(F, T1, F);

    double e1[3], e2[3];
    epipoles(F, e1, e2);
    const double n1 = std::hypot(e1[0], e1[1]);
    const double n2 = std::hypot(e2[0], e2[1]);
    // An image point exactly at its epipole leaves the rotation undefined;
    // nothing can be corrected there, so triangulate the points as given.
    if (n1 == 0.0 || n2 == 0.0)
        return triangulateTwoViews(X, P, Q, p, q);
    // Scaling all three entries makes the first two a unit vector, which then serves as cosine and
    // sine in the rotation. For instance (3, 4, 10) becomes (0.6, 0.8, 2).
    for (int i = 0; i < 3; ++i) {
        e1[i] /= n1;
        e2[i] /= n2;
    }
    // Each rotation puts its epipole on the x axis at (1, 0, f); (0.6, 0.8, 2) goes to (1, 0, 2),
    // an epipole 1/2 away from the image point.
    const double R1[9] = {e1[0], e1[1], 0, -e1[1], e1[0], 0, 0, 0, 1};
    const double R2[9] = {e2[0], e2[1], 0, -e2[1], e2[0], 0, 0, 0, 1};
    double R1t[9];
    transpose3(R1, R1t);
    multiply3(R2, F, F);
    multiply3(F, R1t, F);

    const double f1 = e1[2], f2 = e2[2];
    // With the epipoles at (1, 0, f1) and (1, 0, f2), these four entries and f1, f2 determine the
    // rest of F. Matching epipolar lines can then be described by one number t, the height at
    // which the first line crosses the y axis.
    const double a = F[4], b = F[5], c = F[7], d = F[8];

    // t·((a t + b)² + f2²(c t + d)²)² − (a d − b c)(1 + f1² t²)²(a t + b)(c t + d)
    const std::vector<double> at_b = {b, a}, ct_d = {d, c};
    std::vector<double> q2 = polyMultiply(at_b, at_b);
    const std::vector<double> cd2 = polyMultiply(ct_d, ct_d);
    for (size_t i = 0; i < q2.size(); ++i)
        q2[i] += f2 * f2 * cd2[i];
    // The left side has degree 5 and the right side degree 6, so seven coefficients hold the
    // difference.
    std::vector<double> left = polyMultiply({0.0, 1.0}, polyMultiply(q2, q2));
    const std::vector<double> r1 = {1.0, 0.0, f1 * f1};
    std::vector<double> right = polyMultiply(polyMultiply(r1, r1), polyMultiply(at_b, ct_d));
    const double k = a * d - b * c;
    double coefficients[7] = {};
    for (size_t i = 0; i < left.size() && i < 7; ++i)
        coefficients[i] += left[i];
    for (size_t i = 0; i < right.size() && i < 7; ++i)
        coefficients[i] -= k * right[i];

    double roots[6];
    const int rootCount = sturmRealRoots(coefficients, 7, roots);

    // Sum of the squared distances from the origin, where both image points now lie, to the two
    // matching epipolar lines. The real roots of the polynomial are its stationary points, maxima
    // included, so each one has to be evaluated.
    auto cost = [&](double t) {
        const double u = a * t + b, v = c * t + d;
        return t * t / (1.0 + f1 * f1 * t * t) + v * v / (u * u + f2 * f2 * v * v);
    };
    double bestT = 0.0;
    double bestCost = std::numeric_limits<double>::infinity();
    bool found = false;
    for (int i = 0; i < rootCount; ++i) {
        const double s = cost(roots[i]);
        if (!found || s < bestCost) {
            bestT = roots[i];
            bestCost = s;
            found = true;
        }
    }
    // Limit of cost for t → ∞, which no root can represent. With f1 = 0 the first term is
    // infinite, so this case cannot beat a finite root.
    const double infinityCost = 1.0 / (f1 * f1) + c * c / (a * a + f2 * f2 * c * c);
    const bool atInfinity = !found || infinityCost < bestCost;

    double l1[3], l2[3];
    if (atInfinity) {
        // The finite lines below divided by t, in the limit t → ∞.
        l1[0] = f1, l1[1] = 0.0, l1[2] = -1.0;
        l2[0] = -f2 * c, l2[1] = a, l2[2] = c;
    } else {
        const double t = bestT;
        // l1 joins the epipole (1, 0, f1) to (0, t, 1); l2 is F·(0, t, 1), its partner in the
        // second image.
        l1[0] = t * f1, l1[1] = 1.0, l1[2] = -t;
        l2[0] = -f2 * (c * t + d), l2[1] = a * t + b, l2[2] = c * t + d;
    }
    double pc[2], qc[2];
    correctedPoint(l1, T1, R1, pc);
    correctedPoint(l2, T2, R2, qc);
    // The corrected points lie on matching epipolar lines, so their rays meet up to rounding and
    // the linear solution adds hardly any error of its own.
    return triangulateTwoViews(X, P, Q, pc, qc);
}

// X must hold a usable start on entry, for instance the result of triangulateTwoViews. The views
// are copied into local blocks, so P and Q may be null or lie anywhere in memory.
bool refinePointTwoViews(double* X, const double* P, const double* Q, const double* p, const double* q,
                         double tolerance, int maxSteps) {
    const double* cameras[2] = {P, Q};
    const double* points[2] = {p, q};
    double cameraBlock[24], pointBlock[4];
    packViews(2, cameras, points, cameraBlock, pointBlock);
    return refineBlock(X, 2, cameraBlock, pointBlock, tolerance, maxSteps);
}

bool refinePointThreeViews(double* X, const double* P1, const double* P2, const double* P3, const double* p1,
                           const double* p2, const double* p3, double tolerance, int maxSteps) {
    const double* cameras[3] = {P1, P2, P3};
    const double* points[3] = {p1, p2, p3};
    double cameraBlock[36], pointBlock[6];
    packViews(3, cameras, points, cameraBlock, pointBlock);
    return refineBlock(X, 3, cameraBlock, pointBlock, tolerance, maxSteps);
}

// Takes data that is already packed and passes it on without packViews, so cameras must hold n
// full matrices.
bool refinePoint(double* X, int n, const double* cameras, const double* points, double tolerance,
                 int maxSteps) {
    return refineBlock(X, n, cameras, points, tolerance, maxSteps);
}
