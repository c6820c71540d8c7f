#include "processing/dense/block_marching_cubes.h"

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include <gtest/gtest.h>

namespace {

// The value with bit pattern 0x5037F708 (12345679872.0) marks a node without value.
float emptyMark() {
    const uint32_t bits = 0x5037F708u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void edgeEnds(int e, int s[3], int end[3]) {
    const int axis = e >> 2, a = e & 1, b = (e >> 1) & 1;
    s[axis] = 0;
    s[axis == 0 ? 1 : 0] = a;
    s[axis == 2 ? 1 : 2] = b;
    for (int i = 0; i < 3; ++i)
        end[i] = s[i];
    end[axis] = 1;
}

int corner(const int p[3]) {
    return p[0] | (p[1] << 1) | (p[2] << 2);
}

// Undirected edges of a mesh used exactly twice, once in each direction: closed and manifold,
// consistently oriented.
bool closedAndManifold(const std::vector<BlockMarchingCubes::Triangle>& triangles) {
    std::map<std::pair<int, int>, int> directed;
    for (const auto& t : triangles)
        for (int k = 0; k < 3; ++k)
            ++directed[{t.vertices[k], t.vertices[(k + 1) % 3]}];
    for (const auto& [edge, count] : directed) {
        if (count != 1)
            return false;
        const auto back = directed.find({edge.second, edge.first});
        if (back == directed.end() || back->second != 1)
            return false;
    }
    return true;
}

struct Field {
    int32_t n[3];
    std::vector<SurfaceGridCell> cells;
    SurfaceGridCell& at(int x, int y, int z) { return cells[size_t(x + n[0] * (y + n[1] * z))]; }
};

// Nodes offset..offset+counts of a global field, as a block.
std::vector<SurfaceGridCell> block(Field& f, const int32_t offset[3], const int32_t counts[3]) {
    std::vector<SurfaceGridCell> out;
    for (int z = 0; z < counts[2]; ++z)
        for (int y = 0; y < counts[1]; ++y)
            for (int x = 0; x < counts[0]; ++x)
                out.push_back(f.at(offset[0] + x, offset[1] + y, offset[2] + z));
    return out;
}

BlockMarchingCubes extract(
    Field& f, const std::vector<std::pair<std::array<int32_t, 3>, std::array<int32_t, 3>>>& blocks) {
    BlockMarchingCubes mc;
    const float origin[3] = {-1, -1, -1}, cell[3] = {0.1f, 0.1f, 0.1f};
    mc.setGrid(origin, cell, f.n);
    mc.setEmptyValue(emptyMark());
    for (const auto& [offset, counts] : blocks) {
        const std::vector<SurfaceGridCell> cells = block(f, offset.data(), counts.data());
        mc.processBlock(cells.data(), offset.data(), counts.data());
    }
    return mc;
}

Field sphereField(int n) {
    Field f{{n, n, n}, std::vector<SurfaceGridCell>(size_t(n) * n * n)};
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float px = -1 + 0.1f * x, py = -1 + 0.1f * y, pz = -1 + 0.1f * z;
                f.at(x, y, z).value = std::sqrt(px * px + py * py + pz * pz) - 0.73f;
                f.at(x, y, z).colour[0] = static_cast<uint8_t>(10 * x);
            }
    return f;
}

}  // namespace

// Every case: the cut edges are exactly those between corners of opposite sign; each triangle
// faces from the negative corners to the positive ones; the rows hold 820 triangles.
TEST(BlockMarchingCubes, TablesHoldForEveryCase) {
    const uint32_t* edges = BlockMarchingCubes::edgeTable();
    const auto rows = BlockMarchingCubes::triangleTable();
    int total = 0;
    for (int c = 0; c < 256; ++c) {
        uint32_t cut = 0;
        for (int e = 0; e < 12; ++e) {
            int s[3], t[3];
            edgeEnds(e, s, t);
            if (((c >> corner(s)) & 1) != ((c >> corner(t)) & 1))
                cut |= 1u << e;
        }
        EXPECT_EQ(edges[c], cut) << c;
        uint32_t seen = 0;
        int i = 0;
        for (; i < 15 && rows[c][i] != -1; i += 3) {
            ++total;
            // Vertices at edge midpoints; the outward direction sums negative -> positive along
            // the three edges.
            double p[3][3], out[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                const int e = rows[c][i + k];
                seen |= 1u << e;
                int s[3], t[3];
                edgeEnds(e, s, t);
                for (int a = 0; a < 3; ++a)
                    p[k][a] = 0.5 * (s[a] + t[a]);
                const double sign = ((c >> corner(s)) & 1) ? 1 : -1;
                out[e >> 2] += sign;
            }
            const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                 u[0] * v[1] - u[1] * v[0]};
            EXPECT_GT(n[0] * out[0] + n[1] * out[1] + n[2] * out[2], 0)
                << "case " << c << " triangle " << i / 3;
        }
        for (; i < 16; ++i)
            EXPECT_EQ(rows[c][i], -1) << c;
        EXPECT_EQ(seen, cut) << c;
    }
    EXPECT_EQ(total, 820);
    EXPECT_EQ(edges[0], 0u);
    EXPECT_EQ(edges[255], 0u);
}

