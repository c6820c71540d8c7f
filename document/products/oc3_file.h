// The OC3 octree point file: its byte layout, and the node index through which it is read.
//
// Layout (little-endian, no padding): the attribute block (a 32-byte preamble and ten 48-byte
// attribute records: POSX POSY POSZ NRMX NRMY NRMZ CLRR CLRG CLRB CLAS), the node records ("NODE",
// 0, point count n, 0, then ten planes of n bytes in attribute order), the 160-byte index header
// at position P (depth, origin, root extent, point bounds), the sections TREE (child mask per
// node), OFFS (u64 record position) and SIZE (u32 record length), each left out when empty, the
// georeference record (4 x 4 transform and the coordinate system as WKT text) and the 32-byte
// trailer (P and the length of the index). Nodes are numbered depth first, children in ascending
// octant (bit 1 upper x, 2 upper y, 4 upper z). Records other than nodes start with a u32 magic
// ("OC" and two sequence bytes), a u32 zero and their u64 size.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "foundation/utf8.h"
#include "numerics/matrix.h"

struct Oc3Attribute {
    uint32_t tag = 0;
    uint32_t valueType = 0;  // 0 unsigned, 1 signed
    uint32_t bits = 8;
    uint32_t reserved = 0;
};

struct DenseOctreeNode {
    int32_t children[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t parent = -1;
};

// The points of one node record, plane by plane, with the node's box.
struct NodePoints {
    std::vector<uint8_t> positions;  // x, y, z per point, in the node's 256-cell grid
    std::vector<int8_t> normals;     // unit normal x 127
    std::vector<uint8_t> colours;    // red, green, blue
    std::vector<uint8_t> classes;
    vector3d minimum;
    vector3d cellSize;  // node side / 256 per axis
};

// The index of an OC3 file with an input stream that reads single node records on demand, or the
// description of a file being written. Calls on one octree must not overlap (they share its
// stream); different octrees may be read from different threads.
class DenseOctree {
public:
    DenseOctree();
    DenseOctree(const DenseOctree&) = delete;
    DenseOctree& operator=(const DenseOctree&) = delete;

    std::vector<DenseOctreeNode> nodes;  // depth first, node 0 the root
    std::vector<uint64_t> offsets;       // record position per node
    std::vector<uint32_t> sizes;         // record length per node
    vector3d origin;
    vector3d rootExtent;
    uint32_t storedDepth = 1;
    box3d bounds = box3d::empty();
    matrix4d transform;    // chunk transform stored with the cloud; identity by default
    CoordinateSystem crs;  // the local system by default
    std::string path;

    // Opens the file and reads its attribute block and index; the stream stays open. False when
    // the file cannot be opened or either part is refused.
    bool open(const std::string& path);
    // Reads node i's record (reopening the file after close); false for an index outside the node
    // array, a failed stream or a refused record.
    bool readNode(int32_t i, NodePoints& points);
    void close();

    // Levels along the first branch (lowest occupied child each step); 0 without nodes.
    int32_t depth() const;
    // The deepest level's cell size: root extent / (256 x 2^(depth() - 1)).
    vector3d cellSize() const;
    // The box of node i from its parent chain; the root box for a negative index.
    box3d nodeBounds(int32_t i) const;
    // Replaces the nodes by the tree a depth-first sequence of child masks describes. False when
    // the masks describe a second root or leave children missing.
    bool buildFromMasks(std::vector<uint8_t> masks);

private:
    utf8::ifstream stream_;
};

// Depth-first walk of a DenseOctree, keeping the current node's box.
class DenseOctreeCursor {
public:
    explicit DenseOctreeCursor(const DenseOctree& octree);

    bool isValid() const { return node_ >= 0 && octant_ >= 0; }
    int32_t node() const { return node_; }
    int32_t octant() const { return octant_; }
    int32_t level() const { return static_cast<int32_t>(stack_.size()); }
    const box3d& box() const { return box_; }
    // The octants from the root down to the current node, one byte (0 to 7, not a digit) per
    // level; empty for the root. Equal paths name the same cell in every octree of one root box.
    std::string path() const;
    // The next step does not descend into the current node.
    bool skipChildren = false;
    void next();

private:
    struct State {
        int32_t node;
        int32_t octant;
        box3d box;
    };
    const DenseOctree* octree_;
    int32_t node_ = -1;
    int32_t octant_ = -1;
    box3d box_;
    std::vector<State> stack_;
};

// Writing: the header at position 0, then node records in any order (the caller notes each
// record's position and length in the octree), then the index. Each returns whether the stream
// is still good.
bool writeOc3Header(std::ostream& out);
bool writeOc3Attributes(std::ostream& out, const std::vector<Oc3Attribute>& attributes);
bool writeOc3Node(const std::vector<uint8_t>& positions, const std::vector<int8_t>& normals,
                  const std::vector<uint8_t>& colours, const std::vector<uint8_t>& classes,
                  std::ostream& out);
bool writeOc3Octree(const DenseOctree& octree, std::ostream& out);
bool writeOc3Georef(const DenseOctree& octree, std::ostream& out);

// Reading. Everything the file says is checked before use: the index must lie inside the file,
// the depth within 1..32, every section's payload within the stream, OFFS and SIZE must hold one
// entry per node with every record inside the node area, the tree no deeper than the depth, and
// a node record's length must match its SIZE entry (expectedSize, 0 to skip the test).
bool readOc3Header(std::istream& in);
bool readOc3Attributes(std::istream& in, std::vector<Oc3Attribute>& attributes);
bool readOc3Node(std::vector<uint8_t>& positions, std::vector<int8_t>& normals, std::vector<uint8_t>& colours,
                 std::vector<uint8_t>& classes, std::istream& in, uint64_t expectedSize = 0);
bool readOc3Index(DenseOctree& octree, std::istream& in);
bool readOc3Georef(DenseOctree& octree, std::istream& in);
