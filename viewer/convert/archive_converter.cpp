/*
 * Turns a tile archive into a tiled model file in one pass. toTiles loads the index out of the
 * archive, checks the output path before opening it, then takes the nodes level by level: a node's
 * mesh entries are read one at a time, joined by mergeMesh into one mesh and written as one tile.
 * Each tile's offset and size go into the loaded index under the node's number, so the index can
 * be written only after the last tile.
 */
#include "viewer/convert/archive_converter.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/mesh_reader.h"
#include "document/products/texture.h"
#include "exports/tiled_model/tile_archive_index.h"
#include "exports/tiled_model/tile_tree.h"
#include "exports/tiled_model_file.h"
#include "formats/format_factories.h"
#include "formats/zip_entries.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"
#include "project/zip_reader.h"
#include "viewer/convert/conversion_output.h"
#include "viewer/datasets/dataset_zip.h"

ArchiveConverter::ArchiveConverter() {
    // Writes the diagonal alone; the other elements stay as matrix4d's own constructor leaves
    // them.
    for (int i = 0; i < 4; ++i)
        transform(i, i) = 1;
}

void ArchiveConverter::mergeMesh(MeshModel& target, const MeshModel& source) {
    Mesh& mesh = target.mesh();
    TexMesh& tex = target.texMesh();
    // Both counts are taken before the inserts below, which would otherwise raise them by source's
    // own vertices. With 4 vertices in target, a source face 0, 1, 3 becomes 4, 5, 7.
    const auto v = static_cast<int32_t>(mesh.vertices.size());
    const auto u = static_cast<int32_t>(tex.texVertices.size());
    // Stays 0 while target has no texture faces, so the first part merged into an empty mesh keeps
    // its page numbers.
    int32_t p = 0;
    for (const MeshTexFace& face : tex.texFaces)
        p = std::max(p, face.page + 1);
    const Mesh& from = source.mesh();
    const TexMesh& fromTex = source.texMesh();
    mesh.vertices.insert(mesh.vertices.end(), from.vertices.begin(), from.vertices.end());
    tex.texVertices.insert(tex.texVertices.end(), fromTex.texVertices.begin(), fromTex.texVertices.end());
    if (from.faces.size() != fromTex.texFaces.size())
        std::cout << "nfaces: " << from.faces.size() << " ntexfaces: " << fromTex.texFaces.size()
                  << std::endl;
    // Faces are copied, not referenced, so the renumbering leaves source as it was.
    for (MeshFace face : from.faces) {
        for (int32_t& vertex : face.vertices)
            vertex += v;
        mesh.faces.push_back(face);
    }
    for (MeshTexFace face : fromTex.texFaces) {
        for (int32_t& vertex : face.texVertices)
            vertex += u;
        face.page += p;
        tex.texFaces.push_back(face);
    }
    // The same shift as for the faces above, or they would point at other pages.
    for (const auto& page : source.textures())
        target.setTexture(page.first + uint64_t(p), page.second);
}

bool ArchiveConverter::toTiles(ProgressCallback* progress) const {
    auto start = std::chrono::steady_clock::now();
    ZipReader zip;
    // Each refusal is one line naming the archive and the reason.
    if (!zip.openArchive(source)) {
        std::cout << "can't open ZIP file " << source << ": "
                  << (zip.error().empty() ? std::string("it does not read as one") : zip.error()) << std::endl;
        return false;
    }
    std::cout << "archive opened in " << secondsSince(start) << " sec" << std::endl;
    start = std::chrono::steady_clock::now();
    TileTree index;
    if (!loadArchiveIndex(index, zip, "index.dat")) {
        std::cout << "can't load index of " << source << ": index.dat is missing or damaged" << std::endl;
        return false;
    }
    std::cout << "index loaded in " << secondsSince(start) << " sec" << std::endl;
    if (index.nodes.empty())
        return false;
    // Has to come before the output is opened: opening truncates, which would empty the archive if
    // both paths led to the same file.
    const std::string refused = viewer::refusedOutput(output, {source});
    if (!refused.empty()) {
        std::cout << refused << std::endl;
        return false;
    }
    // An older index may come without counts: its nodes have no entries.
    if (index.counts.size() != index.nodes.size())
        index.counts.assign(index.nodes.size(), 0);
    // These go out with the index at the end, so a caller that sets no transform gets the
    // constructor's identity, not the archive's matrix.
    index.matrix = transform;
    index.crs = crs;
    if (progress)
        progress->status("Converting tiles...");

    utf8::ofstream out(output.c_str(), std::ios::binary | std::ios::trunc);
    TileStreamWriter writer(out);
    if (!out || !writer.writeHeader())
        return false;
    const size_t count = index.nodes.size();
    // One slot per node, filled by node number, because tiles are written in another order than
    // the nodes are numbered.
    index.offsets.assign(count, 0);
    index.sizes.assign(count, 0);

    // The map is ordered by depth: nodes met at depths 0, 1, 2, 1 are written as 0, 1, 1, 2. Paths
    // are kept because the writing loop no longer has the cursor.
    std::map<int, std::vector<int32_t>> levels;
    std::vector<std::string> paths(count);
    for (TileCursor cursor(index); cursor.isValid(); cursor.next()) {
        levels[cursor.depth()].push_back(cursor.node());
        paths[size_t(cursor.node())] = cursor.path();
    }
    ZipEntryReader entries(zip);
    size_t done = 0;
    for (const auto& level : levels) {
        for (int32_t node : level.second) {
            // Starts empty and is written even if no part joins it, so each node gets an offset
            // and a size.
            const std::shared_ptr<MeshModel> mesh = MeshModel::create();
            for (const std::string& name :
                 index.meshFileNames(paths[size_t(node)], index.counts[size_t(node)])) {
                if (!isArchiveInternalName(name))
                    continue;
                const std::unique_ptr<MeshReader> reader = createTileReader(name);
                if (!reader)
                    continue;
                const std::shared_ptr<MeshModel> part = MeshModel::create();
                zip.clear();
                // A part left out would leave its faces out of the output with no word.
                if (!reader->readArchive(*part, entries, name, nullptr)) {
                    std::cout << "can't read " << name << " of " << source << std::endl;
                    return false;
                }
                // Pages are written as they are stored: one that does not decode is named here,
                // not passed on for the output's reader to find.
                for (const auto& entry : part->textures()) {
                    const std::shared_ptr<Texture>& page = entry.second;
                    if (!page || page->bytes.empty())
                        continue;
                    // Set before decodes(), whose message names the page by it.
                    page->origin = "page " + std::to_string(entry.first) + " of " + name + " of " + source;
                    if (!page->decodes())
                        return false;
                }
                mergeMesh(*mesh, *part);
            }
            zip.clear();
            // A tile's size is the distance the writer moves: from 16 to 516 gives offset 16 and
            // size 500, and the next tile starts at 516.
            const uint64_t offset = writer.position();
            if (!writer.writeTile(*mesh))
                return false;
            index.offsets[size_t(node)] = offset;
            index.sizes[size_t(node)] = static_cast<uint32_t>(writer.position() - offset);
            ++done;
            if (progress)
                progress->progress(100.0 * double(done) / double(count));
        }
    }
    // The flush brings out write errors still held back by the stream's buffer.
    return writer.writeIndex(index) && static_cast<bool>(out.flush());
}
