#pragma once

// The numbering of the corners, edges and faces of the unit square and the unit cube shared by
// the octree, the slice tables and the iso-surface extraction, with the marching-squares cases
// and their iso-segments. A node's children are numbered like its cube's corners. All pure
// functions of small integers.
//
// Square: corner = x + 2y; edges counter-clockwise from the bottom:
//   edge 0 (orientation 0, offset 0) bottom, corners 0, 1
//   edge 1 (orientation 1, offset 1) right,  corners 1, 3
//   edge 2 (orientation 0, offset 1) top,    corners 2, 3
//   edge 3 (orientation 1, offset 0) left,   corners 0, 2
// An edge of orientation 0 runs along x at y = offset, one of orientation 1 along y at
// x = offset. A square case has one bit per corner in counter-clockwise order (bit k belongs to
// corner squareCornerOfBit[k]), set when the corner's value lies below the iso-value.
//
// Cube: corner = x + 2y + 4z; edge (orientation o, i, j) = 4o + i + 2j with (i, j) the
// coordinates on the two other axes in axis order; face (axis a, side s) = 2a + s, so 0 is x = 0,
// 1 x = 1, 2 y = 0, 3 y = 1, 4 z = 0, 5 z = 1 (faces 0 to 3 are the side faces). A cube case is
// the square case of its z = 0 face plus 16 times that of its z = 1 face: bit k belongs to corner
// cubeCornerOfBit[k].

namespace poisson6 {

// Counter-clockwise corner order of the case bits (each table is its own inverse, so it also
// gives the bit of a corner).
inline constexpr int squareCornerOfBit[4] = {0, 1, 3, 2};
inline constexpr int cubeCornerOfBit[8] = {0, 1, 3, 2, 4, 5, 7, 6};

// An iso-segment from one square edge to another; its direction keeps the corners below the
// iso-value on its right.
struct SquareSegment {
    int from;
    int to;
};

// The marching-squares table: per square case, its segment count and segments. The two
// ambiguous cases 5 and 10 keep corners 0 and 3 on one side and list two segments in a fixed
// order, on which the loop closing of the extraction relies.
struct SquareSegmentRow {
    int count;
    SquareSegment segments[2];
};
inline constexpr SquareSegmentRow squareSegmentTable[16] = {
    {0, {{0, 0}, {0, 0}}},  // 0
    {1, {{3, 0}, {0, 0}}},  // 1
    {1, {{0, 1}, {0, 0}}},  // 2
    {1, {{3, 1}, {0, 0}}},  // 3
    {1, {{1, 2}, {0, 0}}},  // 4
    {2, {{3, 2}, {1, 0}}},  // 5
    {1, {{0, 2}, {0, 0}}},  // 6
    {1, {{3, 2}, {0, 0}}},  // 7
    {1, {{2, 3}, {0, 0}}},  // 8
    {1, {{2, 0}, {0, 0}}},  // 9
    {2, {{2, 3}, {0, 1}}},  // 10
    {1, {{2, 1}, {0, 0}}},  // 11
    {1, {{1, 3}, {0, 0}}},  // 12
    {1, {{1, 0}, {0, 0}}},  // 13
    {1, {{0, 3}, {0, 0}}},  // 14
    {0, {{0, 0}, {0, 0}}},  // 15
};

// Square numbering.
int squareCornerIndex(int x, int y);
void squareCornerCoords(int corner, int& x, int& y);
// The edge of an orientation and offset; -1 for an orientation other than 0 or 1.
int squareEdgeIndex(int orientation, int offset);
void squareEdgeParts(int edge, int& orientation, int& offset);
// The two end corners: 2i, 2i + 1 for orientation 0; i, i + 2 for orientation 1.
void squareEdgeCorners(int edge, int& corner1, int& corner2);
int squareOppositeCorner(int corner);

// Cube numbering.
int cubeCornerIndex(int x, int y, int z);
void cubeCornerCoords(int corner, int& x, int& y, int& z);
int cubeOppositeCorner(int corner);
int cubeEdgeIndex(int orientation, int i, int j);
void cubeEdgeParts(int edge, int& orientation, int& i, int& j);
int cubeFaceIndex(int axis, int side);
void cubeFaceParts(int face, int& axis, int& side);
// True when the corner (a child index) lies on the face.
bool cornerOnFace(int corner, int face);
// True when the corner (a child index) lies on the edge.
bool cornerOnEdge(int corner, int edge);
// The two faces that meet at the edge: an x edge gives (2 + i, 4 + j), a y edge (i, 4 + j), a z
// edge (i, 2 + j).
void edgeFaces(int edge, int& face1, int& face2);

// Marching-squares cases. values are in corner-index order; a bit is set when its corner's
// value is strictly below isoValue.
int squareCase(const float values[4], float isoValue);
bool squareHasCrossings(int squareCase);
bool squareEdgeHasCrossing(int squareCase, int edge);
// Copies the case's row of the segment table to segments (room for two); returns the count.
int squareSegments(int squareCase, SquareSegment segments[2]);
bool cubeHasCrossings(int cubeCase);
bool cubeEdgeHasCrossing(int cubeCase, int edge);
// The square case of side face 0..3 of a cube case. The face's square coordinates (u, w) are
// (y, z) on the x faces and (x, z) on the y faces, so its bottom edge lies in the z = 0 plane and
// its edges 1 and 3 are cube edges along z.
int sideFaceCase(int cubeCase, int face);

}  // namespace poisson6
