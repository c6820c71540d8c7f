/*
 * Turns a chart's texture coordinates upright and scales them to match its surface area.
 * orientAndScale takes the convex hull of the texture points, minAreaRectangle finds the smallest
 * rectangle around it by turning four calipers along its edges, and that rectangle's direction
 * gives the angle. boundsUnderTransform then shows whether a further quarter turn is needed to
 * stop the chart being wider than tall. The vertices are written only in the final loop, so every
 * measurement before it sees the old coordinates. With keepOrientation set the chart is not
 * turned, but still scaled and moved.
 */
#include "processing/texture/atlas/chart_orientation.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

namespace geom {

namespace {

const float kPi = 3.14159265358979f;

float dot(Point2f a, Point2f b) {
    return a.x * b.x + a.y * b.y;
}

Point2f minus(Point2f a, Point2f b) {
    return {a.x - b.x, a.y - b.y};
}

Point2f scaled(Point2f a, float s) {
    return {a.x * s, a.y * s};
}

// The polygon's turning sense: +1 counterclockwise (y up), -1 clockwise, from the first corner
// whose cross product is not 0; +1 when every corner is straight.
int orientationOf(const std::vector<Point2f>& edges) {
    // Starting from the closing edge makes hull[0] the first corner tested. The list must not be
    // empty, which minAreaRectangle ensures by returning early.
    Point2f previous = edges.back();
    for (const Point2f& e : edges) {
        const double turn = double(previous.x) * e.y - double(previous.y) * e.x;
        if (turn != 0.0) {
            return turn > 0.0 ? 1 : -1;  // NaN gives -1
        }
        previous = e;
    }
    return 1;
}

// A caliper rests on the polygon at `support` and points along `direction`.
struct Caliper {
    // Index of a hull point and also of the edge that leaves it, which is the next edge this
    // caliper can come to lie on.
    std::size_t support;
    Point2f direction;
};

// The directions of the four calipers from the base direction d: A along d, B, C and D each turned
// a further quarter.
void aimCalipers(Caliper calipers[4], Point2f d) {
    // For d = (1, 0) the four point right, up, left and down, the way a counterclockwise outline
    // runs along its bottom, right, top and left sides.
    calipers[0].direction = d;
    calipers[1].direction = {-d.y, d.x};
    calipers[2].direction = {-d.x, -d.y};
    calipers[3].direction = {d.y, -d.x};
}

}  // namespace

void minAreaRectangle(const std::vector<Point2f>& hull, OrientedRectangle& rect) {
    const std::size_t n = hull.size();
    if (n == 0) {
        return;
    }
    std::vector<Point2f> edges(n);
    std::vector<float> reciprocal(n);
    for (std::size_t i = 0; i < n; ++i) {
        edges[i] = minus(hull[(i + 1) % n], hull[i]);
        reciprocal[i] = 1.0f / std::sqrt(dot(edges[i], edges[i]));
    }

    std::size_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (hull[i].x < hull[minX].x)
            minX = i;
        if (hull[i].x > hull[maxX].x)
            maxX = i;
        if (hull[i].y > hull[maxY].y)
            maxY = i;
        if (hull[i].y < hull[minY].y)
            minY = i;
    }

    // A clockwise hull starts with (-1, 0), so that the calipers again point the way its edges
    // run.
    Point2f d = {static_cast<float>(orientationOf(edges)), 0.0f};
    Caliper calipers[4] = {{minY, {}}, {maxX, {}}, {maxY, {}}, {minX, {}}};
    aimCalipers(calipers, d);

    float best = FLT_MAX;
    Point2f bestD = d, keptD = hull[minX], keptA = hull[minY];
    float bestWidth = 0.0f, bestHeight = 0.0f;
    for (std::size_t step = 0; step < n; ++step) {
        int chosen = 0;
        float largest = -FLT_MAX;
        // The largest cosine marks the caliper that needs the smallest turn to lie flat on its
        // next edge; turning all four by that much keeps the hull between them.
        for (int c = 0; c < 4; ++c) {
            const std::size_t s = calipers[c].support;
            const float cosine = dot(calipers[c].direction, edges[s]) * reciprocal[s];
            if (cosine > largest) {
                largest = cosine;
                chosen = c;
            }
        }
        const std::size_t s = calipers[chosen].support;
        const Point2f w = scaled(edges[s], reciprocal[s]);
        // Recovers the base direction from the edge by undoing the chosen caliper's quarter turns:
        // if B lies on w = (0, 1), d becomes (1, 0).
        switch (chosen) {
            case 0:
                d = w;
                break;
            case 1:
                d = {w.y, -w.x};
                break;
            case 2:
                d = {-w.x, -w.y};
                break;
            default:
                d = {-w.y, w.x};
                break;
        }
        aimCalipers(calipers, d);
        // Moves on to the far end of the edge just used, so the next step compares the edge after
        // it.
        calipers[chosen].support = (s + 1) % n;

        const Point2f normal = {-d.y, d.x};
        const Point2f pA = hull[calipers[0].support], pB = hull[calipers[1].support];
        const Point2f pC = hull[calipers[2].support], pD = hull[calipers[3].support];
        // For a clockwise hull width and height are both negative, so the area stays positive and
        // the side vectors built from them still point from the corner into the rectangle.
        const float width = dot(d, minus(pB, pD));
        const float height = dot(normal, minus(pC, pA));
        const float area = width * height;
        // Ties go to the later step. A NaN area fails the test: a hull of one point has an edge of
        // length 0 and an infinite reciprocal, and so ends with sides of 0.
        if (area <= best) {
            best = area;
            bestD = d;
            bestWidth = width;
            bestHeight = height;
            keptD = pD;
            keptA = pA;
        }
    }

