#pragma once

// The working mesh of edge-collapse decimation: arrays of fixed-size records, with each vertex's
// list of incident faces held in a record of its own, so that a collapse edits a few lists in
// place and nothing is rebuilt. Edge k of a face runs from corner k to corner (k + 1) mod 3. A
// list's faces are read side by side, where a chain threaded through the faces would wait on
// each face in turn. Every query that marks writes scratch marks, so one thread uses one mesh.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "numerics/matrix.h"

namespace decimation_memory {

// Asks for large pages over the whole 2 MiB pages inside [p, p + bytes): a hint, given before the
// first touch, whose failure is harmless.
void adviseLargePages(void* p, std::size_t bytes);

// A block of at least `bytes` on a cache line boundary, from operator new like the rest, with
// large pages asked for; freed by releaseLineAligned.
void* allocateLineAligned(std::size_t bytes);
void releaseLineAligned(void* p);

// For the large arrays read at random (records, quadrics, edges): large pages spare nearly every
// access its address translation miss, and the first touch most of its page faults. Records
// whose size divides a line then never straddle two.
template <class T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateLineAligned(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) { releaseLineAligned(p); }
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
    std::uint8_t mark = 0;
    std::uint8_t flags = 0;  // bit 0: alive
};

struct DecimationFace {
    std::uint32_t vertex[3] = {0, 0, 0};  // (p1 - p0) x (p2 - p0) points outwards
    std::uint8_t flags = 0;               // bit 0: alive
};

// The faces of one vertex, last first: the list runs from slot count - 1 down to slot 0, so that
// putting a face first appends it. A list longer than the record holds moves to a vector of its
// own for good (rare: valences stay near six). One cache line.
struct DecimationFaceList {
    static constexpr std::uint32_t kInline = 14;
    std::uint32_t count = 0;
    std::int32_t spill = -1;  // the vector holding a list grown past kInline, -1 for none
    std::uint32_t slot[kInline] = {};
};
static_assert(sizeof(DecimationFaceList) == 64, "one list record to a cache line");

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
    void initTopology(const std::function<void()>& heard = {});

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

    // The number of faces in v's list, and the faces in list order.
    std::uint32_t listSize(std::uint32_t v) const { return lists_[v].count; }
    std::vector<std::uint32_t> facesAround(std::uint32_t v) const;
    // Calls fn(face) for every face of v's list, in list order; fn leaves the lists alone.
    template <class Fn>
    void forEachFace(std::uint32_t v, Fn fn) const {
        const std::uint32_t* faces = listFaces(v);
        for (std::uint32_t i = lists_[v].count; i-- > 0;)
            fn(faces[i]);
    }
    // Hints that v's list record, or, once that is in, the faces it names, are read soon.
    void prefetchList(std::uint32_t v) const { __builtin_prefetch(&lists_[v]); }
    void prefetchFaces(std::uint32_t v) const {
        const std::uint32_t* faces = listFaces(v);
        for (std::uint32_t i = lists_[v].count; i-- > 0;)
            __builtin_prefetch(&faces_[faces[i]]);
    }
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
    const std::uint32_t* listFaces(std::uint32_t v) const {
        const DecimationFaceList& l = lists_[v];
        return l.spill < 0 ? l.slot : spills_[static_cast<std::size_t>(l.spill)].data();
    }
    // Takes the face out of the list of the vertex at its corner k, the others keeping their order.
    void unlink(std::uint32_t f, int k);
    // Puts the face first in v's list.
    void pushFront(std::uint32_t v, std::uint32_t f);
    // Empties v's list.
    void clearList(std::uint32_t v);
    void markedRing(std::uint32_t v, std::vector<std::uint32_t>& out);

    decimation_memory::LargePageVector<DecimationVertex> vertices_;
    decimation_memory::LargePageVector<DecimationFace> faces_;
    decimation_memory::LargePageVector<DecimationFaceList> lists_;
    // The lists grown past their records, and those of them free for reuse.
    std::vector<std::vector<std::uint32_t>> spills_;
    std::vector<std::int32_t> freeSpills_;
};
