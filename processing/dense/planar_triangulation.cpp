/*
 * Builds a planar Delaunay triangulation point by point and computes natural-neighbour weights for
 * positions in it. An insertion walks to the face holding the point, splits that face or edge or
 * joins the point to the hull, then flips edges around it. Faces run counter-clockwise; edge e
 * goes from v[e] to the next vertex, and link[e] names the face and edge across it, with a
 * negative face on the hull. The weight calculator sizes its marks and its grid of start faces
 * when constructed, so the triangulation must be complete by then.
 */
#include "processing/dense/planar_triangulation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

// Expects (a, b, c) counter-clockwise; the determinant is then positive for p strictly inside
// their circumcircle. For (1,0), (0,1), (-1,0) and p at the origin it is 2. A point on the circle
// gives false, so co-circular points cause no flip; otherwise the two diagonals of such a
// quadrilateral could replace each other endlessly.
bool inCircle(const double a[2], const double b[2], const double c[2], const double p[2]) {
    const double adx = a[0] - p[0], ady = a[1] - p[1];
    const double bdx = b[0] - p[0], bdy = b[1] - p[1];
    const double cdx = c[0] - p[0], cdy = c[1] - p[1];
    const double al = adx * adx + ady * ady, bl = bdx * bdx + bdy * bdy, cl = cdx * cdx + cdy * cdy;
    const double det =
        adx * (bdy * cl - bl * cdy) - ady * (bdx * cl - bl * cdx) + al * (bdx * cdy - bdy * cdx);
    return det > 0.0;
}

namespace {

// Bound on the walks below, so that they end even on an inconsistent mesh.
constexpr int kMaxSteps = 100000;

// Exact sign of a + b + c + d: the terms are grown into a non-overlapping expansion (two-sum
// with zero elimination) whose largest component carries the sign.
double exactSumSign(double a, double b, double c, double d) {
    double e[4];
    int n = 0;
    for (const double x : {a, b, c, d}) {
        double q = x;
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const double sum = q + e[i];
            // Recovers what the rounded sum lost: for q = 1 and e[i] = 2^-60 the sum is 1 and the
            // error 2^-60. This relies on the operations being done as written; reassociating them
            // would turn the error into zero.
            const double bv = sum - q, av = sum - bv;
            const double error = (q - av) + (e[i] - bv);
            // At most one component is written for each one read, so m never passes i and no
            // unread component is overwritten.
            if (error != 0.0)
                e[m++] = error;
            q = sum;
        }
        if (q != 0.0)
            e[m++] = q;
        n = m;
    }
    return n > 0 ? e[n - 1] : 0.0;
}

// Twice the signed area of (a, b, p), positive when counter-clockwise. A fixed tolerance here
// misjudged small faces as degenerate (points taken to lie on edges they miss, corrupting the
// mesh), so the sign is exact: away from zero the plain value is certain by its error bound;
// near zero the differences of float coordinates are exact in double (unless magnitudes differ
// by more than 2^29) and the rounding of both products is recovered with fused multiply-add.
double orientation(double ax, double ay, double bx, double by, double px, double py) {
    const double d1 = bx - ax, d2 = py - ay, d3 = by - ay, d4 = px - ax;
    const double l = d1 * d2, r = d3 * d4;
    const double det = l - r;
    const double bound = 3.3306690738754716e-16 * (std::fabs(l) + std::fabs(r));
    if (det > bound || -det > bound)
        return det;
    // Each fused multiply-add yields the rounding error of its product, so the four terms add up
    // to the determinant before rounding. A return of exactly 0 is what locate takes to mean that
    // the point lies on the edge.
    return exactSumSign(l, -r, std::fma(d1, d2, -l), -std::fma(d3, d4, -r));
}

