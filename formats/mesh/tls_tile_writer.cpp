#include "formats/mesh/tls_tile_writer.h"

#include <cstring>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/images/image_files.h"
#include "document/products/archive_entries.h"
#include "document/products/memory_stream.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/tls_tile_bytes.h"
#include "numerics/matrix.h"

namespace tls_tile {

namespace {

// The tag of an encoded page image; empty for formats a tile cannot carry.
std::string imageTag(int format) {
    switch (format) {
        case 1:
            return std::string("JPEG", 4);
        case 2:
            return std::string("TIFF", 4);
        case 3:
            return std::string("PNG\0", 4);
        case 5:
            return std::string("EXR\0", 4);
        default:
            return std::string();
    }
}

// What one tile shares between its pages: the per-vertex normals and the renumbering buffers.
struct TileScratch {
    std::vector<vector3f> normals;
    std::vector<int32_t> vertexNumber;  // page vertex of a model vertex, -1 when unused (uv off)
    std::unordered_map<uint64_t, uint32_t> cornerNumber;  // (vertex, UV vertex) -> page vertex
};

// The tag and bytes of page p's image; empty when the page carries none. A page whose bytes could
// not be loaded, or are in a format a tile cannot tag, goes without its image rather than
// announcing a chunk it cannot carry.
void pageImage(const MeshModel& model, int32_t page, std::string& tag, std::string& bytes) {
    tag.clear();
    bytes.clear();
    if (page < 0 || !model.hasTexture(static_cast<uint64_t>(page)))
        return;
    const auto texture = model.texture(static_cast<uint64_t>(page));
    if (!texture || texture->bytes.empty())
        return;
    tag = imageTag(texture->storedFormat());
    if (!tag.empty())
        bytes = texture->bytes;
}

// The page's corners renumbered by first use: corners[i] is the (vertex, UV vertex) of page vertex
// i, triangles three page vertices per face. False when a face names a vertex (or UV vertex)
// outside its array.
bool renumberPage(const MeshModel& model, int32_t page, bool allFaces, bool uv, TileScratch& scratch,
                  std::vector<std::pair<int32_t, int32_t>>& corners, std::vector<uint32_t>& triangles) {
    const Mesh& mesh = model.mesh();
    const TexMesh& tex = model.texMesh();
    const bool uvMatch = tex.texFaces.size() == mesh.faces.size();
    const size_t vertexCount = mesh.vertices.size(), texVertexCount = tex.texVertices.size();
    if (!uv)
        scratch.vertexNumber.assign(vertexCount, -1);
    scratch.cornerNumber.clear();
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        if (!allFaces && !(uvMatch && tex.texFaces[f].page == page))
            continue;
        for (int k = 0; k < 3; ++k) {
            const int32_t v = mesh.faces[f].vertices[k];
            const int32_t t = uv ? tex.texFaces[f].texVertices[k] : 0;
            if (v < 0 || static_cast<size_t>(v) >= vertexCount ||
                (uv && (t < 0 || static_cast<size_t>(t) >= texVertexCount)))
                return false;
            if (uv) {
                const uint64_t key = (static_cast<uint64_t>(v) << 32) | static_cast<uint32_t>(t);
                const auto found = scratch.cornerNumber.emplace(key, static_cast<uint32_t>(corners.size()));
                if (found.second)
                    corners.push_back({v, t});
                triangles.push_back(found.first->second);
            } else {
                int32_t& slot = scratch.vertexNumber[static_cast<size_t>(v)];
                if (slot < 0) {
                    slot = static_cast<int32_t>(corners.size());
                    corners.push_back({v, 0});
                }
                triangles.push_back(static_cast<uint32_t>(slot));
            }
        }
    }
    return true;
}

// The "NORM" chunk: each page vertex's model normal, turned by the local frame of the transform.
void appendNormals(const MeshWriterTLS& writer, const Mesh& mesh, const std::vector<vector3f>& normals,
                   const std::vector<std::pair<int32_t, int32_t>>& corners, std::string& out) {
    out.append("NORM", 4);
    for (const auto& c : corners) {
        const vector3f& n = normals[static_cast<size_t>(c.first)];
        vector3d r{n.x, n.y, n.z};
        if (writer.transform) {
            const MeshVertex& v = mesh.vertices[static_cast<size_t>(c.first)];
            const matrix3d L = writer.transform->localFrame({v.x, v.y, v.z});
            r = {L(0, 0) * n.x + L(0, 1) * n.y + L(0, 2) * n.z, L(1, 0) * n.x + L(1, 1) * n.y + L(1, 2) * n.z,
                 L(2, 0) * n.x + L(2, 1) * n.y + L(2, 2) * n.z};
        }
        appendF32(out, static_cast<float>(r.x));
        appendF32(out, static_cast<float>(r.y));
        appendF32(out, static_cast<float>(r.z));
    }
}

// One page appended to out; false, appending nothing, when it has no triangle or a face names a
// vertex (or UV vertex) outside its array. allFaces: every face belongs to this page.
bool writePage(const MeshWriterTLS& writer, const MeshModel& model, int32_t page, bool allFaces,
               TileScratch& scratch, std::string& out) {
    const Mesh& mesh = model.mesh();
    const TexMesh& tex = model.texMesh();
    const bool uv = writer.uv && tex.texFaces.size() == mesh.faces.size();
    std::string imageBytes, tag;
    if (uv && writer.textureFormat != 0)
        pageImage(model, page, tag, imageBytes);
    const bool image = !tag.empty();
    std::vector<std::pair<int32_t, int32_t>> corners;
    std::vector<uint32_t> triangles;
    if (!renumberPage(model, page, allFaces, uv, scratch, corners, triangles) || triangles.empty() ||
        corners.empty())
        return false;

    const uint32_t V = static_cast<uint32_t>(corners.size());
    const uint32_t T = static_cast<uint32_t>(triangles.size() / 3);
    const uint32_t flags =
        (uv ? 1u : 0u) | (image ? 2u : 0u) | (writer.normals ? 4u : 0u) | (writer.colors ? 8u : 0u);
    out.reserve(out.size() + 20 + 4 + 12 * size_t(T) + 4 + 12 * size_t(V) +
                (writer.normals ? 4 + 12 * size_t(V) : 0) + (uv ? 4 + 8 * size_t(V) : 0) +
                (writer.colors ? 4 + 3 * size_t(V) : 0) + (image ? 12 + imageBytes.size() : 0));
    out.append("PAGE", 4);
    appendU32(out, 0);
    appendU32(out, V);
    appendU32(out, T);
    appendU32(out, flags);
    out.append("INDX", 4);
    for (uint32_t i : triangles)
        appendU32(out, i);
    out.append("VERT", 4);
    for (const auto& c : corners) {
        const MeshVertex& v = mesh.vertices[static_cast<size_t>(c.first)];
        if (writer.transform) {
            const vector3d p = writer.transform->toWorld({v.x, v.y, v.z});
            appendF32(out, static_cast<float>(p.x));
            appendF32(out, static_cast<float>(p.y));
            appendF32(out, static_cast<float>(p.z));
        } else {
            appendF32(out, v.x);
            appendF32(out, v.y);
            appendF32(out, v.z);
        }
    }
    if (writer.normals)
        appendNormals(writer, mesh, scratch.normals, corners, out);
    if (uv) {
        out.append("TEXC", 4);
        for (const auto& c : corners) {
            const MeshTexVertex& t = tex.texVertices[static_cast<size_t>(c.second)];
            appendF32(out, t.u);
            appendF32(out, t.v);
        }
    }
    if (writer.colors) {
        out.append("COLR", 4);
        for (const auto& c : corners) {
            const MeshVertex& v = mesh.vertices[static_cast<size_t>(c.first)];
            out.push_back(static_cast<char>(v.red));
            out.push_back(static_cast<char>(v.green));
            out.push_back(static_cast<char>(v.blue));
        }
    }
    if (image) {
        out.append("TIMG", 4);
        out += tag;
        appendU32(out, static_cast<uint32_t>(imageBytes.size()));
        out += imageBytes;
    }
    return true;
}

}  // namespace

}  // namespace tls_tile

