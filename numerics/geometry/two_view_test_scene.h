#pragma once

// Synthetic two-view scenes for the tests of the two-view geometry: a first
// camera [I | 0], a second camera [R | t] and points in front of both, with
// their normalised image points. For the tests and the benchmark.

#include <cmath>
#include <random>
#include <vector>

#include "numerics/matrix.h"
#include "numerics/rotation.h"

struct TwoViewScene {
    double R[9];
    double t[3];
    double E[9];                 // [t]×·R
    std::vector<double> X;       // points, three doubles each
    std::vector<double> x1, x2;  // normalised image points (x, y)
    std::vector<double> r1, r2;  // unit bearing rays

    int size() const { return static_cast<int>(X.size() / 3); }
};

// A random relative pose (rotation up to about 0.4 rad, baseline of length
// about 1) and n points at depth 4 to 8 seen in front of both cameras.
inline TwoViewScene makeTwoViewScene(std::mt19937& rng, int n) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    TwoViewScene s;
    const double w[3] = {0.4 * u(rng), 0.4 * u(rng), 0.4 * u(rng)};
    matrix3<double> R;
    angleAxisToRotation(w, R, nullptr);
    for (int i = 0; i < 9; ++i)
        s.R[i] = R[i];
    s.t[0] = 1.0 + 0.3 * u(rng);
    s.t[1] = 0.3 * u(rng);
    s.t[2] = 0.3 * u(rng);
    const double T[9] = {0, -s.t[2], s.t[1], s.t[2], 0, -s.t[0], -s.t[1], s.t[0], 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s.E[3 * i + j] = T[3 * i] * s.R[j] + T[3 * i + 1] * s.R[3 + j] + T[3 * i + 2] * s.R[6 + j];
    while (s.size() < n) {
        const double P[3] = {2.0 * u(rng), 2.0 * u(rng), 6.0 + 2.0 * u(rng)};
        double Q[3];
        for (int r = 0; r < 3; ++r)
            Q[r] = s.R[3 * r] * P[0] + s.R[3 * r + 1] * P[1] + s.R[3 * r + 2] * P[2] + s.t[r];
        if (Q[2] < 1.0)
            continue;
        s.X.insert(s.X.end(), P, P + 3);
        s.x1.push_back(P[0] / P[2]);
        s.x1.push_back(P[1] / P[2]);
        s.x2.push_back(Q[0] / Q[2]);
        s.x2.push_back(Q[1] / Q[2]);
        const double n1 = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
        const double n2 = std::sqrt(Q[0] * Q[0] + Q[1] * Q[1] + Q[2] * Q[2]);
        for (int k = 0; k < 3; ++k) {
            s.r1.push_back(P[k] / n1);
            s.r2.push_back(Q[k] / n2);
        }
    }
    return s;
}

// Largest element difference of a and b (nine values each) after scaling both
// to unit Frobenius norm, under the better of the two signs.
inline double distanceUpToScale(const double* a, const double* b) {
    double na = 0.0, nb = 0.0;
    for (int k = 0; k < 9; ++k) {
        na += a[k] * a[k];
        nb += b[k] * b[k];
    }
    na = std::sqrt(na);
    nb = std::sqrt(nb);
    double plus = 0.0, minus = 0.0;
    for (int k = 0; k < 9; ++k) {
        plus = std::fmax(plus, std::fabs(a[k] / na - b[k] / nb));
        minus = std::fmax(minus, std::fabs(a[k] / na + b[k] / nb));
    }
    return std::fmin(plus, minus);
}
