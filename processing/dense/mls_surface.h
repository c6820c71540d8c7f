#pragma once

#include <cstdint>
#include <vector>

#include "processing/dense/support_tree.h"

// An implicit surface over oriented points with radii: a signed value and a gradient at any
// position, from a moving-least-squares fit to the points whose support balls hold the position.
// The value is a signed distance in the units of the positions, positive on the side the normals
// face. Every operation returns false when the position has no support and then leaves its
// outputs untouched. Evaluation only reads the surface, the tree and the points and writes the
// caller's neighbourhood, so threads may share a surface, each with its own neighbourhood; the
// neighbourhood keeps the neighbours and weights of the last evaluation.
class MlsSurface {
public:
    // The points and the tree over them must outlive the surface.
    MlsSurface(const std::vector<MlsPoint>& points, const SupportTree& tree) : points_(points), tree_(tree) {}
    virtual ~MlsSurface() = default;

    void setMaxProjectionSteps(int32_t steps) { maxProjectionSteps_ = steps < 1 ? 1 : steps; }
    void setKernelScale(float scale) { kernelScale_ = scale; }
    void setSpacing(float spacing) { spacing_ = spacing; }
    void setProjectionTolerance(float tolerance) { projectionTolerance_ = tolerance; }
    void setMinNeighbours(int32_t count) { minNeighbours_ = count; }
    void setDomainRadiusFactor(float factor) { domainRadiusFactor_ = factor; }

    virtual bool evaluate(const float q[3], MlsNeighbourhood& neighbourhood, float& value,
                          float gradient[3]) const = 0;
    virtual bool evaluateValue(const float q[3], MlsNeighbourhood& neighbourhood, float& value) const = 0;
    virtual bool evaluateGradient(const float q[3], MlsNeighbourhood& neighbourhood,
                                  float gradient[3]) const = 0;
    // The projection of q onto the surface and the normal there (normal may be null); stops when a
    // step is shorter than projectionTolerance × spacing or after maxProjectionSteps fits.
    virtual bool projectPoint(const float q[3], MlsNeighbourhood& neighbourhood, float position[3],
                              float* normal) const = 0;
    // Whether the neighbourhood, as filled for q, supports a surface: at least minNeighbours
    // entries, one of them closer than domainRadiusFactor × kernelScale × its radius.
    bool hasSupport(const float q[3], const MlsNeighbourhood& neighbourhood) const;
    // Weight (1 - d² / (radius × kernelScale)²)⁴, clamped at 0, of every neighbour.
    void computeWeights(const float q[3], MlsNeighbourhood& neighbourhood) const;

protected:
    const std::vector<MlsPoint>& points_;
    const SupportTree& tree_;
    int32_t maxProjectionSteps_ = 20;
    float kernelScale_ = 4.0f;
    float spacing_ = 0;
    float projectionTolerance_ = 1e-4f;
    int32_t minNeighbours_ = 4;
    float domainRadiusFactor_ = 2.0f;
};

// The plane through the weighted mean position of the neighbours with their weighted mean normal:
// value = normal · q + offset, gradient = normal. Weighted normals that cancel give a zero normal
// and gradient and a value of 0 (still supported).
class SPSS : public MlsSurface {
public:
    using MlsSurface::MlsSurface;

    // The plane {x : normal · x + offset = 0} fitted at q.
    bool fitPlane(const float q[3], MlsNeighbourhood& neighbourhood, float& offset, float normal[3]) const;

    bool evaluate(const float q[3], MlsNeighbourhood& neighbourhood, float& value,
                  float gradient[3]) const override;
    bool evaluateValue(const float q[3], MlsNeighbourhood& neighbourhood, float& value) const override;
    bool evaluateGradient(const float q[3], MlsNeighbourhood& neighbourhood,
                          float gradient[3]) const override;
    bool projectPoint(const float q[3], MlsNeighbourhood& neighbourhood, float position[3],
                      float* normal) const override;
};
