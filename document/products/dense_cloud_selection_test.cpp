/*
 * Checks selection trees from three sides: set operations on hand-written byte streams, lookup of
 * octree paths in them, and shapes projected onto small clouds built here. Small clouds get exact
 * expected trees or class bytes, while random ones are compared point by point with a geometric
 * test written independently of the octree. The helpers feed each other: a cloud and a view give a
 * selection, and the forward iterator turns that into flags per leaf in octree pre-order. Class
 * bytes are read in point array order, so the order in which a helper stores its points is part of
 * the expected values.
 */
#include "document/products/dense_cloud_selection.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>

#include <algorithm>
#include <cmath>
#include <functional>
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

// Sets just the depth and the bytes, leaving origin and cell size at their defaults, so it suits
// tests of tree structure rather than of positions. The default depth 10 is that of a cloud of
// depth 2 plus the eight levels below its leaves.
DenseCloudSelection selectionOf(const Tree& tree, int32_t depth = 10) {
    DenseCloudSelection s;
    s.depth = depth;
    s.tree = tree;
    return s;
}

TEST(DenseCloudSelection, TreeAlgebra) {
    // In "partly against partly", a holds grandchildren 0 and 1 of child 0 (mask 0x03) and b holds
    // grandchild 1 (mask 0x02). The union is a again, and the difference clears bit 1, leaving
    // mask 0x01 with one 0 entry.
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
    // add and subtract change their object in place, so each operation starts from a fresh copy of
    // a.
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
    // Only grandchild 1 of child 0 was selected. In the complement child 0 is still partly
    // selected, so all eight root bits are set, and its own mask is 0xFF without bit 1, which is
    // 0xFD. Two masks and 7 + 7 whole entries make 16 bytes.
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
    // The root's bits 1 and 7 are set. Bytes 1 to 3 are the subtree of child 1, a chain down to a
    // whole node at path 1, 0, 0, and byte 4 is child 7. Finding child 7 therefore means stepping
    // over three bytes, not one.
    DenseCloudSelection s = selectionOf({0x82, 0x01, 0x01, 0, 0});
    DenseCloudSelectionCursor cursor(&s);
    EXPECT_EQ(cursor.seek(""), DenseCloudSelectionCursor::PartlySelected);
    EXPECT_EQ(cursor.seek("\1"), DenseCloudSelectionCursor::PartlySelected);
    EXPECT_EQ(cursor.seek("\7"), DenseCloudSelectionCursor::WhollySelected);
    EXPECT_EQ(cursor.seek(std::string("\7\3", 2)), DenseCloudSelectionCursor::WhollySelected);  // below a 0
    // This seek and the next go backwards in pre-order, which the cursor allows and the forward
    // iterator does not.
    EXPECT_EQ(cursor.seek("\2"), DenseCloudSelectionCursor::NotCovered);
    EXPECT_EQ(cursor.seek(std::string("\1\1", 2)), DenseCloudSelectionCursor::NotCovered);
    EXPECT_EQ(DenseCloudSelectionCursor(nullptr).seek(""), DenseCloudSelectionCursor::NotCovered);
    // Masks promising more than the tree holds end at its end instead of reading past it.
    DenseCloudSelection damaged = selectionOf({0xFF, 0x01});
    // The root mask promises eight children but one byte follows it, and that byte is itself a
    // mask whose child is absent.
    DenseCloudSelectionCursor broken(&damaged);
    for (int k = 0; k < 8; ++k)
        broken.seek(std::string(1, static_cast<char>(k)));
    // The explicit length keeps the zero bytes in the path; a plain literal would end at the first
    // one and name the root. Bit 0 of child 0's mask is set, but its entry would be at position 2,
    // the size of the tree.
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
    // The array order fixes the ranges given to insertNode below: index 0 is the root's, 1 and 2
    // are leaf 0's, 3 and 4 are leaf 7's. The root goes in first because inserting a node links it
    // to a parent that must already exist.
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
    // Cloud z runs from 0 to 512, so depth stays within 0 to 0.512 and the shape alone decides
    // what is selected.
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
    // Bit 0x80 marks a removed point and the class 1 below it is kept. The point at (200, 10),
    // index 2, lies outside the rectangle.
    EXPECT_EQ(classBytes(*cloud), (std::vector<uint8_t>{0x81, 0x81, 1, 1, 1}));
    // Brings both points back, so that the crop further down starts from five live points.
    ASSERT_TRUE(cloud->undo());

    // A circle holding leaf 7's whole cube becomes a single 0 entry for it.
    DenseCloudSelection::CircularSelector(384, 384, 190).fill(s, *cloud, flatWindow());
    // The corners of leaf 7's square are 128 * sqrt(2), about 181, from the centre, within the
    // radius of 190. The circle also reaches into leaf 0's square near (256, 256), but no point
    // lies there, so that leaf gets no entry.
    EXPECT_EQ(s.tree, (Tree{0x80, 0}));
    // The mask: one pixel at (200, 10).
    image<unsigned char> mask(512, 512, 1);
    std::fill(mask.data, mask.data + 512 * 512, 0);
    // Row 10, column 200, with rows counted from the bottom like window y.
    mask.data[10 * 512 + 200] = 255;
    DenseCloudSelection::MaskSelector(mask).fill(s, *cloud, flatWindow());
    cloud->setSelection(std::make_shared<DenseCloudSelection>(s));
    ASSERT_TRUE(cloud->cropSelectedPoints(-1));
    EXPECT_EQ(classBytes(*cloud), (std::vector<uint8_t>{0x81, 0x81, 1, 0x81, 0x81}));

    // Points beyond the depth range are never selected.
    matrix4d deep = flatWindow();
    // Depths become 5 to 5.512, past the limit of 1, so even a rectangle over the whole cloud
    // leaves an empty tree.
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
    // 200 units over 200 pixels give one pixel per unit: cloud x 10 is moved to -90, which is 10
    // pixels from the left edge at -100.
    view.left = view.bottom = -100;
    view.right = view.top = 100;
    view.near = 1;
    view.far = 100;
    view.perspective = false;
    // Window x, y = cloud x, y; eye z = cloud z - 40, visible from -1 to -100.
    cloud->selectRectangle(view, WindowPoint{5, 5}, WindowPoint{15, 15}, 0);
    // The last argument 1 joins the circle to the rectangle's selection, so the class change
    // reaches the first three points.
    cloud->selectCircle(view, WindowPoint{200, 10}, 1, 1);
    ASSERT_TRUE(cloud->assignClassToSelection(3, -1));
    EXPECT_EQ(classBytes(*cloud), (std::vector<uint8_t>{3, 3, 3, 1, 1}));
    image<unsigned char> mask(200, 200, 1);
    std::fill(mask.data, mask.data + 200 * 200, 0);
    mask.data[10 * 200 + 10] = 1;
    // With -1 the mask's pixel at (10, 10) is taken out of the selection, which leaves the point
    // at (200, 10) to receive class 4.
    cloud->selectFreeform(view, mask, -1);
    ASSERT_TRUE(cloud->assignClassToSelection(4, -1));
    EXPECT_EQ(classBytes(*cloud)[2], 4);
    EXPECT_EQ(classBytes(*cloud)[1], 3);
}

