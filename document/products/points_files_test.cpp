/*
 * Exercises saving and loading of dense point clouds in the OC3 and OCT formats, PLY import, the
 * octree index, and the cloud's own load, save and unload. Most tests build a small cloud node by
 * node, write it to a temporary file or a string stream, read the bytes into another cloud and
 * compare nodes and points. The target is often a cloud that already holds points, so a reader
 * that failed to replace old content would show up. Refusal tests start from good bytes or build
 * small files by hand, then change one thing. The helpers depend on byte offsets and on the
 * depth-first order of nodes, so a change to the sample cloud affects the numbers in many tests.
 */
#include "document/products/points_files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/archive_entries.h"
#include "document/products/dense_cloud.h"
#include "document/products/oc3_file.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/array_container.h"
#include "foundation/progress.h"

namespace {

namespace fs = std::filesystem;

class PointsFilesTest : public TempFolderTest {};

// Fills the components with related but different values, so that swapped channels show up in a
// comparison: ny is the negative of nx, green and blue are red plus one and two. With red 200 the
// colour is 200, 201, 202. Keep nx within -127 to 127, because -128 has no negative in eight bits.
DensePoint makePoint(uint8_t x, uint8_t y, uint8_t z, uint8_t cls, int8_t nx = 0, uint8_t red = 0) {
    DensePoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.nx = nx;
    p.ny = static_cast<int8_t>(-nx);
    p.nz = 5;
    p.red = red;
    p.green = static_cast<uint8_t>(red + 1);
    p.blue = static_cast<uint8_t>(red + 2);
    // The low six bits hold the class code, bit 6 is kDenseKeptBit and bit 7 marks a removed
    // point. So 0x85 is class 5, removed, and 63 is the highest class code.
    p.classByte = cls;
    return p;
}

void addNode(DenseCloud& cloud, const std::string& path, const std::vector<DensePoint>& pts) {
    // Must be taken before the insert: the node refers to its points by the index of the first one
    // and a count, and the size before the insert is that index.
    const uint64_t first = cloud.points().size();
    cloud.points().insert(cloud.points().end(), pts.begin(), pts.end());
    cloud.insertNode(path, first, pts.size());
}

// Depth 3 with level-of-detail points in the root, a removed point, a class with bit 6 and two
// points sharing a cell.
std::shared_ptr<DenseCloud> sampleCloud() {
    const auto cloud = DenseCloud::create();
    // A node spans 256 cells on each axis, as positions are single bytes. With cells of 0.25 a
    // leaf is 64 units wide, a node one level up 128 and the root 256. Leaves sit at level 2, so
    // their paths are two child indices long.
    cloud->setGrid({-5, 2, 100}, {0.25, 0.25, 0.25}, 3);
    addNode(*cloud, "", {makePoint(1, 2, 3, 4)});
    // An inner node without points of its own. It has to survive an OC3 round trip because its
    // children have live points.
    addNode(*cloud, std::string(1, '\2'), {});
    // The length argument is explicit in these paths because a child index may be a zero byte,
    // which would end a plain string literal early. The first two points share cell (10, 20, 30)
    // and the third is removed, so OC3 keeps two points here and OCT one.
    addNode(*cloud, std::string("\2\5", 2),
            {makePoint(10, 20, 30, 7 | kDenseKeptBit, 127, 200), makePoint(10, 20, 30, 8),
             makePoint(9, 1, 1, 0x85)});
    addNode(*cloud, std::string("\2\1", 2), {makePoint(255, 0, 128, 63, -127, 9)});
    addNode(*cloud, std::string(1, '\6'), {makePoint(0, 0, 0, 1)});
    addNode(*cloud, std::string("\6\7", 2), {makePoint(3, 3, 3, 2, 1, 1), makePoint(200, 100, 50, 3)});
    // pointCount() covers the deepest level and skips removed points: two in "\2\5", one in "\2\1"
    // and two in "\6\7" make 5. The live points of the root and of "\6" are stored but not
    // counted.
    cloud->updatePointCount();
    return cloud;
}

// Node paths with their live points, in pre-order.
std::vector<std::pair<std::string, std::vector<std::string>>> liveContent(const DenseCloud& cloud,
                                                                          bool leavesOnly) {
    std::vector<std::pair<std::string, std::vector<std::string>>> content;
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        // Levels count from 0 at the root, so depth - 1 is the deepest. A shallower node is
        // skipped even when it has no children, as with a level-1 leaf in a cloud of depth 3.
        if (leavesOnly && it.level() != cloud.depth() - 1)
            continue;
        std::vector<std::string> pts;
        // Points are compared as raw bytes, so a difference in any component fails the test. A
        // node whose points are all removed still gets an entry with an empty list, which lets the
        // comparison see the shape of the tree too.
        for (uint64_t i = 0; i < it.pointCount(); ++i)
            if (it.isPointValid(i))
                pts.emplace_back(reinterpret_cast<const char*>(&it.points()[i]), sizeof(DensePoint));
        content.emplace_back(it.path(), pts);
    }
    return content;
}

// A file that can't be opened gives an empty string rather than an error, so callers assert the
// write first.
std::string readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& file, const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a reader opens it.
    std::ofstream(file, std::ios::binary) << bytes;
}

// Overwrites sizeof(T) bytes in host byte order. Callers name T explicitly because it decides how
// many bytes change: a plain 0 would write an int, not the 8 bytes of an offset. There is no
// bounds check, so at + sizeof(T) must not exceed the string's size.
template <class T>
void patch(std::string& bytes, size_t at, T value) {
    std::memcpy(&bytes[at], &value, sizeof value);
}

// Copies through memcpy because the offset need not be aligned for T. The same bounds rule applies
// as for patch().
template <class T>
T peek(const std::string& bytes, size_t at) {
    T value;
    std::memcpy(&value, &bytes[at], sizeof value);
    return value;
}

