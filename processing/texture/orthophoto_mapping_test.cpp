/*
 * Checks the orthophoto path on synthetic meshes, from plane fitting and steep-face flags up to
 * the finished texture coordinates. A tilted dome supplies both flat and steep faces, a planar
 * grid supplies islands of chosen sizes, and a bump patch with reversed winding tests the
 * orientation of the normal. Expected results are recomputed from the mesh geometry or listed in
 * case tables, and the face labelling that island removal relies on is tested directly at the end.
 */
#include "processing/texture/orthophoto_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numerics/geometry/mesh_geometry.h"
#include "processing/texture/atlas/synthetic_charts.h"
#include "processing/texture/atlas_builder.h"
#include "processing/texture/face_components.h"
#include "processing/texture/uv_mapping_test_meshes.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

vector3f at(const Mesh& mesh, std::int32_t i) {
    const MeshVertex& v = mesh.vertices[static_cast<std::size_t>(i)];
    return vector3f(v.x, v.y, v.z);
}

vector3f normalOf(const Mesh& mesh, const MeshFace& f) {
    return triangleNormal(at(mesh, f.vertices[0]), at(mesh, f.vertices[1]), at(mesh, f.vertices[2]));
}

// The cap of the unit sphere down to 80 degrees from its pole, turned so that the pole looks along
// (0.6, 0, 0.8): its rim is steeper than 60 degrees to the fitted plane.
std::shared_ptr<MeshModel> dome() {
    std::shared_ptr<MeshModel> model =
        uvtest::modelFromChart(*geom::synthetic::sphereCap(10, 32, 80 * kPi / 180));
    // A rotation about the y axis that takes (0, 0, 1) to (0.6, 0, 0.8). x and z are copied first
    // because v.x is overwritten before v.z is computed from the old x.
    for (MeshVertex& v : model->mesh().vertices) {
        const float x = v.x, z = v.z;
        v.x = 0.8f * x + 0.6f * z;
        v.z = -0.6f * x + 0.8f * z;
    }
    return model;
}

// Residual of the best affine fit of `value` over (a, b, 1), by the normal equations.
double affineResidual(const std::vector<double>& a, const std::vector<double>& b,
                      const std::vector<double>& value) {
    double m[3][4] = {};
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double row[3] = {a[i], b[i], 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                m[r][c] += row[r] * row[c];
            }
            m[r][3] += row[r] * value[i];
        }
    }
    // Forward elimination without row exchanges: for points not on one line the matrix is positive
    // definite, so each pivot stays positive.
    for (int p = 0; p < 3; ++p) {
        for (int r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c) {
                m[r][c] -= f * m[p][c];
            }
        }
    }
    double x[3];
    // Back substitution from the last row, as x[r] needs the unknowns after it.
    for (int r = 2; r >= 0; --r) {
        x[r] = m[r][3];
        for (int c = r + 1; c < 3; ++c) {
            x[r] -= m[r][c] * x[c];
        }
        x[r] /= m[r][r];
    }
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::abs(x[0] * a[i] + x[1] * b[i] + x[2] - value[i]));
    }
    return worst;
}

// With no face flagged, the whole mesh is one projected chart. Packing may scale, turn or shift
// it, so u and v are each compared with the plane coordinates through an affine fit. That fit also
// absorbs the sign change of v in the projection.
TEST(OrthophotoMappingTest, ThresholdZeroProjectsTheWholeMeshAffinelyOntoOnePage) {
    std::shared_ptr<MeshModel> model = dome();
    AtlasBuilder builder;
    builder.orthophoto_thresh = 0.0f;
    ASSERT_TRUE(builder.parameterizeOrthophoto(*model, nullptr));
    const Mesh& mesh = model->mesh();
    const TexMesh& uv = model->texMesh();
    ASSERT_EQ(uv.texFaces.size(), mesh.faces.size());
    vector3f origin, axisU, axisV, normal;
    ASSERT_TRUE(fitProjectionPlane(mesh, origin, axisU, axisV, normal));
    std::vector<double> planeU, planeV, u, v;
    // Samples are taken per face corner, because texture vertices have their own indices, separate
    // from those of the mesh vertices.
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        EXPECT_EQ(uv.texFaces[f].page, 0);
        for (int k = 0; k < 3; ++k) {
            const vector3f d = at(mesh, mesh.faces[f].vertices[k]) - origin;
            planeU.push_back(dot(axisU, d));
            planeV.push_back(dot(axisV, d));
            const MeshTexVertex& t = uv.texVertices[static_cast<std::size_t>(uv.texFaces[f].texVertices[k])];
            u.push_back(t.u);
            v.push_back(t.v);
        }
    }
    EXPECT_LT(affineResidual(planeU, planeV, u), 1e-5);
    EXPECT_LT(affineResidual(planeU, planeV, v), 1e-5);
}

