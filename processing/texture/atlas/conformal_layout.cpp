/*
 * Builds and solves sparse least-squares systems whose unknowns are the u and v of a chart's
 * vertices. Both Chart entry points run the same chain: prepareLayoutSystem fixes the two pins, a
 * row builder adds two equations per usable triangle, and solveLayout solves and copies the result
 * back. They differ only in the row builder, one working from 3D positions and the other from
 * given angles. The chain stops at the first false, and only storeLayout writes to the chart, so a
 * failure leaves the old u and v in place.
 */
#include "processing/texture/atlas/conformal_layout.h"

#include <cmath>
#include <cstddef>

#include "processing/texture/atlas/chart_measures.h"

namespace geom {

namespace {

// Such a triangle has no shape to preserve and would list one variable twice in a row, so both row
// builders skip it.
bool hasRepeatedCorner(const ChartTriangle& t) {
    return t.vertex[0] == t.vertex[1] || t.vertex[1] == t.vertex[2] || t.vertex[0] == t.vertex[2];
}

// Has to pass before a corner is used as an index into the vertex array.
bool hasValidCorners(const ChartTriangle& t, std::size_t vertexCount) {
    return t.vertex[0] < vertexCount && t.vertex[1] < vertexCount && t.vertex[2] < vertexCount;
}

// Adds the real and the imaginary row of one triangle. Each lists the coefficients of u0, v0, u1,
// v1 and then of u2 (real row) or v2 (imaginary row); vertex i owns variables 2i and 2i + 1.
bool addTrianglePair(LeastSquaresSystem& system, const ChartTriangle& t, const double real[5],
                     const double imaginary[5]) {
    const std::int64_t u0 = 2 * static_cast<std::int64_t>(t.vertex[0]);
    const std::int64_t u1 = 2 * static_cast<std::int64_t>(t.vertex[1]);
    const std::int64_t u2 = 2 * static_cast<std::int64_t>(t.vertex[2]);
    // The third corner's factor is a real number, so it adds only u2 to the real row and only v2
    // to the imaginary one.
    SparseEntry realRow[5] = {
        {real[0], u0}, {real[1], u0 + 1}, {real[2], u1}, {real[3], u1 + 1}, {real[4], u2}};
    SparseEntry imaginaryRow[5] = {{imaginary[0], u0},
                                   {imaginary[1], u0 + 1},
                                   {imaginary[2], u1},
                                   {imaginary[3], u1 + 1},
                                   {imaginary[4], u2 + 1}};
    return system.addEquation(realRow, 5, 0.0) && system.addEquation(imaginaryRow, 5, 0.0);
}

bool solveLayout(Chart& chart, LeastSquaresSystem& system) {
    return system.solve() && storeLayout(system, chart);
}

}  // namespace

void triangleLocalFrame(const double p0[3], const double p1[3], const double p2[3], double z0[2],
                        double z1[2], double z2[2]) {
    const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const double length = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    double x[3] = {0.0, 0.0, 0.0};
    // The negated test sends a NaN length through the division, so the NaN stays visible in the
    // result instead of becoming a zero axis.
    if (!(length < 1e-20)) {
        for (int a = 0; a < 3; ++a) {
            x[a] = e1[a] / length;
        }
    }
    double z[3] = {x[1] * e2[2] - x[2] * e2[1], x[2] * e2[0] - x[0] * e2[2], x[0] * e2[1] - x[1] * e2[0]};
    const double zLength = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    if (zLength < 1e-20) {
        z[0] = z[1] = z[2] = 0.0;
    } else {
        for (double& c : z) {
            c /= zLength;
        }
    }
    // y = z × x, so y · e2 equals the length of x × e2; that makes z2[1] the triangle's height
    // over its first edge.
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    z0[0] = 0.0;
    z0[1] = 0.0;
    z1[0] = length;
    z1[1] = 0.0;
    z2[0] = e2[0] * x[0] + e2[1] * x[1] + e2[2] * x[2];
    z2[1] = e2[0] * y[0] + e2[1] * y[1] + e2[2] * y[2];
}

bool prepareLayoutSystem(const Chart& chart, std::int32_t pinA, std::int32_t pinB,
                         LeastSquaresSystem& system) {
    const std::int64_t vertexCount = static_cast<std::int64_t>(chart.vertices.size());
    // Checked before any variable is touched; equal pins would put one vertex at (0, 0) and (0, 1)
    // at once.
    if (pinA < 0 || pinB < 0 || pinA >= vertexCount || pinB >= vertexCount || pinA == pinB ||
        system.variableCount() != 2 * chart.vertices.size()) {
        return false;
    }
    // Two fixed points settle shift, turn and scale, which the equations leave open. Without them,
    // all vertices in one point would satisfy every row.
    system.variable(2 * pinA) = {0.0, -1, 1};
    system.variable(2 * pinA + 1) = {0.0, -1, 1};
    system.variable(2 * pinB) = {0.0, -1, 1};
    system.variable(2 * pinB + 1) = {1.0, -1, 1};
    system.prepare();
    return true;
}

bool addConformalRows(const Chart& chart, LeastSquaresSystem& system) {
    double centroid[3] = {0.0, 0.0, 0.0};
    for (const ChartVertex& v : chart.vertices) {
        centroid[0] += v.x;
        centroid[1] += v.y;
        centroid[2] += v.z;
    }
    if (!chart.vertices.empty()) {
        for (double& c : centroid) {
            c /= static_cast<double>(chart.vertices.size());
        }
    }
    double radius = 0.0;
    for (const ChartVertex& v : chart.vertices) {
        const double d[3] = {v.x - centroid[0], v.y - centroid[1], v.z - centroid[2]};
        radius = std::fmax(radius, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    }
    // The vertices practically coincide; a radius of 1 avoids dividing by zero.
    if (radius < 1e-20) {
        radius = 1.0;
    }
    // Centring and uniform scaling change no angle, so the condition stays the same while the
    // coefficients no longer grow with the model's size.
    auto normalised = [&](const ChartVertex& v, double p[3]) {
        p[0] = (v.x - centroid[0]) / radius;
        p[1] = (v.y - centroid[1]) / radius;
        p[2] = (v.z - centroid[2]) / radius;
    };

    for (const ChartTriangle& t : chart.triangles) {
        // A false here leaves the rows of earlier triangles in the system, so it must not be
        // solved afterwards.
        if (!hasValidCorners(t, chart.vertices.size())) {
            return false;
        }
        if (hasRepeatedCorner(t)) {
            continue;
        }
        double p0[3], p1[3], p2[3], z0[2], z1[2], z2[2];
        normalised(chart.vertices[t.vertex[0]], p0);
        normalised(chart.vertices[t.vertex[1]], p1);
        normalised(chart.vertices[t.vertex[2]], p2);
        triangleLocalFrame(p0, p1, p2, z0, z1, z2);
        // With p = a + ib, q = c + id and W = u + iv, the condition is W0(q - p) - W1·q + W2·p =
        // 0. b is 0 in the local frame, so its terms in u2 and v2 vanish. Corners (0, 0), (1, 0),
        // (0, 1) give the real row -u0 - v0 + v1 + u2 = 0.
        const double a = z1[0] - z0[0], b = z1[1] - z0[1];
        const double c = z2[0] - z0[0], d = z2[1] - z0[1];
        const double real[5] = {c - a, b - d, -c, d, a};
        const double imaginary[5] = {d - b, c - a, -d, -c, a};
        if (!addTrianglePair(system, t, real, imaginary)) {
            return false;
        }
    }
    return true;
}

bool addAngleRows(const Chart& chart, const std::vector<double>& angles, LeastSquaresSystem& system) {
    if (angles.size() < 3 * chart.triangles.size()) {
        return false;
    }
    // i counts skipped triangles too, which keeps angles[3i] matched to triangle i.
    for (std::size_t i = 0; i < chart.triangles.size(); ++i) {
        const ChartTriangle& t = chart.triangles[i];
        if (!hasValidCorners(t, chart.vertices.size())) {
            return false;
        }
        if (hasRepeatedCorner(t)) {
            continue;
        }
        // The solve squares residuals, so this square root weights a triangle by its area.
        const double s = std::sqrt(static_cast<double>(chartTriangleArea(
            chart.vertices[t.vertex[0]], chart.vertices[t.vertex[1]], chart.vertices[t.vertex[2]])));
        // By the law of sines this is |p2 - p0| / |p1 - p0|, and the rows state W2 - W0 = ratio ·
        // e^(i·angle) · (W1 - W0). Angles of 90°, 45°, 45° give ratio 1 and a quarter turn. The
        // third angle's sine must not be zero.
        const double ratio = std::sin(angles[3 * i + 1]) / std::sin(angles[3 * i + 2]);
        const double c = ratio * std::cos(angles[3 * i]);
        const double sn = ratio * std::sin(angles[3 * i]);
        const double real[5] = {s * (1.0 - c), s * sn, s * c, -s * sn, -s};
        const double imaginary[5] = {-s * sn, s * (1.0 - c), s * sn, s * c, -s};
        if (!addTrianglePair(system, t, real, imaginary)) {
            return false;
        }
    }
    return true;
}

bool storeLayout(const LeastSquaresSystem& system, Chart& chart) {
    if (system.variableCount() != 2 * chart.vertices.size()) {
        return false;
    }
    // All values are checked before the first write, so a failure cannot leave half a layout.
    for (std::uint64_t i = 0; i < system.variableCount(); ++i) {
        if (!std::isfinite(system.variable(i).value)) {
            return false;
        }
    }
    for (std::size_t i = 0; i < chart.vertices.size(); ++i) {
        chart.vertices[i].u = static_cast<float>(system.variable(2 * i).value);
        chart.vertices[i].v = static_cast<float>(system.variable(2 * i + 1).value);
    }
    return true;
}

bool Chart::flattenLscm(std::int32_t pinA, std::int32_t pinB) {
    // Two rows per triangle is an upper bound, since triangles with a repeated corner add none.
    LeastSquaresSystem system(2 * triangles.size(), 2 * vertices.size());
    return prepareLayoutSystem(*this, pinA, pinB, system) && addConformalRows(*this, system) &&
           solveLayout(*this, system);
}

bool Chart::layoutFromAngles(std::int32_t pinA, std::int32_t pinB, const std::vector<double>& angles) {
    LeastSquaresSystem system(2 * triangles.size(), 2 * vertices.size());
    return prepareLayoutSystem(*this, pinA, pinB, system) && addAngleRows(*this, angles, system) &&
           solveLayout(*this, system);
}

}  // namespace geom
