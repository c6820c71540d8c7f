/*
 * Sorts vertex indices by position, sweeps once over the sorted order to build the kept array and
 * an old-to-new index map, and then renumbers the faces through that map.
 */
#include "processing/mesh/merge_duplicate_vertices.h"

#include <algorithm>
#include <numeric>

void mergeDuplicateVertices(Mesh& mesh) {
    if (mesh.vertices.empty() || mesh.faces.empty())
        return;
    const std::vector<MeshVertex>& v = mesh.vertices;
    std::vector<int32_t> order(v.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&v](int32_t a, int32_t b) {
        const MeshVertex &p = v[size_t(a)], &q = v[size_t(b)];
        if (p.x != q.x)
            return p.x < q.x;
        if (p.y != q.y)
            return p.y < q.y;
        return p.z < q.z;
    });
    std::vector<int32_t> newIndex(v.size());
    std::vector<MeshVertex> kept;
    kept.reserve(v.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const MeshVertex& p = v[size_t(order[i])];
        // Equal positions are neighbours after the sort, so comparing with the last kept vertex is
        // enough.
        if (kept.empty() || p.x != kept.back().x || p.y != kept.back().y || p.z != kept.back().z)
            kept.push_back(p);
        newIndex[size_t(order[i])] = static_cast<int32_t>(kept.size() - 1);
    }
    // Indices outside the vertex range, such as -1, stay as they are.
    for (MeshFace& f : mesh.faces)
        for (int32_t& i : f.vertices)
            if (i >= 0 && size_t(i) < newIndex.size())
                i = newIndex[size_t(i)];
    mesh.vertices = std::move(kept);
}