struct Percent : ProgressCallback {
    std::vector<double> values;
    void progress(double p) override { values.push_back(p); }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

TEST_F(PointsFilesTest, Oc3RoundTripKeepsNodesPointsAndClassCodes) {
    const auto cloud = sampleCloud();
    Percent progress;
    ASSERT_TRUE(PointsWriterOC3().writeFile(*cloud, path("points.oc3"), &progress));
    // back() needs at least one reported value, so this also relies on the writer calling
    // progress(). The last value must be exactly 100.
    EXPECT_EQ(progress.values.back(), 100);

    const auto read = DenseCloud::create();
    // The transform is set by hand because reading an OC3 file does not take over the one stored
    // in it.
    read->setTransform(cloud->transform());
    ASSERT_TRUE(PointsReaderOC3().readFile(*read, path("points.oc3"), nullptr));
    EXPECT_EQ(read->origin(), cloud->origin());
    EXPECT_EQ(read->cellSize(), cloud->cellSize());
    EXPECT_EQ(read->depth(), 3);
    EXPECT_EQ(read->pointCount(), cloud->pointCount());
    // Removed points stay out of the file, and only the six class bits are kept.
    auto want = liveContent(*cloud, false);
    // Byte 9 of a point is its class byte, after three bytes each of position, normal and colour.
    // The point written with 7 | kDenseKeptBit is therefore expected back as plain 7.
    for (auto& node : want)
        for (std::string& p : node.second)
            p[9] = static_cast<char>(p[9] & kDenseClassMask);
    EXPECT_EQ(liveContent(*read, false), want);
    // The sample stores 8 points: 1 in the root, 3 in "\2\5", 1 in "\2\1", 1 in "\6" and 2 in
    // "\6\7". Without the removed one, 7 are left.
    EXPECT_EQ(read->points().size(), 7u);

    // The index: one entry per node, each record where OFFS says.
    const std::string bytes = readAll(path("points.oc3"));
    // The last 32 bytes are the trailer. Its final two 64-bit values are the position of the index
    // and the length of the index, which fills the space between that position and the trailer.
    const uint64_t indexAt = peek<uint64_t>(bytes, bytes.size() - 16);
    EXPECT_EQ(bytes.substr(512, 4), "NODE");  // the root record follows the attribute block
    // The depth is a 32-bit value 24 bytes into the index header. The damage tests patch the same
    // field.
    EXPECT_EQ(peek<uint32_t>(bytes, static_cast<size_t>(indexAt) + 24), 3u);
    EXPECT_EQ(peek<uint64_t>(bytes, bytes.size() - 8), bytes.size() - 32 - indexAt);
}

TEST_F(PointsFilesTest, Oc3OfACloudWithoutLivePointsHasNoNodes) {
    for (bool empty : {true, false}) {
        const auto cloud = DenseCloud::create();
        cloud->setGrid({0, 0, 0}, {1, 1, 1}, 2);
        if (!empty) {
            addNode(*cloud, "", {});
            // 0x81 is class 1 with the removed bit, so the cloud has nodes and a stored point, yet
            // nothing live to write.
            addNode(*cloud, std::string(1, '\3'), {makePoint(1, 1, 1, 0x81)});
        }
        std::stringstream stream;
        ASSERT_TRUE(PointsWriterOC3().writeOc3(*cloud, stream, nullptr));
        // Attribute block, index header, georeference record and trailer, nothing else.
        EXPECT_EQ(stream.str().size(), 512u + 160 + 160 + 32);
        // A filled target shows that parse() replaces the nodes, points and depth: the sample's
        // depth of 3 must become 2.
        const auto read = sampleCloud();
        ASSERT_TRUE(PointsReaderOC3::parse(*read, stream, nullptr));
        EXPECT_TRUE(read->nodes().empty());
        EXPECT_TRUE(read->points().empty());
        EXPECT_EQ(read->pointCount(), 0u);
        EXPECT_EQ(read->depth(), 2);
    }
}

TEST_F(PointsFilesTest, Oc3KeepsAnInnerNodeWhoseChildrenAreLeftOutAsALeaf) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 2);
    addNode(*cloud, "", {makePoint(4, 4, 4, 1)});
    // The child's single point is removed, so the child is left out of the file and the root must
    // be written with no children. A mask that still announced child 1 would make the index
    // inconsistent, and readOc3Index() would refuse it.
    addNode(*cloud, std::string(1, '\1'), {makePoint(1, 1, 1, 0x81)});
    std::stringstream stream;
    ASSERT_TRUE(PointsWriterOC3().writeOc3(*cloud, stream, nullptr));
    DenseOctree octree;
    std::istringstream in(stream.str());
    ASSERT_TRUE(readOc3Header(in));
    ASSERT_TRUE(readOc3Index(octree, in));
    ASSERT_EQ(octree.nodes.size(), 1u);
    NodePoints points;
    // A record is reached by its offset and length from the index, not by reading the node area in
    // order.
    in.seekg(static_cast<std::streamoff>(octree.offsets[0]));
    ASSERT_TRUE(
        readOc3Node(points.positions, points.normals, points.colours, points.classes, in, octree.sizes[0]));
    EXPECT_EQ(points.positions, (std::vector<uint8_t>{4, 4, 4}));
    // Without a chunk the stored transform is the identity.
    EXPECT_EQ(octree.transform(0, 0), 1.0);
    EXPECT_EQ(octree.transform(0, 3), 0.0);
}

