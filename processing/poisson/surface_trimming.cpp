/*
 * Cuts a triangle mesh where a value stored at its vertices crosses a limit, and removes the part
 * below it. trimSurface drives the work: it smooths the values, splits each triangle into pieces
 * below and above, groups each side into edge-connected components, and decides by area and
 * contact with the cut which components stay. Small pieces below that touch the cut are kept so
 * that they do not leave holes, and tiny ones above that touch it are dropped. Cut vertices are
 * appended to the shared vertex list during splitting, and vertices no longer used are removed
 * last.
 */
#include "processing/poisson/surface_trimming.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "processing/poisson/point3.h"
#include "processing/poisson/polygon_triangulation.h"

namespace poisson6 {

// Replaces each value by the mean of itself and its neighbours, where a neighbour counts once for
// each triangle on the shared edge, so twice across an interior edge. In a lone triangle with
// values 0, 3 and 6 the first becomes (3 + 6 + 0) / 3 = 3.
void averageVertexValues(std::vector<SolverVertex>& vertices, const std::vector<SolverTriangle>& triangles) {
    std::vector<int> counts(vertices.size(), 0);
    std::vector<float> sums(vertices.size(), 0.0f);
    for (const SolverTriangle& t : triangles) {
        const std::int32_t* v = t.indices;
        const std::int32_t edges[3][2] = {{v[1], v[0]}, {v[2], v[1]}, {v[0], v[2]}};
        for (const auto& edge : edges) {
            const std::size_t a = static_cast<std::size_t>(edge[0]);
            const std::size_t b = static_cast<std::size_t>(edge[1]);
            ++counts[a];
            ++counts[b];
            sums[a] += vertices[b].value;
            sums[b] += vertices[a].value;
        }
    }
    // Values are written only after all sums are complete, so the result does not depend on
    // triangle order. A vertex without triangles has a count of 0 and keeps its value.
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        vertices[i].value = (sums[i] + vertices[i].value) / static_cast<float>(counts[i] + 1);
    }
}

SolverVertex edgeCrossingVertex(const SolverVertex& a, const SolverVertex& b, float trimValue) {
    SolverVertex v;
    // Equal values would make the division below 0 / 0, so the midpoint stands in.
    if (a.value == b.value) {
        v.x = (a.x + b.x) / 2;
        v.y = (a.y + b.y) / 2;
        v.z = (a.z + b.z) / 2;
        v.value = a.value;
        return v;
    }
    // f is the share of the way from a to b. Values 5 and 1 with a trim value of 2 give f = 3 / 4,
    // and the interpolated value is 0.25 * 5 + 0.75 * 1 = 2. The trim value must lie between the
    // two, otherwise the point falls outside the edge.
    const float f = (a.value - trimValue) / (a.value - b.value);
    v.x = (1 - f) * a.x + f * b.x;
    v.y = (1 - f) * a.y + f * b.y;
    v.z = (1 - f) * a.z + f * b.z;
    v.value = (1 - f) * a.value + f * b.value;
    return v;
}

namespace {

// The vertex on the edge from u to w, made on the first triangle that cuts the edge.
std::int32_t cutVertex(std::int32_t u, std::int32_t w, std::vector<SolverVertex>& vertices,
                       EdgeVertexTable& table, float trimValue) {
    const std::uint64_t key = meshEdgeKey(u, w);
    const auto it = table.find(key);
    if (it != table.end()) {
        return it->second;
    }
    // The new vertex will sit at the current end of the list, so the index has to be taken before
    // the append.
    const std::int32_t index = static_cast<std::int32_t>(vertices.size());
    const SolverVertex crossing = edgeCrossingVertex(vertices[static_cast<std::size_t>(u)],
                                                     vertices[static_cast<std::size_t>(w)], trimValue);
    table.emplace(key, index);
    vertices.push_back(crossing);
    return index;
}

}  // namespace

