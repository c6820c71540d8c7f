/*
 * Converts between packed indices and coordinates of the square's and cube's corners, edges and
 * faces, and derives from a case number which edges the iso-surface crosses. The index functions
 * are plain bit arithmetic with x as the lowest bit, while the case functions translate corners to
 * case bits through the corner tables of the header. The crossing tests first split an edge into
 * its parts, then compare the case bits of its two end corners. No function keeps state between
 * calls.
 */
#include "processing/poisson/cube_numbering.h"

namespace poisson6 {

namespace {

// Orientation and offset of the square edges, counter-clockwise from the bottom.
constexpr int squareEdgeTable[4][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};

// Indexing the corner-of-bit table by corner works because it only swaps 2 with 3 and 6 with 7 and
// so undoes itself: corner 7 reads bit 6.
int cubeCaseBit(int cubeCase, int corner) {
    return (cubeCase >> cubeCornerOfBit[corner]) & 1;
}
int squareCaseBit(int squareCase, int corner) {
    return (squareCase >> squareCornerOfBit[corner]) & 1;
}

}  // namespace

int squareCornerIndex(int x, int y) {
    return x + 2 * y;
}

void squareCornerCoords(int corner, int& x, int& y) {
    x = corner & 1;
    y = (corner >> 1) & 1;
}

// Counter-clockwise numbering runs against the offset on the vertical edges (x = 1 is edge 1, x =
// 0 is edge 3), hence a case split. Any nonzero offset counts as 1.
int squareEdgeIndex(int orientation, int offset) {
    switch (orientation) {
        case 0:
            return offset ? 2 : 0;
        case 1:
            return offset ? 1 : 3;
        default:
            return -1;
    }
}

void squareEdgeParts(int edge, int& orientation, int& offset) {
    orientation = squareEdgeTable[edge & 3][0];
    offset = squareEdgeTable[edge & 3][1];
}

// The lower corner comes first whatever the counter-clockwise direction: edge 2 gives 2, 3 and not
// 3, 2.
void squareEdgeCorners(int edge, int& corner1, int& corner2) {
    int orientation = 0;
    int offset = 0;
    squareEdgeParts(edge, orientation, offset);
    if (orientation == 0) {
        corner1 = 2 * offset;
        corner2 = 2 * offset + 1;
    } else {
        corner1 = offset;
        corner2 = offset + 2;
    }
}

int squareOppositeCorner(int corner) {
    return 3 - (corner & 3);
}

int cubeCornerIndex(int x, int y, int z) {
    return x + 2 * y + 4 * z;
}

void cubeCornerCoords(int corner, int& x, int& y, int& z) {
    x = corner & 1;
    y = (corner >> 1) & 1;
    z = (corner >> 2) & 1;
}

// Subtracting from 7, all three bits set, flips every coordinate: corner 5 at (1, 0, 1) gives 2 at
// (0, 1, 0).
int cubeOppositeCorner(int corner) {
    return 7 - (corner & 7);
}

int cubeEdgeIndex(int orientation, int i, int j) {
    return 4 * orientation + i + 2 * j;
}

void cubeEdgeParts(int edge, int& orientation, int& i, int& j) {
    orientation = edge >> 2;
    i = edge & 1;
    j = (edge >> 1) & 1;
}

int cubeFaceIndex(int axis, int side) {
    return 2 * axis + side;
}

void cubeFaceParts(int face, int& axis, int& side) {
    axis = face >> 1;
    side = face & 1;
}

// The axis number is also the bit position of that coordinate in the corner index: face 3 (y = 1)
// tests bit 1 and holds corners 2, 3, 6 and 7.
bool cornerOnFace(int corner, int face) {
    int axis = 0;
    int side = 0;
    cubeFaceParts(face, axis, side);
    return ((corner >> axis) & 1) == side;
}

bool cornerOnEdge(int corner, int edge) {
    int orientation = 0;
    int i = 0;
    int j = 0;
    cubeEdgeParts(edge, orientation, i, j);
    // The two fixed axes in increasing order.
    const int axis1 = orientation == 0 ? 1 : 0;
    // Edge 9 has orientation 2, i = 1, j = 0, so the fixed axes are x and y and the corners on it
    // are 1 and 5.
    const int axis2 = orientation == 2 ? 1 : 2;
    return ((corner >> axis1) & 1) == i && ((corner >> axis2) & 1) == j;
}

// Each fixed axis contributes the face 2 * axis + side, the lower axis first; edge 9 (x = 1, y =
// 0) gives faces 1 and 2.
void edgeFaces(int edge, int& face1, int& face2) {
    int orientation = 0;
    int i = 0;
    int j = 0;
    cubeEdgeParts(edge, orientation, i, j);
    switch (orientation) {
        case 0:
            face1 = 2 + i;
            face2 = 4 + j;
            break;
        case 1:
            face1 = i;
            face2 = 4 + j;
            break;
        default:
            face1 = i;
            face2 = 2 + j;
            break;
    }
}

// A value equal to isoValue counts as above, so a square lying exactly at the iso-value is case 0
// without crossings. Values {-1, 1, 1, -1} at iso-value 0 set bits 0 and 2 (corners 0 and 3), the
// ambiguous case 5.
int squareCase(const float values[4], float isoValue) {
    int result = 0;
    for (int bit = 0; bit < 4; ++bit) {
        if (values[squareCornerOfBit[bit]] < isoValue) {
            result |= 1 << bit;
        }
    }
    return result;
}

bool squareHasCrossings(int squareCase) {
    return squareCase != 0 && squareCase != 15;
}

bool squareEdgeHasCrossing(int squareCase, int edge) {
    int corner1 = 0;
    int corner2 = 0;
    squareEdgeCorners(edge, corner1, corner2);
    return squareCaseBit(squareCase, corner1) != squareCaseBit(squareCase, corner2);
}

// Only the first count entries are written; the rest of segments keeps what the caller had there.
int squareSegments(int squareCase, SquareSegment segments[2]) {
    const SquareSegmentRow& row = squareSegmentTable[squareCase & 15];
    for (int s = 0; s < row.count; ++s) {
        segments[s] = row.segments[s];
    }
    return row.count;
}

bool cubeHasCrossings(int cubeCase) {
    return cubeCase != 0 && cubeCase != 255;
}

bool cubeEdgeHasCrossing(int cubeCase, int edge) {
    int orientation = 0;
    int i = 0;
    int j = 0;
    cubeEdgeParts(edge, orientation, i, j);
    int coords[3] = {0, 0, 0};
    coords[orientation == 0 ? 1 : 0] = i;
    coords[orientation == 2 ? 1 : 2] = j;
    const int lower = cubeCornerIndex(coords[0], coords[1], coords[2]);
    // lower has a zero coordinate along the edge, so the addition sets that bit without a carry:
    // edge 9 runs from corner 1 to 1 + 4 = 5.
    const int upper = lower + (1 << orientation);
    return cubeCaseBit(cubeCase, lower) != cubeCaseBit(cubeCase, upper);
}

// Reads the four cube corners of the face in the square's bit order. For face 1 (x = 1), bit 2 is
// square corner 3, (u, w) = (1, 1), hence cube corner 7 and cube case bit 6. Axis 2 has no branch
// of its own, so face must be 0 to 3.
int sideFaceCase(int cubeCase, int face) {
    int axis = 0;
    int side = 0;
    cubeFaceParts(face, axis, side);
    int result = 0;
    for (int bit = 0; bit < 4; ++bit) {
        int u = 0;
        int w = 0;
        squareCornerCoords(squareCornerOfBit[bit], u, w);
        const int corner = axis == 0 ? cubeCornerIndex(side, u, w) : cubeCornerIndex(u, side, w);
        result |= cubeCaseBit(cubeCase, corner) << bit;
    }
    return result;
}

}  // namespace poisson6
