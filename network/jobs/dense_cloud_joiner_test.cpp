/*
 * Builds small octree files, joins them with DenseCloudJoiner and compares the result with an
 * expectation computed apart from the joiner. Each input is described as a map from octant path to
 * points; writeOctree turns that map into a file and readByPath turns a file back into such a map,
 * so a whole joined tree is checked by comparing two maps. The fixture writes the inputs into a
 * temporary folder and counts its entries, which shows whether a failed join left something
 * behind. The joiners in the failure cases live in inner blocks because their cleanup happens in
 * the destructor.
 */
#include "network/jobs/dense_cloud_joiner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "document/temp_folder_test_util.h"
#include "foundation/progress.h"

namespace fs = std::filesystem;
using network::jobs::DenseCloudJoiner;

namespace {

// Points of one node as the four planes hold them.
struct Planes {
    // Positions, normals and colours take three entries a point and classes one: a node of 4
    // points holds 12, 12, 12 and 4.
    std::vector<std::uint8_t> positions;
    std::vector<std::int8_t> normals;
    std::vector<std::uint8_t> colours;
    std::vector<std::uint8_t> classes;

    bool operator==(const Planes& o) const {
        return positions == o.positions && normals == o.normals && colours == o.colours &&
               classes == o.classes;
    }
    // The order of the calls is the order of the points, which is how the tests express that
    // earlier inputs come first.
    void append(const Planes& o) {
        positions.insert(positions.end(), o.positions.begin(), o.positions.end());
        normals.insert(normals.end(), o.normals.begin(), o.normals.end());
        colours.insert(colours.end(), o.colours.begin(), o.colours.end());
        classes.insert(classes.end(), o.classes.begin(), o.classes.end());
    }
};

// Node contents by octant path ("" the root; each character an octant 0 to 7).
using PathPoints = std::map<std::string, Planes>;

// The same count and seed give the same points, while different seeds shift the values so that
// swapped or misplaced nodes show up. Seed 1, point 0 has the position bytes 37, 120 and 203.
Planes somePoints(int count, int seed) {
    Planes p;
    for (int i = 0; i < count; ++i) {
        for (int a = 0; a < 3; ++a) {
            p.positions.push_back(static_cast<std::uint8_t>((seed * 37 + i * 11 + a * 83) & 255));
            p.normals.push_back(static_cast<std::int8_t>((seed + i * 3 + a) % 127));
            p.colours.push_back(static_cast<std::uint8_t>((seed * 5 + i + a * 40) & 255));
        }
        p.classes.push_back(static_cast<std::uint8_t>((seed + i) % 7));
    }
    return p;
}

const vector3d kOrigin{-10.0, 4.0, 100.0};
const vector3d kExtent{16.0, 16.0, 16.0};

// Writes an octree file whose nodes (paths, parents before children) hold the given points.
void writeOctree(const std::string& file, const PathPoints& content) {
    DenseOctree octree;
    octree.origin = kOrigin;
    octree.rootExtent = kExtent;
    octree.storedDepth = 4;
    // A path's node number is its place in octree.nodes, given when the path is first met.
    std::map<std::string, std::int32_t> numbers;
    for (const auto& [path, points] : content) {
        (void)points;
        std::int32_t parent = -1;
        // Walks from the root (level 0, empty prefix) down to the path and creates the nodes not
        // met yet. A path listed without its ancestors therefore still gets them, as nodes without
        // points.
        for (std::size_t level = 0; level <= path.size(); ++level) {
            const std::string prefix = path.substr(0, level);
            auto it = numbers.find(prefix);
            if (it == numbers.end()) {
                const auto index = static_cast<std::int32_t>(octree.nodes.size());
                DenseOctreeNode node;
                node.parent = parent;
                octree.nodes.push_back(node);
                // The root has no parent to be entered in. For other nodes the last character of
                // the prefix is the octant, and so the child slot.
                if (parent >= 0)
                    octree.nodes[static_cast<std::size_t>(parent)].children[static_cast<int>(prefix.back())] =
                        index;
                it = numbers.emplace(prefix, index).first;
            }
            parent = it->second;
        }
    }
    // Any consistent numbering will do: the index is written in walk order.
    octree.offsets.assign(octree.nodes.size(), 0);
    octree.sizes.assign(octree.nodes.size(), 0);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(writeOc3Header(out));
    for (const auto& [path, index] : numbers) {
        const auto found = content.find(path);
        // An ancestor that exists only to connect the tree is written as an empty record, so that
        // it too has a position and a size.
        const Planes points = found == content.end() ? Planes() : found->second;
        // The stream position before and after the record gives the node's offset and size. They
        // are stored by node number, since the records follow path order.
        const auto start = static_cast<std::uint64_t>(out.tellp());
        ASSERT_TRUE(writeOc3Node(points.positions, points.normals, points.colours, points.classes, out));
        octree.offsets[static_cast<std::size_t>(index)] = start;
        octree.sizes[static_cast<std::size_t>(index)] =
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(out.tellp()) - start);
    }
    // The index comes last because it needs the offsets and sizes of the records already written.
    ASSERT_TRUE(writeOc3Octree(octree, out));
}

