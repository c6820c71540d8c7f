#include "processing/mesh/face_edge_index.h"

#include <algorithm>
#include <stdexcept>

FaceEdgeIndex::FaceEdgeIndex(const AdjacencyMesh& mesh) {
    const size_t faceCount = mesh.faces.size();
    if (faceCount > UINT32_MAX / 3)
        throw std::length_error("mesh has too many faces");
    // Counted two places up, so that after the prefix sum offsets_[lower + 1] is the fill position
    // of bucket lower and, once filled, its end: no second array of positions.
    offsets_.assign(mesh.positions.size() + 2, 0);
    size_t total = 0;
    for (size_t f = 0; f < faceCount; ++f) {
        if (!mesh.isValidFace(f))
            continue;
        const int32_t* v = mesh.faces[f].vertices;
        for (int k = 0; k < 3; ++k)
            ++offsets_[static_cast<size_t>(std::min(v[k], v[(k + 1) % 3])) + 2];
        total += 3;
    }
    for (size_t i = 1; i < offsets_.size(); ++i)
        offsets_[i] += offsets_[i - 1];
    entries_.reset(new Entry[total]);
    for (size_t f = 0; f < faceCount; ++f) {
        if (!mesh.isValidFace(f))
            continue;
        const int32_t* v = mesh.faces[f].vertices;
        for (int k = 0; k < 3; ++k) {
            const int32_t a = v[k], b = v[(k + 1) % 3];
            entries_[offsets_[static_cast<size_t>(std::min(a, b)) + 1]++] =
                Entry{std::max(a, b), static_cast<uint32_t>(3 * f + static_cast<size_t>(k))};
        }
    }
    offsets_.pop_back();
    // Buckets hold the edges of one vertex, a handful on most meshes: insertion sort, which keeps
    // face order within equal pairs, with a stable sort for the rare large fan.
    const auto byHigher = [](const Entry& a, const Entry& b) { return a.higher < b.higher; };
    for (size_t lower = 0; lower + 1 < offsets_.size(); ++lower) {
        Entry* begin = entries_.get() + offsets_[lower];
        Entry* end = entries_.get() + offsets_[lower + 1];
        if (end - begin > 32) {
            std::stable_sort(begin, end, byHigher);
            continue;
        }
        for (Entry* i = begin + (begin != end ? 1 : 0); i < end; ++i) {
            const Entry moving = *i;
            Entry* j = i;
            for (; j != begin && moving.higher < (j - 1)->higher; --j)
                *j = *(j - 1);
            *j = moving;
        }
    }
}
