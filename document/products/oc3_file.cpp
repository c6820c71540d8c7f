/*
 * Stores an octree of points as an OC3 file and reads it back. Writing runs front to back: the
 * header, then the node records while the caller notes where each went, then writeOc3Octree with
 * index, sections, georeference and trailer. Reading starts at the other end: the trailer gives
 * the index position, and the index gives the position and length of each node record. Tree links
 * are not stored. A depth-first cursor turns them into one child mask per node, and buildFromMasks
 * turns the masks back into links, so entry i of each section belongs to the i-th node visited.
 */
#include "document/products/oc3_file.h"

#include <cstring>
#include <limits>
#include <map>

#include "document/products/dense_cloud.h"
#include "foundation/byte_block.h"

namespace {

// Written low byte first, 0x0201434F becomes the bytes 4F 43 01 02: the letters OC and the first
// sequence pair, which the magics below continue with 3 4, 5 6 and so on.
constexpr uint32_t kPreambleMagic = 0x0201434F;
constexpr uint32_t kAttributeMagic = 0x0403434F;
constexpr uint32_t kIndexMagic = 0x0605434F;
constexpr uint32_t kSectionMagic = 0x0807434F;
constexpr uint32_t kGeorefMagic = 0x0A09434F;
constexpr uint32_t kTrailerMagic = 0x0C0B434F;
constexpr uint64_t kPreambleSize = 32;
constexpr uint64_t kAttributeSize = 48;
// The last field is a vector of three doubles at byte 136, so the header ends at 136 + 24 = 160.
constexpr uint64_t kIndexSize = 160;
constexpr uint64_t kSectionSize = 56;
// Sixteen doubles from byte 32 on end at 32 + 128 = 160; the WKT text follows outside this fixed
// part.
constexpr uint64_t kGeorefSize = 160;
constexpr uint64_t kTrailerSize = 32;
constexpr uint64_t kNodeHeaderSize = 16;
// No system has an attribute list or a WKT text anywhere near these sizes.
constexpr uint32_t kMaxAttributes = 256;

// Takes exactly four letters plus the terminating zero; a literal of another length does not
// compile. The first letter lands in the lowest byte, so "TREE" gives 0x45455254.
constexpr uint32_t tag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

constexpr uint32_t kTree = tag("TREE");
constexpr uint32_t kOffs = tag("OFFS");
constexpr uint32_t kSize = tag("SIZE");
constexpr uint32_t kNode = tag("NODE");

// The size covers the whole record with its payload, not just the fixed block: a section of ten
// u64 entries passes 56 + 80 = 136.
void putHead(char* block, uint32_t magic, uint64_t size) {
    putBlockValue<uint32_t>(block, 0, magic);
    putBlockValue<uint32_t>(block, 4, 0);
    putBlockValue<uint64_t>(block, 8, size);
}

void putVector(char* block, size_t at, const vector3d& v) {
    for (int i = 0; i < 3; ++i)
        putBlockValue<double>(block, at + 8 * i, v[i]);
}

vector3d getVector(const char* block, size_t at) {
    return {getBlockValue<double>(block, at), getBlockValue<double>(block, at + 8),
            getBlockValue<double>(block, at + 16)};
}

// The stream's length, or 0 when it cannot tell; the position is kept.
uint64_t streamLength(std::istream& in) {
    // An empty stream gives 0 as well, so callers can treat 0 simply as "nothing fits".
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1))
        return 0;
    in.seekg(0, std::ios_base::end);
    const std::istream::pos_type end = in.tellg();
    // Going back comes before the result is judged, because callers continue reading from where
    // they were.
    in.seekg(here);
    return end == std::istream::pos_type(-1) || !in ? 0 : static_cast<uint64_t>(end);
}

bool readBlock(std::istream& in, char* block, uint64_t size) {
    in.read(block, static_cast<std::streamsize>(size));
    // A short read sets the stream's fail state, so a block counts as read only when all of its
    // bytes arrived.
    return in && static_cast<uint64_t>(in.gcount()) == size;
}

