// Fuzz target: the U3D scene decoder on outside bytes and, for a scene it decodes, the mesh
// reader that turns its first model into a mesh with its texture pages.
#include <cstddef>
#include <cstdint>
#include <string>

#include "document/products/mesh_model.h"
#include "formats/u3d/u3d_mesh_reader.h"
#include "formats/u3d/u3d_scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    u3d::Scene scene;
    if (!u3d::decodeScene(std::string(reinterpret_cast<const char*>(data), size), scene))
        return 0;
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    MeshReaderU3D().readScene(*model, scene);
    return 0;
}
