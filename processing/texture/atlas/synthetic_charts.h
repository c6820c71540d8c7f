#pragma once

// Small synthetic charts with a known shape, for the tests and benchmarks of the atlas code. Every
// generator returns triangles counterclockwise seen from outside (from +z for the flat ones),
// sourceFace = triangle index, no links, u = v = 0. Call rebuildAdjacency to link them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "processing/texture/atlas/chart.h"

namespace geom {
namespace synthetic {

struct Point {
    double x, y, z;
};

struct Face {
    std::uint32_t a, b, c;
};

inline std::shared_ptr<Chart> makeChart(const std::vector<Point>& points, const std::vector<Face>& faces) {
    auto chart = std::make_shared<Chart>();
    for (const Point& p : points) {
        chart->vertices.push_back(ChartVertex{static_cast<float>(p.x), static_cast<float>(p.y),
                                              static_cast<float>(p.z), 0.0f, 0.0f});
    }
    for (std::size_t i = 0; i < faces.size(); ++i) {
        chart->triangles.push_back(ChartTriangle{
            static_cast<std::int32_t>(i), {faces[i].a, faces[i].b, faces[i].c}, {-1, -1, -1}, {-1, -1, -1}});
    }
    return chart;
}

// Triangles of an (nx + 1) × (ny + 1) lattice of vertices numbered row by row, two per cell,
// counterclockwise when x runs right and y up; the cell diagonals alternate.
inline std::vector<Face> latticeFaces(int nx, int ny) {
    std::vector<Face> faces;
    auto id = [nx](int i, int j) { return static_cast<std::uint32_t>(j * (nx + 1) + i); };
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            const std::uint32_t a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
            if ((i + j) % 2 == 0) {
                faces.push_back({a, b, c});
                faces.push_back({a, c, d});
            } else {
                faces.push_back({a, b, d});
                faces.push_back({b, c, d});
            }
        }
    }
    return faces;
}

// A flat nx × ny grid of unit cells in the plane z = 0 (2·nx·ny triangles); interior vertices
// moved by up to `jitter` cell widths in x and y.
inline std::shared_ptr<Chart> planarGrid(int nx, int ny, double jitter, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> offset(-jitter, jitter);
    std::vector<Point> points;
    for (int j = 0; j <= ny; ++j) {
        for (int i = 0; i <= nx; ++i) {
            const bool interior = i > 0 && j > 0 && i < nx && j < ny;
            const double dx = interior ? offset(rng) : 0.0, dy = interior ? offset(rng) : 0.0;
            points.push_back({i + dx, j + dy, 0.0});
        }
    }
    return makeChart(points, latticeFaces(nx, ny));
}

// The grid bent into a height field z = amplitude·(sin(πx/nx)·sin(πy/ny)), a curved disc.
inline std::shared_ptr<Chart> bumpPatch(int nx, int ny, double amplitude) {
    std::vector<Point> points;
    const double pi = 3.141592653589793;
    for (int j = 0; j <= ny; ++j) {
        for (int i = 0; i <= nx; ++i) {
            points.push_back(
                {double(i), double(j), amplitude * std::sin(pi * i / nx) * std::sin(pi * j / ny)});
        }
    }
    return makeChart(points, latticeFaces(nx, ny));
}

