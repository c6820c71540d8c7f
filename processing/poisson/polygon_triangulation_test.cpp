/*
 * Checks the triangulator against an exhaustive search and the function that adds polygons to a
 * mesh against faces written out or computed directly. allTriangulations lists the candidates with
 * their costs, totalCost measures the triangulator's answer with the same crossLength, and rotated
 * removes a harmless difference between the two outputs, the corner a triangle starts at. For the
 * mesh tests, records turns positions into polygon records with recognisable indices, and
 * storedPolygons reads back the faces the mesh received. Faces are compared position by position,
 * so their order is tested too.
 */
#include "processing/poisson/polygon_triangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace poisson6 {
namespace {

// Twice the area, as the length of the cross product of two edges from the first corner. The
// coordinates are subtracted before widening to double. Small whole coordinates with z = 0 stay
// exact throughout: edges (3, 0, 0) and (0, 4, 0) give sqrt(144) = 12.
double crossLength(const std::vector<Point3f>& p, const TriangleIndices& t) {
    const double ux = p[t[1]].x - p[t[0]].x, uy = p[t[1]].y - p[t[0]].y, uz = p[t[1]].z - p[t[0]].z;
    const double vx = p[t[2]].x - p[t[0]].x, vy = p[t[2]].y - p[t[0]].y, vz = p[t[2]].z - p[t[0]].z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    return std::sqrt(nx * nx + ny * ny + nz * nz);
}

// One candidate of the search; a default object, with no triangles and cost 0, stands for a bare
// edge.
struct Triangulation {
    std::vector<TriangleIndices> triangles;
    double cost = 0;
};

// Every triangulation of the chain j, j + 1, ..., i over base edge (i, j), in the order of the
// apex chosen for each base edge: the triangle (i, j, m), then those of (i, m), then of (m, j).
std::vector<Triangulation> allTriangulations(const std::vector<Point3f>& p, int i, int j) {
    const int n = static_cast<int>(p.size());
    // The chain runs forwards from j to i, so an i below j is moved up by n. With n = 5 and base
    // edge (0, 1), end is 5 and the apexes are 2, 3 and 4.
    const int end = i < j ? i + n : i;
    if (j + 1 >= end) {
        // Two neighbours enclose nothing, yet they must yield one empty triangulation and not an
        // empty list: the loops below pair each left part with each right part, and a side without
        // entries would drop the whole apex.
        return {Triangulation()};
    }
    std::vector<Triangulation> result;
    for (int m = j + 1; m < end; ++m) {
        const int e = m % n;
        const TriangleIndices apexTriangle = {i, j, e};
        // The number of candidates grows as the Catalan numbers, 2 for n = 4, 5 for n = 5 and 429
        // for n = 9, which keeps the search usable only for small polygons.
        for (const Triangulation& left : allTriangulations(p, i, e)) {
            for (const Triangulation& right : allTriangulations(p, e, j)) {
                Triangulation t;
                t.triangles.push_back(apexTriangle);
                t.triangles.insert(t.triangles.end(), left.triangles.begin(), left.triangles.end());
                t.triangles.insert(t.triangles.end(), right.triangles.begin(), right.triangles.end());
                t.cost = crossLength(p, apexTriangle) + left.cost + right.cost;
                result.push_back(t);
            }
        }
    }
    return result;
}

// The same triangle starting at its smallest vertex number (orientation kept).
TriangleIndices rotated(TriangleIndices t) {
    // (2, 3, 0) becomes (3, 0, 2) and then (0, 2, 3), so two turns are enough. Split A of a
    // quadrilateral needs this: the triangulator writes its second triangle as (2, 3, 0), the
    // search as (0, 2, 3).
    while (t[0] != std::min({t[0], t[1], t[2]})) {
        t = {t[1], t[2], t[0]};
    }
    return t;
}

double totalCost(const std::vector<Point3f>& p, const std::vector<TriangleIndices>& triangles) {
    double sum = 0;
    for (const TriangleIndices& t : triangles) {
        sum += crossLength(p, t);
    }
    return sum;
}

// Against every triangulation of random polygons. Planar polygons on an integer grid have exact
// costs, with many ties: the result must be the first minimal triangulation in apex order. Random
// 3D polygons must reach the minimal cost, and the minimal triangulation itself when it is clearly
// ahead of the next one.
TEST(PolygonTriangulatorTest, MatchesBruteForceMinimum) {
    std::mt19937 random(2024);
    PolygonTriangulator triangulator;  // reused: tables of an earlier call must not leak through
    for (int trial = 0; trial < 300; ++trial) {
        // Parity picks the kind of polygon and the remainder by 7 its size, 3 to 9. As 2 and 7
        // share no factor, each size comes up in both kinds within 14 trials.
        const bool exact = trial % 2 == 0;
        const int n = 3 + trial % 7;
        std::vector<Point3f> p;
        for (int k = 0; k < n; ++k) {
            if (exact) {
                p.emplace_back(static_cast<float>(random() % 7), static_cast<float>(random() % 7), 0.0f);
            } else {
                std::uniform_real_distribution<float> coordinate(-1, 1);
                p.emplace_back(coordinate(random), coordinate(random), coordinate(random));
            }
        }
        // The leftover entry shows whether the call replaces the list: 9 is no vertex number at
        // these sizes, and the count below would be one too high if it stayed.
        std::vector<TriangleIndices> triangles = {{9, 9, 9}};
        triangulator.triangulate(p, triangles);
        ASSERT_EQ(static_cast<int>(triangles.size()), n - 2) << trial;

        const std::vector<Triangulation> all = allTriangulations(p, 0, 1);
        std::size_t best = 0;
        double second = std::numeric_limits<double>::infinity();
        for (std::size_t t = 1; t < all.size(); ++t) {
            // Strictly less keeps the earliest of equal candidates. A beaten best becomes the
            // runner-up, and a later tie brings second down to the best cost, making the gap 0.
            // For n = 3 there is one candidate and second stays infinite.
            if (all[t].cost < all[best].cost) {
                second = all[best].cost;
                best = t;
            } else if (all[t].cost < second) {
                second = all[t].cost;
            }
        }
        const double cost = totalCost(p, triangles);
        if (exact) {
            EXPECT_EQ(cost, all[best].cost) << trial;
        } else {
            // The triangulator decides on single-precision costs and may settle for a candidate
            // that is worse by rounding, hence the relative tolerance.
            EXPECT_NEAR(cost, all[best].cost, 1e-5 * all[best].cost) << trial;
        }
        // In the random case the runner-up must cost over a thousandth more, well above the
        // rounding of the float costs; otherwise either candidate could rightly win.
        if (exact || second - all[best].cost > 1e-3 * all[best].cost) {
            for (int t = 0; t < n - 2; ++t) {
                EXPECT_EQ(rotated(triangles[t]), rotated(all[best].triangles[t]))
                    << trial << " triangle " << t;
            }
        }
    }
}

TEST(PolygonTriangulatorTest, SmallPolygons) {
    PolygonTriangulator triangulator;
    std::vector<TriangleIndices> triangles;
    triangulator.triangulate({{0, 0, 0}, {1, 0, 0}}, triangles);
    EXPECT_TRUE(triangles.empty());
    triangulator.triangulate({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, triangles);
    EXPECT_EQ(triangles, std::vector<TriangleIndices>({{0, 1, 2}}));

    // A planar square: both splits cost 2, the tie keeps split A.
    const std::vector<Point3f> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    triangulator.triangulate(square, triangles);
    EXPECT_EQ(triangles, std::vector<TriangleIndices>({{0, 1, 2}, {2, 3, 0}}));
    // Folded along the diagonal 1-3, split B is smaller (1 + sqrt 3 against 2 sqrt 2).
    const std::vector<Point3f> folded = {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}};
    triangulator.triangulate(folded, triangles);
    EXPECT_EQ(triangles, std::vector<TriangleIndices>({{0, 1, 3}, {3, 1, 2}}));

    // A convex pentagon: three triangles, the first on edge (0, 1).
    std::vector<Point3f> pentagon;
    // Every triangulation of a convex polygon covers it exactly once, so all five totals agree up
    // to rounding and the winning apex is not predictable. Only the base edge is checked.
    for (int k = 0; k < 5; ++k) {
        pentagon.emplace_back(std::cos(0.3 + 2 * M_PI * k / 5), std::sin(0.3 + 2 * M_PI * k / 5), 0.0f);
    }
    triangulator.triangulate(pentagon, triangles);
    ASSERT_EQ(triangles.size(), 3u);
    EXPECT_EQ(triangles[0][0], 0);
    EXPECT_EQ(triangles[0][1], 1);
}

TEST(PolygonTriangulatorTest, UnmeasurablePositionsStillGiveValidTriangles) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Vertex 2 is a corner in every triangulation, so each total for the whole polygon is NaN and
    // no comparison with it succeeds. A search that recorded an apex only on improvement would end
    // without one.
    const std::vector<Point3f> p = {{0, 0, 0}, {1, 0, 0}, {nan, 1, 0}, {1, 2, 0}, {0, 2, 0}, {-1, 1, 0}};
    PolygonTriangulator triangulator;
    std::vector<TriangleIndices> triangles;
    triangulator.triangulate(p, triangles);
    ASSERT_EQ(triangles.size(), 4u);
    // Each vertex must be a corner at least once among the twelve corners of the four triangles.
    // The range assertions come before the increment because v indexes uses.
    std::vector<int> uses(6, 0);
    for (const TriangleIndices& t : triangles) {
        for (int v : t) {
            ASSERT_GE(v, 0);
            ASSERT_LT(v, 6);
            ++uses[v];
        }
    }
    for (int v = 0; v < 6; ++v) {
        EXPECT_GE(uses[v], 1) << v;
    }
}

