#include "numerics/kernels/scissors.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A grey image, value lo left of column edge and hi from it on.
std::vector<unsigned char> stepImage(int w, int h, int edge, unsigned char lo, unsigned char hi) {
    std::vector<unsigned char> px(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y * w + x)] = x < edge ? lo : hi;
    return px;
}

TEST(ScissorsTables, DirectionCostsAndLinkCosts) {
    Scissors built;
    const auto& t = scissors::directionCosts();
    EXPECT_EQ(t[0][0], 0);
    EXPECT_EQ(t[0][1], 254);
    EXPECT_EQ(t[127][0], 254);
    EXPECT_EQ(t[127][1], 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(t[255][k], 255);

    const unsigned char flat[2] = {0, 255};
    const unsigned char edge[2] = {255, 127};  // a vertical edge
    struct Case {
        const unsigned char* from;
        const unsigned char* to;
        int direction;
        int cost;
    };
    const Case cases[] = {{flat, flat, 0, 195}, {flat, flat, 1, 195}, {flat, flat, 2, 255},
                          {flat, flat, 7, 255}, {edge, edge, 1, 0},   {edge, edge, 5, 0},
                          {edge, edge, 0, 50}};
    for (const Case& c : cases)
        EXPECT_EQ(scissors::linkCost(c.from, c.to, c.direction), c.cost) << "direction " << c.direction;
}

TEST(ScissorsTables, PixelHeapTieOrder) {
    // Equal costs: the last entry wins a tie against a child when refilling the root.
    PixelHeap equal;
    for (int p : {1, 2, 3, 4})
        equal.push(p, 5);
    std::vector<int> order;
    while (!equal.empty())
        order.push_back(equal.pop());
    EXPECT_EQ(order, (std::vector<int>{1, 4, 3, 2}));
    EXPECT_EQ(equal.pop(), -1);

    // The left child wins a tie against the right one.
    PixelHeap sides;
    sides.push(1, 1);
    sides.push(2, 5);
    sides.push(3, 5);
    sides.push(4, 9);
    order.clear();
    while (!sides.empty())
        order.push_back(sides.pop());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));

    // Growth past the initial room keeps every entry in cost order.
    PixelHeap many;
    for (int i = 0; i < 2000; ++i)
        many.push(i, (i * 7919) % 1000);
    int last = -1;
    for (int i = 0; i < 2000; ++i) {
        const int p = many.pop();
        const int cost = (p * 7919) % 1000;
        EXPECT_LE(last, cost);
        last = cost;
    }
}

TEST(ScissorsCostMap, StepEdgeStrengthDirectionAndBorder) {
    const int w = 40, h = 40;
    const auto px = stepImage(w, h, 20, 50, 200);
    Scissors s;
    ASSERT_TRUE(s.setImage(px.data(), w, w, h, 1));
    const unsigned char* m = s.costMap();
    for (int y = 1; y < h - 1; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* e = m + (y * w + x) * 2;
            if (x == 0 || x == w - 1) {
                EXPECT_EQ(e[0], 0);
                EXPECT_EQ(e[1], 255);
            } else if (x == 19 || x == 20) {
                EXPECT_EQ(e[0], 255) << x;
                EXPECT_EQ(e[1], 127) << x;
            } else {
                EXPECT_EQ(e[0], 0) << x;
                EXPECT_EQ(e[1], 255) << x;
            }
        }
    for (int x = 0; x < w; ++x)
        EXPECT_EQ(m[x * 2 + 1], 255);

    // Three channels: the strongest channel decides, the others are flat or weaker.
    std::vector<unsigned char> rgb(static_cast<size_t>(w * h * 3), 90);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgb[static_cast<size_t>((y * w + x) * 3 + 1)] = x < 20 ? 50 : 200;
            rgb[static_cast<size_t>((y * w + x) * 3 + 2)] = x < 20 ? 100 : 80;
        }
    Scissors colour;
    colour.setImage(rgb.data(), w * 3, w, h, 3);
    EXPECT_EQ(std::vector<unsigned char>(colour.costMap(), colour.costMap() + w * h * 2),
              std::vector<unsigned char>(m, m + w * h * 2));
}

TEST(ScissorsPaths, FollowTheEdgeAndRespectTheWindow) {
    const int w = 60, h = 60;
    const auto px = stepImage(w, h, 30, 40, 220);
    Scissors s;
    s.setImage(px.data(), w, w, h, 1);
    std::vector<std::pair<int32_t, int32_t>> path;
    EXPECT_FALSE(s.tracePath(29, 50, path));  // before any search

    ASSERT_TRUE(s.computePaths(29 - 500, 5 - 500, 29 + 500, 5 + 500, 29, 5));
    ASSERT_TRUE(s.tracePath(29, 50, path));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), std::make_pair(29, 5));
    EXPECT_EQ(path.back(), std::make_pair(29, 50));
    for (const auto& [x, y] : path)
        EXPECT_TRUE(x == 29 || x == 30) << x << "," << y;
    EXPECT_EQ(path.size(), 46u);

    std::vector<vector2<float>> points{{1, 1}};
    ASSERT_TRUE(s.pathPoints(29, 50, points));
    EXPECT_EQ(points.size(), path.size());
    EXPECT_EQ(points.front(), (vector2<float>{29, 5}));

    // A small window: outside it no path; a refused search keeps the old map.
    ASSERT_TRUE(s.computePaths(20, 0, 40, 20, 29, 5));
    EXPECT_FALSE(s.tracePath(29, 50, path));
    EXPECT_FALSE(s.computePaths(10, 10, 10, 30, 10, 12));  // one column wide
    EXPECT_FALSE(s.computePaths(0, 0, 20, 20, 25, 5));     // seed outside
    EXPECT_TRUE(s.tracePath(40, 20, path));

    // A corner seed: the window is clipped and the search still reaches every pixel.
    ASSERT_TRUE(s.computePaths(-500, -500, 500, 500, 0, 0));
    ASSERT_TRUE(s.tracePath(w - 1, h - 1, path));
    EXPECT_EQ(path.front(), std::make_pair(0, 0));
}

TEST(ScissorsPaths, SnapToTheStrongestNearbyEdge) {
    const int w = 60, h = 60;
    const auto px = stepImage(w, h, 30, 40, 220);
    Scissors s;
    s.setImage(px.data(), w, w, h, 1);
    struct Case {
        int radius, x, y, sx, sy;
    };
    const Case cases[] = {
        {10, 25, 20, 29, 20},  // edge within reach: nearest edge column, same row
        {10, 35, 20, 30, 20},  // from the right
        {10, 10, 20, 10, 20},  // flat around: unchanged
        {1, 28, 20, 28, 20},   // radius 1 never snaps
        {0, 28, 20, 28, 20},   // nor radius 0
        {10, -5, 70, 0, 60},   // clamped to [0, W] x [0, H], W and H included
    };
    for (const Case& c : cases) {
        int ox = -1, oy = -1;
        s.snapToEdge(c.radius, c.x, c.y, ox, oy);
        EXPECT_EQ(ox, c.sx) << c.radius << " " << c.x << "," << c.y;
        EXPECT_EQ(oy, c.sy) << c.radius << " " << c.x << "," << c.y;
    }
}

}  // namespace