MeshWriterTLS::MeshWriterTLS() {
    transform = nullptr;
    normals = false;
    colors = false;
    uv = false;
    binary = true;
}

bool writeTlsTile(const MeshWriterTLS& writer, const MeshModel& model, std::ostream& stream,
                  ProgressCallback*) {
    const auto& faces = model.mesh().faces;
    const auto& texFaces = model.texMesh().texFaces;
    std::set<int32_t> pages;
    for (const MeshTexFace& t : texFaces)
        pages.insert(t.page);
    if (pages.empty() && !faces.empty())
        pages.insert(0);
    // Several pages without usable texture coordinates would repeat the whole mesh once per page:
    // such a tile becomes one page of all faces.
    const bool uvMatch = texFaces.size() == faces.size();
    const bool onePage = !uvMatch && !pages.empty();
    if (onePage)
        pages = {*pages.begin()};
    std::string out;
    out.append("TILE", 4);
    tls_tile::appendU32(out, 0);
    tls_tile::appendU32(out, static_cast<uint32_t>(pages.size()));
    tls_tile::appendU32(out, 0);
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    tls_tile::TileScratch scratch;
    if (writer.normals)
        model.vertexNormals(scratch.normals);
    bool ok = true;
    for (int32_t page : pages) {
        out.clear();
        if (!tls_tile::writePage(writer, model, page, onePage || texFaces.empty(), scratch, out)) {
            ok = false;
            break;
        }
        stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    }
    return ok && !stream.fail() && !stream.bad();
}

bool MeshWriterTLS::writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) {
    return writeFileReplacing(path,
                              [&](std::ostream& out) { return writeTlsTile(*this, model, out, progress); });
}

bool MeshWriterTLS::writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                                 ProgressCallback* progress) {
    std::ostream* entry = zip.beginEntry(name, true);
    return entry && *entry && writeTlsTile(*this, model, *entry, progress);
}

bool MeshWriterTLS::writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                               const std::string& name, ProgressCallback* progress) {
    if (files.count(name))
        return false;
    memorystream stream(std::ios::out | std::ios::binary);
    return writeTlsTile(*this, model, stream, progress) && addFileBytes(files, name, stream.str());
}
