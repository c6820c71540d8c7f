/*
 * Turns a tiled model file into a zip archive of mesh files, tile by tile. The index is read and
 * checked before the archive is created; then the tiles go in from the coarsest level to the
 * finest, followed by the binary index, the XML tree and, where possible, the KML. One input
 * stream and one index serve all tiles: writing a tile takes its record's place from the index and
 * puts the number of its entries back. The index can therefore be saved only after the last tile.
 */
#include "viewer/convert/tiles_converter.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/mesh_writer.h"
#include "document/products/texture.h"
#include "document/tie_points/world_transform.h"
#include "exports/tiled_model/tile_archive_index.h"
#include "exports/tiled_model/tile_overlay.h"
#include "exports/tiled_model_file.h"
#include "formats/format_factories.h"
#include "formats/mesh/tls_tile_reader.h"
#include "formats/zip_entries.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"
#include "project/zip_writer.h"
#include "viewer/datasets/dataset_tls.h"

namespace {

// The faces of one texture page as a model of their own: the vertices and UV vertices they use,
// renumbered in increasing order of their old numbers, the page as page 0.
std::shared_ptr<MeshModel> pageModel(const MeshModel& tile, int32_t page) {
    const Mesh& mesh = tile.mesh();
    const TexMesh& tex = tile.texMesh();
    // A number of -1 means not used. The first pass marks what the page's faces use with 0, and
    // the second replaces the marks by the new numbers.
    std::vector<int32_t> vertexOf(mesh.vertices.size(), -1);
    std::vector<int32_t> uvOf(tex.texVertices.size(), -1);
    std::vector<size_t> faces;
    // Stops at the shorter list, so a face without a texture face belongs to no page.
    for (size_t f = 0; f < mesh.faces.size() && f < tex.texFaces.size(); ++f) {
        if (tex.texFaces[f].page != page)
            continue;
        faces.push_back(f);
        for (int c = 0; c < 3; ++c) {
            vertexOf[size_t(mesh.faces[f].vertices[c])] = 0;
            uvOf[size_t(tex.texFaces[f].texVertices[c])] = 0;
        }
    }
    const std::shared_ptr<MeshModel> part = MeshModel::create();
    for (size_t v = 0; v < vertexOf.size(); ++v) {
        // Going upwards keeps the old order: used vertices 2, 5 and 9 become 0, 1 and 2. The first
        // one gets 0 again, which equals the mark but does no harm, as the loop has moved past it.
        if (vertexOf[v] == 0) {
            vertexOf[v] = int32_t(part->mesh().vertices.size());
            part->mesh().vertices.push_back(mesh.vertices[v]);
        }
    }
    // UV vertices are numbered apart from the vertices, since one vertex can have several UVs
    // where texture patches meet.
    for (size_t t = 0; t < uvOf.size(); ++t) {
        if (uvOf[t] == 0) {
            uvOf[t] = int32_t(part->texMesh().texVertices.size());
            part->texMesh().texVertices.push_back(tex.texVertices[t]);
        }
    }
    for (size_t f : faces) {
        // The faces are copied before renumbering, so the tile stays intact for its next page.
        MeshFace face = mesh.faces[f];
        MeshTexFace texFace = tex.texFaces[f];
        for (int c = 0; c < 3; ++c) {
            face.vertices[c] = vertexOf[size_t(face.vertices[c])];
            texFace.texVertices[c] = uvOf[size_t(texFace.texVertices[c])];
        }
        texFace.page = 0;
        part->mesh().faces.push_back(face);
        part->texMesh().texFaces.push_back(texFace);
    }
    if (tile.hasTexture(uint64_t(page)))
        part->setTexture(0, tile.texture(uint64_t(page)));
    return part;
}

// Nodes by increasing depth, each depth in pre-order.
std::vector<int32_t> levelOrder(const TileTree& index) {
    // The cursor goes depth first, and sorting its nodes into one list per depth keeps that order
    // within a level. A root 0 with children 1 and 2 and a node 3 below 1 is walked 0, 1, 3, 2 and
    // returned as 0, 1, 2, 3.
    std::vector<std::vector<int32_t>> levels;
    for (TileCursor cursor(index); cursor.isValid(); cursor.next()) {
        const size_t depth = size_t(cursor.depth());
        if (levels.size() <= depth)
            levels.resize(depth + 1);
        levels[depth].push_back(cursor.node());
    }
    std::vector<int32_t> order;
    for (const auto& level : levels)
        order.insert(order.end(), level.begin(), level.end());
    return order;
}

matrix4d identity() {
    matrix4d m;
    // Sets the diagonal alone and relies on a new matrix being zero elsewhere.
    for (int i = 0; i < 4; ++i)
        m(i, i) = 1;
    return m;
}

}  // namespace

TilesConverter::TilesConverter() : transform(identity()) {}

