#include "processing/texture/spherical_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "processing/texture/atlas/synthetic_charts.h"
#include "processing/texture/atlas_builder.h"
#include "processing/texture/uv_mapping_test_meshes.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
const double kIdentity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

MeshVertex vertexAt(double x, double y, double z) {
    MeshVertex v;
    v.x = static_cast<float>(x), v.y = static_cast<float>(y), v.z = static_cast<float>(z);
    return v;
}

MeshFace faceOf(std::int32_t a, std::int32_t b, std::int32_t c) {
    MeshFace f;
    f.vertices[0] = a, f.vertices[1] = b, f.vertices[2] = c;
    return f;
}

// A band around the equator, three rings of `segments` vertices at heights -0.2, 0, 0.2. Its
// column 0 lies exactly on the seam (x = 0, y > 0 in the region frame, longitude +π); column s > 0
// has longitude 2πs / segments - π, so the faces between columns 0 and 1 lie just past -π.
Mesh seamBand(int segments) {
    Mesh mesh;
    for (int ring = 0; ring < 3; ++ring) {
        for (int s = 0; s < segments; ++s) {
            const double a = 2 * kPi * s / segments;
            const double x = s == 0 ? 0.0 : std::sin(a);
            mesh.vertices.push_back(vertexAt(-x, std::cos(a), 0.2 * (ring - 1)));
        }
    }
    const auto id = [segments](int ring, int s) { return ring * segments + s % segments; };
    for (int ring = 0; ring < 2; ++ring) {
        for (int s = 0; s < segments; ++s) {
            mesh.faces.push_back(faceOf(id(ring, s), id(ring + 1, s), id(ring + 1, s + 1)));
            mesh.faces.push_back(faceOf(id(ring, s), id(ring + 1, s + 1), id(ring, s + 1)));
        }
    }
    return mesh;
}

// Longitude spread of a triangle's corners.
double spread(const geom::Chart& chart, const geom::ChartTriangle& t) {
    float lo = chart.vertices[t.vertex[0]].u, hi = lo;
    for (std::uint32_t c : t.vertex) {
        lo = std::min(lo, chart.vertices[c].u);
        hi = std::max(hi, chart.vertices[c].u);
    }
    return hi - lo;
}

TEST(SphericalMappingTest, SeamFacesUseOneDuplicatePerVertexAndAlternative) {
    const int segments = 12;
    const Mesh mesh = seamBand(segments);
    std::shared_ptr<geom::Chart> chart = makeSphericalChart(mesh, kIdentity);
    ASSERT_EQ(chart->triangles.size(), mesh.faces.size());
    // The three seam vertices (column 0, longitude +π) get one C1 copy each, at -π, for the faces
    // between columns 0 and 1; the faces of the last column, near +π, keep the vertices themselves.
    ASSERT_EQ(chart->vertices.size(), mesh.vertices.size() + 3);
    std::map<std::uint32_t, std::uint32_t> copyOf;
    for (std::size_t i = mesh.vertices.size(); i < chart->vertices.size(); ++i) {
        const geom::ChartVertex& copy = chart->vertices[i];
        EXPECT_FLOAT_EQ(copy.u, static_cast<float>(-kPi));
        for (std::uint32_t ring = 0; ring < 3; ++ring) {
            const geom::ChartVertex& seam = chart->vertices[ring * segments];
            if (seam.z == copy.z) {
                EXPECT_FLOAT_EQ(seam.u, static_cast<float>(kPi));
                EXPECT_EQ(seam.v, copy.v);
                copyOf[ring * segments] = static_cast<std::uint32_t>(i);
            }
        }
    }
    ASSERT_EQ(copyOf.size(), 3u);
    for (std::size_t f = 0; f < chart->triangles.size(); ++f) {
        const geom::ChartTriangle& t = chart->triangles[f];
        EXPECT_LT(spread(*chart, t), kPi / 2) << "face " << f << " straddles the seam";
        const bool firstColumn = (f / 2) % segments == 0;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t original = static_cast<std::uint32_t>(mesh.faces[f].vertices[k]);
            const bool onSeam = original % segments == 0;
            EXPECT_EQ(t.vertex[k], onSeam && firstColumn ? copyOf[original] : original) << f << " " << k;
        }
    }
}

