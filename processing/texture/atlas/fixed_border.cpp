/*
 * Flattens a chart by pinning its border to a square or circle and solving for the other vertices
 * as weighted means of their neighbours. flattenWithFixedBorder drives the work: it grows the
 * skirt, relinks the triangles, places the border, then alternates solvePass with reweight. The
 * steps share two parallel tables, where weight[i][e] belongs to the edge leaving vertex i in the
 * triangle incidence[i][e]. Vertices flagged in onBorder keep their u, v through every solve. The
 * neighbour links must be rebuilt after addSkirt and before the borders are searched or mean-value
 * weights computed.
 */
#include "processing/texture/atlas/fixed_border.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "numerics/geometry/mesh_geometry.h"
#include "numerics/sparse_lu.h"

namespace geom {

namespace {

constexpr double kPi = 3.14159265358979323846;

vector3d position(const Chart& chart, std::uint32_t i) {
    const ChartVertex& v = chart.vertices[i];
    return vector3d(v.x, v.y, v.z);
}

// Differences and root are taken in float; the callers add the lengths up in double.
float floatLength(const ChartVertex& a, const ChartVertex& b) {
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Per vertex: minus the normalised sum of its outgoing edges (one per triangle corner), scaled by
// their mean length. At a border vertex it points out of the chart by about one edge length.
std::vector<vector3d> outwardOffsets(const Chart& chart) {
    const std::size_t n = chart.vertices.size();
    std::vector<vector3d> direction(n);
    std::vector<double> length(n, 0.0);
    std::vector<int> count(n, 0);
    for (const ChartTriangle& t : chart.triangles) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t i = t.vertex[k], j = t.vertex[(k + 1) % 3];
            direction[i] = direction[i] + (position(chart, j) - position(chart, i));
            length[i] += floatLength(chart.vertices[i], chart.vertices[j]);
            count[i] += 1;
        }
    }
    std::vector<vector3d> offset(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double norm = std::sqrt(dot(direction[i], direction[i]));
        // Edges that cancel out, as around the centre of a symmetric fan, give no direction to
        // push along, and a vertex in no triangle has no mean length. Both keep the default
        // offset, and neither division below is reached.
        if (norm < 1e-20 || count[i] == 0) {
            continue;
        }
        // With the outgoing edges (1, 0, 0) and (0, 1, 0) the mean length is 1 and the norm √2, so
        // the offset is about (-0.707, -0.707, 0).
        offset[i] = (-(length[i] / count[i]) / norm) * direction[i];
    }
    return offset;
}

ChartVertex shifted(const ChartVertex& v, const vector3d& offset) {
    return ChartVertex{static_cast<float>(v.x + offset.x), static_cast<float>(v.y + offset.y),
                       static_cast<float>(v.z + offset.z), v.u, v.v};
}

// Appends the skirt: for every loop edge i -> j a vertex A at i pushed outwards, the midpoint M of
// A and the next A, and the triangles (i, A, M), (j, i, M), (j, M, A_next).
void addSkirt(Chart& chart, const std::vector<std::uint32_t>& loop) {
    // Taken before anything is appended: the skirt's own triangles would otherwise bend the
    // directions of the loop vertices.
    const std::vector<vector3d> offset = outwardOffsets(chart);
    const std::uint32_t base = static_cast<std::uint32_t>(chart.vertices.size());
    const std::size_t n = loop.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t i = loop[k], j = loop[(k + 1) % n];
        const ChartVertex a = shifted(chart.vertices[i], offset[i]);
        const ChartVertex b = shifted(chart.vertices[j], offset[j]);
        // These references are last read while building m. The push_back calls below may
        // reallocate the vertex array and leave them dangling.
        const ChartVertex& vi = chart.vertices[i];
        const ChartVertex& vj = chart.vertices[j];
        const ChartVertex m{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2, (vi.u + vj.u) / 2,
                            (vi.v + vj.v) / 2};
        chart.vertices.push_back(a);
        chart.vertices.push_back(m);
        const std::uint32_t ak = base + static_cast<std::uint32_t>(2 * k);
        const std::uint32_t mk = ak + 1;
        // The last edge closes the ring on A_0. With base 10 and n = 3, k = 2 gives A = 14, M = 15
        // and next = 10. For earlier k, next names a vertex that the following round appends.
        const std::uint32_t next = base + static_cast<std::uint32_t>((2 * k + 2) % (2 * n));
        // Neighbours stay -1 here; linking is left to rebuildAdjacency, which the caller runs
        // after the skirt is complete.
        const ChartTriangle blank{-1, {0, 0, 0}, {-1, -1, -1}, {-1, -1, -1}};
        ChartTriangle t = blank;
        t.vertex[0] = i, t.vertex[1] = ak, t.vertex[2] = mk;
        chart.triangles.push_back(t);
        // Runs the loop edge as j -> i, against the loop's i -> j, so that the skirt is wound
        // consistently with a triangle holding i -> j.
        t.vertex[0] = j, t.vertex[1] = i, t.vertex[2] = mk;
        chart.triangles.push_back(t);
        t.vertex[0] = j, t.vertex[1] = mk, t.vertex[2] = next;
        chart.triangles.push_back(t);
    }
}

