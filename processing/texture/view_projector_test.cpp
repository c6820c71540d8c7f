#include "processing/texture/view_projector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "processing/texture/scan_triangle.h"

namespace {

texture::ScanVertex<1> at(double x, double y, double a = 0) {
    texture::ScanVertex<1> v;
    v.x = x, v.y = y, v.a[0] = a;
    return v;
}

// Coverage counts of a 10 x 10 raster.
struct Coverage {
    int count[10][10] = {};
    void draw(const texture::ScanVertex<1>& a, const texture::ScanVertex<1>& b,
              const texture::ScanVertex<1>& c) {
        texture::scanTriangle(a, b, c, 10, 0, 10, [&](long long col, long long row, const double*) {
            ASSERT_TRUE(col >= 0 && col < 10 && row >= 0 && row < 10);
            ++count[row][col];
        });
    }
    int total() const {
        int n = 0;
        for (const auto& row : count)
            for (int v : row)
                n += v;
        return n;
    }
};

TEST(ScanTriangle, TopAndLeftEdgesExcludedSoAQuadCoversEachPixelOnce) {
    // Square corners on pixel centres: covered are c in (0, 4], r in (0, 4].
    Coverage square;
    square.draw(at(0, 0), at(4, 0), at(4, 4));
    square.draw(at(0, 0), at(4, 4), at(0, 4));
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(square.count[r][c], (r >= 1 && r <= 4 && c >= 1 && c <= 4) ? 1 : 0) << r << " " << c;

    // A skewed quad with its diagonal through pixel centres and in either split.
    for (int split = 0; split < 2; ++split) {
        const texture::ScanVertex<1> q[4] = {at(0.5, 0.25), at(7.5, 1.5), at(8.75, 8.5), at(1, 7)};
        Coverage quad;
        if (split == 0) {
            quad.draw(q[0], q[1], q[2]);
            quad.draw(q[2], q[3], q[0]);
        } else {
            quad.draw(q[1], q[2], q[3]);
            quad.draw(q[3], q[0], q[1]);
        }
        for (const auto& row : quad.count)
            for (int v : row)
                EXPECT_LE(v, 1) << "split " << split;
        EXPECT_GT(quad.total(), 35);
    }
}

TEST(ScanTriangle, DegenerateTrianglesAndRowBandsDrawNothing) {
    const texture::ScanVertex<1> cases[][3] = {
        {at(1, 1), at(3, 3), at(5, 5)},        // collinear
        {at(1, 1), at(1, 1), at(6, 7)},        // repeated corner
        {at(0, 2.2), at(9, 2.5), at(4, 2.9)},  // all in the band (2, 3]
        {at(0, 2.0), at(9, 2.0), at(4, 2.0)},  // flat on a row
        {at(0, -5), at(9, -3), at(4, -1.5)},   // above the raster
    };
    for (const auto& t : cases) {
        Coverage c;
        c.draw(t[0], t[1], t[2]);
        EXPECT_EQ(c.total(), 0) << t[0].x << "," << t[0].y;
    }
    // A bottom edge lying on row 3 includes that row.
    Coverage bottom;
    bottom.draw(at(0, 2.2), at(9, 3.0), at(1, 3.0));
    EXPECT_EQ(bottom.count[3][4], 1);
    EXPECT_EQ(bottom.count[3][1], 0);  // its left end is excluded
}

TEST(ScanTriangle, AttributesAreAffineAndRowsAndColumnsOutsideAreSkipped) {
    // a = 2x - 3y + 0.25 at the corners, a triangle larger than the raster.
    auto a = [](double x, double y) { return 2 * x - 3 * y + 0.25; };
    const texture::ScanVertex<1> v0 = at(-4.3, -2.1, a(-4.3, -2.1)), v1 = at(13.7, 1.4, a(13.7, 1.4)),
                                 v2 = at(2.2, 14.9, a(2.2, 14.9));
    int visited = 0;
    long long lastRow = -1, lastCol = -1;
    texture::scanTriangle(v0, v1, v2, 10, 3, 7, [&](long long col, long long row, const double* attr) {
        ASSERT_TRUE(col >= 0 && col < 10 && row >= 3 && row < 7);
        EXPECT_TRUE(row > lastRow || (row == lastRow && col > lastCol));
        lastRow = row, lastCol = col;
        EXPECT_NEAR(attr[0], a(double(col), double(row)), 1e-12);
        ++visited;
    });
    EXPECT_GT(visited, 20);
}

// A camera at the origin looking along +z: 100 x 100 pixels, f = 100, so the view spans
// x, y in [-0.5 z, 0.5 z] and the clipping planes [-0.6 z, 0.6 z].
struct ProjectorScene {
    std::shared_ptr<MeshModel> model = MeshModel::create();
    matrix4d T;
    Calibration K;

