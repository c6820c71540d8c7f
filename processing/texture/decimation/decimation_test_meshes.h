/*
 * Builds triangle meshes as plain position and index lists, and turns such lists into a
 * DecimationMesh ready for queries and collapses. The generators return a Shape, so a test can
 * still edit it before passing it to meshOf, which copies it and builds the topology. Vertex and
 * face numbers follow list order, so a test can name elements by index. The grid has an open
 * border, while the sphere is closed.
 */
#pragma once

// Small meshes with a known shape for the tests of the decimation code.

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "processing/texture/decimation/decimation_mesh.h"

namespace decimationtest {

// Faces index into positions, and meshOf copies them without a range check. A vertex may belong to
// no face.
struct Shape {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<std::uint32_t, 3>> faces;
};

// A mesh of the shape, past initTopology.
inline DecimationMesh meshOf(const Shape& s) {
    DecimationMesh m(static_cast<std::uint32_t>(s.positions.size()),
                     static_cast<std::uint32_t>(s.faces.size()));
    for (std::uint32_t i = 0; i < m.vertexCount(); ++i) {
        m.vertex(i).x = s.positions[i][0];
        m.vertex(i).y = s.positions[i][1];
        m.vertex(i).z = s.positions[i][2];
    }
    for (std::uint32_t i = 0; i < m.faceCount(); ++i)
        for (int k = 0; k < 3; ++k)
            m.face(i).vertex[k] = s.faces[i][std::size_t(k)];
    // Must come after the corners are filled in, since the vertices' face lists are built from
    // them. A face with a repeated corner is dead from here on.
    m.initTopology();
    return m;
}

// A flat grid of columns x rows vertices at unit spacing in z = 0, two faces per cell.
inline Shape flatGrid(int columns, int rows) {
    Shape s;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            s.positions.push_back({float(c), float(r), 0.0f});
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < columns; ++c) {
            // Vertices are numbered row by row: with 3 columns, the cell at r = 1, c = 0 has a =
            // 3, b = 4, d = 6 and e = 7. Both faces share the diagonal a-e and wind
            // counter-clockwise seen from positive z.
            const std::uint32_t a = std::uint32_t(r * columns + c), b = a + 1, d = a + std::uint32_t(columns),
                                e = d + 1;
            s.faces.push_back({a, b, e});
            s.faces.push_back({a, e, d});
        }
    return s;
}

// The unit sphere from an icosahedron with every face split in four `levels` times
// (20 * 4^levels faces), faces outwards.
inline Shape icosphere(int levels) {
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    Shape s;
    s.positions = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                   {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    s.faces = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
               {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
               {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    auto normalise = [](std::array<float, 3> p) {
        const float l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        return std::array<float, 3>{p[0] / l, p[1] / l, p[2] / l};
    };
    for (auto& p : s.positions)
        p = normalise(p);
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middles;
        auto middle = [&](std::uint32_t a, std::uint32_t b) {
            // Two faces sharing an edge usually name its ends in opposite order; sorting them
            // gives one key, so both get the same middle vertex and no crack opens. One level
            // takes 12 vertices to 42, one more for each of the 30 edges.
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = middles.find(key);
            if (it != middles.end())
                return it->second;
            const auto& p = s.positions[a];
            const auto& q = s.positions[b];
            // The sum needs no halving, as normalise removes the factor. p and q may dangle once
            // push_back reallocates, so they must not be read after this.
            s.positions.push_back(normalise({p[0] + q[0], p[1] + q[1], p[2] + q[2]}));
            const std::uint32_t index = std::uint32_t(s.positions.size() - 1);
            middles.emplace(key, index);
            return index;
        };
        // Collected apart because the loop is still walking s.faces.
        std::vector<std::array<std::uint32_t, 3>> faces;
        for (const auto& f : s.faces) {
            const std::uint32_t ab = middle(f[0], f[1]), bc = middle(f[1], f[2]), ca = middle(f[2], f[0]);
            faces.push_back({f[0], ab, ca});
            faces.push_back({f[1], bc, ab});
            faces.push_back({f[2], ca, bc});
            faces.push_back({ab, bc, ca});
        }
        s.faces = faces;
    }
    return s;
}

}  // namespace decimationtest
