// A tiled model file read back through its index and tile reader, and the same tree and tiles
// composed into a tile archive (per-tile mesh files named after the tiles, "index.dat",
// "tiles.xml" and, for a georeferenced tree, the KML super-overlay) and read back from it.
// Call the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/mesh_reader.h"
#include "document/products/mesh_writer.h"
#include "exports/tiled_model/tile_archive_index.h"
#include "exports/tiled_model/tile_overlay.h"
#include "exports/tiled_model/tile_tree.h"
#include "exports/tiled_model_file.h"
#include "formats/format_factories.h"
#include "formats/mesh/tls_tile_reader.h"
#include "formats/zip_entries.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace tile_archive_test {

// One model per node in node order; null where the node has no tile.
using NodeTiles = std::vector<std::shared_ptr<MeshModel>>;
// The mesh files of each node in node order, as read from a tile archive.
using NodeFiles = std::vector<std::vector<std::shared_ptr<MeshModel>>>;

// The index of a .tls file and every tile record it locates.
inline void readTiledModelFile(const std::string& path, TileTree& tree, NodeTiles& tiles) {
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.is_open()) << path;
    ASSERT_TRUE(checkTlsHeader(file));
    testing::internal::CaptureStdout();
    const bool indexed = readTileIndex(file, tree);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(indexed);
    ASSERT_EQ(tree.offsets.size(), tree.nodes.size());
    ASSERT_EQ(tree.sizes.size(), tree.nodes.size());
    MeshReaderTLS reader;
    tiles.assign(tree.nodes.size(), nullptr);
    for (size_t k = 0; k < tree.nodes.size(); ++k) {
        if (tree.sizes[k] == 0)
            continue;
        file.clear();
        file.seekg(static_cast<std::streamoff>(tree.offsets[k]));
        std::string record(tree.sizes[k], '\0');
        ASSERT_TRUE(file.read(&record[0], static_cast<std::streamsize>(record.size()))) << "node " << k;
        std::istringstream in(record);
        tiles[k] = MeshModel::create();
        ASSERT_TRUE(readTlsTile(reader, *tiles[k], in, nullptr)) << "node " << k;
    }
}

// One model per texture page the faces use, in page order, each with that page as its page 0,
// since a tile-archive mesh file carries one texture; a tile without texture faces stays whole.
inline std::vector<std::shared_ptr<MeshModel>> splitByPage(const MeshModel& tile) {
    const Mesh& mesh = tile.mesh();
    const TexMesh& tex = tile.texMesh();
    if (tex.texFaces.size() != mesh.faces.size()) {
        const std::shared_ptr<MeshModel> whole = MeshModel::create();
        whole->mesh() = mesh;
        return {whole};
    }
    std::map<int32_t, std::vector<size_t>> facesOfPage;
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        facesOfPage[tex.texFaces[f].page].push_back(f);
    std::vector<std::shared_ptr<MeshModel>> parts;
    for (const auto& [page, faces] : facesOfPage) {
        const std::shared_ptr<MeshModel> part = MeshModel::create();
        std::map<int32_t, int32_t> vertexOf, texVertexOf;
        for (size_t f : faces) {
            MeshFace face = mesh.faces[f];
            MeshTexFace texFace = tex.texFaces[f];
            for (int c = 0; c < 3; ++c) {
                const auto v = vertexOf.emplace(face.vertices[c], int32_t(vertexOf.size()));
                if (v.second)
                    part->mesh().vertices.push_back(mesh.vertices[size_t(face.vertices[c])]);
                face.vertices[c] = v.first->second;
                const auto t = texVertexOf.emplace(texFace.texVertices[c], int32_t(texVertexOf.size()));
                if (t.second)
                    part->texMesh().texVertices.push_back(tex.texVertices[size_t(texFace.texVertices[c])]);
                texFace.texVertices[c] = t.first->second;
            }
            texFace.page = 0;
            part->mesh().faces.push_back(face);
            part->texMesh().texFaces.push_back(texFace);
        }
        if (tile.hasTexture(uint64_t(page)))
            part->setTexture(0, tile.texture(uint64_t(page)));
        parts.push_back(part);
    }
    return parts;
}

// The tile name path of every node, in node order.
inline std::vector<std::string> nodePaths(const TileTree& tree) {
    std::vector<std::string> paths(tree.nodes.size());
    for (TileCursor cursor(tree); cursor.isValid(); cursor.next())
        paths[static_cast<size_t>(cursor.node())] = cursor.path();
    return paths;
}

// The archive at zipPath: each tile as one mesh file of the tree's mesh format per texture page,
// with its texture beside it, then the index, the description and, when georeferenced is set, the
// KML. The tree's counts become the files per tile.
inline void writeTileArchive(TileTree tree, const NodeTiles& tiles, const std::string& zipPath,
                             bool georeferenced) {
    ASSERT_EQ(tiles.size(), tree.nodes.size());
    const std::vector<std::string> paths = nodePaths(tree);
    ZipWriter zip;
    ASSERT_TRUE(zip.open(zipPath));
    ZipEntryWriter entries(zip);
    tree.counts.assign(tree.nodes.size(), 0);
    for (size_t k = 0; k < tiles.size(); ++k) {
        if (!tiles[k])
            continue;
        const std::vector<std::shared_ptr<MeshModel>> parts = splitByPage(*tiles[k]);
        tree.counts[k] = static_cast<uint32_t>(parts.size());
        const std::vector<std::string> names = tree.meshFileNames(paths[k], tree.counts[k]);
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::unique_ptr<MeshWriter> writer = createMeshWriter(static_cast<int>(tree.meshFormat));
            ASSERT_TRUE(writer);
            writer->uv = true;
            writer->textureFormat = 1;
            ASSERT_TRUE(writer->writeArchive(*parts[i], entries, names[i], nullptr)) << names[i];
        }
    }
    ASSERT_TRUE(saveArchiveIndex(tree, zip, "index.dat"));
    ASSERT_TRUE(writeTileDescription(tree, zip, "tiles.xml"));
    if (georeferenced) {
        ASSERT_TRUE(exportKmlSuperOverlay(tree, zip));
    }
    ASSERT_TRUE(zip.close());
}

// The archive's index and every mesh file it names, read back.
inline void readTileArchive(const std::string& zipPath, TileTree& tree, NodeFiles& files) {
    ZipReader zip;
    ASSERT_TRUE(zip.openArchive(zipPath)) << zip.error();
    ASSERT_TRUE(loadArchiveIndex(tree, zip, "index.dat"));
    ASSERT_EQ(tree.counts.size(), tree.nodes.size());
    const std::vector<std::string> paths = nodePaths(tree);
    ZipEntryReader entries(zip);
    files.assign(tree.nodes.size(), {});
    for (size_t k = 0; k < tree.nodes.size(); ++k)
        for (const std::string& name : tree.meshFileNames(paths[k], tree.counts[k])) {
            const std::unique_ptr<MeshReader> reader = createMeshReader(static_cast<int>(tree.meshFormat));
            ASSERT_TRUE(reader);
            files[k].push_back(MeshModel::create());
            ASSERT_TRUE(reader->readArchive(*files[k].back(), entries, name, nullptr)) << name;
        }
}

}  // namespace tile_archive_test
