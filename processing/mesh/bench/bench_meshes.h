// The generated meshes of the mesh repair benchmarks: a closed torus of about a given number of
// faces, the same with defects for the repair and statistics, and with holes for the hole filling.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "processing/mesh/mesh_test_meshes.h"

namespace bench_meshes {

using mesh_fixtures::Corners;

struct SoupMesh {
    std::vector<vector3f> positions;
    std::vector<Corners> faces;
};

// About `faces` faces, twice as many around the axis as along the tube.
inline SoupMesh torus(int64_t faces) {
    const auto along = static_cast<int32_t>(std::lround(std::sqrt(faces / 4.0)));
    SoupMesh mesh;
    mesh_fixtures::torus(2 * along, along, mesh.positions, mesh.faces);
    return mesh;
}

// The torus with defects for the repair and the statistics, each about one in a thousand faces:
// copies of a face in either winding, null faces, a third face on an edge, and lone triangles.
inline SoupMesh defectiveTorus(int64_t faces) {
    SoupMesh mesh = torus(faces);
    const size_t n = mesh.faces.size();
    for (size_t f = 0; f < n; f += 997) {
        const Corners c = mesh.faces[f];
        mesh.faces.push_back(f % 2 ? c : Corners{c.a, c.c, c.b});
    }
    for (size_t f = 500; f < n; f += 1009)
        mesh.faces.push_back({mesh.faces[f].a, mesh.faces[f].a, mesh.faces[f].b});
    for (size_t f = 250; f < n; f += 1013)
        mesh.faces.push_back({mesh.faces[f].b, mesh.faces[f].a, mesh.faces[(f + 7) % n].c});
    for (size_t f = 750; f < n; f += 1019) {
        const vector3f p = mesh.positions[static_cast<size_t>(mesh.faces[f].a)];
        mesh.positions.push_back(p + vector3f{0.01f, 0, 0});
        mesh.positions.push_back(p + vector3f{0, 0.01f, 0});
        mesh.faces.push_back({mesh.faces[f].a, static_cast<int32_t>(mesh.positions.size() - 2),
                              static_cast<int32_t>(mesh.positions.size() - 1)});
    }
    return mesh;
}

// The torus with square holes of 3 x 3 quads (18 faces, a border of 12 edges), one in every 23 x 23
// quads (about one per thousand faces).
inline SoupMesh holedTorus(int64_t faces) {
    SoupMesh full = torus(faces);
    const auto along = static_cast<int32_t>(std::lround(std::sqrt(faces / 4.0)));
    const int32_t around = 2 * along;
    std::vector<uint8_t> removed(full.faces.size(), 0);
    // Faces 2 (i along + j) and 2 (i along + j) + 1 make the quad at (i, j).
    for (int32_t i = 1; i + 3 < around; i += 23)
        for (int32_t j = 1; j + 3 < along; j += 23)
            for (int32_t di = 0; di < 3; ++di)
                for (int32_t dj = 0; dj < 3; ++dj) {
                    const size_t quad = static_cast<size_t>((i + di) * along + (j + dj));
                    removed[2 * quad] = removed[2 * quad + 1] = 1;
                }
    SoupMesh mesh;
    mesh.positions = full.positions;
    for (size_t f = 0; f < full.faces.size(); ++f)
        if (!removed[f])
            mesh.faces.push_back(full.faces[f]);
    return mesh;
}

}  // namespace bench_meshes
