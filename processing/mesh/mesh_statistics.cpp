/*
 * Counts defects in a mesh's vertices, faces and edges, and finds its connected pieces. The
 * counting methods read the positions and faces and change neither; those that look up vertices
 * through a face skip invalid faces first. Edge counts and components both walk the runs of a
 * FaceEdgeIndex, which can be built once and passed to both. The command runs the counts in a
 * fixed order, stores each result as soon as it is known, and computes the per-face flags last.
 */
#include "processing/mesh/mesh_statistics.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>

#include "document/products/mesh_model.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "processing/mesh/adjacency_mesh.h"
#include "processing/mesh/face_edge_index.h"

namespace {

// A coordinate as an unsigned key whose order is that of the numbers, with -0 and +0 one key and
// every value that is not a number last (such keys never count as equal below).
constexpr uint32_t kNotANumber = 0xFFFFFFFFu;

// Setting the top bit lifts positive numbers above negative ones, and inverting the negatives
// reverses their order. So -1 becomes 0x407FFFFF, zero 0x80000000 and 1 becomes 0xBF800000.
// Infinity gives 0xFF800000, still below kNotANumber.
uint32_t coordinateKey(float f) {
    if (std::isnan(f))
        return kNotANumber;
    if (f == 0)
        return 0x80000000u;
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

struct PositionKey {
    uint32_t x, y, z;

    // Comparing integer keys gives std::sort the consistent order it requires; comparing the
    // floats themselves would not, once a NaN is among them.
    bool operator<(const PositionKey& o) const { return x != o.x ? x < o.x : y != o.y ? y < o.y : z < o.z; }
    bool isNumber() const { return x != kNotANumber && y != kNotANumber && z != kNotANumber; }
};

// Compares indices, not positions: a face on two different vertices at the same place is not null.
bool isNullFace(const AdjacencyFace& face) {
    const int32_t* v = face.vertices;
    return v[0] == v[1] || v[1] == v[2] || v[2] == v[0];
}

void report(ProgressCallback* progress, double percent) {
    if (progress)
        progress->progress(percent);
}

}  // namespace

uint64_t AdjacencyMesh::countOutOfRangeIndices() const {
    // Signed and 64 bits wide, so that a negative index is compared as a negative number and not
    // as a huge unsigned one.
    const auto count = static_cast<int64_t>(positions.size());
    uint64_t bad = 0;
    for (const AdjacencyFace& face : faces)
        for (int32_t v : face.vertices)
            bad += v < 0 || v >= count ? 1 : 0;
    return bad;
}

uint64_t AdjacencyMesh::countFreeVertices() const {
    std::vector<uint8_t> used(positions.size(), 0);
    for (size_t f = 0; f < faces.size(); ++f) {
        // A face with one bad index marks none of its vertices, so a vertex used by such faces
        // alone counts as free.
        if (!isValidFace(f))
            continue;
        for (int32_t v : faces[f].vertices)
            used[static_cast<size_t>(v)] = 1;
    }
    return static_cast<uint64_t>(std::count(used.begin(), used.end(), uint8_t{0}));
}

uint64_t AdjacencyMesh::countSimilarVertices() const {
    // Every key is written before the sort: no zeroing first.
    const size_t n = positions.size();
    const std::unique_ptr<PositionKey[]> keys(new PositionKey[n]);
    for (size_t v = 0; v < n; ++v)
        keys[v] = {coordinateKey(positions[v].x), coordinateKey(positions[v].y),
                   coordinateKey(positions[v].z)};
    std::sort(keys.get(), keys.get() + n);
    uint64_t similar = 0;
    for (size_t i = 1; i < n; ++i) {
        const PositionKey& a = keys[i - 1];
        const PositionKey& b = keys[i];
        // Equal keys are neighbours after the sort, so a group of k gives k - 1 matching pairs.
        // Testing a alone for NaN is enough, because b has the same keys here.
        similar += a.x == b.x && a.y == b.y && a.z == b.z && a.isNumber() ? 1 : 0;
    }
    return similar;
}

uint64_t AdjacencyMesh::countDuplicateFaces() const {
    // Bucketed by the smallest index (a counting sort), each bucket sorted by the other two in
    // their cyclic order. Counted two places up: after the prefix sum offsets[b + 1] is bucket b's
    // fill position and, once filled, its end.
    std::vector<uint64_t> offsets(positions.size() + 2, 0);
    // Must select exactly the faces the filling loop below selects, since rest is sized from this
    // count. Null faces stay out because a repeated smallest index would leave the rotation
    // ambiguous.
    for (size_t f = 0; f < faces.size(); ++f)
        if (isValidFace(f) && !isNullFace(faces[f]))
            ++offsets[static_cast<size_t>(*std::min_element(faces[f].vertices, faces[f].vertices + 3)) + 2];
    for (size_t i = 1; i < offsets.size(); ++i)
        offsets[i] += offsets[i - 1];
    using Rest = std::array<int32_t, 2>;
    const std::unique_ptr<Rest[]> rest(new Rest[offsets.back()]);
    for (size_t f = 0; f < faces.size(); ++f) {
        if (!isValidFace(f) || isNullFace(faces[f]))
            continue;
        const int32_t* v = faces[f].vertices;
        const int first = static_cast<int>(std::min_element(v, v + 3) - v);
        // Starting at the smallest index makes rotations equal but keeps the winding: (0, 1, 2)
        // and (1, 2, 0) both store {1, 2} in bucket 0, while (0, 2, 1) stores {2, 1} and is no
        // duplicate.
        rest[offsets[static_cast<size_t>(v[first]) + 1]++] = {v[(first + 1) % 3], v[(first + 2) % 3]};
    }
    uint64_t duplicates = 0;
    // With 3 vertices and two faces in bucket 0, offsets is {0, 0, 2, 2, 2} before filling and {0,
    // 2, 2, 2, 2} after, so bucket 0 is the range 0 to 2 and the others are empty.
    for (size_t b = 0; b + 2 < offsets.size(); ++b) {
        Rest* begin = rest.get() + offsets[b];
        Rest* end = rest.get() + offsets[b + 1];
        std::sort(begin, end);
        for (auto i = begin; i != end && i + 1 != end; ++i)
            duplicates += *i == *(i + 1) ? 1 : 0;
    }
    return duplicates;
}

uint64_t AdjacencyMesh::countNullFaces() const {
    uint64_t count = 0;
    for (size_t f = 0; f < faces.size(); ++f)
        count += isValidFace(f) && isNullFace(faces[f]) ? 1 : 0;
    return count;
}

uint64_t AdjacencyMesh::countDegeneratedFaces() const {
    uint64_t count = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
        if (!isValidFace(f))
            continue;
        const int32_t* v = faces[f].vertices;
        const auto corner = [&](int k) {
            const vector3f& p = positions[static_cast<size_t>(v[k])];
            return vector3d{p.x, p.y, p.z};
        };
        // An area that is NaN fails the comparison, so a face with such a corner is not counted.
        count += std::abs(triangleArea(corner(0), corner(1), corner(2))) < 1e-30 ? 1 : 0;
    }
    return count;
}

