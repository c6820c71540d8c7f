// The edges of a working copy's valid faces grouped by the two vertices they join; the sort under
// the adjacency and the edge and component statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "processing/mesh/adjacency_mesh.h"

class FaceEdgeIndex {
public:
    // One face edge: the larger of its two vertex indices and its number 3 x face + edge.
    struct Entry {
        int32_t higher;
        uint32_t faceEdge;
    };

    // A counting sort by the smaller vertex index, then each bucket by the larger one, keeping face
    // order: linear in the faces and vertices. Throws std::length_error when 3 x the face count
    // does not fit 32 bits.
    explicit FaceEdgeIndex(const AdjacencyMesh& mesh);

    // Calls run(lower, first, last) for every run of entries on one vertex pair (lower, higher),
    // in ascending (lower, higher); a run lists its face edges in ascending number.
    template <class Run>
    void forEachRun(Run run) const {
        const size_t buckets = offsets_.empty() ? 0 : offsets_.size() - 1;
        for (size_t lower = 0; lower < buckets; ++lower) {
            const Entry* begin = entries_.get() + offsets_[lower];
            const Entry* end = entries_.get() + offsets_[lower + 1];
            while (begin != end) {
                const Entry* last = begin + 1;
                while (last != end && last->higher == begin->higher)
                    ++last;
                run(static_cast<int32_t>(lower), begin, last);
                begin = last;
            }
        }
    }

private:
    std::vector<uint64_t> offsets_;
    // Every entry is written before it is read: no zeroing of arrays of many millions.
    std::unique_ptr<Entry[]> entries_;
};
