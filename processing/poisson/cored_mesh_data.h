#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// The output mesh of the iso-surface extraction: many threads append vertices and polygons
// through the locked appends, then the solver reads them back in order.

namespace poisson6 {

// A vertex of the extracted surface: position and the value stored with it (the sampling depth
// that trimming reads).
template <class Real>
struct PlyValueVertex {
    Real x = 0;
    Real y = 0;
    Real z = 0;
    Real value = 0;
};

// An iso-vertex with its index in the output mesh.
struct IndexedRoot {
    std::int32_t index = 0;
    PlyValueVertex<float> vertex;
};

// The process-wide locks of the locked appends: one shared by the vertex appends of every
// container, one by the polygon appends, so a vertex and a polygon can be added at once.
std::mutex& meshVertexLock();
std::mutex& meshPolygonLock();

// The container interface. Only the locked appends may run concurrently; everything else is
// used while no other thread touches the container. Not deleted through this interface.
template <class Vertex>
class CoredMeshData {
public:
    // Both read cursors back to the start.
    virtual void rewind() = 0;
    // Append a copy; return the new element's index.
    virtual int appendVertex(const Vertex& vertex) = 0;
    virtual int appendPolygon(const std::vector<int>& polygon) = 0;
    // The same under the process-wide vertex (polygon) lock; the vertex index returned is the
    // one the vertex got, whichever thread came first. An exception from the append releases the
    // lock and reaches the caller.
    virtual int appendVertexLocked(const Vertex& vertex) = 0;
    virtual int appendPolygonLocked(const std::vector<int>& polygon) = 0;
    // The next element into out and 1; 0 with out unchanged when all were read. Vertices and
    // polygons have cursors of their own.
    virtual int readVertex(Vertex& out) = 0;
    virtual int readPolygon(std::vector<int>& out) = 0;
    virtual int storedVertexCount() = 0;
    virtual int storedPolygonCount() = 0;

protected:
    ~CoredMeshData() = default;
};

// Gives the pages of [data, data + bytes) back to the system a piece of about pieceBytes at a time,
// between (may be empty) called before every piece but the first; the bytes read as zero after.
// The final free of a buffer of a hundred MB, all of it in the kernel, then has little left to do.
void releasePagesInPieces(void* data, std::size_t bytes, std::size_t pieceBytes,
                          const std::function<void()>& between);

// Vertices and polygons kept in memory, polygons as copies of any length.
template <class Vertex>
class CoredVectorMeshData final : public CoredMeshData<Vertex> {
public:
    void rewind() override {
        polygonCursor_ = 0;
        vertexCursor_ = 0;
    }
    int appendVertex(const Vertex& vertex) override {
        vertices_.push_back(vertex);
        return static_cast<int>(vertices_.size()) - 1;
    }
    int appendPolygon(const std::vector<int>& polygon) override {
        polygons_.push_back(polygon);
        return static_cast<int>(polygons_.size()) - 1;
    }
    int appendVertexLocked(const Vertex& vertex) override {
        std::lock_guard<std::mutex> lock(meshVertexLock());
        const int index = static_cast<int>(vertices_.size());
        vertices_.push_back(vertex);
        return index;
    }
    int appendPolygonLocked(const std::vector<int>& polygon) override {
        std::lock_guard<std::mutex> lock(meshPolygonLock());
        const int index = static_cast<int>(polygons_.size());
        polygons_.push_back(polygon);
        return index;
    }
    int readVertex(Vertex& out) override {
        if (vertexCursor_ >= static_cast<int>(vertices_.size())) {
            return 0;
        }
        out = vertices_[vertexCursor_++];
        return 1;
    }
    int readPolygon(std::vector<int>& out) override {
        if (polygonCursor_ >= static_cast<int>(polygons_.size())) {
            return 0;
        }
        out = polygons_[polygonCursor_++];
        return 1;
    }
    int storedVertexCount() override { return static_cast<int>(vertices_.size()); }
    int storedPolygonCount() override { return static_cast<int>(polygons_.size()); }
    // Frees what is stored, heard (may be empty) called after every itemsPerReport polygons: the
    // polygons of a mesh of millions of faces are as many allocations, a large part of a second.
    void release(const std::function<void()>& heard, std::size_t itemsPerReport) {
        const std::size_t stride = std::max<std::size_t>(itemsPerReport, 1);
        while (!polygons_.empty()) {
            polygons_.resize(polygons_.size() - std::min(polygons_.size(), stride));
            if (heard) {
                heard();
            }
        }
        // Their two buffers, a hundred MB and more, are given back a piece at a time too.
        releasePagesInPieces(polygons_.data(), polygons_.capacity() * sizeof(std::vector<int>),
                             stride * sizeof(std::vector<int>), heard);
        std::vector<std::vector<int>>().swap(polygons_);
        if (heard) {
            heard();
        }
        releasePagesInPieces(vertices_.data(), vertices_.capacity() * sizeof(Vertex), stride * sizeof(Vertex),
                             heard);
        std::vector<Vertex>().swap(vertices_);
        rewind();
    }

private:
    std::vector<Vertex> vertices_;
    std::vector<std::vector<int>> polygons_;
    std::int32_t polygonCursor_ = 0;
    std::int32_t vertexCursor_ = 0;
};

}  // namespace poisson6
