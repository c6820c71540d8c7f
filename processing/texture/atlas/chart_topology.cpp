/*
 * Reads a chart's border from its triangles' neighbour entries and derives two things: a topology
 * summary, and pairs of pin vertices for a flattening. Border edges become a successor table,
 * which consumeLoop empties while it counts and walkLoop follows without changing. The constructor
 * fills plain counts that the two queries read later. findBoundaryPins takes the ends of the
 * longest loop along its main direction and needs the neighbour entries filled in beforehand;
 * findProjectionPins uses positions alone and also overwrites u and v.
 */
#include "processing/texture/atlas/chart_topology.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "numerics/svd.h"

namespace geom {

namespace {

// For each vertex that starts a border edge, the vertex that edge ends at; -1 elsewhere.
std::vector<std::int64_t> borderSuccessors(const Chart& chart) {
    std::vector<std::int64_t> successor(chart.vertices.size(), -1);
    for (const ChartTriangle& t : chart.triangles) {
        for (int k = 0; k < 3; ++k) {
            if (t.neighbour[k] < 0) {
                // A border edge runs in its triangle's own corner order, from corner k to corner k
                // + 1, so consistently wound triangles give chains that all run one way.
                successor[t.vertex[k]] = t.vertex[(k + 1) % 3];
            }
        }
    }
    return successor;
}

// Walks the successor chain from s, clearing each entry it passes; returns the number of vertices
// passed. Clearing bounds the walk by the vertex count even when a chain does not close.
std::uint64_t consumeLoop(std::vector<std::int64_t>& successor, std::int64_t s) {
    std::uint64_t count = 0;
    std::int64_t current = s;
    while (successor[current] >= 0) {
        const std::int64_t next = successor[current];
        // Cleared before stepping on, so a closed loop ends on its return to s: 0, 1, 2, 0 counts
        // 3 and then finds entry 0 at -1.
        successor[current] = -1;
        ++count;
        current = next;
    }
    return count;
}

// The loop from `start`, in walking order; at most one pass round the vertex array.
std::vector<std::int64_t> walkLoop(const std::vector<std::int64_t>& successor, std::int64_t start) {
    std::vector<std::int64_t> loop;
    std::int64_t current = start;
    // A chain can run into a cycle that misses start, as in 0, 1, 2, 1, 2; only the size limit
    // ends such a walk.
    do {
        loop.push_back(current);
        current = successor[current];
    } while (current >= 0 && current != start && loop.size() < successor.size());
    return loop;
}

double coordinate(const ChartVertex& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

}  // namespace

ChartTopology::ChartTopology(const Chart& chart) {
    std::vector<std::int64_t> successor = borderSuccessors(chart);
    for (std::size_t s = 0; s < successor.size(); ++s) {
        // Entries cleared by an earlier walk are skipped, so a closed loop is not counted again
        // from its other vertices.
        if (successor[s] == -1) {
            continue;
        }
        const std::uint64_t length = consumeLoop(successor, static_cast<std::int64_t>(s));
        ++boundaryLoops;
        if (length > longestLoop) {
            longestLoop = length;
        }
    }
    std::uint64_t borderEdges = 0;
    for (const ChartTriangle& t : chart.triangles) {
        for (std::int32_t n : t.neighbour) {
            borderEdges += n == -1 ? 1 : 0;
        }
    }
    triangles = chart.triangles.size();
    vertices = chart.vertices.size();
    // Three edges per triangle count an inner edge twice and a border edge once; adding the border
    // edges evens that out. Twelve triangles with 10 border edges give (36 + 10) / 2 = 23.
    edges = (3 * triangles + borderEdges) / 2;
}

std::int64_t ChartTopology::eulerCharacteristic() const {
    // The counts are unsigned, so they are converted first to let the result go negative.
    return static_cast<std::int64_t>(vertices) + static_cast<std::int64_t>(triangles) -
           static_cast<std::int64_t>(edges);
}

bool ChartTopology::isNearlyClosed(std::uint64_t limit) const {
    // One triangle has a loop of only 3 vertices and would otherwise pass for any limit from 3 up.
    if (triangles == 1) {
        return false;
    }
    return longestLoop <= limit;
}

bool isNotFinite(double a, double b, double c) {
    return !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c);
}

void Chart::findBoundaryPins(std::int32_t& pinA, std::int32_t& pinB) const {
    pinA = pinB = -1;
    const std::vector<std::int64_t> successor = borderSuccessors(*this);
    // The search empties this copy, because walkLoop needs the chosen loop's entries intact
    // afterwards.
    std::vector<std::int64_t> walked = successor;
    std::int64_t start = -1;
    std::uint64_t best = 0;
    for (std::size_t j = 0; j < walked.size(); ++j) {
        if (walked[j] == -1) {
            continue;
        }
        const std::uint64_t length = consumeLoop(walked, static_cast<std::int64_t>(j));
        // Strictly greater, so among equally long loops the one met first is kept.
        if (length > best) {
            best = length;
            start = static_cast<std::int64_t>(j);
        }
    }
    if (start < 0) {
        return;
    }

    const std::vector<std::int64_t> loop = walkLoop(successor, start);
    double c[3] = {0.0, 0.0, 0.0};
    for (std::int64_t v : loop) {
        for (int a = 0; a < 3; ++a) {
            c[a] += coordinate(vertices[v], a);
        }
    }
    for (double& x : c) {
        x /= static_cast<double>(loop.size());
    }
    // The sum of d · dᵀ over the loop, a symmetric matrix whose leading singular vector is the
    // direction in which the loop spreads most.
    double scatter[9] = {};
    for (std::int64_t v : loop) {
        const double d[3] = {coordinate(vertices[v], 0) - c[0], coordinate(vertices[v], 1) - c[1],
                             coordinate(vertices[v], 2) - c[2]};
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                scatter[3 * r + k] += d[r] * d[k];
            }
        }
    }
    double w[3], u[9], vt[9], work[6];
    computeSvd(scatter, 3, 3, 3, w, u, 3, vt, 3, work);
    const double axis[3] = {u[0], u[1], u[2]};
    // Returning here leaves both pins at -1, as set on entry.
    if (isNotFinite(c[0], c[1], c[2]) || isNotFinite(axis[0], axis[1], axis[2])) {
        return;
    }

    double lowest = HUGE_VAL, highest = -HUGE_VAL;
    std::int64_t minimum = loop.front(), maximum = loop.front();
    for (std::int64_t v : loop) {
        double projection = 0.0;
        for (int a = 0; a < 3; ++a) {
            projection += (coordinate(vertices[v], a) - c[a]) * axis[a];
        }
        // Strict comparisons keep the first vertex in walking order on ties, so a loop collapsed
        // to one point gives the same vertex for both pins.
        if (projection < lowest) {
            lowest = projection;
            minimum = v;
        }
        if (projection > highest) {
            highest = projection;
            maximum = v;
        }
    }
    pinA = static_cast<std::int32_t>(minimum);
    pinB = static_cast<std::int32_t>(maximum);
}

