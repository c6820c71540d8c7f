/*
 * Builds one mesh tile as a byte string in memory and hands it to the stream in a single write.
 * writeTlsTile settles which texture pages exist, writes the tile header and calls writePage once
 * per page, in ascending order. writePage selects the page's faces, renumbers their corners into a
 * compact vertex list, checks the indices and then appends its chunks. Both functions compare the
 * UV face count with the face count, and the two decisions must stay in step.
 */
#include "exports/tls_tile.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/tie_points/world_transform.h"
#include "exports/little_endian.h"
#include "foundation/imageio/image_format.h"

namespace {

// The tag of an encoded page image; empty for formats a tile cannot carry.
std::string imageTag(int format) {
    switch (format) {
        case 1:
            return std::string("JPEG", 4);
        case 2:
            return std::string("TIFF", 4);
        case 3:
            // The explicit length keeps the trailing NUL. Built from the bare literal, the tag
            // would be three bytes and shift the length field behind it.
            return std::string("PNG\0", 4);
        case 5:
            return std::string("EXR\0", 4);
        default:
            return std::string();
    }
}

// One page into out; false when it has no triangle. allFaces: every face belongs to this page.
bool writePage(const MeshWriterTLS& writer, const MeshModel& model, int32_t page, bool allFaces,
               std::string& out) {
    const Mesh& mesh = model.mesh();
    const TexMesh& tex = model.texMesh();
    const bool uvMatch = tex.texFaces.size() == mesh.faces.size();
    const bool uv = writer.uv && uvMatch;
    std::string imageBytes, tag;
    // An image goes out only with texture coordinates.
    if (uv && writer.textureFormat != 0 && model.hasTexture(static_cast<uint64_t>(page))) {
        const auto texture = model.texture(static_cast<uint64_t>(page));
        if (texture && !texture->bytes.empty()) {
            tag = imageTag(texture->storedFormat());
            // An unknown format leaves tag and imageBytes both empty, so testing the tag alone is
            // enough below.
            if (!tag.empty())
                imageBytes = texture->bytes;
        }
    }
    const bool image = !tag.empty();

    // Maps a corner to its page vertex number. Corners that agree in vertex and UV vertex share
    // one number, while a vertex on a UV seam gets one per UV vertex.
    std::map<std::pair<int32_t, int32_t>, uint32_t> numbers;
    std::vector<std::pair<int32_t, int32_t>> corners;  // page vertex -> (vertex, UV vertex)
    std::vector<uint32_t> triangles;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        // uvMatch is tested before texFaces is indexed, because with differing counts f could run
        // past its end.
        if (!allFaces && !(uvMatch && tex.texFaces[f].page == page))
            continue;
        for (int k = 0; k < 3; ++k) {
            // Without coordinates the UV part is a constant 0, so corners merge by vertex alone:
            // faces (0,1,2) and (1,3,2) give four page vertices and the indices 0 1 2 1 3 2.
            const std::pair<int32_t, int32_t> key{mesh.faces[f].vertices[k],
                                                  uv ? tex.texFaces[f].texVertices[k] : 0};
            // emplace leaves an existing entry alone, so a repeated corner gets its first number
            // back. A new one takes the current size, which is its position once pushed.
            const auto found = numbers.emplace(key, static_cast<uint32_t>(corners.size()));
            if (found.second)
                corners.push_back(key);
            triangles.push_back(found.first->second);
        }
    }
    if (triangles.empty() || corners.empty())
        return false;
    // The indices become subscripts from here on, so they are checked first. Both false returns
    // come before the first append, which leaves out unchanged for a failed page.
    for (const auto& c : corners)
        if (c.first < 0 || static_cast<size_t>(c.first) >= mesh.vertices.size() ||
            (uv && (c.second < 0 || static_cast<size_t>(c.second) >= tex.texVertices.size())))
            return false;