// Reads count entries of T after checking that they fit before `limit` (a stream position).
template <class T>
bool readEntries(std::istream& in, uint64_t count, uint64_t limit, std::vector<T>& out) {
    // A failed tellg() gives -1, which becomes the largest unsigned value; the min below then
    // leaves no room and a non-zero count is refused.
    const uint64_t here = static_cast<uint64_t>(in.tellg());
    // Dividing the room instead of multiplying the count keeps a huge count from overflowing, and
    // the test precedes the allocation. With limit 1000, position 900 and 8-byte entries, at most
    // 100 / 8 = 12 fit.
    if (count > (limit - std::min(limit, here)) / sizeof(T))
        return false;
    out.resize(static_cast<size_t>(count));
    return count == 0 || readBlock(in, reinterpret_cast<char*>(out.data()), count * sizeof(T));
}

matrix4d identity4() {
    matrix4d m;
    m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = 1.0;
    return m;
}

// Data must hold count entries of bits / 8 bytes each. The fields at bytes 20 and 24 stay zero
// from the initialiser, and readSections accepts the known tags only with both zero.
void writeSection(std::ostream& out, uint32_t sectionTag, uint32_t bits, const void* data, uint64_t count) {
    char block[kSectionSize] = {};
    putHead(block, kSectionMagic, kSectionSize + bits / 8 * count);
    putBlockValue<uint32_t>(block, 16, sectionTag);
    putBlockValue<uint32_t>(block, 28, bits);
    putBlockValue<uint64_t>(block, 32, count);
    out.write(block, sizeof block);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bits / 8 * count));
}

// Every node's level must stay within the stored depth; nodes are numbered after their parents.
bool treeFitsDepth(const DenseOctree& octree) {
    // One forward pass is enough because a parent's index must be smaller than its child's, so its
    // level is already known. The root has level 0: a stored depth of 3 admits levels 0, 1 and 2.
    std::vector<int32_t> level(octree.nodes.size(), 0);
    for (size_t i = 1; i < octree.nodes.size(); ++i) {
        const int32_t parent = octree.nodes[i].parent;
        if (parent < 0 || static_cast<size_t>(parent) >= i)
            return false;
        level[i] = level[static_cast<size_t>(parent)] + 1;
        if (level[i] >= static_cast<int32_t>(octree.storedDepth))
            return false;
    }
    return true;
}

}  // namespace

// ---- DenseOctree ----

DenseOctree::DenseOctree() : transform(identity4()), crs(CoordinateSystem::fromEpsg(0)) {}

// Closing first lets one object open several files in turn. The path is set only after both parts
// are accepted; after a refusal it keeps its former value, although the index fields may already
// have been overwritten.
bool DenseOctree::open(const std::string& file) {
    close();
    stream_.open(file.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!stream_ || !readOc3Header(stream_) || !readOc3Index(*this, stream_))
        return false;
    path = file;
    return true;
}

bool DenseOctree::readNode(int32_t i, NodePoints& points) {
    // The three arrays are public and need not be equally long while a file is being described, so
    // the index is tested against each.
    if (i < 0 || static_cast<size_t>(i) >= nodes.size() || static_cast<size_t>(i) >= offsets.size() ||
        static_cast<size_t>(i) >= sizes.size())
        return false;
    if (!stream_.is_open())
        stream_.open(path.c_str(), std::ios_base::in | std::ios_base::binary);
    // A read that ran short leaves the stream failed, and later calls then stop here until close()
    // resets the state and the next call reopens the file.
    if (!stream_)
        return false;
    // Neighbouring records can be read in sequence without a seek, which could throw away buffered
    // data.
    if (static_cast<uint64_t>(stream_.tellg()) != offsets[static_cast<size_t>(i)])
        stream_.seekg(static_cast<std::streamoff>(offsets[static_cast<size_t>(i)]));
    if (!stream_ || !readOc3Node(points.positions, points.normals, points.colours, points.classes, stream_,
                                 sizes[static_cast<size_t>(i)]))
        return false;
    const box3d box = nodeBounds(i);
    points.minimum = box.min;
    // Position bytes are cell numbers within the node, so a node side of 64 gives cells of 0.25,
    // and byte p starts at minimum + p x 0.25.
    points.cellSize = (1.0 / 256) * (box.max - box.min);
    return true;
}