AdjacencyMesh::EdgeCounts AdjacencyMesh::edgeStatistics() const {
    return edgeStatistics(FaceEdgeIndex(*this));
}

AdjacencyMesh::EdgeCounts AdjacencyMesh::edgeStatistics(const FaceEdgeIndex& index) const {
    EdgeCounts counts;
    // A face edge is numbered 3 * face + corner and runs from that corner to the next: number 5 is
    // face 1, from corner 2 back to corner 0. True when it runs from the higher vertex index to
    // the lower.
    const auto reversed = [this](uint32_t faceEdge) {
        const int32_t* v = faces[faceEdge / 3].vertices;
        return v[faceEdge % 3] > v[(faceEdge % 3 + 1) % 3];
    };
    index.forEachRun([&](int32_t, const FaceEdgeIndex::Entry* first, const FaceEdgeIndex::Entry* last) {
        const auto size = last - first;
        if (size == 1)
            ++counts.open;
        else if (size == 2 && reversed(first[0].faceEdge) == reversed(first[1].faceEdge))
            ++counts.flipped;
        else if (size >= 3)
            ++counts.multiple;
    });
    return counts;
}

uint64_t AdjacencyMesh::countComponents(std::vector<int32_t>& labels) const {
    labels.clear();
    // Tested before the index is built. The limit also keeps face numbers within the int32_t used
    // for labels; beyond it the result is 0 with empty labels.
    if (3 * static_cast<uint64_t>(faces.size()) > (uint64_t{1} << 31))
        return 0;
    return countComponents(FaceEdgeIndex(*this), labels);
}

