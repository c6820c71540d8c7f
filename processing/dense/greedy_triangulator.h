#pragma once

// Greedy approximation of a regular height grid by a triangulation whose vertices are grid
// cells. It starts from two triangles over the four corner cells and inserts, one at a time, the
// cell where the current surface is worst: every face keeps its own worst cell as candidate,
// the candidates wait in a max-heap keyed by their error, and each insertion splits the face
// that holds the cell, restores the Delaunay property and rescans the faces around the new
// vertex (Garland and Heckbert, "Fast polygonal approximation of terrains and height fields",
// 1995).

#include <cstdint>
#include <memory>
#include <vector>

#include "processing/dense/handle_heap.h"

class GreedyTriangulator {
public:
    struct Face;
    struct Neighbour {
        Face* face = nullptr;  // null on the outer border
        int edge = 0;          // the slot of the same edge in that face
    };
    // Vertices counter-clockwise ((P1 - P0) x (P2 - P0) > 0); edge k runs from vertex k to
    // vertex (k + 1) % 3.
    // The heap handle comes first, so a face is found from the handle the heap returns.
    struct Face {
        std::int32_t queuePosition = HandleHeap::kNotQueued;
        std::int32_t x[3], y[3];
        Neighbour neighbour[3];
        std::int32_t candidateX = 0, candidateY = 0;  // valid while queued
        Face* next = nullptr;
    };

    // Over columns x rows heights (row-major, at least 2 x 2), read in place at every scan and
    // never written: the owner may change heights between insertions and faces scanned later
    // rate the new heights. The grid must outlive the triangulator.
    GreedyTriangulator(const float* heights, std::uint64_t columns, std::uint64_t rows);
    GreedyTriangulator(const GreedyTriangulator&) = delete;
    GreedyTriangulator& operator=(const GreedyTriangulator&) = delete;

    // The largest candidate error, 0 when no face has a candidate.
    double maxError() const { return queue_.topKey(); }
    // Inserts the candidate of the worst face; false when no face has a candidate.
    bool insertNext();
    // Inserts a cell, locating it from the hint face (from head() when null). A used cell is
    // ignored; a cell that cannot be located or coincides with a vertex is marked used and
    // counted but not inserted.
    void insertPoint(std::int32_t column, std::int32_t row, Face* hint);

    std::int64_t insertedCount() const { return insertedCount_; }
    const std::vector<std::uint8_t>& used() const { return used_; }
    // The most recently created face; all faces follow through next.
    const Face* head() const { return head_; }

private:
    Face* newFace();
    void scan(Face* face);
    Face* locate(std::int32_t x, std::int32_t y, Face* start, int& edge) const;
    void splitFace(Face* f, std::int32_t x, std::int32_t y);
    Face* splitEdge(Face* f, int e, std::int32_t x, std::int32_t y);
    void restoreAndRescan(Face* start, std::int32_t x, std::int32_t y);
    float height(std::int32_t x, std::int32_t y) const {
        return heights_[static_cast<std::uint64_t>(y) * columns_ + static_cast<std::uint64_t>(x)];
    }

    std::vector<std::uint8_t> used_;
    std::uint64_t columns_, rows_;
    Face* head_ = nullptr;
    HandleHeap queue_{128};
    std::int64_t insertedCount_ = 0;
    const float* heights_;
    std::vector<std::unique_ptr<Face[]>> blocks_;
    std::size_t blockUsed_ = 0;
};
