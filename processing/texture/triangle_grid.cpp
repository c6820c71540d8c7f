/*
 * Answers nearest-triangle queries with a uniform grid. build precomputes edge planes and lengths
 * for the triangles, picks a cell size from their mean area and mean longest edge, and lists each
 * triangle in the cells where samples of it fall. nearestTriangle then searches outward from the
 * query point's cell in growing shells, comparing squared distances, until the unsearched cells
 * lie too far away to matter. Labels are compared only during a query, so setLabels needs no
 * rebinning, but it must follow build, which resets them to 0. A query writes only to the caller's
 * scratch vector.
 */
#include "processing/texture/triangle_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// 1e10 times the smallest normal double: below it a length counts as zero.
constexpr double kTiny = 2.2250738585072014e-298;
// The cell budget the cell size is chosen for.
constexpr double kCellBudget = 512000.0;

double squaredLength(const vector3d& v) {
    return dot(v, v);
}

vector3d toDouble(const float* p) {
    return {double(p[0]), double(p[1]), double(p[2])};
}

}  // namespace

// Rotates the corners so that AB is the longest edge, which keeps the winding and leaves C as the
// only corner that can be obtuse; squaredDistance depends on both. The len members hold squared
// lengths. With d10 = 9, d21 = 16 and d20 = 25, A is p2, B is p0, C is p1, and obtuse stays 0
// because 25 is not above 9 + 16.
void GridTriangle::setup(const float* p0, const float* p1, const float* p2) {
    const vector3d P0 = toDouble(p0), P1 = toDouble(p1), P2 = toDouble(p2);
    const double d20 = squaredLength(P2 - P0), d10 = squaredLength(P1 - P0), d21 = squaredLength(P2 - P1);
    if (d20 >= d10 && d20 > d21) {
        vertexA = P2, vertexB = P0, vertexC = P1;
    } else if (d10 > d20 && d10 > d21) {
        vertexA = P0, vertexB = P1, vertexC = P2;
    } else {
        // Ties that fail both strict tests land here, equilateral triangles included; P1P2 is then
        // at least as long as the other two edges.
        vertexA = P1, vertexB = P2, vertexC = P0;
    }
    edgeAB = vertexB - vertexA;
    edgeCA = vertexA - vertexC;
    edgeCB = vertexB - vertexC;
    lenAB = squaredLength(edgeAB);
    lenCA = squaredLength(edgeCA);
    lenCB = squaredLength(edgeCB);
    if (lenAB < kTiny) {
        edgeAB = edgeCA = edgeCB = vector3d();
        lenAB = lenCA = lenCB = 0;
    }
    // A triangle shrunk to a point gives infinities here. They stay unread: its zero planes send
    // squaredDistance into the AB branch, where t is 0 and the distance to vertexA is taken.
    invAB = 1.0 / lenAB;
    invCA = 1.0 / lenCA;
    invCB = 1.0 / lenCB;
    const vector3d n = cross(edgeCA, edgeAB);
    const double length = std::sqrt(squaredLength(n));
    if (length < kTiny) {
        // A zero normal makes the planes and offsets below zero as well, so squaredDistance passes
        // its first test as 0 >= 0 and measures to segment AB. Being the longest edge, AB covers C
        // when the corners are collinear.
        normal = vector3d();
        area = 0;
    } else {
        normal = (1.0 / length) * n;
        area = 0.5 * length;
    }
    // The three plane vectors lie in the triangle's plane and point outward, so a dot product at
    // or above the offset means on or beyond that edge. For A (0,0,0), B (1,0,0), C (0.5,0.5,0),
    // planeAB is (0,-1,0) with offset 0, and the point (0.5,-1,0) gives 1, outside.
    planeAB = cross(edgeAB, normal);
    planeCB = cross(normal, edgeCB);
    planeCA = cross(edgeCA, normal);
    offsetAB = dot(vertexA, planeAB);
    offsetCB = dot(vertexB, planeCB);
    offsetCA = dot(vertexA, planeCA);
    offsetN = dot(vertexA, normal);
    obtuse = lenAB > lenCA + lenCB ? 1u : 0u;
    label = 0;
}

