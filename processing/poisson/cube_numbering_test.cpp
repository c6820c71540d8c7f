#include "processing/poisson/cube_numbering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace poisson6 {
namespace {

// Midpoints of the square edges; corner positions are (x, y) of the corner index.
void edgeMidpoint(int edge, double& x, double& y) {
    int c1 = 0;
    int c2 = 0;
    squareEdgeCorners(edge, c1, c2);
    x = ((c1 & 1) + (c2 & 1)) / 2.0;
    y = ((c1 >> 1) + (c2 >> 1)) / 2.0;
}

bool belowInCase(int squareCase, int corner) {
    for (int bit = 0; bit < 4; ++bit) {
        if (squareCornerOfBit[bit] == corner) {
            return (squareCase >> bit) & 1;
        }
    }
    return false;
}

// The tables written in the header, derived again from the geometry of the square and cube.
TEST(CubeNumberingTest, TablesFollowFromTheGeometry) {
    // Bits run counter-clockwise from (0, 0): increasing angle around the square's centre.
    double previous = -10;
    for (int bit = 0; bit < 4; ++bit) {
        int x = 0;
        int y = 0;
        squareCornerCoords(squareCornerOfBit[bit], x, y);
        double angle = std::atan2(y - 0.5, x - 0.5);
        if (bit > 0 && angle < previous) {
            angle += 2 * M_PI;
        }
        EXPECT_GT(angle, previous) << bit;
        previous = angle;
        // A cube's bits are the z = 0 face's square bits, then the z = 1 face's.
        EXPECT_EQ(cubeCornerOfBit[bit], cubeCornerIndex(x, y, 0));
        EXPECT_EQ(cubeCornerOfBit[bit + 4], cubeCornerIndex(x, y, 1));
    }

    // Edges counter-clockwise from the bottom, each along its orientation's axis at its offset,
    // ends in the order lower, upper along that axis.
    const double midpoints[4][2] = {{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}};
    for (int edge = 0; edge < 4; ++edge) {
        int orientation = -1;
        int offset = -1;
        squareEdgeParts(edge, orientation, offset);
        EXPECT_EQ(squareEdgeIndex(orientation, offset), edge);
        int c1 = 0;
        int c2 = 0;
        squareEdgeCorners(edge, c1, c2);
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        squareCornerCoords(c1, x1, y1);
        squareCornerCoords(c2, x2, y2);
        const int along[2] = {orientation == 0 ? x1 : y1, orientation == 0 ? x2 : y2};
        const int across[2] = {orientation == 0 ? y1 : x1, orientation == 0 ? y2 : x2};
        EXPECT_EQ(along[0], 0) << edge;
        EXPECT_EQ(along[1], 1) << edge;
        EXPECT_EQ(across[0], offset) << edge;
        EXPECT_EQ(across[1], offset) << edge;
        double mx = 0;
        double my = 0;
        edgeMidpoint(edge, mx, my);
        EXPECT_EQ(mx, midpoints[edge][0]);
        EXPECT_EQ(my, midpoints[edge][1]);
        EXPECT_EQ(squareOppositeCorner(c1), 3 - c1);
    }
    EXPECT_EQ(squareEdgeIndex(2, 0), -1);
}

// The segment table generated from the square's bits: edge k lies between bits k and k + 1, so a
// run of consecutive below bits a..b is cut off by the segment from edge a - 1 to edge b. In the
// two saddle cases corners 0 and 3 stay joined: the corners of bits 3 and 1 are cut off alone, in
// that order.
std::vector<SquareSegment> generatedSegments(int squareCase) {
    const auto below = [&](int bit) { return (squareCase >> ((bit + 4) % 4)) & 1; };
    std::vector<SquareSegment> segments;
    if (squareCase == 5 || squareCase == 10) {
        for (int bit : {3, 1}) {
            if (below(bit)) {
                segments.push_back({(bit + 3) % 4, bit});
            } else {
                segments.push_back({bit, (bit + 3) % 4});
            }
        }
        return segments;
    }
    for (int a = 0; a < 4; ++a) {
        if (below(a) && !below(a - 1)) {
            int b = a;
            while (below(b + 1) && (b + 1) % 4 != a) {
                ++b;
            }
            segments.push_back({(a + 3) % 4, b % 4});
        }
    }
    return segments;
}

TEST(CubeNumberingTest, SegmentTableIsGenerated) {
    for (int squareCase = 0; squareCase < 16; ++squareCase) {
        const std::vector<SquareSegment> expected = generatedSegments(squareCase);
        SquareSegment segments[2] = {{-1, -1}, {-1, -1}};
        const int count = squareSegments(squareCase, segments);
        ASSERT_EQ(count, static_cast<int>(expected.size())) << squareCase;
        for (int s = 0; s < count; ++s) {
            EXPECT_EQ(segments[s].from, expected[s].from) << squareCase << " segment " << s;
            EXPECT_EQ(segments[s].to, expected[s].to) << squareCase << " segment " << s;
        }
    }
}

// Every segment separates the corners below the iso-value from those above, with the ones below
// on its right, and the crossed edges are exactly the segments' ends.
TEST(CubeNumberingTest, SegmentsSeparateBelowFromAbove) {
    for (int squareCase = 0; squareCase < 16; ++squareCase) {
        SquareSegment segments[2];
        const int count = squareSegments(squareCase, segments);
        int endsOnEdge[4] = {0, 0, 0, 0};
        for (int s = 0; s < count; ++s) {
            ++endsOnEdge[segments[s].from];
            ++endsOnEdge[segments[s].to];
            double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            edgeMidpoint(segments[s].from, x0, y0);
            edgeMidpoint(segments[s].to, x1, y1);
            std::vector<int> left;
            std::vector<int> right;
            for (int corner = 0; corner < 4; ++corner) {
                const double cross = (x1 - x0) * ((corner >> 1) - y0) - (y1 - y0) * ((corner & 1) - x0);
                (cross > 0 ? left : right).push_back(corner);
            }
            // The side cut off (the smaller one, or both for a straight cut) is all of one kind.
            if (left.size() <= right.size()) {
                for (int corner : left) {
                    EXPECT_FALSE(belowInCase(squareCase, corner)) << squareCase << " corner " << corner;
                }
            }
            if (right.size() <= left.size()) {
                for (int corner : right) {
                    EXPECT_TRUE(belowInCase(squareCase, corner)) << squareCase << " corner " << corner;
                }
            }
        }
        for (int edge = 0; edge < 4; ++edge) {
            EXPECT_EQ(endsOnEdge[edge], squareEdgeHasCrossing(squareCase, edge) ? 1 : 0)
                << squareCase << " " << edge;
        }
        EXPECT_EQ(squareHasCrossings(squareCase), count > 0) << squareCase;
    }
    // The saddles list both segments in their fixed order.
    SquareSegment segments[2];
    ASSERT_EQ(squareSegments(5, segments), 2);
    EXPECT_EQ(segments[0].from, 3);
    EXPECT_EQ(segments[0].to, 2);
    EXPECT_EQ(segments[1].from, 1);
    EXPECT_EQ(segments[1].to, 0);
    ASSERT_EQ(squareSegments(10, segments), 2);
    EXPECT_EQ(segments[0].from, 2);
    EXPECT_EQ(segments[0].to, 3);
    EXPECT_EQ(segments[1].from, 0);
    EXPECT_EQ(segments[1].to, 1);
}

TEST(CubeNumberingTest, SquareCases) {
    struct Case {
        float values[4];  // corner-index order
        float isoValue;
        int expected;
    };
    const Case cases[] = {
        {{-1, 1, 1, 1}, 0, 1}, {{1, -1, 1, 1}, 0, 2},     {{1, 1, 1, -1}, 0, 4},      {{1, 1, -1, 1}, 0, 8},
        {{0, 0, 0, 0}, 0, 0},  {{-1, -1, -1, -1}, 0, 15}, {{0.5f, 2, 2, 0.5f}, 1, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(squareCase(c.values, c.isoValue), c.expected);
    }
    for (int edge = 0; edge < 4; ++edge) {
        EXPECT_FALSE(squareEdgeHasCrossing(0, edge));
        EXPECT_FALSE(squareEdgeHasCrossing(15, edge));
    }
}

// The cube functions checked against corner coordinates, for every corner, edge and face.
TEST(CubeNumberingTest, CubeNumberingByBruteForce) {
    for (int corner = 0; corner < 8; ++corner) {
        int x = 0, y = 0, z = 0;
        cubeCornerCoords(corner, x, y, z);
        EXPECT_EQ(cubeCornerIndex(x, y, z), corner);
        int ox = 0, oy = 0, oz = 0;
        cubeCornerCoords(cubeOppositeCorner(corner), ox, oy, oz);
        EXPECT_EQ(ox + x, 1);
        EXPECT_EQ(oy + y, 1);
        EXPECT_EQ(oz + z, 1);
    }
    for (int face = 0; face < 6; ++face) {
        int axis = 0;
        int side = 0;
        cubeFaceParts(face, axis, side);
        EXPECT_EQ(cubeFaceIndex(axis, side), face);
    }
    for (int edge = 0; edge < 12; ++edge) {
        int o = 0, i = 0, j = 0;
        cubeEdgeParts(edge, o, i, j);
        EXPECT_EQ(cubeEdgeIndex(o, i, j), edge);
        std::vector<int> ends;
        for (int corner = 0; corner < 8; ++corner) {
            int c[3];
            cubeCornerCoords(corner, c[0], c[1], c[2]);
            const int fixed[2] = {c[o == 0 ? 1 : 0], c[o == 2 ? 1 : 2]};
            const bool onEdge = fixed[0] == i && fixed[1] == j;
            EXPECT_EQ(cornerOnEdge(corner, edge), onEdge) << corner << " " << edge;
            if (onEdge) {
                ends.push_back(corner);
            }
        }
        ASSERT_EQ(ends.size(), 2u);
        // The two faces that hold both ends.
        std::vector<int> faces;
        for (int face = 0; face < 6; ++face) {
            if (cornerOnFace(ends[0], face) && cornerOnFace(ends[1], face)) {
                faces.push_back(face);
            }
        }
        int f1 = -1;
        int f2 = -1;
        edgeFaces(edge, f1, f2);
        EXPECT_EQ(std::vector<int>({f1, f2}), faces) << edge;
        for (int cubeCase = 0; cubeCase < 256; ++cubeCase) {
            const auto bit = [&](int corner) {
                for (int b = 0; b < 8; ++b) {
                    if (cubeCornerOfBit[b] == corner) {
                        return (cubeCase >> b) & 1;
                    }
                }
                return -1;
            };
            EXPECT_EQ(cubeEdgeHasCrossing(cubeCase, edge), bit(ends[0]) != bit(ends[1]))
                << cubeCase << " " << edge;
        }
        EXPECT_FALSE(cubeEdgeHasCrossing(0, edge));
        EXPECT_FALSE(cubeEdgeHasCrossing(255, edge));
    }
    EXPECT_TRUE(cornerOnEdge(7, 3));
    EXPECT_TRUE(cornerOnEdge(1, 0));
    EXPECT_FALSE(cornerOnEdge(5, 3));
    int f1 = -1;
    int f2 = -1;
    edgeFaces(9, f1, f2);
    EXPECT_EQ(f1, 1);
    EXPECT_EQ(f2, 2);
    EXPECT_FALSE(cubeHasCrossings(0));
    EXPECT_FALSE(cubeHasCrossings(255));
    EXPECT_TRUE(cubeHasCrossings(16));
}

// A side face's square case agrees with the cube case on the face's four edges: bottom and top
// in the z = 0 and z = 1 planes, right and left along z.
TEST(CubeNumberingTest, SideFaceCasesMatchTheCubeEdges) {
    for (int face = 0; face < 4; ++face) {
        const int axis = face >> 1;
        const int side = face & 1;
        int cubeEdges[4];
        if (axis == 0) {
            cubeEdges[0] = cubeEdgeIndex(1, side, 0);
            cubeEdges[1] = cubeEdgeIndex(2, side, 1);
            cubeEdges[2] = cubeEdgeIndex(1, side, 1);
            cubeEdges[3] = cubeEdgeIndex(2, side, 0);
        } else {
            cubeEdges[0] = cubeEdgeIndex(0, side, 0);
            cubeEdges[1] = cubeEdgeIndex(2, 1, side);
            cubeEdges[2] = cubeEdgeIndex(0, side, 1);
            cubeEdges[3] = cubeEdgeIndex(2, 0, side);
        }
        for (int cubeCase = 0; cubeCase < 256; ++cubeCase) {
            const int square = sideFaceCase(cubeCase, face);
            for (int edge = 0; edge < 4; ++edge) {
                EXPECT_EQ(squareEdgeHasCrossing(square, edge), cubeEdgeHasCrossing(cubeCase, cubeEdges[edge]))
                    << "face " << face << " case " << cubeCase << " edge " << edge;
            }
            // Square corner (0, 0) of the face is the cube corner with the face's side and zeros.
            const int corner = axis == 0 ? cubeCornerIndex(side, 0, 0) : cubeCornerIndex(0, side, 0);
            EXPECT_EQ(square & 1, (cubeCase >> cubeCornerOfBit[corner]) & 1);
        }
    }
}

}  // namespace
}  // namespace poisson6
