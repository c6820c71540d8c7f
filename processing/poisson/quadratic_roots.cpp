/*
 * Solves a quadratic in closed form, falling back to the linear equation when a is negligible.
 */
#include "processing/poisson/quadratic_roots.h"

#include <cmath>

namespace poisson6 {

int solveQuadratic(double a, double b, double c, double roots[2][2], double eps) {
    if (std::fabs(a) <= eps) {
        if (std::fabs(b) <= eps) {
            return 0;
        }
        roots[0][0] = -(c / b);
        roots[0][1] = 0;
        return 1;
    }
    const double discriminant = b * b - 4 * a * c;
    const double centre = -b / (2 * a);
    // Keeps the sign of a, which sets the order of real roots: for a = -1, b = 3, c = -2, centre
    // is 1.5 and half -0.5, so 2 precedes 1.
    const double half = std::sqrt(std::fabs(discriminant)) / (2 * a);
    if (discriminant < 0) {
        roots[0][0] = centre;
        roots[0][1] = -half;
        roots[1][0] = centre;
        roots[1][1] = half;
    } else {
        roots[0][0] = centre - half;
        roots[0][1] = 0;
        roots[1][0] = half - b / (2 * a);
        roots[1][1] = 0;
    }
    return 2;
}

}  // namespace poisson6