std::vector<IndexedRoot> records(const std::vector<Point3f>& positions) {
    std::vector<IndexedRoot> polygon;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        IndexedRoot root;
        // Mesh indices differ from record numbers, so a face holding record numbers by mistake
        // cannot match: record 3 has index 130.
        root.index = static_cast<int>(100 + 10 * k);  // r_k
        root.vertex.x = positions[k].x;
        root.vertex.y = positions[k].y;
        root.vertex.z = positions[k].z;
        root.vertex.value = static_cast<float>(k);
        polygon.push_back(root);
    }
    return polygon;
}

std::vector<std::vector<int>> storedPolygons(CoredVectorMeshData<PlyValueVertex<float>>& mesh) {
    std::vector<std::vector<int>> polygons;
    std::vector<int> polygon;
    // A caller may already have read from the mesh, as the fan test does with its vertices.
    mesh.rewind();
    while (mesh.readPolygon(polygon)) {
        polygons.push_back(polygon);
    }
    return polygons;
}

TEST(AddIsoPolygonTest, Modes) {
    const std::vector<Point3f> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // A hexagon whose vertices 0 and 3 share x, and one without shared coordinates.
    const std::vector<Point3f> hexagon = {{0, 0, 0.1f}, {1, 0.1f, 0.2f},  {1.5f, 1, 0.3f},
                                          {0, 2, 0.4f}, {-1, 1.9f, 0.5f}, {-1.6f, 1.1f, 0.6f}};
    std::vector<Point3f> skewHexagon;
    for (int k = 0; k < 6; ++k) {
        // z rises with k and the x and y samples do not repeat, so no two records share a
        // coordinate and asking for a fan still gives 4 triangles.
        skewHexagon.emplace_back(std::cos(0.1f + k), std::sin(0.2f + 1.1f * k), 0.01f * k * k + 0.3f * k);
    }
    struct Case {
        const char* name;
        std::vector<Point3f> positions;
        bool polygonMode;
        bool addBarycentre;
        int faces;
        int verticesAdded;
        std::vector<std::vector<int>> expected;  // empty: only the count is checked
    };
    // Some cases set a flag that must lose: the triangle and the polygon mode case both ask for a
    // fan. The square's second triangle (2, 3, 0) is stored as (r0, r3, r2), that is 100, 130,
    // 120.
    const Case cases[] = {
        {"too small", {{0, 0, 0}, {1, 0, 0}}, false, true, 0, 0, {}},
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, false, true, 1, 0, {{120, 110, 100}}},
        {"square", square, false, false, 2, 0, {{120, 110, 100}, {100, 130, 120}}},
        {"polygon mode",
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5f, 2, 0}, {0, 1, 0}},
         true,
         true,
         1,
         0,
         {{140, 130, 120, 110, 100}}},
        {"barycentre fan", hexagon, false, true, 6, 1, {}},
        {"no shared coordinate", skewHexagon, false, true, 4, 0, {}},
        {"fan not asked for", hexagon, false, false, 4, 0, {}},
    };
    for (const Case& c : cases) {
        CoredVectorMeshData<PlyValueVertex<float>> mesh;
        // Starting at 5 with an empty mesh tells an increment from an overwrite with the mesh's
        // own count.
        int vertexCount = 5;
        const int faces =
            addIsoPolygon(mesh, records(c.positions), c.polygonMode, c.addBarycentre, vertexCount);
        EXPECT_EQ(faces, c.faces) << c.name;
        EXPECT_EQ(vertexCount, 5 + c.verticesAdded) << c.name;
        EXPECT_EQ(mesh.storedVertexCount(), c.verticesAdded) << c.name;
        const auto polygons = storedPolygons(mesh);
        EXPECT_EQ(static_cast<int>(polygons.size()), c.faces) << c.name;
        if (!c.expected.empty()) {
            EXPECT_EQ(polygons, c.expected) << c.name;
        }
    }
}