// One triangle around a vertex and the vertex's corner in it. It also stands for the edge from
// that corner to the next, so a closed fan reaches each neighbour exactly once.
struct Incidence {
    std::uint32_t triangle;
    int corner;
};

vector3f normalisedOrZero(const vector3f& v) {
    const float len = std::sqrt(dot(v, v));
    if (len < 1e-20f) {
        return vector3f();
    }
    return (1.0f / len) * v;
}

float angleBetween(const vector3f& a, const vector3f& b) {
    // Clamped: rounding can push the dot product of two unit vectors just past ±1.
    const float d = std::max(-1.0f, std::min(1.0f, dot(normalisedOrZero(a), normalisedOrZero(b))));
    return std::acos(d);
}

vector3f floatPosition(const Chart& chart, std::uint32_t i) {
    const ChartVertex& v = chart.vertices[i];
    return vector3f(v.x, v.y, v.z);
}

// Mean-value weights of every free vertex; uniform where the edge has no triangle behind it.
void meanValueWeights(const Chart& chart, const std::vector<std::uint8_t>& onBorder,
                      const std::vector<std::vector<Incidence>>& incidence,
                      std::vector<std::vector<float>>& weight) {
    bool unexpectedBorder = false;
    for (std::size_t i = 0; i < incidence.size(); ++i) {
        if (onBorder[i]) {
            continue;
        }
        for (std::size_t e = 0; e < incidence[i].size(); ++e) {
            const ChartTriangle& t = chart.triangles[incidence[i][e].triangle];
            const int k = incidence[i][e].corner;
            const std::int32_t s = t.neighbour[k];
            if (s < 0) {
                unexpectedBorder = true;
                // The weight of this edge stays at the 1 that the caller filled in.
                continue;
            }
            const ChartTriangle& across = chart.triangles[static_cast<std::size_t>(s)];
            const vector3f pi = floatPosition(chart, t.vertex[k]);
            const vector3f b = floatPosition(chart, t.vertex[(k + 1) % 3]) - pi;
            const vector3f a = floatPosition(chart, t.vertex[(k + 2) % 3]) - pi;
            // Edge k joins corners k and k + 1, so the corner two further on is the one opposite.
            // Applied to the linked edge, this finds the far vertex of the triangle across.
            const vector3f c = floatPosition(chart, across.vertex[(t.neighbourEdge[k] + 2) % 3]) - pi;
            const double alpha = angleBetween(a, b);
            const double beta = angleBetween(c, b);
            const double length = std::sqrt(double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z);
            // alpha and beta are the angles at pi on either side of the edge. Two angles of 60°
            // and an edge of length 1 give 0.577 + 0.577 = 1.155; halving the length doubles the
            // weight.
            double w = (std::tan(alpha / 2) + std::tan(beta / 2)) / length;
            // Written as a negated test so that NaN, as from 0 / 0 on an edge of no length, is
            // caught too. Zero, negative and oversized values also end at the cap, which keeps
            // every weight positive and finite and the row sums in solvePass above zero.
            if (!(w > 0.0) || w >= 500000.0) {
                w = 500000.0;
            }
            weight[i][e] = static_cast<float>(w);
        }
    }
    if (unexpectedBorder) {
        std::cout << "warning: unexpected border edges found" << std::endl;
    }
}