void Chart::findProjectionPins(std::int32_t& pinA, std::int32_t& pinB) {
    pinA = pinB = -1;
    if (vertices.empty()) {
        return;
    }
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const ChartVertex& v : vertices) {
        for (int a = 0; a < 3; ++a) {
            // fmin and fmax pass over a NaN, so one such coordinate does not spoil the range of
            // the others.
            low[a] = std::fmin(low[a], coordinate(v, a));
            high[a] = std::fmax(high[a], coordinate(v, a));
        }
    }
    const double extent[3] = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
    // u along the longest extent, v along the longer of the other two; the later axis wins ties.
    // With one strictly smallest extent this projects on the plane of the other two.
    int uAxis = 0;
    for (int a = 1; a < 3; ++a) {
        if (extent[a] >= extent[uAxis]) {
            uAxis = a;
        }
    }
    int vAxis = -1;
    for (int a = 0; a < 3; ++a) {
        // vAxis < 0 accepts the first axis other than uAxis. Extents 2, 3, 0 give uAxis 1 and
        // vAxis 0, since 0 >= 2 fails for the last axis.
        if (a != uAxis && (vAxis < 0 || extent[a] >= extent[vAxis])) {
            vAxis = a;
        }
    }
    for (ChartVertex& v : vertices) {
        v.u = static_cast<float>(coordinate(v, uAxis));
        v.v = static_cast<float>(coordinate(v, vAxis));
    }
    float lowest = 1e30f, highest = -1e30f;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        // A NaN u compares false and is not picked; of equal values the lowest index wins, so
        // three vertices all at u = 3 give pins 0 and 0.
        if (vertices[i].u < lowest) {
            lowest = vertices[i].u;
            pinA = static_cast<std::int32_t>(i);
        }
        if (vertices[i].u > highest) {
            highest = vertices[i].u;
            pinB = static_cast<std::int32_t>(i);
        }
    }
}

}  // namespace geom
