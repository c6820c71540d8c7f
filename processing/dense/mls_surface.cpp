/*
 * Fits a weighted plane to the oriented neighbours of a position, then reads a signed value and
 * gradient from it or projects onto it. Each fit refills the caller's neighbourhood from the tree,
 * tests support and only then computes the weights. The value-only and gradient-only calls run the
 * full evaluation and drop the other half, while projection repeats the fit at a moving position.
 */
#include "processing/dense/mls_surface.h"

#include <cmath>

bool MlsSurface::hasSupport(const float[3], const MlsNeighbourhood& neighbourhood) const {
    // The signed cast keeps a negative minimum from turning into a huge unsigned one.
    if (static_cast<int64_t>(neighbourhood.size()) < minNeighbours_)
        return false;
    const float R = domainRadiusFactor_ * kernelScale_;
    for (const MlsNeighbour& n : neighbourhood)
        if ((R * n.radius) * (R * n.radius) > n.squaredDistance)
            return true;
    return false;
}

void MlsSurface::computeWeights(const float[3], MlsNeighbourhood& neighbourhood) const {
    for (MlsNeighbour& n : neighbourhood) {
        const float s = 1 / (n.radius * kernelScale_);
        float c = 1 - s * s * n.squaredDistance;
        // Without the clamp the even power would give distant neighbours weight again: with s = 1,
        // a squared distance of 2 makes c = -1 and the weight 1.
        if (c < 0)
            c = 0;
        n.weight = (c * c) * (c * c);
    }
}

bool SPSS::fitPlane(const float q[3], MlsNeighbourhood& neighbourhood, float& offset, float normal[3]) const {
    tree_.neighbours(q, neighbourhood);
    if (neighbourhood.empty() || !hasSupport(q, neighbourhood))
        return false;
    computeWeights(q, neighbourhood);
    float W = 0, N[3] = {0, 0, 0}, P[3] = {0, 0, 0};
    for (const MlsNeighbour& n : neighbourhood) {
        W += n.weight;
        for (int a = 0; a < 3; ++a) {
            N[a] += n.weight * n.normal[a];
            P[a] += n.weight * n.position[a];
        }
    }
    for (float& v : N)
        v /= W;
    const float L = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    for (int a = 0; a < 3; ++a)
        normal[a] = double(L) < 1e-20 ? 0.0f : N[a] / L;
    // P is still the weighted sum, so the division by W happens here; a zero normal also makes the
    // offset zero.
    offset = -(normal[0] * P[0] + normal[1] * P[1] + normal[2] * P[2]) / W;
    return true;
}

bool SPSS::evaluate(const float q[3], MlsNeighbourhood& neighbourhood, float& value,
                    float gradient[3]) const {
    float offset, n[3];
    if (!fitPlane(q, neighbourhood, offset, n))
        return false;
    value = n[0] * q[0] + n[1] * q[1] + n[2] * q[2] + offset;
    for (int a = 0; a < 3; ++a)
        gradient[a] = n[a];
    return true;
}

bool SPSS::evaluateValue(const float q[3], MlsNeighbourhood& neighbourhood, float& value) const {
    float gradient[3];
    return evaluate(q, neighbourhood, value, gradient);
}

bool SPSS::evaluateGradient(const float q[3], MlsNeighbourhood& neighbourhood, float gradient[3]) const {
    float value;
    return evaluate(q, neighbourhood, value, gradient);
}

bool SPSS::projectPoint(const float q[3], MlsNeighbourhood& neighbourhood, float position[3],
                        float* normal) const {
    float y[3] = {q[0], q[1], q[2]}, n[3] = {0, 0, 0};
    const float eps = projectionTolerance_ * spacing_;
    for (int32_t step = 0; step < maxProjectionSteps_; ++step) {
        float offset;
        if (!fitPlane(y, neighbourhood, offset, n))
            return false;
        // The residual is taken from the original q, not from y, so steps refine the plane without
        // drifting sideways along the surface.
        const float r = n[0] * q[0] + n[1] * q[1] + n[2] * q[2] + offset;
        float moved = 0;
        for (int a = 0; a < 3; ++a) {
            const float next = q[a] - n[a] * r;
            moved += (next - y[a]) * (next - y[a]);
            y[a] = next;
        }
        // With zero spacing this never holds and all steps run.
        if (moved < eps * eps)
            break;
    }
    // Written only after the last fit succeeds, so a failure at a later step leaves the outputs
    // alone.
    for (int a = 0; a < 3; ++a)
        position[a] = y[a];
    if (normal)
        for (int a = 0; a < 3; ++a)
            normal[a] = n[a];
    return true;
}
