/*
 * Grows a triangulated surface over a height grid by splitting faces at chosen cells. Scanning a
 * face finds its worst free cell and sets its place in the queue; taking the queue's top leads to
 * locating that cell, splitting a face or an edge there, flipping edges around the new vertex and
 * scanning the faces that touch it. Faces are rewritten in place or added, never freed one by one,
 * so pointers in links, list and queue stay good. A new face holds a placeholder key until
 * scanned, so each split must be followed by the rescan before the next pop.
 */
#include "processing/dense/greedy_triangulator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

namespace {

// Faces are allocated in fixed blocks, because links and the heap hold their addresses; a single
// growing array would move them.
constexpr std::size_t kBlockFaces = 32768;
// Vertices and cells have integer coordinates, so this small tolerance separates zero from nonzero
// in the cross products and the circle test.
constexpr double kEps = 1e-6;

inline int next(int e) {
    return e == 2 ? 0 : e + 1;
}
inline int prev(int e) {
    return e == 0 ? 2 : e - 1;
}

// Writes both directions of a link. With a null face only f's side is set, which marks an outer
// border edge.
void link(GreedyTriangulator::Face* f, int e, GreedyTriangulator::Neighbour other) {
    f->neighbour[e] = other;
    if (other.face)
        other.face->neighbour[other.edge] = {f, e};
}

// Clears the links as well, so a caller that still needs the old vertices or neighbours must copy
// them first.
void setVertices(GreedyTriangulator::Face* f, const std::int32_t (&x)[3], const std::int32_t (&y)[3]) {
    for (int k = 0; k < 3; ++k) {
        f->x[k] = x[k];
        f->y[k] = y[k];
        f->neighbour[k] = {};
    }
}

// Twice the signed area of edge k and the point: positive on the inner side, zero on the edge's
// line. Divided by the edge's length it is the distance from that line.
double crossAt(const GreedyTriangulator::Face* f, int k, double px, double py) {
    const int n = next(k);
    return (double(f->x[n]) - f->x[k]) * (py - f->y[k]) - (double(f->y[n]) - f->y[k]) * (px - f->x[k]);
}

}  // namespace

GreedyTriangulator::GreedyTriangulator(const float* heights, std::uint64_t columns, std::uint64_t rows)
    : used_(columns * rows, 0), columns_(columns), rows_(rows), heights_(heights) {
    const std::int32_t w = static_cast<std::int32_t>(columns) - 1, h = static_cast<std::int32_t>(rows) - 1;
    Face* a = newFace();
    setVertices(a, {w, 0, w}, {h, 0, 0});
    Face* b = newFace();
    setVertices(b, {0, w, 0}, {0, h, h});
    // Edge 0 of both faces is the shared diagonal, run from (w, h) to (0, 0) in a and back in b.
    link(a, 0, {b, 0});
    scan(b);
    scan(a);
    for (const std::uint64_t cell : {std::uint64_t(0), columns - 1, (rows - 1) * columns, rows * columns - 1})
        used_[cell] = 1;
    insertedCount_ = 4;
}

GreedyTriangulator::Face* GreedyTriangulator::newFace() {
    if (blocks_.empty() || blockUsed_ == kBlockFaces) {
        blocks_.emplace_back(new Face[kBlockFaces]);
        blockUsed_ = 0;
    }
    Face* f = &blocks_.back()[blockUsed_++];
    f->next = head_;
    head_ = f;
    // The key -1 lies below the positive keys a scan gives. It keeps the face queued until its
    // first scan updates or removes it.
    queue_.push(&f->queuePosition, -1.0);
    return f;
}

