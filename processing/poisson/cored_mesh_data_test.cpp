/*
 * Exercises the mesh store CoredVectorMeshData through its appends, counts, rewind and reads. The
 * first test mixes plain and locked appends on one thread and reads both streams back, the second
 * appends from eight threads at once, and the third makes a vertex copy throw during a locked
 * append. Each test relies on an append returning the position at which a later read delivers the
 * element.
 */
#include "processing/poisson/cored_mesh_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

namespace poisson6 {
namespace {

using Vertex = PlyValueVertex<float>;

// y and z follow from x, so a field that is swapped or lost shows up on reading: vertex(2, 1.5f)
// is (2, -2, 4) with value 1.5.
Vertex vertex(float x, float value) {
    Vertex v;
    v.x = x;
    v.y = -x;
    v.z = 2 * x;
    v.value = value;
    return v;
}

TEST(CoredMeshDataTest, ReadsBackInOrderWithSeparateCursors) {
    CoredVectorMeshData<Vertex> mesh;
    // The 9 and the 7 are sentinels: a read from an empty store returns 0 and must leave its
    // output argument untouched.
    Vertex v = vertex(9, 9);
    std::vector<int> polygon = {7};
    EXPECT_EQ(mesh.readVertex(v), 0);
    EXPECT_EQ(mesh.readPolygon(polygon), 0);
    EXPECT_EQ(v.x, 9);
    EXPECT_EQ(polygon, std::vector<int>({7}));
    EXPECT_EQ(mesh.storedVertexCount(), 0);

    // Plain and locked appends draw from one index sequence, so alternating them still gives 0, 1,
    // 2.
    EXPECT_EQ(mesh.appendVertex(vertex(1, 0.5f)), 0);
    EXPECT_EQ(mesh.appendVertexLocked(vertex(2, 1.5f)), 1);
    EXPECT_EQ(mesh.appendVertex(vertex(3, 2.5f)), 2);
    // Polygons of any length, fewer than three indices included, are kept as given.
    const std::vector<std::vector<int>> polygons = {{0, 1, 2}, {2, 1}, {}, {0, 1, 2, 0, 1}};
    EXPECT_EQ(mesh.appendPolygon(polygons[0]), 0);
    EXPECT_EQ(mesh.appendPolygonLocked(polygons[1]), 1);
    EXPECT_EQ(mesh.appendPolygon(polygons[2]), 2);
    EXPECT_EQ(mesh.appendPolygonLocked(polygons[3]), 3);
    EXPECT_EQ(mesh.storedVertexCount(), 3);
    EXPECT_EQ(mesh.storedPolygonCount(), 4);

    // Interleaved reads.
    mesh.rewind();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(mesh.readVertex(v), 1);
        EXPECT_EQ(v.x, i + 1);
        EXPECT_EQ(v.y, -(i + 1));
        EXPECT_EQ(v.value, i + 0.5f);
        ASSERT_EQ(mesh.readPolygon(polygon), 1);
        EXPECT_EQ(polygon, polygons[i]);
    }
    // Running out of vertices leaves v at the last one and does not move the polygon cursor, which
    // still has its fourth polygon to deliver.
    EXPECT_EQ(mesh.readVertex(v), 0);
    EXPECT_EQ(v.x, 3);
    ASSERT_EQ(mesh.readPolygon(polygon), 1);
    EXPECT_EQ(polygon, polygons[3]);
    EXPECT_EQ(mesh.readPolygon(polygon), 0);

    mesh.rewind();
    ASSERT_EQ(mesh.readVertex(v), 1);
    EXPECT_EQ(v.x, 1);
}

TEST(CoredMeshDataTest, LockedAppendsFromManyThreads) {
    CoredVectorMeshData<Vertex> mesh;
    const int threadCount = 8;
    const int perThread = 2000;
    std::vector<std::vector<int>> indices(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest may
        // be captured by reference since it outlives the joins.
        threads.emplace_back([&, t] {
            for (int k = 0; k < perThread; ++k) {
                // Each thread touches only its own inner vector, and the outer one was sized
                // beforehand, so indices needs no lock.
                indices[t].push_back(
                    mesh.appendVertexLocked(vertex(static_cast<float>(t), static_cast<float>(k))));
                mesh.appendPolygonLocked({t, k});
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(mesh.storedVertexCount(), threadCount * perThread);
    ASSERT_EQ(mesh.storedPolygonCount(), threadCount * perThread);

    // Every returned index names the vertex its thread appended.
    std::vector<Vertex> stored;
    Vertex v;
    mesh.rewind();
    // Reading from the start rebuilds the append order, which lets a returned index address stored
    // directly.
    while (mesh.readVertex(v)) {
        stored.push_back(v);
    }
    std::vector<int> all;
    for (int t = 0; t < threadCount; ++t) {
        for (int k = 0; k < perThread; ++k) {
            const int index = indices[t][k];
            ASSERT_GE(index, 0);
            ASSERT_LT(index, threadCount * perThread);
            EXPECT_EQ(stored[index].x, t);
            EXPECT_EQ(stored[index].value, k);
            all.push_back(index);
        }
    }
    std::sort(all.begin(), all.end());
    // 16000 indices within 0..15999 and no two equal means that each position was handed out
    // exactly once.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    std::vector<int> polygon;
    std::vector<int> perThreadPolygons(threadCount, 0);
    // Polygons of different threads may interleave, but after {3, 0} the next one that starts with
    // 3 must be {3, 1}.
    while (mesh.readPolygon(polygon)) {
        ASSERT_EQ(polygon.size(), 2u);
        EXPECT_EQ(polygon[1], perThreadPolygons[polygon[0]]++);  // each thread's own order
    }
}

// A vertex whose copy can fail, to see the lock released when an append throws.
struct FragileVertex {
    // Fails one copy only: the copy constructor clears the flag before it throws, so the next copy
    // succeeds.
    static bool failNext;
    int id = 0;
    FragileVertex() = default;
    explicit FragileVertex(int i) : id(i) {}
    // Declaring this constructor suppresses the implicit move constructor, so even a temporary is
    // copied when it is stored and can reach the throw.
    FragileVertex(const FragileVertex& other) : id(other.id) {
        if (failNext) {
            failNext = false;
            throw std::length_error("copy failed");
        }
    }
    FragileVertex& operator=(const FragileVertex& other) = default;
};
bool FragileVertex::failNext = false;

TEST(CoredMeshDataTest, FailedLockedAppendReleasesTheLock) {
    CoredVectorMeshData<FragileVertex> mesh;
    FragileVertex::failNext = true;
    EXPECT_THROW(mesh.appendVertexLocked(FragileVertex(1)), std::length_error);
    EXPECT_EQ(mesh.storedVertexCount(), 0);
    // Another thread can take the lock afterwards.
    int index = -1;
    // A lock still held would block this thread, and the join would hang instead of failing an
    // expectation. Index 0 shows that the failed append used up no position.
    std::thread([&] { index = mesh.appendVertexLocked(FragileVertex(2)); }).join();
    EXPECT_EQ(index, 0);
}

}  // namespace
}  // namespace poisson6