bool TilesConverter::writeArchiveTile(std::istream& source, ZipWriter& zip, TileTree& index, int32_t node,
                                      const std::string& path, const matrix4d& tileTransform,
                                      const std::string& prefix, const std::string& sourceName) {
    const size_t k = size_t(node);
    // Lets a caller pass an index without counts. A list of the wrong length is replaced as a
    // whole, so counts already in it are lost.
    if (index.counts.size() != index.nodes.size())
        index.counts.assign(index.nodes.size(), 0);
    // Zero until all entries are written, so a tile that fails half way does not claim any.
    index.counts[k] = 0;
    const uint32_t size = index.sizes[k];
    if (size == 0)
        return true;
    const std::streamoff offset = std::streamoff(index.offsets[k]);
    if (source.tellg() != std::streampos(offset))
        source.seekg(offset);
    // The record is parsed from memory, so the reader cannot run on into the next tile, and a file
    // that ends too early fails here.
    std::string record(size, '\0');
    if (!source.read(&record[0], std::streamsize(size)))
        return false;

    std::istringstream in(record);
    const std::shared_ptr<MeshModel> tile = MeshModel::create();
    MeshReaderTLS reader;
    if (!readTlsTile(reader, *tile, in, nullptr))
        return false;
    const std::unique_ptr<MeshWriter> writer = createMeshWriter(int(index.meshFormat));
    if (!writer)
        return false;
    // The writer would refuse a page that does not decode without saying which: it is named here,
    // with its tile and file, once its first decoding finds it.
    if (writer->capabilities() & MeshWriter::TextureFiles) {
        for (const auto& entry : tile->textures()) {
            const std::shared_ptr<Texture>& page = entry.second;
            if (!page || page->bytes.empty())
                continue;
            // The origin has to be set before the page is decoded, because the failure message
            // names it, as in "page 0 of tile 2 of model.tls".
            page->origin = "page " + std::to_string(entry.first) + " of tile " + std::to_string(node) +
                           " of " + sourceName;
            if (!page->decodes())
                return false;
        }
    }
    // The writer keeps a pointer to this local object, so it has to live until the last entry is
    // written.
    const WorldTransform transform(tileTransform);
    writer->transform = &transform;
    writer->normals = false;
    writer->colors = true;
    writer->uv = true;
    writer->binary = true;
    writer->precision = 3;
    writer->textureFormat = 1;
    ZipEntryWriter entries(zip);

    // Takes the pages to be numbered from 0 up to the texture count. A tile without pages runs the
    // loop zero times and succeeds with a count of 0.
    if (index.meshFormat == 11) {
        const uint32_t pages = uint32_t(tile->textureCount());
        const std::vector<std::string> names = index.meshFileNames(path, pages);
        for (uint32_t i = 0; i < pages; ++i) {
            if (!writer->writeArchive(*pageModel(*tile, int32_t(i)), entries, prefix + names[i], nullptr))
                return false;
        }
        index.counts[k] = pages;
        return true;
    }
    const std::vector<std::string> names = index.meshFileNames(path, 1);
    if (!writer->writeArchive(*tile, entries, prefix + names[0], nullptr))
        return false;
    index.counts[k] = 1;
    return true;
}

bool TilesConverter::toArchive(ProgressCallback* progress) const {
    utf8::ifstream file(source.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!file.is_open() || !checkTlsHeader(file)) {
        std::cout << "can't open TLS file" << std::endl;
        return false;
    }
    TileTree index;
    const auto start = std::chrono::steady_clock::now();
    // The cursor walks the tree, so a tree of several roots or a cycle is no index to convert.
    if (!readTileIndex(file, index) || (!index.nodes.empty() && !isSingleTileTree(index))) {
        std::cout << "can't load TLS index" << std::endl;
        return false;
    }
    std::cout << "index loaded in " << secondsSince(start) << " sec" << std::endl;
    // Leaves before the archive is opened, so an empty tree creates no output.
    if (index.nodes.empty())
        return false;
    // The caller's transform, system and format replace what the file's index held. The saved
    // index describes the archive, and writeArchiveTile takes the mesh format from it.
    index.matrix = transform;
    index.crs = crs;
    index.meshFormat = meshFormat;
    if (progress)
        progress->status("Converting tiles...");

    ZipWriter zip;
    zip.setLevel(6);
    if (!zip.open(output)) {
        std::cout << "can't create zip archive" << std::endl;
        return false;
    }
    index.counts.assign(index.nodes.size(), 0);
    // The cursor knows the path of the node it stands on, but the tiles are written in another
    // order, so the paths are collected first.
    std::vector<std::string> paths(index.nodes.size());
    for (TileCursor cursor(index); cursor.isValid(); cursor.next())
        paths[size_t(cursor.node())] = cursor.path();
    const std::vector<int32_t> order = levelOrder(index);
    // Reading the index may leave the stream's flags set. With the fail flag on, tellg gives -1
    // and every read of a tile would fail.
    file.clear();
    for (size_t done = 0; done < order.size(); ++done) {
        const int32_t node = order[done];
        // The identity leaves the vertices in the tiles' own coordinates. The model's transform is
        // already in the index, and applying it here too would move the tiles twice.
        if (!writeArchiveTile(file, zip, index, node, paths[size_t(node)], identity(), std::string(), source))
            return false;
        // The order holds every node, since the index was checked to be a single tree: the second
        // of four tiles reports 50.
        if (progress)
            progress->progress(100.0 * double(done + 1) / double(index.nodes.size()));
    }
    // Without its index, its tree or its central directory the archive cannot be read: that is a
    // failed conversion, and the unreadable file goes. The KML is an extra for other programs.
    bool written = saveArchiveIndex(index, zip, "index.dat") && writeTileDescription(index, zip, "tiles.xml");
    if (written)
        exportKmlSuperOverlay(index, zip);
    // Closing comes first in the expression so that it runs even after a failed entry, and the
    // file is closed by the time it is removed.
    written = zip.close() && written;
    if (!written) {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::u8path(output), ignored);
    }
    return written;
}