TEST(DenseCloudSelection, StreamAlgebraAndForwardSeek) {
    DenseCloudSelection s = selectionOf({});
    s.invert();
    EXPECT_EQ(s.tree, Tree{0});
    s.invert();
    EXPECT_TRUE(s.tree.empty());
    s = selectionOf({1, 0});
    s.invert();
    EXPECT_EQ(s.tree, (Tree{254, 0, 0, 0, 0, 0, 0, 0}));
    s.invert();
    EXPECT_EQ(s.tree, (Tree{1, 0}));
    s = selectionOf({0x0F, 0, 0, 0, 0});
    s.add(selectionOf({0xF0, 0, 0, 0, 0}));
    EXPECT_EQ(s.tree, Tree{0});
    // Nothing may remain as a mask without bits, because a 0 byte means a whole node; a node that
    // loses its last child has to vanish from its parent, up to the empty tree.
    s = selectionOf({0x12, 0x01, 0, 0});
    s.subtract(selectionOf({0}));
    EXPECT_TRUE(s.tree.empty());

    // 36 is 0x24, bits 2 and 5. Child 2 is selected, yet seeking it after child 5 fails because
    // the iterator has already passed it. The selection is a named object since the iterator keeps
    // a pointer to its tree.
    const DenseCloudSelection two = selectionOf({36, 0, 0});
    DenseCloudSelection::Iterator it(two);
    EXPECT_TRUE(it.seek("\5"));
    EXPECT_EQ(it.current(), 0);
    EXPECT_FALSE(it.seek("\2"));
    EXPECT_FALSE(DenseCloudSelection::Iterator(selectionOf({})).seek(""));
    // A mask promising more than the stream holds ends the walk instead of reading past it.
    const DenseCloudSelection damaged = selectionOf({0xFF, 0x01});
    DenseCloudSelection::Iterator cut(damaged);
    EXPECT_FALSE(cut.seek(std::string("\3\0", 2)));
    // current() is also 0 when the position is not valid, so a 0 means a whole node only after a
    // successful seek.
    EXPECT_EQ(cut.current(), 0);
}

