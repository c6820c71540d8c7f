#include "processing/ortho/mosaic/uv_mesh.h"

#include <cstddef>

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
        vertices[static_cast<size_t>(next++)] = vertices[i];
    }
    vertices.resize(static_cast<size_t>(next));
    // Each face is written by one thread only.
    const int64_t count = static_cast<int64_t>(faces.size());
#pragma omp parallel for schedule(static) if (count >= 16384)
    for (int64_t f = 0; f < count; ++f)
        for (uint32_t& v : faces[static_cast<size_t>(f)].vertices)
            v = static_cast<uint32_t>(renumber[v]);
}

box3f UVMesh::bounds() const {
    box3f box = box3f::empty();
    for (const UVMeshVertex& v : vertices)
        extendBox(box, v.position);
    return box;
}

void UVMesh::splitLongEdges(float threshold) {
    const float limit = threshold * threshold;
    for (size_t i = 0; i < faces.size();) {
        const UVMeshFace face = faces[i];
        const vector3f& p0 = vertices[face.vertices[0]].position;
        const vector3f& p1 = vertices[face.vertices[1]].position;
        const vector3f& p2 = vertices[face.vertices[2]].position;
        const float lengths[3] = {squaredLength(p0, p1), squaredLength(p1, p2), squaredLength(p2, p0)};
        int k = -1;
        float longest = 0.f;
        for (int e = 0; e < 3; ++e)
            if (lengths[e] > longest) {
                k = e;
                longest = lengths[e];
            }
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
        faces[i].vertices[k] = n;
        UVMeshFace added;
        added.vertices[0] = s;
        added.vertices[1] = n;
        added.vertices[2] = o;
        faces.push_back(added);
    }
}
