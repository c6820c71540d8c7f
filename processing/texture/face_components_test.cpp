/*
 * Checks labelFaceComponents against a plain breadth-first search on random meshes and against
 * hand-written labels on small ones. Both labellers number parts by their lowest face, so the
 * label vectors can be compared element by element. The random rounds cross two mesh shapes with
 * small and scaled vertex numbers, which drives the labeller through its counting sort and its
 * full sort alike.
 */
#include "processing/texture/face_components.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace face_components_test {

// Breadth-first search over faces joined by shared edges, started from faces in increasing order,
// so that parts are numbered by their lowest face as well.
std::vector<std::int32_t> labelByBreadthFirst(const std::vector<MeshFace>& faces) {
    // Keyed by (smaller, larger) vertex, so both directions of an edge meet in one entry. A face
    // with a repeated corner may be listed twice there, which the label check below absorbs.
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::size_t>> facesOfEdge;
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            const std::int32_t a = faces[f].vertices[k], b = faces[f].vertices[(k + 1) % 3];
            facesOfEdge[{std::min(a, b), std::max(a, b)}].push_back(f);
        }
    std::vector<std::int32_t> labels(faces.size(), -1);
    std::int32_t next = 0;
    for (std::size_t start = 0; start < faces.size(); ++start) {
        if (labels[start] >= 0)
            continue;
        std::vector<std::size_t> queue{start};
        labels[start] = next;
        // Walked by index because push_back may reallocate the queue during the loop.
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const MeshFace& face = faces[queue[q]];
            for (int k = 0; k < 3; ++k) {
                const std::int32_t a = face.vertices[k], b = face.vertices[(k + 1) % 3];
                for (const std::size_t g : facesOfEdge[{std::min(a, b), std::max(a, b)}])
                    if (labels[g] < 0) {
                        // Labelled when queued, not when visited, so a face enters the queue once.
                        labels[g] = next;
                        queue.push_back(g);
                    }
            }
        }
        ++next;
    }
    return labels;
}

MeshFace face(std::int32_t a, std::int32_t b, std::int32_t c) {
    MeshFace f;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    return f;
}

// A grid of quads split into two triangles, with some faces dropped so it falls apart, and
// triangles whose corners are drawn from few vertices (soups with shared and repeated edges).
std::vector<MeshFace> randomFaces(std::mt19937& random, bool soup) {
    std::vector<MeshFace> faces;
    if (soup) {
        std::uniform_int_distribution<std::int32_t> vertex(0, 60);
        for (int i = 0; i < 150; ++i)
            faces.push_back(face(vertex(random), vertex(random), vertex(random)));
        return faces;
    }
    const int n = 12;
    std::bernoulli_distribution keep(0.6);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Rows hold n + 1 = 13 vertices: quad (1, 2) has v = 27, with 28 beside it and 40 and
            // 41 in the next row. Its two triangles share the edge 28-40.
            const std::int32_t v = y * (n + 1) + x;
            if (keep(random))
                faces.push_back(face(v, v + 1, v + n + 1));
            if (keep(random))
                faces.push_back(face(v + 1, v + n + 2, v + n + 1));
        }
    // Without the shuffle, neighbouring faces would mostly be neighbours in the list too, and
    // parts would seldom be joined late.
    std::shuffle(faces.begin(), faces.end(), random);
    return faces;
}

TEST(LabelFaceComponents, MatchesBreadthFirstLabelling) {
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<MeshFace> faces = randomFaces(random, round % 2 == 1);
        // Sparse vertex numbers take the labeller's other path.
        if (round % 4 >= 2)
            for (MeshFace& f : faces)
                for (std::int32_t& v : f.vertices)
                    v *= 40000;
        const std::vector<std::int32_t> expected = labelByBreadthFirst(faces);
        std::vector<std::int32_t> labels;
        const std::int32_t count = labelFaceComponents(faces, labels);
        EXPECT_EQ(labels, expected);
        // Labels run from 0 without gaps, so the highest one plus 1 is the count. This needs at
        // least one face.
        EXPECT_EQ(count, *std::max_element(expected.begin(), expected.end()) + 1);
    }
}

TEST(LabelFaceComponents, EdgesJoinVerticesDoNot) {
    // Only the last case leaves the counting sort: 90001 vertex numbers exceed its limit of 4 * 3
    // + 1024 = 1036 for three faces.
    const struct {
        const char* what;
        std::vector<MeshFace> faces;
        std::vector<std::int32_t> labels;
    } cases[] = {
        {"one shared vertex", {face(0, 1, 2), face(2, 3, 4)}, {0, 1}},
        {"shared edge, opposite directions", {face(0, 1, 2), face(2, 1, 3)}, {0, 0}},
        {"joined late through a third face",
         {face(0, 1, 2), face(5, 6, 7), face(1, 2, 5), face(2, 5, 6)},
         {0, 0, 0, 0}},
        {"equal positions, other indices", {face(0, 1, 2), face(3, 4, 5)}, {0, 1}},
        {"sparse vertex numbers", {face(0, 90000, 5), face(5, 7, 90000), face(7, 8, 9)}, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::int32_t> labels;
        labelFaceComponents(c.faces, labels);
        EXPECT_EQ(labels, c.labels);
    }
}

}  // namespace face_components_test
