/*
 * Links the triangles of a chart to each other, then uses those links to split the chart or walk
 * its borders. rebuildAdjacency works in place: it files triangle corners under their vertices,
 * cuts apart what would not be manifold and writes the neighbour fields. The other methods are
 * const and read those fields, so the links have to be valid before they run. Both splitting
 * methods reduce to lists of increasing triangle numbers, from which extractChart copies
 * independent charts with renumbered vertices and links.
 */
#include "processing/texture/atlas/chart.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

#include "processing/texture/atlas/border_repair.h"
#include "processing/texture/atlas/chart_measures.h"
#include "processing/texture/atlas/chart_work_point.h"

namespace geom {

namespace {

// One triangle corner, filed under the vertex it uses. Because edge k starts at corner k, the edge
// leaving that vertex is `corner` and the edge arriving at it is (corner + 2) % 3; the linking
// relies on both.
struct Incidence {
    std::uint32_t triangle;
    std::uint32_t corner;
};

bool hasValidCorners(const ChartTriangle& t, std::size_t vertexCount) {
    return t.vertex[0] < vertexCount && t.vertex[1] < vertexCount && t.vertex[2] < vertexCount;
}

// Triangles in decreasing order of 3D area. A triangle whose corners lie outside the vertex array
// (rebuildAdjacency refuses it when it comes to it) and one of non-finite area sort last; equal
// areas keep their order, so the result does not depend on the sort's implementation.
void sortByDecreasingArea(std::vector<ChartTriangle>& triangles, const std::vector<ChartVertex>& vertices) {
    std::vector<float> area(triangles.size());
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const ChartTriangle& tri = triangles[t];
        // Real areas are never negative, so -1 sorts behind even degenerate triangles of area 0.
        // NaN has to be replaced too, since it would break the strict weak ordering
        // std::stable_sort requires.
        float a = -1.0f;
        if (hasValidCorners(tri, vertices.size())) {
            a = chartTriangleArea(vertices[tri.vertex[0]], vertices[tri.vertex[1]], vertices[tri.vertex[2]]);
            if (std::isnan(a)) {
                a = -1.0f;
            }
        }
        area[t] = a;
    }
    std::vector<std::size_t> order(triangles.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return area[a] > area[b]; });
    std::vector<ChartTriangle> sorted;
    sorted.reserve(triangles.size());
    for (std::size_t i : order) {
        sorted.push_back(triangles[i]);
    }
    triangles.swap(sorted);
}

// Step of rebuildAdjacency: for each corner edge a→b of t, cut t loose along it (copies of a and b)
// when a triangle already placed runs through a→b too.
void cutLooseSharedDirectedEdges(std::uint32_t t, std::vector<ChartTriangle>& triangles,
                                 std::vector<ChartVertex>& vertices,
                                 std::vector<std::vector<Incidence>>& incidence) {
    // At most one cut happens per call. After it two corners are fresh copies, so each of the
    // three edges touches a copy that no other triangle uses; later triangles bring only original
    // indices. The triangle therefore ends up without neighbours.
    ChartTriangle& tri = triangles[t];
    for (int j = 0; j < 3; ++j) {
        const int jn = (j + 1) % 3;
        const std::uint32_t a = tri.vertex[j];
        const std::uint32_t b = tri.vertex[jn];
        for (const Incidence& in : incidence[a]) {
            if (triangles[in.triangle].vertex[(in.corner + 1) % 3] != b) {
                continue;
            }
            // With 10 vertices, a triangle repeating edge 5→7 gets corners 10 and 11 in their
            // place and keeps its third corner. The incidence table grows by two as well, so that
            // it stays indexable by every vertex number.
            const std::uint32_t copyA = static_cast<std::uint32_t>(vertices.size());
            vertices.push_back(vertices[a]);
            vertices.push_back(vertices[b]);
            incidence.emplace_back();
            incidence.emplace_back();
            tri.vertex[j] = copyA;
            tri.vertex[jn] = copyA + 1;
            // Leaving here is required, not just quicker: growing the incidence table may have
            // reallocated it, which invalidates the list being iterated and `in`.
            break;
        }
    }
}

