/*
 * Decides whether two convex hulls meet by growing a simplex of difference points, each a point of
 * one set minus a point of the other, until it encloses the origin or a search direction shows the
 * origin out of reach. convexSetsIntersect drives the loop; the line, triangle and tetrahedron
 * cases cut the simplex down to the part facing the origin and set the next direction. They depend
 * on slot order: the newest point must sit in the highest used slot.
 */
#include "processing/dense/convex_sets.h"

namespace {

ConvexPoint operator-(const ConvexPoint& a, const ConvexPoint& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

ConvexPoint negated(const ConvexPoint& a) {
    return {-a[0], -a[1], -a[2]};
}

double dot(const ConvexPoint& a, const ConvexPoint& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

ConvexPoint cross(const ConvexPoint& a, const ConvexPoint& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Line {Q (slot 0), P (slot 1, newest)}: keep P alone when the origin lies behind it, else
// search perpendicular to the line towards the origin.
void lineCase(GjkSimplex& s, ConvexPoint& direction) {
    const ConvexPoint P = s.points[1], Q = s.points[0];
    const ConvexPoint toOrigin = negated(P);
    const ConvexPoint edge = Q - P;
    if (dot(edge, toOrigin) < 0) {
        s.points[0] = P;
        s.size = 1;
        direction = toOrigin;
    } else {
        // The double cross product is perpendicular to the edge, in the plane through the edge and
        // the origin. With P = (1, 1, 0) and Q = (-1, 1, 0) it is (0, -4, 0), straight at the
        // origin.
        direction = cross(cross(edge, toOrigin), edge);
    }
}

// Triangle {Q (slot 0), R (slot 1), P (slot 2, newest)}.
void triangleCase(GjkSimplex& s, ConvexPoint& direction) {
    const ConvexPoint P = s.points[2], Q = s.points[0], R = s.points[1];
    const ConvexPoint toOrigin = negated(P);
    const ConvexPoint u = Q - P, v = R - P;
    const ConvexPoint n = cross(v, u);
    // n x u points out of the triangle across edge PQ and v x n out across PR, so a positive
    // product puts the origin beyond that edge.
    if (dot(cross(n, u), toOrigin) > 0) {
        s.points[0] = Q;
        s.points[1] = P;
        s.size = 2;
        lineCase(s, direction);
    } else if (dot(cross(v, n), toOrigin) > 0) {
        s.points[0] = R;
        s.points[1] = P;
        s.size = 2;
        lineCase(s, direction);
    } else {
        direction = dot(n, toOrigin) > 0 ? n : negated(n);
    }
}

// Tetrahedron with P in slot 3: true when no face through P separates the origin from the
// vertex opposite it; otherwise that vertex is dropped and the triangle case goes on.
bool tetrahedronCase(GjkSimplex& s, ConvexPoint& direction) {
    const ConvexPoint P = s.points[3];
    // The face without P is not tested, because P was found by searching from that face towards
    // the origin.
    for (int dropped : {0, 2, 1}) {
        ConvexPoint face[2];
        int k = 0;
        for (int i = 0; i < 3; ++i)
            if (i != dropped)
                face[k++] = s.points[i];
        const ConvexPoint n = cross(face[0] - P, face[1] - P);
        const double origin = dot(n, negated(P));
        const double opposite = dot(n, s.points[dropped] - P);
        // Comparing the two signs makes the winding of the face irrelevant. An origin exactly on
        // the face gives 0 and counts as not separated.
        if (origin * opposite < 0) {
            s.points[0] = face[0];
            s.points[1] = face[1];
            s.points[2] = P;
            s.size = 3;
            triangleCase(s, direction);
            return false;
        }
    }
    return true;
}

}  // namespace

ConvexPoint convexSupportPoint(const std::vector<ConvexPoint>& points, const ConvexPoint& direction) {
    std::size_t best = 0;
    double bestDot = dot(points[0], direction);
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double d = dot(points[i], direction);
        if (d > bestDot) {
            bestDot = d;
            best = i;
        }
    }
    return points[best];
}

ConvexPoint minkowskiSupportPoint(const std::vector<ConvexPoint>& a, const std::vector<ConvexPoint>& b,
                                  const ConvexPoint& direction) {
    return convexSupportPoint(a, direction) - convexSupportPoint(b, negated(direction));
}

bool convexSetsIntersect(const std::vector<ConvexPoint>& a, const std::vector<ConvexPoint>& b) {
    if (a.empty() || b.empty())
        return false;
    GjkSimplex s;
    s.points[0] = a[0] - b[0];
    s.size = 1;
    ConvexPoint direction = negated(s.points[0]);
    for (int round = 0; round < 1000; ++round) {
        const ConvexPoint support = minkowskiSupportPoint(a, b, direction);
        // Boxes of half size 0.5 centred at x = 0 and x = 3 start with direction (3, 0, 0); the
        // support is (-2, 0, 0), the product -6, so they are apart.
        if (dot(support, direction) < 0)
            return false;
        s.points[s.size++] = support;
        if (s.size == 2)
            lineCase(s, direction);
        else if (s.size == 3)
            triangleCase(s, direction);
        else if (tetrahedronCase(s, direction))
            return true;
    }
    return false;
}