TEST(SphericalMappingTest, PoleCornersAreWrittenAcrossThePole) {
    // A fan around the north pole, its ring at latitude 60 degrees.
    const int segments = 8;
    Mesh mesh;
    mesh.vertices.push_back(vertexAt(0, 0, 1));
    for (int s = 0; s < segments; ++s) {
        const double a = 2 * kPi * (s + 0.5) / segments;
        mesh.vertices.push_back(vertexAt(0.5 * std::sin(a), -0.5 * std::cos(a), std::sqrt(0.75)));
    }
    for (int s = 0; s < segments; ++s) {
        mesh.faces.push_back(faceOf(0, 1 + s, 1 + (s + 1) % segments));
    }
    std::shared_ptr<geom::Chart> chart = makeSphericalChart(mesh, kIdentity);
    std::size_t acrossThePole = 0;
    for (const geom::ChartTriangle& t : chart->triangles) {
        const geom::ChartVertex& pole = chart->vertices[t.vertex[0]];
        const double centre = 0.5 * (chart->vertices[t.vertex[1]].u + chart->vertices[t.vertex[2]].u);
        // The pole's own longitude is +π; faces far from it take C2 (π - π = 0) or C3 (0 ± 2π).
        if (std::abs(centre) < kPi / 2 - 0.1) {  // at ±π/2 C1 ties with C2 and wins
            EXPECT_NE(t.vertex[0], 0u);
            EXPECT_FLOAT_EQ(pole.v, static_cast<float>(kPi / 2));
            EXPECT_TRUE(std::abs(pole.u) < 1e-6 || std::abs(std::abs(pole.u) - 2 * kPi) < 1e-6) << pole.u;
            ++acrossThePole;
        }
        EXPECT_LT(std::abs(pole.u - centre), kPi / 2 + 1e-6);
    }
    EXPECT_GT(acrossThePole, 0u);
    EXPECT_LE(chart->vertices.size(), mesh.vertices.size() + 3);  // at most one copy per alternative
}

TEST(SphericalMappingTest, TiesGoToTheEarlierAlternative) {
    const struct {
        double d0, d1, d2, d3;
        int expected;
    } cases[] = {
        {1, 1, 1, 1, 0}, {2, 1, 1, 1, 1}, {2, 3, 1, 1, 2}, {2, 3, 3, 1, 3},
        {2, 1, 3, 1, 1}, {1, 2, 2, 2, 0}, {4, 3, 2, 3, 2}, {1.5, 1.0, 1.25, 1.0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseSeamAlternative(c.d0, c.d1, c.d2, c.d3), c.expected)
            << c.d0 << " " << c.d1 << " " << c.d2 << " " << c.d3;
    }
}

bool failingFill(geom::Chart&, const geom::BorderLoop&) {
    return false;
}

