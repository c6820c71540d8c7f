// Disparity of a rectified pair by tiles of about 1024 pixels, each matched over a window widened
// by 32 pixels on every side, and by ranges of at most 256 disparities that overlap by 16.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <type_traits>
#include <vector>

#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "processing/dense/depth_device_context.h"
#include "processing/dense/invalid_disparity.h"
#include "processing/dense/stereo/stereo_matcher.h"
#include "processing/dense/stereo/stereo_ocl.h"

namespace {

// Turns an image pair into a disparity map and a cost map, either on the device engine or on the
// processors. Both routes fix the tiling and the disparity ranges first, then walk the tiles row
// by row: reset the window arrays, match each range into them and copy out the tile's core, so
// margins are matched more than once but stored once. The device receives one strip of rows at a
// time, while the processors prepare the whole pair before the first tile. The time and sample
// counters are raised after the last tile, so a run that stops before then leaves them as they
// were.
constexpr int kMargin = 32;

// Half-open bounds in image pixels: x1 and y1 lie one past the last column and row, so x1 - x0 is
// both the window's width and the row stride of its arrays.
struct Window {
    int x0, x1, y0, y1;
};

// The margin is cut off at the image border, so windows differ in size: 1600 columns in two tiles
// of 800 give 0 to 832 and 768 to 1600.
Window tileWindow(const DisparityTiling& t, int c, int r, int width, int height) {
    Window w;
    w.x0 = std::max(c * t.tileW - kMargin, 0);
    w.x1 = std::min(width, c * t.tileW - kMargin + t.tileW + 2 * kMargin);
    w.y0 = std::max(r * t.tileH - kMargin, 0);
    w.y1 = std::min(height, r * t.tileH - kMargin + t.tileH + 2 * kMargin);
    return w;
}

// Copies the tile's core from the window arrays (window columns wide) into the full maps.
void copyCore(const DisparityTiling& t, int c, int r, int width, int height, const Window& w,
              const std::vector<float>& windowDisparity, const std::vector<float>& windowCost,
              float* disparity, float* confidence) {
    // Tile sizes are rounded up, so the last core can be smaller: 4001 columns in 4 tiles give
    // 1001 each, and the last core runs from 3003 to 4001, 998 columns.
    const int cx0 = c * t.tileW, cx1 = std::min(width, (c + 1) * t.tileW);
    const int cy0 = r * t.tileH, cy1 = std::min(height, (r + 1) * t.tileH);
    const int stride = w.x1 - w.x0;
    for (int y = cy0; y < cy1; ++y) {
        // The core does not always start 32 values into a window row, since a window at the left
        // or top border has no margin there. In the second of two 800-wide tiles the stride is 832
        // and the offset 800 - 768 = 32; in the first the offset is 0.
        const size_t from = static_cast<size_t>(y - w.y0) * stride + (cx0 - w.x0);
        const size_t to = static_cast<size_t>(y) * width + cx0;
        std::copy_n(windowDisparity.begin() + static_cast<std::ptrdiff_t>(from), cx1 - cx0, disparity + to);
        std::copy_n(windowCost.begin() + static_cast<std::ptrdiff_t>(from), cx1 - cx0, confidence + to);
    }
}

// Shared by the processor route and the self-check. P1 and P2 come from the same settings that the
// device is given, and the rest is fixed here, so a change to a fixed value also shifts what the
// device is compared with.
StereoMatcherParams processorParams(const DepthMapSettings& s) {
    StereoMatcherParams p;
    p.costKind = 3;
    p.aggregationKind = 0;
    p.optimizerKind = 7;
    p.aggregationWidth = p.aggregationHeight = 15;
    p.volumeFilterSize = 1;
    p.censusSize = 7;
    p.maxCost = 255;
    p.P1 = s.p1;
    p.P2 = s.p2;
    p.pathCount = 16;
    p.leftRightCheck = 1;
    p.curvatureThreshold = 0;
    p.medianFilter = p.speckleFilter = p.holeFiller = 0;
    return p;
}

template <class T>
constexpr const char* sampleText() {
    return std::is_same<T, float>::value ? "32f" : "8u";
}

// These overloads let the templates below call one name for both sample types; the pointer type
// picks the 8-bit or the float entry.
bool prepare(StereoMatcher& matcher, const uint8_t* l, const uint8_t* r, int w, int h, int channels) {
    return matcher.prepare8u(l, r, 0, w, h, channels);
}
bool prepare(StereoMatcher& matcher, const float* l, const float* r, int w, int h, int channels) {
    return matcher.prepare32f(l, r, 0, w, h, channels);
}
bool upload(StereoOCL& engine, const uint8_t* l, const uint8_t* r, int w, int h, int channels) {
    return engine.setImages8u(l, r, w, h, channels);
}
bool upload(StereoOCL& engine, const float* l, const float* r, int w, int h, int channels) {
    return engine.setImages32f(l, r, w, h, channels);
}

// Tiles count in row-major order and are reported once finished, so the last one gives exactly
// 100; the division is in floating point, and the first of 3 tiles gives 33.3.
void reportTile(ProgressCallback* progress, const DisparityTiling& t, int c, int r) {
    if (progress)
        progress->progress(static_cast<double>((r * t.cols + c + 1) * 100) / (t.rows * t.cols));
}

}  // namespace

