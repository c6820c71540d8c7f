/*
 * Moves a DenseCloud to and from three formats: OC3 and OCT in both directions, PLY for reading.
 * Files are opened in binary and handed to a parse method that works on any stream, while writers
 * pass a callback to writeFileReplacing. OC3 keeps the points of inner and leaf nodes alike; OCT
 * keeps just the deepest level, with positions coded as masks, and has buildLevels() run after
 * reading. PLY is a flat vertex list, taken back to internal coordinates and inserted into a new
 * grid. The OC3 and OCT readers fill the cloud as they go, so after false it may be partly filled;
 * the PLY reader leaves it alone until the body has been accepted.
 */
#include "document/products/points_files.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "document/chunk.h"
#include "document/images/image_files.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/archive_entries.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_levels.h"
#include "document/products/dense_octree_builder.h"
#include "document/products/oc3_file.h"
#include "document/records/frame_base.h"
#include "foundation/array_container.h"
#include "foundation/ply_header.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"

namespace {

matrix4d identity4() {
    matrix4d m;
    m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = 1.0;
    return m;
}

// The stream lives only for the duration of the call, so parse must not keep a reference to it. A
// file that does not open gives false without calling parse.
template <class Parse>
bool readPath(const std::string& path, Parse parse) {
    utf8::ifstream in(path.c_str(), std::ios_base::in | std::ios_base::binary);
    return in && parse(in);
}

}  // namespace

// ---- Interfaces ----

PointsReader::~PointsReader() = default;

// The base versions refuse, so a format overrides the calls it supports and a caller of the others
// gets a plain failure.
bool PointsReader::readFile(DenseCloud&, const std::string&, ProgressCallback*) {
    return false;
}

PointsWriter::~PointsWriter() = default;

int PointsWriter::capabilities() const {
    return 0;
}

bool PointsWriter::writeArchive(const DenseCloud&, ArchiveEntryWriter&, const std::string&,
                                ProgressCallback*) {
    return false;
}

bool PointsWriter::writeReserved() {
    return false;
}

bool PointsWriter::writeFile(const DenseCloud&, const std::string&, ProgressCallback*) {
    return false;
}

bool PointsWriter::writePointCloud(const PointCloud&, const std::string&, ProgressCallback*) {
    return false;
}

// The clip box is carried through worldTransform on each call, so a later change of either member
// shows in the next result.
Region PointsWriter::clipRegion() const {
    return worldTransform.transformRegion(clipBox);
}

Region PointsWriter::nullRegion() {
    Region region;
    // Just the rotation is set here; the remaining members keep what a default-constructed Region
    // holds.
    identityMatrix3x3(region.rotation);
    return region;
}

// ---- OC3 ----

bool PointsReaderOC3::readFile(DenseCloud& cloud, const std::string& path, ProgressCallback* progress) {
    return readPath(path, [&](std::istream& in) { return parse(cloud, in, progress); });
}

bool PointsReaderOC3::parse(DenseCloud& cloud, std::istream& in, ProgressCallback* progress) {
    DenseOctree octree;
    if (!readOc3Header(in) || !readOc3Index(octree, in))
        return false;
    // The stored depth is used instead of octree.depth(), which follows the first branch and may
    // miss a deeper one.
    const int32_t depth = static_cast<int32_t>(octree.storedDepth);
    // Cells are those of the deepest level: depth 4 and a root side of 2048 give 2048 / (256 x 8)
    // = 1.
    cloud.setGrid(octree.origin, (1.0 / std::ldexp(256.0, depth - 1)) * octree.rootExtent, depth);
    std::vector<DenseNode>& nodes = cloud.nodes();
    std::vector<DensePoint>& points = cloud.points();
    nodes.resize(octree.nodes.size());
    // Declared outside the loop so that its arrays are reused from node to node.
    NodePoints planes;
    for (size_t i = 0; i < octree.nodes.size(); ++i) {
        std::copy(octree.nodes[i].children, octree.nodes[i].children + 8, nodes[i].children);
        // The run starts at the list's current length, and count is set once the points are
        // appended, so a node's points are first to first + count - 1.
        nodes[i].first = points.size();
        // writeOc3 stores records level by level while this loop runs depth first, so consecutive
        // nodes are often not adjacent in the file.
        if (static_cast<uint64_t>(in.tellg()) != octree.offsets[i])
            in.seekg(static_cast<std::streamoff>(octree.offsets[i]));
        if (!in || !readOc3Node(planes.positions, planes.normals, planes.colours, planes.classes, in,
                                octree.sizes[i]))
            return false;
        const size_t n = planes.classes.size();
        for (size_t j = 0; j < n; ++j) {
            DensePoint p;
            p.x = planes.positions[3 * j];
            p.y = planes.positions[3 * j + 1];
            p.z = planes.positions[3 * j + 2];
            p.nx = planes.normals[3 * j];
            p.ny = planes.normals[3 * j + 1];
            p.nz = planes.normals[3 * j + 2];
            p.red = planes.colours[3 * j];
            p.green = planes.colours[3 * j + 1];
            p.blue = planes.colours[3 * j + 2];
            p.classByte = planes.classes[j];
            points.push_back(p);
        }
        nodes[i].count = n;
    }
    cloud.setPointCount(0);
    cloud.setSelectionSize(0);
    cloud.updatePointCount();
    if (progress)
        progress->progress(100);
    return true;
}