// Nodes, offsets, sizes and path are kept, which is what allows readNode to reopen the file. The
// state is reset even if no file was open, since a failed open also leaves an error behind.
void DenseOctree::close() {
    if (stream_.is_open())
        stream_.close();
    stream_.clear();
}

// Follows one branch only, so the result can be smaller than storedDepth when another branch goes
// deeper.
int32_t DenseOctree::depth() const {
    if (nodes.empty())
        return 0;
    int32_t levels = 1;
    for (int32_t node = 0;;) {
        int32_t child = -1;
        for (int32_t k = 0; k < 8 && child < 0; ++k)
            child = nodes[static_cast<size_t>(node)].children[k];
        // Requiring each child to have a larger index than its parent makes the walk end even if
        // the links form a loop.
        if (child < 0 || child <= node || static_cast<size_t>(child) >= nodes.size())
            return levels;
        node = child;
        ++levels;
    }
}

vector3d DenseOctree::cellSize() const {
    // At least one level is assumed, so an octree without nodes still gets root extent / 256. With
    // three levels and an extent of 1024 the cell is 1024 / (256 x 4) = 1.
    const int32_t levels = std::max(1, depth());
    return (1.0 / std::ldexp(256.0, levels - 1)) * rootExtent;
}

// Climbs from the node to the root. f is the lower corner of node i as a fraction of the current
// ancestor's side, and s is the node's side in the same unit. For octant 1 inside the root's
// octant 2, the first step gives f = (0.5, 0, 0), s = 0.5 and the second f = (0.25, 0.5, 0), s =
// 0.25.
box3d DenseOctree::nodeBounds(int32_t i) const {
    double f[3] = {0, 0, 0};
    double s = 1;
    while (i >= 0 && static_cast<size_t>(i) < nodes.size() && nodes[static_cast<size_t>(i)].parent >= 0) {
        const int32_t p = nodes[static_cast<size_t>(i)].parent;
        int32_t k = 0;
        // Nodes do not record their own octant, so it is looked up among the parent's children.
        while (k < 8 && nodes[static_cast<size_t>(p)].children[k] != i)
            ++k;
        // If the parent does not list the node, the climb ends and the box follows from the steps
        // taken so far.
        if (k == 8)
            break;
        for (int axis = 0; axis < 3; ++axis)
            f[axis] = f[axis] / 2 + ((k >> axis) & 1 ? 0.5 : 0.0);
        s /= 2;
        i = p;
    }
    box3d box;
    for (int axis = 0; axis < 3; ++axis) {
        box.min[axis] = origin[axis] + f[axis] * rootExtent[axis];
        box.max[axis] = box.min[axis] + s * rootExtent[axis];
    }
    return box;
}