// Random signs over many cubes: the surface is closed and manifold wherever the field is defined,
// which holds only when cubes sharing a face cut it the same way.
TEST(BlockMarchingCubes, RandomFieldsGiveClosedSurfaces) {
    uint32_t state = 12345;
    for (int trial = 0; trial < 20; ++trial) {
        Field f{{7, 7, 7}, std::vector<SurfaceGridCell>(343)};
        for (int z = 0; z < 7; ++z)
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 7; ++x) {
                    state = state * 1664525u + 1013904223u;
                    const bool inner = x > 0 && y > 0 && z > 0 && x < 6 && y < 6 && z < 6;
                    f.at(x, y, z).value =
                        inner && (state >> 16) % 2 ? -1.0f - float(state % 7) : 1.0f + float(state % 5);
                }
        const BlockMarchingCubes mc = extract(f, {{{0, 0, 0}, {7, 7, 7}}});
        EXPECT_TRUE(closedAndManifold(mc.triangles())) << trial;
    }
}

TEST(BlockMarchingCubes, SingleNegativeNodeAndEmptyCorners) {
    Field f{{3, 3, 3}, std::vector<SurfaceGridCell>(27)};
    for (auto& c : f.cells)
        c.value = 1;
    f.at(1, 1, 1).value = -1;
    const BlockMarchingCubes one = extract(f, {{{0, 0, 0}, {3, 3, 3}}});
    EXPECT_EQ(one.triangles().size(), 8u);
    EXPECT_EQ(one.vertices().size(), 6u);
    EXPECT_TRUE(closedAndManifold(one.triangles()));

    // An empty-value corner silences every cube it belongs to: only the cubes away from (2, 2, 2)
    // cut, the corner cube's triangle goes.
    f.at(2, 2, 2).value = emptyMark();
    const BlockMarchingCubes empty = extract(f, {{{0, 0, 0}, {3, 3, 3}}});
    EXPECT_EQ(empty.triangles().size(), 7u);
    // Values exactly 0 are not negative: an all-zero field cuts nothing.
    for (auto& c : f.cells)
        c.value = 0;
    EXPECT_TRUE(extract(f, {{{0, 0, 0}, {3, 3, 3}}}).triangles().empty());
    // End values within 1e-5 of each other that straddle 0: the vertex is the edge midpoint.
    for (auto& c : f.cells)
        c.value = 4e-6f;
    f.at(1, 1, 1).value = -4e-6f;
    const BlockMarchingCubes close = extract(f, {{{0, 0, 0}, {3, 3, 3}}});
    ASSERT_EQ(close.vertices().size(), 6u);
    for (const auto& v : close.vertices()) {
        // Node coordinates: whole on two axes, half-way on the edge's own.
        int halves = 0;
        for (int a = 0; a < 3; ++a) {
            const float node = (v.position[a] + 1) / 0.1f;
            halves += std::fabs(node - std::floor(node) - 0.5f) < 1e-3f;
        }
        EXPECT_EQ(halves, 1);
    }
}

// A sphere field as one block or as two blocks sharing a layer gives the same vertices, one per
// cut edge, and a closed manifold surface.
TEST(BlockMarchingCubes, BlocksShareTheirBoundaryVertices) {
    Field f = sphereField(21);
    const BlockMarchingCubes whole = extract(f, {{{0, 0, 0}, {21, 21, 21}}});
    const BlockMarchingCubes split = extract(f, {{{0, 0, 0}, {21, 21, 11}}, {{0, 0, 10}, {21, 21, 11}}});
    ASSERT_GT(whole.triangles().size(), 500u);
    EXPECT_TRUE(closedAndManifold(whole.triangles()));
    EXPECT_TRUE(closedAndManifold(split.triangles()));
    ASSERT_EQ(split.vertices().size(), whole.vertices().size());
    EXPECT_EQ(split.triangles().size(), whole.triangles().size());
    std::set<std::array<float, 3>> a, b;
    for (const auto& v : whole.vertices())
        a.insert({v.position[0], v.position[1], v.position[2]});
    for (const auto& v : split.vertices())
        b.insert({v.position[0], v.position[1], v.position[2]});
    EXPECT_EQ(a, b);
    for (const auto& v : whole.vertices()) {
        const float r = std::sqrt(v.position[0] * v.position[0] + v.position[1] * v.position[1] +
                                  v.position[2] * v.position[2]);
        EXPECT_NEAR(r, 0.73f, 0.05f);
    }
}
