// The steps that coded and circle target detection share: binarising the photo against its local
// mean, labelling connected regions, their moments and ellipse fits, the shape tests that make a
// dark region a target candidate, and the polar resampling of a candidate's surroundings.
//
// Pixel convention: x is the column and y the row index, both from 0 at the top-left pixel, and an
// integer coordinate is a pixel's centre. The detectors add 0.5 to what they report, so that their
// points use the convention in which pixel i covers [i, i + 1).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/image.h"

// A one-channel 8-bit image, rows packed: the binarised photo (0 dark, 255 light) or a polar image
// (one column per angle, one row per radius step).
struct BinaryImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> samples;

    BinaryImage() = default;
    BinaryImage(int w, int h, unsigned char fill)
        : width(w), height(h), samples(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
    unsigned char at(int x, int y) const { return samples[static_cast<std::size_t>(y) * width + x]; }
    unsigned char& at(int x, int y) { return samples[static_cast<std::size_t>(y) * width + x]; }
};

// One labelled region: its moment sums, bounding box and tone, and in the photo stage its ellipse
// and whether it is still a target candidate.
struct RegionStats {
    double count = 0;
    double sumY = 0;
    double sumY2 = 0;
    double sumX = 0;
    double sumX2 = 0;
    double sumXY = 0;
    double cx = 0;  // centroid
    double cy = 0;
    double a = 0;  // semi-axes of the moment ellipse, a >= b
    double b = 0;
    double angle = 0;  // direction of the a axis, radians from the x axis towards y
    std::int32_t minX = INT_MAX;
    std::int32_t minY = INT_MAX;
    std::int32_t maxX = INT_MIN + 1;
    std::int32_t maxY = INT_MIN + 1;
    bool light = false;       // the region's samples are non-zero
    std::int32_t number = 0;  // marker number of a read coded target
    bool candidate = true;
};

// What distinguishes the two users of the candidate search.
struct CandidateConstants {
    int window;            // side of the local-mean box of the threshold (odd)
    int offset;            // threshold offset below the local mean
    double minimumCount;   // fewest pixels of a candidate
    double radiusSamples;  // polar rows per semi-axis
};
constexpr CandidateConstants kCodedTargetCandidates{75, 10, 50, 18};
constexpr CandidateConstants kCircleTargetCandidates{101, 10, 100, 85};

// Rows of every polar image.
constexpr int kPolarRows = 100;

// Whether an image of this size can be labelled: its pixels, and so its runs and regions, count
// within int32. The detectors find nothing in larger photos.
bool fitsRegionLabels(std::uint64_t width, std::uint64_t height);

// Binarises channel 0 of the photo: 255 where the sample is above the rounded mean of the window x
// window box around it less offset (rows and columns beyond the border repeat the border), else 0.
// With inverted set, samples are complemented (255 - v) first, so light targets turn dark. An even
// or non-positive window gives an all-light image. Photos smaller than the window are thresholded
// like larger ones. Empty (0 x 0) for a photo that does not fit region labels.
BinaryImage binarizePhoto(const image<unsigned char>& photo, int window, int offset, bool inverted);

// One run of equal samples in a row: columns x0 to x1 - 1, the samples' value and the label of
// its region.
struct ImageRun {
    std::int32_t x0;
    std::int32_t x1;
    std::int32_t label;
    unsigned char value;
};

// The runs of an image, row after row (those of row y from rowStart[y] to rowStart[y + 1] - 1),
// labelled as labelRegions labels their pixels.
struct LabelledRuns {
    std::vector<ImageRun> runs;
    std::vector<std::int32_t> rowStart;
    int regionCount = 0;
};
LabelledRuns labelRuns(const unsigned char* samples, std::ptrdiff_t stride, int width, int height);

// Labels the 4-connected regions of equal samples, light and dark alike, in raster order of their
// first pixel (0, 1, 2, ...): labels gets one entry per pixel, row after row. Returns the number of
// regions. Runs of a row are joined to the runs above them without recursion, so a region as
// large as the image is safe. stride counts bytes.
int labelRegions(const unsigned char* samples, std::ptrdiff_t stride, int width, int height,
                 std::vector<std::int32_t>& labels);
int labelRegions(const BinaryImage& binary, std::vector<std::int32_t>& labels);

// The moment sums, bounding box and light flag of every region of the image, indexed by label
// (labelRegions' numbering).
std::vector<RegionStats> regionStats(const BinaryImage& binary);

// Photo stage: the statistics of every region, with the candidate flag cleared on light regions,
// then the ellipse fit of each dark region and its shape tests (see fitCandidateEllipse).
std::vector<RegionStats> findCandidateRegions(const BinaryImage& binary, double minimumCount);

// Centroid, semi-axes (a = 2 sqrt of the larger covariance eigenvalue, so that a filled ellipse
// gives its own axes) and direction of the region's moment ellipse. Clears the candidate flag when
// the region has fewer than minimumCount pixels (leaving its ellipse unfitted), does not fill its
// ellipse (pi a b / count outside 0.9 to 1.1) or is too elongated (a / b outside 0.5 to 2).
void fitCandidateEllipse(RegionStats& region, double minimumCount);

// The angles x 100 polar image of a candidate: column k at angle 2 pi k / angles, row j at
// j / radiusSamples of the candidate's ellipse, walking counterclockwise as seen in the photo from
// the a axis. Each sample interpolates the binarised photo bilinearly and is 255 above 128, else 0.
// False, with polar unspecified, when a sample needs a pixel outside the photo (the candidate is
// too close to the border for its whole pattern).
bool resamplePolar(const BinaryImage& binary, const RegionStats& candidate, int angles, double radiusSamples,
                   BinaryImage& polar);
