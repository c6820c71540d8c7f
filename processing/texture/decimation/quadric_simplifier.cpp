#include "processing/texture/decimation/quadric_simplifier.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "foundation/elapsed.h"

// ---- ErrorQuadric ----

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

// ---- EdgeHeap ----

namespace {
constexpr std::size_t kArity = 8;
}

void EdgeHeap::reset(std::uint32_t edgeCount) {
    constexpr std::size_t kLine = 64, kSize = sizeof(std::uint64_t);
    const std::size_t bytes = (std::size_t(edgeCount) + kArity) * kSize + kLine;
    storage_.reset(new unsigned char[bytes]);
    // The walk down lands on a new page at nearly every level below the cached top: large pages
    // spare it most of the address translation misses. Asked for before the first touch.
    decimation_memory::adviseLargePages(storage_.get(), bytes);
    // Position 1, the root's first child, on a line boundary puts every group of eight siblings
    // in one line.
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(storage_.get());
    const std::size_t offset = (kLine - kSize - address % kLine + kLine) % kLine;
    entries_ = reinterpret_cast<std::uint64_t*>(storage_.get() + offset);
    size_ = 0;
    position_.assign(edgeCount, -1);
}

void EdgeHeap::siftUp(std::size_t i, std::uint64_t e) {
    while (i > 0) {
        const std::size_t parent = (i - 1) / kArity;
        if (!(e < entries_[parent]))
            break;
        place(i, entries_[parent]);
        i = parent;
    }
    place(i, e);
}

void EdgeHeap::siftDown(std::size_t i, std::uint64_t e) {
    const std::size_t n = size_;
    for (;;) {
        const std::size_t first = kArity * i + 1;
        if (first >= n)
            break;
        // Below the cached top levels the walk waits on memory: the eight lines of grandchildren
        // are asked for while this level is compared. Prefetching changes no move.
        const std::size_t ahead = kArity * first + 1;
        if (ahead + kArity * kArity <= n)
            for (std::size_t line = 0; line < kArity; ++line)
                __builtin_prefetch(entries_ + ahead + kArity * line);
        std::size_t best = first;
        if (first + kArity <= n) {
            // A full line: the least of eight by a tree of selects.
            const std::uint64_t* c = entries_ + first;
            const std::size_t a = c[1] < c[0] ? 1 : 0, b = c[3] < c[2] ? 3 : 2;
            const std::size_t d = c[5] < c[4] ? 5 : 4, f = c[7] < c[6] ? 7 : 6;
            const std::size_t ab = c[b] < c[a] ? b : a, df = c[f] < c[d] ? f : d;
            best = first + (c[df] < c[ab] ? df : ab);
        } else {
            for (std::size_t k = first + 1; k < n; ++k)
                if (entries_[k] < entries_[best])
                    best = k;
        }
        if (!(entries_[best] < e))
            break;
        place(i, entries_[best]);
        i = best;
    }
    place(i, e);
}

void EdgeHeap::push(std::uint32_t edge, std::uint32_t cost) {
    siftUp(size_++, entry(edge, cost));
}

void EdgeHeap::change(std::uint32_t edge, std::uint32_t cost) {
    const std::size_t i = static_cast<std::size_t>(position_[edge]);
    const std::uint64_t e = entry(edge, cost);
    if (e < entries_[i])
        siftUp(i, e);
    else
        siftDown(i, e);
}

void EdgeHeap::remove(std::uint32_t edge) {
    const std::int32_t at = position_[edge];
    if (at < 0)
        return;
    position_[edge] = -1;
    const std::size_t i = static_cast<std::size_t>(at);
    const std::uint64_t last = entries_[--size_];
    if (i == size_)
        return;
    if (i > 0 && last < entries_[(i - 1) / kArity])
        siftUp(i, last);
    else
        siftDown(i, last);
}

void EdgeHeap::pop() {
    position_[top()] = -1;
    const std::uint64_t last = entries_[--size_];
    if (size_ != 0)
        siftDown(0, last);
}

void EdgeHeap::append(std::uint32_t edge, std::uint32_t cost) {
    place(size_++, entry(edge, cost));
}

void EdgeHeap::build() {
    if (size_ < 2)
        return;
    for (std::size_t i = (size_ - 2) / kArity + 1; i-- > 0;) {
        const std::uint64_t e = entries_[i];
        siftDown(i, e);
    }
}