// Step of rebuildAdjacency for one vertex w: links the triangles around w through the edges at w,
// then gives every fan but the first its own copy of w.
void linkAroundVertex(std::uint32_t w, const std::vector<Incidence>& list,
                      std::vector<ChartTriangle>& triangles, std::vector<ChartVertex>& vertices) {
    const std::size_t n = list.size();
    std::vector<int> next(n, -1), prev(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const Incidence& ei = list[i];
        // Triangle i arrives at w from `before`; its neighbour there is the triangle leaving w
        // towards `before`. After the cutting step at most one triangle runs through a directed
        // edge, so the first match is the only one.
        const std::uint32_t before = triangles[ei.triangle].vertex[(ei.corner + 2) % 3];
        for (std::size_t j = 0; j < n; ++j) {
            const Incidence& ej = list[j];
            if (triangles[ej.triangle].vertex[(ej.corner + 1) % 3] != before) {
                continue;
            }
            next[i] = static_cast<int>(j);
            prev[j] = static_cast<int>(i);
            // If w is corner 0 of triangle i and corner 1 of triangle j, edge 2 of i is joined to
            // edge 1 of j. Both sides are written together, which keeps links symmetric; the
            // edge's other end later writes the same values again.
            const int edgeI = static_cast<int>((ei.corner + 2) % 3);
            const int edgeJ = static_cast<int>(ej.corner);
            triangles[ei.triangle].neighbour[edgeI] = static_cast<std::int32_t>(ej.triangle);
            triangles[ei.triangle].neighbourEdge[edgeI] = edgeJ;
            triangles[ej.triangle].neighbour[edgeJ] = static_cast<std::int32_t>(ei.triangle);
            triangles[ej.triangle].neighbourEdge[edgeJ] = edgeI;
            break;
        }
    }

    std::vector<int> fan(n, -1);
    int fans = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (fan[i] >= 0) {
            continue;
        }
        fan[i] = fans;
        // An open fan may be entered in the middle, so it is followed both ways until -1. A closed
        // fan has no end and stops on returning to i.
        for (const std::vector<int>* step : {&next, &prev}) {
            for (int k = (*step)[i]; k >= 0 && k != static_cast<int>(i); k = (*step)[k]) {
                fan[k] = fans;
            }
        }
        ++fans;
    }
    // Fan 0 contains list[0], the lowest-numbered and so largest triangle at w, and keeps w
    // itself. Linked triangles share a fan and are renamed together, so their common edge still
    // matches when its other end is processed.
    for (int f = 1; f < fans; ++f) {
        const std::uint32_t copy = static_cast<std::uint32_t>(vertices.size());
        vertices.push_back(vertices[w]);
        for (std::size_t i = 0; i < n; ++i) {
            if (fan[i] == f) {
                triangles[list[i].triangle].vertex[list[i].corner] = copy;
            }
        }
    }
}

// The chart made of the chosen triangles (in increasing index order) and the vertices they use.
// Links to triangles outside the selection become borders.
std::shared_ptr<Chart> extractChart(const Chart& source, const std::vector<std::uint32_t>& chosen) {
    const std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> triangleMap(source.triangles.size(), none);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        triangleMap[chosen[i]] = i;
    }
    std::vector<std::size_t> vertexMap(source.vertices.size(), none);
    // Used vertices are only marked here; the numbers are given in the next loop by increasing old
    // index, which preserves the vertices' relative order.
    for (std::uint32_t t : chosen) {
        for (std::uint32_t v : source.triangles[t].vertex) {
            vertexMap[v] = 0;
        }
    }
    auto chart = std::make_shared<Chart>();
    for (std::size_t v = 0; v < vertexMap.size(); ++v) {
        if (vertexMap[v] != none) {
            vertexMap[v] = chart->vertices.size();
            chart->vertices.push_back(source.vertices[v]);
        }
    }
    chart->triangles.reserve(chosen.size());
    for (std::uint32_t t : chosen) {
        chartWorkPointAt(chart->triangles.size());
        ChartTriangle tri = source.triangles[t];
        for (int k = 0; k < 3; ++k) {
            tri.vertex[k] = static_cast<std::uint32_t>(vertexMap[tri.vertex[k]]);
            const std::int32_t s = tri.neighbour[k];
            const bool inside =
                s >= 0 && static_cast<std::size_t>(s) < triangleMap.size() && triangleMap[s] != none;
            // neighbourEdge can be copied as it is, because corners keep their positions within a
            // triangle. It has meaning only where neighbour is not negative.
            tri.neighbour[k] = inside ? static_cast<std::int32_t>(triangleMap[s]) : -1;
        }
        chart->triangles.push_back(tri);
    }
    makeBorderVerticesUnique(*chart);
    return chart;
}

}  // namespace