// Adding 512 rounds to the nearest number of tiles: 1535 pixels stay one tile, 1536 become two of
// 768. The lower bound of 1 keeps images under 512 pixels from dividing by zero.
DisparityTiling initialTiling(int width, int height) {
    DisparityTiling t;
    t.cols = std::max((width + 512) / 1024, 1);
    t.rows = std::max((height + 512) / 1024, 1);
    t.tileW = (width + t.cols - 1) / t.cols;
    t.tileH = (height + t.rows - 1) / t.rows;
    return t;
}

// Adds one column or row and derives the tile size again from the full image, so tiles shrink
// gradually instead of halving: 4 columns of 1000 become 5 of 800.
void splitTiling(DisparityTiling& t, int width, int height) {
    if (t.tileW > t.tileH)
        ++t.cols;
    else
        ++t.rows;
    t.tileW = (width + t.cols - 1) / t.cols;
    t.tileH = (height + t.rows - 1) / t.rows;
}

// Splits count disparities from first into (start, length) pairs; a count of zero or less gives
// none. With 300 from 0, the first range is 256 long but advances by 240, leaving 60 for a second
// range at 240.
std::vector<std::pair<int, int>> disparityRanges(int first, int count, bool onDevice) {
    std::vector<std::pair<int, int>> ranges;
    int start = first, remaining = count;
    while (remaining > 0) {
        int n;
        // Device lengths are rounded up to a multiple of 64, so the last range may run past the
        // requested end: those 60 become 64, reaching 304 instead of 300.
        if (onDevice)
            n = remaining <= 64 ? 64 : remaining <= 128 ? 128 : remaining <= 192 ? 192 : 256;
        else
            n = std::min(remaining, 256);
        ranges.emplace_back(start, n);
        // Happens only after a full 256, so each step still advances by 240 and the loop ends. The
        // last range keeps its whole length, which brings remaining to zero or below.
        if (n < remaining)
            n -= 16;
        start += n;
        remaining -= n;
    }
    return ranges;
}