void GreedyTriangulator::scan(Face* f) {
    // The plane z = a x + b y + c through the three vertices.
    double px[3], py[3], pz[3];
    for (int k = 0; k < 3; ++k) {
        px[k] = f->x[k];
        py[k] = f->y[k];
        pz[k] = height(f->x[k], f->y[k]);
    }
    const double ux = px[1] - px[0], uy = py[1] - py[0], uz = pz[1] - pz[0];
    const double vx = px[2] - px[0], vy = py[2] - py[0], vz = pz[2] - pz[0];
    // For a counter-clockwise face nz is twice its area and so positive; a face without area would
    // make the divisions below meaningless.
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double a = -nx / nz, b = -ny / nz, c = pz[0] - a * px[0] - b * py[0];
    double longest = 0.0;
    for (int k = 0; k < 3; ++k)
        longest = std::max(longest, std::hypot(px[next(k)] - px[k], py[next(k)] - py[k]));
    const bool damped = longest < 50.0;
    const double slope = std::sqrt(a * a + b * b);

    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int i, int j) { return f->y[i] < f->y[j]; });
    const int t = order[0], m = order[1], bo = order[2];
    // Column of the edge from vertex s to vertex e at row r, from an exact integer numerator.
    auto column = [&](int s, int e, std::int32_t r) {
        // A level edge returns its start column. If the middle and bottom vertices share a row,
        // the two columns there are those vertices, and the whole level edge is covered.
        const std::int64_t dy = f->y[e] - f->y[s];
        if (dy == 0)
            return double(f->x[s]);
        return f->x[s] + double(std::int64_t(r - f->y[s]) * (f->x[e] - f->x[s])) / double(dy);
    };
    double best = -std::numeric_limits<double>::infinity();
    std::int32_t bestX = 0, bestY = 0;
    for (std::int32_t r = f->y[t]; r <= f->y[bo]; ++r) {
        const double c0 = r < f->y[m] ? column(t, m, r) : column(m, bo, r);
        const double c1 = column(t, bo, r);
        // Rounding inwards keeps cells exactly on an edge, so two neighbouring faces both rate
        // them. A narrow row may hold no cell, and then from exceeds to.
        const std::int32_t from = static_cast<std::int32_t>(std::ceil(std::min(c0, c1)));
        const std::int32_t to = static_cast<std::int32_t>(std::floor(std::max(c0, c1)));
        const std::uint64_t rowStart = static_cast<std::uint64_t>(r) * columns_;
        for (std::int32_t x = from; x <= to; ++x) {
            if (used_[rowStart + static_cast<std::uint64_t>(x)])
                continue;
            double error =
                std::fabs(double(heights_[rowStart + static_cast<std::uint64_t>(x)]) - (a * x + b * r + c));
            // Damping lowers small errors on steep faces most: with slope 0.5, an error of 2
            // becomes 2 exp(-1), about 0.74, while 0.5 becomes 0.5 exp(-4), about 0.009. The test
            // for a positive error avoids dividing by zero.
            if (damped && error > 0.0)
                error *= std::exp(-4.0 * slope / error);
            // The strict comparison keeps the first of equal errors in row order, and a NaN error
            // never wins.
            if (error > best) {
                best = error;
                bestX = x;
                bestY = r;
            }
        }
    }
    // With no free cell best is still minus infinity, and with a perfect fit it is 0; either way
    // the face leaves the queue.
    if (best > 0.0) {
        f->candidateX = bestX;
        f->candidateY = bestY;
        if (f->queuePosition == HandleHeap::kNotQueued)
            queue_.push(&f->queuePosition, best);
        else
            queue_.update(&f->queuePosition, best);
    } else if (f->queuePosition != HandleHeap::kNotQueued) {
        queue_.remove(f->queuePosition);
    }
}

bool GreedyTriangulator::insertNext() {
    if (queue_.empty())
        return false;
    static_assert(std::is_standard_layout<Face>::value && offsetof(Face, queuePosition) == 0,
                  "a face's address is its heap handle's");
    // The cast relies on the handle being the first member of Face. The popped face is passed on
    // as the hint because its candidate lies in it.
    Face* f = reinterpret_cast<Face*>(queue_.pop()->handle);
    insertPoint(f->candidateX, f->candidateY, f);
    return true;
}

