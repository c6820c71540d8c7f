// Fuzz target: the XML tile tree "tiles.xml" of outside bytes inside a tile archive holding a
// textured PLY tile a.ply and its page a.jpg, opened as the viewer's tile archive dataset; every
// tile of a tree it accepts is read and paged, as the view would.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <osg/Group>

#include "document/products/mesh_model.h"
#include "document/products/mesh_writer.h"
#include "formats/format_factories.h"
#include "project/zip_writer.h"
#include "viewer/datasets/dataset_zip.h"

namespace {

// Two triangles with one texture coordinate per vertex.
std::shared_ptr<MeshModel> square() {
    auto model = MeshModel::create();
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners) {
        MeshVertex v;
        v.x = c[0];
        v.y = c[1];
        v.z = 0;
        model->mesh().vertices.push_back(v);
        model->texMesh().texVertices.push_back({c[0], c[1]});
    }
    const int32_t faces[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& f : faces) {
        MeshFace face;
        MeshTexFace tex;
        for (int k = 0; k < 3; ++k)
            face.vertices[k] = tex.texVertices[k] = f[k];
        tex.page = 0;
        model->mesh().faces.push_back(face);
        model->texMesh().texFaces.push_back(tex);
    }
    return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The dataset opens a file; one per process, rewritten for each input.
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("lumak_tiles_xml_fuzz_" + std::to_string(::getpid()) + ".zip"))
                                        .string();
    // The tile's entries, written once: only the tree changes between inputs.
    static const std::map<std::string, std::string> tile = [] {
        std::map<std::string, std::string> files;
        const std::unique_ptr<MeshWriter> writer = createMeshWriter(4);
        writer->uv = true;
        writer->writeFiles(*square(), files, "a.ply", nullptr);
        files["a.jpg"] = "not a picture";
        return files;
    }();
    {
        ZipWriter zip;
        if (!zip.open(path))
            return 0;
        for (const auto& [name, bytes] : tile) {
            zip.beginEntry(name, false);
            zip.writeString(bytes);
        }
        zip.beginEntry("tiles.xml", true);
        zip.writeString(std::string(reinterpret_cast<const char*>(data), size));
        zip.close();
    }
    auto dataset = std::make_shared<DatasetZIP>();
    if (dataset->load(path)) {
        const size_t nodes = dataset->xmlTree().nodes.size();
        for (size_t i = 0; i < nodes; ++i) {
            dataset->loadTile(int(i));
            dataset->tileBounds(int(i));
            dataset->tileResolution(int(i));
            for (int child : dataset->tileChildren(int(i)))
                dataset->childrenNode(child);
        }
        dataset->rootNode();
    }
    std::filesystem::remove(path);
    return 0;
}