    ProjectorScene() {
        for (int i = 0; i < 4; ++i)
            T(i, i) = 1;
        K.type = Calibration::Pinhole;
        K.width = K.height = 100;
        K.fx = K.fy = 100;
        K.cx = K.cy = 50;
    }
    // Adds a face with UV corners (0, 1), (1, 1), (0, 0) on the page.
    std::int32_t addFace(const vector3d& a, const vector3d& b, const vector3d& c, std::int32_t page = 0) {
        const std::int32_t first = static_cast<std::int32_t>(model->mesh().vertices.size());
        const double uv[3][2] = {{0, 1}, {1, 1}, {0, 0}};
        int k = 0;
        for (const vector3d& p : {a, b, c}) {
            MeshVertex v;
            v.x = float(p.x), v.y = float(p.y), v.z = float(p.z);
            model->mesh().vertices.push_back(v);
            MeshTexVertex t;
            t.u = float(uv[k][0]), t.v = float(uv[k][1]);
            model->texMesh().texVertices.push_back(t);
            ++k;
        }
        MeshFace f;
        MeshTexFace tf;
        for (int i = 0; i < 3; ++i)
            f.vertices[i] = tf.texVertices[i] = first + i;
        tf.page = page;
        model->mesh().faces.push_back(f);
        model->texMesh().texFaces.push_back(tf);
        return static_cast<std::int32_t>(model->mesh().faces.size() - 1);
    }
};

TEST(ViewProjector, CullingAndClippingToTheWidenedView) {
    ProjectorScene s;
    const auto behind = s.addFace({-1, -1, -5}, {1, -1, -5}, {0, 1, -5});
    const auto inside = s.addFace({-1, -1, 5}, {1, -1, 5}, {0, 1, 5});
    const auto straddling = s.addFace({0, 0, 5}, {6, 0, 5}, {0, 2, 5});  // crosses x = 0.6 z = 3
    const auto onPlane = s.addFace({0, 0, 5}, {3.000005, 0, 5}, {0, 2, 5});
    const auto outside = s.addFace({4, 0, 5}, {6, 0, 5}, {5, 2, 5});  // beyond the clipping plane only
    ViewProjector p(*s.model, s.T, s.K);
    EXPECT_FALSE(p.faceInFrustum(behind));
    EXPECT_TRUE(p.faceInFrustum(inside));
    EXPECT_TRUE(p.faceInFrustum(straddling));

    ClippedFace out;
    p.clipFace(inside, out);
    ASSERT_EQ(out.vertices.size(), 3u);
    ASSERT_EQ(out.triangles.size(), 1u);
    EXPECT_NEAR(out.vertices[0].px, 100 * -1.0 / 5 + 50, 1e-4);
    EXPECT_NEAR(out.vertices[2].py, 100 * 1.0 / 5 + 50, 1e-4);

    // Two corners added on x = 3: a quadrilateral, fanned around its centroid into four triangles.
    p.clipFace(straddling, out);
    ASSERT_EQ(out.vertices.size(), 5u);
    ASSERT_EQ(out.triangles.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(out.triangles[k], (std::array<std::int32_t, 3>{k, (k + 1) % 4, 4}));
        EXPECT_LE(out.vertices[k].x, 3.0f + 1e-5f);
    }
    EXPECT_NEAR(out.vertices[1].x, 3.0f, 1e-5);  // on edge 0-1, s interpolated with it
    EXPECT_NEAR(out.vertices[1].s, 0.5f, 1e-6);
    EXPECT_NEAR(out.vertices[4].x, (0 + 3 + 3 + 0) / 4.0f, 1e-5);  // the centroid

    // A corner within 1e-5 of the plane stays and adds no intersection.
    p.clipFace(onPlane, out);
    EXPECT_EQ(out.vertices.size(), 3u);
    EXPECT_EQ(out.triangles.size(), 1u);

    p.clipFace(outside, out);
    EXPECT_TRUE(out.vertices.empty());
    EXPECT_TRUE(out.triangles.empty());
}

TEST(ViewProjector, PageCoordinatesBackFacesAndSubdivision) {
    ProjectorScene s;
    const auto front =
        s.addFace({-1, -1, 5}, {-1, 1, 5}, {1, -1, 5});  // normal towards -z: facing the camera
    const auto back = s.addFace({-1, -1, 5}, {1, -1, 5}, {-1, 1, 5});
    ViewProjector p(*s.model, s.T, s.K);
    ClippedFace out;
    p.clipFace(front, out);
    ASSERT_EQ(out.vertices.size(), 3u);
    // UV (0, 1) is the page's top-left corner, (1, 1) the top-right, (0, 0) the bottom-left.
    EXPECT_EQ(out.vertices[0].s, 0.0f);
    EXPECT_EQ(out.vertices[0].t, 0.0f);
    EXPECT_EQ(out.vertices[1].s, 1.0f);
    EXPECT_EQ(out.vertices[2].t, 1.0f);
    p.uvBox = {0.5f, 0.5f, 1.0f, 1.0f};
    p.clipFace(front, out);
    EXPECT_EQ(out.vertices[0].s, -1.0f);
    EXPECT_EQ(out.vertices[2].t, 2.0f);
    p.uvBox = {0.0f, 0.0f, 1.0f, 1.0f};

    p.backFaceTest = true;
    p.clipFace(back, out);
    EXPECT_TRUE(out.triangles.empty());
    p.clipFace(front, out);
    EXPECT_EQ(out.triangles.size(), 1u);

    // Edges of 40 pixels split down to below 12: every triangle small, the page area kept.
    p.subdivisionThreshold = 12;
    p.clipFace(front, out);
    EXPECT_GE(out.triangles.size(), 8u);
    double area = 0;
    for (const auto& t : out.triangles) {
        const ClippedVertex &a = out.vertices[t[0]], &b = out.vertices[t[1]], &c = out.vertices[t[2]];
        for (const auto& e : {std::make_pair(a, b), std::make_pair(b, c), std::make_pair(c, a)})
            EXPECT_LT(std::hypot(e.first.px - e.second.px, e.first.py - e.second.py), 12.0);
        const double cr = (b.s - a.s) * (c.t - a.t) - (c.s - a.s) * (b.t - a.t);
        EXPECT_GT(cr, 0) << "winding kept";
        area += cr / 2;
    }
    EXPECT_NEAR(area, 0.5, 1e-6);
}

TEST(ViewProjector, VisibleFacesNeedOneOnARequestedPage) {
    ProjectorScene s;
    s.addFace({-1, -1, 5}, {1, -1, 5}, {0, 1, 5}, 0);
    s.addFace({-1, -1, -5}, {1, -1, -5}, {0, 1, -5}, 1);  // behind
    s.addFace({-1, -1, 6}, {1, -1, 6}, {0, 1, 6}, 2);
    s.addFace({-1, -1, 7}, {1, -1, 7}, {0, 1, 7}, -1);
    std::vector<std::int32_t> out{99};
    ASSERT_TRUE(visibleFaces(*s.model, s.T, s.K, {true, false, false}, out));
    EXPECT_EQ(out, (std::vector<std::int32_t>{0, 2, 3}));
    ASSERT_TRUE(visibleFaces(*s.model, s.T, s.K, {false, true, false}, out));  // only the hidden one
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(visibleFaces(*s.model, s.T, s.K, {false, false}, out));  // page 2 beyond the list
    EXPECT_TRUE(out.empty());
    s.model->texMesh().texFaces.pop_back();
    out = {7};
    EXPECT_FALSE(visibleFaces(*s.model, s.T, s.K, {true}, out));
    EXPECT_EQ(out, (std::vector<std::int32_t>{7}));
}

}  // namespace