namespace {

// A cloud node is written when it leads to live points: a written child, or live points of its own
// (an inner node whose children are all left out then becomes a leaf of the file).
bool markNodes(const DenseCloud& cloud, int32_t p, std::vector<uint8_t>& flags) {
    // Children are settled before their parent. The recursive call stands left of the ||, so it
    // runs for each child even after one was selected; the other way round, later siblings would
    // keep a flag of 0. The node's own points are scanned only when no child was selected.
    const DenseNode& node = cloud.nodes()[static_cast<size_t>(p)];
    bool selected = false;
    for (int k = 0; k < 8; ++k)
        if (node.children[k] >= 0)
            selected = markNodes(cloud, node.children[k], flags) || selected;
    for (uint64_t i = 0; i < node.count && !selected; ++i)
        selected = !cloud.points()[node.first + i].removed();
    flags[static_cast<size_t>(p)] = selected;
    return selected;
}

// Numbers the kept nodes depth first: a child is appended and its whole branch finished before the
// next octant. Element i of nodeMap is the cloud node behind file node i, so both lists must grow
// together. If the root's octant 0 is unflagged and octant 3 is cloud node 9, file node 1 sits in
// octant 3 and nodeMap[1] is 9.
void addChildren(const DenseCloud& cloud, DenseOctree& octree, std::vector<int32_t>& nodeMap,
                 const std::vector<uint8_t>& flags, int32_t a) {
    const DenseNode& node = cloud.nodes()[static_cast<size_t>(nodeMap[static_cast<size_t>(a)])];
    for (int k = 0; k < 8; ++k) {
        const int32_t c = node.children[k];
        if (c < 0 || !flags[static_cast<size_t>(c)])
            continue;
        DenseOctreeNode child;
        child.parent = a;
        const int32_t index = static_cast<int32_t>(octree.nodes.size());
        octree.nodes.push_back(child);
        // The parent is addressed by index after the push, because push_back may have moved the
        // array.
        octree.nodes[static_cast<size_t>(a)].children[k] = index;
        nodeMap.push_back(c);
        addChildren(cloud, octree, nodeMap, flags, index);
    }
}

// Writes one record and notes its position and length in the octree, whose offsets and sizes must
// already have an entry i. Removed points are left out, so an inner node kept only for its
// children may produce a record of 16 bytes with no points.
bool writeNode(const DenseCloud& cloud, int32_t p, DenseOctree& octree, int32_t i, std::ostream& out) {
    const DenseNode& node = cloud.nodes()[static_cast<size_t>(p)];
    std::vector<uint8_t> positions, colours, classes;
    std::vector<int8_t> normals;
    for (uint64_t j = 0; j < node.count; ++j) {
        const DensePoint& q = cloud.points()[node.first + j];
        if (q.removed())
            continue;
        positions.insert(positions.end(), {q.x, q.y, q.z});
        normals.insert(normals.end(), {q.nx, q.ny, q.nz});
        colours.insert(colours.end(), {q.red, q.green, q.blue});
        // Bits of the class byte outside the mask are not stored.
        classes.push_back(q.classByte & kDenseClassMask);
    }
    const uint64_t offset = static_cast<uint64_t>(out.tellp());
    octree.offsets[static_cast<size_t>(i)] = offset;
    if (!writeOc3Node(positions, normals, colours, classes, out))
        return false;
    // The length is measured from the stream positions, so it matches what was really written,
    // header included.
    octree.sizes[static_cast<size_t>(i)] = static_cast<uint32_t>(static_cast<uint64_t>(out.tellp()) - offset);
    return true;
}

}  // namespace

bool PointsWriterOC3::writeFile(const DenseCloud& cloud, const std::string& path,
                                ProgressCallback* progress) {
    return writeFileReplacing(path, [&](std::ostream& out) { return writeOc3(cloud, out, progress); });
}