double GridTriangle::squaredDistance(const vector3d& p) const {
    double d;
    // The angles at A and B are acute, so beyond AB the nearest point is on AB itself and the
    // other edges need no test. t is the projection scaled by the edge length, hence the
    // comparison with the squared length lenAB.
    if (dot(p, planeAB) >= offsetAB) {
        const vector3d a = p - vertexA;
        const double t = dot(a, edgeAB);
        if (t <= 0)
            d = squaredLength(a);
        else if (t >= lenAB)
            d = squaredLength(p - vertexB);
        else
            d = squaredLength(a) - t * t * invAB;
    } else if (dot(p, planeCB) >= offsetCB) {
        const vector3d q = p - vertexC;
        const double t = dot(q, edgeCB);
        if (t > 0) {
            d = t >= lenCB ? squaredLength(p - vertexB) : squaredLength(q) - t * t * invCB;
        } else if (!obtuse) {
            // With an angle of at most 90 degrees at C, a point beyond CB and behind C cannot
            // project onto CA, so C is nearest.
            d = squaredLength(q);
        } else {
            // An obtuse C lets edge CA reach into this region, so the point is clamped against CA
            // too.
            const double u = dot(q, edgeCA);
            if (u <= 0)
                d = squaredLength(q);
            else if (u >= lenCA)
                d = squaredLength(p - vertexA);
            else
                d = squaredLength(q) - u * u * invCA;
        }
    } else if (dot(p, planeCA) < offsetCA) {
        // Inside all three edge planes the nearest point is the projection onto the face.
        const double h = dot(p, normal) - offsetN;
        d = h * h;
    } else {
        const vector3d q = p - vertexC;
        const double u = dot(q, edgeCA);
        if (u <= 0)
            d = squaredLength(q);
        else if (u >= lenCA)
            d = squaredLength(p - vertexA);
        else
            d = squaredLength(q) - u * u * invCA;
    }
    // Subtracting the projected part can round slightly below zero for points on an edge.
    return d < 0 ? 0.0 : d;
}

// Expects nine floats per triangle in corners and a count that fits in 32 bits, since cells store
// 32-bit indices.
bool TriangleGrid::build(const float* corners, std::size_t triangleCount, const box3f& box) {
    boxMin_ = {double(box.min.x), double(box.min.y), double(box.min.z)};
    boxMax_ = {double(box.max.x), double(box.max.y), double(box.max.z)};
    triangles_.assign(triangleCount, GridTriangle());
    double totalArea = 0, totalEdge = 0;
    for (std::size_t i = 0; i < triangleCount; ++i) {
        const float* t = corners + 9 * i;
        triangles_[i].setup(t, t + 3, t + 6);
        totalArea += triangles_[i].area;
        totalEdge += std::sqrt(triangles_[i].lenAB);
    }
    // Returns before the means are formed, which would divide by zero; nearestTriangle answers -1
    // for this state.
    if (triangleCount == 0) {
        nx_ = ny_ = nz_ = 0;
        cellSize_ = 0;
        cells_.clear();
        emptyCell_.clear();
        return true;
    }
    chooseCellSize(totalArea, totalEdge);
    binTriangles();
    return true;
}

// Reads one label per triangle, in the order given to build.
bool TriangleGrid::setLabels(const std::int32_t* labels) {
    for (std::size_t i = 0; i < triangles_.size(); ++i)
        triangles_[i].label = labels[i];
    return true;
}

// The edge of an equilateral triangle of the mean area, times 0.707, enlarged once when the grid
// would pass the cell budget.
void TriangleGrid::chooseCellSize(double totalArea, double totalEdge) {
    const double n = double(triangles_.size());
    // A mean area of 0.433 is that of an equilateral triangle with edge 1, giving a cell size of
    // 0.707.
    double s = 0.707 * std::sqrt(4.0 * (totalArea / n) / std::sqrt(3.0));
    // Slivers have next to no area for their length: sized by area alone, a set of them would
    // span thousands of cells per triangle and be sampled at millions of points each. The floor
    // lies far below the area-based size of any set of ordinary triangles.
    s = std::max(s, 0.707 * (totalEdge / n) / 8.0);
    // Catches zero, when all triangles are points, as well as NaN, so the divisions by s stay
    // defined.
    if (!(s >= kTiny))
        s = kTiny;
    double counts[3];
    auto countCells = [&] {
        for (int a = 0; a < 3; ++a) {
            counts[a] = std::ceil((boxMax_[a] - boxMin_[a]) / s);
            // A box that is flat along an axis still needs one layer of cells there.
            if (!(counts[a] > 0))
                counts[a] = 1;
        }
        return counts[0] * counts[1] * counts[2];
    };
    double product = countCells();
    if (product > kCellBudget) {
        // Eight times the budget doubles s, which halves the count on each axis. An axis already
        // at one cell cannot shrink, so a flat grid would only drop to about twice the budget.
        s *= std::cbrt(product / kCellBudget);
        product = countCells();
    }
    // A set stretched along one axis (triangles without area on a line) stays far above the
    // budget after one enlargement; more enlargements bring it to a size that can be allocated.
    while (product > 64 * kCellBudget) {
        // The loop's limit of 64 budgets, 32,768,000 cells, also keeps linear cell numbers within
        // the 32-bit arithmetic of the queries.
        s *= std::cbrt(product / kCellBudget);
        product = countCells();
    }
    nx_ = static_cast<std::int32_t>(counts[0]);
    ny_ = static_cast<std::int32_t>(counts[1]);
    nz_ = static_cast<std::int32_t>(counts[2]);
    cellSize_ = s;
}