// One solve: every free vertex is the normalised weighted sum of its neighbours. The square
// system over the free vertices (pinned neighbours moved to the right-hand side) is factorised
// once by a sparse LU and solved for u and for v; factorising its normal equations instead would
// square its condition number.
bool solvePass(Chart& chart, const std::vector<std::uint8_t>& onBorder,
               const std::vector<std::vector<Incidence>>& incidence,
               const std::vector<std::vector<float>>& weight) {
    const std::size_t n = chart.vertices.size();
    // Maps a vertex to its row in the system, numbered without gaps in vertex order; -1 marks a
    // pinned vertex.
    std::vector<std::int32_t> unknown(n, -1);
    std::int32_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!onBorder[i]) {
            unknown[i] = m++;
        }
    }
    // With every vertex pinned there is nothing to solve, which counts as success.
    if (m == 0) {
        return true;
    }
    std::vector<sparse_lu::Triplet> entries;
    std::vector<double> rhsU(static_cast<std::size_t>(m), 0.0), rhsV(static_cast<std::size_t>(m), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t row = unknown[i];
        if (row < 0) {
            continue;
        }
        float sum = 0.0f;
        for (float w : weight[i]) {
            sum += w;
        }
        // The row reads -x_i + Σ w x_j = 0, with the terms of pinned neighbours moved to the
        // right. With four equal weights and one neighbour pinned at u = 0.8, the row has three
        // entries of 0.25 and the right-hand side -0.2. A vertex in no triangle has only the
        // diagonal and lands on (0, 0).
        entries.push_back(sparse_lu::Triplet{row, row, -1.0});
        for (std::size_t e = 0; e < incidence[i].size(); ++e) {
            const ChartTriangle& t = chart.triangles[incidence[i][e].triangle];
            const std::uint32_t j = t.vertex[(incidence[i][e].corner + 1) % 3];
            // Dividing by the sum makes a row's weights add up to 1, so only their ratios matter
            // and reweight needn't normalise.
            const double w = weight[i][e] / sum;
            if (unknown[j] >= 0) {
                entries.push_back(sparse_lu::Triplet{row, unknown[j], w});
            } else {
                rhsU[static_cast<std::size_t>(row)] -= w * double(chart.vertices[j].u);
                rhsV[static_cast<std::size_t>(row)] -= w * double(chart.vertices[j].v);
            }
        }
    }
    sparse_lu::SparseLu lu;
    std::vector<double> u, v;
    if (!lu.factorize(m, entries) || !lu.solve(rhsU, u) || !lu.solve(rhsV, v)) {
        return false;
    }
    // Written back only after both solves succeeded, so a failed pass leaves the u, v of the pass
    // before it.
    for (std::size_t i = 0; i < n; ++i) {
        if (unknown[i] >= 0) {
            chart.vertices[i].u = static_cast<float>(u[static_cast<std::size_t>(unknown[i])]);
            chart.vertices[i].v = static_cast<float>(v[static_cast<std::size_t>(unknown[i])]);
        }
    }
    return true;
}

// Divides every free vertex's weights by its neighbours' area-weighted closeness to the page
// centre, which draws the next solve's vertices towards the middle.
void reweight(const Chart& chart, const std::vector<std::uint8_t>& onBorder,
              const std::vector<std::vector<Incidence>>& incidence, std::vector<std::vector<float>>& weight) {
    const std::size_t f = chart.triangles.size();
    std::vector<double> g(f), area(f);
    for (std::size_t t = 0; t < f; ++t) {
        const ChartTriangle& tri = chart.triangles[t];
        double u = 0.0, v = 0.0;
        for (std::uint32_t c : tri.vertex) {
            u += chart.vertices[c].u;
            v += chart.vertices[c].v;
        }
        u /= 3.0, v /= 3.0;
        // Measured at the triangle's centroid in u, v: 1 at (0.5, 0.5), falling to 1 / (2.5 + 2.5
        // + 1) = 1/6 at (0, 0).
        g[t] = 1.0 / (10.0 * (u - 0.5) * (u - 0.5) + 10.0 * (v - 0.5) * (v - 0.5) + 1.0);
        // The area comes from the 3D positions, so it is the same in every pass; only g follows
        // the layout.
        area[t] = std::max(1e-10, triangleArea(position(chart, tri.vertex[0]), position(chart, tri.vertex[1]),
                                               position(chart, tri.vertex[2])));
    }
    // Per vertex, the root of the area-weighted mean of g over its triangles. Pinned vertices need
    // a value as well, because they occur as neighbours of free ones.
    std::vector<double> sigma(incidence.size());
    for (std::size_t i = 0; i < incidence.size(); ++i) {
        double num = 0.0, den = 0.0;
        for (const Incidence& e : incidence[i]) {
            num += area[e.triangle] * g[e.triangle];
            den += area[e.triangle];
        }
        // The floors keep the quotient defined: a vertex in no triangle gets 1e-10 / 1e-10 and so
        // sigma 1.
        sigma[i] = std::sqrt(std::max(num, 1e-10) / std::max(den, 1e-10));
    }
    for (std::size_t i = 0; i < incidence.size(); ++i) {
        if (onBorder[i]) {
            continue;
        }
        for (std::size_t e = 0; e < incidence[i].size(); ++e) {
            const ChartTriangle& t = chart.triangles[incidence[i][e].triangle];
            const std::uint32_t j = t.vertex[(incidence[i][e].corner + 1) % 3];
            // The divisor belongs to the neighbour j, not to i: a neighbour with sigma 0.5 has its
            // weight doubled, one with sigma 1 keeps it. The factors build up from pass to pass,
            // since the weights are changed in place.
            weight[i][e] = static_cast<float>(weight[i][e] / std::max(sigma[j], 1e-10));
        }
    }
}

}  // namespace

