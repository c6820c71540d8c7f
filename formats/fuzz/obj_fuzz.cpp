// Fuzz target: the OBJ text reader on outside bytes; the model it reads is checked for corner and
// UV indices inside their arrays, which the reader's repair promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "document/products/mesh_model.h"
#include "formats/mesh/obj_mesh_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    MeshReaderOBJ reader;
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    readObjText(reader, *model, in, nullptr);
    for (const MeshFace& f : model->mesh().faces)
        for (int32_t v : f.vertices)
            if (uint32_t(v) >= model->mesh().vertices.size())
                std::abort();
    for (const MeshTexFace& t : model->texMesh().texFaces)
        for (int32_t v : t.texVertices)
            if (uint32_t(v) >= model->texMesh().texVertices.size())
                std::abort();
    return 0;
}