// Truncated toward zero and clamped to the grid.
void TriangleGrid::cellOf(const vector3d& p, std::int32_t c[3]) const {
    const std::int32_t n[3] = {nx_, ny_, nz_};
    for (int a = 0; a < 3; ++a) {
        const double x = (p[a] - boxMin_[a]) / cellSize_;
        std::int32_t k = 0;
        // The upper bound is compared as a double before the cast, because converting an
        // out-of-range value to an integer is undefined. Points on or past the far side go to the
        // last cell.
        if (x > 0)
            k = x >= double(n[a] - 1) ? n[a] - 1 : static_cast<std::int32_t>(x);
        c[a] = k;
    }
}

void TriangleGrid::binTriangles() {
    const std::size_t cellCount = std::size_t(nx_) * std::size_t(ny_) * std::size_t(nz_);
    cells_.assign(cellCount, {});
    emptyCell_.assign(cellCount, 0);
    auto linear = [&](const std::int32_t c[3]) {
        return std::size_t(c[0]) +
               std::size_t(nx_) * (std::size_t(c[1]) + std::size_t(ny_) * std::size_t(c[2]));
    };
    std::vector<std::size_t> visited;
    for (std::size_t t = 0; t < triangles_.size(); ++t) {
        const GridTriangle& tri = triangles_[t];
        const std::int32_t index = static_cast<std::int32_t>(t);
        std::int32_t ca[3], cb[3], cc[3];
        cellOf(tri.vertexA, ca);
        cellOf(tri.vertexB, cb);
        cellOf(tri.vertexC, cc);
        const std::size_t la = linear(ca);
        // Cells are convex, so three corners in one cell mean that the whole triangle is there.
        if (la == linear(cb) && la == linear(cc)) {
            cells_[la].push_back(index);
            continue;
        }
        std::int32_t span = 0;
        for (int a = 0; a < 3; ++a) {
            const std::int32_t lo = std::min({ca[a], cb[a], cc[a]}), hi = std::max({ca[a], cb[a], cc[a]});
            span = std::max(span, hi - lo);
        }
        // Samples closer than half a cell along each edge direction.
        const std::int32_t k = 2 * span + 2;
        const vector3d ab = tri.vertexB - tri.vertexA, ac = tri.vertexC - tri.vertexA;
        // The corners differ in cell here, so span is at least 1 and k at least 4. For span 1 the
        // step is 1/3 and the loops take 4 + 3 + 2 + 1 = 10 samples; i + j never exceeds k - 1,
        // which keeps them within the triangle and includes its corners.
        const double step = 1.0 / double(k - 1);
        visited.clear();
        for (std::int32_t i = 0; i < k; ++i) {
            for (std::int32_t j = 0; j < k - i; ++j) {
                const vector3d p = tri.vertexA + (step * (double(i) * ab + double(j) * ac));
                std::int32_t c[3];
                cellOf(p, c);
                const std::size_t l = linear(c);
                // Drops only consecutive repeats; a cell met again later is filtered when the
                // lists are filled.
                if (visited.empty() || visited.back() != l)
                    visited.push_back(l);
            }
        }
        // Triangles are added in ascending order, so if this one is already in the list it must be
        // the last entry.
        for (std::size_t l : visited)
            if (cells_[l].empty() || cells_[l].back() != index)
                cells_[l].push_back(index);
    }
    for (std::size_t l = 0; l < cellCount; ++l)
        emptyCell_[l] = cells_[l].empty() ? 1 : 0;
}

