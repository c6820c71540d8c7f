// Fuzz target: the OpenCTM reader on outside bytes, whose layout walk stands between the file and
// the library; refusals come as exceptions.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "document/products/mesh_model.h"
#include "formats/mesh/ctm_mesh_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    MeshReaderCTM reader;
    try {
        reader.readStream(*model, in, "fuzz.ctm");
    } catch (const std::exception&) {
    }
    return 0;
}