// The order matters: the tree is numbered first, the records then fill offsets and sizes, and the
// index comes last because it stores them.
bool PointsWriterOC3::writeOc3(const DenseCloud& cloud, std::ostream& out, ProgressCallback* progress) {
    // Both lists are members and may still hold the result of an earlier call.
    nodeFlags.clear();
    nodeMap.clear();
    if (!cloud.nodes().empty()) {
        nodeFlags.assign(cloud.nodes().size(), 0);
        markNodes(cloud, 0, nodeFlags);
    }
    DenseOctree octree;
    octree.origin = cloud.origin();
    octree.rootExtent = cloud.rootSide();
    octree.storedDepth = static_cast<uint32_t>(cloud.depth());
    octree.bounds = cloud.boundsOf(identity4(), nullptr);
    if (const std::shared_ptr<Chunk> chunk = cloud.chunk()) {
        const ChunkTransform& t = chunk->frameBase()->transform();
        // The frame's coordinate system is taken only when translation, rotation and scale are all
        // set; otherwise the octree keeps the local default. The matrix is stored either way.
        if (t.translationSet && t.rotationSet && t.scaleSet)
            octree.crs = chunk->frameBase()->crs();
        octree.transform = t.matrix();
    }
    if (!writeOc3Header(out))
        return false;
    // With no live point the octree stays without nodes, and the file consists of the header, an
    // index without sections, the georeference and the trailer, which the reader accepts.
    if (!nodeFlags.empty() && nodeFlags[0]) {
        octree.nodes.push_back(DenseOctreeNode());
        nodeMap.push_back(0);
        addChildren(cloud, octree, nodeMap, nodeFlags, 0);
    }
    octree.offsets.assign(octree.nodes.size(), 0);
    octree.sizes.assign(octree.nodes.size(), 0);
    // Level by level, each level in depth-first order.
    std::map<int32_t, std::vector<int32_t>> levels;
    for (DenseOctreeCursor c(octree); c.isValid(); c.next())
        levels[c.level()].push_back(c.node());
    size_t written = 0;
    for (const auto& level : levels) {
        for (int32_t i : level.second) {
            if (!writeNode(cloud, nodeMap[static_cast<size_t>(i)], octree, i, out))
                return false;
            ++written;
            if (progress)
                progress->progress(100.0 * double(written) / double(octree.nodes.size()));
        }
    }
    return writeOc3Octree(octree, out);
}

// ---- OCT ----

namespace {

// Names in stream order; the data list in writeOct must follow the same order. There is no x, y or
// z, because the writer codes positions as masks.
const char* const kOctArrays[] = {"nodes", "nx", "ny", "nz", "r", "g", "b", "classes"};

// The arrays of the OCT format while they are written or read.
struct OctArrays {
    // One byte per child mask, depth first. In the mask form the cell masks of a leaf directly
    // follow the point in the walk where the leaf is reached.
    std::string nodes;
    // Used when coordinates are given explicitly: one entry per node in depth-first order. Only
    // leaves consume theirs, yet the sum over all entries must equal the points consumed, so
    // entries of inner nodes have to be 0.
    std::vector<uint32_t> nodeCounts;
    std::string x, y, z, nx, ny, nz, r, g, b, classes;

