#include "processing/texture/face_components.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace {

// Path halving: every visited link skips its parent, which keeps finds short without changing the
// roots (links only ever point to smaller faces).
std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

void join(std::vector<std::size_t>& parent, std::size_t a, std::size_t b) {
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    // The lower face stays the root, so roots are the lowest face of their part.
    if (a != b)
        parent[std::max(a, b)] = std::min(a, b);
}

struct EdgeEnd {
    std::uint32_t other;  // the larger vertex of the edge
    std::size_t face;
};

// Joins the faces of equal edges among the ends of one smaller vertex (few for a mesh).
void joinBucket(std::vector<std::size_t>& parent, EdgeEnd* begin, EdgeEnd* end) {
    std::sort(begin, end, [](const EdgeEnd& a, const EdgeEnd& b) { return a.other < b.other; });
    for (EdgeEnd* run = begin; run != end;) {
        EdgeEnd* next = run + 1;
        while (next != end && next->other == run->other)
            join(parent, run->face, (next++)->face);
        run = next;
    }
}

}  // namespace

std::int32_t labelFaceComponents(const std::vector<MeshFace>& faces, std::vector<std::int32_t>& labels) {
    const std::size_t n = faces.size();
    std::uint64_t vertexCount = 0;
    for (const MeshFace& f : faces)
        for (const std::int32_t v : f.vertices)
            vertexCount = std::max<std::uint64_t>(vertexCount, std::uint64_t(std::uint32_t(v)) + 1);
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), std::size_t(0));
    if (vertexCount <= 4 * n + 1024) {
        // Every edge filed under its smaller vertex (a counting sort), then matched within it.
        std::vector<std::size_t> start(vertexCount + 1, 0);
        for (const MeshFace& f : faces)
            for (int k = 0; k < 3; ++k)
                ++start[std::min(std::uint32_t(f.vertices[k]), std::uint32_t(f.vertices[(k + 1) % 3])) + 1];
        std::partial_sum(start.begin(), start.end(), start.begin());
        std::vector<EdgeEnd> ends(3 * n);
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t f = 0; f < n; ++f)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = std::uint32_t(faces[f].vertices[k]);
                const std::uint32_t b = std::uint32_t(faces[f].vertices[(k + 1) % 3]);
                ends[fill[std::min(a, b)]++] = {std::max(a, b), f};
            }
        for (std::uint64_t v = 0; v < vertexCount; ++v)
            if (start[v + 1] - start[v] > 1)
                joinBucket(parent, ends.data() + start[v], ends.data() + start[v + 1]);
    } else {
        // Sparse vertex numbers: one sort of all edges by (smaller, larger) vertex.
        std::vector<std::pair<std::uint64_t, std::size_t>> edges;
        edges.reserve(3 * n);
        for (std::size_t f = 0; f < n; ++f)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = std::uint32_t(faces[f].vertices[k]);
                const std::uint32_t b = std::uint32_t(faces[f].vertices[(k + 1) % 3]);
                edges.emplace_back((std::uint64_t(std::min(a, b)) << 32) | std::max(a, b), f);
            }
        std::sort(edges.begin(), edges.end());
        for (std::size_t e = 1; e < edges.size(); ++e)
            if (edges[e].first == edges[e - 1].first)
                join(parent, edges[e].second, edges[e - 1].second);
    }
    labels.assign(n, -1);
    std::int32_t count = 0;
    // Parents are smaller faces, already relabelled: one forward pass.
    for (std::size_t f = 0; f < n; ++f)
        labels[f] = parent[f] == f ? count++ : labels[findRoot(parent, f)];
    return count;
}