// Hilbert index of (x, y) on a 2^16 by 2^16 grid.
std::uint32_t hilbertIndex(std::uint32_t x, std::uint32_t y) {
    std::uint32_t d = 0;
    for (std::uint32_t s = 1u << 15; s > 0; s >>= 1) {
        const std::uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
        // Quadrants are numbered along the curve: (0,0) is 0, (0,1) is 1, (1,1) is 2 and (1,0) is
        // 3, each holding s * s cells. The largest index is 2^32 - 1, which just fits.
        d += s * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                // The two lower quadrants are mirrored or transposed so that the curve inside each
                // one joins its neighbours end to end.
                x = s - 1 - (x & (s - 1));
                y = s - 1 - (y & (s - 1));
            }
            std::swap(x, y);
        }
        x &= s - 1;
        y &= s - 1;
    }
    return d;
}

// Edge e and the vertex it starts from share an index, so next(e) is the vertex where the edge
// ends and prev(e) the one opposite it.
inline std::uint32_t next(std::uint32_t e) {
    return e == 2 ? 0 : e + 1;
}
inline std::uint32_t prev(std::uint32_t e) {
    return e == 0 ? 2 : e - 1;
}

}  // namespace

// Positive when (px, py) lies to the left of a -> b, which for a counter-clockwise face is the
// inner side.
template <class P>
double PlanarTriangulation<P>::cross(std::uint32_t a, std::uint32_t b, double px, double py) const {
    const Vertex& va = vertices_[a];
    const Vertex& vb = vertices_[b];
    return orientation(va.x, va.y, vb.x, vb.y, px, py);
}

// Writes both directions, so giving an outer edge to a new face also corrects the neighbour's link
// back. With a negative face in other, the edge becomes a hull edge.
template <class P>
void PlanarTriangulation<P>::setLink(std::int32_t f, std::uint32_t e, Link other) {
    faces_[f].link[e] = other;
    if (other.face >= 0)
        faces_[other.face].link[other.edge] = {f, e};
}

// The vertices must come counter-clockwise, and all three edges start as hull edges until setLink
// joins them. Growing faces_ can move it, so references to faces do not survive this call.
template <class P>
std::int32_t PlanarTriangulation<P>::addFace(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    Face face{{a, b, c}, {{-1, 0}, {-1, 0}, {-1, 0}}, 0};
    faces_.push_back(face);
    return static_cast<std::int32_t>(faces_.size() - 1);
}

// Walks from face to face across an edge that has the point on its outer side. The kind returned
// is 1 inside the face, 2 on the edge, 3 on a vertex at one end of the edge, and 4 outside the
// hull beyond the edge.
template <class P>
PlanarLocation PlanarTriangulation<P>::locate(float x, float y, std::int32_t start) const {
    if (faces_.empty())
        return {};
    // A stale or negative start falls back to face 0; the start affects the length of the walk,
    // not its validity.
    std::int32_t f = start >= 0 && static_cast<std::size_t>(start) < faces_.size() ? start : 0;
    // Crossing the most violated edge can cycle where the mesh is not Delaunay (as while flips
    // are pending or with co-circular points); a stochastic walk cannot. The sequence is fixed, so
    // a walk from a given face always ends on the same face.
    std::uint32_t random = 0x9e3779b9u;
    const std::size_t limit = std::max<std::size_t>(kMaxSteps, faces_.size());
    for (std::size_t step = 0; step < limit; ++step) {
        const Face& face = faces_[f];
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        const std::uint32_t first = random % 3;
        std::uint32_t on = 3;
        bool crossed = false;
        for (std::uint32_t i = 0; i < 3 && !crossed; ++i) {
            const std::uint32_t k = (first + i) % 3;
            const double o = cross(face.v[k], face.v[next(k)], x, y);
            if (o < 0) {
                // The point lies beyond a hull edge, which insertOutside uses as its first visible
                // edge.
                if (face.link[k].face < 0)
                    return {f, k, 4};
                f = face.link[k].face;
                crossed = true;
            } else if (o == 0 && (on == 3 || k < on)) {
                // At a vertex two edges give zero. Keeping the lower index makes the answer
                // independent of the edge tested first, and the vertex is an end of either edge.
                on = k;
            }
        }
        if (crossed)
            continue;
        if (on == 3)
            return {f, 0, 1};
        const Vertex& a = vertices_[face.v[on]];
        const Vertex& b = vertices_[face.v[next(on)]];
        return {f, on, (a.x == x && a.y == y) || (b.x == x && b.y == y) ? 3 : 2};
    }
    return {};
}

