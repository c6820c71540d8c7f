// Vertex, face and texture-face builders and a file reader the mesh format tests share.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "document/products/mesh_model.h"

namespace mesh_test_parts {

inline MeshVertex vertex(float x, float y, float z, uint8_t red = 0, uint8_t green = 0, uint8_t blue = 0) {
    MeshVertex v;
    v.x = x, v.y = y, v.z = z;
    v.red = red, v.green = green, v.blue = blue;
    return v;
}

inline MeshFace face(int32_t a, int32_t b, int32_t c) {
    MeshFace f;
    f.vertices[0] = a, f.vertices[1] = b, f.vertices[2] = c;
    return f;
}

inline MeshTexFace texFace(int32_t a, int32_t b, int32_t c, int32_t page) {
    MeshTexFace f;
    f.texVertices[0] = a, f.texVertices[1] = b, f.texVertices[2] = c;
    f.page = page;
    return f;
}

// The whole file, empty when it cannot be read.
inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace mesh_test_parts
