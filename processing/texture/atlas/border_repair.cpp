/*
 * Splits vertices that the chart's border passes through more than once, and closes holes by
 * cutting ears off a border loop. Both work on the triangle links: edge k runs from corner k to
 * the next corner, so crossing edge (k + 2) % 3 turns around corner k. Splitting rewrites corner
 * indices and appends vertex copies. Filling shrinks a working copy of the loop, and each ear is
 * linked in both directions before the next is chosen, because the joined-edge test walks those
 * links.
 */
#include "processing/texture/atlas/border_repair.h"

#include <cstddef>
#include <limits>

#include "processing/texture/atlas/chart_measures.h"

namespace geom {

namespace {

// Moves the wedge of triangles behind t's border edge k (which starts at v) to the new vertex c:
// corner k of t, then the triangles reached by crossing, around v, the edge that ends at v.
void moveWedgeToCopy(Chart& chart, std::size_t t, int k, std::uint32_t v, std::uint32_t c) {
    std::vector<ChartTriangle>& triangles = chart.triangles;
    triangles[t].vertex[k] = c;
    std::int32_t s = triangles[t].neighbour[(k + 2) % 3];
    // A consistent chart ends the walk at the wedge's other border edge; the bound only guards
    // against links that do not go round v.
    for (std::size_t steps = 0;
         s >= 0 && static_cast<std::size_t>(s) < triangles.size() && steps < triangles.size(); ++steps) {
        ChartTriangle& tri = triangles[s];
        int e = -1;
        bool done = false;
        for (int j = 0; j < 3; ++j) {
            if (tri.vertex[j] == c) {
                done = true;
            } else if (tri.vertex[j] == v) {
                e = j;
            }
        }
        // Finding c means the walk is back at a triangle already moved; finding no v means the
        // link leads away from the fan.
        if (done || e < 0) {
            break;
        }
        tri.vertex[e] = c;
        s = tri.neighbour[(e + 2) % 3];
    }
}

// The vertex at which border element e starts.
std::uint32_t startOf(const Chart& chart, const BorderEdge& e) {
    return chart.triangles[e.triangle].vertex[e.edge];
}

// True when a is already joined to c by an edge of the fan around a that starts at border element
// `from` (whose edge leaves a).
bool isJoinedAroundFan(const Chart& chart, const BorderEdge& from, std::uint32_t c) {
    // Each turn tests the far end of an edge leaving a, then crosses the edge that ends at a. In a
    // consistently oriented chart the neighbour's side of that edge leaves a again.
    BorderEdge e = from;
    for (std::size_t steps = 0; steps <= chart.triangles.size(); ++steps) {
        const ChartTriangle& tri = chart.triangles[e.triangle];
        if (tri.vertex[(e.edge + 1) % 3] == c) {
            return true;
        }
        const int back = (e.edge + 2) % 3;
        const std::int32_t s = tri.neighbour[back];
        if (s < 0 || static_cast<std::size_t>(s) >= chart.triangles.size()) {
            return false;
        }
        e = BorderEdge{s, tri.neighbourEdge[back]};
        if (e.triangle == from.triangle && e.edge == from.edge) {
            return false;
        }
    }
    return false;
}

// Writes one direction only; the new triangle's own links are set when it is built.
void linkEdge(Chart& chart, const BorderEdge& e, std::int32_t triangle, std::int32_t edge) {
    chart.triangles[e.triangle].neighbour[e.edge] = triangle;
    chart.triangles[e.triangle].neighbourEdge[e.edge] = edge;
}

float earQuality(const Chart& chart, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const ChartVertex& va = chart.vertices[a];
    const ChartVertex& vb = chart.vertices[b];
    const ChartVertex& vc = chart.vertices[c];
    const float pa[3] = {va.x, va.y, va.z};
    const float pb[3] = {vb.x, vb.y, vb.z};
    const float pc[3] = {vc.x, vc.y, vc.z};
    return triangleQuality(pa, pb, pc);
}

// Checks index ranges only, and has to run before startOf, which indexes without a check. That the
// edges lie on the border and follow one another is up to the caller.
bool isValidLoop(const Chart& chart, const BorderLoop& loop) {
    for (const BorderEdge& e : loop) {
        if (e.triangle < 0 || static_cast<std::size_t>(e.triangle) >= chart.triangles.size() || e.edge < 0 ||
            e.edge > 2) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool makeBorderVerticesUnique(Chart& chart) {
    const std::size_t vertexCount = chart.vertices.size();
    // Only the sign is read: -1 until a border edge leaving the vertex has been seen. That first
    // edge keeps the original vertex.
    std::vector<std::int64_t> successor(vertexCount, -1);
    for (std::size_t t = 0; t < chart.triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const ChartTriangle& tri = chart.triangles[t];
            if (tri.neighbour[k] != -1) {
                continue;
            }
            const std::uint32_t v = tri.vertex[k];
            // A copy made here starts only the border edge it was made for.
            if (v >= vertexCount) {
                continue;
            }
            if (successor[v] < 0) {
                successor[v] = tri.vertex[(k + 1) % 3];
                continue;
            }
            // c is the index the copy is about to get, so no other vertex may be added before the
            // push_back below.
            const std::uint32_t c = static_cast<std::uint32_t>(chart.vertices.size());
            moveWedgeToCopy(chart, t, k, v, c);
            chart.vertices.push_back(chart.vertices[v]);
        }
    }
    return true;
}

bool fillBorderLoop(Chart& chart, const BorderLoop& loop) {
    if (loop.size() < 3 || !isValidLoop(chart, loop)) {
        return false;
    }
    BorderLoop open = loop;
    while (open.size() > 3) {
        const std::size_t n = open.size();
        std::size_t best = n;
        float bestQuality = -std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t p = i == 0 ? n - 1 : i - 1;
            const std::size_t q = i + 1 == n ? 0 : i + 1;
            const std::uint32_t a = startOf(chart, open[p]);
            const std::uint32_t b = startOf(chart, open[i]);
            const std::uint32_t c = startOf(chart, open[q]);
            // The ear would add the edge a-c. If the fan at a already has it, the edge would gain
            // more triangles than its single neighbour slot can link.
            if (isJoinedAroundFan(chart, open[p], c)) {
                continue;
            }
            const float quality = earQuality(chart, a, b, c);
            // The strict comparison keeps the lower index on ties and never picks a NaN quality.
            if (quality > bestQuality) {
                bestQuality = quality;
                best = i;
            }
        }
        if (best == n) {
            return false;
        }
        const std::size_t i = best;
        const std::size_t p = i == 0 ? n - 1 : i - 1;
        const std::size_t q = i + 1 == n ? 0 : i + 1;
        const std::uint32_t a = startOf(chart, open[p]);
        const std::uint32_t b = startOf(chart, open[i]);
        const std::uint32_t c = startOf(chart, open[q]);
        const std::int32_t ear = static_cast<std::int32_t>(chart.triangles.size());
        // The corners run against the loop: edge 0 (c to b) faces open[i], edge 1 (b to a) faces
        // open[p], and edge 2 (a to c) is the new border.
        chart.triangles.push_back(ChartTriangle{
            -1, {c, b, a}, {open[i].triangle, open[p].triangle, -1}, {open[i].edge, open[p].edge, -1}});
        linkEdge(chart, open[i], ear, 0);
        linkEdge(chart, open[p], ear, 1);
        // Replace open[i] before erasing open[p], since erasing a lower index shifts i. With loop
        // starts 5, 9, 10, 6 and the ear at 5, p is 3 and the starts become 6, 9, 10.
        open[i] = BorderEdge{ear, 2};
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(p));
    }
    const std::int32_t last = static_cast<std::int32_t>(chart.triangles.size());
    // The last three edges already exist, so no joined-edge test is needed. Starts 6, 9, 10 give
    // the triangle 10, 9, 6.
    chart.triangles.push_back(
        ChartTriangle{-1,
                      {startOf(chart, open[2]), startOf(chart, open[1]), startOf(chart, open[0])},
                      {open[1].triangle, open[0].triangle, open[2].triangle},
                      {open[1].edge, open[0].edge, open[2].edge}});
    linkEdge(chart, open[1], last, 0);
    linkEdge(chart, open[0], last, 1);
    linkEdge(chart, open[2], last, 2);
    return true;
}

}  // namespace geom