TEST(OrthophotoMappingTest, DomeFacesTiltedOverSixtyDegreesAreSteep) {
    std::shared_ptr<MeshModel> model = dome();
    const Mesh& mesh = model->mesh();
    vector3f origin, axisU, axisV, normal;
    ASSERT_TRUE(fitProjectionPlane(mesh, origin, axisU, axisV, normal));
    const vector3f pole(0.6f, 0.0f, 0.8f);
    EXPECT_GT(dot(normal, pole), 0.999f);
    // 0.5 is the cosine of 60 degrees, the limit that the tilts below are compared with.
    std::vector<std::uint8_t> steep = flagSteepFaces(mesh, normal, 0.5f);
    ASSERT_TRUE(unflagSmallSteepIslands(mesh, steep));
    std::size_t steepCount = 0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        // The clamp keeps acos defined when rounding lifts the dot product slightly above 1.
        const double tilt = std::acos(std::min(1.0f, dot(pole, normalOf(mesh, mesh.faces[f])))) * 180 / kPi;
        // Tilt is measured from the exact pole, whereas the flags use the fitted normal, so faces
        // between 59 and 61 degrees are left unchecked.
        if (tilt > 61) {
            EXPECT_EQ(steep[f], 1) << "face " << f << " tilted " << tilt;
        } else if (tilt < 59) {
            EXPECT_EQ(steep[f], 0) << "face " << f << " tilted " << tilt;
        }
        steepCount += steep[f];
    }
    // Both bounds together prove that the dome yields steep and projected faces, so the atlas run
    // below handles two non-empty charts.
    EXPECT_GT(steepCount, 0u);
    EXPECT_LT(steepCount, mesh.faces.size());
    AtlasBuilder builder;  // threshold 0.5
    ASSERT_TRUE(builder.parameterizeOrthophoto(*model, nullptr));
    ASSERT_EQ(model->texMesh().texFaces.size(), mesh.faces.size());
    for (const MeshTexFace& f : model->texMesh().texFaces) {
        EXPECT_EQ(f.page, 0);
    }
    for (const MeshTexVertex& t : model->texMesh().texVertices) {
        EXPECT_GE(t.u, 0.0f);
        EXPECT_LE(t.u, 1.0f);
        EXPECT_GE(t.v, 0.0f);
        EXPECT_LE(t.v, 1.0f);
    }
}