// Each mask is used as the list of children still awaited, which is why the masks come by value:
// bits are erased as nodes arrive. Masks 5, 0, 0 make node 1 the root's child 0 and node 2 its
// child 2, after which nothing is awaited. An empty sequence is a valid tree without nodes.
bool DenseOctree::buildFromMasks(std::vector<uint8_t> masks) {
    nodes.assign(masks.size(), DenseOctreeNode());
    std::vector<int32_t> stack;
    for (size_t i = 0; i < masks.size(); ++i) {
        const int32_t node = static_cast<int32_t>(i);
        if (stack.empty()) {
            if (i != 0)
                return false;
            stack.push_back(node);
            continue;
        }
        // A node awaiting nothing more is complete, so the next mask belongs to the nearest
        // ancestor that still has a bit left.
        while (!stack.empty() && masks[static_cast<size_t>(stack.back())] == 0)
            stack.pop_back();
        // The tree is already complete, so this mask would start a second root.
        if (stack.empty())
            return false;
        const int32_t p = stack.back();
        uint8_t& mask = masks[static_cast<size_t>(p)];
        int32_t k = 0;
        // The loop ends within the eight bits because the nodes popped above were those with a
        // zero mask. Taking the lowest bit first matches the ascending octant order of the writer.
        while (!(mask & (1u << k)))
            ++k;
        nodes[static_cast<size_t>(p)].children[k] = node;
        nodes[i].parent = p;
        mask = static_cast<uint8_t>(mask & ~(1u << k));
        stack.push_back(node);
    }
    // Complete nodes are dropped once more; whatever stays on the stack still waits for children
    // the sequence did not supply.
    while (!stack.empty() && masks[static_cast<size_t>(stack.back())] == 0)
        stack.pop_back();
    return stack.empty();
}

// ---- DenseOctreeCursor ----

DenseOctreeCursor::DenseOctreeCursor(const DenseOctree& octree) : octree_(&octree) {
    // Just a pointer to the octree is kept, so the octree must outlive the cursor.
    box_.min = octree.origin;
    box_.max = octree.origin + octree.rootExtent;
    if (!octree.nodes.empty()) {
        node_ = 0;
        // The root lies in no octant, but isValid() needs a non-negative value here. Without nodes
        // both members stay -1 and the walk is over before it starts.
        octant_ = 0;
    }
}

// The stack holds the ancestors of the current node, whose own octant is still in octant_. At
// level 2 the stack has two entries, giving one byte from the second and one from octant_.
std::string DenseOctreeCursor::path() const {
    std::string octants;
    if (stack_.empty())
        return octants;
    // The root's entry carries no octant of its own.
    for (size_t i = 1; i < stack_.size(); ++i)
        octants.push_back(static_cast<char>(stack_[i].octant));
    octants.push_back(static_cast<char>(octant_));
    return octants;
}

void DenseOctreeCursor::next() {
    if (!isValid())
        return;
    // On each axis the octant's bit chooses the half: for x from 0 to 8, octant 1 keeps 4 to 8 and
    // octant 0 keeps 0 to 4.
    const auto halve = [](box3d& box, int32_t k) {
        for (int axis = 0; axis < 3; ++axis) {
            const double centre = (box.min[axis] + box.max[axis]) / 2;
            ((k >> axis) & 1 ? box.min[axis] : box.max[axis]) = centre;
        }
    };
    const std::vector<DenseOctreeNode>& nodes = octree_->nodes;
    if (!skipChildren) {
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t child = nodes[static_cast<size_t>(node_)].children[k];
            if (child < 0)
                continue;
            // The box is pushed before it is halved, so each later sibling can be cut from the
            // parent's full box.
            stack_.push_back({node_, octant_, box_});
            halve(box_, k);
            octant_ = k;
            node_ = child;
            return;
        }
    }
    // The request to skip holds for one step only.
    skipChildren = false;
    while (!stack_.empty()) {
        // The top of the stack is the parent of the current node. It stays there when a sibling is
        // found, because the level does not change.
        const State parent = stack_.back();
        for (int32_t k = octant_ + 1; k < 8; ++k) {
            const int32_t child = nodes[static_cast<size_t>(parent.node)].children[k];
            if (child < 0)
                continue;
            box_ = parent.box;
            halve(box_, k);
            octant_ = k;
            node_ = child;
            return;
        }
        // With no sibling left the parent becomes the current node, and the loop goes on with the
        // octants after the parent's own.
        stack_.pop_back();
        node_ = parent.node;
        octant_ = parent.octant;
        box_ = parent.box;
    }
    node_ = -1;
    octant_ = -1;
}

// ---- Writing ----