// ---- QuadricSimplifier ----

namespace quadric_prefetch {

// Hints that the quadric and position of v (two cache lines) are read soon.
template <class Record>
inline void quadric(const decimation_memory::LargePageVector<Record>& quadrics, std::uint32_t v) {
    const char* p = reinterpret_cast<const char*>(quadrics.data() + v);
    __builtin_prefetch(p);
    __builtin_prefetch(p + sizeof(Record) - 1);
}

}  // namespace quadric_prefetch

namespace {

// The slot of the edge between corners c and k of a face (c != k).
inline int edgeSlot(int c, int k) {
    return k == (c + 1) % 3 ? c : k;
}

}  // namespace

namespace {

template <int lanes>
struct LaneTypes;
template <>
struct LaneTypes<2> {
    typedef double V __attribute__((vector_size(16)));
    typedef long long M __attribute__((vector_size(16)));
};
template <>
struct LaneTypes<4> {
    typedef double V __attribute__((vector_size(32)));
    typedef long long M __attribute__((vector_size(32)));
};

// The costs of lanes edges side by side in the lanes of vector registers, every operation in
// collapseCost's order (no fused multiply-add is allowed to change a rounding): nearly every cost
// is the best point on the edge, a long chain of dependent steps that one edge alone leaves
// waiting. False, with nothing written, when an edge has a minimum of its own (rare): those go the
// one-edge way.
template <int lanes>
__attribute__((always_inline)) inline bool laneCosts(const ErrorQuadric* const* qa, const float* const* pa,
                                                     const ErrorQuadric* const* qb, const float* const* pb,
                                                     double* cost) {
    using V = typename LaneTypes<lanes>::V;
    using M = typename LaneTypes<lanes>::M;
    V xx, xy, xz, xd, yy, yz, yd, zz, zd, dd, ux, uy, uz, vx, vy, vz;
    for (int k = 0; k < lanes; ++k) {
        const ErrorQuadric &a = *qa[k], &b = *qb[k];
        xx[k] = a.xx + b.xx, xy[k] = a.xy + b.xy, xz[k] = a.xz + b.xz, xd[k] = a.xd + b.xd;
        yy[k] = a.yy + b.yy, yz[k] = a.yz + b.yz, yd[k] = a.yd + b.yd, zz[k] = a.zz + b.zz;
        zd[k] = a.zd + b.zd, dd[k] = a.dd + b.dd;
        ux[k] = double(pa[k][0]), uy[k] = double(pa[k][1]), uz[k] = double(pa[k][2]);
        vx[k] = double(pb[k][0]), vy[k] = double(pb[k][1]), vz[k] = double(pb[k][2]);
    }
    const V tiny = V{} + 1e-12, zero = V{}, one = V{} + 1.0, two = V{} + 2.0;
    const V det = xx * (yy * zz - yz * yz) - xy * (xy * zz - yz * xz) + xz * (xy * yz - yy * xz);
    const M small = (det < tiny) & (det > -tiny);  // |det| < 1e-12, false for a NaN
    for (int k = 0; k < lanes; ++k)
        if (!small[k])
            return false;
#define LUMAK_LANE_EVALUATE(x, y, z)                                                                  \
    (xx * (x) * (x) + two * xy * (x) * (y) + two * xz * (x) * (z) + two * xd * (x) + yy * (y) * (y) + \
     two * yz * (y) * (z) + two * yd * (y) + zz * (z) * (z) + two * zd * (z) + dd)
    // The best point on the segment from v to u.
    const V dx = ux - vx, dy = uy - vy, dz = uz - vz;
    const V adx = xx * dx + xy * dy + xz * dz;
    const V ady = xy * dx + yy * dy + yz * dz;
    const V adz = xz * dx + yz * dy + zz * dz;
    const V sd = two * (dx * adx + dy * ady + dz * adz);
    const M flat = (sd < tiny) & (sd > -tiny);
    V t = (V{} - 2.0) * ((xd * dx + yd * dy + zd * dz) + (vx * adx + vy * ady + vz * adz)) / sd;
    // t < 0 ? 0 : (t > 1 ? 1 : t), a NaN kept.
    t = t < zero ? zero : (t > one ? one : t);
    const V px = vx + t * dx, py = vy + t * dy, pz = vz + t * dz;
    V c = LUMAK_LANE_EVALUATE(px, py, pz);
    bool anyFlat = false;
    for (int k = 0; k < lanes; ++k)
        anyFlat |= flat[k] != 0;
    if (anyFlat) {
        // Flat along the edge: the cheaper end, v on a tie, then the midpoint if cheaper still.
        const V cu = LUMAK_LANE_EVALUATE(ux, uy, uz), cv = LUMAK_LANE_EVALUATE(vx, vy, vz);
        const V half = V{} + 0.5;
        const V mx = half * (ux + vx), my = half * (uy + vy), mz = half * (uz + vz);
        const V cm = LUMAK_LANE_EVALUATE(mx, my, mz);
        V ends = cv > cu ? cu : cv;
        ends = ends > cm ? cm : ends;
        c = flat ? ends : c;
    }
#undef LUMAK_LANE_EVALUATE
    for (int k = 0; k < lanes; ++k)
        cost[k] = c[k];
    return true;
}

#if defined(__x86_64__)
__attribute__((target("avx"))) bool laneCostsAvx(const ErrorQuadric* const* qa, const float* const* pa,
                                                 const ErrorQuadric* const* qb, const float* const* pb,
                                                 double* cost) {
    return laneCosts<4>(qa, pa, qb, pb, cost);
}
const bool kHasAvx = __builtin_cpu_supports("avx");
#endif

}  // namespace

