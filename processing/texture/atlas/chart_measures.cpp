/*
 * Computes areas, lengths and shape ratios from vertex positions and texture coordinates. The 3D
 * triangle functions share crossLength and squaredLength in single precision, while the chart-wide
 * sums add up in double. isCompact combines surfaceArea with borderLength, which relies on the
 * triangles' neighbour entries, so these must be current before either is called.
 */
#include "processing/texture/atlas/chart_measures.h"

#include <algorithm>
#include <cmath>

namespace geom {

namespace {

float crossLength(const float e1[3], const float e2[3]) {
    const float cx = e1[1] * e2[2] - e1[2] * e2[1];
    const float cy = e1[2] * e2[0] - e1[0] * e2[2];
    const float cz = e1[0] * e2[1] - e1[1] * e2[0];
    return std::sqrt(cx * cx + cy * cy + cz * cz);
}

float squaredLength(const float e[3]) {
    return e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
}

}  // namespace

float triangleQuality(const float p0[3], const float p1[3], const float p2[3]) {
    const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const float e3[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
    const float cross = crossLength(e1, e2);
    // Leaves before the division, which would be 0 / 0 for three coincident points.
    if (cross == 0.0f) {
        return 0.0f;
    }
    return cross / std::max(std::max(squaredLength(e2), squaredLength(e1)), squaredLength(e3));
}

double triangleArea2D(const double a[2], const double b[2], const double c[2]) {
    return std::abs((c[1] - a[1]) * (b[0] - a[0]) - (c[0] - a[0]) * (b[1] - a[1])) / 2.0;
}

double pointDistance(const float a[3], const float b[3]) {
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(squaredLength(d));
}

float chartTriangleArea(const ChartVertex& p0, const ChartVertex& p1, const ChartVertex& p2) {
    const float e1[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const float e2[3] = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    return 0.5f * crossLength(e1, e2);
}

UvBounds Chart::uvBounds() const {
    // The inverted start lets the first finite vertex set all four bounds; an empty chart returns
    // it unchanged, with min above max. With the running bound as first argument, std::min and
    // std::max keep it when a coordinate is NaN.
    UvBounds b{3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    for (const ChartVertex& v : vertices) {
        b.minU = std::min(b.minU, v.u);
        b.minV = std::min(b.minV, v.v);
        b.maxU = std::max(b.maxU, v.u);
        b.maxV = std::max(b.maxV, v.v);
    }
    return b;
}

double Chart::surfaceArea() const {
    double sum = 0.0;
    for (const ChartTriangle& t : triangles) {
        sum += chartTriangleArea(vertices[t.vertex[0]], vertices[t.vertex[1]], vertices[t.vertex[2]]);
    }
    return sum;
}

double Chart::uvArea() const {
    double sum = 0.0;
    for (const ChartTriangle& t : triangles) {
        const ChartVertex& a = vertices[t.vertex[0]];
        const ChartVertex& b = vertices[t.vertex[1]];
        const ChartVertex& c = vertices[t.vertex[2]];
        const float twice = (b.u - a.u) * (c.v - a.v) - (c.u - a.u) * (b.v - a.v);
        // Taking the absolute value per triangle keeps flipped triangles from cancelling the
        // others.
        sum += std::abs(twice / 2.0f);
    }
    return sum;
}

double Chart::borderLength() const {
    double sum = 0.0;
    for (const ChartTriangle& t : triangles) {
        for (int k = 0; k < 3; ++k) {
            // Edge k runs from corner k to the next, so k = 2 closes the triangle back to corner
            // 0; -1 marks an edge without a neighbour.
            if (t.neighbour[k] == -1) {
                const ChartVertex& a = vertices[t.vertex[k]];
                const ChartVertex& b = vertices[t.vertex[(k + 1) % 3]];
                const float pa[3] = {a.x, a.y, a.z};
                const float pb[3] = {b.x, b.y, b.z};
                sum += pointDistance(pa, pb);
            }
        }
    }
    return sum;
}

bool Chart::isCompact(double threshold) const {
    const double border = borderLength();
    // A chart without border is rejected whatever the threshold, and the division by zero is
    // avoided.
    if (std::abs(border) < 1e-30) {
        return false;
    }
    // Area over squared length does not change with the chart's size: a square of side 1 or 10
    // gives 1 / 16.
    return threshold < surfaceArea() / (border * border);
}

}  // namespace geom
