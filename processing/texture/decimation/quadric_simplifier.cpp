#include "processing/texture/decimation/quadric_simplifier.h"

#include <chrono>
#include <cmath>
#include <memory>

#include <sys/mman.h>

#include "foundation/elapsed.h"

// ---- ErrorQuadric ----

ErrorQuadric::ErrorQuadric(double a, double b, double c, double d)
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

void ErrorQuadric::add(const ErrorQuadric& q) {
    xx += q.xx, xy += q.xy, xz += q.xz, xd += q.xd, yy += q.yy;
    yz += q.yz, yd += q.yd, zz += q.zz, zd += q.zd, dd += q.dd;
}

void ErrorQuadric::scale(double s) {
    xx *= s, xy *= s, xz *= s, xd *= s, yy *= s;
    yz *= s, yd *= s, zz *= s, zd *= s, dd *= s;
}

double ErrorQuadric::evaluate(double x, double y, double z) const {
    return xx * x * x + 2 * xy * x * y + 2 * xz * x * z + 2 * xd * x + yy * y * y + 2 * yz * y * z +
           2 * yd * y + zz * z * z + 2 * zd * z + dd;
}

bool ErrorQuadric::solveOptimal(float point[3]) const {
    const double det = xx * (yy * zz - yz * yz) - xy * (xy * zz - yz * xz) + xz * (xy * yz - yy * xz);
    if (std::fabs(det) < 1e-12)
        return false;
    matrix3d A;
    A(0, 0) = xx, A(0, 1) = xy, A(0, 2) = xz;
    A(1, 0) = xy, A(1, 1) = yy, A(1, 2) = yz;
    A(2, 0) = xz, A(2, 1) = yz, A(2, 2) = zz;
    const matrix3d inverse = invertMatrix3x3(A);
    const double b[3] = {xd, yd, zd};
    for (int r = 0; r < 3; ++r)
        point[r] = static_cast<float>(-(inverse(r, 0) * b[0] + inverse(r, 1) * b[1] + inverse(r, 2) * b[2]));
    return true;
}

bool ErrorQuadric::bestOnSegment(const vector3d& p0, const vector3d& p1, vector3d& point) const {
    const vector3d d = p1 - p0;
    const vector3d Ad(xx * d.x + xy * d.y + xz * d.z, xy * d.x + yy * d.y + yz * d.z,
                      xz * d.x + yz * d.y + zz * d.z);
    const double s = 2 * dot(d, Ad);
    if (std::fabs(s) < 1e-12)
        return false;
    const vector3d b(xd, yd, zd);
    double t = -2 * (dot(b, d) + dot(p0, Ad)) / s;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    point = p0 + t * d;
    return true;
}

// ---- CandidateHeap ----

namespace decimation_memory {

void adviseLargePages(void* p, std::size_t bytes) {
    constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kLargePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint: failure is harmless
}

}  // namespace decimation_memory

namespace candidate_heap {
// The walk down asks for the sixteen descendants four levels below the hole (four lines): by the
// time it gets there they have come in from memory.
constexpr std::size_t kAheadGroup = 16;
constexpr std::size_t kPerLine = 64 / sizeof(CollapseCandidate);
}  // namespace candidate_heap

void CandidateHeap::grow(std::size_t capacity) {
    constexpr std::size_t kLine = 64, kSize = sizeof(CollapseCandidate);
    const std::size_t bytes = (capacity + kLine / kSize) * kSize + kLine;
    std::unique_ptr<unsigned char[]> storage(new unsigned char[bytes]);
    // The walk down lands on a new page at nearly every level below the cached top: large pages
    // spare it most of the address translation misses. Asked for before the first touch.
    decimation_memory::adviseLargePages(storage.get(), bytes);
    // Position 0 one entry below a line boundary puts every pair of siblings and every group of
    // four cousins in one line.
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(storage.get());
    const std::size_t offset = (kLine - kSize - address % kLine + kLine) % kLine;
    CollapseCandidate* entries = reinterpret_cast<CollapseCandidate*>(storage.get() + offset);
    std::uninitialized_value_construct_n(entries, capacity);
    for (std::size_t i = 0; i < size_; ++i)
        entries[i] = entries_[i];
    storage_ = std::move(storage);
    entries_ = entries;
    capacity_ = capacity;
}

void CandidateHeap::append(const CollapseCandidate& c) {
    if (size_ == capacity_)
        grow(capacity_ < 16 ? 16 : 2 * capacity_);
    entries_[size_++] = c;
}

void CandidateHeap::push(const CollapseCandidate& c) {
    if (size_ == capacity_)
        grow(capacity_ < 16 ? 16 : 2 * capacity_);
    std::size_t hole = size_++;
    while (hole > 0) {
        const std::size_t parent = (hole - 1) / 2;
        if (!(entries_[parent].cost > c.cost))
            break;
        entries_[hole] = entries_[parent];
        hole = parent;
    }
    entries_[hole] = c;
}

