#pragma once

// The two linear least-squares layouts of a chart: least-squares conformal maps
// (Chart::flattenLscm) and the layout from given corner angles (Chart::layoutFromAngles), which
// ends both angle-based methods. Both add one complex-linear condition per triangle, as a real and
// an imaginary row over u and v of every vertex (vertex i owns variables 2i and 2i + 1), pin
// pinA at (0, 0) and pinB at (0, 1), and solve the normal equations. The assembly functions are
// exposed so that benchmarks can time assembly and factorisation apart.

#include <cstdint>
#include <vector>

#include "numerics/least_squares_system.h"
#include "processing/texture/atlas/chart.h"

namespace geom {

// The triangle p0, p1, p2 laid flat in its own plane: z0 = (0, 0), z1 = (|p1 − p0|, 0) and z2 on
// the non-negative side of the first edge. A first edge shorter than 1e-20, or a normal shorter
// than 1e-20, gives a zero axis.
void triangleLocalFrame(const double p0[3], const double p1[3], const double p2[3], double z0[2],
                        double z1[2], double z2[2]);

// A least-squares system of 2T rows and 2V variables with the pins locked, prepared. False for
// pins that are equal or outside the vertex array.
bool prepareLayoutSystem(const Chart& chart, std::int32_t pinA, std::int32_t pinB,
                         LeastSquaresSystem& system);

// The conformality rows of every triangle without a repeated corner, on positions centred on the
// vertices' mean and divided by their largest distance from it. system comes from
// prepareLayoutSystem. False when a row cannot be added (a corner outside the vertex array).
bool addConformalRows(const Chart& chart, LeastSquaresSystem& system);

// The rows placing each triangle's third corner from its first edge turned by angles[3t] and
// scaled by sin angles[3t + 1] / sin angles[3t + 2], weighted by the square root of the triangle's
// 3D area. False when angles holds fewer than 3T values or a row cannot be added.
bool addAngleRows(const Chart& chart, const std::vector<double>& angles, LeastSquaresSystem& system);

// Writes u, v of every vertex from a solved system. False, writing nothing, when any value is not
// finite.
bool storeLayout(const LeastSquaresSystem& system, Chart& chart);

}  // namespace geom
