// The scene an Assimp import gives the FBX-layout mesh reader: mesh nodes of control points,
// polygons, and colour, UV and material layer elements with their mapping and reference modes.
// The same scene travels from the child process that runs Assimp back to the reader.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "numerics/matrix.h"

namespace fbx_import {

enum class Mapping { None, ByControlPoint, ByPolygonVertex, ByPolygon, AllSame };
enum class Reference { Direct, IndexToDirect };

template <class T>
struct LayerElement {
    Mapping mapping = Mapping::None;
    Reference reference = Reference::Direct;
    std::vector<T> direct;
    std::vector<int32_t> index;
};

// One mesh: polygons are runs of polygonSizes corners in polygonVertices (control point indices).
// Only the first element of each kind is read.
struct Mesh {
    std::vector<vector3d> controlPoints;
    std::vector<int32_t> polygonSizes;
    std::vector<int32_t> polygonVertices;
    std::vector<LayerElement<std::array<double, 4>>> colours;  // RGBA, 0 to 1
    std::vector<LayerElement<std::array<double, 2>>> uvs;
    std::vector<LayerElement<int32_t>> materials;  // the index array holds material numbers
    // The diffuse texture file each material number names, as the file gives it; empty for a
    // material without one.
    std::vector<std::string> textures;
};

struct Node {
    std::string name;
    matrix4d globalTransform;    // node to scene, row-major
    std::shared_ptr<Mesh> mesh;  // null for nodes without a mesh
};

// Nodes in the file's order (depth first), not only the root's children.
struct Scene {
    std::vector<Node> nodes;
};

}  // namespace fbx_import