// The hole at `hole` moves down to a leaf of the first `length` entries through the cheaper
// child, then c fills it and moves up, never above `top`.
void CandidateHeap::siftHoleDownAndPlace(std::size_t hole, std::size_t top, std::size_t length,
                                         const CollapseCandidate& c) {
    CollapseCandidate* entries = entries_;
    for (;;) {
        const std::size_t left = 2 * hole + 1;
        if (left + 1 >= length) {
            if (left < length) {
                entries[hole] = entries[left];
                hole = left;
            }
            break;
        }
        // Below the cached top levels the walk waits on memory. Prefetching changes no move.
        using candidate_heap::kAheadGroup;
        const std::size_t ahead = (hole + 1) * kAheadGroup - 1;
        if (ahead < length)
            for (std::size_t line = 0; line < kAheadGroup; line += candidate_heap::kPerLine)
                __builtin_prefetch(entries + ahead + line);
        // A branch, not a select: the walk runs ahead along the guessed child, and a right guess
        // starts the next loads early.
        std::size_t child = left + 1;
        if (entries[child].cost > entries[left].cost)
            child = left;
        entries[hole] = entries[child];
        hole = child;
    }
    while (hole > top) {
        const std::size_t parent = (hole - 1) / 2;
        if (!(entries[parent].cost > c.cost))
            break;
        entries[hole] = entries[parent];
        hole = parent;
    }
    entries[hole] = c;
}

CollapseCandidate CandidateHeap::pop() {
    const CollapseCandidate root = entries_[0];
    const CollapseCandidate last = entries_[--size_];
    if (size_ != 0)
        siftHoleDownAndPlace(0, 0, size_, last);
    return root;
}

void CandidateHeap::makeHeap() {
    const std::size_t n = size_;
    if (n < 2)
        return;
    for (std::size_t i = (n - 2) / 2 + 1; i-- > 0;) {
        const CollapseCandidate lifted = entries_[i];
        siftHoleDownAndPlace(i, i, n, lifted);
    }
}

// ---- QuadricSimplifier ----

namespace quadric_prefetch {

// Hints that the quadric of v (two cache lines) is read soon.
inline void quadric(const std::vector<ErrorQuadric>& quadrics, std::uint32_t v) {
    const char* p = reinterpret_cast<const char*>(quadrics.data() + v);
    __builtin_prefetch(p);
    __builtin_prefetch(p + sizeof(ErrorQuadric) - 1);
}

// Hints that the candidate's two vertices are read soon, for the test whether it is current.
inline void vertices(const DecimationMesh& mesh, const CollapseCandidate& c) {
    __builtin_prefetch(&mesh.vertex(c.keep));
    __builtin_prefetch(&mesh.vertex(c.remove));
}

}  // namespace quadric_prefetch

QuadricSimplifier::QuadricSimplifier(DecimationMesh& mesh) : mesh_(mesh), quadrics_(mesh.vertexCount()) {
    for (std::uint32_t f = 0; f < mesh_.faceCount(); ++f)
        if (mesh_.faceAlive(f))
            ++aliveFaces_;
}

void QuadricSimplifier::setup() {
    const std::uint32_t vertexCount = mesh_.vertexCount();
    for (ErrorQuadric& q : quadrics_)
        q = ErrorQuadric();
    // Face planes, weighted by area.
    for (std::uint32_t f = 0; f < mesh_.faceCount(); ++f) {
        if (!mesh_.faceAlive(f))
            continue;  // only faces with a repeated corner, which add nothing
        const DecimationFace& face = mesh_.face(f);
        const vector3d n = mesh_.faceNormal(f, true);
        ErrorQuadric q(n.x, n.y, n.z, -dot(n, mesh_.position(face.vertex[0])));
        q.scale(mesh_.faceArea(f));
        for (std::uint32_t v : face.vertex)
            quadrics_[v].add(q);
    }
    // Planes through the border edges, perpendicular to their face; the edges are counted on the
    // same walk.
    std::vector<std::uint32_t> faceCount, firstFace;
    std::int64_t edges = 0;
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        mesh_.ringEdgeFaces(i, ring_, faceCount, firstFace);
        for (std::size_t r = 0; r < ring_.size(); ++r) {
            const std::uint32_t k = ring_[r];
            if (!(i < k))
                continue;
            ++edges;
            if (!(boundaryWeight > 0) || faceCount[r] != 1)
                continue;
            const vector3d nf = mesh_.faceNormal(firstFace[r], true);
            const vector3d pi = mesh_.position(i), e = mesh_.position(k) - pi;
            vector3d c = cross(e, nf);
            const double length = std::sqrt(dot(c, c));
            c = length < 1e-20 ? vector3d() : (1.0 / length) * c;
            ErrorQuadric q(c.x, c.y, c.z, -dot(c, pi));
            q.scale(boundaryWeight);
            q.scale(dot(e, e));
            quadrics_[i].add(q);
            quadrics_[k].add(q);
        }
    }
    for (std::uint32_t v = 0; v < vertexCount; ++v)
        mesh_.vertex(v).stamp = counter_;
    heapLimit_ = static_cast<std::int32_t>(edges + edges / 10);
    heap_.reserve(static_cast<std::size_t>(heapLimit_));
    // Every edge once, the lower index kept.
    float position[3];
    for (std::uint32_t j = 0; j < vertexCount; ++j) {
        mesh_.oneRing(j, ring_);
        for (std::uint32_t k : ring_)
            if (j < k)
                heap_.push({j, k, counter_, static_cast<float>(collapseCost(j, k, position))});
    }
}