template <class T>
bool DepthDeviceContext::disparityOnDevice(const T* left, const T* right, int width, int height, int channels,
                                           int first, int count, float* disparity, float* confidence,
                                           bool selfCheck, ProgressCallback* progress) {
    if (!engine)
        return false;
    StereoOCLParams params;
    params.P1 = settings.p1;
    params.P2 = settings.p2;
    engine->setParameters(params);
    const int bits = std::is_same<T, float>::value ? 32 : 8;
    DisparityTiling t = initialTiling(width, height);
    for (;;) {
        // Ends the search when splitting no longer helps. An image with a side under 32 pixels is
        // refused here at once, before the engine is asked.
        if (t.tileW < 32 || t.tileH < 32)
            return false;
        // Asks for the worst case: a window with all its margins and the longest range. The image
        // width is passed whole because strips are uploaded at full width, so more columns shrink
        // the window but not the strip.
        if (engine->fits(width, t.tileH + 2 * kMargin, channels, bits, t.tileW + 2 * kMargin,
                         t.tileH + 2 * kMargin, 256))
            break;
        splitTiling(t, width, height);
    }
    std::cout << "[GPU] estimating " << width << "x" << height << "x" << count << " disparity using "
              << t.tileW << "x" << t.tileH << "x" << sampleText<T>() << " tiles, offset " << first
              << std::endl;
    const auto start = std::chrono::steady_clock::now();
    const size_t windowSize = static_cast<size_t>(t.tileW + 2 * kMargin) * (t.tileH + 2 * kMargin);
    std::vector<float> windowDisparity(windowSize), windowCost(windowSize);
    const auto ranges = disparityRanges(first, count, true);
    uint64_t samples = 0;
    const size_t rowSamples = static_cast<size_t>(width) * channels;
    for (int r = 0; r < t.rows; ++r) {
        // Only the rows of this window are used, and they are the same for each column of tiles,
        // so one upload serves the whole row of tiles.
        const Window strip = tileWindow(t, 0, r, width, height);
        if (!upload(*engine, left + strip.y0 * rowSamples, right + strip.y0 * rowSamples, width,
                    strip.y1 - strip.y0, channels))
            return false;
        for (int c = 0; c < t.cols; ++c) {
            const Window w = tileWindow(t, c, r, width, height);
            const size_t n = static_cast<size_t>(w.x1 - w.x0) * (w.y1 - w.y0);
            // Reset once per tile and not between ranges, so each range is handed what the earlier
            // ones left. Without the reset, values of the previous tile would still be there.
            std::fill_n(windowDisparity.begin(), n, INVALID_DISPARITY);
            std::fill_n(windowCost.begin(), n, INVALID_DISPARITY);
            for (const auto& [d0, dn] : ranges) {
                // The row origin is 0 because the uploaded strip already starts at w.y0; the
                // column stays in image coordinates.
                if (!engine->compute(w.x0, 0, d0, w.x1 - w.x0, w.y1 - w.y0, dn, windowDisparity.data(),
                                     windowCost.data()))
                    return false;
                // Counts work done, not pixels delivered: margins, overlaps and rounded-up lengths
                // are included.
                samples += static_cast<uint64_t>(dn) * n;
            }
            copyCore(t, c, r, width, height, w, windowDisparity, windowCost, disparity, confidence);
            reportTile(progress, t, c, r);
        }
    }
    const double seconds = secondsSince(start);
    if (seconds > 0) {
        busySeconds += seconds;
        sampleCount += samples;
    }
    if (!selfCheck)
        return true;

    // Self-check: the same tiles and ranges on the processors.
    std::vector<float> cpuDisparity(static_cast<size_t>(width) * height), cpuCost(cpuDisparity.size());
    // Starts after the counters are updated, so the comparison does not weigh on the measured
    // speed. It sends no progress reports of its own.
    StereoMatcher matcher(processorParams(settings));
    for (int r = 0; r < t.rows; ++r) {
        const Window strip = tileWindow(t, 0, r, width, height);
        if (!prepare(matcher, left + strip.y0 * rowSamples, right + strip.y0 * rowSamples, width,
                     strip.y1 - strip.y0, channels))
            return false;
        for (int c = 0; c < t.cols; ++c) {
            const Window w = tileWindow(t, c, r, width, height);
            const size_t n = static_cast<size_t>(w.x1 - w.x0) * (w.y1 - w.y0);
            std::fill_n(windowDisparity.begin(), n, INVALID_DISPARITY);
            std::fill_n(windowCost.begin(), n, INVALID_DISPARITY);
            for (const auto& [d0, dn] : ranges)
                if (!matcher.run(w.x0, 0, d0, w.x1 - w.x0, w.y1 - w.y0, dn, windowDisparity.data(),
                                 windowCost.data()))
                    return false;
            copyCore(t, c, r, width, height, w, windowDisparity, windowCost, cpuDisparity.data(),
                     cpuCost.data());
        }
    }
    float dmax = 0, cmax = 0;
    for (size_t i = 0; i < cpuDisparity.size(); ++i) {
        dmax = std::max(dmax, std::abs(disparity[i] - cpuDisparity[i]));
        cmax = std::max(cmax, std::abs(confidence[i] - cpuCost[i]));
    }
    // A mismatch is only logged, and the call still returns true with the device's maps; false
    // comes from the matcher refusing to prepare or run.
    if (dmax < 0.5f && cmax < 0.5f)
        std::cout << "self-check: passed" << std::endl;
    else
        std::cout << "self-check: failed (disp: " << dmax << ", conf:" << cmax << ")" << std::endl;
    return true;
}

