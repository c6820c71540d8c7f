#pragma once

// The working mesh of edge-collapse decimation: two arrays of fixed-size records, with each
// vertex's list of incident faces threaded through the face records, so that a collapse relinks
// a few faces in place and nothing is rebuilt. Edge k of a face runs from corner k to corner
// (k + 1) mod 3; -1 ends a list. The lists are doubly linked, so that a collapse takes a face out
// of its third corner's list without walking it (those faces are cold). Every query writes
// scratch marks, so one thread uses one mesh.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "numerics/matrix.h"

namespace decimation_memory {

// Asks for large pages over the whole 2 MiB pages inside [p, p + bytes): a hint, given before the
// first touch, whose failure is harmless.
void adviseLargePages(void* p, std::size_t bytes);

// For the large arrays read at random (records, quadrics, edges): large pages spare nearly every
// access its address translation miss, and the first touch most of its page faults. Allocates
// through operator new like the rest.
template <class T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) {}
    T* allocate(std::size_t n) {
        void* p = ::operator new(n * sizeof(T));
        adviseLargePages(p, n * sizeof(T));
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { ::operator delete(p); }
    template <class U>
    bool operator==(const LargePageAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const LargePageAllocator<U>&) const {
        return false;
    }
};

template <class T>
using LargePageVector = std::vector<T, LargePageAllocator<T>>;

}  // namespace decimation_memory

struct DecimationVertex {
    float x = 0, y = 0, z = 0;
    std::uint8_t red = 0, green = 0, blue = 0;
    std::int32_t firstFace = 0;  // first face of the incident list, -1 for none
    std::uint8_t mark = 0;
    std::uint8_t flags = 0;  // bit 0: alive
};

struct DecimationFace {
    std::uint32_t vertex[3] = {0, 0, 0};   // (p1 - p0) x (p2 - p0) points outwards
    std::int32_t nextFace[3] = {0, 0, 0};  // next face in the list of the vertex at corner k
    std::int32_t prevFace[3] = {0, 0, 0};  // the face before in that list, -1 for the first
    std::uint8_t mark = 0;
    std::uint8_t flags = 0;  // bit 0: alive
};

// One prepared collapse of the edge (keep, remove) into keep.
struct CollapseRecord {
    std::uint32_t keep = 0;
    std::uint32_t remove = 0;
    float moveKeep[3] = {0, 0, 0};             // new position minus keep's position
    std::uint8_t recolourKeep[3] = {0, 0, 0};  // blended colour minus keep's colour, modulo 256
    std::int32_t keepOnlyCount = 0;            // leading entries of changedFaces that are keep's
    std::vector<std::uint32_t> changedFaces;   // faces of exactly one of the two: keep's, then remove's
    std::vector<std::uint32_t> removedFaces;   // faces of both, in keep's list order
};

class DecimationMesh {
public:
    // All-zero records; the caller writes positions, colours and face corners, then calls
    // initTopology once before anything else.
    DecimationMesh(std::uint32_t vertexCount, std::uint32_t faceCount);

    // Every record alive, incident lists built (each list runs from the highest face index down);
    // a face with a repeated corner is dead and in no list.
    void initTopology();

    std::uint32_t vertexCount() const { return static_cast<std::uint32_t>(vertices_.size()); }
    std::uint32_t faceCount() const { return static_cast<std::uint32_t>(faces_.size()); }
    DecimationVertex& vertex(std::uint32_t v) { return vertices_[v]; }
    const DecimationVertex& vertex(std::uint32_t v) const { return vertices_[v]; }
    DecimationFace& face(std::uint32_t f) { return faces_[f]; }
    const DecimationFace& face(std::uint32_t f) const { return faces_[f]; }
    bool vertexAlive(std::uint32_t v) const { return (vertices_[v].flags & 1) != 0; }
    bool faceAlive(std::uint32_t f) const { return (faces_[f].flags & 1) != 0; }
    void setVertexAlive(std::uint32_t v, bool alive);
    // 0, 1 or 2: the first corner of the face holding the vertex, 2 when neither of the others.
    static int corner(const DecimationFace& f, std::uint32_t v) {
        return f.vertex[0] == v ? 0 : (f.vertex[1] == v ? 1 : 2);
    }

    // The faces of v's list, in list order.
    std::vector<std::uint32_t> facesAround(std::uint32_t v) const;
    // The distinct vertices sharing a face with v, v excluded: by face in list order, then corner.
    void oneRing(std::uint32_t v, std::vector<std::uint32_t>& out);
    std::vector<std::uint32_t> oneRing(std::uint32_t v);
    // The one ring as oneRing gives it and, for each of its vertices, how many of v's faces hold
    // it and the first of them in list order: an edge with one face is on the border.
    void ringEdgeFaces(std::uint32_t v, std::vector<std::uint32_t>& ring,
                       std::vector<std::uint32_t>& faceCount, std::vector<std::uint32_t>& firstFace);
    // The faces holding both a and b, in a's list order.
    void edgeFaces(std::uint32_t a, std::uint32_t b, std::vector<std::uint32_t>& out);
    std::vector<std::uint32_t> edgeFaces(std::uint32_t a, std::uint32_t b);
    // The link condition on vertices: apart from the corners of the faces holding both, u and v
    // share no neighbour. An empty list of v always passes.
    bool canCollapse(std::uint32_t u, std::uint32_t v);
    // Prepares collapsing v into u, moving u to the position when one is given (3 floats) and
    // blending the colours by distance to it; without a position u stays as it is.
    void prepareCollapse(std::uint32_t u, std::uint32_t v, CollapseRecord& record, const float* position);
    // Performs a prepared collapse: the shared faces die, v's other faces move to u, v dies with
    // an empty list.
    void applyCollapse(const CollapseRecord& record);
    // Drops dead vertices, keeping the order of the others, and renumbers the alive faces'
    // corners. Dead faces keep their slots and their old corners.
    void compactVertices();

    // Half the length of (p1 - p0) x (p2 - p0), in double.
    double faceArea(std::uint32_t f) const;
    // (p1 - p0) x (p2 - p0) in double; normalised on request (zero below a length of 1e-20).
    vector3d faceNormal(std::uint32_t f, bool normalise) const;
    vector3d position(std::uint32_t v) const {
        return {double(vertices_[v].x), double(vertices_[v].y), double(vertices_[v].z)};
    }

private:
    // Calls fn(face) for every face of v's list, in list order.
    template <class Fn>
    void forEachFace(std::uint32_t v, Fn fn) const {
        for (std::int32_t f = vertices_[v].firstFace; f != -1;) {
            const DecimationFace& face = faces_[static_cast<std::uint32_t>(f)];
            fn(static_cast<std::uint32_t>(f));
            f = face.nextFace[corner(face, v)];
        }
    }
    // Takes the face out of the list of the vertex at its corner k.
    void unlink(std::uint32_t f, int k);
    // Puts the face, which holds v at corner k, first in v's list.
    void pushFront(std::uint32_t v, std::uint32_t f, int k);
    void markedRing(std::uint32_t v, std::vector<std::uint32_t>& out);

    decimation_memory::LargePageVector<DecimationVertex> vertices_;
    decimation_memory::LargePageVector<DecimationFace> faces_;
    // canCollapse's scratch: the corners of v's faces and of u's.
    std::vector<std::array<std::uint32_t, 3>> linkCorners_, keepCorners_;
};
