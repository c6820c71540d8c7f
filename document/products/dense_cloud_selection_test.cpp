#include "document/products/dense_cloud_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/view_projection.h"

namespace {

using Tree = std::vector<uint8_t>;

DenseCloudSelection selectionOf(const Tree& tree, int32_t depth = 10) {
    DenseCloudSelection s;
    s.depth = depth;
    s.tree = tree;
    return s;
}

TEST(DenseCloudSelection, TreeAlgebra) {
    const struct {
        const char* what;
        Tree a, b, unite, minus;
    } cases[] = {
        {"nothing and child 0", {}, {0x01, 0}, {0x01, 0}, {}},
        {"children 0 and 7", {0x01, 0}, {0x80, 0}, {0x81, 0, 0}, {0x01, 0}},
        {"all but child 2", {0}, {0x04, 0}, {0}, {0xFB, 0, 0, 0, 0, 0, 0, 0}},
        {"partly against partly", {0x01, 0x03, 0, 0}, {0x01, 0x02, 0}, {0x01, 0x03, 0, 0}, {0x01, 0x01, 0}},
        {"everything away", {0x01, 0}, {0}, {0}, {}},
        // Eight whole children make a whole node.
        {"completing a node", {0x7F, 0, 0, 0, 0, 0, 0, 0}, {0x80, 0}, {0}, {0x7F, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        DenseCloudSelection u = selectionOf(c.a);
        u.add(selectionOf(c.b));
        EXPECT_EQ(u.tree, c.unite) << c.what;
        DenseCloudSelection d = selectionOf(c.a);
        d.subtract(selectionOf(c.b));
        EXPECT_EQ(d.tree, c.minus) << c.what;
    }
    DenseCloudSelection s = selectionOf({0x01, 0x02, 0});
    s.invert();
    Tree inverted{0xFF, 0xFD};
    inverted.resize(16, 0);  // seven whole children of child 0, then of the root
    EXPECT_EQ(s.tree, inverted);
    s.invert();
    EXPECT_EQ(s.tree, (Tree{0x01, 0x02, 0}));
    DenseCloudSelection none = selectionOf({});
    none.invert();
    EXPECT_EQ(none.tree, Tree{0});
    none.invert();
    EXPECT_TRUE(none.tree.empty());
}

TEST(DenseCloudSelectionCursor, SeeksNodesAndToleratesDamagedTrees) {
    DenseCloudSelection s = selectionOf({0x82, 0x01, 0x01, 0, 0});
    DenseCloudSelectionCursor cursor(&s);
    EXPECT_EQ(cursor.seek(""), DenseCloudSelectionCursor::PartlySelected);
    EXPECT_EQ(cursor.seek("\1"), DenseCloudSelectionCursor::PartlySelected);
    EXPECT_EQ(cursor.seek("\7"), DenseCloudSelectionCursor::WhollySelected);
    EXPECT_EQ(cursor.seek(std::string("\7\3", 2)), DenseCloudSelectionCursor::WhollySelected);  // below a 0
    EXPECT_EQ(cursor.seek("\2"), DenseCloudSelectionCursor::NotCovered);
    EXPECT_EQ(cursor.seek(std::string("\1\1", 2)), DenseCloudSelectionCursor::NotCovered);
    EXPECT_EQ(DenseCloudSelectionCursor(nullptr).seek(""), DenseCloudSelectionCursor::NotCovered);
    // Masks promising more than the tree holds end at its end instead of reading past it.
    DenseCloudSelection damaged = selectionOf({0xFF, 0x01});
    DenseCloudSelectionCursor broken(&damaged);
    for (int k = 0; k < 8; ++k)
        broken.seek(std::string(1, static_cast<char>(k)));
    EXPECT_EQ(broken.seek(std::string("\0\0", 2)), DenseCloudSelectionCursor::NotCovered);
}

// A depth-2 cloud (cell 1, root 512): leaves 0 and 7 with two points each, and a root point.
std::shared_ptr<DenseCloud> twoLeaves() {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 2);
    const auto point = [](uint8_t x, uint8_t y) {
        DensePoint p;
        p.x = x;
        p.y = y;
        p.z = 10;
        p.classByte = 1;
        return p;
    };
    cloud->points() = {point(5, 5), point(10, 10), point(200, 10), point(0, 0), point(100, 100)};
    cloud->insertNode("", 0, 1);                    // at (10, 10, 20): spacing 2
    cloud->insertNode(std::string(1, '\0'), 1, 2);  // (10, 10), (200, 10)
    cloud->insertNode(std::string(1, '\7'), 3, 2);  // (256, 256), (356, 356)
    cloud->updatePointCount();
    return cloud;
}

// x and y as window pixels, z as depth scaled into -1..1.
matrix4d flatWindow() {
    matrix4d m;
    m(0, 0) = m(1, 1) = m(3, 3) = 1;
    m(2, 2) = 1.0 / 1000;
    return m;
}

std::vector<uint8_t> classBytes(const DenseCloud& cloud) {
    std::vector<uint8_t> out;
    for (const DensePoint& p : cloud.points())
        out.push_back(p.classByte);
    return out;
}

TEST(DenseCloudSelector, ShapesSelectTheirPointsAtEveryLevel) {
    const auto cloud = twoLeaves();
    // A rectangle around (10, 10): the root point and the first point of leaf 0.
    DenseCloudSelection s;
    DenseCloudSelection::RectangularSelector(5, 5, 15, 15).fill(s, *cloud, flatWindow());
    EXPECT_EQ(s.depth, 10);
    cloud->setSelection(std::make_shared<DenseCloudSelection>(s));
    ASSERT_TRUE(cloud->removeSelectedPoints(-1));
    EXPECT_EQ(classBytes(*cloud), (std::vector<uint8_t>{0x81, 0x81, 1, 1, 1}));
    ASSERT_TRUE(cloud->undo());

    // A circle holding leaf 7's whole cube becomes a single 0 entry for it.
    DenseCloudSelection::CircularSelector(384, 384, 190).fill(s, *cloud, flatWindow());
    EXPECT_EQ(s.tree, (Tree{0x80, 0}));
    // The mask: one pixel at (200, 10).
    image<unsigned char> mask(512, 512, 1);
    std::fill(mask.data, mask.data + 512 * 512, 0);
    mask.data[10 * 512 + 200] = 255;
    DenseCloudSelection::MaskSelector(mask).fill(s, *cloud, flatWindow());
    cloud->setSelection(std::make_shared<DenseCloudSelection>(s));
    ASSERT_TRUE(cloud->cropSelectedPoints(-1));
    EXPECT_EQ(classBytes(*cloud), (std::vector<uint8_t>{0x81, 0x81, 1, 0x81, 0x81}));

    // Points beyond the depth range are never selected.
    matrix4d deep = flatWindow();
    deep(2, 3) = 5;
    DenseCloudSelection::RectangularSelector(0, 0, 512, 512).fill(s, *cloud, deep);
    EXPECT_TRUE(s.tree.empty());
}

TEST(DenseCloudSelector, ViewToolsCombineWithTheCurrentSelection) {
    const auto cloud = twoLeaves();
    const auto chunk = Chunk::create();
    ChunkTransform t;
    t.storedTranslation = {-100, -100, -40};  // the cloud drawn 100 pixels down and left
    t.translationSet = true;
    chunk->frameBase()->setTransform(t);
    const auto frame = Frame::create(chunk->frameBase(), 0);
    frame->setDenseCloud(cloud);
    ViewProjection view;
    view.width = view.height = 200;
    view.transform(0, 0) = view.transform(1, 1) = view.transform(2, 2) = view.transform(3, 3) = 1;
    view.left = view.bottom = -100;
    view.right = view.top = 100;
    view.near = 1;
    view.far = 100;
    view.perspective = false;
    // Window x, y = cloud x, y; eye z = cloud z - 40, visible from -1 to -100.
    cloud->selectRectangle(view, WindowPoint{5, 5}, WindowPoint{15, 15}, 0);
    cloud->selectCircle(view, WindowPoint{200, 10}, 1, 1);
    ASSERT_TRUE(cloud->assignClassToSelection(3, -1));
    EXPECT_EQ(classBytes(*cloud), (std::vector<uint8_t>{3, 3, 3, 1, 1}));
    image<unsigned char> mask(200, 200, 1);
    std::fill(mask.data, mask.data + 200 * 200, 0);
    mask.data[10 * 200 + 10] = 1;
    cloud->selectFreeform(view, mask, -1);
    ASSERT_TRUE(cloud->assignClassToSelection(4, -1));
    EXPECT_EQ(classBytes(*cloud)[2], 4);
    EXPECT_EQ(classBytes(*cloud)[1], 3);
}

}  // namespace