// A depth-2 cloud (cell 1, root 512) with random points in its eight leaves; some removed, leaf 6
// removed whole.
std::shared_ptr<DenseCloud> randomLeaves(unsigned seed) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 2);
    std::mt19937 random(seed);
    std::vector<DensePoint> points;
    cloud->insertNode("", 0, 0);
    for (int k = 0; k < 8; ++k) {
        const uint64_t first = points.size();
        for (int i = 0; i < 300; ++i) {
            DensePoint p;
            // The comma operators fix the order of the three draws, so a seed gives the same cloud
            // on every run.
            p.x = uint8_t(random()), p.y = uint8_t(random()), p.z = uint8_t(random());
            p.classByte = (k == 6 || random() % 10 == 0) ? 0x81 : 1;
            points.push_back(p);
        }
        cloud->insertNode(std::string(1, char(k)), first, 300);
    }
    cloud->points() = points;
    cloud->updatePointCount();
    return cloud;
}

// Looking down -z from z = 600 onto x, y: 4 pixels per cell, shifted by half a pixel so that no
// cell edge meets a pixel edge.
ViewProjection topView() {
    ViewProjection view;
    view.width = view.height = 2048;
    view.transform(0, 0) = view.transform(1, 1) = view.transform(2, 2) = view.transform(3, 3) = 1;
    // Cloud z from 0 to 512 then lies 88 to 600 in front of the view, between near and far.
    view.transform(2, 3) = 600;
    view.left = view.bottom = -0.125;
    view.right = view.top = 511.875;
    view.near = 1;
    view.far = 1000;
    view.perspective = false;
    return view;
}

// Per leaf point, in octree pre-order, the selection's answer through the forward iterator.
std::vector<std::vector<bool>> selectedFlags(const DenseCloud& cloud, const DenseCloudSelection& selection) {
    std::vector<std::vector<bool>> out;
    // One forward iterator serves the whole walk because the cloud iterator also visits nodes in
    // pre-order.
    DenseCloudSelection::Iterator sit(selection);
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        const DenseNode& node = cloud.nodes()[size_t(it.node())];
        if (!node.isLeaf())
            continue;
        // A leaf without selected points still adds its row of false flags, so the index of a row
        // stays the leaf's rank in the walk.
        std::vector<bool> flags(node.count, false);
        if (sit.seek(it.path())) {
            if (sit.current() == 0)
                flags.assign(node.count, true);
            else
                DenseCloudSelection::leafPointFlags(cloud, it.node(), sit, flags);
        }
        out.push_back(flags);
    }
    return out;
}

TEST(DenseCloudSelection, ScreenShapesMatchAPerPointTest) {
    const ViewProjection view = topView();
    image<unsigned char> mask(2048, 2048, 1);
    // A checkerboard of blocks 32 pixels wide and 64 high: pixel (0, 0) is set, (32, 0) is clear
    // and (32, 64) is set again.
    for (uint64_t y = 0; y < 2048; ++y)
        for (uint64_t x = 0; x < 2048; ++x)
            mask.data[y * mask.stride + x] = (((x >> 5) ^ (y >> 6)) & 1) ? 0 : 255;
    // A cell's window square; whole cells inside the shape are selected, straddling ones not.
    const auto square = [](const vector3d& p, double& x0, double& y0) {
        x0 = 4 * p.x + 0.5;
        y0 = 4 * p.y + 0.5;
    };
    // The corners are given right-bottom and left-top, so the selection has to sort them itself.
    const WindowPoint ra{1500.2, 57.9}, rb{101.3, 1333.7};
    const WindowPoint centre{1030.7, 990.1};
    const double radius = 611.3;
    const std::function<bool(double, double)> inside[3] = {
        [&](double x0, double y0) {
            return x0 >= 101.3 && x0 + 4 <= 1500.2 && y0 >= 57.9 && y0 + 4 <= 1333.7;
        },
        [&](double x0, double y0) {
            for (int c = 0; c < 4; ++c) {
                const double dx = x0 + 4 * (c & 1) - centre.x, dy = y0 + 4 * (c >> 1) - centre.y;
                if (dx * dx + dy * dy > radius * radius)
                    return false;
            }
            return true;
        },
        [&](double x0, double y0) {
            // A cell at x = 10 spans 40.5 to 44.5 and touches the five pixels 40 to 44; one clear
            // pixel among those it touches rejects the cell.
            for (int64_t y = int64_t(std::floor(y0)); y < int64_t(std::ceil(y0 + 4)); ++y)
                for (int64_t x = int64_t(std::floor(x0)); x < int64_t(std::ceil(x0 + 4)); ++x)
                    if (x < 2048 && y < 2048 && mask.data[uint64_t(y) * mask.stride + uint64_t(x)] == 0)
                        return false;
            return true;
        },
    };
    for (unsigned seed : {1u, 2u}) {
        const auto cloud = randomLeaves(seed);
        for (int shape = 0; shape < 3; ++shape) {
            DenseCloudSelection s;
            if (shape == 0)
                s.selectRectangle(*cloud, view, ra, rb);
            else if (shape == 1)
                s.selectCircle(*cloud, view, centre, radius);
            else
                s.selectByMask(*cloud, view, mask);
            const auto flags = selectedFlags(*cloud, s);
            size_t leaf = 0, selected = 0, live = 0;
            for (DenseCloudIterator it(*cloud); it.valid(); it.next()) {
                if (!cloud->nodes()[size_t(it.node())].isLeaf())
                    continue;
                ASSERT_EQ(flags[leaf].size(), it.pointCount());
                for (uint64_t i = 0; i < it.pointCount(); ++i) {
                    // Removed points are left out of the comparison, since a cell holding nothing
                    // else need not appear in the tree.
                    if (it.points()[i].removed())
                        continue;
                    double x0, y0;
                    square(it.point(i), x0, y0);
                    EXPECT_EQ(flags[leaf][i], inside[shape](x0, y0))
                        << "shape " << shape << " leaf " << it.path().back() + 0 << " point " << i;
                    selected += flags[leaf][i];
                    ++live;
                }
                ++leaf;
            }
            // Guards against a comparison that agrees only because everything or nothing was
            // selected.
            EXPECT_GT(selected, 0u) << shape;
            EXPECT_LT(selected, live) << shape;
            // Leaf 6 holds removed points only: no cell of it is in the stream.
            DenseCloudSelection::Iterator sit(s);
            EXPECT_FALSE(sit.seek("\6")) << shape;
        }
    }
}