template <class T>
bool DepthDeviceContext::disparityOnProcessors(const T* left, const T* right, int width, int height,
                                               int channels, int first, int count, float* disparity,
                                               float* confidence, ProgressCallback* progress) {
    StereoMatcher matcher(processorParams(settings));
    const DisparityTiling t = initialTiling(width, height);
    std::cout << "[CPU] estimating " << width << "x" << height << "x" << count << " disparity using "
              << t.tileW << "x" << t.tileH << "x" << sampleText<T>() << " tiles, offset " << first
              << std::endl;
    const auto start = std::chrono::steady_clock::now();
    const size_t windowSize = static_cast<size_t>(t.tileW + 2 * kMargin) * (t.tileH + 2 * kMargin);
    std::vector<float> windowDisparity(windowSize), windowCost(windowSize);
    const auto ranges = disparityRanges(first, count, false);
    // A tile at the finest settings is seconds of one run, and the census of the whole pair before
    // it a second: the matcher reports inside both, where a cancel is heard.
    int tile = 0;
    // Declared outside the loops because the callback below captures it and tile by reference and
    // reads them while the matcher is working.
    size_t range = 0;
    if (progress)
        matcher.setHeard([&](double done) {
            // Example with two tiles and two ranges: halfway through the first range of the second
            // tile, tileDone is (0 + 0.5) / 2 = 0.25 and the report is 1.25 * 100 / 2 = 62.5.
            const double tileDone =
                ranges.empty() ? 0.0
                               : (static_cast<double>(range) + done) / static_cast<double>(ranges.size());
            progress->progress((tile + tileDone) * 100 / (t.rows * t.cols));
        });
    // Must follow setHeard, or the preparation could not report or be cancelled. An exception
    // thrown by progress leaves through here or through run, skipping the counters.
    if (!prepare(matcher, left, right, width, height, channels))
        return false;
    uint64_t samples = 0;
    for (int r = 0; r < t.rows; ++r)
        for (int c = 0; c < t.cols; ++c) {
            tile = r * t.cols + c;
            const Window w = tileWindow(t, c, r, width, height);
            const size_t n = static_cast<size_t>(w.x1 - w.x0) * (w.y1 - w.y0);
            std::fill_n(windowDisparity.begin(), n, INVALID_DISPARITY);
            std::fill_n(windowCost.begin(), n, INVALID_DISPARITY);
            for (range = 0; range < ranges.size(); ++range) {
                const auto [d0, dn] = ranges[range];
                // Unlike on the device, the row origin is w.y0, since the whole pair was prepared
                // at once.
                if (!matcher.run(w.x0, w.y0, d0, w.x1 - w.x0, w.y1 - w.y0, dn, windowDisparity.data(),
                                 windowCost.data()))
                    return false;
                samples += static_cast<uint64_t>(dn) * n;
            }
            copyCore(t, c, r, width, height, w, windowDisparity, windowCost, disparity, confidence);
            reportTile(progress, t, c, r);
        }
    const double seconds = secondsSince(start);
    if (seconds > 0) {
        busySeconds += seconds;
        sampleCount += samples;
    }
    return true;
}

// This and the three overloads after it only fix the sample type, which instantiates the templates
// above for uint8_t and float.
bool DepthDeviceContext::estimateDisparityGPU(const uint8_t* left, const uint8_t* right, int width,
                                              int height, int channels, int firstDisparity,
                                              int disparityCount, float* disparity, float* confidence,
                                              bool selfCheck, ProgressCallback* progress) {
    return disparityOnDevice(left, right, width, height, channels, firstDisparity, disparityCount, disparity,
                             confidence, selfCheck, progress);
}

bool DepthDeviceContext::estimateDisparityGPU(const float* left, const float* right, int width, int height,
                                              int channels, int firstDisparity, int disparityCount,
                                              float* disparity, float* confidence, bool selfCheck,
                                              ProgressCallback* progress) {
    return disparityOnDevice(left, right, width, height, channels, firstDisparity, disparityCount, disparity,
                             confidence, selfCheck, progress);
}

bool DepthDeviceContext::estimateDisparityCPU(const uint8_t* left, const uint8_t* right, int width,
                                              int height, int channels, int firstDisparity,
                                              int disparityCount, float* disparity, float* confidence,
                                              ProgressCallback* progress) {
    return disparityOnProcessors(left, right, width, height, channels, firstDisparity, disparityCount,
                                 disparity, confidence, progress);
}

bool DepthDeviceContext::estimateDisparityCPU(const float* left, const float* right, int width, int height,
                                              int channels, int firstDisparity, int disparityCount,
                                              float* disparity, float* confidence,
                                              ProgressCallback* progress) {
    return disparityOnProcessors(left, right, width, height, channels, firstDisparity, disparityCount,
                                 disparity, confidence, progress);
}
