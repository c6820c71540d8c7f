/*
 * Builds and uses two-view epipolar geometry: F comes from a camera pair, epipoles come from F,
 * and both canonical cameras and focal lengths come from F and its epipoles. The inlier markers
 * taking cameras first derive the matrix or tensor, then hand over to a marker working on points.
 * Nothing is kept between calls; results go into the caller's arrays, which should not overlap the
 * matrices they are computed from.
 */
#include "numerics/geometry/epipolar.h"

#include <cmath>

#include "numerics/geometry/trifocal.h"
#include "numerics/svd.h"

namespace {

// Determinant of the 4x4 matrix with the given rows. Swapping two rows flips its sign, so callers
// must keep a consistent row order.
double det4(const double* r0, const double* r1, const double* r2, const double* r3) {
    double m[16];
    for (int k = 0; k < 4; ++k) {
        m[k] = r0[k];
        m[4 + k] = r1[k];
        m[8 + k] = r2[k];
        m[12 + k] = r3[k];
    }
    // Laplace expansion by the 2x2 minors of the first two and the last two rows.
    const double s0 = m[0] * m[5] - m[1] * m[4];
    const double s1 = m[0] * m[6] - m[2] * m[4];
    const double s2 = m[0] * m[7] - m[3] * m[4];
    const double s3 = m[1] * m[6] - m[2] * m[5];
    const double s4 = m[1] * m[7] - m[3] * m[5];
    const double s5 = m[2] * m[7] - m[3] * m[6];
    const double c0 = m[8] * m[13] - m[9] * m[12];
    const double c1 = m[8] * m[14] - m[10] * m[12];
    const double c2 = m[8] * m[15] - m[11] * m[12];
    const double c3 = m[9] * m[14] - m[10] * m[13];
    const double c4 = m[9] * m[15] - m[11] * m[13];
    const double c5 = m[10] * m[15] - m[11] * m[14];
    // Each minor of the upper rows multiplies the minor of the lower rows in the other two
    // columns: s0 uses columns 0 and 1, so it pairs with c5 from columns 2 and 3.
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

}  // namespace

// Every entry takes two rows from each camera, so scaling one camera by s scales F by s². The
// result is not normalised. Cameras with a common centre give F = 0, because all their rows are
// then orthogonal to that centre.
void fundamentalFromCameras(double* F, const double* P1, const double* P2) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            F[3 * i + j] = det4(P2 + 4 * ((i + 1) % 3), P2 + 4 * ((i + 2) % 3), P1 + 4 * ((j + 1) % 3),
                                P1 + 4 * ((j + 2) % 3));
}

void epipoles(const double* F, double* e1, double* e2) {
    if (!e1 && !e2)
        return;
    double A[9], w[3], U[9], V[9], work[6];
    for (int i = 0; i < 9; ++i)
        A[i] = F[i];
    // The epipoles are the null vectors of a rank-2 F: the singular vectors belonging to its
    // smallest singular value, read from the last three entries of V and U. Their sign is
    // arbitrary.
    computeSvd(A, 3, 3, 3, w, e2 ? U : nullptr, 3, e1 ? V : nullptr, 3, work);
    for (int k = 0; k < 3; ++k) {
        if (e1)
            e1[k] = V[6 + k];
        if (e2)
            e2[k] = U[6 + k];
    }
}

// The sign of e does not matter, since flipping it negates all of P2, which is the same camera.
// The left 3x3 block of P2 is singular, so no rotation can be read from it directly.
void canonicalCamerasFromFundamental(const double* F, double* P1, double* P2) {
    double e[3];
    epipoles(F, nullptr, e);
    const double* F0 = F;
    const double* F1 = F + 3;
    const double* F2 = F + 6;
    for (int k = 0; k < 3; ++k) {
        // Column k of the left block is the cross product of e with column k of F.
        P2[k] = e[1] * F2[k] - e[2] * F1[k];
        P2[4 + k] = e[2] * F0[k] - e[0] * F2[k];
        P2[8 + k] = e[0] * F1[k] - e[1] * F0[k];
    }
    P2[3] = e[0];
    P2[7] = e[1];
    P2[11] = e[2];
    for (int i = 0; i < 12; ++i)
        P1[i] = 0.0;
    P1[0] = P1[5] = P1[10] = 1.0;
}

int markEpipolarInliers(const double* F, const double* x1, const double* x2, int n, unsigned char* mask,
                        double threshold) {
    // Squaring drops the sign, so a negative threshold acts like its absolute value.
    const double t2 = threshold * threshold;
    int changed = 0;
    for (int i = 0; i < n; ++i) {
        const double u1 = x1[2 * i], v1 = x1[2 * i + 1];
        const double u2 = x2[2 * i], v2 = x2[2 * i + 1];
        const double a = F[0] * u1 + F[1] * v1 + F[2];
        const double b = F[3] * u1 + F[4] * v1 + F[5];
        const double c = F[6] * u1 + F[7] * v1 + F[8];
        const double r = u2 * a + v2 * b + c;
        const double r2 = r * r;
        // The test |r| / √(a² + b²) < threshold, squared and multiplied out to avoid the division.
        // With threshold 0.5, line normal (0, -1) and r = -0.25 it reads 0.25 > 0.0625, an inlier.
        // A point at the epipole has a = b = 0 and fails, as does any NaN.
        bool inlier = t2 * (a * a + b * b) > r2;
        if (inlier) {
            // The residual r is the same for both lines, so the line in the first image only needs
            // its normal.
            const double ap = F[0] * u2 + F[3] * v2 + F[6];
            const double bp = F[1] * u2 + F[4] * v2 + F[7];
            inlier = t2 * (ap * ap + bp * bp) > r2;
        }
        // Compare before overwriting. Old values only feed the count; they do not exclude a
        // correspondence from the test.
        if ((mask[i] != 0) != inlier)
            ++changed;
        mask[i] = inlier ? 1 : 0;
    }
    return changed;
}