    // The table holds member pointers, so one static copy serves every instance. Null means an
    // unknown name, whose data the reader still consumes.
    std::string* byName(const std::string& name) {
        static const std::pair<const char*, std::string OctArrays::*> names[] = {
            {"nodes", &OctArrays::nodes},
            {"x", &OctArrays::x},
            {"y", &OctArrays::y},
            {"z", &OctArrays::z},
            {"nx", &OctArrays::nx},
            {"ny", &OctArrays::ny},
            {"nz", &OctArrays::nz},
            {"r", &OctArrays::r},
            {"g", &OctArrays::g},
            {"b", &OctArrays::b},
            {"classes", &OctArrays::classes}};
        for (const auto& entry : names)
            if (name == entry.first)
                return &(this->*entry.second);
        return nullptr;
    }
};

// Interleaves the coordinate bits, x lowest, into 24 bits: the cell (3, 1, 0) gives 1 + 2 + 8 =
// 11. Ascending codes visit the cells in depth-first order with ascending octants, which writeLeaf
// relies on.
uint32_t mortonCode(const DensePoint& p) {
    uint32_t code = 0;
    for (int k = 0; k < 8; ++k)
        code |= (uint32_t((p.x >> k) & 1) << (3 * k)) | (uint32_t((p.y >> k) & 1) << (3 * k + 1)) |
                (uint32_t((p.z >> k) & 1) << (3 * k + 2));
    return code;
}

// Level 0 is the top three bits and level 7 the lowest three. For code 11, level 6 gives octant 1
// and level 7 octant 3.
int octantAt(uint32_t code, int t) {
    return static_cast<int>((code >> (21 - 3 * t)) & 7);
}

// Unlike markNodes, this counts points of the deepest level alone, since the format has no place
// for points of inner nodes. A branch that ends higher up is therefore not selected.
bool markLeaves(const DenseCloud& cloud, int32_t p, int32_t level, std::vector<uint8_t>& flags) {
    const DenseNode& node = cloud.nodes()[static_cast<size_t>(p)];
    bool selected = false;
    if (cloud.depth() == level + 1) {
        for (uint64_t i = 0; i < node.count && !selected; ++i)
            selected = !cloud.points()[node.first + i].removed();
    } else {
        for (int k = 0; k < 8; ++k)
            if (node.children[k] >= 0)
                selected = markLeaves(cloud, node.children[k], level + 1, flags) || selected;
    }
    flags[static_cast<size_t>(p)] = selected;
    return selected;
}

// One deepest-level node: its first point per occupied cell, positions as eight levels of cell
// masks in depth-first order.
void writeLeaf(const DenseCloud& cloud, int32_t p, OctArrays& a) {
    const DenseNode& node = cloud.nodes()[static_cast<size_t>(p)];
    std::vector<std::pair<uint32_t, uint64_t>> cells;
    for (uint64_t i = 0; i < node.count; ++i) {
        const DensePoint& q = cloud.points()[node.first + i];
        if (!q.removed())
            cells.emplace_back(mortonCode(q), i);
    }
    // A stable sort keeps points of the same cell in node order, so the one written is the first
    // of them in the cloud.
    std::stable_sort(cells.begin(), cells.end(),
                     [](const std::pair<uint32_t, uint64_t>& l, const std::pair<uint32_t, uint64_t>& r) {
                         return l.first < r.first;
                     });
    // For each of the eight levels, the position in a.nodes of the mask now being filled.
    // Positions are used because the string may move as it grows.
    size_t maskAt[8] = {};
    for (size_t c = 0; c < cells.size(); ++c) {
        const uint32_t code = cells[c].first;
        int from = 0;
        if (c > 0) {
            // The cell already has its point.
            if (code == cells[c - 1].first)
                continue;
            // Finds the first level where this cell leaves the path of the previous one. The codes
            // differ, so the search stops by level 7.
            while (octantAt(code, from) == octantAt(cells[c - 1].first, from))
                ++from;
            // The mask at that level is shared and just gains a bit; the levels below it need new
            // masks. Cells 0 and 1 part at level 7, so they take eight masks in total: seven with
            // the value 1 and a last one with the value 3.
            a.nodes[maskAt[from]] = static_cast<char>(a.nodes[maskAt[from]] | (1 << octantAt(code, from)));
            ++from;
        }
        for (int t = from; t < 8; ++t) {
            maskAt[t] = a.nodes.size();
            a.nodes.push_back(static_cast<char>(1 << octantAt(code, t)));
        }
        const DensePoint& q = cloud.points()[node.first + cells[c].second];
        // Attributes are appended in cell order, the order in which decodeCells hands out points,
        // so no index has to be stored.
        a.nx.push_back(static_cast<char>(q.nx));
        a.ny.push_back(static_cast<char>(q.ny));
        a.nz.push_back(static_cast<char>(q.nz));
        a.r.push_back(static_cast<char>(q.red));
        a.g.push_back(static_cast<char>(q.green));
        a.b.push_back(static_cast<char>(q.blue));
        a.classes.push_back(static_cast<char>(q.classByte & kDenseClassMask));
    }
}

// Emits a node's mask before its children in ascending octants, the order rebuildNode expects. A
// root without live points above the deepest level still writes a single mask of 0, which reads
// back as a tree with no points.
void walkNodes(const DenseCloud& cloud, int32_t p, int32_t level, const std::vector<uint8_t>& flags,
               OctArrays& a) {
    if (cloud.depth() == level + 1) {
        writeLeaf(cloud, p, a);
        return;
    }
    const DenseNode& node = cloud.nodes()[static_cast<size_t>(p)];
    uint8_t mask = 0;
    for (int k = 0; k < 8; ++k)
        if (node.children[k] >= 0 && flags[static_cast<size_t>(node.children[k])])
            mask = static_cast<uint8_t>(mask | (1u << k));
    a.nodes.push_back(static_cast<char>(mask));
    for (int k = 0; k < 8; ++k)
        if (mask & (1u << k))
            walkNodes(cloud, node.children[k], level + 1, flags, a);
}

}  // namespace

bool PointsWriterOCT::writeFile(const DenseCloud& cloud, const std::string& path,
                                ProgressCallback* progress) {
    return writeFileReplacing(path, [&](std::ostream& out) { return writeOct(cloud, out, progress); });
}

bool PointsWriterOCT::writeArchive(const DenseCloud& cloud, ArchiveEntryWriter& zip, const std::string& name,
                                   ProgressCallback* progress) {
    // A null or failed entry stream is refused before the cloud is encoded.
    std::ostream* entry = zip.beginEntry(name, true);
    return entry && *entry && writeOct(cloud, *entry, progress);
}

bool PointsWriterOCT::writeOct(const DenseCloud& cloud, std::ostream& out, ProgressCallback* progress) {
    // The arrays are built completely in memory, because the container header states their lengths
    // and goes out ahead of the data.
    OctArrays a;
    if (!cloud.nodes().empty()) {
        std::vector<uint8_t> flags(cloud.nodes().size(), 0);
        markLeaves(cloud, 0, 0, flags);
        walkNodes(cloud, 0, 0, flags, a);
    }
    if (progress)
        progress->progress(10);
    ArrayContainer container;
    const box3d box = cloud.boundsOf(identity4(), nullptr);
    for (int k = 0; k < 3; ++k) {
        container.boxMin[k] = box.min[k];
        container.boxMax[k] = box.max[k];
        container.origin[k] = cloud.origin()[k];
        container.cellSize[k] = cloud.cellSize()[k];
    }
    // The eight mask levels inside a leaf are counted as well: a cloud of depth 5 is stored as 13,
    // and the reader subtracts 8 again.
    container.depth = static_cast<uint32_t>(cloud.depth() + 8);
    const std::string* data[8] = {&a.nodes, &a.nx, &a.ny, &a.nz, &a.r, &a.g, &a.b, &a.classes};
    uint64_t total = 0;
    for (int i = 0; i < 8; ++i) {
        ArrayDescriptor d;
        d.name = kOctArrays[i];
        d.valueType = (i >= 1 && i <= 3) ? 1 : 0;
        d.count = data[i]->size();
        container.arrays.push_back(d);
        total += d.count;
    }
    // Avoids dividing by zero in the progress values of an empty cloud.
    total = std::max<uint64_t>(total, 1);
    writeContainerHeader(container, out);
    uint64_t done = 0;
    for (int i = 0; i < 8; ++i) {
        if (!writeByteArray(container, *data[i], out))
            return false;
        done += data[i]->size();
        if (progress)
            progress->progress(90.0 * double(done) / double(total));
    }
    return static_cast<bool>(out);
}

