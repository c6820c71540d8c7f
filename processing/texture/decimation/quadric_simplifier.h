#pragma once

// Quadric-error edge-collapse simplification of a DecimationMesh (Garland and Heckbert, "Surface
// simplification using quadric error metrics", 1997). Every vertex carries the area-weighted sum
// of the squared distances to the planes of its faces, plus heavy planes through open border
// edges that hold the border in place; an edge costs the summed quadric at the best merged
// position. Every edge has a number, kept in the three edge slots of each face that holds it; a
// collapse merges the numbers of the edges that become one and requeues the kept vertex's edges
// in place. The run is cut into time slices so that a caller can report progress and
// cancel between them; the slices do not change the result.

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "numerics/matrix.h"
#include "processing/texture/decimation/decimation_mesh.h"

// The symmetric 4 x 4 form of a sum of squared plane distances.
struct ErrorQuadric {
    double xx = 0, xy = 0, xz = 0, xd = 0, yy = 0, yz = 0, yd = 0, zz = 0, zd = 0, dd = 0;

    ErrorQuadric() = default;
    // The squared distance to the plane a x + b y + c z + d = 0 (for a unit normal).
    ErrorQuadric(double a, double b, double c, double d)
        : xx(a * a),
          xy(a * b),
          xz(a * c),
          xd(a * d),
          yy(b * b),
          yz(b * c),
          yd(b * d),
          zz(c * c),
          zd(c * d),
          dd(d * d) {}
    void add(const ErrorQuadric& q) {
        xx += q.xx, xy += q.xy, xz += q.xz, xd += q.xd, yy += q.yy;
        yz += q.yz, yd += q.yd, zz += q.zz, zd += q.zd, dd += q.dd;
    }
    void scale(double s) {
        xx *= s, xy *= s, xz *= s, xd *= s, yy *= s;
        yz *= s, yd *= s, zz *= s, zd *= s, dd *= s;
    }
    double evaluate(double x, double y, double z) const;
    double evaluate(const vector3d& p) const { return evaluate(p.x, p.y, p.z); }
    // The minimum of the form; false when its 3 x 3 part has |det| below 1e-12.
    bool solveOptimal(float point[3]) const;
    // The minimum on the segment from p0 to p1; false when the form is flat along it.
    bool bestOnSegment(const vector3d& p0, const vector3d& p1, vector3d& point) const;
};

// The order in which candidates collapse: by cost, then by a scrambling of the edge number that
// is one to one (equal costs, as on flat parts, then come in no sweep across the numbering). A
// strict total order: the simplified mesh does not depend on how the heap is laid out.

