#include "processing/mesh/merge_duplicate_vertices.h"

#include <gtest/gtest.h>

namespace {

MeshVertex vertex(float x, float y, float z, uint8_t red) {
    MeshVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.red = red;
    return v;
}

MeshFace face(int32_t a, int32_t b, int32_t c) {
    MeshFace f;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    return f;
}

}  // namespace

TEST(MergeDuplicateVertices, JoinsEqualPositionsInSortedOrder) {
    Mesh mesh;
    // Vertices 1 and 3 share a position (the first one's colour wins); 4 differs from 0 in z only.
    mesh.vertices = {vertex(1, 0, 0, 10), vertex(0, 2, 0, 11), vertex(0, 1, 5, 12), vertex(0, 2, 0, 13),
                     vertex(1, 0, -1, 14)};
    mesh.faces = {face(0, 1, 2), face(3, 4, 1)};
    mergeDuplicateVertices(mesh);
    // Sorted by x, then y, then z: (0,1,5), (0,2,0), (1,0,-1), (1,0,0).
    ASSERT_EQ(mesh.vertices.size(), 4u);
    const uint8_t reds[4] = {12, 11, 14, 10};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(mesh.vertices[size_t(i)].red, reds[i]);
    ASSERT_EQ(mesh.faces.size(), 2u);
    EXPECT_EQ(std::vector<int32_t>(mesh.faces[0].vertices, mesh.faces[0].vertices + 3),
              (std::vector<int32_t>{3, 1, 0}));
    // The face that now uses vertex 1 twice stays.
    EXPECT_EQ(std::vector<int32_t>(mesh.faces[1].vertices, mesh.faces[1].vertices + 3),
              (std::vector<int32_t>{1, 2, 1}));

    // Without faces nothing changes, not even the order.
    Mesh loose;
    loose.vertices = {vertex(1, 0, 0, 1), vertex(1, 0, 0, 2)};
    mergeDuplicateVertices(loose);
    EXPECT_EQ(loose.vertices.size(), 2u);
}