// Appends the pieces of one triangle to below and above and one flag per piece to the matching
// flag list, true where the piece comes from a cut. Lists and flags must stay equally long, since
// they are later read by the same index.
void splitTriangleAtValue(const SolverTriangle& triangle, std::vector<SolverVertex>& vertices,
                          std::vector<SolverTriangle>& below, std::vector<SolverTriangle>& above,
                          std::vector<bool>& belowFlags, std::vector<bool>& aboveFlags,
                          EdgeVertexTable& table, float trimValue) {
    bool isAbove[3];
    int count = 0;
    for (int k = 0; k < 3; ++k) {
        // The comparison is strict, so a vertex exactly at the trim value counts as below.
        isAbove[k] = vertices[static_cast<std::size_t>(triangle.indices[k])].value > trimValue;
        count += isAbove[k] ? 1 : 0;
    }
    if (count == 3 || count == 0) {
        (count == 3 ? above : below).push_back(triangle);
        (count == 3 ? aboveFlags : belowFlags).push_back(false);
        return;
    }
    // Finds the corner that is above while the one before it is not. With one or two corners above
    // there is exactly one such corner, so the search ends by s = 2.
    int s = 0;
    while (!(isAbove[s] && !isAbove[(s + 2) % 3])) {
        ++s;
    }
    std::vector<std::int32_t> polygon = {
        cutVertex(triangle.indices[(s + 2) % 3], triangle.indices[s], vertices, table, trimValue)};
    bool sideAbove = true;
    // Walks once round the triangle and back to corner s, closing a polygon at each change of
    // side. With only corner 0 above, the first polygon is cut(2,0), 0, cut(0,1) and the second is
    // cut(0,1), 1, 2, cut(2,0). The fourth step is what closes the second one. Both keep the
    // direction of the original triangle.
    for (int k = 0; k < 4; ++k) {
        const int p = (s + k + 2) % 3;
        const int c = (s + k) % 3;
        if (isAbove[c] == sideAbove) {
            polygon.push_back(triangle.indices[c]);
            continue;
        }
        const std::int32_t x =
            cutVertex(triangle.indices[p], triangle.indices[c], vertices, table, trimValue);
        polygon.push_back(x);
        const int added = appendPolygonTriangles(polygon, vertices, sideAbove ? above : below);
        std::vector<bool>& flags = sideAbove ? aboveFlags : belowFlags;
        flags.insert(flags.end(), static_cast<std::size_t>(added), true);
        // The next polygon starts with the cut vertex that ended this one, so both sides share the
        // same cut line.
        polygon = {x, triangle.indices[c]};
        sideAbove = !sideAbove;
    }
}

// Returns the number of triangles appended, from which the caller extends its flags. Polygons with
// fewer than three corners add nothing.
int appendPolygonTriangles(const std::vector<std::int32_t>& polygon,
                           const std::vector<SolverVertex>& vertices,
                           std::vector<SolverTriangle>& triangles) {
    if (polygon.size() < 3) {
        return 0;
    }
    if (polygon.size() == 3) {
        SolverTriangle t;
        for (int c = 0; c < 3; ++c) {
            t.indices[c] = polygon[static_cast<std::size_t>(c)];
        }
        triangles.push_back(t);
        return 1;
    }
    std::vector<Point3f> positions;
    positions.reserve(polygon.size());
    for (const std::int32_t index : polygon) {
        const SolverVertex& v = vertices[static_cast<std::size_t>(index)];
        positions.emplace_back(v.x, v.y, v.z);
    }
    PolygonTriangulator triangulator;
    std::vector<TriangleIndices> local;
    triangulator.triangulate(positions, local);
    for (const TriangleIndices& l : local) {
        SolverTriangle t;
        for (int c = 0; c < 3; ++c) {
            // The triangulator numbers the corners by their place in the polygon, and this maps
            // them back to mesh vertices.
            t.indices[c] = polygon[static_cast<std::size_t>(l[static_cast<std::size_t>(c)])];
        }
        triangles.push_back(t);
    }
    return static_cast<int>(local.size());
}

