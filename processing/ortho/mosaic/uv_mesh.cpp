/*
 * Edits an indexed triangle mesh in place and rasterises its mapped coordinates into a coverage
 * mask or a height grid. Compaction and edge splitting rewrite the same vertex and face lists, and
 * both index the vertex list with the face corners unchecked. The two renderers only read the
 * mesh: they express mapped x and y relative to the requested rectangle, scale them to cells and
 * pass each triangle to the texture scan code, which calls back with the cells to write. They
 * place their sample points differently, so their outlines can differ by a cell.
 */
#include "processing/ortho/mosaic/uv_mesh.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>

#include "processing/texture/scan_triangle.h"

namespace {

float squaredLength(const vector3f& a, const vector3f& b) {
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    return dx * dx + dy * dy + dz * dz;
}

vector3f mean(const vector3f& a, const vector3f& b) {
    return {0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.5f * (a.z + b.z)};
}

}  // namespace

void makeUVMesh(std::shared_ptr<UVMesh>& mesh) {
    mesh = std::make_shared<UVMesh>();
}

void UVMesh::compact() {
    if (vertices.empty())
        return;
    // Holds a used flag (0 or 1) first and the new index, or -1 for a dropped vertex, after the
    // second pass. For four vertices and the face (3, 0, 2) the flags 1, 0, 1, 1 become 0, -1, 1,
    // 2, and the face becomes (2, 0, 1).
    std::vector<int64_t> renumber(vertices.size(), 0);
    for (const UVMeshFace& face : faces)
        for (const uint32_t v : face.vertices)
            renumber[v] = 1;
    int64_t next = 0;
    for (size_t i = 0; i < vertices.size(); ++i) {
        if (renumber[i] == 0) {
            renumber[i] = -1;
            continue;
        }
        renumber[i] = next;
        // The write position never passes i, so moving vertices down overwrites only slots that
        // have already been read.
        vertices[static_cast<size_t>(next++)] = vertices[i];
    }
    // Without faces next is still 0 here, and every vertex is dropped.
    vertices.resize(static_cast<size_t>(next));
    // Each face is written by one thread only.
    const int64_t count = static_cast<int64_t>(faces.size());
#pragma omp parallel for schedule(static) if (count >= 16384)
    for (int64_t f = 0; f < count; ++f)
        for (uint32_t& v : faces[static_cast<size_t>(f)].vertices)
            v = static_cast<uint32_t>(renumber[v]);
}

box3f UVMesh::bounds() const {
    // The start box is inverted, so the first vertex sets both its minimum and its maximum.
    box3f box = box3f::empty();
    for (const UVMeshVertex& v : vertices)
        extendBox(box, v.position);
    return box;
}

void UVMesh::splitLongEdges(float threshold) {
    // A threshold of zero (or a negative or NaN one) would split every edge until float precision
    // stops it: nothing is split.
    if (!(threshold > 0.f))
        return;
    const float limit = threshold * threshold;
    // The size is read again on each pass because splits append faces; i moves on only when the
    // current face needs no further split.
    for (size_t i = 0; i < faces.size();) {
        const UVMeshFace face = faces[i];
        // These references are valid only until vertices.push_back below, which may move the
        // storage.
        const vector3f& p0 = vertices[face.vertices[0]].position;
        const vector3f& p1 = vertices[face.vertices[1]].position;
        const vector3f& p2 = vertices[face.vertices[2]].position;
        const float lengths[3] = {squaredLength(p0, p1), squaredLength(p1, p2), squaredLength(p2, p0)};
        // The strict comparison keeps the earliest of equal edges and leaves k at -1 when all
        // three lengths are zero.
        int k = -1;
        float longest = 0.f;
        for (int e = 0; e < 3; ++e)
            if (lengths[e] > longest) {
                k = e;
                longest = lengths[e];
            }
        // An edge exactly as long as the threshold is still split. With corners (0,0), (3,0),
        // (0,4) and threshold 2.6 the limit is 6.76 and the squared lengths are 9, 25, 16, so k is
        // 1.
        if (k < 0 || limit > longest) {
            ++i;
            continue;
        }
        const uint32_t s = face.vertices[k], t = face.vertices[(k + 1) % 3], o = face.vertices[(k + 2) % 3];
        UVMeshVertex m;
        m.position = mean(vertices[s].position, vertices[t].position);
        m.mapped = mean(vertices[s].mapped, vertices[t].mapped);
        // A split that cannot shorten the edge would be repeated forever.
        if (m.position == vertices[s].position || m.position == vertices[t].position) {
            ++i;
            continue;
        }
        const uint32_t n = static_cast<uint32_t>(vertices.size());
        vertices.push_back(m);
        // Putting the midpoint into slot k keeps the winding. In the 3-4-5 example s, t, o are 1,
        // 2, 0 and n is 3: the face (0, 1, 2) becomes (0, 3, 2), and (1, 3, 0) is appended.
        faces[i].vertices[k] = n;
        UVMeshFace added;
        added.vertices[0] = s;
        added.vertices[1] = n;
        added.vertices[2] = o;
        faces.push_back(added);
    }
}

