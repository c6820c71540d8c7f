// Fuzz target: the decoder of the reply the Assimp child process sends, the part of the Assimp
// import that reads outside bytes in the program; a reply it accepts is encoded again and decodes,
// and goes through the conversion into a model, as the reader does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "document/products/mesh_model.h"
#include "formats/mesh/assimp_scene_reply.h"
#include "formats/mesh/fbx_mesh_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    fbx_import::Reply reply;
    if (!fbx_import::decodeReply(bytes, size, reply))
        return 0;
    const std::string again = reply.imported ? fbx_import::encodeSceneReply(reply.scene, reply.from3ds)
                                             : fbx_import::encodeErrorReply(reply.error);
    fbx_import::Reply back;
    if (again.size() != size || !fbx_import::decodeReply(again.data(), again.size(), back))
        std::abort();
    if (!reply.imported)
        return 0;
    MeshReaderFBX reader;
    reader.from3ds = reply.from3ds;
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    if (!reader.convertScene(*model, reply.scene, nullptr))
        return 0;
    for (const MeshFace& f : model->mesh().faces)
        for (int32_t v : f.vertices)
            if (uint32_t(v) >= model->mesh().vertices.size())
                std::abort();
    return 0;
}