// Groups triangles that share an edge; touching at a single vertex does not join them. The table
// remembers the first triangle seen on each edge, and parent links merge later ones into its
// group.
void triangleComponents(const std::vector<SolverTriangle>& triangles,
                        std::vector<std::vector<int>>& components, Progress* progress) {
    const int count = static_cast<int>(triangles.size());
    std::vector<int> parent(triangles.size());
    for (int j = 0; j < count; ++j) {
        parent[static_cast<std::size_t>(j)] = j;
    }
    // The edge table of millions of triangles takes seconds to fill, and a good part of a second to
    // free; the passes after it over every triangle take as long together.
    const auto heard = [progress](int j) {
        // Index 0 passes this test, so heard(0) reports unconditionally when there is a progress
        // object.
        if (progress != nullptr && static_cast<std::size_t>(j) % trimItemsPerReport == 0) {
            progress->report(100);
        }
    };
    // Open addressing in two flat arrays, given back as two blocks: a node per edge of millions of
    // triangles takes a second to free at one core. A slot is free while it names no triangle, so
    // every key is allowed. Four slots per triangle (not rounded to a power of two, which could
    // double it past what a node per edge takes) keep the load under three quarters.
    const std::size_t slots = 4 * triangles.size() + 16;
    std::unique_ptr<std::uint64_t[]> edgeKeys(new std::uint64_t[slots]);
    std::unique_ptr<int[]> firstOfEdge(new int[slots]);
    // Both are written here, so that their pages fault in between reports, not all in the
    // first reports' worth of random writes below.
    for (std::size_t s = 0; s < slots; s += trimItemsPerReport) {
        heard(0);
        const std::size_t e = std::min(slots, s + trimItemsPerReport);
        std::fill(edgeKeys.get() + s, edgeKeys.get() + e, std::uint64_t(0));
        std::fill(firstOfEdge.get() + s, firstOfEdge.get() + e, -1);
    }
    for (int j = 0; j < count; ++j) {
        heard(j);
        const std::int32_t* v = triangles[static_cast<std::size_t>(j)].indices;
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t key = meshEdgeKey(v[k], v[(k + 1) % 3]);
            // The finaliser of splitmix64 spreads keys that differ in a few low bits.
            std::uint64_t h = key;
            h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
            h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
            h ^= h >> 31;
            // The high half of the product scales the hash to the range 0 to slots - 1 without a
            // division: a hash of 2^63 lands on slots / 2.
            std::size_t slot = static_cast<std::size_t>((static_cast<unsigned __int128>(h) * slots) >> 64);
            // The search ends at the edge's own slot or at a free one, and a free one exists
            // because the table is never full.
            while (firstOfEdge[slot] != -1 && edgeKeys[slot] != key) {
                slot = slot + 1 == slots ? 0 : slot + 1;
            }
            if (firstOfEdge[slot] == -1) {
                edgeKeys[slot] = key;
                firstOfEdge[slot] = j;
                continue;
            }
            // Every triangle from the edge's first one up to its root now points at j.
            int x = firstOfEdge[slot];
            while (true) {
                const int next = parent[static_cast<std::size_t>(x)];
                parent[static_cast<std::size_t>(x)] = j;
                if (next == x || next == j) {
                    break;
                }
                x = next;
            }
        }
    }
    heard(0);
    edgeKeys.reset();
    firstOfEdge.reset();
    heard(0);
    std::vector<int> componentOfRoot(triangles.size(), -1);
    components.clear();
    // Roots point at themselves and are the highest triangle of their component; numbering the
    // components in root order is numbering them as their roots are met from the top down.
    std::vector<int> root(triangles.size());
    // Going downwards, the root of the higher parent is already known. With links 0 to 1 and 1 to
    // 2, root[2] = 2 is set first, then root[1] and root[0] take it over.
    for (int j = count - 1; j >= 0; --j) {
        heard(j);
        const int p = parent[static_cast<std::size_t>(j)];
        root[static_cast<std::size_t>(j)] = p == j ? j : root[static_cast<std::size_t>(p)];
    }
    int componentCount = 0;
    // Components are numbered by rising root. For groups {0, 3} and {1, 2} the roots are 3 and 2,
    // so {1, 2} becomes component 0.
    for (int j = 0; j < count; ++j) {
        heard(j);
        if (root[static_cast<std::size_t>(j)] == j) {
            componentOfRoot[static_cast<std::size_t>(j)] = componentCount++;
        }
    }
    components.assign(static_cast<std::size_t>(componentCount), {});
    for (int j = 0; j < count; ++j) {
        heard(j);
        components[static_cast<std::size_t>(
                       componentOfRoot[static_cast<std::size_t>(root[static_cast<std::size_t>(j)])])]
            .push_back(j);
    }
}

double triangleArea(const SolverTriangle& triangle, const std::vector<SolverVertex>& vertices) {
    Point3f p[3];
    for (int c = 0; c < 3; ++c) {
        const SolverVertex& v = vertices[static_cast<std::size_t>(triangle.indices[c])];
        p[c] = Point3f(v.x, v.y, v.z);
    }
    return poisson6::triangleArea(p[0], p[1], p[2]);
}