TEST_F(PointsFilesTest, Oc3StoresTheChunkTransformAndReferenceWithoutApplyingThem) {
    const auto chunk = Chunk::create();
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    ASSERT_FALSE(wgs84.isLocal());
    chunk->frameBase()->setCrs(wgs84);
    ChunkTransform t;
    // With only the translation marked as set, the writer still stores the matrix, so 7 and 9 show
    // up in the last column, but it leaves out the coordinate system and the file reads back as
    // local.
    t.storedTranslation = {7, 8, 9};
    t.translationSet = true;
    chunk->frameBase()->setTransform(t);
    const auto frame = Frame::create(chunk->frameBase(), 0);
    const auto cloud = sampleCloud();
    cloud->setFrame(frame);
    ASSERT_EQ(cloud->chunk(), chunk);

    // Without all three parts of the transform the system is not written.
    ASSERT_TRUE(PointsWriterOC3().writeFile(*cloud, path("a.oc3"), nullptr));
    DenseOctree octree;
    ASSERT_TRUE(octree.open(path("a.oc3")));
    EXPECT_EQ(octree.transform(0, 3), 7.0);
    EXPECT_EQ(octree.transform(2, 3), 9.0);
    EXPECT_TRUE(octree.crs.isLocal());

    t.rotationSet = true;
    t.scaleSet = true;
    chunk->frameBase()->setTransform(t);
    ASSERT_TRUE(PointsWriterOC3().writeFile(*cloud, path("b.oc3"), nullptr));
    DenseOctree referenced;
    ASSERT_TRUE(referenced.open(path("b.oc3")));
    EXPECT_EQ(referenced.crs, wgs84);
    const auto read = DenseCloud::create();
    ASSERT_TRUE(PointsReaderOC3().readFile(*read, path("b.oc3"), nullptr));
    // The file holds a translation of 7 in x, but the cloud read from it has no chunk to supply a
    // transform, so its own stays at 0.
    EXPECT_EQ(read->transform()(0, 3), 0.0);
}

// Writes the sample, lets `damage` change the bytes, and reads the result into a filled cloud.
bool readDamaged(const std::function<void(std::string&, uint64_t indexAt)>& damage) {
    std::stringstream stream;
    EXPECT_TRUE(PointsWriterOC3().writeOc3(*sampleCloud(), stream, nullptr));
    std::string bytes = stream.str();
    // The index position is read from the trailer before the damage is done, so the callbacks get
    // the true position even when they overwrite that field.
    damage(bytes, peek<uint64_t>(bytes, bytes.size() - 16));
    std::istringstream in(bytes);
    const auto cloud = sampleCloud();
    return PointsReaderOC3::parse(*cloud, in, nullptr);
}

