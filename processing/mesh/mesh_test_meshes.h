// Small meshes of known shape for the tests and benchmarks of the mesh repair and measures.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "document/products/mesh_model.h"

namespace mesh_fixtures {

struct Corners {
    int32_t a, b, c;
};

inline std::shared_ptr<MeshModel> model(const std::vector<vector3f>& positions,
                                        const std::vector<Corners>& faces) {
    std::shared_ptr<MeshModel> m = MeshModel::create();
    for (const vector3f& p : positions) {
        MeshVertex v;
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        m->mesh().vertices.push_back(v);
    }
    for (const Corners& c : faces) {
        MeshFace f;
        f.vertices[0] = c.a;
        f.vertices[1] = c.b;
        f.vertices[2] = c.c;
        m->mesh().faces.push_back(f);
    }
    return m;
}

// The corners of the unit cube, vertex x + 2y + 4z at (x, y, z).
inline std::vector<vector3f> cubeCorners(const vector3f& origin = {0, 0, 0}) {
    std::vector<vector3f> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back(origin + vector3f{float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    return corners;
}

// The 12 triangles of the unit cube, counter-clockwise seen from outside; the two of each side are
// neighbours: bottom, top, front (y = 0), back, left (x = 0), right.
inline std::vector<Corners> cubeFaces() {
    return {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
            {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
}

inline std::vector<vector3f> tetrahedronCorners() {
    return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
}

// Counter-clockwise seen from outside.
inline std::vector<Corners> tetrahedronFaces() {
    return {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
}

// A closed torus of 2 x around x along faces (radii 2 and 0.5 about the z axis), counter-clockwise
// seen from outside: vertex i x along + j.
inline void torus(int32_t around, int32_t along, std::vector<vector3f>& positions,
                  std::vector<Corners>& faces) {
    positions.clear();
    faces.clear();
    const double pi = 3.14159265358979323846;
    for (int32_t i = 0; i < around; ++i) {
        const double u = 2 * pi * i / around;
        for (int32_t j = 0; j < along; ++j) {
            const double v = 2 * pi * j / along;
            const double r = 2 + 0.5 * std::cos(v);
            positions.push_back({float(r * std::cos(u)), float(r * std::sin(u)), float(0.5 * std::sin(v))});
        }
    }
    for (int32_t i = 0; i < around; ++i) {
        const int32_t i1 = (i + 1) % around;
        for (int32_t j = 0; j < along; ++j) {
            const int32_t j1 = (j + 1) % along;
            const int32_t a = i * along + j, b = i1 * along + j, c = i1 * along + j1, d = i * along + j1;
            faces.push_back({a, b, c});
            faces.push_back({a, c, d});
        }
    }
}

}  // namespace mesh_fixtures