TEST(DenseCloudSelection, ScreenSelectionsAreTheSameAtAnyThreadCount) {
    const auto cloud = randomLeaves(7);
    const ViewProjection view = topView();
    // Asks for at least four threads, so the second run differs from the first even on a machine
    // with one core.
    const int threads = std::max(4, omp_get_max_threads());
    Tree streams[2];
    for (int run = 0; run < 2; ++run) {
        omp_set_num_threads(run == 0 ? 1 : threads);
        DenseCloudSelection s;
        s.selectCircle(*cloud, view, WindowPoint{1000, 1000}, 700);
        streams[run] = s.tree;
    }
    omp_set_num_threads(threads);
    EXPECT_FALSE(streams[0].empty());
    EXPECT_EQ(streams[0], streams[1]);
}

TEST(DenseCloudSelection, WholeAndDisjointRootsAndDamagedOctrees) {
    const auto cloud = randomLeaves(3);
    const ViewProjection view = topView();
    DenseCloudSelection s;
    // The cloud's window square runs from 0.5 to 2048.5, inside this rectangle, so the root is
    // taken whole, although leaf 6 holds only removed points.
    s.selectRectangle(*cloud, view, WindowPoint{-10, -10}, WindowPoint{2100, 2100});
    EXPECT_EQ(s.tree, Tree{0});
    s.selectRectangle(*cloud, view, WindowPoint{2100, 0}, WindowPoint{2200, 50});
    EXPECT_TRUE(s.tree.empty());
    // A mask smaller than the window selects nothing beyond it.
    image<unsigned char> small(100, 100, 1);
    std::fill(small.data, small.data + 100 * 100, 255);
    s.selectByMask(*cloud, view, small);
    const auto flags = selectedFlags(*cloud, s);
    for (size_t leaf = 0; leaf < flags.size(); ++leaf) {
        // Bits 0 and 1 of a child number are the upper x and y halves, so leaves 0 and 4 are the
        // two over the window's lower-left corner.
        if (leaf & 3) {  // leaves beside the mask's corner of the window, at any z
            EXPECT_EQ(std::count(flags[leaf].begin(), flags[leaf].end(), true), 0) << leaf;
        }
    }

    // Child links and point ranges outside the octree, and leaf indices outside it, are ignored.
    cloud->nodes()[0].children[3] = 1000;
    // Node 2 is leaf 1, whose 300 points would now run 290 past the end of the array.
    cloud->nodes()[2].first = cloud->points().size() - 10;
    s.selectRectangle(*cloud, view, WindowPoint{0, 0}, WindowPoint{1000.5, 1000.5});
    DenseCloudSelection::Iterator sit(s);
    EXPECT_TRUE(sit.seek("\0"));
    // Starts with one flag, so an empty result shows that the call cleared it.
    std::vector<bool> f{true};
    DenseCloudSelection::leafPointFlags(*cloud, 1000, sit, f);
    EXPECT_TRUE(f.empty());
    DenseCloudSelection::leafPointFlags(*cloud, 2, sit, f);
    EXPECT_TRUE(f.empty());
}

}  // namespace