// Collects vertices until the newest three are not collinear, then makes the first face. False
// means a duplicate; a point that leaves everything collinear is still kept.
template <class P>
bool PlanarTriangulation<P>::startUp(const Vertex& point) {
    for (const Vertex& v : vertices_)
        if (v.x == point.x && v.y == point.y)
            return false;
    vertices_.push_back(point);
    const std::size_t n = vertices_.size();
    if (n < 3)
        return true;
    const double c =
        cross(std::uint32_t(n - 3), std::uint32_t(n - 2), vertices_[n - 1].x, vertices_[n - 1].y);
    if (c == 0)
        return true;
    // The three newest vertices become 0, 1 and 2, and the earlier ones follow through the normal
    // insertion. With A, B, C collinear and D off their line, the order becomes B, C, D, A, so
    // indices can change up to this moment.
    std::vector<Vertex> earlier(vertices_.begin(), vertices_.end() - 3);
    vertices_.erase(vertices_.begin(), vertices_.end() - 3);
    // The sign of c picks the vertex order that makes the face counter-clockwise.
    if (c > 0)
        addFace(0, 1, 2);
    else
        addFace(0, 2, 1);
    for (const Vertex& v : earlier) {
        vertices_.push_back(v);
        const PlanarLocation at = locate(v.x, v.y, 0);
        if (at.face < 0 || at.kind == 3 || !insertLocated(std::uint32_t(vertices_.size() - 1), at))
            vertices_.pop_back();
    }
    return true;
}

template <class P>
bool PlanarTriangulation<P>::insert(const Vertex& point, std::int32_t hint) {
    // Not locatable: every orientation test fails, and the point would be put into some face.
    if (!std::isfinite(point.x) || !std::isfinite(point.y))
        return false;
    if (faces_.empty())
        return startUp(point);
    const PlanarLocation at = locate(point.x, point.y, hint);
    // Kind 3 means a vertex with these coordinates already exists.
    if (at.face < 0 || at.kind == 3)
        return false;
    // The vertex goes in first because insertLocated refers to it by index. If that fails no face
    // has changed yet, so removing the vertex restores the former state.
    vertices_.push_back(point);
    if (!insertLocated(std::uint32_t(vertices_.size() - 1), at)) {
        vertices_.pop_back();
        return false;
    }
    return true;
}

