#pragma once

// ABF++ on a chart's corner angles (Sheffer, Lévy, Mogilnitsky, Bogomyakov, "ABF++: fast and
// robust angle based flattening", ACM TOG 2005). Chart::flattenAbf runs AbfSolver and lays the
// chart out from its angles; the solver's phases are public so that tests and benchmarks can look
// at them one by one.
//
// Each corner seeks a planar angle close, in weighted least squares, to a target from its 3D
// angle, subject to: the angles of each triangle sum to π, those around each interior vertex to
// 2π, and around each interior vertex the products of the sines on either side agree. Newton steps
// on the Lagrangian eliminate the angle and triangle multipliers in closed form, so each step
// factorises one sparse symmetric system M of two rows per interior vertex. M is negative definite
// for a sound chart, so it is factorised as LDLt.

#include <cstdint>
#include <vector>

#include "numerics/sparse_matrix.h"
#include "processing/texture/atlas/chart.h"
#include "processing/texture/atlas/corner_angles.h"

namespace geom {

class AbfSolver {
public:
    enum class Status { Continue, Converged, Failed };

    // Targets: the floored 3D angles, scaled at each interior vertex to sum to 2π, then clamped to
    // 3°..175° at every vertex. The angles start at the targets, the weights at 1/target², the
    // multipliers at 0. Corner indices must lie in the vertex array.
    explicit AbfSolver(const Chart& chart);

    const std::vector<double>& targets() const { return targets_; }
    const std::vector<double>& angles() const { return angles_; }
    const std::vector<double>& weights() const { return weights_; }
    // Newton steps taken so far.
    int steps() const { return steps_; }

    // The residuals and the reduced system of the current angles. Converged when the sum of the
    // residuals' magnitudes is at most 1; Failed when it is not finite or above 1e18.
    Status assemble();
    // Solves the reduced system that assemble() built. False when it is singular.
    bool solveReduced();
    // Takes the step (shortened so that no angle falls below 1e-4; see abfStepLength). Converged
    // when the sum of the increments' magnitudes is at most 1 or after the tenth step; Failed when
    // that sum is not finite or above 1e15.
    Status update();

    // At most 10 Newton steps; true with angles() ready for the layout.
    bool run();

private:
    void setUpTargets(const Chart& chart);
    void assembleResiduals();
    void assembleReducedSystem();

    std::uint64_t triangleCount_;
    ChartCorners corners_;
    std::uint64_t interiorCount_;
    std::vector<double> targets_, angles_, weights_;
    std::vector<double> multipliers_;  // triangle, vertex and wheel conditions
    std::vector<double> b1_, b2_;      // angle and condition parts of the residual
    SparseMatrix j2_, j2Transposed_;   // vertex and wheel rows over the corners
    SparseMatrix jStar_, jStarTransposed_;
    std::vector<double> inverseLambda_, inverseDelta_, b1Star_, b2Star_;
    SparseMatrix reduced_;
    std::vector<double> reducedRhs_;
    std::vector<double> deltaLambda2_;
    int steps_ = 0;
    int counted_ = 0;  // steps that did not converge; the tenth ends the iteration
};

// The step length for angles + s · step: 1, or less where an angle would fall below 1e-4: then at
// most half its distance to 1e-4, and its weight grows by 1.2. An angle that would rise above
// π − 1e-4 only has its weight grown.
double abfStepLength(const std::vector<double>& angles, const std::vector<double>& step,
                     std::vector<double>& weights);

}  // namespace geom
