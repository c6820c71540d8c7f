/*
 * Turns closed polygons of iso-surface vertices into triangles and appends them to a mesh.
 * PolygonTriangulator looks for the cheapest triangulation by dynamic programming over chains of
 * the polygon: subChainCost fills costs_ and splits_, and emit reads splits_ back. planIsoPolygon
 * chooses the triangles as positions in the polygon and leaves the mesh alone; commitIsoPolygon
 * translates them to mesh indices and appends them, so it needs the same polygon the plan was made
 * from. addIsoPolygon runs the two in turn.
 */
#include "processing/poisson/polygon_triangulation.h"

#include <cfloat>
#include <cmath>

namespace poisson6 {

// The length of the cross product, which is twice the area: (0,0,0), (1,0,0), (0,1,0) cost 1. The
// factor is common to all triangles and does not affect which sum is smallest.
float PolygonTriangulator::triangleCost(int a, int b, int c) const {
    const Point3f& pa = positions_[a];
    const Point3f& pb = positions_[b];
    const Point3f& pc = positions_[c];
    const float ux = pb.x - pa.x;
    const float uy = pb.y - pa.y;
    const float uz = pb.z - pa.z;
    const float vx = pc.x - pa.x;
    const float vy = pc.y - pa.y;
    const float vz = pc.z - pa.z;
    const float nx = uy * vz - uz * vy;
    const float ny = uz * vx - ux * vz;
    const float nz = ux * vy - uy * vx;
    const float squared = nx * nx + ny * ny + nz * nz;
    return static_cast<float>(std::sqrt(static_cast<double>(squared)));
}

// The minimal cost of the chain j, j + 1, ..., i (indices modulo n) closed by the edge (i, j).
// A candidate apex is skipped as soon as a partial sum exceeds the best total, which cannot
// change the minimum.
float PolygonTriangulator::subChainCost(int i, int j) {
    // Unwraps the chain so that m can simply count up. With 5 vertices, i = 0 and j = 1 give end =
    // 5, and m takes the values 2, 3 and 4.
    const int end = i < j ? i + count_ : i;
    const int here = slot(i, j);
    if (j + 1 >= end) {
        costs_[here] = 0;
        return 0;
    }
    // A split other than -1 marks a solved chain. Single edges never get one and return 0 above.
    if (splits_[here] != -1) {
        return costs_[here];
    }
    float best = FLT_MAX;
    int apex = -1;
    for (int m = j + 1; m < end; ++m) {
        const int e = m % count_;
        const float triangle = triangleCost(e, j, i);
        float total = 0;
        // A negative cost means not yet computed. A half that is already known is used first, so
        // the cut-off can spare the recursion into the other.
        const float left = costs_[slot(i, e)];
        if (left >= 0) {
            const float partial = triangle + left;
            if (best < partial) {
                continue;
            }
            const float right = costs_[slot(e, j)];
            total = partial + (right > 0 ? right : subChainCost(e, j));
        } else {
            const float right = costs_[slot(e, j)];
            const float partial = triangle + (right >= 0 ? right : subChainCost(e, j));
            if (best < partial) {
                continue;
            }
            total = partial + subChainCost(i, e);
        }
        // False for NaN, so such a total never becomes the best.
        if (total < best) {
            best = total;
            apex = e;
        }
    }
    if (apex == -1) {
        // Every total was NaN or infinite: keep the chain triangulated.
        apex = (j + 1) % count_;
        // Run for their entries in splits_, which emit will follow; the loop may not have solved
        // both halves of this apex.
        subChainCost(i, apex);
        subChainCost(apex, j);
    }
    costs_[here] = best;
    splits_[here] = apex;
    return best;
}

// Writes the triangle on the closing edge, then those of the two chains beside it, all in the
// polygon's own direction. It relies on subChainCost having solved the chain first.
void PolygonTriangulator::emit(int i, int j, std::vector<TriangleIndices>& triangles) const {
    const int end = i < j ? i + count_ : i;
    if (j + 1 >= end) {
        return;
    }
    const int m = splits_[slot(i, j)];
    triangles.push_back({i, j, m});
    emit(i, m, triangles);
    emit(m, j, triangles);
}

void PolygonTriangulator::triangulate(const std::vector<Point3f>& positions,
                                      std::vector<TriangleIndices>& triangles) {
    triangles.clear();
    // Only borrowed: the pointer is good for this call, while positions is alive.
    positions_ = positions.data();
    count_ = static_cast<int>(positions.size());
    if (count_ < 3) {
        return;
    }
    if (count_ == 3) {
        triangles.push_back({0, 1, 2});
        return;
    }
    if (count_ == 4) {
        const float splitA = triangleCost(0, 1, 2) + triangleCost(2, 3, 0);
        const float splitB = triangleCost(0, 1, 3) + triangleCost(3, 1, 2);
        // On a tie, or if a cost is NaN, the diagonal from 0 to 2 is taken.
        if (splitA > splitB) {
            triangles.push_back({0, 1, 3});
            triangles.push_back({3, 1, 2});
        } else {
            triangles.push_back({0, 1, 2});
            triangles.push_back({2, 3, 0});
        }
        return;
    }
    const std::size_t entries = static_cast<std::size_t>(count_) * count_;
    // Clears what an earlier polygon left behind, since the tables outlive the call.
    costs_.assign(entries, -1.0f);
    splits_.assign(entries, -1);
    // The chain 1, 2, ..., n - 1, 0 closed by the edge (0, 1) is the whole polygon, which yields n
    // - 2 triangles.
    subChainCost(0, 1);
    const int m = splits_[slot(0, 1)];
    triangles.push_back({0, 1, m});
    emit(0, m, triangles);
    emit(m, 1, triangles);
}

namespace {

// Two records that are not neighbours along the polygon share a coordinate exactly.
bool sharesCoordinate(const std::vector<IndexedRoot>& polygon) {
    const int n = static_cast<int>(polygon.size());
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < a; ++b) {
            // Modulo n, so the last and the first record count as neighbours too.
            if ((a + 1) % n == b || (b + 1) % n == a) {
                continue;
            }
            const PlyValueVertex<float>& va = polygon[a].vertex;
            const PlyValueVertex<float>& vb = polygon[b].vertex;
            if (va.x == vb.x || va.y == vb.y || va.z == vb.z) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void planIsoPolygon(const std::vector<IndexedRoot>& polygon, bool polygonMode, bool addBarycentre,
                    PolygonTriangulator& triangulator, IsoPolygonPlan& plan) {
    const int n = static_cast<int>(polygon.size());
    plan.wholePolygon = polygonMode;
    plan.addsCentre = false;
    plan.triangles.clear();
    if (polygonMode || n < 3) {
        return;
    }
    if (n == 3) {
        // Planned triangles run against the polygon's order, as do the other cases and the
        // reversed whole polygon in commitIsoPolygon.
        plan.triangles.push_back({2, 1, 0});
        return;
    }
    if (addBarycentre && sharesCoordinate(polygon)) {
        PlyValueVertex<float> centre;
        for (const IndexedRoot& root : polygon) {
            centre.x += root.vertex.x;
            centre.y += root.vertex.y;
            centre.z += root.vertex.z;
            centre.value += root.vertex.value;
        }
        const float count = static_cast<float>(n);
        centre.x /= count;
        centre.y /= count;
        centre.z /= count;
        centre.value /= count;
        plan.addsCentre = true;
        plan.centre = centre;
        for (int k = 0; k < n; ++k) {
            // -1 stands for the centre, which gets its mesh index only at commit. The fan has n
            // triangles, two more than a triangulation without a centre.
            plan.triangles.push_back({k, -1, (k + 1) % n});
        }
        return;
    }
    std::vector<Point3f> positions(polygon.size());
    for (int k = 0; k < n; ++k) {
        positions[k] = Point3f(polygon[k].vertex.x, polygon[k].vertex.y, polygon[k].vertex.z);
    }
    std::vector<TriangleIndices> triangles;
    triangulator.triangulate(positions, triangles);
    for (const TriangleIndices& t : triangles) {
        plan.triangles.push_back({t[2], t[1], t[0]});
    }
}

int commitIsoPolygon(CoredMeshData<PlyValueVertex<float>>& mesh, const std::vector<IndexedRoot>& polygon,
                     const IsoPolygonPlan& plan, int& vertexCount) {
    const int n = static_cast<int>(polygon.size());
    if (plan.wholePolygon) {
        std::vector<int> reversed(polygon.size());
        for (int k = 0; k < n; ++k) {
            reversed[k] = polygon[n - 1 - k].index;
        }
        mesh.appendPolygonLocked(reversed);
        return 1;
    }
    int centreIndex = -1;
    if (plan.addsCentre) {
        // Appended before the triangles because they need its index; vertexCount grows only for
        // this added vertex.
        centreIndex = mesh.appendVertexLocked(plan.centre);
        ++vertexCount;
    }
    std::vector<int> triangle(3);
    for (const TriangleIndices& t : plan.triangles) {
        for (int c = 0; c < 3; ++c) {
            triangle[c] = t[c] < 0 ? centreIndex : polygon[t[c]].index;
        }
        mesh.appendPolygonLocked(triangle);
    }
    return static_cast<int>(plan.triangles.size());
}

int addIsoPolygon(CoredMeshData<PlyValueVertex<float>>& mesh, const std::vector<IndexedRoot>& polygon,
                  bool polygonMode, bool addBarycentre, int& vertexCount) {
    PolygonTriangulator triangulator;
    IsoPolygonPlan plan;
    planIsoPolygon(polygon, polygonMode, addBarycentre, triangulator, plan);
    return commitIsoPolygon(mesh, polygon, plan, vertexCount);
}

}  // namespace poisson6