bool flattenWithFixedBorder(const FixedBorderSettings& settings, Chart& chart,
                            std::vector<std::uint32_t> loop, std::vector<std::int32_t> corners) {
    const std::size_t originalCount = chart.vertices.size();
    // Checked before the skirt is added, so that a bad index returns with the chart unchanged.
    for (std::uint32_t v : loop) {
        if (v >= originalCount) {
            return false;
        }
    }
    const bool skirted = !loop.empty();
    if (skirted) {
        addSkirt(chart, loop);
    }
    if (!chart.rebuildAdjacency()) {
        return false;
    }
    // The skirt's outer border replaces the loop: A_0, M_0, A_1, M_1, ...
    loop.clear();
    for (std::size_t i = originalCount; skirted && i < chart.vertices.size(); ++i) {
        loop.push_back(static_cast<std::uint32_t>(i));
    }
    // A_k sits at position 2k of the skirt's border, with the midpoints between, so corner 3 of
    // the old loop becomes position 6.
    for (std::int32_t& c : corners) {
        c *= 2;
    }
    if (chart.triangles.size() < 2 || chart.vertices.size() < 4) {
        return false;
    }
    if (loop.empty()) {
        const std::vector<BorderLoop> borders = chart.borderLoops();
        if (borders.size() != 1) {
            std::cout << "error: no single border found" << std::endl;
            return false;
        }
        for (auto it = borders[0].rbegin(); it != borders[0].rend(); ++it) {
            loop.push_back(chart.triangles[static_cast<std::size_t>(it->triangle)].vertex[it->edge]);
        }
    }

    const std::size_t n = chart.vertices.size();
    std::vector<std::uint8_t> onBorder(n, 0);
    for (std::uint32_t v : loop) {
        onBorder[v] = 1;
    }
    std::vector<std::vector<Incidence>> incidence(n);
    for (std::size_t t = 0; t < chart.triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            incidence[chart.triangles[t].vertex[k]].push_back(Incidence{static_cast<std::uint32_t>(t), k});
        }
    }
    // All ones is the uniform weighting. It also supplies the value for edges that
    // meanValueWeights passes over.
    std::vector<std::vector<float>> weight(n);
    for (std::size_t i = 0; i < n; ++i) {
        weight[i].assign(incidence[i].size(), 1.0f);
    }

    // The circle also takes over when four corners are given but one lies outside the loop. That
    // works because mapBorderToSquare checks everything before it writes.
    if (corners.size() != 4 || !mapBorderToSquare(chart, loop, corners)) {
        mapBorderToCircle(chart, loop);
    }
    if (settings.weighting == 2) {
        meanValueWeights(chart, onBorder, incidence, weight);
    }
    // With iterations at 0 or below no solve runs: only the border gets new u, v, and the result
    // is still true.
    for (std::int32_t pass = 0; pass < settings.iterations; ++pass) {
        if (!solvePass(chart, onBorder, incidence, weight)) {
            return false;
        }
        // Skipped after the last solve, as no later pass would read the weights; five iterations
        // adjust them four times.
        if (pass + 1 < settings.iterations) {
            reweight(chart, onBorder, incidence, weight);
        }
    }
    return true;
}