TEST(OrthophotoMappingTest, SteepIslandsOfFewerThanFiveFacesReturnToTheProjection) {
    // A flat 6 × 6 grid: faces 0, 1, 2, 3 and 5 form a chain across edges, face 4 touches face 3 at a
    // corner only.
    std::shared_ptr<MeshModel> model = uvtest::modelFromChart(*geom::synthetic::planarGrid(6, 6, 0.0, 1));
    const Mesh& mesh = model->mesh();
    // Each case lists the faces flagged on entry and those still flagged afterwards. In the corner
    // case five faces are flagged, but they form islands of four and one, so both are cleared. In
    // the far case faces 60 to 63 are entries 5 to 8 of the labels, which checks the mapping from
    // labels back to mesh faces.
    const struct {
        const char* what;
        std::vector<std::size_t> flagged;
        std::vector<std::size_t> kept;
    } cases[] = {
        {"four", {0, 1, 2, 3}, {}},
        {"five", {0, 1, 2, 3, 5}, {0, 1, 2, 3, 5}},
        {"four and one touching only a corner", {0, 1, 2, 3, 4}, {}},
        {"five and a far four", {0, 1, 2, 3, 5, 60, 61, 62, 63}, {0, 1, 2, 3, 5}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> flags(mesh.faces.size(), 0);
        for (std::size_t f : c.flagged) {
            flags[f] = 1;
        }
        ASSERT_TRUE(unflagSmallSteepIslands(mesh, flags)) << c.what;
        std::vector<std::uint8_t> expected(mesh.faces.size(), 0);
        for (std::size_t f : c.kept) {
            expected[f] = 1;
        }
        EXPECT_EQ(flags, expected) << c.what;
    }
}

TEST(OrthophotoMappingTest, TheNormalTurnsToTheSideTheFacesFace) {
    std::shared_ptr<MeshModel> up = uvtest::modelFromChart(*geom::synthetic::bumpPatch(5, 4, 0.3));
    std::shared_ptr<MeshModel> down = uvtest::modelFromChart(*geom::synthetic::bumpPatch(5, 4, 0.3));
    // Swapping two corners reverses the winding and so each face normal, while the vertices stay
    // the same.
    for (MeshFace& f : down->mesh().faces) {
        std::swap(f.vertices[1], f.vertices[2]);
    }
    vector3f o1, u1, v1, n1, o2, u2, v2, n2;
    ASSERT_TRUE(fitProjectionPlane(up->mesh(), o1, u1, v1, n1));
    ASSERT_TRUE(fitProjectionPlane(down->mesh(), o2, u2, v2, n2));
    // The principal axes depend on vertices alone, so both fits start from identical axes and
    // exact equality can be expected; only the sign step differs.
    EXPECT_EQ(u1, u2);
    EXPECT_EQ(v1, -1.0f * v2);
    EXPECT_EQ(n1, -1.0f * n2);
    EXPECT_GT(n1.z, 0.99f);
    EXPECT_LT(n2.z, -0.99f);
    for (const auto* m : {&up->mesh(), &down->mesh()}) {
        double sum = 0.0;
        const vector3f& n = m == &up->mesh() ? n1 : n2;
        for (const MeshFace& f : m->faces) {
            sum += dot(n, normalOf(*m, f));
        }
        EXPECT_GT(sum, 0.0);
    }
    // An empty mesh fails in both entry points: the fit stops at the missing vertices, the builder
    // at the missing faces.
    EXPECT_FALSE(fitProjectionPlane(Mesh(), o1, u1, v1, n1));
    EXPECT_FALSE(AtlasBuilder().parameterizeOrthophoto(*MeshModel::create(), nullptr));
}

TEST(OrthophotoMappingTest, FaceComponentsJoinAcrossEdgesNotVertices) {
    const auto face = [](std::int32_t a, std::int32_t b, std::int32_t c) {
        MeshFace f;
        f.vertices[0] = a, f.vertices[1] = b, f.vertices[2] = c;
        return f;
    };
    // Labels are expected to be numbered from 0 in order of each component's first face. In the
    // last case faces 0 and 1 share no vertex: face 2 joins face 0 over edge 1-2, and face 3 joins
    // face 2 over 2-5 and face 1 over 5-6. The two early components must therefore merge into
    // label 0, with no gap left in the count.
    const struct {
        const char* what;
        std::vector<MeshFace> faces;
        std::int32_t count;
        std::vector<std::int32_t> labels;
    } cases[] = {
        {"none", {}, 0, {}},
        {"edge in either direction", {face(0, 1, 2), face(5, 6, 7), face(2, 1, 3)}, 2, {0, 1, 0}},
        {"vertex only", {face(0, 1, 2), face(2, 3, 4)}, 2, {0, 1}},
        {"joined late", {face(0, 1, 2), face(5, 6, 7), face(1, 2, 5), face(2, 5, 6)}, 1, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<std::int32_t> labels;
        EXPECT_EQ(labelFaceComponents(c.faces, labels), c.count) << c.what;
        EXPECT_EQ(labels, c.labels) << c.what;
    }
}

}  // namespace