// Part of a cylinder of radius 1 about the z axis: `span` radians around in `around` steps,
// height `height` in `along` steps; a disc. With span 2π and closed set, the seam is joined into an
// open tube (an annulus).
inline std::shared_ptr<Chart> cylinder(int around, int along, double span, double height, bool closed) {
    std::vector<Point> points;
    const int columns = closed ? around : around + 1;
    for (int j = 0; j <= along; ++j) {
        for (int i = 0; i < columns; ++i) {
            const double phi = span * i / around;
            points.push_back({std::cos(phi), std::sin(phi), height * j / along});
        }
    }
    std::vector<Face> faces;
    auto id = [columns](int i, int j) { return static_cast<std::uint32_t>(j * columns + i % columns); };
    for (int j = 0; j < along; ++j) {
        for (int i = 0; i < around; ++i) {
            faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            faces.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    }
    return makeChart(points, faces);
}

// The cap of the unit sphere about +z down to the polar angle `polar`: a pole vertex and `rings`
// rings of `segments` vertices.
inline std::shared_ptr<Chart> sphereCap(int rings, int segments, double polar) {
    std::vector<Point> points = {{0.0, 0.0, 1.0}};
    const double pi = 3.141592653589793;
    for (int r = 1; r <= rings; ++r) {
        const double theta = polar * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2.0 * pi * s / segments;
            points.push_back(
                {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
        }
    }
    auto id = [segments](int r, int s) {
        return static_cast<std::uint32_t>(1 + (r - 1) * segments + s % segments);
    };
    std::vector<Face> faces;
    for (int s = 0; s < segments; ++s) {
        faces.push_back({0, id(1, s), id(1, s + 1)});
    }
    for (int r = 1; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            faces.push_back({id(r, s), id(r + 1, s), id(r + 1, s + 1)});
            faces.push_back({id(r, s), id(r + 1, s + 1), id(r, s + 1)});
        }
    }
    return makeChart(points, faces);
}

// The closed unit sphere: an octahedron with each face split into n² triangles, projected on the
// sphere (8n² triangles).
inline std::shared_ptr<Chart> sphere(int n) {
    const Point corners[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const int octants[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                               {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    std::vector<Point> points;
    std::vector<Face> faces;
    // Vertices are shared between octants through a lookup of rounded positions.
    auto vertexOf = [&points](Point p) {
        const double length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        p = {p.x / length, p.y / length, p.z / length};
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (std::abs(points[i].x - p.x) < 1e-9 && std::abs(points[i].y - p.y) < 1e-9 &&
                std::abs(points[i].z - p.z) < 1e-9) {
                return static_cast<std::uint32_t>(i);
            }
        }
        points.push_back(p);
        return static_cast<std::uint32_t>(points.size() - 1);
    };
    for (const auto& o : octants) {
        const Point a = corners[o[0]], b = corners[o[1]], c = corners[o[2]];
        auto at = [&](int i, int j) {  // i steps from a towards b, j from a towards c
            const double s = double(i) / n, t = double(j) / n;
            return vertexOf({a.x + s * (b.x - a.x) + t * (c.x - a.x), a.y + s * (b.y - a.y) + t * (c.y - a.y),
                             a.z + s * (b.z - a.z) + t * (c.z - a.z)});
        };
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i + j < n; ++i) {
                faces.push_back({at(i, j), at(i + 1, j), at(i, j + 1)});
                if (i + j + 1 < n) {
                    faces.push_back({at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
                }
            }
        }
    }
    return makeChart(points, faces);
}

// The closed unit sphere from an icosahedron whose faces are split in four `levels` times
// (20·4^levels triangles); each new vertex is the edge midpoint pushed onto the sphere.
inline std::shared_ptr<Chart> icosphere(int levels) {
    const double g = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<Point> points = {{-1, g, 0},  {1, g, 0},  {-1, -g, 0}, {1, -g, 0}, {0, -1, g},  {0, 1, g},
                                 {0, -1, -g}, {0, 1, -g}, {g, 0, -1},  {g, 0, 1},  {-g, 0, -1}, {-g, 0, 1}};
    std::vector<Face> faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                               {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                               {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                               {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    auto normalised = [](Point p) {
        const double length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        return Point{p.x / length, p.y / length, p.z / length};
    };
    for (Point& p : points) {
        p = normalised(p);
    }
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> midpoints;
        auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            const auto found = midpoints.find(key);
            if (found != midpoints.end()) {
                return found->second;
            }
            const Point &p = points[a], &q = points[b];
            points.push_back(normalised({(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2}));
            const auto index = static_cast<std::uint32_t>(points.size() - 1);
            midpoints.emplace(key, index);
            return index;
        };
        std::vector<Face> finer;
        for (const Face& f : faces) {
            const std::uint32_t ab = midpoint(f.a, f.b), bc = midpoint(f.b, f.c), ca = midpoint(f.c, f.a);
            finer.insert(finer.end(), {{f.a, ab, ca}, {f.b, bc, ab}, {f.c, ca, bc}, {ab, bc, ca}});
        }
        faces.swap(finer);
    }
    return makeChart(points, faces);
}

// The closed cube [-1, 1]³ with n × n cells on each side (12·n² triangles).
inline std::shared_ptr<Chart> cube(int n) {
    std::vector<Point> points;
    std::map<std::array<int, 3>, std::uint32_t> index;  // lattice position, 0 .. n on each axis
    auto vertexOf = [&](std::array<int, 3> key) {
        const auto found = index.find(key);
        if (found != index.end()) {
            return found->second;
        }
        points.push_back({2.0 * key[0] / n - 1.0, 2.0 * key[1] / n - 1.0, 2.0 * key[2] / n - 1.0});
        const auto i = static_cast<std::uint32_t>(points.size() - 1);
        index.emplace(key, i);
        return i;
    };
    std::vector<Face> faces;
    for (int axis = 0; axis < 3; ++axis) {
        // (axis, a, b) is right-handed, so a × b points along +axis.
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        for (int side = 0; side < 2; ++side) {
            auto at = [&](int i, int j) {
                std::array<int, 3> key{};
                key[axis] = side * n;
                key[a] = i;
                key[b] = j;
                return vertexOf(key);
            };
            for (int j = 0; j < n; ++j) {
                for (int i = 0; i < n; ++i) {
                    const std::uint32_t p = at(i, j), q = at(i + 1, j), r = at(i + 1, j + 1),
                                        s = at(i, j + 1);
                    if (side == 1) {
                        faces.push_back({p, q, r});
                        faces.push_back({p, r, s});
                    } else {
                        faces.push_back({p, r, q});
                        faces.push_back({p, s, r});
                    }
                }
            }
        }
    }
    return makeChart(points, faces);
}

}  // namespace synthetic
}  // namespace geom
