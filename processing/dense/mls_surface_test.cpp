#include "processing/dense/mls_surface.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

// The meshing configuration: tree radius scale 3, kernel scale 3, domain radius factor 0.75.
struct Surface {
    std::vector<MlsPoint> points;
    SupportTree tree;
    SPSS surface;

    explicit Surface(std::vector<MlsPoint> p) : points(std::move(p)), tree(points), surface(points, tree) {
        tree.radiusScale = 3;
        tree.build();
        surface.setKernelScale(3);
        surface.setDomainRadiusFactor(0.75f);
        surface.setMaxProjectionSteps(15);
        surface.setSpacing(0.1f);
    }
};

MlsPoint point(float x, float y, float z, float nx, float ny, float nz, float radius) {
    MlsPoint p;
    p.position[0] = x;
    p.position[1] = y;
    p.position[2] = z;
    p.normal[0] = nx;
    p.normal[1] = ny;
    p.normal[2] = nz;
    p.radius = radius;
    return p;
}

// A grid of points on the plane through (1, 2, 3) with unit normal (0, 0.6, 0.8).
std::vector<MlsPoint> tiltedPlane() {
    std::vector<MlsPoint> points;
    for (int i = -10; i <= 10; ++i)
        for (int j = -10; j <= 10; ++j) {
            // Directions in the plane: (1, 0, 0) and (0, 0.8, -0.6).
            const float u = 0.1f * i, v = 0.1f * j;
            points.push_back(point(1 + u, 2 + 0.8f * v, 3 - 0.6f * v, 0, 0.6f, 0.8f, 0.1f));
        }
    return points;
}

}  // namespace

// Points on one plane with one normal: the value is the signed distance from the plane, the
// gradient its normal; projection lands on the plane.
TEST(MlsSurface, CoplanarPointsGiveSignedDistance) {
    Surface s(tiltedPlane());
    MlsNeighbourhood n;
    for (float d : {-0.12f, -0.05f, 0.0f, 0.03f, 0.1f}) {
        const float q[3] = {1.05f, 2 + 0.6f * d + 0.8f * 0.2f, 3 + 0.8f * d - 0.6f * 0.2f};
        float value = 99, gradient[3];
        ASSERT_TRUE(s.surface.evaluate(q, n, value, gradient)) << d;
        EXPECT_NEAR(value, d, 2e-6f) << d;
        EXPECT_NEAR(gradient[0], 0, 1e-6f);
        EXPECT_NEAR(gradient[1], 0.6f, 1e-6f);
        EXPECT_NEAR(gradient[2], 0.8f, 1e-6f);
        float onlyValue = 99;
        ASSERT_TRUE(s.surface.evaluateValue(q, n, onlyValue));
        EXPECT_EQ(onlyValue, value);

        float projected[3], normal[3];
        ASSERT_TRUE(s.surface.projectPoint(q, n, projected, normal));
        EXPECT_NEAR(projected[1], q[1] - 0.6f * d, 2e-6f);
        EXPECT_NEAR(projected[2], q[2] - 0.8f * d, 2e-6f);
        EXPECT_NEAR(normal[2], 0.8f, 1e-6f);
    }
    // Far from every point: no support, outputs untouched.
    const float far[3] = {1, 2, 10};
    float value = 99;
    EXPECT_FALSE(s.surface.evaluateValue(far, n, value));
    EXPECT_EQ(value, 99);
}

TEST(MlsSurface, Support) {
    const float q[3] = {0, 0, 0};
    MlsNeighbourhood n;
    float value = 99, gradient[3];
    // Three points very close: four are needed.
    {
        Surface s(
            {point(0.01f, 0, 0, 0, 0, 1, 1), point(0, 0.01f, 0, 0, 0, 1, 1), point(0, 0, 0.01f, 0, 0, 1, 1)});
        EXPECT_FALSE(s.surface.evaluate(q, n, value, gradient));
        EXPECT_EQ(n.size(), 3u);
    }
    // Eight points 2.5 radii away hold q in their balls (3 radii), none within 2.25 radii; moving one
    // to 2.2 radii gives support.
    for (float closest : {2.5f, 2.2f}) {
        std::vector<MlsPoint> ring;
        for (int k = 0; k < 8; ++k) {
            const float a = static_cast<float>(k * M_PI / 4), d = k == 0 ? closest : 2.5f;
            ring.push_back(point(d * std::cos(a), d * std::sin(a), 0, 0, 0, 1, 1));
        }
        Surface s(ring);
        EXPECT_EQ(s.surface.evaluate(q, n, value, gradient), closest < 2.25f) << closest;
        EXPECT_EQ(n.size(), 8u);
    }
    // Opposite normals of equal weight cancel: zero normal, value 0, still supported.
    {
        Surface s({point(0.1f, 0, 0, 0, 0, 1, 1), point(-0.1f, 0, 0, 0, 0, -1, 1),
                   point(0, 0.1f, 0, 0, 0, 1, 1), point(0, -0.1f, 0, 0, 0, -1, 1)});
        const float above[3] = {0, 0, 0.3f};
        ASSERT_TRUE(s.surface.evaluate(above, n, value, gradient));
        EXPECT_EQ(value, 0.0f);
        EXPECT_EQ(gradient[0], 0.0f);
        EXPECT_EQ(gradient[1], 0.0f);
        EXPECT_EQ(gradient[2], 0.0f);
    }
}

// Weights fall from 1 at the point to 0 at radius × kernel scale: (1 - d²/(3r)²)⁴.
TEST(MlsSurface, Weights) {
    Surface s({point(0, 0, 0, 0, 0, 1, 1)});
    MlsNeighbourhood n(3);
    const float d2[3] = {0, 2.25f, 9.5f};
    for (int i = 0; i < 3; ++i) {
        n[static_cast<size_t>(i)].radius = 1;
        n[static_cast<size_t>(i)].squaredDistance = d2[i];
    }
    const float q[3] = {0, 0, 0};
    s.surface.computeWeights(q, n);
    EXPECT_EQ(n[0].weight, 1.0f);
    EXPECT_NEAR(n[1].weight, std::pow(0.75f, 4), 1e-7f);
    EXPECT_EQ(n[2].weight, 0.0f);
}