double QuadricSimplifier::collapseCost(std::uint32_t u, std::uint32_t v, float position[3]) const {
    ErrorQuadric q = quadrics_[u];
    q.add(quadrics_[v]);
    if (q.solveOptimal(position))
        return q.evaluate(double(position[0]), double(position[1]), double(position[2]));
    const vector3d pu = mesh_.position(u), pv = mesh_.position(v);
    vector3d best;
    double cost;
    if (q.bestOnSegment(pv, pu, best)) {
        cost = q.evaluate(best);
    } else {
        const double cu = q.evaluate(pu), cv = q.evaluate(pv);
        // Equal costs keep v's position.
        if (cv > cu) {
            best = pu;
            cost = cu;
        } else {
            best = pv;
            cost = cv;
        }
        const vector3d mid = 0.5 * (pu + pv);
        const double cm = q.evaluate(mid);
        if (cost > cm) {
            best = mid;
            cost = cm;
        }
    }
    for (int a = 0; a < 3; ++a)
        position[a] = static_cast<float>(best[a]);
    return cost;
}

bool QuadricSimplifier::isCurrent(const CollapseCandidate& c) const {
    return mesh_.vertexAlive(c.keep) && mesh_.vertexAlive(c.remove) &&
           c.stamp >= mesh_.vertex(c.keep).stamp && c.stamp >= mesh_.vertex(c.remove).stamp;
}

bool QuadricSimplifier::run(std::uint32_t target, float budgetSeconds) {
    // Wall-clock time: a processor clock counts every thread of the process.
    const auto start = std::chrono::steady_clock::now();
    float position[3];
    while (std::int64_t(aliveFaces_) > std::int64_t(target)) {
        if (heap_.empty())
            return false;
        // The root's vertices are asked for before the walk down, which hides their latency.
        const CollapseCandidate c = heap_.top();
        quadric_prefetch::vertices(mesh_, c);
        heap_.pop();
        if (!isCurrent(c))
            continue;
        // Most candidates are stale: the quadrics are fetched for the current ones only, during
        // the link test.
        quadric_prefetch::quadric(quadrics_, c.keep);
        quadric_prefetch::quadric(quadrics_, c.remove);
        // The link test first: the position is only needed for an edge that may collapse.
        if (!mesh_.canCollapse(c.keep, c.remove))
            continue;
        collapseCost(c.keep, c.remove, position);
        mesh_.prepareCollapse(c.keep, c.remove, record_, position);
        collapse(record_);
        if (budgetSeconds != 0 && secondsSince(start) > double(budgetSeconds))
            return true;
    }
    return true;
}

void QuadricSimplifier::collapse(const CollapseRecord& record) {
    const std::uint32_t u = record.keep;
    aliveFaces_ -= static_cast<std::int32_t>(record.removedFaces.size());
    quadrics_[u].add(quadrics_[record.remove]);
    mesh_.applyCollapse(record);
    mesh_.vertex(u).stamp = counter_;
    mesh_.oneRing(u, ring_);
    if (heap_.size() + ring_.size() > static_cast<std::size_t>(heapLimit_))
        purgeHeap();
    // The neighbours' quadrics are scattered: ask for all of them before the first cost.
    for (std::uint32_t k : ring_)
        quadric_prefetch::quadric(quadrics_, k);
    float position[3];
    for (std::uint32_t k : ring_)
        heap_.push({u, k, counter_, static_cast<float>(collapseCost(u, k, position))});
    ++counter_;
}

// Stale entries are overwritten by the last one; heap order is rebuilt afterwards.
void QuadricSimplifier::purgeHeap() {
    const std::size_t examinations = heap_.size();
    std::size_t i = 0;
    for (std::size_t n = 0; n < examinations && i < heap_.size(); ++n) {
        if (isCurrent(heap_.at(i)))
            ++i;
        else
            heap_.replaceWithLast(i);
    }
    if (heap_.size() >= 2)
        heap_.makeHeap();
}
