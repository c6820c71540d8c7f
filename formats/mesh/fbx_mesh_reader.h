// Import of FBX, COLLADA, 3DS and DXF meshes through Assimp. The file is read into a scene of
// mesh nodes in the FBX layout (control points, polygons, and colour, UV and material layer
// elements with their mapping and reference modes), whose meshes are then turned into one model.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/products/mesh_reader.h"
#include "numerics/matrix.h"

namespace Assimp {
class Importer;
}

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

// Reads any file Assimp reads: the mesh factory makes it for 3DS, COLLADA, DXF and FBX. Node
// transforms are applied; 3DS files give their file coordinates (Assimp's axis turn and the
// inch unit of 3DS readers undone); COLLADA and DXF files keep theirs. No texture is loaded.
// Indices past their arrays are repaired with MeshModel::repairIndices's warnings; colours of
// invalid indices are skipped with "Warning: <n> invalid color indices fixed". readArchive is the
// base's (false).
class MeshReaderFBX : public MeshReader {
public:
    MeshReaderFBX();
    ~MeshReaderFBX() override;

    // True when the file was imported and a mesh node converted. A file that cannot be imported
    // prints one "Error: " line and leaves the model unchanged, as does a scene without meshes.
    bool readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) override;

    // The file into the scene; sets from3ds. False, with the "Error: " line, when Assimp fails.
    bool importScene(fbx_import::Scene& scene, const std::string& path);
    // The mesh nodes into the model, merged when there are several; false without mesh nodes.
    bool convertScene(MeshModel& model, const fbx_import::Scene& scene, ProgressCallback* progress);
    // One mesh node into the model, replacing its arrays.
    bool convertMesh(MeshModel& model, const fbx_import::Node& node, ProgressCallback* progress);
    // Appends the parts into model: indices raised past the earlier parts, texture pages past
    // their page counts; UVs kept only when every part has one texture face per face.
    static bool mergeModels(const std::vector<std::shared_ptr<MeshModel>>& parts, MeshModel& model);

    // The last import read a 3DS file: its scene points are centimetres on the axes (x, z, -y)
    // of the file's inches, which convertMesh turns back.
    bool from3ds = false;

private:
    // Made by the first read and kept until the reader is destroyed.
    std::unique_ptr<Assimp::Importer> manager_;
};
