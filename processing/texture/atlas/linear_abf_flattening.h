#pragma once

// Linear angle-based flattening (Zayer, Lévy, Seidel, "Linear angle based parameterization",
// SGP 2007): the triangle, vertex and wheel conditions of ABF linearised at the target angles, and
// the smallest relative correction that meets them, the least-norm solution of A·x = b through
// (A·Aᵀ)·y = b, x = Aᵀ·y. Chart::flattenLinearAbf runs LinearAbfSolver and lays the chart out from
// its angles; the phases are public so that tests and benchmarks can look at them one by one.

#include <cstdint>
#include <vector>

#include "numerics/sparse_matrix.h"
#include "processing/texture/atlas/chart.h"
#include "processing/texture/atlas/corner_angles.h"

namespace geom {

class LinearAbfSolver {
public:
    // Targets: the 3D angles; at interior vertices scaled to sum to 2π (2π / valence each when
    // they sum to 0) and clamped to 2°..178°; boundary vertices keep their 3D angles. Corner
    // indices must lie in the vertex array.
    explicit LinearAbfSolver(const Chart& chart);

    const std::vector<double>& targets() const { return targets_; }
    // The targets until correct() succeeds, then the corrected angles.
    const std::vector<double>& angles() const { return angles_; }

    // A (vertex, triangle and wheel rows over the relative corrections), b and A·Aᵀ.
    void assemble();
    // Solves (A·Aᵀ)·y = b. False when the system is singular.
    bool solve();
    // x = Aᵀ·y and angle = target·(1 + x). False, changing nothing, when any x is not finite.
    bool correct();

    bool run() {
        assemble();
        return solve() && correct();
    }

private:
    std::uint64_t triangleCount_;
    ChartCorners corners_;
    std::vector<double> targets_, angles_;
    SparseMatrix a_, aTransposed_, normal_;
    std::vector<double> b_, y_;
};

}  // namespace geom