std::unique_ptr<image<unsigned char>> MeshRenderer::renderMask(uint64_t width, uint64_t height,
                                                               const std::array<float, 2>& minCorner,
                                                               const std::array<float, 2>& maxCorner) const {
    auto out = std::make_unique<image<unsigned char>>(width, height, 1);
    for (uint64_t j = 0; j < height; ++j)
        std::fill(out->row(j), out->row(j) + width, static_cast<unsigned char>(0));
    if (!mesh || mesh->faces.empty())
        return out;
    const std::vector<UVMeshVertex>& vertices = mesh->vertices;
    const std::vector<UVMeshFace>& faces = mesh->faces;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float spanX = maxCorner[0] - minCorner[0], spanY = maxCorner[1] - minCorner[1];
    image<unsigned char>& mask = *out;
    // Overlapping faces all store the same 255, so the order of drawing cannot change the mask.
    texture::scanFacesInBands<1>(
        faces.size(), static_cast<long long>(width), static_cast<long long>(height),
        [&](size_t f, texture::ScanTriangle<1>& t) {
            float u[3], v[3];
            for (int k = 0; k < 3; ++k) {
                const vector3f& m = vertices[faces[f].vertices[k]].mapped;
                u[k] = (m.x - minCorner[0]) / spanX;
                v[k] = (m.y - minCorner[1]) / spanY;
            }
            // A face is dropped only when its whole box lies beyond one side; one that merely
            // touches the border goes on to the scan.
            if (std::min({u[0], u[1], u[2]}) > 1.f || std::min({v[0], v[1], v[2]}) > 1.f ||
                std::max({u[0], u[1], u[2]}) < 0.f || std::max({v[0], v[1], v[2]}) < 0.f)
                return false;
            for (int k = 0; k < 3; ++k) {
                // Taking off half a cell puts cell centres on whole numbers. On a 10-cell grid
                // over 100 to 110, mapped x 102.7 becomes 2.2, so column 3 (centre 3.5) is the
                // first one inside.
                t[k].x = w * u[k] - 0.5f;
                t[k].y = h * v[k] - 0.5f;
            }
            return true;
        },
        [&mask](long long i, long long j, const double*) { mask.row(static_cast<uint64_t>(j))[i] = 255; });
    return out;
}

std::unique_ptr<image<float>> MeshRenderer::renderHeight(uint64_t width, uint64_t height,
                                                         const std::array<float, 2>& minCorner,
                                                         const std::array<float, 2>& maxCorner) const {
    auto out = std::make_unique<image<float>>(width, height, 1);
    for (uint64_t j = 0; j < height; ++j)
        std::fill(out->row(j), out->row(j) + width, -FLT_MAX);
    image<float>& heights = *out;
    if (mesh) {
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        const float spanX = maxCorner[0] - minCorner[0], spanY = maxCorner[1] - minCorner[1];
        for (const UVMeshFace& face : mesh->faces) {
            texture::ScanVertex<1> c[3];
            for (int k = 0; k < 3; ++k) {
                const vector3f& m = mesh->vertices[face.vertices[k]].mapped;
                c[k].x = (m.x - minCorner[0]) * w / spanX;
                c[k].y = (m.y - minCorner[1]) * h / spanY;
                // The height travels through the scan as the vertex attribute and comes back per
                // cell as a[0].
                c[k].a[0] = m.z;
            }
            texture::scanTriangle(c[0], c[1], c[2], static_cast<long long>(width), 0,
                                  static_cast<long long>(height),
                                  [&heights](long long i, long long j, const double* a) {
                                      float& stored = heights.row(static_cast<uint64_t>(j))[i];
                                      const float z = static_cast<float>(a[0]);
                                      if (z > stored)
                                          stored = z;
                                  });
        }
    }
    // The marker is replaced only after all faces are drawn. Starting from emptyValue instead
    // would hide faces below it: with emptyValue 0, a face at height -3 would never be stored.
    for (uint64_t j = 0; j < height; ++j) {
        float* row = heights.row(j);
        for (uint64_t i = 0; i < width; ++i)
            if (row[i] == -FLT_MAX)
                row[i] = emptyValue;
    }
    return out;
}