// The unnormalised F does no harm here, because both sides of the inlier test grow with the square
// of its scale.
int markEpipolarInliersFromCameras(const double* P1, const double* P2, const double* x1, const double* x2,
                                   int n, unsigned char* mask, double threshold) {
    double F[9];
    fundamentalFromCameras(F, P1, P2);
    return markEpipolarInliers(F, x1, x2, n, mask, threshold);
}

int markTrifocalInliersFromCameras(const double* P1, const double* P2, const double* P3, const double* x1,
                                   const double* x2, const double* x3, int n, unsigned char* mask,
                                   double threshold) {
    double T[27];
    trifocalFromCameras(T, P1, P2, P3);
    return markTrifocalInliers(T, x1, x2, x3, n, mask, threshold);
}

// The residuals are not distances: doubling F quadruples the sum. Values are comparable only
// between matrices of like scale. With no used correspondence the sum is 0.
double algebraicEpipolarError(const double* F, const double* x1, const double* x2, int n,
                              const unsigned char* mask) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        if (mask && !mask[i])
            continue;
        double l[3];
        mapPoint(F, x1[2 * i], x1[2 * i + 1], l);
        const double r = x2[2 * i] * l[0] + x2[2 * i + 1] * l[1] + l[2];
        sum += r * r;
    }
    return sum;
}

// The result stays homogeneous; a caller mapping points by a homography has to divide by out[2]
// itself.
void mapPoint(const double* H, double x, double y, double* out) {
    for (int r = 0; r < 3; ++r)
        out[r] = H[3 * r] * x + H[3 * r + 1] * y + H[3 * r + 2];
}

void mapPointTransposed(const double* H, double x, double y, double* out) {
    for (int c = 0; c < 3; ++c)
        out[c] = H[c] * x + H[3 + c] * y + H[6 + c];
}

// T is the matrix with T·v = t × v. R is still being read while E is written, so the two must not
// overlap.
void essentialFromTranslationRotation(double* E, const double* R, const double* t) {
    const double T[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            E[3 * i + j] = T[3 * i] * R[j] + T[3 * i + 1] * R[3 + j] + T[3 * i + 2] * R[6 + j];
}

// Closed-form solution: bring both epipoles onto the x axis, divide out their coordinates to get
// the symmetric matrix G, then solve for each squared focal length. The scale of F cancels, as
// every term of the fractions holds a product of two entries of G.
bool focalLengthsFromFundamental(const double* F, double* f1, double* f2) {
    double e1[3], e2[3];
    epipoles(F, e1, e2);

    // Rotate each image about its origin so that its epipole lies on the x axis.
    const double a1 = std::atan2(e1[1], e1[0]), a2 = std::atan2(e2[1], e2[0]);
    const double c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2);
    const double Q1[9] = {c1, s1, 0, -s1, c1, 0, 0, 0, 1};
    const double Q2[9] = {c2, s2, 0, -s2, c2, 0, 0, 0, 1};
    // After the rotation an epipole is (u, 0, w). Pure forward motion puts it at the origin with u
    // = 0, which is rejected below before anything is divided by u.
    const double u1 = c1 * e1[0] + s1 * e1[1], w1 = e1[2];
    const double u2 = c2 * e2[0] + s2 * e2[1], w2 = e2[2];
    // diag(w, 1, -u) must be invertible.
    if (u1 == 0.0 || w1 == 0.0 || u2 == 0.0 || w2 == 0.0)
        return false;

    double T[9], Fp[9];  // T = F·Q1ᵀ, F' = Q2·T
    // Turning the images about the origin leaves the focal lengths unchanged, because the
    // principal point is there and the pixels are square.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            T[3 * i + j] = F[3 * i] * Q1[3 * j] + F[3 * i + 1] * Q1[3 * j + 1] + F[3 * i + 2] * Q1[3 * j + 2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            Fp[3 * i + j] = Q2[3 * i] * T[j] + Q2[3 * i + 1] * T[3 + j] + Q2[3 * i + 2] * T[6 + j];

    // Since F' maps (u1, 0, w1) to zero, dividing its columns by w1, 1 and -u1 makes the first and
    // third columns of G equal; d2 does the same for the rows.
    const double d1[3] = {w1, 1.0, -u1}, d2[3] = {w2, 1.0, -u2};
    double G[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            G[3 * i + j] = Fp[3 * i + j] / (d2[i] * d1[j]);

    const double l = G[4];
    // Entries that are equal in theory are averaged, which evens out rounding.
    const double m = (G[3] + G[5]) / 2;
    const double o = (G[0] + G[2] + G[6] + G[8]) / 4;
    const double r = (G[1] + G[7]) / 2;
    const double f1sq = -(m * o * u1 * u1) / (m * o * w1 * w1 + l * r);
    // The same formula with the images exchanged: transposing F swaps m and r.
    const double f2sq = -(r * o * u2 * u2) / (r * o * w2 * w2 + l * m);
    // A vanishing denominator gives no focal length either.
    if (!(f1sq >= 0.0) || !(f2sq >= 0.0) || !std::isfinite(f1sq) || !std::isfinite(f2sq))
        return false;
    // Outputs are written only after both squares have passed, so a bad value for one camera also
    // withholds the other, even if its pointer is null.
    if (f1)
        *f1 = std::sqrt(f1sq);
    if (f2)
        *f2 = std::sqrt(f2sq);
    return true;
}
