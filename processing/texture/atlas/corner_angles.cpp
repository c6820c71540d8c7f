/*
 * Gathers the triangle corners around each vertex of a chart and measures the 3D angle at every
 * corner. The ChartCorners constructor indexes by vertex number without a check, so
 * hasValidCorners has to hold before it runs. It also reads the neighbour links, which must be up
 * to date by then. chartCornerAngles takes its fallback angle from the valences in ChartCorners,
 * so both must describe the same chart, and it stores its results under the corner indices that
 * the triples hold.
 */
#include "processing/texture/atlas/corner_angles.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace geom {

namespace {

const double kTwoPi = 6.283185307179586;
const double kOneDegree = 0.017453292519943295;

}  // namespace

ChartCorners::ChartCorners(const Chart& chart)
    : boundary(chart.vertices.size(), 0), offset(chart.vertices.size() + 1, 0) {
    const std::size_t triangleCount = chart.triangles.size();
    for (const ChartTriangle& t : chart.triangles) {
        for (int k = 0; k < 3; ++k) {
            if (t.neighbour[k] < 0) {
                // Edge k runs from corner k to corner k + 1, so an unlinked edge flags both of its
                // ends.
                boundary[t.vertex[k]] = 1;
                boundary[t.vertex[(k + 1) % 3]] = 1;
            }
            // Counted one slot up, so that the running sum below turns counts into starts:
            // valences 2, 1, 3 are stored as 0, 2, 1, 3 and become 0, 2, 3, 6.
            ++offset[t.vertex[k] + 1];
        }
    }
    for (std::size_t v = 0; v < chart.vertices.size(); ++v) {
        offset[v + 1] += offset[v];
    }
    triples.resize(3 * triangleCount);
    // Write cursors, one per vertex. They are a copy because filling advances them, while offset
    // must keep the starts.
    std::vector<std::uint32_t> fill(offset.begin(), offset.end() - 1);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t c = static_cast<std::uint32_t>(3 * t);
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t v = chart.triangles[t].vertex[k];
            // Corner 1 of triangle 2 has c = 6 and gives the triple 7, 8, 6.
            triples[fill[v]++] = CornerTriple{c + k, c + (k + 1) % 3, c + (k + 2) % 3};
        }
    }
    for (std::size_t v = 0; v < chart.vertices.size(); ++v) {
        if (boundary[v] == 0) {
            interior.push_back(static_cast<std::uint32_t>(v));
        }
    }
}

bool hasValidCorners(const Chart& chart) {
    for (const ChartTriangle& t : chart.triangles) {
        for (std::uint32_t v : t.vertex) {
            if (v >= chart.vertices.size()) {
                return false;
            }
        }
    }
    return true;
}

double cornerAngle(const ChartVertex& p, const ChartVertex& q, const ChartVertex& s, double fallback) {
    const double e1[3] = {static_cast<double>(q.x) - p.x, static_cast<double>(q.y) - p.y,
                          static_cast<double>(q.z) - p.z};
    const double e2[3] = {static_cast<double>(s.x) - p.x, static_cast<double>(s.y) - p.y,
                          static_cast<double>(s.z) - p.z};
    const double m = std::sqrt((e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]) *
                               (e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]));
    if (!(m > 1e-10)) {
        return fallback;
    }
    const double cosine = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / m;
    // NaN stays NaN, so that non-finite positions still fail the solvers' tests.
    return std::acos(cosine < -1.0 ? -1.0 : cosine > 1.0 ? 1.0 : cosine);
}

double cornerAngleFloored(const ChartVertex& p, const ChartVertex& q, const ChartVertex& s, double fallback) {
    const double angle = cornerAngle(p, q, s, fallback);
    // The comparison is false for NaN, so a NaN angle passes through instead of being raised to
    // the floor.
    return angle < kOneDegree ? kOneDegree : angle;
}

std::vector<double> chartCornerAngles(const Chart& chart, const ChartCorners& corners, bool floored) {
    std::vector<double> angles(3 * chart.triangles.size());
    for (std::size_t t = 0; t < chart.triangles.size(); ++t) {
        const ChartTriangle& tri = chart.triangles[t];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = tri.vertex[k];
            const ChartVertex& p = chart.vertices[v];
            const ChartVertex& q = chart.vertices[tri.vertex[(k + 1) % 3]];
            const ChartVertex& s = chart.vertices[tri.vertex[(k + 2) % 3]];
            // The valence is at least 1 here, since this very corner was counted for v. A vertex
            // with four corners gets π/2.
            const double fallback = kTwoPi / corners.valence(v);
            angles[3 * t + k] =
                floored ? cornerAngleFloored(p, q, s, fallback) : cornerAngle(p, q, s, fallback);
        }
    }
    return angles;
}

}  // namespace geom