// Walks from f towards the cell, crossing the first edge that has the cell on its outer side.
// Leaving through the border gives null, and so does exceeding the number of allocated face slots,
// which ends a walk that would circle.
GreedyTriangulator::Face* GreedyTriangulator::locate(std::int32_t x, std::int32_t y, Face* f,
                                                     int& edge) const {
    const std::size_t faces = blocks_.size() * kBlockFaces;
    for (std::size_t step = 0; f && step <= faces; ++step) {
        const double o[3] = {crossAt(f, 0, x, y), crossAt(f, 1, x, y), crossAt(f, 2, x, y)};
        int e = -1;
        if (o[0] < -kEps)
            e = 0;
        else if (o[1] < -kEps)
            e = 1;
        else if (o[2] < -kEps)
            e = 2;
        if (e >= 0) {
            f = f->neighbour[e].face;
            continue;
        }
        // Picks the edge with the smallest cross product, so a cell on an edge gets that edge: {5,
        // 0, 3} gives 1. A tie between 0 and 1 gives 0.
        edge = o[0] > o[1] ? 1 : 0;
        if (o[2] < o[0] && o[2] < o[1])
            edge = 2;
        return f;
    }
    return nullptr;
}

void GreedyTriangulator::insertPoint(std::int32_t x, std::int32_t y, Face* hint) {
    std::uint8_t& cell = used_[static_cast<std::uint64_t>(y) * columns_ + static_cast<std::uint64_t>(x)];
    if (cell)
        return;
    // Marked before locating, so that a cell which fails below is skipped by later scans and
    // cannot come back as a candidate.
    cell = 1;
    ++insertedCount_;
    int e = 0;
    Face* f = locate(x, y, hint ? hint : head_, e);
    if (!f)
        return;
    const int n = next(e);
    if ((f->x[e] == x && f->y[e] == y) || (f->x[n] == x && f->y[n] == y))
        return;
    const double length = std::hypot(double(f->x[n]) - f->x[e], double(f->y[n]) - f->y[e]);
    // Both end distances within the length, and a distance from the line near zero, put the cell
    // on the edge. Splitting the face into three there would create one without area.
    const bool onEdge = std::hypot(double(x) - f->x[e], double(y) - f->y[e]) <= length &&
                        std::hypot(double(x) - f->x[n], double(y) - f->y[n]) <= length &&
                        std::fabs(crossAt(f, e, x, y)) / length < kEps;
    if (onEdge) {
        restoreAndRescan(splitEdge(f, e, x, y), x, y);
    } else {
        splitFace(f, x, y);
        restoreAndRescan(f, x, y);
    }
}

// (P0, P1, P2) becomes (P0, P1, p) in place and (P1, P2, p), (P2, P0, p).
void GreedyTriangulator::splitFace(Face* f, std::int32_t x, std::int32_t y) {
    // The copy is needed because f is overwritten in place while its old corners and links are
    // still being handed out.
    const Face old = *f;
    Face* f1 = newFace();
    Face* f2 = newFace();
    setVertices(f, {old.x[0], old.x[1], x}, {old.y[0], old.y[1], y});
    setVertices(f1, {old.x[1], old.x[2], x}, {old.y[1], old.y[2], y});
    setVertices(f2, {old.x[2], old.x[0], x}, {old.y[2], old.y[0], y});
    link(f, 0, old.neighbour[0]);
    link(f1, 0, old.neighbour[1]);
    link(f2, 0, old.neighbour[2]);
    // Edge 1 of each part runs into p and meets edge 2 of the next part, which runs out of p along
    // the same line.
    link(f, 1, {f1, 2});
    link(f1, 1, {f2, 2});
    link(f2, 1, {f, 2});
}

// Edge a -> b of f = (a, b, c) and of the face (b, a, d) across it: f becomes (c, a, p) and
// (c, p, b); the face across becomes (d, b, p) and (d, p, a). Returns f.
GreedyTriangulator::Face* GreedyTriangulator::splitEdge(Face* f, int e, std::int32_t x, std::int32_t y) {
    const Face old = *f;
    const int n = next(e), pv = prev(e);
    const Neighbour across = old.neighbour[e];
    Face* f1 = newFace();
    setVertices(f, {old.x[pv], old.x[e], x}, {old.y[pv], old.y[e], y});
    setVertices(f1, {old.x[pv], x, old.x[n]}, {old.y[pv], y, old.y[n]});
    link(f, 0, old.neighbour[pv]);
    link(f1, 2, old.neighbour[n]);
    link(f, 2, {f1, 0});
    // On the border there is no second face, and edge 1 of both f and f1 keeps the null link set
    // by setVertices.
    if (across.face) {
        Face* g = across.face;
        const Face oldG = *g;
        // The shared edge runs b to a in g, so gn is the slot of a and gp that of d.
        const int ge = across.edge, gn = next(ge), gp = prev(ge);
        Face* g2 = newFace();
        setVertices(g, {oldG.x[gp], old.x[n], x}, {oldG.y[gp], old.y[n], y});
        setVertices(g2, {oldG.x[gp], x, old.x[e]}, {oldG.y[gp], y, old.y[e]});
        link(g, 0, oldG.neighbour[gp]);
        link(g2, 2, oldG.neighbour[gn]);
        link(g, 2, {g2, 0});
        link(f1, 1, {g, 1});
        link(f, 1, {g2, 1});
    }
    // On the border the walk must start at f: its edge into p is the border, so stepping the other
    // way reaches f1. Starting at f1 would end at once and miss f.
    return f;
}

