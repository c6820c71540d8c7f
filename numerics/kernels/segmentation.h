// Segments of a photo cut by a watershed of its edge strength, selected whole by a colour-similarity
// fill (the wand) or one at a time (painting), and the outline of the selected ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numerics/kernels/contours.h"

namespace watershed_segments {

// E = the largest central difference of box means over the scales 1 to 4 (0..255), W x H bytes
// with row stride W. Photos of other than 1 or 3 channels give all zeros.
void computeEdgeStrength(const unsigned char* pixels, std::ptrdiff_t rowStride, int64_t width, int64_t height,
                         int32_t channels, std::vector<unsigned char>& edges);
// Labels every pixel with the basin its steepest descent reaches; each 4-connected region of zero
// strength is one basin. Returns the number of labels.
int64_t segmentWatershed(const std::vector<unsigned char>& edges, int64_t width, int64_t height,
                         std::vector<int32_t>& labels);
// Gives label to the 4-connected zero region of edges around (x, y) among unlabelled pixels.
void fillZeroPlateau(std::vector<int32_t>& labels, const std::vector<unsigned char>& edges, int64_t width,
                     int64_t height, int64_t x, int64_t y, int32_t label);
// Per pixel the largest absolute difference of a sample from the reference pixel's sample.
void colorDistance(const unsigned char* pixels, std::ptrdiff_t rowStride, int64_t width, int64_t height,
                   int32_t channels, const unsigned char* reference, std::vector<unsigned char>& distances);
// Marks (1) the 4-connected region around (x, y) whose distance is below the tolerance.
void floodFillBelow(const std::vector<unsigned char>& distances, int64_t width, int64_t height, int64_t x,
                    int64_t y, int32_t tolerance, std::vector<unsigned char>& fill);

}  // namespace watershed_segments

// The segmentation of one photo and the selection flags of its segments. The pixels stay the
// caller's and must outlive the object.
class SelTools {
public:
    SelTools() = default;

    // Segments the photo and clears the selection. Always true; throws std::bad_alloc when the
    // labels cannot be allocated.
    bool setImage(const unsigned char* pixels, std::ptrdiff_t rowStride, int64_t width, int64_t height,
                  int32_t channels);
    void reset();
    // Selects every segment reached by the region of colour within the tolerance of pixel (x, y).
    // False, changing nothing, for other than 1 or 3 channels or outside the photo.
    bool wand(int32_t x, int32_t y);
    // Selects or deselects the segment of pixel (x, y); false outside the photo.
    bool paint(int32_t x, int32_t y);
    bool erase(int32_t x, int32_t y);
    // The pixel-corner outlines of the selected segments, holes included.
    void getOutline(PolygonSet& out);

    void setTolerance(int32_t tolerance) { tolerance_ = tolerance; }
    int32_t tolerance() const { return tolerance_; }
    int64_t segmentCount() const { return segmentCount_; }
    const std::vector<int32_t>& labels() const { return labels_; }
    const std::vector<unsigned char>& selected() const { return selected_; }

private:
    bool setFlag(int32_t x, int32_t y, unsigned char flag);

    const unsigned char* pixels_ = nullptr;
    std::ptrdiff_t rowStride_ = 0;
    int64_t width_ = 0;
    int64_t height_ = 0;
    int32_t channels_ = 0;
    std::vector<int32_t> labels_;
    int64_t segmentCount_ = 0;
    std::vector<unsigned char> selected_;
    PolygonSet outline_;
    bool dirty_ = false;
    int32_t tolerance_ = 16;
};