TEST_F(PointsFilesTest, DamagedOc3FilesAreRefused) {
    // The control case: undamaged bytes must be accepted, otherwise the refusals below would prove
    // nothing.
    EXPECT_TRUE(readDamaged([](std::string&, uint64_t) {}));
    // Counted from the start of the index: a header of 160 bytes, then a section header of 56, so
    // the first child mask is at 216. The sample has six nodes, and so six mask bytes in
    // depth-first order: 0x44, 0x22, 0, 0, 0x80, 0.
    const size_t tree = 160 + 56;  // the TREE payload follows the index header and its section header
    const struct {
        const char* what;
        std::function<void(std::string&, uint64_t)> damage;
    } cases[] = {
        {"attribute signature", [](std::string& b, uint64_t) { b[0] = 'X'; }},
        {"trailer signature", [](std::string& b, uint64_t) { b[b.size() - 32] = 'X'; }},
        {"truncated", [](std::string& b, uint64_t) { b.resize(b.size() - 1); }},
        {"index position past the end",
         [](std::string& b, uint64_t) { patch<uint64_t>(b, b.size() - 16, b.size()); }},
        {"depth 0", [](std::string& b, uint64_t p) { patch<uint32_t>(b, p + 24, 0); }},
        {"depth 33", [](std::string& b, uint64_t p) { patch<uint32_t>(b, p + 24, 33); }},
        {"depth 2 with a tree of 3 levels",
         [](std::string& b, uint64_t p) { patch<uint32_t>(b, p + 24, 2); }},
        // The root claims a child that never comes: node counts and children disagree.
        {"unassigned child",
         [=](std::string& b, uint64_t p) { b[p + tree] = static_cast<char>(b[p + tree] | 0x80); }},
        // The root claims fewer children: a node is left over as a second root.
        {"second root", [=](std::string& b, uint64_t p) { b[p + tree] = 0x04; }},
        {"node record outside the node area",
         [=](std::string& b, uint64_t p) {
             const size_t offs = p + tree + 6 + 56;  // six TREE bytes, then the OFFS section
             // Points the root's record at the index itself, which lies inside the stream but
             // after the node records. A check against the stream size alone would let this pass.
             patch<uint64_t>(b, offs, p);
         }},
        {"record length against its count",
         [=](std::string& b, uint64_t p) {
             // Skips the six masks, the OFFS header, six 8-byte offsets (48 bytes) and one more
             // section header to reach the root's record length. The record keeps its own point
             // count, so the two no longer agree.
             const size_t sizes = p + tree + 6 + 56 + 48 + 56;
             patch<uint32_t>(b, sizes, peek<uint32_t>(b, sizes) + 10);
         }},
        {"section count beyond the stream",
         [=](std::string& b, uint64_t p) {
             // The section's count and its length are changed together so that they still agree.
             // The refusal must then come from comparing them with the bytes that remain, before
             // 2^40 bytes are allocated or read.
             patch<uint64_t>(b, p + 160 + 32, uint64_t(1) << 40);
             patch<uint64_t>(b, p + 160 + 8, 56 + (uint64_t(1) << 40));
         }},
        {"node signature", [](std::string& b, uint64_t) { b[512] = 'X'; }},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(readDamaged(c.damage)) << c.what;
}

TEST(DenseOctree, MasksBuildATreeOrAreRefused) {
    DenseOctree octree;
    // One mask per node in depth-first order, where bit i announces child i. 0x03 announces
    // children 0 and 1, which become nodes 1 and 2. With 0x81 the second child is number 7, still
    // node 2.
    ASSERT_TRUE(octree.buildFromMasks({0x03, 0x00, 0x00}));
    EXPECT_EQ(octree.nodes[0].children[0], 1);
    EXPECT_EQ(octree.nodes[0].children[1], 2);
    EXPECT_EQ(octree.nodes[2].parent, 0);
    ASSERT_TRUE(octree.buildFromMasks({0x81, 0, 0}));
    EXPECT_EQ(octree.nodes[0].children[7], 2);
    // The refusals in turn: a second child that never comes, a node left over after the root is
    // complete, and a single child that never comes. No masks at all is a valid, empty tree.
    EXPECT_FALSE(octree.buildFromMasks({0x03, 0x00}));
    EXPECT_FALSE(octree.buildFromMasks({0x00, 0x00}));
    EXPECT_FALSE(octree.buildFromMasks({0x01}));
    EXPECT_TRUE(octree.buildFromMasks({}));

    octree.origin = {0, 0, 0};
    octree.rootExtent = {8, 8, 8};
    // Child 7 takes the upper half on all three axes, 4 to 8, and its child 0 the lower half of
    // that, 4 to 6. Index -1 stands for the whole extent.
    ASSERT_TRUE(octree.buildFromMasks({0x80, 0x01, 0}));
    EXPECT_EQ(octree.nodeBounds(1).min, (vector3d{4, 4, 4}));
    EXPECT_EQ(octree.nodeBounds(1).max, (vector3d{8, 8, 8}));
    EXPECT_EQ(octree.nodeBounds(2).max, (vector3d{6, 6, 6}));
    EXPECT_EQ(octree.nodeBounds(-1).max, (vector3d{8, 8, 8}));
    EXPECT_EQ(octree.depth(), 3);
    // At depth 3 a leaf is 8 / 4 = 2 units wide and has 256 cells per axis: 2 / 256 = 8 / 1024.
    EXPECT_EQ(octree.cellSize(), (vector3d{8.0 / 1024, 8.0 / 1024, 8.0 / 1024}));
}

TEST_F(PointsFilesTest, OctreeReadsNodesOnDemandAfterClosing) {
    ASSERT_TRUE(PointsWriterOC3().writeFile(*sampleCloud(), path("a.oc3"), nullptr));
    DenseOctree octree;
    ASSERT_TRUE(octree.open(path("a.oc3")));
    // readNode() has to work without the stream that open() used, so the octree must keep what it
    // needs to find a record again.
    octree.close();
    NodePoints points;
    // Node 3 in depth-first order is "\2\5" with its two live points.
    ASSERT_TRUE(octree.readNode(3, points));
    EXPECT_EQ(points.classes, (std::vector<uint8_t>{7, 8}));
    // Bit 0 of a child index selects the upper half in x, bit 1 in y, bit 2 in z. Child 2 adds 128
    // in y, half the root's 256. Child 5 is bits 0 and 2 and adds 64 in x and z, half of 128.
    EXPECT_EQ(points.minimum, (vector3d{-5 + 64, 2 + 128, 100 + 64}));  // child 2 (upper y), then child 5
    EXPECT_EQ(points.cellSize, (vector3d{0.25, 0.25, 0.25}));
    EXPECT_FALSE(octree.readNode(99, points));
    EXPECT_FALSE(octree.readNode(-1, points));
    EXPECT_FALSE(DenseOctree().open(path("missing.oc3")));
}

TEST_F(PointsFilesTest, OctRoundTripKeepsOnePointPerCellOfTheLeaves) {
    const auto cloud = sampleCloud();
    ASSERT_TRUE(PointsWriterOCT().writeFile(*cloud, path("points.oct"), nullptr));
    // The target starts with the same content as the source, so the checks below matter where the
    // two formats differ: one point fewer in the shared cell and class bits cleared.
    const auto read = sampleCloud();
    ASSERT_TRUE(PointsReaderOCT().readFile(*read, path("points.oct"), nullptr));
    EXPECT_EQ(read->depth(), 3);
    EXPECT_EQ(read->origin(), cloud->origin());
    // Leaves in Morton order of their cells; the second point of the shared cell is dropped,
    // classes lose bit 6.
    const auto content = liveContent(*read, true);
    ASSERT_EQ(content.size(), 3u);
    EXPECT_EQ(content[0].first, std::string("\2\1", 2));
    ASSERT_EQ(content[1].second.size(), 1u);
    const DensePoint* kept = reinterpret_cast<const DensePoint*>(content[1].second[0].data());
    EXPECT_EQ(kept->x, 10);
    // The first of the two points in the cell wins: class 7 and red 200 are its values, while the
    // dropped one had class 8 and red 0.
    EXPECT_EQ(kept->classByte, 7);
    EXPECT_EQ(kept->red, 200);
    EXPECT_EQ(kept->nx, 127);
    ASSERT_EQ(content[2].second.size(), 2u);
    // 5 live points at the deepest level, less the one that shared a cell. The points of the root
    // and of "\6" are not leaf points of the full depth and are not carried over.
    EXPECT_EQ(read->pointCount(), 4u);
    // The inner levels are rebuilt from the leaves.
    EXPECT_GT(read->nodes()[0].count, 0u);
}

TEST_F(PointsFilesTest, OctOfCloudsWithoutLivePoints) {
    const struct {
        int32_t depth;
        size_t nodes;
    } cases[] = {{1, 0}, {3, 1}};
    for (const auto& c : cases) {
        const auto cloud = DenseCloud::create();
        cloud->setGrid({0, 0, 0}, {1, 1, 1}, c.depth);
        addNode(*cloud, "", {makePoint(1, 1, 1, 0x80)});
        std::stringstream stream;
        ASSERT_TRUE(PointsWriterOCT().writeOct(*cloud, stream, nullptr));
        const auto read = sampleCloud();
        ASSERT_TRUE(PointsReaderOCT::parse(*read, stream, nullptr));
        EXPECT_EQ(read->nodes().size(), c.nodes) << c.depth;
        EXPECT_TRUE(read->points().empty());
        EXPECT_EQ(read->depth(), c.depth);
    }
}

// An OCT container with the given arrays (all 8-bit, uncompressed).
std::string octFile(uint32_t depth, const std::vector<std::pair<std::string, std::string>>& arrays,
                    const std::vector<uint32_t>& counts = {}) {
    ArrayContainer c;
    c.depth = depth;
    c.cellSize[0] = c.cellSize[1] = c.cellSize[2] = 1;
    for (const auto& a : arrays) {
        ArrayDescriptor d;
        d.name = a.first;
        d.count = a.second.size();
        c.arrays.push_back(d);
    }
    if (!counts.empty()) {
        ArrayDescriptor d;
        d.name = "node_counts";
        d.bits = 32;
        d.count = counts.size();
        c.arrays.push_back(d);
    }
    // The arrays carry no names of their own in the data, so they must be written in the order of
    // their descriptors, with the counts last.
    std::stringstream out;
    writeContainerHeader(c, out);
    for (const auto& a : arrays)
        writeByteArray(c, a.second, out);
    if (!counts.empty())
        writeWordArray(c, counts, out);
    return out.str();
}

TEST(PointsReaderOCT, ReadsTheExplicitFormAndRefusesInconsistentArrays) {
    const std::string two("\1\2", 2);
    const std::vector<std::pair<std::string, std::string>> attributes{
        {"nx", two}, {"ny", two}, {"nz", two}, {"r", two}, {"g", two}, {"b", two}, {"classes", two}};
    // Puts a case's own arrays in front of the shared attributes. Each attribute has two bytes, so
    // these files describe two points unless a case says otherwise.
    auto with = [&](std::vector<std::pair<std::string, std::string>> extra) {
        extra.insert(extra.end(), attributes.begin(), attributes.end());
        return extra;
    };
    // Depth 2 explicit: root mask with child 4, and both points in that leaf.
    std::istringstream explicitForm(octFile(2,
                                            with({{"nodes", "\x10"},
                                                  {"x", "\5\6"},
                                                  {"y", "\7\7"},
                                                  {"z", std::string("\0\1", 2)},
                                                  {"extra", "zz"}}),
                                            {0, 2}));
    const auto cloud = DenseCloud::create();
    ASSERT_TRUE(PointsReaderOCT::parse(*cloud, explicitForm, nullptr));
    EXPECT_EQ(cloud->depth(), 2);
    ASSERT_EQ(cloud->nodes().size(), 2u);
    EXPECT_EQ(cloud->nodes()[0].children[4], 1);
    EXPECT_EQ(cloud->nodes()[1].count, 2u);
    EXPECT_EQ(cloud->points()[cloud->nodes()[1].first + 1].x, 6);
    EXPECT_EQ(cloud->pointCount(), 2u);

    // A depth-1 explicit file has no masks at all.
    std::istringstream flat(
        octFile(1, with({{"x", "\5\6"}, {"y", "\7\7"}, {"z", std::string("\0\1", 2)}}), {2}));
    ASSERT_TRUE(PointsReaderOCT::parse(*cloud, flat, nullptr));
    EXPECT_EQ(cloud->nodes().size(), 1u);

    // Two cells of a depth-1 leaf: 0x03 and seven single masks below each.
    const std::string twoCells = "\x03" + std::string(14, '\x01');
    std::istringstream valid(octFile(9, with({{"nodes", twoCells}})));
    ASSERT_TRUE(PointsReaderOCT::parse(*cloud, valid, nullptr));
    EXPECT_EQ(cloud->points()[1].x, 128);
    const struct {
        const char* what;
        std::string file;
    } refused[] = {
        {"counts disagree with the points",
         octFile(2, with({{"nodes", "\x10"}, {"x", "\5\6"}, {"y", "\7\7"}, {"z", std::string("\0\1", 2)}}),
                 {0, 3})},
        {"a node without a count",
         octFile(2, with({{"nodes", "\x11"}, {"x", "\5\6"}, {"y", "\7\7"}, {"z", std::string("\0\1", 2)}}),
                 {0, 2})},
        {"masks run out", octFile(10, with({{"nodes", "\x01\x03"}}))},
        {"mask-form depth of 8", octFile(8, with({{"nodes", twoCells}}))},
        {"depth beyond 32", octFile(8 + 33, with({{"nodes", twoCells}}))},
        {"attribute length", octFile(9, {{"nodes", std::string(8, '\x01')}, {"nx", "\1"}})},
    };
    for (const auto& r : refused) {
        std::istringstream in(r.file);
        EXPECT_FALSE(PointsReaderOCT::parse(*DenseCloud::create(), in, nullptr)) << r.what;
    }
}

// The arrays end the member: a byte inserted into the last array or appended after it means the
// file is not what its writer made, and the cloud is refused, not opened with fewer points.
TEST(PointsReaderOCT, BytesPastTheArraysAreRefused) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({-5, 2, 100}, {0.25, 0.25, 0.25}, 2);
    for (uint8_t x : {uint8_t(1), uint8_t(200), uint8_t(30)}) {
        DensePoint p;
        p.x = x;
        p.y = uint8_t(x + 1);
        p.nz = 127;
        p.red = x;
        p.classByte = 2;
        cloud->points().push_back(p);
    }
    cloud->insertNode("", 0, 1);
    cloud->insertNode(std::string(1, '\3'), 1, 2);
    cloud->updatePointCount();
    std::ostringstream out;
    ASSERT_TRUE(PointsWriterOCT().writeOct(*cloud, out, nullptr));
    const std::string good = out.str();
    // The unchanged bytes must load with points first, so that the refusals below can be put down
    // to the inserted bytes.
    std::istringstream whole(good);
    const auto read = DenseCloud::create();
    ASSERT_TRUE(PointsReaderOCT::parse(*read, whole, nullptr));
    EXPECT_GT(read->pointCount(), 0u);
    for (const size_t n : {1, 4, 16}) {
        // 0 appends after the last array. 6 inserts inside the data, so the arrays still have
        // enough bytes to read and only the surplus at the end gives the change away.
        for (const size_t fromEnd : {size_t(0), size_t(6)}) {
            SCOPED_TRACE(std::to_string(n) + " bytes " + std::to_string(fromEnd) + " before the end");
            std::string bytes = good;
            bytes.insert(bytes.size() - fromEnd, n, '\x5a');
            std::istringstream in(bytes);
            EXPECT_FALSE(PointsReaderOCT::parse(*DenseCloud::create(), in, nullptr));
        }
    }
}

