// Fuzz target: the STL reader on outside bytes, as ASCII and as binary (the first bytes choose);
// a model it reads is checked for corners inside the vertices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "document/products/mesh_model.h"
#include "formats/mesh/stl_mesh_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    if (!parseStl(*model, in, nullptr, nullptr))
        return 0;
    for (const MeshFace& f : model->mesh().faces)
        for (int32_t v : f.vertices)
            if (uint32_t(v) >= model->mesh().vertices.size())
                std::abort();
    return 0;
}
