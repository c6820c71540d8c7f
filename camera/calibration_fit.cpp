#include "camera/calibration_fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>

#include "foundation/number_format.h"
#include "numerics/levenberg_marquardt.h"

namespace {

constexpr int kParameterCount = CalibrationJacobian::kParameterColumns;

// The optimiser's parameter vector order: fx, fy, cx, cy, skew, k1..k4, p1, p2,
// the order of the first eleven Jacobian columns.
void fromParameters(const double* p, Calibration& c) {
    c.fx = p[0];
    c.fy = p[1];
    c.cx = p[2];
    c.cy = p[3];
    c.skew = p[4];
    c.k1 = p[5];
    c.k2 = p[6];
    c.k3 = p[7];
    c.k4 = p[8];
    c.p1 = p[9];
    c.p2 = p[10];
}

// The trials always use the Frame model with an open limit, whatever the
// caller's calibration type.
Calibration trialCalibration(const double* p) {
    Calibration c;
    c.type = Calibration::Frame;
    c.width = 0;
    c.height = 0;
    c.distortionLimit = 1e9;
    fromParameters(p, c);
    return c;
}

const std::vector<PointMatch>& matchesOf(const LmProblem* problem) {
    return *static_cast<const std::vector<PointMatch>*>(problem->userData);
}

int residuals(const LmProblem* problem, const double* parameters, double* out) {
    const Calibration c = trialCalibration(parameters);
    const std::vector<PointMatch>& matches = matchesOf(problem);
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const PointMatch& m = matches[i];
        const ImagePoint p = c.project(m.X, m.Y, m.Z);
        out[2 * i] = p.u - m.u;
        out[2 * i + 1] = p.v - m.v;
    }
    return 0;
}

int jacobian(const LmProblem* problem, const double* parameters, double* out) {
    const Calibration c = trialCalibration(parameters);
    const std::vector<PointMatch>& matches = matchesOf(problem);
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const PointMatch& m = matches[i];
        CalibrationJacobian J;
        c.projectWithJacobian(vector3d(m.X, m.Y, m.Z), J);
        double* du = out + (2 * i) * kParameterCount;
        double* dv = du + kParameterCount;
        for (int k = 0; k < kParameterCount; ++k) {
            du[k] = J.du(k);
            dv[k] = J.dv(k);
        }
    }
    return 0;
}

bool allFinite(const double* p, int n) {
    return std::all_of(p, p + n, [](double v) { return std::isfinite(v); });
}

// Every pair finite and at least two distinct x values.
bool spansTwoValues(const std::vector<std::pair<double, double>>& pairs) {
    bool distinct = false;
    for (const auto& [x, y] : pairs) {
        if (!std::isfinite(x) || !std::isfinite(y)) {
            return false;
        }
        distinct = distinct || x != pairs.front().first;
    }
    return distinct;
}

}  // namespace

LineFit fitLine(const std::vector<std::pair<double, double>>& pairs) {
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (const auto& [x, y] : pairs) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = static_cast<double>(pairs.size());
    const double d = n * sxx - sx * sx;
    return {(n * sxy - sx * sy) / d, (sy * sxx - sxy * sx) / d};
}

bool Calibration::fromPointMatches(Calibration& calibration, const std::vector<PointMatch>& matches) {
    // Linear start: u against X/Z gives fx and cx, v against Y/Z gives fy and cy.
    std::vector<std::pair<double, double>> columns, rows;
    columns.reserve(matches.size());
    rows.reserve(matches.size());
    for (const PointMatch& m : matches) {
        columns.emplace_back(m.X / m.Z, m.u);
        rows.emplace_back(m.Y / m.Z, m.v);
    }
    const LineFit lu = fitLine(columns);
    const LineFit lv = fitLine(rows);
    double parameters[kParameterCount] = {lu.slope, lv.slope, lu.intercept, lv.intercept};

    // Without two distinct rays per axis (or with non-finite samples) there is
    // no line to start from: the fit would fill the caller's calibration with
    // NaN or with the rounding noise of a vanishing determinant.
    if (!spansTwoValues(columns) || !spansTwoValues(rows) || !allFinite(parameters, kParameterCount)) {
        std::cout << "Calibration initialization failed" << std::endl;
        return false;
    }
    fromParameters(parameters, calibration);

    const std::vector<double> target(2 * matches.size(), 0.0);
    LmProblem problem{};
    problem.parameterCount = kParameterCount;
    problem.residualCount = 2 * matches.size();
    problem.residualMajorJacobian = 1;
    problem.parameters = parameters;
    problem.target = target.data();
    problem.residualFunction = residuals;
    problem.jacobianFunction = jacobian;
    problem.updateFunction = nullptr;
    problem.userData = const_cast<std::vector<PointMatch>*>(&matches);
    problem.verbosity = 1;
    problem.tolerance = 0.0;
    problem.maxIterations = 30;
    if (levenbergMarquardt(&problem) != 0) {
        std::cout << "Calibration initialization failed" << std::endl;
        return false;
    }
    fromParameters(parameters, calibration);

    // Quality in the caller's own model (with the spherical wrap of error()).
    double sum = 0.0, maxSquared = 0.0;
    for (const PointMatch& m : matches) {
        const ImagePoint e = calibration.error(vector3d(m.X, m.Y, m.Z), ImagePoint(m.u, m.v));
        const double d2 = e.u * e.u + e.v * e.v;
        sum += d2;
        maxSquared = std::max(maxSquared, d2);
    }
    const double mean = std::sqrt(sum / static_cast<double>(matches.size()));
    std::cout << "Calibration initialized, mean error = " << formatGeneral(mean)
              << " pix, max error = " << formatGeneral(std::sqrt(maxSquared)) << " pix" << std::endl;
    return true;
}