// Inserts along a Hilbert curve, so that consecutive points lie close together and each walk from
// lastFace_ stays short. Vertices are therefore not stored in input order. The count leaves out
// duplicates and non-finite points.
template <class P>
std::size_t PlanarTriangulation<P>::insertAll(const std::vector<Vertex>& points) {
    auto finite = [](const Vertex& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
    double lo[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    double hi[2] = {-lo[0], -lo[1]};
    for (const Vertex& p : points)
        if (finite(p)) {
            lo[0] = std::min(lo[0], double(p.x));
            lo[1] = std::min(lo[1], double(p.y));
            hi[0] = std::max(hi[0], double(p.x));
            hi[1] = std::max(hi[1], double(p.y));
        }
    const double span = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    // Both axes share one scale. With a span of 10, an offset of 2.5 falls in grid column 16383.
    // When all points coincide the scale is 0, which avoids a division by zero.
    const double scale = span > 0 ? 65535.0 / span : 0.0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    order.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        if (finite(points[i])) {
            const auto gx = std::uint32_t(std::min(65535.0, (double(points[i].x) - lo[0]) * scale));
            const auto gy = std::uint32_t(std::min(65535.0, (double(points[i].y) - lo[1]) * scale));
            order.push_back({hilbertIndex(gx, gy), std::uint32_t(i)});
        }
    // Equal curve indices are ordered by input index, which keeps the result repeatable and lets
    // the first of several duplicates win.
    std::sort(order.begin(), order.end());
    std::size_t inserted = 0;
    for (const auto& entry : order)
        inserted += insert(points[entry.second], lastFace_);
    return inserted;
}

// Kind 3 must have been rejected by the caller, since anything other than 1 and 2 is treated as
// outside the hull.
template <class P>
bool PlanarTriangulation<P>::insertLocated(std::uint32_t p, const PlanarLocation& at) {
    std::uint32_t startFace = 0, startEdge = 0;
    if (at.kind == 1)
        splitFace(p, at.face, startFace, startEdge);
    else if (at.kind == 2)
        splitEdge(p, at.face, at.edge, startFace, startEdge);
    else if (!insertOutside(p, at.face, at.edge, startFace, startEdge))
        return false;
    // Each of the three cases returns an edge that starts at p, which is where the walk of
    // restoreDelaunay must begin.
    restoreDelaunay(p, startFace, startEdge);
    lastFace_ = std::int32_t(startFace);
    return true;
}

// (a, b, c) becomes (a, b, p), (b, c, p), (c, a, p).
template <class P>
void PlanarTriangulation<P>::splitFace(std::uint32_t p, std::int32_t f, std::uint32_t& startFace,
                                       std::uint32_t& startEdge) {
    // A copy, because addFace may move the array and slot f is overwritten before the old links
    // are used.
    const Face old = faces_[f];
    const std::int32_t f1 = addFace(old.v[1], old.v[2], p);
    const std::int32_t f2 = addFace(old.v[2], old.v[0], p);
    faces_[f] = Face{{old.v[0], old.v[1], p}, {{-1, 0}, {-1, 0}, {-1, 0}}, 0};
    setLink(f, 0, old.link[0]);
    setLink(f1, 0, old.link[1]);
    setLink(f2, 0, old.link[2]);
    setLink(f, 1, {f1, 2});
    setLink(f1, 1, {f2, 2});
    setLink(f2, 1, {f, 2});
    startFace = std::uint32_t(f);
    startEdge = 2;
}

// Edge a -> b of (a, b, c) and, when present, of the face (b, a, d) across it: each face on the
// edge becomes two sharing the new vertex.
template <class P>
void PlanarTriangulation<P>::splitEdge(std::uint32_t p, std::int32_t f, std::uint32_t e,
                                       std::uint32_t& startFace, std::uint32_t& startEdge) {
    const Face old = faces_[f];
    const std::uint32_t a = old.v[e], b = old.v[next(e)], c = old.v[prev(e)];
    const Link across = old.link[e];
    const std::int32_t f1 = addFace(c, p, b);
    faces_[f] = Face{{c, a, p}, {{-1, 0}, {-1, 0}, {-1, 0}}, 0};
    setLink(f, 0, old.link[prev(e)]);
    setLink(f1, 2, old.link[next(e)]);
    setLink(f, 2, {f1, 0});
    // On the hull there is no second face: both halves of the edge keep their hull links and p
    // becomes a hull vertex.
    if (across.face >= 0) {
        const std::int32_t g = across.face;
        const Face oldG = faces_[g];
        const std::uint32_t ge = across.edge;
        const std::uint32_t d = oldG.v[prev(ge)];
        const std::int32_t g2 = addFace(d, p, a);
        faces_[g] = Face{{d, b, p}, {{-1, 0}, {-1, 0}, {-1, 0}}, 0};
        setLink(g, 0, oldG.link[prev(ge)]);
        setLink(g2, 2, oldG.link[next(ge)]);
        setLink(g, 2, {g2, 0});
        setLink(f1, 1, {g, 1});
        setLink(f, 1, {g2, 1});
    }
    // Edge 2 runs from p to c. For a hull edge the walk from here crosses to f1 and ends at the
    // hull, so both faces are checked; starting at f1 would miss f.
    startFace = std::uint32_t(f);
    startEdge = 2;
}

// Connects p to the chain of hull edges around edge e of hull face f that p sees from outside.
template <class P>
bool PlanarTriangulation<P>::insertOutside(std::uint32_t p, std::int32_t f, std::uint32_t e,
                                           std::uint32_t& startFace, std::uint32_t& startEdge) {
    const double px = vertices_[p].x, py = vertices_[p].y;
    // Edge ends are passed in reverse, so the result is positive strictly outside. An edge
    // collinear with p does not count, which prevents faces of zero area.
    auto visible = [&](Link h) {
        const Face& face = faces_[h.face];
        return cross(face.v[next(h.edge)], face.v[h.edge], px, py) > 0;
    };
    // The hull edge ending where h starts, and the one starting where h ends.
    auto previousHull = [&](Link h) {
        // Turns around the vertex where h starts, crossing one face after another until an edge
        // has no neighbour.
        Link at{h.face, prev(h.edge)};
        for (int guard = 0; guard < kMaxSteps; ++guard) {
            const Link across = faces_[at.face].link[at.edge];
            if (across.face < 0)
                return at;
            at = {across.face, prev(across.edge)};
        }
        return Link{-1, 0};
    };
    auto nextHull = [&](Link h) {
        Link at{h.face, next(h.edge)};
        for (int guard = 0; guard < kMaxSteps; ++guard) {
            const Link across = faces_[at.face].link[at.edge];
            if (across.face < 0)
                return at;
            at = {across.face, next(across.edge)};
        }
        return Link{-1, 0};
    };
    Link first{f, e};
    if (!visible(first))
        return false;
    // Goes back to the start of the visible chain, so that the loop below can collect it in hull
    // order.
    for (std::size_t guard = 0; guard < faces_.size(); ++guard) {
        const Link before = previousHull(first);
        if (before.face < 0 || !visible(before))
            break;
        first = before;
    }
    std::vector<Link> chain{first};
    for (std::size_t guard = 0; guard < faces_.size(); ++guard) {
        const Link after = nextHull(chain.back());
        if (after.face < 0 || !visible(after) || (after.face == first.face && after.edge == first.edge))
            break;
        chain.push_back(after);
    }
    std::int32_t previousFace = -1;
    // Each visible edge gets a face (end, start, p). Edge 1 of a new face meets edge 2 of the one
    // before it, so the new faces form a fan around p.
    for (const Link h : chain) {
        const Face& face = faces_[h.face];
        const std::int32_t n = addFace(face.v[next(h.edge)], face.v[h.edge], p);
        setLink(n, 0, h);
        if (previousFace >= 0)
            setLink(n, 1, {previousFace, 2});
        previousFace = n;
    }
    // The first face of the fan: with 40 faces before and three added, index 43 - 3 = 40. Its
    // other edge at p lies on the hull, so a walk beginning here passes through the whole fan.
    startFace = std::uint32_t(faces_.size() - chain.size());
    startEdge = 2;
    return true;
}

// Walks around p across the edges that start at p, flipping every opposite edge whose far face
// has p inside its circumcircle, until back at the start or at the hull.
template <class P>
void PlanarTriangulation<P>::restoreDelaunay(std::uint32_t p, std::uint32_t face, std::uint32_t edge) {
    const double pp[2] = {vertices_[p].x, vertices_[p].y};
    // The edge into p of the start face stays through every flip; arriving at it ends the walk.
    const std::uint32_t stop = faces_[face].v[prev(edge)];
    auto point = [&](std::uint32_t v, double out[2]) {
        out[0] = vertices_[v].x;
        out[1] = vertices_[v].y;
    };
    for (int guard = 0; guard < kMaxSteps; ++guard) {
        Face& f = faces_[face];
        const std::uint32_t opposite = next(edge);
        const Link across = f.link[opposite];
        if (across.face >= 0) {
            Face& g = faces_[across.face];
            double a[2], b[2], c[2];
            point(g.v[0], a);
            point(g.v[1], b);
            point(g.v[2], c);
            if (inCircle(a, b, c, pp)) {
                // f = (p, x, y), g holds y -> x with apex q: f becomes (p, q, y), g (p, x, q).
                const std::uint32_t x = f.v[next(edge)], y = f.v[prev(edge)];
                const std::uint32_t q = g.v[prev(across.edge)];
                // Vertices and outer links are copied now because the next assignments overwrite
                // both faces.
                const Link px = f.link[edge], yp = f.link[prev(edge)];
                const Link xq = g.link[next(across.edge)], qy = g.link[prev(across.edge)];
                const std::int32_t fi = std::int32_t(face), gi = across.face;
                faces_[fi] = Face{{p, q, y}, {{-1, 0}, {-1, 0}, {-1, 0}}, 0};
                faces_[gi] = Face{{p, x, q}, {{-1, 0}, {-1, 0}, {-1, 0}}, 0};
                // The four outer edges are joined again, which also corrects the neighbours'
                // links; the new diagonal from p to q follows last.
                setLink(fi, 1, qy);
                setLink(fi, 2, yp);
                setLink(gi, 0, px);
                setLink(gi, 1, xq);
                setLink(fi, 0, {gi, 2});
                // Stays on the same face, now (p, q, y), to test its new opposite edge. The other
                // half (p, x, q) is reached when the walk crosses p -> q.
                edge = 0;
                continue;
            }
        }
        const std::uint32_t x = f.v[next(edge)];
        const Link step = f.link[edge];
        // Ends at the hull or after a full turn; the opposite edge of the current face has already
        // been tested by then.
        if (step.face < 0 || x == stop)
            return;
        face = std::uint32_t(step.face);
        edge = next(step.edge);
    }
}

namespace {

struct Point2 {
    double x, y;
};

// Works relative to a. For (0,0), (2,0), (0,2), d is 8 and the centre (1,1). Collinear points make
// d zero and the result non-finite, so callers must avoid them.
Point2 circumcentre(Point2 a, Point2 b, Point2 c) {
    const double bx = b.x - a.x, by = b.y - a.y, cx = c.x - a.x, cy = c.y - a.y;
    const double d = 2.0 * (bx * cy - by * cx);
    const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    return {a.x + (cy * b2 - by * c2) / d, a.y + (bx * c2 - cx * b2) / d};
}

double signedArea(Point2 p, Point2 q, Point2 r) {
    return 0.5 * ((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x));
}

// The corners must follow each other around the outline; the absolute value makes the direction
// irrelevant.
double quadArea(Point2 a, Point2 b, Point2 c, Point2 d) {
    const Point2 q[4] = {a, b, c, d};
    double sum = 0.0;
    for (int i = 0; i < 4; ++i)
        sum += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
    return std::fabs(0.5 * sum);
}

}  // namespace

template <class P>
NaturalNeighbourWeights<P>::NaturalNeighbourWeights(const PlanarTriangulation<P>& triangulation)
    : triangulation_(triangulation),
      faceMarks_(triangulation.faceCount(), 0),
      vertexMarks_(triangulation.vertexCount(), 0),
      area_(triangulation.vertexCount(), 0.0) {
    const auto& faces = triangulation.faces();
    const auto& vertices = triangulation.vertices();
    // startFaces_ stays empty, and compute then returns false.
    if (faces.empty())
        return;
    double lo[2] = {vertices[0].x, vertices[0].y}, hi[2] = {lo[0], lo[1]};
    for (const auto& v : vertices) {
        lo[0] = std::min(lo[0], double(v.x));
        lo[1] = std::min(lo[1], double(v.y));
        hi[0] = std::max(hi[0], double(v.x));
        hi[1] = std::max(hi[1], double(v.y));
    }
    // About eight faces a cell: a walk of a few steps, a grid far smaller than the mesh.
    const double w = std::max(hi[0] - lo[0], 1e-30), h = std::max(hi[1] - lo[1], 1e-30);
    // For an extent of 100 by 50 and 4000 faces the step is about 3.16, giving 32 by 16 cells with
    // about 7.8 faces each.
    gridStep_ = std::sqrt(w * h * 8.0 / double(faces.size()));
    gridWidth_ = std::uint32_t(std::clamp(std::ceil(w / gridStep_), 1.0, 4096.0));
    gridHeight_ = std::uint32_t(std::clamp(std::ceil(h / gridStep_), 1.0, 4096.0));
    // Recomputed from the rounded counts; the larger of the two keeps the whole extent inside the
    // grid even when a count was capped at 4096.
    gridStep_ = std::max(w / gridWidth_, h / gridHeight_);
    gridOrigin_[0] = lo[0];
    gridOrigin_[1] = lo[1];
    startFaces_.assign(std::size_t(gridWidth_) * gridHeight_, -1);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        double cx = 0, cy = 0;
        for (const std::uint32_t v : faces[f].v) {
            cx += vertices[v].x;
            cy += vertices[v].y;
        }
        std::int32_t& cell = startFaces_[cellOf(cx / 3, cy / 3)];
        if (cell < 0)
            cell = std::int32_t(f);
    }
    std::int32_t last = 0;
    // An empty cell takes the face of the cell before it, and leading empty cells take face 0. Any
    // valid face will do, since it only starts a walk.
    for (std::int32_t& cell : startFaces_)
        last = cell = cell < 0 ? last : cell;
}

template <class P>
std::size_t NaturalNeighbourWeights<P>::cellOf(double x, double y) const {
    // Positions outside the extent go to border cells, keeping the index in range. NaN would pass
    // through the clamp, so compute rejects it first.
    const double gx = std::clamp((x - gridOrigin_[0]) / gridStep_, 0.0, double(gridWidth_ - 1));
    const double gy = std::clamp((y - gridOrigin_[1]) / gridStep_, 0.0, double(gridHeight_ - 1));
    return std::size_t(gy) * gridWidth_ + std::size_t(gx);
}

// Raising the current mark makes all earlier marks stale without clearing the arrays. At the
// largest value they are cleared and counting resumes at 1, so that 0 keeps meaning unmarked.
template <class P>
void NaturalNeighbourWeights<P>::advanceMarks() {
    if (faceMark_ == std::numeric_limits<std::uint32_t>::max()) {
        std::fill(faceMarks_.begin(), faceMarks_.end(), 0);
        faceMark_ = 0;
    }
    if (vertexMark_ == std::numeric_limits<std::uint32_t>::max()) {
        std::fill(vertexMarks_.begin(), vertexMarks_.end(), 0);
        vertexMark_ = 0;
    }
    ++faceMark_;
    ++vertexMark_;
}

// Weights are the areas that the Voronoi cell of (x, y) would take from its neighbours' cells;
// they are not scaled to sum to 1. False, with an empty result, when the position is not in the
// interior or on a vertex. The scratch arrays are members, so one object serves one query at a
// time.
template <class P>
bool NaturalNeighbourWeights<P>::compute(float x, float y) {
    result_.clear();
    const auto& faces = triangulation_.faces();
    if (startFaces_.empty() || !std::isfinite(x) || !std::isfinite(y))
        return false;
    PlanarLocation at = triangulation_.locate(x, y, startFaces_[cellOf(x, y)]);
    if (at.face < 0 || at.kind == 4)
        return false;
    // On an interior edge the walk may end on either face; the lower index is taken so that the
    // summation order, and with it every bit of the weights, is independent of the start.
    if (at.kind == 2) {
        const auto link = faces[at.face].link[at.edge];
        if (link.face >= 0 && link.face < at.face)
            at = {link.face, link.edge, 2};
    }
    const auto& vertices = triangulation_.vertices();
    if (at.kind == 3) {
        const auto& f = faces[at.face];
        const std::uint32_t a = f.v[at.edge], b = f.v[next(at.edge)];
        result_.push_back({vertices[a].x == x && vertices[a].y == y ? a : b, 1.0});
        return true;
    }
    const std::int32_t across = at.kind == 2 ? faces[at.face].link[at.edge].face : -1;
    // A point on a hull edge would have an unbounded cell, so no areas exist.
    if (at.kind == 2 && across < 0)
        return false;
    advanceMarks();
    const Point2 p{x, y};
    const double pp[2] = {p.x, p.y};
    auto point = [&](std::uint32_t v) { return Point2{vertices[v].x, vertices[v].y}; };

    // Grows the cavity, the connected faces whose circumcircles contain p, starting from the face
    // that holds it. The queue lengthens during the loop, hence the index instead of an iterator.
    queue_.assign(1, at.face);
    cavity_.clear();
    faceMarks_[at.face] = faceMark_;
    for (std::size_t head = 0; head < queue_.size(); ++head) {
        const std::int32_t f = queue_[head];
        cavity_.push_back(f);
        for (const auto& link : faces[f].link) {
            if (link.face < 0 || faceMarks_[link.face] == faceMark_)
                continue;
            const auto& g = faces[link.face];
            const double a[2] = {vertices[g.v[0]].x, vertices[g.v[0]].y};
            const double b[2] = {vertices[g.v[1]].x, vertices[g.v[1]].y};
            const double c[2] = {vertices[g.v[2]].x, vertices[g.v[2]].y};
            if (inCircle(a, b, c, pp)) {
                faceMarks_[link.face] = faceMark_;
                queue_.push_back(link.face);
            }
        }
    }
    touched_.clear();
    for (const std::int32_t f : cavity_)
        for (const std::uint32_t v : faces[f].v)
            if (vertexMarks_[v] != vertexMark_) {
                vertexMarks_[v] = vertexMark_;
                // Areas are reset only for the vertices of this cavity, so the cost of a query
                // does not depend on the size of the mesh.
                area_[v] = 0.0;
                touched_.push_back(v);
            }
    for (const std::int32_t f : cavity_) {
        if (at.kind == 2 && (f == at.face || f == across))
            continue;
        const auto& face = faces[f];
        const Point2 a = point(face.v[0]), b = point(face.v[1]), c = point(face.v[2]);
        const Point2 cc = circumcentre(a, b, c);
        const Point2 cab = circumcentre(p, a, b), cbc = circumcentre(p, b, c), cca = circumcentre(p, c, a);
        // A single face may contribute a negative area; only the sum over the cavity is
        // meaningful. For (0,0), (2,0), (0,2) and p = (0.5, 0.5) the areas are 1.125, 0.5625 and
        // 0.5625, in proportion 0.5, 0.25 and 0.25, which reproduces p.
        area_[face.v[0]] += signedArea(cca, cab, cc);
        area_[face.v[1]] += signedArea(cab, cbc, cc);
        area_[face.v[2]] += signedArea(cbc, cca, cc);
    }
    if (at.kind == 2) {
        // p on the edge e0 -> e1 shared by (e0, e1, A) and (e1, e0, B): the collinear triangles
        // (p, e0, e1) have no circumcentre, so the four cells come from the two faces directly.
        const auto& f = faces[at.face];
        const auto& g = faces[across];
        const std::uint32_t e0 = f.v[at.edge], e1 = f.v[next(at.edge)], va = f.v[prev(at.edge)];
        const std::uint32_t vb = g.v[prev(f.link[at.edge].edge)];
        const Point2 E0 = point(e0), E1 = point(e1), A = point(va), B = point(vb);
        const Point2 ca = circumcentre(E0, E1, A), cb = circumcentre(E1, E0, B);
        const Point2 pAE0 = circumcentre(p, A, E0), pE0B = circumcentre(p, E0, B);
        const Point2 pE1A = circumcentre(p, E1, A), pBE1 = circumcentre(p, B, E1);
        area_[e0] += quadArea(pAE0, ca, cb, pE0B);
        area_[e1] += quadArea(pE1A, ca, cb, pBE1);
        // The third vertices follow the same formula as in the loop above, since their triangles
        // with p are not collinear.
        area_[va] += signedArea(pE1A, pAE0, ca);
        area_[vb] += signedArea(pE0B, pBE1, cb);
    }
    for (const std::uint32_t v : touched_)
        result_.push_back({v, area_[v] > 0.0 ? area_[v] : 0.0});
    return true;
}

// The member templates are defined in this source file, so other sources can link only against the
// point types instantiated here.
template class PlanarTriangulation<std::int64_t>;
template class PlanarTriangulation<float>;
template class NaturalNeighbourWeights<std::int64_t>;
template class NaturalNeighbourWeights<float>;
