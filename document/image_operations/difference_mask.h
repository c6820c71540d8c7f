// Masks of the pixels of a photo that differ from a background: a photo of the same scene without
// the object, or a uniform background colour. The result is an 8-bit one-channel image, 255 on the
// object and 0 on the background. The difference is median-filtered, cut into regions along its own
// edges (a watershed of its smoothed edge strength), each region kept or dropped whole by a
// majority vote against the tolerance, and small leftover islands and holes are removed.
#pragma once

#include <memory>
#include <vector>

#include "foundation/image.h"

// The mask of photo against a background image of the same size. null when either is null or their
// widths, heights or channel counts differ. tolerance is the per-pixel difference above which a
// pixel counts as different; fitColors first removes the most frequent difference of each channel
// (a global brightness or colour shift).
std::unique_ptr<image<unsigned char>> createDifferenceMask(const image<unsigned char>* photo,
                                                           const image<unsigned char>* background,
                                                           unsigned tolerance, bool fitColors);

// The mask of photo against a uniform colour, one byte per channel. null when photo is null or
// color does not hold one value per channel. fitColors first scales each channel by the most
// frequent ratio of photo to colour.
std::unique_ptr<image<unsigned char>> createDifferenceMaskFromColor(const image<unsigned char>* photo,
                                                                    const std::vector<unsigned char>& color,
                                                                    unsigned tolerance, bool fitColors);

// |trunc(photo - (background + o))| per sample, clamped to 255, where o is 0 or, with fitColors,
// each channel's most frequent difference photo - background refined to a fraction of a grey level
// by a parabola through the histogram's peak. Photo's size, channels and channel roles. null as
// createDifferenceMask.
std::unique_ptr<image<unsigned char>> differenceFromImage(const image<unsigned char>* photo,
                                                          const image<unsigned char>* background,
                                                          bool fitColors);

// |trunc(photo - color x g)| per sample, clamped to 255, where g is 1 or, with fitColors, each
// channel's most frequent ratio photo / color (from -1 to 3 in steps of 1/128, refined by a
// parabola); a channel whose colour is 0 keeps the photo's own values. null as
// createDifferenceMaskFromColor.
std::unique_ptr<image<unsigned char>> differenceFromColor(const image<unsigned char>* photo,
                                                          const std::vector<unsigned char>& color,
                                                          bool fitColors);

// The mask of a difference image: median filter, largest channel clipped to 2 x tolerance, edge
// strength, basins, vote, small regions removed. null for an empty pointer.
std::unique_ptr<image<unsigned char>> buildDifferenceMask(
    std::shared_ptr<const image<unsigned char>> difference, unsigned tolerance);

// Each sample the exact median of the nine samples of its channel in its 3 x 3 neighbourhood; the
// outermost rows and columns are copied, as is an image under three pixels wide or high. Same size
// and channels, no channel roles. Rows over OpenMP threads.
std::unique_ptr<image<unsigned char>> medianFilter3x3(const image<unsigned char>& img);

// One channel: min(limit, the largest channel of the pixel), clamped to [0, 255].
std::unique_ptr<image<unsigned char>> maxChannelClipped(const image<unsigned char>& img, int limit);

// Edge strength of a one- or three-channel image, one float channel: the largest over the scales
// d = 1 to 4 of the box-filtered ((2d + 1)^2, rounded mean) central differences |B(x, y + d) -
// B(x, y - d)| + |B(x + d, y) - B(x - d, y)| over 2d (integer division for one channel, the
// channels' sum over 6d in single precision for three), with coordinates clamped to the image;
// then smoothed by a Gaussian of sigma 2 (19 taps) and values below 0.1 set to 0. Rows over OpenMP
// threads. null for other channel counts.
std::unique_ptr<image<float>> edgeStrength(const image<unsigned char>& img);

// Region labels 0, 1, 2, ... of a watershed by steepest descent on a one-channel image: each
// 4-connected area of exact zeros is one region (labelled in row order of its first pixel); every
// other pixel drains, through its strictly lowest 4-neighbour (first in the order left, right, up,
// down on ties), into a zero area or a local minimum, which starts a region of its own. Linear
// in the pixel count; runs on the calling thread.
std::unique_ptr<image<int>> labelBasins(const image<float>& strength);

// 255 for the pixels of every region of which more than half the pixels have M > tolerance, 0 for
// the others. null when M and labels differ in size.
std::unique_ptr<image<unsigned char>> voteRegions(const image<unsigned char>& M, const image<int>& labels,
                                                  unsigned tolerance);

// In place: the boundaries of the non-zero areas and of their holes are traced, those shorter than
// a tenth (integer division) of the longest are dropped, and the mask is redrawn from the rest by
// the even-odd rule (255 inside): small islands become 0, small holes 255.
void keepLargeRegions(image<unsigned char>& mask);
