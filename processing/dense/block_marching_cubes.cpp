#include "processing/dense/block_marching_cubes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Start offset (x, y, z) of edge code e and its axis.
void edgeStart(int e, int start[3], int& axis) {
    axis = e >> 2;
    const int a = e & 1, b = (e >> 1) & 1;
    start[axis] = 0;
    start[axis == 0 ? 1 : 0] = a;
    start[axis == 2 ? 1 : 2] = b;
}

int cornerAt(int x, int y, int z) {
    return x | (y << 1) | (z << 2);
}

int edgeCode(int axis, const int start[3]) {
    const int a = start[axis == 0 ? 1 : 0], b = start[axis == 2 ? 1 : 2];
    return 4 * axis + 2 * b + a;
}

// The edge between two corners that differ along one axis.
int edgeBetween(int c0, int c1) {
    const int lo = c0 < c1 ? c0 : c1, diff = c0 ^ c1;
    const int axis = diff == 1 ? 0 : (diff == 2 ? 1 : 2);
    const int start[3] = {lo & 1, (lo >> 1) & 1, (lo >> 2) & 1};
    return edgeCode(axis, start);
}

using Point = std::array<double, 3>;

// Whether triangle (a, b, d) faces along `outward`, with an area that is not zero.
bool facesOut(const Point& a, const Point& b, const Point& d, const Point& outward) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return n[0] * outward[0] + n[1] * outward[1] + n[2] * outward[2] > 1e-9;
}

// Triangulates the polygon run first..last (closed by the edge last -> first) into triangles that
// all face out: the first apex j that works for (first, j, last) and both remaining runs. Polygons
// have at most seven vertices, so the search is small. False when none exists.
bool triangulate(const std::vector<Point>& p, const std::vector<Point>& dirs, int first, int last,
                 std::vector<std::array<int, 3>>& out) {
    if (last - first < 2)
        return true;
    const size_t mark = out.size();
    for (int j = first + 1; j < last; ++j) {
        // Outward as the triangle's own three edges see it: negative end to positive end.
        Point outward{};
        for (int v : {first, j, last})
            for (int a = 0; a < 3; ++a)
                outward[size_t(a)] += dirs[size_t(v)][size_t(a)];
        if (!facesOut(p[size_t(first)], p[size_t(j)], p[size_t(last)], outward))
            continue;
        out.push_back({first, j, last});
        if (triangulate(p, dirs, first, j, out) && triangulate(p, dirs, j, last, out))
            return true;
        out.resize(mark);
    }
    return false;
}

struct Tables {
    uint32_t edges[256];
    int32_t triangles[256][16];
};

// Builds the tables: on every cube face, the cut edges are paired so that negative corners stay
// apart (a negative corner whose face neighbours are both positive is cut off on its own); the
// pairs chain into closed polygons, each turned to face from the negative side out and fanned.
Tables makeTables() {
    Tables t{};
    // The six faces, corners in cyclic order.
    const int faces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4},
                             {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
    for (int c = 0; c < 256; ++c) {
        const auto negative = [c](int k) { return (c >> k) & 1; };
        // Neighbours of each edge vertex through the face segments.
        std::array<std::vector<int>, 12> links;
        for (const auto& f : faces) {
            int cut[4], n = 0;
            for (int i = 0; i < 4; ++i)
                if (negative(f[i]) != negative(f[(i + 1) % 4]))
                    cut[n++] = i;  // the edge from f[i] to f[i+1]
            const auto edgeOf = [&](int i) { return edgeBetween(f[i], f[(i + 1) % 4]); };
            if (n == 2) {
                links[edgeOf(cut[0])].push_back(edgeOf(cut[1]));
                links[edgeOf(cut[1])].push_back(edgeOf(cut[0]));
            } else if (n == 4) {
                // Two diagonal negative corners: each one's two edges join.
                for (int i = 0; i < 4; ++i)
                    if (negative(f[i])) {
                        const int e0 = edgeOf((i + 3) % 4), e1 = edgeOf(i);
                        links[e0].push_back(e1);
                        links[e1].push_back(e0);
                    }
            }
        }
        bool used[12] = {};
        int written = 0;
        for (int start = 0; start < 12; ++start) {
            if (used[start] || links[start].empty())
                continue;
            std::vector<int> polygon{start};
            used[start] = true;
            int previous = -1, current = start;
            for (;;) {
                const int next = links[current][0] != previous ? links[current][0] : links[current][1];
                if (next == start)
                    break;
                polygon.push_back(next);
                used[next] = true;
                previous = current;
                current = next;
            }
            // Orientation: the Newell normal of the polygon through the edge midpoints against the
            // direction from its negative corners to its positive ones.
            double normal[3] = {0, 0, 0}, outward[3] = {0, 0, 0};
            std::vector<Point> mid, dirs;
            for (int e : polygon) {
                int s[3], axis;
                edgeStart(e, s, axis);
                std::array<double, 3> m{double(s[0]), double(s[1]), double(s[2])};
                m[axis] = 0.5;
                mid.push_back(m);
                const double sign = negative(cornerAt(s[0], s[1], s[2])) ? 1 : -1;
                outward[axis] += sign;
                Point d{};
                d[size_t(axis)] = sign;
                dirs.push_back(d);
            }
            for (size_t i = 0; i < mid.size(); ++i) {
                const auto& a = mid[i];
                const auto& b = mid[(i + 1) % mid.size()];
                normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
                normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
                normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
            }
            if (normal[0] * outward[0] + normal[1] * outward[1] + normal[2] * outward[2] < 0) {
                std::reverse(polygon.begin() + 1, polygon.end());
                std::reverse(mid.begin() + 1, mid.end());
                std::reverse(dirs.begin() + 1, dirs.end());
            }
            // A triangulation of the polygon without flat or turned triangles (polygons with three
            // collinear midpoints have fans that have some).
            std::vector<std::array<int, 3>> chosen;
            if (!triangulate(mid, dirs, 0, static_cast<int>(polygon.size()) - 1, chosen)) {
                chosen.clear();  // not reached by any case; a fan keeps the surface closed
                for (int i = 1; i + 1 < static_cast<int>(polygon.size()); ++i)
                    chosen.push_back({0, i, i + 1});
            }
            for (const auto& tri : chosen)
                for (int v : tri)
                    t.triangles[c][written++] = polygon[static_cast<size_t>(v)];
        }
        for (int i = written; i < 16; ++i)
            t.triangles[c][i] = -1;
        for (int i = 0; i < written; ++i)
            t.edges[c] |= 1u << t.triangles[c][i];
    }
    return t;
}