TEST_F(PointsFilesTest, PlyPointsBuildAnOctreeWithTheMetadataResolution) {
    const std::string ply =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty int class\nproperty float "
        "nz\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
        "0 0 0 10 20 30 258 0.5\n100 50 1 1 2 3 5 0\n50 25 2 0 0 0 1 -1\n3 0 1 2\n";
    writeAll(path("cloud.ply"), ply);
    const auto cloud = DenseCloud::create();
    cloud->meta()->setValue("dense_cloud/resolution", "0.01");
    ASSERT_TRUE(PointsReaderPLY().readFile(*cloud, path("cloud.ply"), nullptr));
    // The metadata resolution is four cells wide: 0.01 / 4 = 0.0025.
    EXPECT_EQ(cloud->cellSize(), (vector3d{0.0025, 0.0025, 0.0025}));
    EXPECT_TRUE(cloud->hasColors());
    EXPECT_EQ(cloud->pointCount(), 3u);
    DenseCloudIterator leaf = cloud->beginNodes(-1);
    ASSERT_TRUE(leaf.valid());
    EXPECT_EQ(leaf.points()[0].classByte, 2);  // 258 keeps its low 8 bits
    EXPECT_EQ(leaf.points()[0].red, 10);
    // 0.5 * 127 = 63.5, cut to 63. The normal is not brought to unit length on this path.
    EXPECT_EQ(leaf.points()[0].nz, 63);  // unscaled without a transform

    // Without the key: the larger of the x and y extents / 4096, a quarter of it per cell.
    const auto plain = DenseCloud::create();
    ASSERT_TRUE(PointsReaderPLY().readFile(*plain, path("cloud.ply"), nullptr));
    // The vertices span 100 in x and 50 in y, so x decides the resolution.
    EXPECT_DOUBLE_EQ(plain->cellSize().x, 100.0 / 4096 / 4);

    // A transform maps back into internal coordinates and turns normals the other way.
    matrix4d world;
    world(0, 1) = -1;  // 90 degrees about z, then a shift
    world(1, 0) = 1;
    world(2, 2) = 1;
    world(0, 3) = 1000;
    world(3, 3) = 1;
    PointsReaderPLY transformed;
    // The reader holds a pointer, so the matrix has to outlive the readFile() call.
    transformed.transform = &world;
    const auto moved = DenseCloud::create();
    ASSERT_TRUE(transformed.readFile(*moved, path("cloud.ply"), nullptr));
    // The matrix gives world x = 1000 - y, so internal y = 1000 - x. File x runs from 0 to 100,
    // internal y from 1000 down to 900, and the origin is the lower end.
    EXPECT_NEAR(moved->origin().y, 1000 - 100, 1e-9);
    std::multiset<int> normals;
    for (DenseCloudIterator it = moved->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        for (uint64_t i = 0; i < it.pointCount(); ++i)
            normals.insert(it.points()[i].nz);
    EXPECT_EQ(normals, (std::multiset<int>{-127, 0, 127}));  // normalised

    // Both vertices have the same x and y, so the extent that sets the resolution is 0. The 5
    // units in z do not help, and the file is refused.
    writeAll(path("flat.ply"),
             "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
             "property float z\nend_header\n1 1 0\n1 1 5\n");
    EXPECT_FALSE(PointsReaderPLY().readFile(*DenseCloud::create(), path("flat.ply"), nullptr));
    // The format line lacks its version.
    writeAll(path("bad.ply"), "ply\nformat ascii\nend_header\n");
    EXPECT_FALSE(PointsReaderPLY().readFile(*DenseCloud::create(), path("bad.ply"), nullptr));
}

TEST_F(PointsFilesTest, PlyPointsSharingACellKeepOneAsAProjectSaveWould) {
    // Cells of 0.0025: the second point lies in the first one's cell.
    writeAll(path("close.ply"),
             "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
             "end_header\n0 0 0\n0.001 0.001 0\n1 1 1\n");
    const auto cloud = DenseCloud::create();
    cloud->meta()->setValue("dense_cloud/resolution", "0.01");
    ASSERT_TRUE(PointsReaderPLY().readFile(*cloud, path("close.ply"), nullptr));
    EXPECT_EQ(cloud->pointCount(), 2u);
    // A second pass has nothing left to remove, which shows that the import has already thinned
    // the cloud.
    EXPECT_EQ(cloud->keepOnePointPerCell(), 0u);
}

// A body cut short is damaged in text as in binary: refused, with the cloud as it was.
TEST_F(PointsFilesTest, PlyBodyShorterThanItsCountIsRefusedWithTheCloudAsItWas) {
    const auto cloud = DenseCloud::create();
    writeAll(path("whole.ply"),
             "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
             "property float z\nend_header\n1 2 3\n40 50 60\n");
    ASSERT_TRUE(PointsReaderPLY().readFile(*cloud, path("whole.ply"), nullptr));
    EXPECT_EQ(cloud->pointCount(), 2u);
    EXPECT_FALSE(cloud->hasColors());

    writeAll(path("short.ply"),
             "ply\nformat ascii 1.0\nelement vertex 2000000000\nproperty float x\nproperty float y\n"
             "property float z\nend_header\n1 2 3\n40 50 60\n7\n");
    EXPECT_FALSE(PointsReaderPLY().readFile(*cloud, path("short.ply"), nullptr));
    EXPECT_EQ(cloud->pointCount(), 2u);

    std::string binary =
        "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\n"
        "property float y\nproperty float z\nend_header\n";
    // Seven floats are 28 bytes: two whole vertices of 12 and one lone x. The floats are copied in
    // host order, so the header's little-endian claim holds on a little-endian machine.
    const float values[] = {1, 2, 3, 40, 50, 60, 7};
    binary.append(reinterpret_cast<const char*>(values), sizeof values);
    writeAll(path("short.ply"), binary);
    EXPECT_FALSE(PointsReaderPLY().readFile(*cloud, path("short.ply"), nullptr));
    EXPECT_EQ(cloud->pointCount(), 2u);
}

// Items of no bytes would be counted one by one to billions without reaching the body's end: the
// file is refused before any is read, and the cloud keeps its points.
TEST_F(PointsFilesTest, PlyItemsOfNoBytesAreRefusedBeforeTheCloudChanges) {
    std::string good =
        "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
        "property float z\nend_header\n";
    const float values[] = {1, 2, 3, 40, 50, 60};
    good.append(reinterpret_cast<const char*>(values), sizeof values);
    writeAll(path("good.ply"), good);
    const std::string binary = "ply\nformat binary_little_endian 1.0\n";
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    // Elements without properties, in three places: the vertices themselves, faces ahead of the
    // vertices in a binary file, and faces after them in a text file. The last 24 bytes of the
    // good file are its two vertices, so the second case has a complete vertex body.
    const std::string cases[] = {
        binary + "element vertex 2147483647\nend_header\nx",
        binary + "element face 2147483647\nelement vertex 2\n" + xyz + "end_header\n" +
            good.substr(good.size() - 24),
        "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nelement face 2147483647\nend_header\n1\n",
    };
    for (const std::string& bytes : cases) {
        const auto cloud = DenseCloud::create();
        ASSERT_TRUE(PointsReaderPLY().readFile(*cloud, path("good.ply"), nullptr));
        writeAll(path("empty_items.ply"), bytes);
        EXPECT_FALSE(PointsReaderPLY().readFile(*cloud, path("empty_items.ply"), nullptr)) << bytes;
        EXPECT_EQ(cloud->pointCount(), 2u);
    }
}

TEST_F(PointsFilesTest, DenseCloudLoadsAndSavesByExtension) {
    const auto cloud = sampleCloud();
    const struct {
        const char* name;
        // OC3 is chosen by the extension in any letter case, and other names, including one with
        // no extension, give OCT. The "dense" folder is not made here, so save() has to create it.
        bool oc3;
    } cases[] = {{"dense/points.oc3", true},
                 {"dense/POINTS.OC3", true},
                 {"dense/points.oct", false},
                 {"dense/points", false}};
    for (const auto& c : cases) {
        cloud->setPath(path(c.name));
        ASSERT_TRUE(cloud->save(nullptr)) << c.name;
        EXPECT_FALSE(cloud->isModified());
        // save() has just cleared the flag. Setting it again lets the next name start from a
        // modified cloud, so that its check sees a real change.
        cloud->setModified(true);
        const std::string head = readAll(path(c.name)).substr(0, 4);
        // OC3 starts with the attribute preamble; OCT with the container header: both "OC" 01 02,
        // told apart by the record size that follows.
        EXPECT_EQ(head, std::string("OC\1\2", 4));
        EXPECT_EQ(peek<uint64_t>(readAll(path(c.name)), 8), c.oc3 ? 32u : 152u) << c.name;

        const auto fresh = DenseCloud::create();
        fresh->setPath(path(c.name));
        fresh->setLoaded(false);
        fresh->setModified(false);
        ASSERT_TRUE(fresh->load(nullptr)) << c.name;
        EXPECT_TRUE(fresh->isLoaded());
        EXPECT_FALSE(fresh->isModified());
        // Both counts cover the deepest level. OC3 keeps the two points that share a cell, giving
        // 5.
        EXPECT_EQ(fresh->pointCount(), c.oc3 ? 5u : 4u) << c.name;  // OCT keeps one point per cell
    }
    const auto missing = DenseCloud::create();
    missing->setPath(path("nowhere.oc3"));
    missing->setLoaded(false);
    EXPECT_FALSE(missing->load(nullptr));
    EXPECT_FALSE(missing->isLoaded());
    EXPECT_TRUE(missing->isModified());
}

TEST_F(PointsFilesTest, DenseCloudPathsOutsideTheProjectAreRefused) {
    fs::create_directories(dir_ / "project");
    const auto cloud = sampleCloud();
    cloud->setProjectFolder(path("project"));
    // The path begins with the project folder but leaves it through "..", so a plain prefix
    // comparison would accept it.
    cloud->setPath(path("project/../escaped.oc3"));
    EXPECT_FALSE(cloud->save(nullptr));
    EXPECT_FALSE(fs::exists(path("escaped.oc3")));
    EXPECT_TRUE(cloud->isModified());
    // Puts a valid file at the refused place, so that the failing load() can't be explained by a
    // missing file.
    ASSERT_TRUE(PointsWriterOC3().writeFile(*cloud, path("escaped.oc3"), nullptr));
    cloud->setLoaded(false);
    EXPECT_FALSE(cloud->load(nullptr));
    // The same cloud works as soon as its path is inside the project, and save() creates the
    // missing dense_cloud folder.
    cloud->setPath(path("project/dense_cloud/points.oc3"));
    EXPECT_TRUE(cloud->save(nullptr));
    EXPECT_TRUE(cloud->load(nullptr));
}

TEST(DenseCloud, UnloadWarnsForAModifiedCloudAndKeepsItsPath) {
    const auto cloud = sampleCloud();
    cloud->setPath("/x/points.oc3");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(cloud->unload());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "warning: unloading modified dense cloud\n");
    EXPECT_FALSE(cloud->isLoaded());
    // Unloading drops the points but not the modified flag, which is why it is cleared by hand
    // before the second, silent unload.
    EXPECT_TRUE(cloud->isModified());
    EXPECT_TRUE(cloud->points().empty());
    EXPECT_EQ(cloud->path(), "/x/points.oc3");
    cloud->setModified(false);
    ::testing::internal::CaptureStdout();
    cloud->unload();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(PointsWriter, BaseWritesNothing) {
    PointsWriter writer;
    EXPECT_EQ(writer.capabilities(), 0);
    // 14 is 2 + 4 + 8, three flags set: Binary, Colors and Normals, as the last test spells out.
    EXPECT_EQ(PointsWriterOC3().capabilities(), 14);
    EXPECT_EQ(PointsWriterOCT().capabilities(), 14);
    EXPECT_FALSE(writer.writeFile(*DenseCloud::create(), "/nonexistent/x", nullptr));
    EXPECT_TRUE(writer.exportNormals && writer.exportColors && writer.binary);
    EXPECT_EQ(writer.precision, 6);
    EXPECT_TRUE(writer.clipBox.isEmpty());
    EXPECT_EQ(writer.region.size, (vector3d{}));
    EXPECT_FALSE(PointsReader().readFile(*DenseCloud::create(), "/nonexistent/x", nullptr));
}

TEST(PointsWriter, ClipRegionIsTheOutputBoxInInternalCoordinates) {
    PointsWriter writer;
    // With no clip box the region is null.
    EXPECT_TRUE(writer.clipRegion().isNull());
    struct RefusingArchive : ArchiveEntryWriter {
        // A null stream stands for an archive that can't start the entry. The writer must report
        // failure and not write through it.
        std::ostream* beginEntry(const std::string&, bool) override { return nullptr; }
    } refusing;
    EXPECT_FALSE(writer.writeArchive(*DenseCloud::create(), refusing, "x", nullptr));
    EXPECT_FALSE(PointsWriterOCT().writeArchive(*DenseCloud::create(), refusing, "x", nullptr));
    // Output = 4·Rz(90°)·internal + (100, 0, 0): a tile of 8 x 4 x 2 output units.
    matrix4d m;
    m(0, 1) = -4, m(1, 0) = 4, m(2, 2) = 4, m(0, 3) = 100, m(3, 3) = 1;
    writer.worldTransform = WorldTransform(m);
    writer.clipBox = {{100, 0, 0}, {108, 4, 2}};
    // The box is centred on (104, 2, 1). Going back, internal x = 2 / 4, y = -(104 - 100) / 4 and
    // z = 1 / 4. The sizes are the box's 8, 4 and 2 divided by the scale of 4, and stay in the
    // order of the output axes.
    const Region r = writer.clipRegion();
    EXPECT_NEAR(r.center.x, 0.5, 1e-12);
    EXPECT_NEAR(r.center.y, -1.0, 1e-12);
    EXPECT_NEAR(r.center.z, 0.25, 1e-12);
    EXPECT_NEAR(r.size.x, 2, 1e-12);
    EXPECT_NEAR(r.size.y, 1, 1e-12);
    EXPECT_NEAR(r.size.z, 0.5, 1e-12);
    // The region's axes are the output axes turned back: output x runs along internal -y.
    EXPECT_NEAR(r.rotation(1, 0), -1, 1e-12);
    EXPECT_NEAR(r.rotation(0, 1), 1, 1e-12);
    // Every internal point the tile holds is inside the region and maps into the box.
    for (const vector3d& p : {vector3d(0.1, -0.1, 0.1), vector3d(0.9, -1.9, 0.4)}) {
        EXPECT_TRUE(r.contains(p));
        const vector3d q = writer.worldTransform.toWorld(p);
        EXPECT_TRUE(q.x >= 100 && q.x <= 108 && q.y >= 0 && q.y <= 4);
    }
    // Internal x = 1.1 becomes output y = 4.4, beyond the box's upper limit of 4.
    EXPECT_FALSE(r.contains({1.1, -1, 0.2}));
}

TEST(PointsWriter, OctreeWritersTakeNoTiePointCloud) {
    // The process id keeps test runs at the same time apart, since this test works outside the
    // temporary folder fixture. The check for existence at the end needs a name nobody else
    // creates.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("lumak_points_writer_" + std::to_string(::getpid()) + ".oc3"))
                                 .string();
    PointCloud tiePoints;
    PointsWriterOC3 oc3;
    PointsWriterOCT oct;
    EXPECT_EQ(oc3.capabilities(), PointsWriter::Binary | PointsWriter::Colors | PointsWriter::Normals);
    EXPECT_FALSE(oc3.writePointCloud(tiePoints, path, nullptr));
    EXPECT_FALSE(oct.writePointCloud(tiePoints, path, nullptr));
    EXPECT_FALSE(PointsWriter().writePointCloud(tiePoints, path, nullptr));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(oc3.writeReserved());
}

}  // namespace