namespace {

// The number of set bits of every byte.
constexpr struct MaskBits {
    // Filled at compile time; the mask 0x15, for instance, has n = 3.
    uint8_t n[256] = {};
    constexpr MaskBits() {
        for (int i = 0; i < 256; ++i)
            n[i] = static_cast<uint8_t>((i & 1) + (i >> 1 & 1) + (i >> 2 & 1) + (i >> 3 & 1) + (i >> 4 & 1) +
                                        (i >> 5 & 1) + (i >> 6 & 1) + (i >> 7 & 1));
    }
    uint8_t operator[](uint8_t i) const { return n[i]; }
} kMaskBits;

// Rebuilds the node tree and the byte coordinates from the masks; never reads or writes past the
// arrays.
struct OctDecoder {
    DenseCloud& cloud;
    const OctArrays& a;
    // True when positions are coded in the masks below each leaf, false when x, y and z are arrays
    // and nodeCounts gives each leaf's share.
    bool maskForm;
    // Must be the size of cloud.points(), which is resized before decoding; decodeCells writes
    // through a raw pointer and relies on this limit.
    uint64_t pointTotal;
    // Both cursors only move forward, because masks and points are stored in the order of the
    // walk.
    uint64_t maskCursor = 0;
    uint64_t pointCursor = 0;

    bool nextMask(uint8_t& mask) {
        if (maskCursor >= a.nodes.size())
            return false;
        mask = static_cast<uint8_t>(a.nodes[maskCursor++]);
        return true;
    }

    // The cells of one leaf: eight levels of masks below it in depth-first order, the set bits of
    // the last level being its points. Walked with a stack of the levels' untaken bits, corners
    // packed x | y << 8 | z << 16; a mask of the last level is written out as read.
    bool decodeCells() {
        // Each octant's step in the packed x, y and z bytes. Shifted left by 7 - d it becomes that
        // level's half side: octant 1 adds 128 to x at level 0 and 2 at level 6. The steps of all
        // levels add up to at most 255 per axis, so no byte carries into the next.
        static constexpr uint32_t kCorner[8] = {
            0, 1, 1u << 8, 1 | 1u << 8, 1u << 16, 1 | 1u << 16, 1u << 8 | 1u << 16, 1 | 1u << 8 | 1u << 16};
        uint32_t rest[8];
        uint32_t base[8];
        uint8_t mask;
        if (!nextMask(mask))
            return false;
        int d = 0;
        rest[0] = mask;
        base[0] = 0;
        for (;;) {
            // No bits left at this level, so the walk returns to the one above; at level 0 the
            // leaf is complete.
            if (rest[d] == 0) {
                if (d == 0)
                    return true;
                --d;
                continue;
            }
            // The lowest set bit is the smallest octant, which keeps the writer's order. The test
            // above ensures that there is one, as __builtin_ctz is undefined for 0.
            const uint32_t k = static_cast<uint32_t>(__builtin_ctz(rest[d]));
            rest[d] &= rest[d] - 1;
            const uint32_t corner = base[d] + (kCorner[k] << (7 - d));
            // Each bit taken at levels 0 to 6 announces exactly one further mask, so running out
            // of bytes here means the tree is cut short.
            if (!nextMask(mask))
                return false;
            if (d < 6) {
                ++d;
                rest[d] = mask;
                base[d] = corner;
                continue;
            }
            // The mask just read belongs to level 7, where each bit is a single cell and so a
            // point. Room for all of them is checked before the first is written.
            const uint64_t bits = kMaskBits[mask];
            if (bits > pointTotal - pointCursor)
                return false;
            DensePoint* p = cloud.points().data() + pointCursor;
            pointCursor += bits;
            for (uint32_t r = mask; r != 0; r &= r - 1) {
                const uint32_t at = corner + kCorner[__builtin_ctz(r)];
                p->x = static_cast<uint8_t>(at);
                p->y = static_cast<uint8_t>(at >> 8);
                p->z = static_cast<uint8_t>(at >> 16);
                ++p;
            }
        }
    }