// Compacts the vertices in place in their old order and rewrites the triangle indices. If flags is
// given, it must hold an entry for each vertex and is compacted alongside.
void dropUnreferencedVertices(std::vector<SolverVertex>& vertices, std::vector<SolverTriangle>& triangles,
                              std::vector<std::uint8_t>* flags) {
    // -1 means unused and 0 means used until the next loop puts the new index in place: with
    // vertices 1, 3 and 4 of five in use, they become 0, 1 and 2.
    std::vector<std::int32_t> renumbered(vertices.size(), -1);
    for (const SolverTriangle& t : triangles) {
        for (const std::int32_t index : t.indices) {
            renumbered[static_cast<std::size_t>(index)] = 0;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (renumbered[i] == 0) {
            renumbered[i] = static_cast<std::int32_t>(kept);
            if (flags) {
                (*flags)[kept] = (*flags)[i];
            }
            // kept never exceeds i, so a write cannot overwrite a vertex that has still to be
            // read.
            vertices[kept++] = vertices[i];
        }
    }
    vertices.resize(kept);
    if (flags) {
        flags->resize(kept);
    }
    for (SolverTriangle& t : triangles) {
        for (std::int32_t& index : t.indices) {
            index = renumbered[static_cast<std::size_t>(index)];
        }
    }
}

namespace {

struct ComponentSummary {
    double area = 0;
    bool touchesCut = false;
};

// flags must run parallel to triangles; a single piece from a cut triangle marks its whole
// component.
std::vector<ComponentSummary> summarise(const std::vector<std::vector<int>>& components,
                                        const std::vector<SolverTriangle>& triangles,
                                        const std::vector<bool>& flags,
                                        const std::vector<SolverVertex>& vertices) {
    std::vector<ComponentSummary> summaries(components.size());
    for (std::size_t c = 0; c < components.size(); ++c) {
        for (const int t : components[c]) {
            summaries[c].area += triangleArea(triangles[static_cast<std::size_t>(t)], vertices);
            summaries[c].touchesCut = summaries[c].touchesCut || flags[static_cast<std::size_t>(t)];
        }
    }
    return summaries;
}

}  // namespace

// keep may be null; otherwise it has one entry per vertex on entry, nonzero for vertices to hold
// above the cut, and on return it matches the new vertex list. If no triangle reaches above the
// trim value, the mesh comes out empty.
void trimSurface(std::vector<SolverVertex>& vertices, std::vector<SolverTriangle>& triangles, float trimValue,
                 std::vector<std::uint8_t>* keep, Progress* progress) {
    // Each pass over a mesh of millions of faces takes a good part of a second.
    const auto heard = [progress] {
        if (progress != nullptr) {
            progress->report(100);
        }
    };
    for (int pass = 0; pass < 5; ++pass) {
        heard();
        averageVertexValues(vertices, triangles);
    }
    heard();
    if (keep) {
        // Just above the trim value, so the cut runs right beside the kept vertices and does not
        // carry the surface beyond them.
        const float above = std::nextafter(trimValue, std::numeric_limits<float>::infinity());
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            // This comes after the smoothing, which could otherwise pull the raised values down
            // again. The condition is the exact opposite of the test for above in
            // splitTriangleAtValue.
            if ((*keep)[i] && !(vertices[i].value > trimValue)) {
                vertices[i].value = above;
            }
        }
    }
    // One table serves all triangles, so neighbours get the same vertex on a shared cut edge. With
    // separate vertices their pieces would share no edge and fall into different components.
    EdgeVertexTable table;
    std::vector<SolverTriangle> below, above;
    std::vector<bool> belowFlags, aboveFlags;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        if (i % trimItemsPerReport == 0) {
            heard();
        }
        splitTriangleAtValue(triangles[i], vertices, below, above, belowFlags, aboveFlags, table, trimValue);
    }
    std::vector<std::vector<int>> belowComponents, aboveComponents;
    heard();
    triangleComponents(below, belowComponents, progress);
    heard();
    triangleComponents(above, aboveComponents, progress);
    heard();
    const std::vector<ComponentSummary> belowSummaries =
        summarise(belowComponents, below, belowFlags, vertices);
    heard();
    const std::vector<ComponentSummary> aboveSummaries =
        summarise(aboveComponents, above, aboveFlags, vertices);
    heard();
    double reference = 0;
    for (const ComponentSummary& summary : aboveSummaries) {
        reference += summary.area;
    }
    // The factors are single-precision constants.
    const double holeArea = double(0.001f) * reference;
    const double fragmentArea = double(0.0001f) * reference;
    std::vector<SolverTriangle> kept;
    const auto keepComponent = [&](const std::vector<int>& component,
                                   const std::vector<SolverTriangle>& list) {
        for (const int t : component) {
            kept.push_back(list[static_cast<std::size_t>(t)]);
        }
    };
    for (std::size_t c = 0; c < belowComponents.size(); ++c) {
        if (belowSummaries[c].area < holeArea && belowSummaries[c].touchesCut) {
            keepComponent(belowComponents[c], below);
        }
    }
    for (std::size_t c = 0; c < aboveComponents.size(); ++c) {
        // A component above that was never cut stays however small it is, so small separate parts
        // of the surface survive.
        if (!(aboveSummaries[c].area < fragmentArea && aboveSummaries[c].touchesCut)) {
            keepComponent(aboveComponents[c], above);
        }
    }
    if (keep) {
        // Splitting has appended cut vertices, which get the flag 0 here. The compaction below
        // reads a flag for each vertex it keeps, so the lengths must match first.
        keep->resize(vertices.size(), 0);
    }
    heard();
    dropUnreferencedVertices(vertices, kept, keep);
    triangles.swap(kept);
}

}  // namespace poisson6