QuadricSimplifier::QuadricSimplifier(DecimationMesh& mesh) : mesh_(mesh), quadrics_(mesh.vertexCount()) {
    for (std::uint32_t f = 0; f < mesh_.faceCount(); ++f)
        if (mesh_.faceAlive(f))
            ++aliveFaces_;
}

void QuadricSimplifier::setup(const std::function<void()>& heard) {
    const auto beat = [&heard](std::uint64_t item) {
        if (heard && item % setupItemsPerBeat == 0)
            heard();
    };
    const std::uint32_t vertexCount = mesh_.vertexCount();
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        beat(v);
        const DecimationVertex& p = mesh_.vertex(v);
        VertexQuadric& r = quadrics_[v];
        r.q = ErrorQuadric();
        r.x = p.x, r.y = p.y, r.z = p.z;
    }
    // Face planes, weighted by area.
    for (std::uint32_t f = 0; f < mesh_.faceCount(); ++f) {
        beat(f);
        if (!mesh_.faceAlive(f))
            continue;  // only faces with a repeated corner, which add nothing
        const DecimationFace& face = mesh_.face(f);
        // The unit normal and the area as faceNormal and faceArea give them, from one cross product.
        const vector3d cross = mesh_.faceNormal(f, false);
        const double length = std::sqrt(dot(cross, cross));
        const vector3d n = length < 1e-20 ? vector3d() : (1.0 / length) * cross;
        ErrorQuadric q(n.x, n.y, n.z, -dot(n, mesh_.position(face.vertex[0])));
        q.scale(0.5 * length);
        for (std::uint32_t v : face.vertex)
            quadrics_[v].q.add(q);
    }
    // Every edge is numbered from its lower vertex, in the order of that vertex's one ring (by face
    // in list order, then corner), and its number written into the slots of all its faces; the
    // faces are counted for the border planes, which are added in that order.
    // A closed mesh has 3/2 as many edges as faces.
    edges_.clear();
    edges_.reserve(std::size_t(mesh_.faceCount()) * 3 / 2);
    faceEdges_.assign(mesh_.faceCount(), {0, 0, 0});
    ringIndex_.assign(vertexCount, -1);
    {
        // Two or more faces are all the same: only an edge with one is on the border.
        std::vector<std::uint8_t> edgeFaces;
        edgeFaces.reserve(edges_.capacity());
        // A vertex's higher neighbours are a handful: searched, past kShortRing indexed.
        constexpr std::size_t kShortRing = 32;
        for (std::uint32_t i = 0; i < vertexCount; ++i) {
            beat(i);
            ring_.clear();
            ringEdges_.clear();
            mesh_.forEachFace(i, [&](std::uint32_t fi) {
                const DecimationFace& face = mesh_.face(fi);
                const int c = DecimationMesh::corner(face, i);
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t w = face.vertex[k];
                    if (k == c || w < i)
                        continue;
                    std::int32_t r = -1;
                    if (ring_.size() > kShortRing) {
                        r = ringIndex_[w];
                    } else {
                        for (std::size_t j = 0; j < ring_.size(); ++j)
                            if (ring_[j] == w)
                                r = static_cast<std::int32_t>(j);
                    }
                    if (r < 0) {
                        r = static_cast<std::int32_t>(ring_.size());
                        ring_.push_back(w);
                        ringEdges_.push_back(static_cast<std::uint32_t>(edges_.size()));
                        edges_.push_back({i, w});
                        edgeFaces.push_back(0);
                        if (ring_.size() > kShortRing) {
                            if (ring_.size() == kShortRing + 1)
                                for (std::size_t j = 0; j < ring_.size(); ++j)
                                    ringIndex_[ring_[j]] = static_cast<std::int32_t>(j);
                            else
                                ringIndex_[w] = r;
                        }
                    }
                    const std::uint32_t e = ringEdges_[static_cast<std::size_t>(r)];
                    if (edgeFaces[e] < 2)
                        ++edgeFaces[e];
                    faceEdges_[fi][static_cast<std::size_t>(edgeSlot(c, k))] = e;
                }
            });
            if (ring_.size() > kShortRing)
                for (std::uint32_t w : ring_)
                    ringIndex_[w] = -1;
        }
        // Planes through the border edges, perpendicular to their face.
        if (boundaryWeight > 0)
            for (std::size_t e = 0; e < edges_.size(); ++e) {
                beat(e);
                if (edgeFaces[e] != 1)
                    continue;
                const std::uint32_t i = edges_[e].keep, k = edges_[e].remove;
                // The one face of i's holding k.
                std::uint32_t face = 0;
                mesh_.forEachFace(i, [&](std::uint32_t f) {
                    const DecimationFace& g = mesh_.face(f);
                    if (g.vertex[0] == k || g.vertex[1] == k || g.vertex[2] == k)
                        face = f;
                });
                const vector3d nf = mesh_.faceNormal(face, true);
                const vector3d pi = mesh_.position(i), d = mesh_.position(k) - pi;
                vector3d c = cross(d, nf);
                const double length = std::sqrt(dot(c, c));
                c = length < 1e-20 ? vector3d() : (1.0 / length) * c;
                ErrorQuadric q(c.x, c.y, c.z, -dot(c, pi));
                q.scale(boundaryWeight);
                q.scale(dot(d, d));
                quadrics_[i].q.add(q);
                quadrics_[k].q.add(q);
            }
    }
    // Every edge once, the lower index kept.
    heap_.reset(static_cast<std::uint32_t>(edges_.size()));
    // The costs in blocks, which stay in the cache between their two passes.
    const std::uint32_t edgeCount = static_cast<std::uint32_t>(edges_.size());
    constexpr std::uint32_t kBlock = 1024;
    double costs[kBlock];
    static_assert(sizeof(EdgeEnds) == 2 * sizeof(std::uint32_t), "ends side by side");
    for (std::uint32_t first = 0; first < edgeCount; first += kBlock) {
        beat(first);
        const std::uint32_t count = std::min(kBlock, edgeCount - first);
        collapseCosts(&edges_[first].keep, 2, &edges_[first].remove, 2, count, costs);
        for (std::uint32_t k = 0; k < count; ++k)
            heap_.append(first + k, costOrder(static_cast<float>(costs[k])));
    }
    beat(0);
    heap_.build();
}

