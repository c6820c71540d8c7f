// Fuzz target: the tile stream reader on outside bytes, from a seekable and from a forward-only
// stream; a tile it accepts is written out with every option and read back.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>

#include "document/products/mesh_model.h"
#include "formats/mesh/tls_tile_reader.h"
#include "formats/mesh/tls_tile_writer.h"

namespace {

// Bytes that cannot be sought in, as an archive entry's stream may be.
class ForwardOnlyBytes : public std::streambuf {
public:
    ForwardOnlyBytes(const char* data, size_t size) {
        char* p = const_cast<char*>(data);
        setg(p, p, p + size);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    MeshReaderTLS reader;
    {
        ForwardOnlyBytes buffer(bytes, size);
        std::istream in(&buffer);
        const std::shared_ptr<MeshModel> model = MeshModel::create();
        readTlsTile(reader, *model, in, nullptr);
    }
    std::istringstream in(std::string(bytes, size));
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    if (!readTlsTile(reader, *model, in, nullptr))
        return 0;
    MeshWriterTLS writer;
    writer.uv = writer.normals = writer.colors = true;
    writer.textureFormat = 1;
    std::ostringstream out(std::ios::binary);
    if (writeTlsTile(writer, *model, out, nullptr)) {
        std::istringstream again(out.str());
        const std::shared_ptr<MeshModel> back = MeshModel::create();
        readTlsTile(reader, *back, again, nullptr);
    }
    return 0;
}
