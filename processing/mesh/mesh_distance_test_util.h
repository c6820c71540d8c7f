// Test helper: point-to-mesh distances within a reach, through a grid of the faces' boxes; shared
// by the meshing tests that compare a mesh with the points it came from or with a known surface.
// Header-only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "document/products/mesh_model.h"
#include "numerics/matrix.h"

namespace mesh_test {

// Answers how far a point lies from a mesh, as long as that is less than the reach. The
// constructor enters each face in the grid cells, one reach wide, that its box grown by the reach
// touches, so a query has to search just the one cell holding the point. The mesh is held by
// reference: it must outlive this object and keep its vertices and faces unchanged. The reach must
// be above zero, as cell numbers divide by it.
class MeshDistance {
public:
    MeshDistance(const Mesh& mesh, double reach) : mesh_(mesh), cell_(reach) {
        for (size_t f = 0; f < mesh.faces.size(); ++f) {
            int lo[3], hi[3];
            for (int a = 0; a < 3; ++a) {
                float mn = 1e30f, mx = -1e30f;
                for (int k = 0; k < 3; ++k) {
                    const MeshVertex& v = mesh.vertices[static_cast<size_t>(mesh.faces[f].vertices[k])];
                    const float c = a == 0 ? v.x : a == 1 ? v.y : v.z;
                    mn = std::min(mn, c);
                    mx = std::max(mx, c);
                }
                // With reach 0.5, a face spanning 0 to 1 on an axis gets cells floor(-0.5 / 0.5) =
                // -1 to floor(1.5 / 0.5) = 3. Without the margin a point close to the face but in
                // a neighbouring cell would miss it.
                lo[a] = key(mn - reach);
                hi[a] = key(mx + reach);
            }
            for (int x = lo[0]; x <= hi[0]; ++x)
                for (int y = lo[1]; y <= hi[1]; ++y)
                    for (int z = lo[2]; z <= hi[2]; ++z)
                        cells_[{x, y, z}].push_back(f);
        }
    }

    // The distance when below the reach, else the reach.
    double operator()(const vector3d& p) const {
        int64_t face = -1;
        return nearest(p, face);
    }

    // The same, with the nearest face (-1 when none lies within the reach).
    double nearest(const vector3d& p, int64_t& face) const {
        face = -1;
        const auto found = cells_.find({key(p.x), key(p.y), key(p.z)});
        double best = cell_;
        if (found == cells_.end())
            return best;
        for (size_t f : found->second) {
            vector3d t[3];
            for (int k = 0; k < 3; ++k) {
                const MeshVertex& v = mesh_.vertices[static_cast<size_t>(mesh_.faces[f].vertices[k])];
                t[k] = {v.x, v.y, v.z};
            }
            const vector3d q = closestOnTriangle(p, t[0], t[1], t[2]);
            const double d = std::sqrt(dot(p - q, p - q));
            // Strictly less: a face at exactly the reach is not reported, and of equally near
            // faces the lowest index wins, since cells list their faces in rising order.
            if (d < best) {
                best = d;
                face = static_cast<int64_t>(f);
            }
        }
        return best;
    }

private:
    int key(double v) const { return static_cast<int>(std::floor(v / cell_)); }

    // Tries the corner and edge regions first; what is left projects inside, where va, vb and vc
    // weight the corners. For a = (0,0,0), b = (1,0,0), c = (0,1,0) and p = (0.25,0.25,1) they are
    // 0.5, 0.25 and 0.25, giving (0.25,0.25,0).
    static vector3d closestOnTriangle(const vector3d& p, const vector3d& a, const vector3d& b,
                                      const vector3d& c) {
        const vector3d ab = b - a, ac = c - a, ap = p - a;
        const double d1 = dot(ab, ap), d2 = dot(ac, ap);
        if (d1 <= 0 && d2 <= 0)
            return a;
        const vector3d bp = p - b;
        const double d3 = dot(ab, bp), d4 = dot(ac, bp);
        if (d3 >= 0 && d4 <= d3)
            return b;
        const double vc = d1 * d4 - d3 * d2;
        if (vc <= 0 && d1 >= 0 && d3 <= 0)
            return a + d1 / (d1 - d3) * ab;
        const vector3d cp = p - c;
        const double d5 = dot(ab, cp), d6 = dot(ac, cp);
        if (d6 >= 0 && d5 <= d6)
            return c;
        const double vb = d5 * d2 - d1 * d6;
        if (vb <= 0 && d2 >= 0 && d6 <= 0)
            return a + d2 / (d2 - d6) * ac;
        const double va = d3 * d6 - d5 * d4;
        if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
            return b + (d4 - d3) / ((d4 - d3) + (d5 - d6)) * (c - b);
        const double denom = 1 / (va + vb + vc);
        return a + vb * denom * ab + vc * denom * ac;
    }

    const Mesh& mesh_;
    double cell_;
    std::map<std::tuple<int, int, int>, std::vector<size_t>> cells_;
};

}  // namespace mesh_test
