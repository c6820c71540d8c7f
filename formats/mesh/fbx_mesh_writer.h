// FBX export of a mesh model with its materials, texture references and cameras, binary or ASCII,
// through Assimp's FBX exporter. Assimp writes the geometry, materials and textures; the scene
// objects it has no form for (camera attributes with their film values, the scene information,
// polygon materials, the Z-up axis system) are added to its document before the file is written.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/products/mesh_writer.h"
#include "numerics/matrix.h"

struct aiScene;
namespace Assimp {
class Exporter;
}

namespace fbx_export {

// A camera node: the camera attribute's values and the node's local transform (degrees).
struct Camera {
    std::string label;
    double width = 0, height = 0;
    double focalLength = 0;                // millimetres
    double filmWidth = 0, filmHeight = 0;  // inches
    vector3d position, interestPosition, upVector;
    vector3d translation, rotation, scaling{1, 1, 1}, postRotation;
};

// One material "material<j>": the texture file beside the model, or the constant diffuse colour.
struct Material {
    std::string name;
    std::string textureName;  // "texture<j>"
    std::string textureFile;  // empty: untextured
    std::array<double, 3> diffuse{};
};

// The scene the exporter writes: Assimp's part (one mesh node "Model") and what is added to it.
struct Scene {
    Scene();
    ~Scene();
    std::unique_ptr<aiScene> assimp;
    std::string vendor, application, title;
    std::vector<Camera> cameras;
    std::vector<Material> materials;
    std::vector<int32_t> polygonMaterials;  // per face
    int shadingMode = 0;                    // 0 hard, 4 texture
};

}  // namespace fbx_export

// Writes ".fbx" files. Options read: transform, normals, colors, uv (with one texture face per
// face), binary, textureFormat, comment and cameras; precision is not used. Only writeFile writes.
// The file is replaced only once complete. False, with an "Error: " line on standard output, when
// the exporter fails or the file cannot be written; false also when a texture page cannot be
// stored (after the model file was written), and without a word for an empty model (no vertex or
// no face) or one that holds an index past its arrays.
class MeshWriterFBX : public MeshWriter {
public:
    MeshWriterFBX();
    ~MeshWriterFBX() override;

    int capabilities() const override { return 127; }
    bool writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) override;

    // Builds, exports and drops the scene; true on success.
    bool exportScene(const MeshModel& model, const std::string& path);
    // Fills an empty scene; false for a null or empty model (no vertex or no face) or an index
    // past its array.
    bool buildScene(const MeshModel* model, fbx_export::Scene& scene, const std::string& path);
    // Writes the scene to path. format indexes Assimp's export formats; out of range, the first
    // FBX format whose description says "binary" (binary on) or "ascii" (off). embed has no
    // effect: texture files are always referenced.
    bool exportFile(const fbx_export::Scene& scene, const std::string& path, int format, bool embed);

private:
    // Made by the first write and kept until the writer is destroyed.
    std::unique_ptr<Assimp::Exporter> manager_;
};