bool writeOc3Header(std::ostream& out) {
    // This order is also the order of the planes in writeOc3Node and readOc3Node; the three must
    // change together.
    static const char* const tags[] = {"POSX", "POSY", "POSZ", "NRMX", "NRMY",
                                       "NRMZ", "CLRR", "CLRG", "CLRB", "CLAS"};
    std::vector<Oc3Attribute> attributes;
    for (int i = 0; i < 10; ++i) {
        Oc3Attribute a;
        std::memcpy(&a.tag, tags[i], 4);
        // Entries 3 to 5 are the normals, the only signed planes.
        a.valueType = (i >= 3 && i < 6) ? 1 : 0;
        attributes.push_back(a);
    }
    return writeOc3Attributes(out, attributes);
}

bool writeOc3Attributes(std::ostream& out, const std::vector<Oc3Attribute>& attributes) {
    char preamble[kPreambleSize] = {};
    putHead(preamble, kPreambleMagic, kPreambleSize);
    // The reader refuses a count above kMaxAttributes.
    putBlockValue<uint32_t>(preamble, 16, static_cast<uint32_t>(attributes.size()));
    out.write(preamble, sizeof preamble);
    if (!out)
        return false;
    for (const Oc3Attribute& a : attributes) {
        char record[kAttributeSize] = {};
        putHead(record, kAttributeMagic, kAttributeSize);
        putBlockValue<uint32_t>(record, 16, a.tag);
        putBlockValue<uint32_t>(record, 20, a.reserved);
        putBlockValue<uint32_t>(record, 24, a.valueType);
        putBlockValue<uint32_t>(record, 28, a.bits);
        out.write(record, sizeof record);
    }
    return static_cast<bool>(out);
}

// The point count comes from positions alone. Normals and colours must hold three values per point
// and classes one, as they are indexed without a test. The record takes 16 + 10n bytes, so 100
// points give 1016, the length its SIZE entry must state.
bool writeOc3Node(const std::vector<uint8_t>& positions, const std::vector<int8_t>& normals,
                  const std::vector<uint8_t>& colours, const std::vector<uint8_t>& classes,
                  std::ostream& out) {
    const uint64_t n = positions.size() / 3;
    char head[kNodeHeaderSize] = {};
    putBlockValue<uint32_t>(head, 0, kNode);
    putBlockValue<uint32_t>(head, 8, static_cast<uint32_t>(n));
    out.write(head, sizeof head);
    std::vector<char> plane(static_cast<size_t>(n));
    // Splits triples into planes: the points (1, 2, 3) and (4, 5, 6) are written as 1 4 2 5 3 6.
    // The parameter is generic because normals are signed and the other arrays are not.
    const auto writePlanes = [&](const auto& triples) {
        for (int k = 0; k < 3; ++k) {
            for (uint64_t i = 0; i < n; ++i)
                plane[i] = static_cast<char>(triples[3 * i + k]);
            out.write(plane.data(), static_cast<std::streamsize>(n));
        }
    };
    writePlanes(positions);
    writePlanes(normals);
    writePlanes(colours);
    out.write(reinterpret_cast<const char*>(classes.data()), static_cast<std::streamsize>(n));
    return static_cast<bool>(out);
}

bool writeOc3Georef(const DenseOctree& octree, std::ostream& out) {
    // A local system is stored as the empty text, which reads back as the local default.
    const std::string wkt = octree.crs.isLocal() ? std::string() : octree.crs.toWkt();
    char block[kGeorefSize] = {};
    putHead(block, kGeorefMagic, kGeorefSize + wkt.size());
    putBlockValue<uint32_t>(block, 16, static_cast<uint32_t>(wkt.size()));
    for (int i = 0; i < 16; ++i)
        putBlockValue<double>(block, 32 + 8 * i, octree.transform[i]);
    out.write(block, sizeof block);
    out.write(wkt.data(), static_cast<std::streamsize>(wkt.size()));
    return static_cast<bool>(out);
}