TEST(SphericalMappingTest, ChartsAreFlattenedOnTheSquareOrPassedOnAsTheyAre) {
    // A disc with two square holes, a plain disc and a closed sphere.
    std::shared_ptr<geom::Chart> holes = geom::synthetic::planarGrid(5, 5, 0.0, 1);
    holes->triangles.erase(holes->triangles.begin() + 32, holes->triangles.begin() + 34);  // cell (1, 3)
    holes->triangles.erase(holes->triangles.begin() + 12, holes->triangles.begin() + 14);  // cell (1, 1)
    std::shared_ptr<geom::Chart> disc = geom::synthetic::planarGrid(4, 3, 0.0, 1);
    std::shared_ptr<geom::Chart> closed = geom::synthetic::icosphere(1);
    for (const auto& chart : {holes, disc, closed}) {
        // Longitude and latitude stand-ins: the flat charts span the corner targets.
        for (geom::ChartVertex& v : chart->vertices) {
            v.u = static_cast<float>(v.x * 0.5 - 1.0) * static_cast<float>(kPi);
            v.v = static_cast<float>(v.y * 0.25 - 0.4) * static_cast<float>(kPi);
        }
        ASSERT_TRUE(chart->rebuildAdjacency());
    }
    const std::size_t holesTriangles = holes->triangles.size();
    const std::string closedBefore(reinterpret_cast<const char*>(closed->vertices.data()),
                                   closed->vertices.size() * sizeof(geom::ChartVertex));

    for (bool fillWorks : {true, false}) {
        std::shared_ptr<geom::Chart> holesCopy = std::make_shared<geom::Chart>(*holes);
        std::shared_ptr<geom::Chart> discCopy = std::make_shared<geom::Chart>(*disc);
        std::vector<std::shared_ptr<geom::Chart>> received;
        testing::internal::CaptureStdout();
        flattenSphericalCharts(
            {holesCopy, closed, discCopy},
            [&received](const std::shared_ptr<geom::Chart>& c) { received.push_back(c); },
            fillWorks ? geom::fillBorderLoop : failingFill);
        const std::string output = testing::internal::GetCapturedStdout();
        // One warning for the chart with holes only (the disc has a single loop); its open holes
        // then meet the mean-value weights as unexpected borders.
        EXPECT_EQ(output,
                  fillWorks ? "" : "warning: failed to fill holes\nwarning: unexpected border edges found\n");
        ASSERT_EQ(received.size(), 3u);
        EXPECT_EQ(received[0], holesCopy);
        EXPECT_EQ(received[1], closed);
        EXPECT_EQ(received[2], discCopy);

        EXPECT_FALSE(closed->parameterized);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(closed->vertices.data()),
                              closed->vertices.size() * sizeof(geom::ChartVertex)),
                  closedBefore);
        for (const auto& chart : {holesCopy, discCopy}) {
            EXPECT_TRUE(chart->parameterized);
            EXPECT_TRUE(chart->keepOrientation);
            for (const geom::ChartVertex& v : chart->vertices) {
                EXPECT_GE(v.u, -1e-6f);
                EXPECT_LE(v.u, 1 + 1e-6f);
                EXPECT_GE(v.v, -1e-6f);
                EXPECT_LE(v.v, 1 + 1e-6f);
            }
        }
        // Filled holes add two triangles each before the skirt; failed fills add none.
        const std::size_t loop = 20;  // the 5 × 5 grid's outer border
        EXPECT_EQ(holesCopy->triangles.size(), holesTriangles + (fillWorks ? 4 : 0) + 3 * loop) << fillWorks;
    }
}

TEST(SphericalMappingTest, WholeModelGetsOneUvFacePerFaceOrFailsUnchanged) {
    std::shared_ptr<MeshModel> model = uvtest::modelFromChart(*geom::synthetic::sphere(3));
    // Region frame: centre (1, 2, 3), axes turned a quarter about z.
    const double M[4][4] = {{0, 1, 0, -2}, {-1, 0, 0, 1}, {0, 0, 1, -3}, {0, 0, 0, 1}};
    for (MeshVertex& v : model->mesh().vertices) {
        v.x += 1, v.y += 2, v.z += 3;
    }
    ASSERT_TRUE(AtlasBuilder().parameterizeSpherical(*model, M, nullptr));
    const TexMesh& uv = model->texMesh();
    ASSERT_EQ(uv.texFaces.size(), model->mesh().faces.size());
    for (const MeshTexFace& f : uv.texFaces) {
        EXPECT_EQ(f.page, 0);
        for (std::int32_t v : f.texVertices) {
            ASSERT_LT(static_cast<std::size_t>(v), uv.texVertices.size());
        }
    }
    for (const MeshTexVertex& v : uv.texVertices) {
        EXPECT_GE(v.u, 0.0f);
        EXPECT_LE(v.u, 1.0f);
        EXPECT_GE(v.v, 0.0f);
        EXPECT_LE(v.v, 1.0f);
    }

    std::shared_ptr<MeshModel> empty = MeshModel::create();
    empty->mesh().vertices.push_back(MeshVertex());
    EXPECT_FALSE(AtlasBuilder().parameterizeSpherical(*empty, M, nullptr));
    AtlasBuilder invalid;
    invalid.parameterizer = 4;
    std::shared_ptr<MeshModel> kept = uvtest::modelFromChart(*geom::synthetic::sphere(1));
    EXPECT_FALSE(invalid.parameterizeSpherical(*kept, M, nullptr));
    EXPECT_TRUE(kept->texMesh().texFaces.empty());
}

}  // namespace