    const Point2f normal = {-bestD.y, bestD.x};
    rect.first = scaled(bestD, bestWidth);
    rect.second = scaled(normal, bestHeight);
    // The corner shares its position along bestD with D's support and its position across with
    // A's: for bestD = (1, 0), D at (2, 5) and A at (3, 1) give (2, 1).
    const float along = dot(bestD, keptD), across = dot(normal, keptA);
    rect.corner = {along * bestD.x + across * normal.x, along * bestD.y + across * normal.y};
}

UvBounds boundsUnderTransform(const Chart& chart, const matrix3f& m) {
    UvBounds b{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const ChartVertex& v : chart.vertices) {
        // Only the upper two rows of m are used, with column 2 as the offset; fmin and fmax skip
        // NaN results.
        const float x = m(0, 0) * v.u + m(0, 1) * v.v + m(0, 2);
        const float y = m(1, 0) * v.u + m(1, 1) * v.v + m(1, 2);
        b.minU = std::fmin(b.minU, x);
        b.minV = std::fmin(b.minV, y);
        b.maxU = std::fmax(b.maxU, x);
        b.maxV = std::fmax(b.maxV, y);
    }
    return b;
}

void Chart::orientAndScale(double factor) {
    if (vertices.empty()) {
        return;
    }
    float angle = 0.0f;
    if (!keepOrientation) {
        std::vector<Point2f> points;
        points.reserve(vertices.size());
        for (const ChartVertex& v : vertices) {
            points.push_back({v.u, v.v});
        }
        std::vector<Point2f> hull;
        convexHull(points, hull);
        if (!hull.empty()) {
            OrientedRectangle rect{};
            minAreaRectangle(hull, rect);
            auto normalised = [](Point2f p) {
                const float length = std::sqrt(dot(p, p));
                return length < 1e-20f ? Point2f{0.0f, 0.0f} : scaled(p, 1.0f / length);
            };
            const Point2f first = normalised(rect.first), second = normalised(rect.second);
            // Points on one line give a rectangle with a zero side, and the angle then stays 0.
            if (std::sqrt(dot(first, first)) > 1e-5f && std::sqrt(dot(second, second)) > 1e-5f) {
                angle = std::atan2(first.y, first.x);
                // Quarter turns leave the rectangle's sides on the same axes, so the angle is
                // brought to within 45 degrees of 0: 100 degrees becomes 10.
                while (angle > kPi / 4)
                    angle -= kPi / 2;
                while (angle < -kPi / 4)
                    angle += kPi / 2;
            }
        }
        matrix3f rotation;
        // The same rotation as in the final loop, by minus angle, which brings a direction at that
        // angle onto the u axis.
        rotation(0, 0) = std::cos(angle);
        rotation(0, 1) = std::sin(angle);
        rotation(1, 0) = -std::sin(angle);
        rotation(1, 1) = std::cos(angle);
        rotation(2, 2) = 1.0f;
        const UvBounds b = boundsUnderTransform(*this, rotation);
        if (b.maxU - b.minU > b.maxV - b.minV) {
            angle += kPi / 2;
        }
    }

    float scale = 1.0f;
    const double textureArea = uvArea();
    // With almost no texture area the scale stays 1 and factor is not applied either.
    if (std::abs(textureArea) > 1e-10) {
        // Areas grow with the square of the scale: surface 8 over texture 2 gives 2, and a factor
        // of 3 makes it 6.
        scale = static_cast<float>(std::sqrt(surfaceArea() / textureArea));
        scale = static_cast<float>(scale * factor);
    }
    const float c = std::cos(angle), s = std::sin(angle);
    // Copied because the first pass of the loop overwrites vertices[0], which ends at (0, 0).
    const float uStart = vertices[0].u, vStart = vertices[0].v;
    for (ChartVertex& v : vertices) {
        const float du = v.u - uStart, dv = v.v - vStart;
        v.u = scale * (du * c + dv * s);
        v.v = scale * (-du * s + dv * c);
    }
}

}  // namespace geom
