// Selection tools of the mesh model.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"

namespace {

using mesh_test::face;
using mesh_test::vertex;

// A window matrix that keeps x and y as window pixels and z as the depth.
matrix4d identityWindow() {
    matrix4d m;
    m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = 1;
    return m;
}

// One small triangle per vertex of interest: triangle i has its first corner at points[i] and
// the other two far away (and behind), so only the first corner can be inside a shape.
std::shared_ptr<MeshModel> probes(const std::vector<vector3f>& points) {
    const auto model = MeshModel::create();
    for (const vector3f& p : points) {
        const int32_t base = static_cast<int32_t>(model->mesh().vertices.size());
        model->mesh().vertices.push_back(vertex(p.x, p.y, p.z));
        model->mesh().vertices.push_back(vertex(1000, 1000, 5));
        model->mesh().vertices.push_back(vertex(1001, 1000, 5));
        model->mesh().faces.push_back(face(base, base + 1, base + 2, 8));
    }
    return model;
}

std::vector<int> selected(const MeshModel& model) {
    std::vector<int> out;
    for (const MeshFace& f : model.mesh().faces)
        out.push_back(f.flags & kFaceSelected);
    return out;
}

struct SelCounter {
    int count = 0;
    sigslot::connection c = MeshModel::selChanged.connect([this](MeshModel*) { ++count; });
    ~SelCounter() { c.disconnect(); }
};

TEST(MeshSelection, RectangleEdgesAndDirection) {
    // Left edge, bottom edge (inside); right edge, top edge (outside); inside; depth -1 and 1
    // (tested), and beyond the depth range.
    const auto model = probes({{10, 30, 0},
                               {15, 20, 0},
                               {30, 30, 0},
                               {15, 40, 0},
                               {20, 30, 0},
                               {20, 30, -1},
                               {20, 30, 1},
                               {20, 30, 1.0001f},
                               {20, 30, -1.0001f}});
    const std::vector<int> want{1, 1, 0, 0, 1, 1, 1, 0, 0};
    model->selectRectangle(identityWindow(), 10, 20, 30, 40, 0);
    EXPECT_EQ(selected(*model), want);
    EXPECT_EQ(model->selectedFaceCount(), 5u);
    model->selectRectangle(identityWindow(), 30, 40, 10, 20, 0);  // dragged the other way
    EXPECT_EQ(selected(*model), want);
    model->selectRectangle(identityWindow(), 10, 40, 30, 20, 0);
    EXPECT_EQ(selected(*model), want);
    EXPECT_EQ(model->mesh().faces[0].flags, 8 | kFaceSelected);  // other bits stay
}

TEST(MeshSelection, CircleHoldsPointsStrictlyInside) {
    const auto model = probes({{13, 4, 0}, {12.9f, 4, 0}, {10, 7, 0.5f}, {10, 4, 0}});
    model->selectCircle(identityWindow(), 10, 4, 3, 1);
    EXPECT_EQ(selected(*model), (std::vector<int>{0, 1, 0, 1}));
}

TEST(MeshSelection, ModesReplaceAddAndSubtract) {
    const auto model = probes({{1, 1, 0}, {5, 5, 0}, {9, 9, 0}});
    SelCounter sel;
    model->selectRectangle(identityWindow(), 0, 0, 6, 6, 0);
    EXPECT_EQ(sel.count, 2);  // the clear, then the recount
    model->selectRectangle(identityWindow(), 8, 8, 10, 10, 1);
    EXPECT_EQ(selected(*model), (std::vector<int>{1, 1, 1}));
    model->selectRectangle(identityWindow(), 4, 4, 10, 10, -1);
    EXPECT_EQ(selected(*model), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(sel.count, 4);
}

TEST(MeshSelection, ClickPicksTheNearestFaceUnderThePoint) {
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(0, 0, 0.6f), vertex(10, 0, 0.6f), vertex(0, 10, 0.6f),
                              vertex(0, 0, 0.3f), vertex(10, 0, 0.3f), vertex(0, 10, 0.3f)};
    model->mesh().faces = {face(0, 1, 2), face(3, 4, 5)};
    model->selectAtPoint(identityWindow(), 2, 2, 0);
    EXPECT_EQ(selected(*model), (std::vector<int>{0, 1}));
    // A zero-size rectangle is a click too; -1 removes the picked face only.
    model->mesh().faces[0].flags = kFaceSelected;
    model->selectRectangle(identityWindow(), 2, 2, 2, 2, -1);
    EXPECT_EQ(selected(*model), (std::vector<int>{1, 0}));

    SelCounter sel;
    model->selectAtPoint(identityWindow(), 50, 50, 0);  // beside the model
    EXPECT_EQ(selected(*model), (std::vector<int>{0, 0}));
    EXPECT_EQ(sel.count, 2);
}

TEST(MeshSelection, WindowMatrixMapsThroughTheView) {
    // A scaled and shifted window: x' = 2x + 100, y' = 2y + 50; a click inverts it.
    matrix4d w = identityWindow();
    w(0, 0) = w(1, 1) = 2;
    w(0, 3) = 100;
    w(1, 3) = 50;
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(0, 0, 0.5f), vertex(10, 0, 0.5f), vertex(0, 10, 0.5f)};
    model->mesh().faces = {face(0, 1, 2)};
    model->selectAtPoint(w, 104, 54, 0);
    EXPECT_EQ(model->selectedFaceCount(), 1u);
    model->selectAtPoint(w, 90, 54, 0);
    EXPECT_EQ(model->selectedFaceCount(), 0u);
}

