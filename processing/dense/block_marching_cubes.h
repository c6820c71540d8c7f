#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

// One grid node of a block: its colour and field value (emptyValue when it has none).
struct SurfaceGridCell {
    uint8_t colour[3] = {0, 0, 0};
    float value = 0;
};

// Extracts the zero level of a scalar field sampled on a large regular grid one block of nodes at
// a time. Adjacent blocks share their boundary layer of nodes; vertices are keyed by the global
// grid edge they lie on, so a boundary vertex is made once and the result is one connected indexed
// mesh. Corners below 0 are inside; triangles face from the inside out. Cubes touching a node
// without value produce nothing. Single-threaded.
class BlockMarchingCubes {
public:
    struct Vertex {
        float position[3];
        uint8_t colour[3];
    };
    struct Triangle {
        int32_t vertices[3];
    };

    // The cut edges of each case as bits of the edge codes 4·axis + 2·b + a, and up to five
    // triangles per case as triples of edge codes ended by -1. Case bit c is set when corner c,
    // at offset (c & 1, (c >> 1) & 1, (c >> 2) & 1), is negative.
    static const uint32_t* edgeTable();
    static const int32_t (*triangleTable())[16];

    void setGrid(const float origin[3], const float cellSize[3], const int32_t nodeCounts[3]);
    void setEmptyValue(float value) { emptyValue_ = value; }

    // The triangles of the cubes of one block of counts[0] × counts[1] × counts[2] nodes (x
    // fastest) at global node offset `offset`; the block must lie inside the global grid.
    void processBlock(const SurfaceGridCell* cells, const int32_t offset[3], const int32_t counts[3]);

    const std::vector<Vertex>& vertices() const { return vertices_; }
    const std::vector<Triangle>& triangles() const { return triangles_; }

private:
    const SurfaceGridCell& cell(int64_t x, int64_t y, int64_t z) const;
    void processCube(int32_t x, int32_t y, int32_t z);
    int32_t edgeVertex(int32_t x, int32_t y, int32_t z, int axis);

    float origin_[3] = {0, 0, 0};
    float cellSize_[3] = {1, 1, 1};
    int32_t nodeCounts_[3] = {0, 0, 0};
    float emptyValue_ = 0;
    std::unordered_map<int64_t, int32_t> edgeMap_;
    const SurfaceGridCell* cells_ = nullptr;
    int32_t offset_[3] = {0, 0, 0};
    int32_t counts_[3] = {0, 0, 0};
    float isoValue_ = 0;
    std::vector<Vertex> vertices_;
    std::vector<Triangle> triangles_;
};
