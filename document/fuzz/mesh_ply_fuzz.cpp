// Fuzz target: the mesh PLY reader on outside bytes; what it accepts is written out and read back.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "document/products/mesh_model.h"
#include "document/products/mesh_ply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    if (!MeshReaderPLY::parse(*model, in, nullptr))
        return 0;
    std::ostringstream out;
    MeshWriterPLY writer;
    writer.colors = model->hasColours();
    writer.uv = true;
    if (writer.writePly(*model, out, nullptr)) {
        std::istringstream again(out.str());
        const std::shared_ptr<MeshModel> back = MeshModel::create();
        MeshReaderPLY::parse(*back, again, nullptr);
    }
    return 0;
}