bool mapBorderToSquare(Chart& chart, const std::vector<std::uint32_t>& border,
                       const std::vector<std::int32_t>& corners) {
    const std::int64_t n = static_cast<std::int64_t>(border.size());
    if (corners.size() != 4 || n == 0) {
        return false;
    }
    for (std::int32_t c : corners) {
        if (c < 0 || c >= n) {
            return false;
        }
    }
    // The border rotated to begin at corners[0], so that the first side starts at index 0 and no
    // side wraps around.
    std::vector<std::uint32_t> list(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) {
        list[static_cast<std::size_t>(k)] = border[static_cast<std::size_t>((k + corners[0]) % n)];
    }
    std::int64_t c[4];
    for (int i = 0; i < 4; ++i) {
        // Corner positions in the rotated list. Adding n keeps the remainder non-negative: n = 10
        // with corners 7, 9, 2, 4 gives 0, 2, 5, 7.
        c[i] = (n + corners[i] - corners[0]) % n;
    }
    // Puts the other three corners into walking order, whatever order they came in; the first is 0
    // and stays in front.
    std::sort(c, c + 4);
    // s[k] is the length walked up to entry k. The extra entry s[n] includes the closing edge back
    // to the start, which the fourth side needs as its end.
    std::vector<double> s(static_cast<std::size_t>(n) + 1, 0.0);
    for (std::int64_t k = 1; k <= n; ++k) {
        s[k] = s[k - 1] + floatLength(chart.vertices[list[k - 1]], chart.vertices[list[k % n]]);
    }
    // The fraction of a side covered at entry k: 1 unit along a side of length 4 gives 0.25.
    const auto along = [&s](std::int64_t k, std::int64_t from, std::int64_t to) {
        return (s[k] - s[from]) / (s[to] - s[from]);
    };
    for (std::int64_t k = 0; k < n; ++k) {
        double u, v;
        // Each side owns its starting corner but not its end, so k = c[1] falls to the second side
        // and gets exactly (1, 0). Two equal corners leave the side between them without entries,
        // and its zero length is never divided by.
        if (k < c[1]) {
            u = along(k, c[0], c[1]), v = 0.0;
        } else if (k < c[2]) {
            u = 1.0, v = along(k, c[1], c[2]);
        } else if (k < c[3]) {
            u = 1.0 - along(k, c[2], c[3]), v = 1.0;
        } else {
            u = 0.0, v = 1.0 - along(k, c[3], n);
        }
        ChartVertex& vertex = chart.vertices[list[k]];
        vertex.u = static_cast<float>(u);
        vertex.v = static_cast<float>(v);
    }
    return true;
}

void mapBorderToCircle(Chart& chart, const std::vector<std::uint32_t>& border) {
    const double n = static_cast<double>(border.size());
    for (std::size_t k = 0; k < border.size(); ++k) {
        // Sine for u and cosine for v start the walk at (0, 1) and turn clockwise: four entries
        // land on (0, 1), (1, 0), (0, -1), (-1, 0). Edge lengths play no part. An empty border
        // skips the loop, so n = 0 is never a divisor.
        const double angle = 2.0 * kPi * static_cast<double>(k) / n;
        chart.vertices[border[k]].u = static_cast<float>(std::sin(angle));
        chart.vertices[border[k]].v = static_cast<float>(std::cos(angle));
    }
}

bool extractSingleBorder(const Chart& chart, std::vector<std::uint32_t>& border) {
    // For each vertex, the end of the border edge that starts there, or -1. The neighbour links
    // must be current, since they alone decide what counts as border.
    std::vector<std::int64_t> next(chart.vertices.size(), -1);
    for (const ChartTriangle& t : chart.triangles) {
        for (int k = 0; k < 3; ++k) {
            if (t.neighbour[k] == -1) {
                next[t.vertex[k]] = t.vertex[(k + 1) % 3];
            }
        }
    }
    std::size_t count = 0;
    std::int64_t start = -1;
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (next[i] >= 0) {
            ++count;
            start = static_cast<std::int64_t>(i);
        }
    }
    // Returns before the clear, so without a border the caller's list keeps its contents.
    if (count == 0) {
        return false;
    }
    border.clear();
    std::int64_t v = start;
    do {
        border.push_back(static_cast<std::uint32_t>(v));
        v = next[static_cast<std::size_t>(v)];
    } while (v >= 0 && v != start && border.size() < count);
    // Both conditions are needed. With an outer ring of 8 vertices and a hole of 4, count is 12,
    // but the walk is back at its start after 8 or 4, so the chart is rejected. The list then
    // still holds the ring that was walked.
    if (v == start && border.size() == count) {
        return true;
    }
    std::cout << "error: multiple borders detected" << std::endl;
    return false;
}

}  // namespace geom