    // Creates one node and its branch in the order walkNodes wrote them. Nodes are reached by
    // index after each recursive call, since the array may have moved. The recursion stops at the
    // cloud's depth, which parse has limited beforehand.
    bool rebuildNode(int32_t level) {
        std::vector<DenseNode>& nodes = cloud.nodes();
        const size_t i = nodes.size();
        nodes.emplace_back();
        nodes[i].first = pointCursor;
        if (cloud.depth() == level + 1) {
            if (maskForm) {
                if (!decodeCells())
                    return false;
            } else {
                // In the explicit form the coordinates are already in the points, so a leaf merely
                // claims its share of them.
                if (i >= a.nodeCounts.size() || a.nodeCounts[i] > pointTotal - pointCursor)
                    return false;
                pointCursor += a.nodeCounts[i];
            }
        } else {
            uint8_t mask;
            if (!nextMask(mask))
                return false;
            for (int k = 0; k < 8; ++k) {
                if (!(mask & (1u << k)))
                    continue;
                // The child will be the next node appended, so its index is the present size and
                // has to be stored before the call.
                nodes[i].children[k] = static_cast<int32_t>(nodes.size());
                if (!rebuildNode(level + 1))
                    return false;
            }
        }
        // A node with children gets points of its own from the levels; the leaves' points, read in
        // node order, are the whole array already.
        if (nodes[i].isLeaf()) {
            nodes[i].count = pointCursor - nodes[i].first;
        } else {
            nodes[i].first = 0;
            nodes[i].count = 0;
        }
        return true;
    }
};

// Reads every array of the container by name; unknown names are read and dropped. Arrays with
// fewer bits per value are widened by a left shift.
bool readOctArrays(ArrayContainer& container, std::istream& in, ProgressCallback* progress, OctArrays& a) {
    uint64_t total = 0;
    for (const ArrayDescriptor& d : container.arrays)
        total += d.count;
    total = std::max<uint64_t>(total, 1);
    uint64_t before = 0;
    for (size_t i = 0; i < container.arrays.size(); ++i) {
        // The arrays follow one another in the stream, so even one that is not wanted must be read
        // to reach the next.
        const ArrayDescriptor d = container.arrays[i];
        const double lo = 90.0 * double(before) / double(total);
        const double hi = 90.0 * double(before + d.count) / double(total);
        ProgressCallbackAdaptor range(progress, lo, hi, false);
        // Without a callback the reading calls get null instead of an adaptor around null.
        ProgressCallback* sub = progress ? &range : nullptr;
        if (d.name == "node_counts") {
            if (d.bits < 1 || d.bits > 32 || !readWordArray(container, a.nodeCounts, in, sub))
                return false;
            for (uint32_t& w : a.nodeCounts)
                w = d.bits == 32 ? w : w << (32 - d.bits);
        } else {
            std::string dropped;
            std::string* target = a.byName(d.name);
            std::string& bytes = target ? *target : dropped;
            if (d.bits < 1 || d.bits > 8 || !readByteArray(container, bytes, in, sub))
                return false;
            // Five-bit values, for example, move up by three bits: 31 becomes 248.
            if (d.bits < 8)
                for (char& c : bytes)
                    c = static_cast<char>(static_cast<uint8_t>(c) << (8 - d.bits));
        }
        before += d.count;
        if (progress)
            progress->progress(hi);
    }
    return true;
}

// In the mask form each mask except the root's is announced by one set bit, and the bits that
// announce no mask are points. Eight masks with 9 set bits therefore hold 9 - 7 = 2 points.
uint64_t octPointCount(const OctArrays& a, bool maskForm) {
    if (!maskForm) {
        uint64_t n = 0;
        for (uint32_t c : a.nodeCounts)
            n += c;
        return n;
    }
    if (a.nodes.empty())
        return 0;
    uint64_t bits = 0;
    for (char c : a.nodes)
        bits += kMaskBits[static_cast<uint8_t>(c)];
    // Fewer bits than the masks need cannot form a tree; the result is then 0 instead of a
    // wrapped, huge number.
    return bits + 1 >= a.nodes.size() ? bits - a.nodes.size() + 1 : 0;
}

}  // namespace

bool PointsReaderOCT::readFile(DenseCloud& cloud, const std::string& path, ProgressCallback* progress) {
    return readPath(path, [&](std::istream& in) { return parse(cloud, in, progress); });
}