TEST(MeshSelection, FreeformMaskAndItsEarlyEnd) {
    image<unsigned char> mask(4, 3, 1);
    std::fill(mask.data, mask.data + 12, 0);
    mask.data[1 * 4 + 2] = 255;  // pixel (2, 1)
    const auto model = probes({{2.5f, 1.9f, 0}, {1.5f, 1.5f, 0}, {4, 3, 0}, {2.5f, 1.5f, 2}});
    model->selectFreeform(identityWindow(), &mask, 0);
    EXPECT_EQ(selected(*model), (std::vector<int>{1, 0, 0, 0}));

    SelCounter sel;
    model->selectFreeform(identityWindow(), nullptr, 0);
    EXPECT_EQ(sel.count, 1);  // the clear, and no recount
    EXPECT_EQ(model->selectedFaceCount(), 0u);
}

TEST(MeshSelection, GrowShrinkAndInvert) {
    // A fan of five triangles around vertex 0 plus a separate triangle.
    const auto model = MeshModel::create();
    for (int i = 0; i < 6; ++i)
        model->mesh().vertices.push_back(vertex(std::cos(i * 1.0f), std::sin(i * 1.0f), 0));
    model->mesh().vertices.push_back(vertex(0, 0, 0));
    for (int i = 0; i < 3; ++i)
        model->mesh().vertices.push_back(vertex(10.0f + i, 10, 0));
    for (int i = 0; i < 5; ++i)
        model->mesh().faces.push_back(face(6, i, i + 1));
    model->mesh().faces.push_back(face(7, 8, 9));
    model->mesh().faces[0].flags = kFaceSelected;

    SelCounter sel;
    EXPECT_TRUE(model->growSelection(0));
    EXPECT_EQ(sel.count, 1);
    EXPECT_EQ(model->selectedFaceCount(), 1u);
    ASSERT_TRUE(model->growSelection(1));  // every face sharing a vertex: the whole fan
    EXPECT_EQ(selected(*model), (std::vector<int>{1, 1, 1, 1, 1, 0}));
    ASSERT_TRUE(model->shrinkSelection(1));  // no unselected face touches the fan
    EXPECT_EQ(selected(*model), (std::vector<int>{1, 1, 1, 1, 1, 0}));
    model->mesh().faces[4].flags = 0;
    ASSERT_TRUE(model->shrinkSelection(1));  // all share vertex 6 with the unselected face 4
    EXPECT_EQ(model->selectedFaceCount(), 0u);
    model->invertSelection();
    EXPECT_EQ(model->selectedFaceCount(), 6u);

    const auto empty = MeshModel::create();
    SelCounter none;
    EXPECT_FALSE(empty->growSelection(1));
    EXPECT_FALSE(empty->shrinkSelection(1));
    empty->invertSelection();
    EXPECT_EQ(none.count, 0);
}

}  // namespace
