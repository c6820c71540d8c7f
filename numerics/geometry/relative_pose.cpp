/*
 * Splits an essential matrix into its four possible second cameras and lets the correspondences
 * vote for one of them. Both public functions hand straight over to relativePose and differ only
 * in a flag, which sets the stride of the input, the triangulation routine and the test for lying
 * in front. P1 is filled before the vote because the triangulations read it, while P2 is written
 * last, from the winner.
 */
#include "numerics/geometry/relative_pose.h"

#include <algorithm>
#include <cstddef>

#include "numerics/geometry/triangulation.h"
#include "numerics/svd.h"

namespace {

void multiply3(const double* A, const double* B, double* out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
}

double det3(const double* M) {
    return M[0] * (M[4] * M[8] - M[5] * M[7]) - M[1] * (M[3] * M[8] - M[5] * M[6]) +
           M[2] * (M[3] * M[7] - M[4] * M[6]);
}

// Row r of the 3x4 matrix P times the homogeneous point X.
double rowTimes(const double* P, int r, const double* X) {
    return P[4 * r] * X[0] + P[4 * r + 1] * X[1] + P[4 * r + 2] * X[2] + P[4 * r + 3] * X[3];
}

bool relativePose(const double* F, double* P1, double* P2, const double* K1, const double* K2,
                  const double* x1, const double* x2, int n, const unsigned char* mask, bool rays) {
    // E = K2ᵀ·F·K1.
    double K2t[9], FK1[9], E[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            K2t[3 * i + j] = K2[3 * j + i];
    multiply3(F, K1, FK1);
    multiply3(K2t, FK1, E);

    // Rows of Ut and Vt are the columns of U and V of E = U·S·Vᵀ.
    double w[3], Ut[9], Vt[9], work[6];
    computeSvd(E, 3, 3, 3, w, Ut, 3, Vt, 3, work);
    // E matters only up to sign, so U or V may be negated as a whole, which for a 3x3 matrix flips
    // the determinant. If just one of them stayed at −1, Ra and Rb would be reflections instead of
    // rotations.
    if (det3(Ut) < 0)
        for (double& u : Ut)
            u = -u;
    if (det3(Vt) < 0)
        for (double& v : Vt)
            v = -v;

    // Ra = U·W·Vᵀ, Rb = U·Wᵀ·Vᵀ with W = [[0, -1, 0], [1, 0, 0], [0, 0, 1]]:
    // column 0 of U·W is u1, column 1 is −u0, column 2 is u2.
    double Ra[9], Rb[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double u0 = Ut[i], u1 = Ut[3 + i], u2 = Ut[6 + i];
            const double v0 = Vt[j], v1 = Vt[3 + j], v2 = Vt[6 + j];
            Ra[3 * i + j] = u1 * v0 - u0 * v1 + u2 * v2;
            Rb[3 * i + j] = -u1 * v0 + u0 * v1 + u2 * v2;
        }
    // The left singular vector of the zero singular value, u3ᵀ·E = 0, gives the translation at
    // unit length but with unknown sign. This relies on computeSvd putting the smallest singular
    // value last.
    const double u3[3] = {Ut[6], Ut[7], Ut[8]};

    for (int i = 0; i < 12; ++i)
        P1[i] = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            P1[4 * i + j] = K1[3 * i + j];

    double candidates[4][12];
    const double* rotations[4] = {Ra, Ra, Rb, Rb};
    for (int c = 0; c < 4; ++c) {
        // Candidates 0 to 3 are (Ra, +u3), (Ra, −u3), (Rb, +u3) and (Rb, −u3).
        const double sign = c % 2 == 0 ? 1.0 : -1.0;
        double KR[9];
        multiply3(K2, rotations[c], KR);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                candidates[c][4 * i + j] = KR[3 * i + j];
            candidates[c][4 * i + 3] =
                sign * (K2[3 * i] * u3[0] + K2[3 * i + 1] * u3[1] + K2[3 * i + 2] * u3[2]);
        }
    }

    int votes[4] = {0, 0, 0, 0};
    const int dim = rays ? 3 : 2;
    for (int i = 0; i < n; ++i) {
        if (mask && !mask[i])
            continue;
        const double* p = x1 + static_cast<std::ptrdiff_t>(dim) * i;
        const double* q = x2 + static_cast<std::ptrdiff_t>(dim) * i;
        for (int c = 0; c < 4; ++c) {
            double X[4];
            if (rays)
                triangulateTwoRays(X, P1, candidates[c], p, q);
            else
                triangulateTwoViews(X, P1, candidates[c], p, q);
            // X and −X are the same homogeneous point but give opposite depths, so the sign tests
            // below need w = 1.
            const double Xn[4] = {X[0] / X[3], X[1] / X[3], X[2] / X[3], 1.0};
            bool front;
            // A ray may point backwards, so the sign of z does not decide here. An observed (0, 0,
            // −1) and a reprojected (0, 0, −2) have the dot product 2 and count as in front.
            if (rays) {
                double a = 0.0, b = 0.0;
                for (int r = 0; r < 3; ++r) {
                    a += rowTimes(P1, r, Xn) * p[r];
                    b += rowTimes(candidates[c], r, Xn) * q[r];
                }
                front = a > 0 && b > 0;
            } else {
                // The first camera sits at the origin unrotated, so z is the depth itself. For the
                // second, row 2 gives the depth when K2 ends in the row (0, 0, 1).
                front = Xn[2] > 0 && rowTimes(candidates[c], 2, Xn) > 0;
            }
            votes[c] += front;
        }
    }
    // max_element returns the first maximum, so candidate 0 wins when nobody votes, as with n = 0
    // or an all-zero mask.
    const int best = static_cast<int>(std::max_element(votes, votes + 4) - votes);
    std::copy(candidates[best], candidates[best] + 12, P2);
    return true;
}

}  // namespace

bool relativePoseFromFundamental(const double* F, double* P1, double* P2, const double* K1, const double* K2,
                                 const double* x1, const double* x2, int n, const unsigned char* mask) {
    return relativePose(F, P1, P2, K1, K2, x1, x2, n, mask, false);
}

bool relativePoseFromFundamentalRays(const double* F, double* P1, double* P2, const double* K1,
                                     const double* K2, const double* rays1, const double* rays2, int n,
                                     const unsigned char* mask) {
    return relativePose(F, P1, P2, K1, K2, rays1, rays2, n, mask, true);
}
