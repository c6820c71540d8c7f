/*
 * Checks the mesh estimates on small hand-made scenes whose answers can be worked out on paper.
 * Minimal vertex and face types stand in for the real mesh, since the templates ask just for x, y,
 * z and three indices.
 */
#include "document/model_estimates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct V {
    float x, y, z;
};
struct F {
    int32_t vertices[3];
};

// n right triangles with legs s = 1, 2, ..., n (shuffled): RMS edge = s * sqrt(4/3).
void legTriangles(int n, std::vector<V>& vertices, std::vector<F>& faces) {
    for (int i = 0; i < n; ++i) {
        // Multiplying by 7 modulo n visits each leg length once as long as n is not a multiple of
        // 7; otherwise lengths would repeat and the expected percentiles would shift.
        const float s = float((i * 7) % n + 1);
        const int32_t base = int32_t(vertices.size());
        vertices.push_back({0, 0, 10.0f * i});
        vertices.push_back({s, 0, 10.0f * i});
        vertices.push_back({0, s, 10.0f * i});
        faces.push_back({{base, base + 1, base + 2}});
    }
}

TEST(ModelEstimates, FaceResolutionIsTheTenthPercentile) {
    // The leg at ascending index n / 10 is n / 10 + 1: 25 faces give index 2 and leg 3, 9 faces
    // give index 0 and leg 1.
    struct Case {
        int faces;
        double leg;
    } cases[] = {{25, 3}, {9, 1}, {10, 2}, {1, 1}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.faces);
        std::vector<V> vertices;
        std::vector<F> faces;
        legTriangles(test.faces, vertices, faces);
        double out = -1;
        ASSERT_TRUE(model_estimates::faceResolution(vertices, faces, out));
        EXPECT_NEAR(out, test.leg * std::sqrt(4.0 / 3.0), 1e-6);
    }
    std::vector<V> vertices;
    std::vector<F> faces;
    double out = -1;
    EXPECT_FALSE(model_estimates::faceResolution(vertices, faces, out));
    EXPECT_EQ(out, 0.0);
    faces.push_back({{0, 1, 2}});  // indices past the vertex list
    EXPECT_FALSE(model_estimates::faceResolution(vertices, faces, out));
}

TEST(ModelEstimates, CameraResolutionCountsVerticesInFront) {
    matrix4d T;  // at (0, 0, -10) looking along +z
    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1;
    T(2, 3) = -10;
    double out = 0;
    // Depths 10 and 20 at non-negative x and y within width·z, height·z.
    const std::vector<V> seen = {{1, 1, 0}, {5, 2, 10}, {-1, 1, 0}, {1, -1, 0}, {1, 1, -11}, {500, 1, 0}};
    ASSERT_TRUE(model_estimates::cameraResolution(T, 40, 30, 900, 1100, seen, out));
    // The mean depth is 15 and the mean focal length (900 + 1100) / 2 = 1000.
    EXPECT_DOUBLE_EQ(out, 15.0 / 1000);
    const std::vector<V> behindOrNegative = {{-1, 1, 0}, {1, -1, 0}, {1, 1, -11}};
    EXPECT_FALSE(model_estimates::cameraResolution(T, 40, 30, 900, 1100, behindOrNegative, out));
    // Scale in the transform is removed from the rotation; the centre is divided by T33.
    matrix4d scaled = T;
    scaled(0, 0) = scaled(1, 1) = scaled(2, 2) = 3;
    // Dividing -20 by the corner element 2 puts the centre back at -10, so the result matches the
    // unscaled case.
    scaled(2, 3) = -20;
    scaled(3, 3) = 2;
    ASSERT_TRUE(model_estimates::cameraResolution(scaled, 40, 30, 1000, 1000, seen, out));
    EXPECT_DOUBLE_EQ(out, 0.015);
}

TEST(ModelEstimates, PointHiddenOnlyByFacesInFront) {
    // A square wall in the plane z = 0 around the origin.
    const std::vector<V> wall = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const std::vector<F> faces = {{{0, 1, 2}}, {{0, 2, 3}}};
    // With x and y unequal, the straight rays miss the diagonal shared by the two triangles and
    // hit the inside of one.
    const vector3d camera(0.2, 0.1, -10);
    EXPECT_TRUE(model_estimates::pointHidden(camera, {0.2, 0.1, 5}, wall, faces));
    EXPECT_FALSE(model_estimates::pointHidden(camera, {0.2, 0.1, 0}, wall, faces)) << "on the surface";
    // The point is 9.95 away and the wall 10, so the wall lies beyond it.
    EXPECT_FALSE(model_estimates::pointHidden(camera, {0.2, 0.1, -0.05}, wall, faces)) << "within 1 %";
    // Here the point is 10.2 away; the wall at 10 is below 0.99 * 10.2 = 10.098 and hides it.
    EXPECT_TRUE(model_estimates::pointHidden(camera, {0.2, 0.1, 0.2}, wall, faces));
    EXPECT_FALSE(model_estimates::pointHidden(camera, {0.2, 0.1, -20}, wall, faces)) << "the wall is behind";
    // This ray crosses z = 0 at x = 0.2 + 4.8 * 10 / 15 = 3.4, outside the wall's edge at 1.
    EXPECT_FALSE(model_estimates::pointHidden(camera, {5, 0.1, 5}, wall, faces)) << "beside the wall";
    EXPECT_FALSE(model_estimates::pointHidden(camera, {0.2, 0.1, 5}, wall, std::vector<F>()));
}

}  // namespace