double QuadricSimplifier::collapseCost(std::uint32_t u, std::uint32_t v, float position[3]) const {
    const VertexQuadric &ru = quadrics_[u], &rv = quadrics_[v];
    ErrorQuadric q = ru.q;
    q.add(rv.q);
    if (q.solveOptimal(position))
        return q.evaluate(double(position[0]), double(position[1]), double(position[2]));
    const vector3d pu = ru.position(), pv = rv.position();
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

void QuadricSimplifier::collapseCosts(const std::uint32_t* keep, std::size_t keepStride,
                                      const std::uint32_t* remove, std::size_t removeStride, std::size_t n,
                                      double* cost) const {
    float position[3];
    std::size_t lanes = 2;
#if defined(__x86_64__)
    if (kHasAvx)
        lanes = 4;
#endif
    for (std::size_t i = 0; i < n; i += lanes) {
        if (n - i == 1) {
            cost[i] = collapseCost(keep[i * keepStride], remove[i * removeStride], position);
            break;
        }
        // A short last group repeats its last edge.
        const ErrorQuadric* qa[4];
        const ErrorQuadric* qb[4];
        const float* pa[4];
        const float* pb[4];
        double c[4];
        for (std::size_t k = 0; k < lanes; ++k) {
            const std::size_t j = std::min(i + k, n - 1);
            const VertexQuadric &a = quadrics_[keep[j * keepStride]],
                                &b = quadrics_[remove[j * removeStride]];
            qa[k] = &a.q, qb[k] = &b.q, pa[k] = &a.x, pb[k] = &b.x;
        }
        bool done;
#if defined(__x86_64__)
        if (lanes == 4)
            done = laneCostsAvx(qa, pa, qb, pb, c);
        else
#endif
            done = laneCosts<2>(qa, pa, qb, pb, c);
        const std::size_t count = std::min(lanes, n - i);
        for (std::size_t k = 0; k < count; ++k)
            cost[i + k] =
                done ? c[k]
                     : collapseCost(keep[(i + k) * keepStride], remove[(i + k) * removeStride], position);
    }
}

bool QuadricSimplifier::run(std::uint32_t target, float budgetSeconds) {
    // Wall-clock time: a processor clock counts every thread of the process.
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t collapses = 0;
    float position[3];
    while (std::int64_t(aliveFaces_) > std::int64_t(target)) {
        if (heap_.empty())
            return false;
        // The candidate's vertices and quadrics are asked for before the walk down, which hides
        // their latency.
        const EdgeEnds c = edges_[heap_.top()];
        __builtin_prefetch(&mesh_.vertex(c.keep));
        __builtin_prefetch(&mesh_.vertex(c.remove));
        mesh_.prefetchList(c.keep);
        mesh_.prefetchList(c.remove);
        quadric_prefetch::quadric(quadrics_, c.keep);
        quadric_prefetch::quadric(quadrics_, c.remove);
        heap_.pop();
        // The next top is nearly always the next candidate (a collapse raises the costs it
        // changes): what it reads is asked for in steps through this collapse, each step once
        // the lines the one before asked for are in, as the reads hang on one another (the
        // edge's ends, their records, the faces and their edge numbers).
        const bool next = !heap_.empty();
        if (next)
            __builtin_prefetch(&edges_[heap_.top()]);
        // The link test first: the position is only needed for an edge that may collapse. A
        // refused edge waits outside the heap until a collapse next to it requeues it.
        if (!mesh_.canCollapse(c.keep, c.remove))
            continue;
        hasNext_ = next;
        if (next) {
            next_ = edges_[heap_.top()];
            for (std::uint32_t w : {next_.keep, next_.remove}) {
                __builtin_prefetch(&mesh_.vertex(w));
                mesh_.prefetchList(w);
                quadric_prefetch::quadric(quadrics_, w);
            }
        }
        collapseCost(c.keep, c.remove, position);
        mesh_.prepareCollapse(c.keep, c.remove, record_, position);
        collapse(record_);
        // The clock after the first collapse, then after every sixteenth: a reading costs a
        // good part of a collapse.
        if (budgetSeconds != 0 && (++collapses == 1 || collapses % 16 == 0) &&
            secondsSince(start) > double(budgetSeconds))
            return true;
    }
    return true;
}

void QuadricSimplifier::collapse(const CollapseRecord& record) {
    const std::uint32_t u = record.keep;
    // The faces' edge numbers are scattered: read before the relinking, which hides them (hints
    // for them were measured to do less).
    std::uint32_t slots = 0;
    for (std::uint32_t f : record.changedFaces)
        slots += faceEdges_[f][0];
    for (std::uint32_t f : record.removedFaces)
        slots += faceEdges_[f][0];
    asm volatile("" : : "r"(slots));
    // The next candidate's faces, which its link test reads, and their edge numbers. The faces
    // are read, not hinted: amid the burst of misses a collapse starts, hints for them were found
    // to be dropped, and the link test waited on every face.
    if (hasNext_) {
        std::uint32_t touched = 0;
        for (std::uint32_t w : {next_.keep, next_.remove})
            mesh_.forEachFace(w, [&](std::uint32_t f) {
                touched += mesh_.face(f).vertex[0];
                __builtin_prefetch(&faceEdges_[f]);
            });
        asm volatile("" : : "r"(touched));
    }
    aliveFaces_ -= static_cast<std::int32_t>(record.removedFaces.size());
    quadrics_[u].q.add(quadrics_[record.remove].q);
    mesh_.applyCollapse(record);
    const DecimationVertex& moved = mesh_.vertex(u);
    quadrics_[u].x = moved.x, quadrics_[u].y = moved.y, quadrics_[u].z = moved.z;
    // The edges of u, from its faces: where two numbers now name one edge (u's and v's edges to
    // a shared neighbour), the first met stays and the others leave the heap. A short ring is
    // searched, a long one indexed.
    constexpr std::size_t kShortRing = 32;
    ring_.clear();
    ringEdges_.clear();
    auto indexOf = [&](std::uint32_t w) -> std::int32_t {
        if (ring_.size() > kShortRing)
            return ringIndex_[w];
        for (std::size_t r = 0; r < ring_.size(); ++r)
            if (ring_[r] == w)
                return static_cast<std::int32_t>(r);
        return -1;
    };
    mesh_.forEachFace(u, [&](std::uint32_t fi) {
        const DecimationFace& face = mesh_.face(fi);
        const int c = DecimationMesh::corner(face, u);
        for (int k = 0; k < 3; ++k) {
            if (k == c)
                continue;
            const std::uint32_t w = face.vertex[k];
            std::uint32_t& slot = faceEdges_[fi][static_cast<std::size_t>(edgeSlot(c, k))];
            const std::int32_t r = indexOf(w);
            if (r < 0) {
                ring_.push_back(w);
                ringEdges_.push_back(slot);
                if (ring_.size() > kShortRing) {
                    if (ring_.size() == kShortRing + 1)
                        for (std::size_t j = 0; j < ring_.size(); ++j)
                            ringIndex_[ring_[j]] = static_cast<std::int32_t>(j);
                    else
                        ringIndex_[w] = static_cast<std::int32_t>(ring_.size() - 1);
                }
            } else {
                // A neighbour of both u and v is a corner of a removed face (the link test), which
                // holds the number that loses here: it leaves with that face's edges below.
                slot = ringEdges_[static_cast<std::size_t>(r)];
            }
        }
    });
    // The same for the neighbours' quadrics and positions (nearly every cost falls back to the
    // best point on the edge, which reads both ends), the edges' ends and their heap positions.
    for (std::size_t r = 0; r < ring_.size(); ++r) {
        quadric_prefetch::quadric(quadrics_, ring_[r]);
        __builtin_prefetch(&edges_[ringEdges_[r]], 1);
        heap_.prefetchPosition(ringEdges_[r]);
    }
    // The removed faces' edges that no face holds any more leave the heap: those not among u's
    // edges (the collapsed one, out already, the numbers merged away above, and a border edge of
    // v or u beside it). They leave last, once their heap positions and entries are in.
    leaving_.clear();
    for (std::uint32_t f : record.removedFaces)
        for (std::uint32_t e : faceEdges_[f])
            if (std::find(ringEdges_.begin(), ringEdges_.end(), e) == ringEdges_.end()) {
                leaving_.push_back(e);
                heap_.prefetchPosition(e);
            }
    for (std::size_t r = 0; r < ring_.size(); ++r)
        edges_[ringEdges_[r]] = {u, ring_[r]};
    if (ring_.size() > kShortRing)
        for (std::uint32_t w : ring_)
            ringIndex_[w] = -1;
    ringCosts_.resize(ring_.size());
    ringCostValues_.resize(ring_.size());
    collapseCosts(&u, 0, ring_.data(), 1, ring_.size(), ringCostValues_.data());
    for (std::size_t r = 0; r < ring_.size(); ++r) {
        ringCosts_[r] = costOrder(static_cast<float>(ringCostValues_[r]));
        heap_.prefetchEntry(ringEdges_[r]);
    }
    for (std::uint32_t e : leaving_)
        heap_.prefetchEntry(e);
    for (std::size_t r = 0; r < ring_.size(); ++r)
        requeue(ringEdges_[r], ringCosts_[r]);
    for (std::uint32_t e : leaving_)
        heap_.remove(e);
}

void QuadricSimplifier::requeue(std::uint32_t edge, std::uint32_t cost) {
    if (!heap_.queued(edge))
        heap_.push(edge, cost);
    else
        heap_.change(edge, cost);
}
