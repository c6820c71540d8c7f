#include "processing/dense/greedy_triangulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Face = GreedyTriangulator::Face;

std::vector<const Face*> facesOf(const GreedyTriangulator& t) {
    std::vector<const Face*> faces;
    for (const Face* f = t.head(); f; f = f->next)
        faces.push_back(f);
    return faces;
}

// Faces counter-clockwise with symmetric links, covering the grid rectangle exactly.
void checkTopology(const GreedyTriangulator& t, int w, int h) {
    double area = 0;
    for (const Face* f : facesOf(t)) {
        const double a =
            double(f->x[1] - f->x[0]) * (f->y[2] - f->y[0]) - double(f->y[1] - f->y[0]) * (f->x[2] - f->x[0]);
        ASSERT_GT(a, 0.0);
        area += a / 2;
        for (int k = 0; k < 3; ++k) {
            const auto n = f->neighbour[k];
            if (!n.face)
                continue;
            ASSERT_EQ(n.face->neighbour[n.edge].face, f);
            ASSERT_EQ(n.face->x[n.edge], f->x[(k + 1) % 3]);
            ASSERT_EQ(n.face->y[n.edge], f->y[(k + 1) % 3]);
        }
    }
    EXPECT_EQ(area, double(w - 1) * (h - 1));
}

TEST(GreedyTriangulator, EqualHeightsGiveNoCandidate) {
    const std::vector<float> grid(7 * 5, 3.5f);
    GreedyTriangulator t(grid.data(), 7, 5);
    EXPECT_EQ(t.maxError(), 0.0);
    EXPECT_FALSE(t.insertNext());
    EXPECT_EQ(t.insertedCount(), 4);
    EXPECT_EQ(facesOf(t).size(), 2u);
}

TEST(GreedyTriangulator, DiagonalCellSplitsAnEdgeBorderCellOneFace) {
    // Faces in all and faces around the new vertex: the diagonal splits both faces, a border
    // cell one into two, an interior cell its face into three; then the far edge flips to the
    // new vertex when it leaves the empty circle.
    struct Case {
        int x, y;
        std::size_t faces, around;
    };
    for (const Case c : {Case{3, 3, 4, 4}, Case{0, 2, 3, 3}, Case{4, 6, 3, 3}, Case{2, 4, 4, 4}}) {
        SCOPED_TRACE(c.x * 10 + c.y);
        std::vector<float> grid(7 * 7, 0.0f);
        GreedyTriangulator t(grid.data(), 7, 7);
        t.insertPoint(c.x, c.y, nullptr);
        EXPECT_EQ(facesOf(t).size(), c.faces);
        std::size_t around = 0;
        for (const Face* f : facesOf(t))
            for (int k = 0; k < 3; ++k)
                around += f->x[k] == c.x && f->y[k] == c.y;
        EXPECT_EQ(around, c.around);
        EXPECT_EQ(t.insertedCount(), 5);
        checkTopology(t, 7, 7);
        t.insertPoint(c.x, c.y, nullptr);  // used: nothing happens
        EXPECT_EQ(t.insertedCount(), 5);
    }
}

// One raised cell over a tilted plane: under faces shorter than 50 cells its error e counts
// as e exp(-4 slope / e), on larger grids it counts raw.
TEST(GreedyTriangulator, SlopeDampingUnderSmallFaces) {
    for (const int size : {49, 51}) {
        SCOPED_TRACE(size);
        std::vector<float> grid(size * size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                grid[y * size + x] = 2.0f * x + 0.5f * y;
        grid[20 * size + 10] += 1.5f;
        GreedyTriangulator t(grid.data(), size, size);
        const double slope = std::sqrt(4.0 + 0.25);
        const double expected =
            size * std::sqrt(2.0) - std::sqrt(2.0) < 50 ? 1.5 * std::exp(-4.0 * slope / 1.5) : 1.5;
        EXPECT_NEAR(t.maxError(), expected, 1e-9);
    }
}

// Inserting until no candidate is left reproduces every cell exactly, so the scans reach every
// cell of every face, and the result keeps a consistent topology.
TEST(GreedyTriangulator, ExhaustedInsertionReproducesTheGrid) {
    const int w = 23, h = 17;
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> value(0, 6);
    std::vector<float> grid(w * h);
    for (float& v : grid)
        v = float(value(rng));
    GreedyTriangulator t(grid.data(), w, h);
    while (t.insertNext())
        ASSERT_LE(t.insertedCount(), w * h);
    EXPECT_EQ(t.maxError(), 0.0);
    checkTopology(t, w, h);
    std::vector<int> covered(w * h, 0);
    for (const Face* f : facesOf(t)) {
        const double x0 = f->x[0], y0 = f->y[0];
        const double ux = f->x[1] - x0, uy = f->y[1] - y0, vx = f->x[2] - x0, vy = f->y[2] - y0;
        const double det = ux * vy - uy * vx;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double s = ((x - x0) * vy - (y - y0) * vx) / det,
                             r = (ux * (y - y0) - uy * (x - x0)) / det;
                if (s < -1e-9 || r < -1e-9 || s + r > 1 + 1e-9)
                    continue;
                const double z = grid[f->y[0] * w + f->x[0]] * (1 - s - r) + grid[f->y[1] * w + f->x[1]] * s +
                                 grid[f->y[2] * w + f->x[2]] * r;
                EXPECT_NEAR(z, grid[y * w + x], 1e-9) << x << "," << y;
                covered[y * w + x] = 1;
            }
    }
    for (int c : covered)
        ASSERT_EQ(c, 1);
}

}  // namespace
