/*
 * Checks the octree on trees small enough to follow by hand, each built from a short list of child
 * masks. The cursor's boxes and paths are compared with those TileTree derives from the parent
 * links, and the naming tests pin the exact strings that tile files are found by.
 */
#include "exports/tiled_model/tile_tree.h"

#include <gtest/gtest.h>

namespace {

// The masks are taken by value because rebuildNodes clears their bits. A root edge of 8 keeps the
// boxes of the first levels at whole numbers, 4 and then 2. EXPECT is used since a fatal ASSERT
// needs a function returning void.
TileTree treeFromMasks(std::vector<uint8_t> masks) {
    TileTree tree;
    tree.origin = {0, 0, 0};
    tree.tileSize = {8, 8, 8};
    tree.levelCount = 8;
    tree.tileSizePixels = 256;
    EXPECT_TRUE(tree.rebuildNodes(masks));
    return tree;
}

TEST(TileTree, RebuildNodesAcceptsExactlyOneTree) {
    std::vector<uint8_t> masks = {0x03, 0x00, 0x00};
    TileTree tree;
    ASSERT_TRUE(tree.rebuildNodes(masks));
    ASSERT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.nodes[0].children[0], 1);
    EXPECT_EQ(tree.nodes[0].children[1], 2);
    EXPECT_EQ(tree.nodes[1].parent, 0);
    EXPECT_EQ(tree.nodes[2].parent, 0);
    EXPECT_EQ(tree.nodes[0].parent, -1);

    // The first list announces two children and supplies one; in the second, the root announces
    // none, so the next entry would be a second root.
    for (std::vector<uint8_t> bad : {std::vector<uint8_t>{0x03, 0x00}, std::vector<uint8_t>{0x00, 0x00}})
        EXPECT_FALSE(tree.rebuildNodes(bad));
    std::vector<uint8_t> none;
    // No masks describe an empty tree, which is accepted and also clears the nodes of the earlier
    // attempts.
    EXPECT_TRUE(tree.rebuildNodes(none));
    EXPECT_TRUE(tree.nodes.empty());
}

TEST(TileCursor, EmptyTreeGivesAnEndedCursor) {
    TileTree tree;
    TileCursor cursor(tree);
    EXPECT_FALSE(cursor.isValid());
    cursor.next();
    EXPECT_FALSE(cursor.isValid());
    EXPECT_TRUE(cursor.clippedBox().isEmpty());
    EXPECT_EQ(cursor.resolution()[2], 0.0);
    EXPECT_TRUE(cursor.meshFileNames().empty());
}

TEST(TileCursor, LoneChildFiveGetsItsOctant) {
    // 0x20 has only bit 5 set, and 5 is binary 101: upper half in x and z, lower half in y.
    const TileTree tree = treeFromMasks({0x20, 0x00});
    TileCursor cursor(tree);
    ASSERT_TRUE(cursor.isValid());
    EXPECT_EQ(cursor.node(), 0);
    EXPECT_EQ(cursor.path(), "");
    cursor.next();
    ASSERT_TRUE(cursor.isValid());
    EXPECT_EQ(cursor.node(), 1);
    EXPECT_EQ(cursor.childIndex(), 5);
    EXPECT_EQ(cursor.depth(), 1);
    EXPECT_EQ(cursor.parentNode(), 0);
    EXPECT_EQ(cursor.path(), std::string(1, '\5'));
    const box3d b = cursor.box();
    EXPECT_EQ(b.min.x, 4);
    EXPECT_EQ(b.max.x, 8);
    EXPECT_EQ(b.min.y, 0);
    EXPECT_EQ(b.max.y, 4);
    EXPECT_EQ(b.min.z, 4);
    EXPECT_EQ(b.max.z, 8);
    EXPECT_EQ(cursor.resolution()[2], 4.0 / 256);
    cursor.next();
    EXPECT_FALSE(cursor.isValid());
}

TEST(TileCursor, PreOrderSkipChildrenAndNodeBoxes) {
    // Root with children 1 and 6; child 1 has child 6, which has no children.
    const TileTree tree = treeFromMasks({0x42, 0x40, 0x00, 0x00});
    std::vector<int32_t> order;
    // The cursor halves boxes on the way down while nodeBox folds fractions on the way up. Exact
    // comparison works because halving 8 is exact in a double.
    for (TileCursor c(tree); c.isValid(); c.next()) {
        order.push_back(c.node());
        const box3d expected = tree.nodeBox(c.node());
        EXPECT_EQ(c.box().min.x, expected.min.x);
        EXPECT_EQ(c.box().max.z, expected.max.z);
        EXPECT_EQ(c.path(), tree.nodePath(c.node()));
    }
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3}));

    // Path 1, 6: x from 2/4 to 3/4, y and z from 1/4 to 2/4.
    const box3d b = tree.nodeBox(2);
    EXPECT_EQ(b.min.x, 4);
    EXPECT_EQ(b.max.x, 6);
    EXPECT_EQ(b.min.y, 2);
    EXPECT_EQ(b.max.y, 4);
    EXPECT_EQ(b.min.z, 2);
    EXPECT_EQ(b.max.z, 4);
    // A node number outside the tree falls back to the root's box.
    EXPECT_EQ(tree.nodeBox(-1).max.x, 8);

    TileCursor c(tree);
    c.next();  // node 1, which has a child
    c.skipChildren = true;
    // Skipping the children of node 1 passes over node 2 and lands on the root's other child, node
    // 3.
    c.next();
    EXPECT_EQ(c.node(), 3);
    EXPECT_FALSE(c.skipChildren);
}

TEST(TileTree, TileNamesAndMeshFileNames) {
    TileTree tree;
    tree.levelCount = 8;
    // Paths contain the value 0, so their lengths are passed explicitly; a plain literal would end
    // at the first zero.
    const struct {
        std::string path;
        const char* name;
    } cases[] = {
        {"", "a"},
        {std::string(1, '\0'), "b0"},
        {std::string("\0\1", 2), "c01/a"},
        {std::string("\0\1\2", 3), "c01/b2"},
        {std::string("\0\1\2\3\4\5\6", 7), "c01/f23456"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tree.tileName(c.path, 8), c.name);
    // Depth 3 leaves room for two digits in a single component, so the full name gets no trailing
    // /a as it does at depth 8.
    EXPECT_EQ(tree.tileName(std::string("\0\1", 2), 3), "c01");
    EXPECT_EQ(tree.tileName(std::string("\0\1\2\3\4", 5), 6), "f01234");
    EXPECT_EQ(tree.tileName("", 6), "a");
    // Grid position (1, 2, 0) of level 2: digits 2, 1.
    EXPECT_EQ(tree.tileNameAt(1, 2, 0, 2, 8), "c21/a");

    EXPECT_EQ(tree.meshFileNames(std::string("\0\1\2", 3), 3),
              (std::vector<std::string>{"c01/b2.ctm", "c01/b21.ctm", "c01/b22.ctm"}));
    // Code 6 has no entry in the extension table, which leaves the bare tile name.
    tree.meshFormat = 6;
    EXPECT_EQ(tree.meshFileNames("", 1), std::vector<std::string>{"a"});

    TileTree counted = treeFromMasks({0x00});
    // The cursor is valid here, so the empty list comes from the count of 0 alone.
    counted.counts = {0};
    TileCursor cursor(counted);
    EXPECT_TRUE(cursor.meshFileNames().empty());
}

}  // namespace