bool PointsReaderOCT::parse(DenseCloud& cloud, std::istream& in, ProgressCallback* progress) {
    ArrayContainer container;
    OctArrays a;
    if (!readContainerHeader(container, in) || !readOctArrays(container, in, progress, a))
        return false;
    // The arrays end the member: bytes after them mean its lengths or bytes changed.
    if (in.peek() != std::char_traits<char>::eof())
        return false;
    // A single x, y or z array is enough to make the file count as explicit, and then all three
    // must have the full length.
    bool maskForm = true;
    for (const ArrayDescriptor& d : container.arrays)
        maskForm = maskForm && d.name != "x" && d.name != "y" && d.name != "z";
    // Computed in signed 64 bits, so a container depth below 8 turns negative and is refused
    // below.
    const int64_t depth = maskForm ? int64_t(container.depth) - 8 : int64_t(container.depth);
    if (depth < 1 || depth > kMaxDenseCloudDepth)
        return false;
    const uint64_t n = octPointCount(a, maskForm);
    if (!maskForm && (a.x.size() != n || a.y.size() != n || a.z.size() != n))
        return false;
    // The loop that copies the planes indexes them without a test, so each must hold exactly n
    // bytes.
    for (const std::string* plane : {&a.nx, &a.ny, &a.nz, &a.r, &a.g, &a.b, &a.classes})
        if (plane->size() != n)
            return false;

    // Has to come before decoding, because rebuildNode reads cloud.depth() to recognise leaves.
    cloud.setGrid({container.origin[0], container.origin[1], container.origin[2]},
                  {container.cellSize[0], container.cellSize[1], container.cellSize[2]},
                  static_cast<int32_t>(depth));
    std::vector<DensePoint>& points = cloud.points();
    // The capacity is computed for the cloud with its levels, not for the n points of the leaves
    // alone, as buildLevels() follows below.
    points.reserve(denseCloudLevelsCapacity(n, static_cast<int32_t>(depth)));
    points.resize(n);
    const int64_t count = static_cast<int64_t>(n);
#pragma omp parallel for schedule(static) if (count >= 65536)
    // Each pass touches only its own point, so the order of the passes does not matter. In the
    // mask form x, y and z are left to the decoder.
    for (int64_t i = 0; i < count; ++i) {
        DensePoint& p = points[static_cast<size_t>(i)];
        if (!maskForm) {
            p.x = static_cast<uint8_t>(a.x[i]);
            p.y = static_cast<uint8_t>(a.y[i]);
            p.z = static_cast<uint8_t>(a.z[i]);
        }
        p.nx = static_cast<int8_t>(a.nx[i]);
        p.ny = static_cast<int8_t>(a.ny[i]);
        p.nz = static_cast<int8_t>(a.nz[i]);
        p.red = static_cast<uint8_t>(a.r[i]);
        p.green = static_cast<uint8_t>(a.g[i]);
        p.blue = static_cast<uint8_t>(a.b[i]);
        p.classByte = static_cast<uint8_t>(a.classes[i]);
    }
    OctDecoder decoder{cloud, a, maskForm, n};
    // A depth-1 explicit file has no masks: its root is the one leaf.
    const bool hasTree = !a.nodes.empty() || (!maskForm && !a.nodeCounts.empty());
    if (hasTree && !decoder.rebuildNode(0))
        return false;
    // Points left over mean that the tree and the attribute arrays do not describe the same cloud.
    if (decoder.pointCursor != n)
        return false;
    cloud.setSelectionSize(0);
    if (progress)
        progress->progress(100);
    if (!cloud.nodes().empty())
        cloud.buildLevels();
    cloud.updatePointCount();
    return true;
}

// ---- PLY ----

bool PointsReaderPLY::readFile(DenseCloud& cloud, const std::string& path, ProgressCallback* progress) {
    return readPath(path, [&](std::istream& in) { return parse(cloud, in, progress, transform); });
}

namespace {

struct VertexRoles {
    // Null where the element lacks the property. The pointers lead into the element's own property
    // list, so they hold only as long as that list is unchanged.
    const PlyProperty* roles[10] = {};  // x y z nx ny nz red green blue class
};

// When a name occurs twice the last property takes the role, and readVertex skips the earlier one
// because it compares addresses.
VertexRoles locateRoles(const PlyElement& element) {
    static const char* const names[10] = {"x", "y", "z", "nx", "ny", "nz", "red", "green", "blue", "class"};
    VertexRoles v;
    for (const PlyProperty& p : element.properties)
        for (int r = 0; r < 10; ++r)
            if (p.name == names[r])
                v.roles[r] = &p;
    return v;
}

// One vertex item; every property is read or skipped in header order. The position is kept in
// double beside the point (a double file in output coordinates is taken back exactly).
DenseInputPoint readVertex(PlyHeader& ply, const PlyElement& element, const VertexRoles& v, bool colours,
                           vector3d& position) {
    DenseInputPoint point;
    // Coordinates the element does not have stay at 0.
    position = vector3d{0, 0, 0};
    // Roles 0 to 2 go to position in double, 3 to 5 through this table, and 6 to 9 through the
    // next one at role - 6.
    float* reals[6] = {&point.x, &point.y, &point.z, &point.nx, &point.ny, &point.nz};
    uint8_t* bytes[4] = {&point.red, &point.green, &point.blue, &point.classByte};
    for (const PlyProperty& p : element.properties) {
        int role = -1;
        for (int r = 0; r < 10; ++r)
            if (v.roles[r] == &p)
                role = r;
        if (role < 0)
            ply.skipProperty(p);
        else if (role < 3)
            position[role] = ply.readPropertyDouble(p);
        else if (role < 6)
            *reals[role] = ply.readPropertyFloat(p);
        else
            *bytes[role - 6] = ply.readPropertyUChar(p);
    }
    // Vertices with only one or two of the three colour properties are treated as uncoloured, so
    // the partial values are cleared.
    if (!colours)
        point.red = point.green = point.blue = 0;
    point.x = float(position.x);
    point.y = float(position.y);
    point.z = float(position.z);
    return point;
}

// Output coordinates back to internal ones: the inverse matrix for positions, the transposed
// rotation for normals, which are normalised.
struct ToInternal {
    // Inverted once per file and then applied to each vertex.
    matrix4d inverse;
    matrix3d rotation;
    explicit ToInternal(const matrix4d& world)
        : inverse(invertMatrix4x4(world)), rotation(rotationWithoutScale(world)) {}