// Every node of a file by path, read through the cursor.
PathPoints readByPath(DenseOctree& octree) {
    PathPoints nodes;
    for (DenseOctreeCursor cursor(octree); cursor.isValid(); cursor.next()) {
        NodePoints points;
        EXPECT_TRUE(octree.readNode(cursor.node(), points));
        nodes[cursor.path()] = Planes{points.positions, points.normals, points.colours, points.classes};
    }
    // Only the file is let go; the index stays in memory, and the first test hands the same
    // octrees to join afterwards.
    octree.close();
    return nodes;
}

// Join thus gets inputs whose index is loaded but whose file is closed, and has to reopen each
// file to read a node.
std::shared_ptr<DenseOctree> openClosed(const std::string& file) {
    auto octree = std::make_shared<DenseOctree>();
    EXPECT_TRUE(octree->open(file)) << file;
    octree->close();
    return octree;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct RecordedProgress : ProgressCallback {
    std::vector<double> values;
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

class DenseCloudJoining : public TempFolderTest {
protected:
    std::vector<std::shared_ptr<DenseOctree>> inputs(const std::vector<PathPoints>& contents) {
        std::vector<std::shared_ptr<DenseOctree>> octrees;
        for (std::size_t i = 0; i < contents.size(); ++i) {
            // The names restart at points0.oc3 with each call, so a second call in one test
            // overwrites the files of the first.
            const std::string file = path("points" + std::to_string(i) + ".oc3");
            writeOctree(file, contents[i]);
            octrees.push_back(openClosed(file));
        }
        return octrees;
    }
    std::size_t filesInFolder() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
};

// Octants are stored as the characters 0 to 7, not as digits. p({0}) is a string of length one
// holding a zero character, different from the root's empty path, and a plain string literal would
// end at that zero.
std::string p(std::initializer_list<int> octants) {
    std::string path;
    for (int o : octants)
        path.push_back(static_cast<char>(o));
    return path;
}

}  // namespace

TEST_F(DenseCloudJoining, JoinedNodesAreTheInputsNodesAtEachPathInInputOrder) {
    const std::vector<PathPoints> contents = {
        // One input alone, then disjoint below the root, then one that overlaps both and
        // lacks nodes the others have.
        {{"", somePoints(3, 1)},
         {p({0}), somePoints(2, 2)},
         {p({0, 5}), somePoints(4, 3)},
         {p({0, 5, 7}), somePoints(1, 4)}},
        {{"", somePoints(2, 5)}, {p({6}), somePoints(5, 6)}, {p({6, 1}), somePoints(3, 7)}},
        {{"", somePoints(1, 8)}, {p({0}), somePoints(1, 9)}, {p({6, 2}), somePoints(2, 10)}},
    };
    const auto octrees = inputs(contents);
    matrix4d transform;
    // The off-diagonal values differ from one another (element 1 is 0.25, element 4 is 1.0), so a
    // transposed matrix would not compare equal.
    for (int i = 0; i < 16; ++i)
        transform[i] = i == 0 || i == 5 || i == 10 || i == 15 ? 2.0 : 0.25 * i;

    struct Case {
        const char* what;
        std::vector<std::size_t> used;
    };
    for (const Case& c : {Case{"one input reproduced", {0}}, Case{"disjoint trees", {0, 1}},
                          Case{"overlapping and missing nodes", {0, 1, 2}}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::shared_ptr<DenseOctree>> list;
        PathPoints expected;
        // Appending in list order makes expected the union of the paths, with shared nodes
        // concatenated. With all three inputs that is 7 nodes, and the root has 3 + 2 + 1 = 6
        // points.
        for (std::size_t i : c.used) {
            list.push_back(octrees[i]);
            list.push_back(nullptr);  // empty entries are skipped
            DenseOctree& octree = *octrees[i];
            for (const auto& [path, points] : readByPath(octree))
                expected[path].append(points);
        }
        const std::string out = path("joined.oc3");
        DenseCloudJoiner joiner;
        ASSERT_TRUE(joiner.open(out));
        joiner.setTransform(transform);
        RecordedProgress progress;
        ASSERT_TRUE(joiner.join(list, &progress));
        ASSERT_FALSE(progress.values.empty());
        EXPECT_EQ(progress.values.back(), 100.0);
        // Repeated values are fine, but the progress must not go backwards.
        EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));

        DenseOctree joined;
        ASSERT_TRUE(joined.open(out));
        EXPECT_EQ(joined.origin, kOrigin);
        EXPECT_EQ(joined.rootExtent, kExtent);
        EXPECT_EQ(std::memcmp(joined.transform.data(), transform.data(), sizeof(double) * 16), 0);
        EXPECT_EQ(joined.nodes.size(), expected.size());
        const PathPoints got = readByPath(joined);
        // Compares the paths, the four planes and the order of points within each node.
        EXPECT_TRUE(got == expected);

        // Bounds: the decoded positions of every point.
        box3d bounds = box3d::empty();
        for (DenseOctreeCursor cursor(joined); cursor.isValid(); cursor.next()) {
            NodePoints points;
            ASSERT_TRUE(joined.readNode(cursor.node(), points));
            for (std::size_t k = 0; k < points.classes.size(); ++k)
                for (int a = 0; a < 3; ++a) {
                    // A position byte counts cells from the node's minimum: with minimum 4.0 and
                    // cell size 0.5, byte 10 decodes to 9.0. The y value of point 2 is at index 3
                    // * 2 + 1 = 7.
                    const double v =
                        points.minimum[a] +
                        points.positions[3 * k + static_cast<std::size_t>(a)] * points.cellSize[a];
                    bounds.min[a] = std::min(bounds.min[a], v);
                    bounds.max[a] = std::max(bounds.max[a], v);
                }
        }
        joined.close();
        // The stored bounds must enclose the points themselves, not the root box.
        EXPECT_EQ(joined.bounds.min, bounds.min);
        EXPECT_EQ(joined.bounds.max, bounds.max);
    }
    // The disjoint case's root holds both roots' points, first input first.
    Planes roots = contents[0].at("");
    roots.append(contents[1].at(""));
    DenseCloudJoiner joiner;
    ASSERT_TRUE(joiner.open(path("two.oc3")));
    // Progress is optional, and no transform is set here.
    ASSERT_TRUE(joiner.join({octrees[0], octrees[1]}, nullptr));
    DenseOctree two;
    ASSERT_TRUE(two.open(path("two.oc3")));
    EXPECT_TRUE(readByPath(two).at("") == roots);
}

