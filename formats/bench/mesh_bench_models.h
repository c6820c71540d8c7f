// The wavy height field the mesh format benchmarks time their writers and readers on.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "document/products/mesh_model.h"

namespace mesh_bench {

enum class GridColours {
    none,          // colours left at their defaults
    columnRow,     // red = column, green = row, blue = 128
    columnRowSum,  // red = column, green = row, blue = column + row
};

struct WavyGrid {
    int columns = 0, rows = 0;  // vertices a row, rows of vertices
    // Texture coordinates (one texture vertex per vertex) are column / uSpan and row / vSpan;
    // pages split the columns evenly: page = column * pages / uSpan.
    bool texture = true;
    int uSpan = 0, vSpan = 0;
    int pages = 1;
    GridColours colours = GridColours::columnRow;
};

// Vertices 0.1 apart in x and y over z = sin(0.05 column) cos(0.07 row), row by row; two faces a
// cell, (a, b, e) and (a, e, d) for the corners a, b of one row and d, e of the next.
inline std::shared_ptr<MeshModel> wavyGrid(const WavyGrid& g) {
    const auto model = MeshModel::create();
    auto& vertices = model->mesh().vertices;
    auto& tex = model->texMesh();
    vertices.reserve(size_t(g.columns) * size_t(g.rows));
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.columns; ++c) {
            MeshVertex v;
            v.x = float(c) * 0.1f;
            v.y = float(r) * 0.1f;
            v.z = std::sin(float(c) * 0.05f) * std::cos(float(r) * 0.07f);
            if (g.colours != GridColours::none) {
                v.red = uint8_t(c);
                v.green = uint8_t(r);
                v.blue = g.colours == GridColours::columnRow ? uint8_t(128) : uint8_t(c + r);
            }
            vertices.push_back(v);
            if (g.texture)
                tex.texVertices.push_back({float(c) / float(g.uSpan), float(r) / float(g.vSpan)});
        }
    for (int r = 0; r + 1 < g.rows; ++r)
        for (int c = 0; c + 1 < g.columns; ++c) {
            const int32_t a = r * g.columns + c, b = a + 1, d = a + g.columns, e = d + 1;
            const int32_t tris[2][3] = {{a, b, e}, {a, e, d}};
            for (const auto& t : tris) {
                MeshFace f;
                MeshTexFace tf;
                for (int k = 0; k < 3; ++k)
                    f.vertices[k] = tf.texVertices[k] = t[k];
                model->mesh().faces.push_back(f);
                if (g.texture) {
                    tf.page = c * g.pages / g.uSpan;
                    tex.texFaces.push_back(tf);
                }
            }
        }
    return model;
}

}  // namespace mesh_bench