    std::vector<vector3f> vertexNormals;
    if (writer.normals)
        model.vertexNormals(vertexNormals);
    const uint32_t V = static_cast<uint32_t>(corners.size());
    const uint32_t T = static_cast<uint32_t>(triangles.size() / 3);
    // The same conditions guard the optional chunks below. Those chunks, except TIMG, carry no
    // length, so a reader sizes them from V, T and these bits; a flag and its chunk must change
    // together.
    const uint32_t flags =
        (uv ? 1u : 0u) | (image ? 2u : 0u) | (writer.normals ? 4u : 0u) | (writer.colors ? 8u : 0u);
    out.append("PAGE", 4);
    appendLittleEndian<uint32_t>(out, 0);
    appendLittleEndian<uint32_t>(out, V);
    appendLittleEndian<uint32_t>(out, T);
    appendLittleEndian<uint32_t>(out, flags);
    out.append("INDX", 4);
    for (uint32_t i : triangles)
        appendLittleEndian<uint32_t>(out, i);
    out.append("VERT", 4);
    for (const auto& c : corners) {
        const MeshVertex& v = mesh.vertices[static_cast<size_t>(c.first)];
        // The transform works in double, and narrowing to float comes last.
        vector3d p{v.x, v.y, v.z};
        if (writer.transform)
            p = writer.transform->toWorld(p);
        appendLittleEndian<float>(out, static_cast<float>(p.x));
        appendLittleEndian<float>(out, static_cast<float>(p.y));
        appendLittleEndian<float>(out, static_cast<float>(p.z));
    }
    if (writer.normals) {
        out.append("NORM", 4);
        for (const auto& c : corners) {
            // Normals are indexed by the model's vertex number, not by the page's.
            const vector3f& n = vertexNormals[static_cast<size_t>(c.first)];
            vector3d r{n.x, n.y, n.z};
            if (writer.transform) {
                const MeshVertex& v = mesh.vertices[static_cast<size_t>(c.first)];
                // The frame is requested at the vertex's untransformed position, and its rows are
                // then applied to the normal.
                const matrix3d L = writer.transform->localFrame({v.x, v.y, v.z});
                r = {L(0, 0) * n.x + L(0, 1) * n.y + L(0, 2) * n.z,
                     L(1, 0) * n.x + L(1, 1) * n.y + L(1, 2) * n.z,
                     L(2, 0) * n.x + L(2, 1) * n.y + L(2, 2) * n.z};
            }
            appendLittleEndian<float>(out, static_cast<float>(r.x));
            appendLittleEndian<float>(out, static_cast<float>(r.y));
            appendLittleEndian<float>(out, static_cast<float>(r.z));
        }
    }
    if (uv) {
        out.append("TEXC", 4);
        for (const auto& c : corners) {
            const MeshTexVertex& t = tex.texVertices[static_cast<size_t>(c.second)];
            appendLittleEndian<float>(out, t.u);
            appendLittleEndian<float>(out, t.v);
        }
    }
    if (writer.colors) {
        out.append("COLR", 4);
        for (const auto& c : corners) {
            const MeshVertex& v = mesh.vertices[static_cast<size_t>(c.first)];
            // Three bytes per vertex without padding, so three vertices take 9 bytes and the next
            // chunk need not start on a multiple of four.
            out.push_back(static_cast<char>(v.red));
            out.push_back(static_cast<char>(v.green));
            out.push_back(static_cast<char>(v.blue));
        }
    }
    if (image) {
        out.append("TIMG", 4);
        out += tag;
        appendLittleEndian<uint32_t>(out, static_cast<uint32_t>(imageBytes.size()));
        out += imageBytes;
    }
    return true;
}

}  // namespace

bool writeTlsTile(const MeshWriterTLS& writer, const MeshModel& mesh, std::ostream& stream,
                  ProgressCallback*) {
    const auto& faces = mesh.mesh().faces;
    const auto& texFaces = mesh.texMesh().texFaces;
    // The set drops repeated pages and gives the ascending order.
    std::set<int32_t> pages;
    for (const MeshTexFace& t : texFaces)
        pages.insert(t.page);
    // A mesh without UV faces still needs one page to hold its faces. With no faces either, the
    // set stays empty and the tile is its header alone.
    if (pages.empty() && !faces.empty())
        pages.insert(0);
    // Several pages without usable texture coordinates would repeat the whole mesh once per page:
    // such a tile becomes one page of all faces.
    const bool uvMatch = texFaces.size() == faces.size();
    const bool onePage = !uvMatch && !pages.empty();
    // The lowest page number stands for all, so {0, 2} becomes {0}. This must precede the header,
    // which stores the page count.
    if (onePage)
        pages = {*pages.begin()};
    std::string out;
    out.append("TILE", 4);
    appendLittleEndian<uint32_t>(out, 0);
    appendLittleEndian<uint32_t>(out, static_cast<uint32_t>(pages.size()));
    appendLittleEndian<uint32_t>(out, 0);
    bool ok = true;
    for (int32_t page : pages) {
        // allFaces also covers the page 0 added above, for which there are no UV faces to select
        // by.
        if (!writePage(writer, mesh, page, onePage || texFaces.empty(), out)) {
            ok = false;
            break;
        }
    }
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    return ok && !stream.fail() && !stream.bad();
}