TEST_F(DenseCloudJoining, AFailedJoinLeavesTheEarlierCloudAndNoTemporaryFile) {
    const auto octrees = inputs({{{"", somePoints(3, 1)}, {p({2}), somePoints(2, 2)}}});
    const std::string target = path("points.oc3");
    // The stream is a temporary, so the text is flushed and closed before a joiner opens the
    // target. It is no octree, which shows that the old content need not be readable.
    std::ofstream(target) << "the earlier cloud";
    const std::size_t before = filesInFolder();

    {
        DenseCloudJoiner joiner;
        ASSERT_TRUE(joiner.open(target));
        // A list of empty entries counts as no input.
        EXPECT_FALSE(joiner.join({nullptr, nullptr}, nullptr));
    }
    EXPECT_EQ(fileText(target), "the earlier cloud");
    EXPECT_EQ(filesInFolder(), before);

    // An input whose file went away after its index was read.
    fs::remove(path("points0.oc3"));
    {
        DenseCloudJoiner joiner;
        ASSERT_TRUE(joiner.open(target));
        // The index is still in memory, so the failure comes from reading a node, after the
        // temporary file was opened.
        EXPECT_FALSE(joiner.join(octrees, nullptr));
    }
    EXPECT_EQ(fileText(target), "the earlier cloud");
    // One fewer, because the test itself removed points0.oc3.
    EXPECT_EQ(filesInFolder(), before - 1);

    // Inputs of another root box would join cells that do not match.
    const auto others = inputs({{{"", somePoints(1, 1)}}, {{"", somePoints(1, 2)}}});
    // Only the loaded index is changed, so the files stay readable and the differing root box is
    // what makes the join fail.
    others[1]->origin.x += 1;
    {
        DenseCloudJoiner joiner;
        ASSERT_TRUE(joiner.open(target));
        EXPECT_FALSE(joiner.join(others, nullptr));
    }
    EXPECT_EQ(fileText(target), "the earlier cloud");

    // A joiner that is never used leaves nothing behind either.
    const std::size_t now = filesInFolder();
    {
        DenseCloudJoiner joiner;
        ASSERT_TRUE(joiner.open(path("unused.oc3")));
    }
    EXPECT_EQ(filesInFolder(), now);
    EXPECT_FALSE(fs::exists(path("unused.oc3")));
}