bool writeOc3Octree(const DenseOctree& octree, std::ostream& out) {
    // This position goes into the trailer and is how readOc3Index finds the index, so the stream
    // must be able to report its position.
    const uint64_t start = static_cast<uint64_t>(out.tellp());
    std::vector<uint8_t> tree;
    std::vector<uint64_t> offs;
    std::vector<uint32_t> sizes;
    // Masks, offsets and sizes are collected in one walk, which keeps their entries aligned in
    // depth-first order however the nodes are numbered.
    for (DenseOctreeCursor c(octree); c.isValid(); c.next()) {
        const DenseOctreeNode& node = octree.nodes[static_cast<size_t>(c.node())];
        uint8_t mask = 0;
        for (int k = 0; k < 8; ++k)
            if (node.children[k] >= 0)
                mask = static_cast<uint8_t>(mask | (1u << k));
        tree.push_back(mask);
        if (static_cast<size_t>(c.node()) < octree.offsets.size())
            offs.push_back(octree.offsets[static_cast<size_t>(c.node())]);
        if (static_cast<size_t>(c.node()) < octree.sizes.size())
            sizes.push_back(octree.sizes[static_cast<size_t>(c.node())]);
    }
    // The header precedes the sections, so their number is worked out first, by the same three
    // tests that decide below what is written.
    const uint32_t sections = (tree.empty() ? 0 : 1) + (offs.empty() ? 0 : 1) + (sizes.empty() ? 0 : 1);
    char header[kIndexSize] = {};
    putHead(header, kIndexMagic, kIndexSize);
    putBlockValue<uint32_t>(header, 16, 1);
    putBlockValue<uint32_t>(header, 20, sections);
    putBlockValue<uint32_t>(header, 24, octree.storedDepth);
    putVector(header, 64, octree.origin);
    putVector(header, 88, octree.rootExtent);
    putVector(header, 112, octree.bounds.min);
    putVector(header, 136, octree.bounds.max);
    out.write(header, sizeof header);
    if (!tree.empty())
        writeSection(out, kTree, 8, tree.data(), tree.size());
    if (!offs.empty())
        writeSection(out, kOffs, 64, offs.data(), offs.size());
    if (!sizes.empty())
        writeSection(out, kSize, 32, sizes.data(), sizes.size());
    if (!writeOc3Georef(octree, out))
        return false;
    const uint64_t end = static_cast<uint64_t>(out.tellp());
    char trailer[kTrailerSize] = {};
    putHead(trailer, kTrailerMagic, kTrailerSize);
    putBlockValue<uint64_t>(trailer, 16, start);
    // The stored length spans index header, sections and georeference record, without the trailer
    // itself.
    putBlockValue<uint64_t>(trailer, 24, end - start);
    out.write(trailer, sizeof trailer);
    return static_cast<bool>(out);
}

// ---- Reading ----

bool readOc3Header(std::istream& in) {
    std::vector<Oc3Attribute> attributes;
    return readOc3Attributes(in, attributes);
}

bool readOc3Attributes(std::istream& in, std::vector<Oc3Attribute>& attributes) {
    char preamble[kPreambleSize];
    if (!readBlock(in, preamble, kPreambleSize) || getBlockValue<uint32_t>(preamble, 0) != kPreambleMagic ||
        getBlockValue<uint32_t>(preamble, 4) != 0 || getBlockValue<uint64_t>(preamble, 8) != kPreambleSize)
        return false;
    const uint32_t count = getBlockValue<uint32_t>(preamble, 16);
    if (count > kMaxAttributes)
        return false;
    attributes.clear();
    for (uint32_t i = 0; i < count; ++i) {
        char record[kAttributeSize];
        if (!readBlock(in, record, kAttributeSize))
            return false;
        Oc3Attribute a;
        a.tag = getBlockValue<uint32_t>(record, 16);
        a.reserved = getBlockValue<uint32_t>(record, 20);
        a.valueType = getBlockValue<uint32_t>(record, 24);
        a.bits = getBlockValue<uint32_t>(record, 28);
        attributes.push_back(a);
    }
    return true;
}

