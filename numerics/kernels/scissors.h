// Live-wire outlines on a photo: an edge cost map of the whole photo, built once, and the cheapest
// 8-connected pixel paths from one seed inside a window, searched again at every fixed point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numerics/kernels/contours.h"

namespace scissors {

// Direction cost of a link against an edge direction: entry c (0..254 an edge direction c·π/254,
// 255 none), column k (0 horizontal, 1 vertical, 2 along (-1, 1), 3 along (1, 1)); 0 along the
// edge, 254 across it, 255 in every column of row 255. Written by every Scissors construction.
const int32_t (&directionCosts())[256][4];

// Cost of the step from a pixel to its neighbour in direction d (0..7, see Scissors), from the two
// pixels' cost-map entries (strength, direction).
int32_t linkCost(const unsigned char* from, const unsigned char* to, int direction);

}  // namespace scissors

// A binary min-heap of (pixel index, cost) pairs with a fixed order of equal costs: a push moves
// up while strictly cheaper than its parent; a pop refills the hole choosing the last entry on a
// tie with a child and the left child on a tie with the right. Starts with room for 512 entries
// and doubles; an entry that finds no room is dropped.
class PixelHeap {
public:
    PixelHeap();
    void push(int32_t pixel, int32_t cost);
    // The pixel of the cheapest entry, -1 when empty.
    int32_t pop();
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }

private:
    struct Entry {
        int32_t pixel;
        int32_t cost;
    };
    std::vector<Entry> entries_;
    size_t count_ = 0;
};

class Scissors {
public:
    // Link directions in the order of the search, (dx, dy) with y down; 2, 3, 6 and 7 diagonal.
    static constexpr int kDx[8] = {1, 0, -1, 1, -1, 0, 1, -1};
    static constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

    Scissors();

    // Builds the cost map from 8-bit interleaved samples (row stride in bytes) and drops any path
    // search. Always true; throws std::bad_alloc when the images cannot be allocated.
    bool setImage(const unsigned char* data, std::ptrdiff_t rowStride, int32_t width, int32_t height,
                  int32_t channels);
    // Cheapest paths from the seed over the window [x0, x1] x [y0, y1], clipped to the photo.
    // False, keeping the previous search, when the clipped window is narrower or lower than 2
    // pixels or the seed lies outside it.
    bool computePaths(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t seedX, int32_t seedY);
    // The strongest edge pixel near (x, y) weighed by distance; (x, y) clamped to [0, W] x [0, H]
    // when no pixel of non-zero strength is within the radius, or the radius is at most 1.
    void snapToEdge(int32_t radius, int32_t x, int32_t y, int32_t& outX, int32_t& outY) const;
    // The pixels from the seed to (x, y), seed first; false without a search or outside its window.
    bool tracePath(int32_t x, int32_t y, std::vector<std::pair<int32_t, int32_t>>& out) const;
    bool pathPoints(int32_t x, int32_t y, std::vector<vector2<float>>& out) const;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // Per pixel, row by row: strength (255 the photo's strongest edge), direction code.
    const unsigned char* costMap() const { return costMap_.data(); }
    bool hasPaths() const { return !predecessors_.empty(); }

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<unsigned char> costMap_;
    int32_t windowX_ = 0;
    int32_t windowY_ = 0;
    int32_t windowWidth_ = 0;
    int32_t windowHeight_ = 0;
    std::vector<int32_t> predecessors_;
};