TEST(AddIsoPolygonTest, BarycentreFan) {
    const std::vector<Point3f> hexagon = {{0, 0, 0.1f}, {1, 0.1f, 0.2f},  {1.5f, 1, 0.3f},
                                          {0, 2, 0.4f}, {-1, 1.9f, 0.5f}, {-1.6f, 1.1f, 0.6f}};
    CoredVectorMeshData<PlyValueVertex<float>> mesh;
    // A vertex placed beforehand gives the centre index 1, which a default of 0 could not imitate;
    // vertexCount starts at 1 to agree.
    mesh.appendVertex(PlyValueVertex<float>());
    int vertexCount = 1;
    addIsoPolygon(mesh, records(hexagon), false, true, vertexCount);
    PlyValueVertex<float> centre;
    mesh.rewind();
    // This read takes the placeholder, so the next one must deliver the centre.
    mesh.readVertex(centre);
    ASSERT_EQ(mesh.readVertex(centre), 1);
    EXPECT_FLOAT_EQ(centre.x, (0 + 1 + 1.5f + 0 - 1 - 1.6f) / 6);
    EXPECT_FLOAT_EQ(centre.y, (0 + 0.1f + 1 + 2 + 1.9f + 1.1f) / 6);
    // The z values add up to 2.1 and the record values to 15, so their means over six records are
    // 0.35 and 2.5.
    EXPECT_FLOAT_EQ(centre.z, 0.35f);
    EXPECT_FLOAT_EQ(centre.value, 2.5f);
    const auto polygons = storedPolygons(mesh);
    ASSERT_EQ(polygons.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        // The remainder closes the fan: the last face, k = 5, is (150, 1, 100).
        EXPECT_EQ(polygons[k], std::vector<int>({100 + 10 * k, 1, 100 + 10 * ((k + 1) % 6)})) << k;
    }
}

TEST(AddIsoPolygonTest, TrianglesAreReversed) {
    // A non-planar hexagon goes through the minimal-area triangulation, each triangle reversed.
    std::vector<Point3f> hexagon;
    for (int k = 0; k < 6; ++k) {
        hexagon.emplace_back(std::cos(0.1f + k), std::sin(0.2f + 1.1f * k), 0.01f * k * k + 0.3f * k);
    }
    PolygonTriangulator triangulator;
    std::vector<TriangleIndices> triangles;
    // The expected faces come from a direct call, so this test fixes the mapping to mesh indices
    // and the reversal, not which triangulation is minimal.
    triangulator.triangulate(hexagon, triangles);
    CoredVectorMeshData<PlyValueVertex<float>> mesh;
    int vertexCount = 0;
    ASSERT_EQ(addIsoPolygon(mesh, records(hexagon), false, true, vertexCount), 4);
    const auto polygons = storedPolygons(mesh);
    ASSERT_EQ(polygons.size(), 4u);
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(polygons[t], std::vector<int>({100 + 10 * triangles[t][2], 100 + 10 * triangles[t][1],
                                                 100 + 10 * triangles[t][0]}))
            << t;
    }
}

}  // namespace
}  // namespace poisson6