const Tables& tables() {
    static const Tables t = makeTables();
    return t;
}

}  // namespace

const uint32_t* BlockMarchingCubes::edgeTable() {
    return tables().edges;
}
const int32_t (*BlockMarchingCubes::triangleTable())[16] {
    return tables().triangles;
}

void BlockMarchingCubes::setGrid(const float origin[3], const float cellSize[3],
                                 const int32_t nodeCounts[3]) {
    for (int i = 0; i < 3; ++i) {
        origin_[i] = origin[i];
        cellSize_[i] = cellSize[i];
        nodeCounts_[i] = nodeCounts[i];
    }
}

const SurfaceGridCell& BlockMarchingCubes::cell(int64_t x, int64_t y, int64_t z) const {
    return cells_[(x - offset_[0]) +
                  counts_[0] * ((y - offset_[1]) + int64_t(counts_[1]) * (z - offset_[2]))];
}

void BlockMarchingCubes::processBlock(const SurfaceGridCell* cells, const int32_t offset[3],
                                      const int32_t counts[3]) {
    cells_ = cells;
    for (int i = 0; i < 3; ++i) {
        offset_[i] = offset[i];
        counts_[i] = counts[i];
    }
    for (int32_t z = 0; z + 1 < counts[2]; ++z)
        for (int32_t y = 0; y + 1 < counts[1]; ++y)
            for (int32_t x = 0; x + 1 < counts[0]; ++x)
                if (cell(offset[0] + x, offset[1] + y, offset[2] + z).value != emptyValue_)
                    processCube(offset[0] + x, offset[1] + y, offset[2] + z);
}

void BlockMarchingCubes::processCube(int32_t X, int32_t Y, int32_t Z) {
    int index = 0;
    for (int c = 0; c < 8; ++c) {
        const float v = cell(X + (c & 1), Y + ((c >> 1) & 1), Z + ((c >> 2) & 1)).value;
        if (v < -3.4028235e38f || v == emptyValue_)
            return;
        if (v < 0)
            index |= 1 << c;
    }
    if (edgeTable()[index] == 0)
        return;
    const int32_t* row = triangleTable()[index];
    for (int i = 0; i < 15 && row[i] != -1; i += 3) {
        Triangle t;
        for (int k = 0; k < 3; ++k) {
            int s[3], axis;
            edgeStart(row[i + k], s, axis);
            t.vertices[k] = edgeVertex(X + s[0], Y + s[1], Z + s[2], axis);
        }
        triangles_.push_back(t);
    }
}

int32_t BlockMarchingCubes::edgeVertex(int32_t x, int32_t y, int32_t z, int axis) {
    const int64_t key = int64_t(axis) | (((int64_t(nodeCounts_[1]) * z + y) * nodeCounts_[0] + x) << 2);
    const auto found = edgeMap_.find(key);
    if (found != edgeMap_.end())
        return found->second;
    const int32_t start[3] = {x, y, z};
    int32_t end[3] = {x, y, z};
    ++end[axis];
    const SurfaceGridCell& cs = cell(x, y, z);
    const SurfaceGridCell& ce = cell(end[0], end[1], end[2]);
    Vertex v;
    float ps[3], pe[3];
    for (int i = 0; i < 3; ++i) {
        ps[i] = origin_[i] + static_cast<float>(start[i]) * cellSize_[i];
        pe[i] = origin_[i] + static_cast<float>(end[i]) * cellSize_[i];
    }
    if (std::fabs(cs.value - ce.value) < 1e-5f) {
        for (int i = 0; i < 3; ++i) {
            v.position[i] = (ps[i] + pe[i]) / 2;
            v.colour[i] = static_cast<uint8_t>((cs.colour[i] + ce.colour[i]) / 2);
        }
    } else {
        const float t = (isoValue_ - cs.value) / (ce.value - cs.value);
        for (int i = 0; i < 3; ++i) {
            v.position[i] = ps[i] + t * (pe[i] - ps[i]);
            v.colour[i] =
                static_cast<uint8_t>(cs.colour[i] + t * (float(ce.colour[i]) - float(cs.colour[i])));
        }
    }
    const int32_t index = static_cast<int32_t>(vertices_.size());
    edgeMap_.emplace(key, index);
    vertices_.push_back(v);
    return index;
}