bool readOc3Node(std::vector<uint8_t>& positions, std::vector<int8_t>& normals, std::vector<uint8_t>& colours,
                 std::vector<uint8_t>& classes, std::istream& in, uint64_t expectedSize) {
    char head[kNodeHeaderSize];
    if (!readBlock(in, head, kNodeHeaderSize) || getBlockValue<uint32_t>(head, 0) != kNode ||
        getBlockValue<uint32_t>(head, 4) != 0 || getBlockValue<uint32_t>(head, 12) != 0)
        return false;
    const uint64_t n = getBlockValue<uint32_t>(head, 8);
    // Comparing with the SIZE entry before allocating means a wrong point count is refused without
    // reserving memory for it.
    if (expectedSize != 0 && expectedSize != kNodeHeaderSize + 10 * n)
        return false;
    // All ten planes are read in one go, and the output arrays are not touched until that has
    // succeeded.
    std::vector<uint8_t> planes(static_cast<size_t>(10 * n));
    if (n > 0 && !readBlock(in, reinterpret_cast<char*>(planes.data()), 10 * n))
        return false;
    positions.resize(static_cast<size_t>(3 * n));
    normals.resize(static_cast<size_t>(3 * n));
    colours.resize(static_cast<size_t>(3 * n));
    classes.assign(planes.begin() + static_cast<int64_t>(9 * n), planes.end());
    for (uint64_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            // Value k of point i lies at k x n + i: with n = 4, the y of point 1 is byte 5.
            // Normals start at plane 3 and colours at plane 6.
            positions[3 * i + k] = planes[k * n + i];
            normals[3 * i + k] = static_cast<int8_t>(planes[(3 + k) * n + i]);
            colours[3 * i + k] = planes[(6 + k) * n + i];
        }
    }
    return static_cast<bool>(in);
}

bool readOc3Georef(DenseOctree& octree, std::istream& in) {
    char block[kGeorefSize];
    if (!readBlock(in, block, kGeorefSize) || getBlockValue<uint32_t>(block, 0) != kGeorefMagic ||
        getBlockValue<uint32_t>(block, 4) != 0)
        return false;
    const uint32_t length = getBlockValue<uint32_t>(block, 16);
    const uint64_t here = static_cast<uint64_t>(in.tellg());
    const uint64_t total = streamLength(in);
    // Set before the text is looked at, so a record without text means the local system whatever
    // the octree held earlier.
    octree.crs = CoordinateSystem::fromEpsg(0);
    if (length > 0) {
        // The length is held against the rest of the stream before a string of that size is
        // allocated; an unknown stream length counts as no room.
        if (here > total || length > total - here)
            return false;
        std::string text(length, '\0');
        if (!readBlock(in, &text[0], length))
            return false;
        // A text the coordinate systems cannot read leaves the local system; the file stays usable.
        CoordinateSystem crs = octree.crs;
        if (crs.init(text))
            octree.crs = crs;
    }
    for (int i = 0; i < 16; ++i)
        octree.transform[i] = getBlockValue<double>(block, 32 + 8 * i);
    return true;
}