bool Chart::rebuildAdjacency() {
    // Corners are checked against the count before any copies, so an index that was out of range
    // at the start cannot become acceptable as the array grows.
    const std::size_t originalVertexCount = vertices.size();
    sortByDecreasingArea(triangles, vertices);
    for (ChartTriangle& t : triangles) {
        std::fill(t.neighbour, t.neighbour + 3, -1);
    }

    std::vector<std::vector<Incidence>> incidence(vertices.size());
    for (std::uint32_t t = 0; t < triangles.size(); ++t) {
        chartWorkPointAt(t);
        const ChartTriangle& tri = triangles[t];
        if (!hasValidCorners(tri, originalVertexCount)) {
            return false;
        }
        if (tri.vertex[0] == tri.vertex[1] || tri.vertex[1] == tri.vertex[2] ||
            tri.vertex[0] == tri.vertex[2]) {
            return false;
        }
        cutLooseSharedDirectedEdges(t, triangles, vertices, incidence);
        // Filing comes after the cut, so that a triangle does not match its own edges and is
        // listed under its copies rather than the vertices it gave up.
        for (std::uint32_t k = 0; k < 3; ++k) {
            incidence[triangles[t].vertex[k]].push_back(Incidence{t, k});
        }
    }

    // Copies appended while splitting fans need no linking of their own.
    const std::size_t linkedVertexCount = vertices.size();
    for (std::size_t w = 0; w < linkedVertexCount; ++w) {
        chartWorkPointAt(w);
        linkAroundVertex(static_cast<std::uint32_t>(w), incidence[w], triangles, vertices);
    }
    return true;
}

ChartList Chart::splitConnected() const {
    const std::size_t n = triangles.size();
    std::vector<int> component(n, -1);
    std::vector<std::vector<std::uint32_t>> members;
    std::vector<std::uint32_t> stack;
    std::uint64_t visited = 0;
    for (std::size_t seed = 0; seed < n; ++seed) {
        if (component[seed] >= 0) {
            continue;
        }
        const int c = static_cast<int>(members.size());
        members.emplace_back();
        component[seed] = c;
        stack.assign(1, static_cast<std::uint32_t>(seed));
        while (!stack.empty()) {
            const std::uint32_t t = stack.back();
            stack.pop_back();
            chartWorkPointAt(visited++);
            members[c].push_back(t);
            for (std::int32_t s : triangles[t].neighbour) {
                if (s >= 0 && static_cast<std::size_t>(s) < n && component[s] < 0) {
                    // Marking on push rather than on pop keeps a triangle reachable through
                    // several neighbours from entering the stack twice.
                    component[s] = c;
                    stack.push_back(static_cast<std::uint32_t>(s));
                }
            }
        }
    }
    ChartList result;
    result.reserve(members.size());
    for (std::vector<std::uint32_t>& m : members) {
        // The stack visits triangles in no useful order; sorting restores the increasing order
        // extractChart expects.
        std::sort(m.begin(), m.end());
        result.push_back(extractChart(*this, m));
    }
    return result;
}

ChartList Chart::splitByLabels(const std::vector<std::int32_t>& labels) const {
    ChartList result;
    if (triangles.empty() || labels.size() != triangles.size()) {
        return result;
    }
    const std::int32_t largest = *std::max_element(labels.begin(), labels.end());
    if (largest < 0) {
        return result;
    }
    // Storage grows with the largest label, not with the number of distinct ones. Labels {2, 0,
    // -1, 2} give two charts, first triangle 1, then triangles 0 and 3; since empty groups are
    // skipped, a chart's position in the result need not equal its label.
    std::vector<std::vector<std::uint32_t>> members(static_cast<std::size_t>(largest) + 1);
    for (std::size_t t = 0; t < labels.size(); ++t) {
        if (labels[t] >= 0) {
            members[labels[t]].push_back(static_cast<std::uint32_t>(t));
        }
    }
    for (const std::vector<std::uint32_t>& m : members) {
        if (!m.empty()) {
            result.push_back(extractChart(*this, m));
        }
    }
    return result;
}

std::vector<BorderLoop> Chart::borderLoops() const {
    // Holds one outgoing border edge per vertex, which is enough when the triangles around each
    // vertex form a single fan, as after rebuildAdjacency.
    std::vector<BorderEdge> start(vertices.size(), BorderEdge{-1, -1});
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            if (triangles[t].neighbour[k] < 0) {
                start[triangles[t].vertex[k]] = BorderEdge{static_cast<std::int32_t>(t), k};
            }
        }
    }
    std::vector<BorderLoop> loops;
    for (std::size_t w = 0; w < start.size(); ++w) {
        if (start[w].triangle < 0) {
            continue;
        }
        BorderLoop loop;
        std::size_t current = w;
        while (true) {
            const BorderEdge e = start[current];
            loop.push_back(e);
            // Clearing each edge as it is taken ends the walk on its return to w and keeps later
            // starts from repeating the loop. A lone triangle with corners 0, 1, 2 yields edges 0,
            // 1, 2 and stops at vertex 0.
            start[current] = BorderEdge{-1, -1};
            current = triangles[e.triangle].vertex[(e.edge + 1) % 3];
            if (start[current].triangle < 0) {
                break;
            }
        }
        loops.push_back(std::move(loop));
    }
    return loops;
}

}  // namespace geom