    // Works from the double position, not from the floats in p, so rounding happens once, after
    // the transform.
    void apply(DenseInputPoint& p, const vector3d& position) const {
        const vector3d q = transformPointProjective(inverse, position);
        vector3d n;
        transformVector3(rotation, vector3d{p.nx, p.ny, p.nz}, true, n);
        const double length = std::sqrt(dot(n, n));
        // A vertex without a normal has length 0 and must not be divided by it.
        n = length < 1e-20 ? vector3d{} : (1.0 / length) * n;
        p.x = float(q.x);
        p.y = float(q.y);
        p.z = float(q.z);
        p.nx = float(n.x);
        p.ny = float(n.y);
        p.nz = float(n.z);
    }
};

}  // namespace

bool PointsReaderPLY::parse(DenseCloud& cloud, std::istream& in, ProgressCallback* progress,
                            const matrix4d* transform) {
    PlyHeader ply(in);
    // A body shorter than its counts is refused below, once read.
    if (!ply.read() || !ply.checkBody(true))
        return false;
    const PlyElement* last = ply.findElement("vertex");
    // This count limits how many items of any vertex element are kept.
    const uint64_t n = last ? static_cast<uint64_t>(last->count) : 0;
    // The list grows with the points read, so a count the body does not hold allocates nothing.
    std::vector<DenseInputPoint> input;
    bool colours = false;
    const ToInternal toInternal(transform ? *transform : identity4());
    bool whole = true;
    for (const PlyElement& element : ply.elements()) {
        const bool vertices = element.name == "vertex";
        const VertexRoles roles = locateRoles(element);
        if (vertices)
            colours = roles.roles[6] && roles.roles[7] && roles.roles[8];
        // Declared outside the loop, because the number of items reached is compared with the
        // count afterwards.
        int32_t item = 0;
        for (; item < element.count && !ply.exhausted(); ++item) {
            // Cleared per item, so the flag tested after reading speaks of this item only.
            ply.clearTruncated();
            if (!vertices) {
                for (const PlyProperty& p : element.properties)
                    ply.skipProperty(p);
                // Leaving early keeps item below the count, which makes the comparison after the
                // loop fail.
                if (ply.truncated())
                    break;
                continue;
            }
            vector3d position;
            DenseInputPoint point = readVertex(ply, element, roles, colours, position);
            if (ply.truncated())
                break;
            // An earlier, longer vertex element must not grow the list past the last one's count.
            if (static_cast<uint64_t>(item) >= n)
                continue;
            if (transform)
                toInternal.apply(point, position);
            // With several vertex elements, a later one overwrites the points of the earlier one
            // from the start.
            if (static_cast<size_t>(item) < input.size())
                input[static_cast<size_t>(item)] = point;
            else
                input.push_back(point);
            if (progress && (item + 1) % 10 == 0)
                progress->progress(100.0 * double(item + 1) / double(n));
        }
        whole = whole && item == element.count && !ply.truncated();
    }
    // A body that ends before or after its counts is damaged, and its points would be the wrong
    // ones.
    if (!whole || !ply.endsAtLastItem())
        return false;
    // The old content is given up only now, after the whole body has been read and its end
    // confirmed.
    cloud.clear();
    box3d box = box3d::empty();
    for (const DenseInputPoint& p : input)
        extendBox(box, vector3d{p.x, p.y, p.z});
    cloud.setHasColors(colours);
    // A file without vertices is valid and gives an empty cloud; the extents below would have no
    // meaning for it.
    if (input.empty())
        return true;
    // Without a stored resolution, the larger of the x and y extents is divided by 4096: 1024
    // gives 0.25, and reset() then receives a cell size of 0.0625.
    const double resolution = cloud.meta()->contains("dense_cloud/resolution")
                                  ? parseDouble(cloud.meta()->value("dense_cloud/resolution", ""))
                                  : std::max(box.max.x - box.min.x, box.max.y - box.min.y) / 4096;
    // Written as a negated comparison so that NaN is refused too. Points sharing one x and one y
    // also end here unless the metadata gives a resolution.
    if (!(resolution > 0) || !std::isfinite(resolution))
        return false;
    // The grid has to exist before points are added, and thinning to one per cell comes after all
    // of them are in.
    cloud.reset(box, resolution * 0.25);
    cloud.addPoints(input);
    // Points closer than a cell would not survive a project save, which holds one per cell.
    cloud.keepOnePointPerCell();
    return true;
}