namespace {

// The index header: geometry and the number of sections; false when refused.
bool readIndexHeader(DenseOctree& octree, std::istream& in, uint32_t& sections) {
    // Fields are stored before the final range test, so a refused header still changes the octree.
    char header[kIndexSize];
    if (!readBlock(in, header, kIndexSize) || getBlockValue<uint32_t>(header, 0) != kIndexMagic ||
        getBlockValue<uint32_t>(header, 4) != 0)
        return false;
    sections = getBlockValue<uint32_t>(header, 20);
    octree.storedDepth = getBlockValue<uint32_t>(header, 24);
    octree.origin = getVector(header, 64);
    octree.rootExtent = getVector(header, 88);
    octree.bounds.min = getVector(header, 112);
    octree.bounds.max = getVector(header, 136);
    return octree.storedDepth >= 1 && octree.storedDepth <= static_cast<uint32_t>(kMaxDenseCloudDepth) &&
           sections <= 3;
}

bool readSections(std::istream& in, uint32_t sections, uint64_t total, std::vector<uint8_t>& tree,
                  std::vector<uint64_t>& offs, std::vector<uint32_t>& sizes) {
    // Tags choose the target, so the sections may come in any order; a repeated tag replaces the
    // entries read before.
    for (uint32_t s = 0; s < sections; ++s) {
        char block[kSectionSize];
        if (!readBlock(in, block, kSectionSize) || getBlockValue<uint32_t>(block, 0) != kSectionMagic ||
            getBlockValue<uint32_t>(block, 4) != 0)
            return false;
        const uint32_t sectionTag = getBlockValue<uint32_t>(block, 16);
        const uint32_t type = getBlockValue<uint32_t>(block, 24);
        const uint32_t bits = getBlockValue<uint32_t>(block, 28);
        const uint64_t count = getBlockValue<uint64_t>(block, 32);
        // The stored record size must agree with width and count: ten entries of 64 bits need 56 +
        // 80 = 136.
        if (count > total || getBlockValue<uint64_t>(block, 8) != kSectionSize + bits / 8 * count)
            return false;
        const bool plain = type == 0 && getBlockValue<uint32_t>(block, 20) == 0;
        bool ok = true;
        if (sectionTag == kTree)
            ok = plain && bits == 8 && readEntries(in, count, total, tree);
        else if (sectionTag == kSize)
            ok = plain && bits == 32 && readEntries(in, count, total, sizes);
        else if (sectionTag == kOffs)
            ok = plain && bits == 64 && readEntries(in, count, total, offs);
        if (!ok || !in)
            return false;
    }
    return true;
}

}  // namespace

bool readOc3Index(DenseOctree& octree, std::istream& in) {
    const uint64_t total = streamLength(in);
    // At least 32 + 160 + 160 + 32 = 384 bytes are needed, which also keeps the subtractions from
    // total below from wrapping.
    if (total < kPreambleSize + kIndexSize + kGeorefSize + kTrailerSize)
        return false;
    in.seekg(static_cast<std::streamoff>(total - kTrailerSize));
    char trailer[kTrailerSize];
    if (!readBlock(in, trailer, kTrailerSize) || getBlockValue<uint32_t>(trailer, 0) != kTrailerMagic)
        return false;
    const uint64_t indexAt = getBlockValue<uint64_t>(trailer, 16);
    if (indexAt < kPreambleSize || indexAt > total - kTrailerSize - kIndexSize)
        return false;
    in.seekg(static_cast<std::streamoff>(indexAt));
    uint32_t sections = 0;
    if (!in || !readIndexHeader(octree, in, sections))
        return false;
    std::vector<uint8_t> tree;
    std::vector<uint64_t> offs;
    std::vector<uint32_t> sizes;
    // The georeference record has no stored position of its own; it is read from where the last
    // section ended.
    if (!readSections(in, sections, total, tree, offs, sizes) || !readOc3Georef(octree, in))
        return false;
    if (!octree.buildFromMasks(tree) || !treeFitsDepth(octree))
        return false;
    // Every node needs its record, and every record lies between the attribute block and the index.
    const size_t count = octree.nodes.size();
    // A file without points passes with all three counts at 0.
    if (offs.size() != count || sizes.size() != count)
        return false;
    // The offset is compared with indexAt before being subtracted from it. With the index at 5000,
    // a record at 4900 may take 16 to 100 bytes.
    for (size_t i = 0; i < count; ++i)
        if (offs[i] < kPreambleSize || offs[i] > indexAt || sizes[i] < kNodeHeaderSize ||
            sizes[i] > indexAt - offs[i])
            return false;
    octree.offsets.swap(offs);
    octree.sizes.swap(sizes);
    return true;
}
