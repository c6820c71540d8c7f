#include "processing/texture/face_components.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace {

std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

std::int32_t labelFaceComponents(const std::vector<MeshFace>& faces, std::vector<std::int32_t>& labels) {
    // Every edge as (smaller vertex, larger vertex, face); equal edges end up next to each other.
    std::vector<std::pair<std::uint64_t, std::size_t>> edges;
    edges.reserve(3 * faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = static_cast<std::uint32_t>(faces[f].vertices[k]);
            const std::uint32_t b = static_cast<std::uint32_t>(faces[f].vertices[(k + 1) % 3]);
            const std::uint64_t key = (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
            edges.emplace_back(key, f);
        }
    }
    std::sort(edges.begin(), edges.end());
    std::vector<std::size_t> parent(faces.size());
    std::iota(parent.begin(), parent.end(), std::size_t(0));
    for (std::size_t e = 1; e < edges.size(); ++e) {
        if (edges[e].first == edges[e - 1].first) {
            const std::size_t a = findRoot(parent, edges[e].second);
            const std::size_t b = findRoot(parent, edges[e - 1].second);
            // The lower face stays the root, so roots are the lowest face of their part.
            parent[std::max(a, b)] = std::min(a, b);
        }
    }
    labels.assign(faces.size(), -1);
    std::int32_t count = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const std::size_t root = findRoot(parent, f);
        labels[f] = root == f ? count++ : labels[root];
    }
    return count;
}
