#pragma once

// Quadric-error edge-collapse simplification of a DecimationMesh (Garland and Heckbert, "Surface
// simplification using quadric error metrics", 1997). Every vertex carries the area-weighted sum
// of the squared distances to the planes of its faces, plus heavy planes through open border
// edges that hold the border in place; an edge costs the summed quadric at the best merged
// position. Candidates wait in a binary min-heap and go stale through per-vertex stamps instead
// of being removed. The run is cut into time slices so that a caller can report progress and
// cancel between them; the slices do not change the result.

#include <cstdint>
#include <memory>
#include <vector>

#include "numerics/matrix.h"
#include "processing/texture/decimation/decimation_mesh.h"

// The symmetric 4 x 4 form of a sum of squared plane distances.
struct ErrorQuadric {
    double xx = 0, xy = 0, xz = 0, xd = 0, yy = 0, yz = 0, yd = 0, zz = 0, zd = 0, dd = 0;

    ErrorQuadric() = default;
    // The squared distance to the plane a x + b y + c z + d = 0 (for a unit normal).
    ErrorQuadric(double a, double b, double c, double d);
    void add(const ErrorQuadric& q);
    void scale(double s);
    double evaluate(double x, double y, double z) const;
    double evaluate(const vector3d& p) const { return evaluate(p.x, p.y, p.z); }
    // The minimum of the form; false when its 3 x 3 part has |det| below 1e-12.
    bool solveOptimal(float point[3]) const;
    // The minimum on the segment from p0 to p1; false when the form is flat along it.
    bool bestOnSegment(const vector3d& p0, const vector3d& p1, vector3d& point) const;
};

struct CollapseCandidate {
    std::uint32_t keep = 0;
    std::uint32_t remove = 0;
    std::int32_t stamp = 0;  // the collapse counter when the cost was computed
    float cost = 0;
};

// A binary min-heap on cost (children of h at 2h + 1 and 2h + 2). Its moves are fixed, because
// they decide the order of equal costs and with it the simplified mesh. The entries are laid out
// so that the two children and the four grandchildren of an entry each share one cache line.
class CandidateHeap {
public:
    CandidateHeap() = default;
    CandidateHeap(const CandidateHeap&) = delete;
    CandidateHeap& operator=(const CandidateHeap&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void reserve(std::size_t n) {
        if (n > capacity_)
            grow(n);
    }
    // The candidate at heap position i (0 is the root).
    const CollapseCandidate& at(std::size_t i) const { return entries_[i]; }
    const CollapseCandidate& top() const { return entries_[0]; }

    // Appends and moves up while the parent's cost is strictly greater.
    void push(const CollapseCandidate& c);
    // Takes out the root of a non-empty heap: its hole moves down to a leaf through the cheaper
    // child (the right one unless it costs more than the left), then the last entry fills the
    // hole and moves up.
    CollapseCandidate pop();
    // Appends without keeping heap order; makeHeap restores it.
    void append(const CollapseCandidate& c);
    // Overwrites position i with the last entry and drops the last position.
    void replaceWithLast(std::size_t i) { entries_[i] = entries_[--size_]; }
    // Heap order from any order: each entry with children, last to first, is lifted out, its hole
    // moves down to a leaf as in pop, and it moves up again, never above where it was lifted from.
    void makeHeap();

private:
    void grow(std::size_t capacity);
    void siftHoleDownAndPlace(std::size_t hole, std::size_t top, std::size_t length,
                              const CollapseCandidate& c);

    std::unique_ptr<unsigned char[]> storage_;
    CollapseCandidate* entries_ = nullptr;  // heap position 0, one entry short of a line boundary
    std::size_t size_ = 0, capacity_ = 0;
};

class QuadricSimplifier {
public:
    // Works on the mesh, which must outlive it and be past initTopology. Counts its alive faces.
    explicit QuadricSimplifier(DecimationMesh& mesh);

    // Weight of the border planes, applied with the squared edge length; 0 disables them.
    double boundaryWeight = 1000.0;

    // Computes the quadrics and fills the heap with every edge, the lower index kept. Once.
    void setup();
    // Collapses edges, cheapest first, until at most `target` faces are alive (true), no
    // candidate is left (false: the mesh keeps the collapses made and is valid), or, for a
    // non-zero budget, more than `budgetSeconds` of wall-clock time have passed after a collapse
    // (true). Repeated calls continue one simplification.
    bool run(std::uint32_t target, float budgetSeconds);
    std::int32_t aliveFaces() const { return aliveFaces_; }

    // The cost and merged position of collapsing v into u.
    double collapseCost(std::uint32_t u, std::uint32_t v, float position[3]) const;
    const ErrorQuadric& quadric(std::uint32_t v) const { return quadrics_[v]; }
    const CandidateHeap& heap() const { return heap_; }

private:
    bool isCurrent(const CollapseCandidate& c) const;
    void collapse(const CollapseRecord& record);
    void purgeHeap();

    DecimationMesh& mesh_;
    std::vector<ErrorQuadric> quadrics_;
    std::int32_t aliveFaces_ = 0;
    CandidateHeap heap_;
    std::vector<std::uint32_t> ring_;
    CollapseRecord record_;
    std::int32_t counter_ = 0;
    std::int32_t heapLimit_ = 0;
};
