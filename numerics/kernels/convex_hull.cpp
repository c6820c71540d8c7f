/*
 * Finds the convex hull with a Graham scan around the lowest, then leftmost, point. The other
 * points are sorted counter-clockwise by a slope key, a stack drops those that do not make a left
 * turn, and the stack is appended to the output in reverse.
 */
#include "numerics/kernels/convex_hull.h"

#include <algorithm>
#include <cstddef>

namespace {

struct Entry {
    Point2f p;
    double key;
    float distance;  // squared, to the pivot
};

}  // namespace

bool convexHull(const std::vector<Point2f>& points, std::vector<Point2f>& hull) {
    if (points.size() <= 3) {
        hull.insert(hull.end(), points.begin(), points.end());
        return true;
    }

    std::size_t pivotIndex = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const Point2f& p = points[i];
        const Point2f& q = points[pivotIndex];
        if (p.y < q.y || (p.y == q.y && p.x < q.x))
            pivotIndex = i;
    }
    const Point2f pivot = points[pivotIndex];

    // Points equal to the pivot are dropped: their key would be 0/0, and a NaN
    // key breaks the strict ordering the sort relies on.
    std::vector<Entry> entries;
    entries.reserve(points.size() - 1);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point2f& p = points[i];
        if (i == pivotIndex || (p.x == pivot.x && p.y == pivot.y))
            continue;
        const float dx = p.x - pivot.x, dy = p.y - pivot.y;
        // Grows with the angle from the positive x axis without trigonometry, as dy is never
        // negative here: offsets (1, 0), (1, 1) and (0, 1) give -infinity, -1 and zero.
        const float key = -(dx / dy);  // -infinity on the pivot's row
        entries.push_back({p, static_cast<double>(key), dx * dx + dy * dy});
    }
    // With the nearer point first on a shared ray, the farther one arrives later and pops it.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.key < b.key || (a.key == b.key && a.distance < b.distance);
    });

    std::vector<Point2f> stack;
    stack.reserve(entries.size() + 1);
    stack.push_back(pivot);
    for (const Entry& e : entries) {
        const Point2f& p = e.p;
        while (stack.size() >= 2) {
            const Point2f& b = stack[stack.size() - 1];
            const Point2f& a = stack[stack.size() - 2];
            // Twice the signed area of a, b, p; b stays only on a left turn beyond the tolerance.
            const float c = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
            if (c > 1e-7f)
                break;
            stack.pop_back();
        }
        stack.push_back(p);
    }

    hull.insert(hull.end(), stack.rbegin(), stack.rend());
    return true;
}