// Lists the non-empty cells exactly r + 1 steps from the centre, plus the centre itself when r is
// 0. The x faces leave out the rims, the y faces take the x rims, and the z faces take both, so no
// cell is offered twice: away from the borders, r = 0 offers 1 + 2 + 6 + 18 = 27 cells.
void TriangleGrid::collectShellCells(const std::int32_t centre[3], std::int32_t r,
                                     std::vector<std::int32_t>& out) const {
    out.clear();
    const std::int32_t cx = centre[0], cy = centre[1], cz = centre[2], d = r + 1;
    auto offer = [&](std::int32_t x, std::int32_t y, std::int32_t z) {
        const std::int32_t l = x + nx_ * (y + ny_ * z);
        if (!emptyCell_[std::size_t(l)])
            out.push_back(l);
    };
    if (r == 0)
        offer(cx, cy, cz);
    const std::int32_t y0 = std::max(cy - r, 0), y1 = std::min(cy + r, ny_ - 1);
    const std::int32_t z0 = std::max(cz - r, 0), z1 = std::min(cz + r, nz_ - 1);
    const std::int32_t wx0 = std::max(cx - d, 0), wx1 = std::min(cx + d, nx_ - 1);
    const std::int32_t wy0 = std::max(cy - d, 0), wy1 = std::min(cy + d, ny_ - 1);
    for (const std::int32_t x : {cx - d, cx + d}) {
        if (x < 0 || x >= nx_)
            continue;
        for (std::int32_t z = z0; z <= z1; ++z)
            for (std::int32_t y = y0; y <= y1; ++y)
                offer(x, y, z);
    }
    for (const std::int32_t y : {cy - d, cy + d}) {
        if (y < 0 || y >= ny_)
            continue;
        for (std::int32_t z = z0; z <= z1; ++z)
            for (std::int32_t x = wx0; x <= wx1; ++x)
                offer(x, y, z);
    }
    for (const std::int32_t z : {cz - d, cz + d}) {
        if (z < 0 || z >= nz_)
            continue;
        for (std::int32_t y = wy0; y <= wy1; ++y)
            for (std::int32_t x = wx0; x <= wx1; ++x)
                offer(x, y, z);
    }
}

// Returns the index of the closest triangle found with the given label, or -1 if none turns up. On
// equal distances the first one met is kept.
std::int32_t TriangleGrid::nearestTriangle(const vector3d& point, std::vector<std::int32_t>& scratch,
                                           std::int32_t label) const {
    if (triangles_.empty())
        return -1;
    const std::int32_t n[3] = {nx_, ny_, nz_};
    std::int32_t centre[3];
    double offset[3];
    for (int a = 0; a < 3; ++a) {
        // The offset stays unclamped while the centre cell is clamped, so gaps remain true
        // distances for points outside the box.
        offset[a] = point[a] - boxMin_[a];
        const double c = std::floor(offset[a] / cellSize_);
        centre[a] = !(c > 0) ? 0 : (c >= double(n[a] - 1) ? n[a] - 1 : static_cast<std::int32_t>(c));
    }
    const std::int32_t m = std::max({nx_, ny_, nz_});
    // A whole shell's worth of cells, so that the search allocates nothing once warm.
    const std::size_t shellCells = 6 * std::size_t(m) * std::size_t(m) + 2;
    if (scratch.capacity() < std::min(shellCells, emptyCell_.size()))
        scratch.reserve(std::min(shellCells, emptyCell_.size()));
    double best = std::numeric_limits<double>::max();
    std::int32_t result = -1;
    std::int32_t r = 0;
    do {
        collectShellCells(centre, r, scratch);
        for (const std::int32_t l : scratch) {
            // Undoes the linear numbering: with nx_ = 10 and ny_ = 5, cell 237 is (7, 3, 4).
            const std::int32_t c[3] = {l % nx_, (l / nx_) % ny_, l / (nx_ * ny_)};
            // Squared distance from the point to the cell, counting an axis shared with the centre
            // as 0. It never exceeds the real distance, so skipping on it is sound.
            double boxDistance = 0;
            for (int a = 0; a < 3; ++a) {
                double gap = 0;
                if (c[a] > centre[a])
                    gap = double(c[a]) * cellSize_ - offset[a];
                else if (c[a] < centre[a])
                    gap = offset[a] - double(c[a] + 1) * cellSize_;
                boxDistance += gap * gap;
            }
            if (boxDistance > best)
                continue;
            for (const std::int32_t t : cells_[std::size_t(l)]) {
                const GridTriangle& tri = triangles_[std::size_t(t)];
                if (tri.label != label)
                    continue;
                const double d = tri.squaredDistance(point);
                if (d < best) {
                    best = d;
                    result = t;
                }
            }
        }
        // After the increment, shells up to r have been searched, and any other cell is at least r
        // cell sizes away. The search ends once best, a squared distance, is below that bound
        // squared, or when r reaches the longest grid side.
        ++r;
    } while (r < m && best >= double(r) * double(r) * cellSize_ * cellSize_);
    return result;
}