// Walks around p across the edges that start at p: first flipping every opposite edge whose far
// face has p in its circumcircle, then rescanning every face met. The start face keeps its edge
// into p through every flip, and arriving at that edge ends each walk; so does the border.
void GreedyTriangulator::restoreAndRescan(Face* start, std::int32_t x, std::int32_t y) {
    auto slotOf = [&](const Face* f) {
        for (int k = 0; k < 3; ++k)
            if (f->x[k] == x && f->y[k] == y)
                return k;
        return 0;
    };
    int edge = slotOf(start);
    const std::int32_t stopX = start->x[prev(edge)], stopY = start->y[prev(edge)];
    const std::size_t limit = blocks_.size() * kBlockFaces + 8;
    // Scanning waits for the second pass because a flip changes faces already visited; both faces
    // of a flip touch p, so the second walk meets them.
    for (int pass = 0; pass < 2; ++pass) {
        Face* f = start;
        edge = slotOf(start);
        for (std::size_t guard = 0; guard < limit; ++guard) {
            if (pass == 0) {
                const Neighbour across = f->neighbour[next(edge)];
                if (across.face) {
                    Face* g = across.face;
                    const double ax = g->x[0] - double(x), ay = g->y[0] - double(y);
                    const double bx = g->x[1] - double(x), by = g->y[1] - double(y);
                    const double cx = g->x[2] - double(x), cy = g->y[2] - double(y);
                    const double det = (ax * ax + ay * ay) * (bx * cy - cx * by) -
                                       (bx * bx + by * by) * (ax * cy - cx * ay) +
                                       (cx * cx + cy * cy) * (ax * by - bx * ay);
                    // Positive when p lies strictly inside g's circle. Four corners of a square
                    // give 0 and are not flipped, which prevents flipping back and forth between
                    // equal choices.
                    if (det > kEps) {
                        // f = (p, u, v), g holds v -> u with apex q: f becomes (p, q, v), g (p, u, q).
                        const int fu = next(edge), fv = prev(edge), q = prev(across.edge);
                        const std::int32_t ux = f->x[fu], uy = f->y[fu], vx = f->x[fv], vy = f->y[fv];
                        const std::int32_t qx = g->x[q], qy = g->y[q];
                        // All four outer links are read before setVertices clears them.
                        const Neighbour pu = f->neighbour[edge], vp = f->neighbour[fv];
                        const Neighbour uq = g->neighbour[next(across.edge)], qv = g->neighbour[q];
                        setVertices(f, {x, qx, vx}, {y, qy, vy});
                        setVertices(g, {x, ux, qx}, {y, uy, qy});
                        link(f, 1, qv);
                        link(f, 2, vp);
                        link(g, 0, pu);
                        link(g, 1, uq);
                        link(f, 0, {g, 2});
                        // The same face is tested again with p now in slot 0, since its new
                        // opposite edge q -> v may need a flip too; g is reached when the walk
                        // crosses p -> q.
                        edge = 0;
                        continue;
                    }
                }
            } else {
                scan(f);
            }
            const int u = next(edge);
            const Neighbour step = f->neighbour[edge];
            if (!step.face || (f->x[u] == stopX && f->y[u] == stopY))
                break;
            f = step.face;
            // The crossed edge runs into p in the next face, so the slot after it is p's.
            edge = next(step.edge);
        }
    }
}