uint64_t AdjacencyMesh::countComponents(const FaceEdgeIndex& index, std::vector<int32_t>& labels) const {
    labels.clear();
    if (3 * static_cast<uint64_t>(faces.size()) > (uint64_t{1} << 31))
        return 0;
    // Union-find in which the root is always the lowest face of its set.
    std::vector<int32_t> parent(faces.size());
    for (size_t f = 0; f < faces.size(); ++f)
        parent[f] = static_cast<int32_t>(f);
    const auto find = [&parent](int32_t f) {
        while (parent[static_cast<size_t>(f)] != f) {
            // Path halving: each step points a face at its grandparent, which shortens later
            // searches. A parent never has a higher number than its child, so the walk ends.
            parent[static_cast<size_t>(f)] = parent[static_cast<size_t>(parent[static_cast<size_t>(f)])];
            f = parent[static_cast<size_t>(f)];
        }
        return f;
    };
    index.forEachRun([&](int32_t, const FaceEdgeIndex::Entry* first, const FaceEdgeIndex::Entry* last) {
        const auto firstFace = static_cast<int32_t>(first->faceEdge / 3);
        for (const FaceEdgeIndex::Entry* e = first + 1; e != last; ++e) {
            const int32_t a = find(firstFace);
            const int32_t b = find(static_cast<int32_t>(e->faceEdge / 3));
            // Linking the higher root under the lower keeps the lowest face as root, which the
            // labelling below depends on.
            if (a < b)
                parent[static_cast<size_t>(b)] = a;
            else if (b < a)
                parent[static_cast<size_t>(a)] = b;
        }
    });
    labels.assign(faces.size(), -1);
    int32_t components = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
        if (!isValidFace(f))
            continue;
        const int32_t root = find(static_cast<int32_t>(f));
        // The root is the lowest face of its piece, so it has been labelled before any other
        // member asks for its label. Pieces are thus numbered from 0 in the order of their lowest
        // faces. Invalid faces keep -1.
        labels[f] = root == static_cast<int32_t>(f) ? components++ : labels[static_cast<size_t>(root)];
    }
    return static_cast<uint64_t>(components);
}

bool CmdMeshStatistics::accumulate(const AdjacencyMesh& mesh, ProgressCallback* progress) {
    if (progress) {
        progress->status("Accumulating mesh statistics...");
        progress->progress(0);
    }
    totalFaces = mesh.faces.size();
    totalVertices = mesh.positions.size();
    double seconds[8];
    auto start = std::chrono::steady_clock::now();
    const auto lap = [&start](double& s) {
        s = secondsSince(start);
        start = std::chrono::steady_clock::now();
    };
    outOfRangeIndices = mesh.countOutOfRangeIndices();
    lap(seconds[0]);
    freeVertices = mesh.countFreeVertices();
    lap(seconds[1]);
    similarVertices = mesh.countSimilarVertices();
    lap(seconds[2]);
    report(progress, 5);
    // Restarts the clock so that time spent in the progress callback is not charged to the next
    // count.
    start = std::chrono::steady_clock::now();
    duplicateFaces = mesh.countDuplicateFaces();
    lap(seconds[3]);
    report(progress, 10);
    start = std::chrono::steady_clock::now();
    zeroFaces = mesh.countNullFaces();
    lap(seconds[4]);
    degeneratedFaces = mesh.countDegeneratedFaces();
    lap(seconds[5]);
    // One index of the face edges serves the edge counts and the components.
    const FaceEdgeIndex index(mesh);
    const AdjacencyMesh::EdgeCounts edges = mesh.edgeStatistics(index);
    openEdges = edges.open;
    multipleEdges = edges.multiple;
    flippedNormals = edges.flipped;
    // This lap includes building the index, so the components' time covers only the union-find and
    // labelling.
    lap(seconds[6]);
    report(progress, 40);
    start = std::chrono::steady_clock::now();
    std::vector<int32_t> labels;
    connectedComponents = mesh.countComponents(index, labels);
    lap(seconds[7]);
    report(progress, 100);
    std::cout << "timings:"
              << " out_of_range: " << seconds[0] << " vertices_free: " << seconds[1]
              << " vertices_similar: " << seconds[2] << " faces_duplicate: " << seconds[3]
              << " faces_zero: " << seconds[4] << " faces_degenerate: " << seconds[5]
              << " edge_statistics: " << seconds[6] << " components: " << seconds[7] << std::endl;
    return true;
}

bool CmdMeshStatistics::run(ProgressCallback* progress) {
    if (!mesh_)
        return false;
    AdjacencyMesh working(mesh_->mesh());
    accumulate(working, progress);
    // Reached only when accumulate returns. If a progress report throws, flags_ keeps both the
    // size and the content of the previous run.
    flags_.resize(working.faces.size());
    working.findDefectiveFaces(flags_, false);
    return true;
}