// The cost as an unsigned number that orders like the float, negative values included.
inline std::uint32_t costOrder(float cost) {
    std::uint32_t bits;
    std::memcpy(&bits, &cost, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}
// The scrambling of edge numbers (the finaliser of MurmurHash3) and its inverse.
inline std::uint32_t scrambleEdge(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}
inline std::uint32_t unscrambleEdge(std::uint32_t h) {
    // Each step undone in reverse order: the multipliers' inverses modulo 2^32, and x ^= x >> 13
    // undone by x ^= (x >> 13) ^ (x >> 26).
    h ^= h >> 16;
    h *= 0x7ED1B41Du;
    h ^= (h >> 13) ^ (h >> 26);
    h *= 0xA5CB9243u;
    h ^= h >> 16;
    return h;
}

// An addressable min-heap of edges by (cost order, scrambled number), packed in one 64-bit word
// each, eight children to an entry (8 h + 1 to 8 h + 8, which share one cache line). It keeps
// every edge's position, so that an edge can move or leave in place: the heap holds at most one
// entry per edge.
class EdgeHeap {
public:
    EdgeHeap() = default;
    EdgeHeap(const EdgeHeap&) = delete;
    EdgeHeap& operator=(const EdgeHeap&) = delete;

    // Empty, for edges 0 to edgeCount - 1.
    void reset(std::uint32_t edgeCount);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool queued(std::uint32_t edge) const { return position_[edge] >= 0; }
    // The first edge of a non-empty heap.
    std::uint32_t top() const { return unscrambleEdge(static_cast<std::uint32_t>(entries_[0])); }
    // The cost order of a queued edge.
    std::uint32_t cost(std::uint32_t edge) const {
        return static_cast<std::uint32_t>(entries_[static_cast<std::size_t>(position_[edge])] >> 32);
    }
    // Hints that the edge's position, then its entry, are read soon.
    void prefetchPosition(std::uint32_t edge) const { __builtin_prefetch(&position_[edge]); }
    // The line of its children too: a raised cost, the usual change, compares them at once.
    void prefetchEntry(std::uint32_t edge) const {
        const std::int32_t at = position_[edge];
        if (at >= 0) {
            __builtin_prefetch(entries_ + at);
            const std::size_t first = 8 * std::size_t(at) + 1;
            if (first < size_)
                __builtin_prefetch(entries_ + first);
        }
    }
    // Queues an edge not queued.
    void push(std::uint32_t edge, std::uint32_t cost);
    // Moves a queued edge to another cost.
    void change(std::uint32_t edge, std::uint32_t cost);
    // Takes the edge out; nothing when it is not queued.
    void remove(std::uint32_t edge);
    // Takes out the top of a non-empty heap.
    void pop();
    // Queues without keeping heap order, for an edge not queued; build restores it.
    void append(std::uint32_t edge, std::uint32_t cost);
    void build();

private:
    static std::uint64_t entry(std::uint32_t edge, std::uint32_t cost) {
        return (std::uint64_t(cost) << 32) | scrambleEdge(edge);
    }
    void siftUp(std::size_t i, std::uint64_t e);
    void siftDown(std::size_t i, std::uint64_t e);
    void place(std::size_t i, std::uint64_t e) {
        entries_[i] = e;
        position_[unscrambleEdge(static_cast<std::uint32_t>(e))] = static_cast<std::int32_t>(i);
    }

    std::unique_ptr<unsigned char[]> storage_;
    std::uint64_t* entries_ = nullptr;  // position 1 on a line boundary
    std::size_t size_ = 0;
    decimation_memory::LargePageVector<std::int32_t> position_;  // -1 for an edge not queued
};

class QuadricSimplifier {
public:
    // Works on the mesh, which must outlive it and be past initTopology. Counts its alive faces.
    explicit QuadricSimplifier(DecimationMesh& mesh);

    // Weight of the border planes, applied with the squared edge length; 0 disables them.
    double boundaryWeight = 1000.0;

    // Computes the quadrics and fills the heap with every edge, the lower index kept. Once.
    // heard (may be empty) is called every setupItemsPerBeat vertices, faces or edges of its
    // passes (seconds on millions of faces), where a cancel may be thrown.
    void setup(const std::function<void()>& heard = {});
    static constexpr std::uint32_t setupItemsPerBeat = std::uint32_t(1) << 16;
    // Collapses edges, cheapest first, until at most `target` faces are alive (true), no
    // candidate is left (false: the mesh keeps the collapses made and is valid), or, for a
    // non-zero budget, more than `budgetSeconds` of wall-clock time have passed after a collapse
    // (true; the clock is read after the first collapse of a call and after every sixteenth).
    // Repeated calls continue one simplification.
    bool run(std::uint32_t target, float budgetSeconds);
    std::int32_t aliveFaces() const { return aliveFaces_; }

    // The cost and merged position of collapsing v into u.
    double collapseCost(std::uint32_t u, std::uint32_t v, float position[3]) const;
    // The costs of collapsing remove[i * removeStride] into keep[i * keepStride] for i below n, to
    // the bit as collapseCost gives them.
    void collapseCosts(const std::uint32_t* keep, std::size_t keepStride, const std::uint32_t* remove,
                       std::size_t removeStride, std::size_t n, double* cost) const;
    const ErrorQuadric& quadric(std::uint32_t v) const { return quadrics_[v].q; }
    const EdgeHeap& heap() const { return heap_; }

private:
    struct EdgeEnds {
        std::uint32_t keep, remove;
    };
    void collapse(const CollapseRecord& record);
    // Queues an edge at its new cost order, or moves it there.
    void requeue(std::uint32_t edge, std::uint32_t cost);

    DecimationMesh& mesh_;
    // A vertex's quadric with a copy of its position: a cost reads both, from two lines.
    struct VertexQuadric {
        ErrorQuadric q;
        float x = 0, y = 0, z = 0, unused = 0;
        vector3d position() const { return {double(x), double(y), double(z)}; }
    };
    static_assert(sizeof(VertexQuadric) == 96, "a quadric and a position in three half lines");
    decimation_memory::LargePageVector<VertexQuadric> quadrics_;
    std::int32_t aliveFaces_ = 0;
    EdgeHeap heap_;
    decimation_memory::LargePageVector<EdgeEnds> edges_;
    // The edge numbers of each face: slot k for the edge from corner k to corner (k + 1) mod 3.
    decimation_memory::LargePageVector<std::array<std::uint32_t, 3>> faceEdges_;
    // A collapse's scratch: the kept vertex's ring, its edges' numbers, new costs and their
    // orders and, for a long ring, each ring vertex's index in it (-1 elsewhere).
    std::vector<std::uint32_t> ring_, ringEdges_, ringCosts_;
    std::vector<std::int32_t> ringIndex_;
    std::vector<double> ringCostValues_;
    // The edges that leave the heap after a collapse.
    std::vector<std::uint32_t> leaving_;
    CollapseRecord record_;
    // The likely next candidate, whose reads a collapse asks for ahead.
    EdgeEnds next_{0, 0};
    bool hasNext_ = false;
};
