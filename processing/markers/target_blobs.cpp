/*
 * Turns a photo into a two-tone image, splits it into connected regions, and keeps the dark ones
 * whose moments look like a filled, not too elongated ellipse. binarizePhoto feeds
 * findCandidateRegions, and each surviving region's ellipse then steers resamplePolar over the
 * same binary image. Both regionStats and labelRegions build on labelRuns, so a region's index in
 * the statistics equals its pixels' label. Nothing is shared between calls: results travel in
 * return values and output arguments.
 */
#include "processing/markers/target_blobs.h"

#include <algorithm>
#include <cmath>

#include "numerics/kernels/gradients.h"
#include "numerics/svd.h"

namespace {

// Channel 0 of the photo, complemented when inverted.
std::vector<unsigned char> intensity(const image<unsigned char>& photo, bool inverted) {
    const int w = static_cast<int>(photo.width), h = static_cast<int>(photo.height);
    // The copy is packed, so its stride is w whatever padding or channel count the photo has.
    std::vector<unsigned char> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    const std::size_t step = static_cast<std::size_t>(std::max(photo.channels, 1));
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = photo.row(static_cast<std::uint64_t>(y));
        unsigned char* dst = out.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const unsigned char v = src[static_cast<std::size_t>(x) * step];
            dst[x] = inverted ? static_cast<unsigned char>(255 - v) : v;
        }
    }
    return out;
}

}  // namespace

// The sides are tested before the product so that it cannot wrap: 2^32 x 2^32 would give 0 in 64
// bits and pass. With both sides in range, 46340 x 46340 = 2147395600 fits and 46341 x 46341 =
// 2147488281 does not.
bool fitsRegionLabels(std::uint64_t width, std::uint64_t height) {
    return width <= static_cast<std::uint64_t>(INT32_MAX) &&
           height <= static_cast<std::uint64_t>(INT32_MAX) &&
           width * height <= static_cast<std::uint64_t>(INT32_MAX);
}

BinaryImage binarizePhoto(const image<unsigned char>& photo, int window, int offset, bool inverted) {
    if (!fitsRegionLabels(photo.width, photo.height))
        return BinaryImage();
    const int w = static_cast<int>(photo.width), h = static_cast<int>(photo.height);
    BinaryImage binary(w, h, 255);
    // Unusable arguments return the all-light fill, in which no dark region can be found.
    if (w <= 0 || h <= 0 || photo.channels < 1 || window <= 0 || window % 2 == 0)
        return binary;
    // A single plain channel is thresholded in place with the photo's own stride; other photos
    // first need the packed copy.
    if (photo.channels == 1 && !inverted) {
        adaptiveThresholdMean(photo.data, static_cast<std::ptrdiff_t>(photo.stride), binary.samples.data(), w,
                              w, h, window, offset);
        return binary;
    }
    const std::vector<unsigned char> source = intensity(photo, inverted);
    adaptiveThresholdMean(source.data(), w, binary.samples.data(), w, w, h, window, offset);
    return binary;
}

LabelledRuns labelRuns(const unsigned char* samples, std::ptrdiff_t stride, int width, int height) {
    LabelledRuns out;
    if (width <= 0 || height <= 0 ||
        !fitsRegionLabels(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return out;
    std::vector<ImageRun>& runs = out.runs;
    out.rowStart.resize(static_cast<std::size_t>(height) + 1);
    // Count the runs first: growing the array run by run would copy it over and over.
    std::size_t count = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = samples + y * stride;
        std::size_t changes = 1;
        for (int x = 1; x < width; ++x)
            changes += row[x] != row[x - 1];
        count += changes;
    }
    runs.reserve(count);
    // Until the labels are given, a run's label holds its parent in a union-find forest whose roots
    // are the first run of their set in raster order (every parent precedes its child): regions of
    // any size are joined without recursion or a work list.
    const auto parent = [&runs](std::int32_t i) -> std::int32_t& {
        return runs[static_cast<std::size_t>(i)].label;
    };
    // Each step points a run at its grandparent, which shortens the path for later lookups.
    // Parents never have a higher index than their children, so the walk ends at a root.
    const auto find = [&](std::int32_t i) {
        while (parent(i) != i) {
            const std::int32_t grand = parent(parent(i));
            parent(i) = grand;
            i = grand;
        }
        return i;
    };
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = samples + y * stride;
        const std::size_t first = runs.size();
        out.rowStart[static_cast<std::size_t>(y)] = static_cast<std::int32_t>(first);
        for (int x = 0; x < width;) {
            const int x0 = x;
            const unsigned char v = row[x];
            while (++x < width && row[x] == v) {
            }
            // A new run is its own parent, that is, a region of its own until it is joined to one
            // above.
            runs.push_back(ImageRun{x0, x, static_cast<std::int32_t>(runs.size()), v});
        }
        if (y == 0)
            continue;
        // Join the runs that share a column with an equal run of the row above.
        std::size_t i = static_cast<std::size_t>(out.rowStart[static_cast<std::size_t>(y - 1)]), j = first;
        const std::size_t end = runs.size();
        while (i < first && j < end) {
            const ImageRun a = runs[i], b = runs[j];
            if (a.value == b.value) {
                const std::int32_t ra = find(static_cast<std::int32_t>(i)),
                                   rb = find(static_cast<std::int32_t>(j));
                // The lower index becomes the root. This keeps parents ahead of their children,
                // which the final labelling pass depends on.
                if (ra < rb)
                    parent(rb) = ra;
                else if (rb < ra)
                    parent(ra) = rb;
            }
            // The run that ends first has met all its neighbours and is left behind; with equal
            // ends both are. Above [0,4) [4,9) and below [0,6) [6,9), the pairs visited are 0-0,
            // 1-0 and 1-1. Runs touching only at a corner are never paired, which makes the
            // regions 4-connected.
            if (a.x1 <= b.x1)
                ++i;
            if (b.x1 <= a.x1)
                ++j;
        }
    }
    // The closing entry lets the last row be read as rowStart[y] to rowStart[y + 1] like the
    // others.
    out.rowStart[static_cast<std::size_t>(height)] = static_cast<std::int32_t>(runs.size());
    // Labels in raster order of each region's first run. A parent precedes its child, so it holds
    // its label already when the child is reached.
    std::int32_t next = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::int32_t p = runs[i].label;
        // Roots take the next number and other runs copy their parent's, so the numbers have no
        // gaps: parents 0, 1, 0, 1, 4 become labels 0, 1, 0, 1, 2.
        runs[i].label = p == static_cast<std::int32_t>(i) ? next++ : runs[static_cast<std::size_t>(p)].label;
    }
    out.regionCount = next;
    return out;
}

int labelRegions(const unsigned char* samples, std::ptrdiff_t stride, int width, int height,
                 std::vector<std::int32_t>& labels) {
    const LabelledRuns runs = labelRuns(samples, stride, width, height);
    labels.assign(
        static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)), -1);
    for (int y = 0; y < height; ++y) {
        std::int32_t* row = labels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (std::int32_t r = runs.rowStart[static_cast<std::size_t>(y)];
             r < runs.rowStart[static_cast<std::size_t>(y) + 1]; ++r) {
            const ImageRun& run = runs.runs[static_cast<std::size_t>(r)];
            std::fill(row + run.x0, row + run.x1, run.label);
        }
    }
    return runs.regionCount;
}

int labelRegions(const BinaryImage& binary, std::vector<std::int32_t>& labels) {
    return labelRegions(binary.samples.data(), binary.width, binary.width, binary.height, labels);
}

// Needs the sums from regionStats. The candidate flag is only ever cleared here, so the caller
// sets it beforehand.
void fitCandidateEllipse(RegionStats& r, double minimumCount) {
    if (r.count <= 0) {
        r.candidate = false;
        return;
    }
    r.cx = r.sumX / r.count;
    r.cy = r.sumY / r.count;
    // Most regions of a textured photo are specks: spare them the decomposition.
    if (r.count < minimumCount) {
        r.candidate = false;
        return;
    }
    // Central moments come from the raw sums as mean of products minus product of means.
    const double sxy = r.sumXY / r.count - r.cx * r.cy;
    double c[4] = {r.sumX2 / r.count - r.cx * r.cx, sxy, sxy, r.sumY2 / r.count - r.cy * r.cy};
    double w[2], u[4], v[4], work[4];
    // The covariance matrix is symmetric with no negative eigenvalues beyond rounding, so its
    // singular values serve as the variances along the ellipse's axes.
    svdDecompose(c, 2, 2, 2, w, u, 2, v, 2, work);
    r.angle = std::atan2(u[1], u[0]);
    // A filled ellipse has variance a * a / 4 along its semi-axis a, so a variance of 100 gives a
    // = 20. The clamp keeps a rounding error below zero out of the square root.
    r.a = 2.0 * std::sqrt(std::max(w[0], 0.0));
    r.b = 2.0 * std::sqrt(std::max(w[1], 0.0));
    const double fill = M_PI * r.a * r.b / r.count;
    // The axis ratio is tested by multiplication because b is 0 for a one-pixel-high row. A 50 x
    // 20 rectangle passes the fill test at about 1.05 but fails here: a = 28.9 exceeds 2 * 11.5.
    if (fill < 0.9 || fill > 1.1 || r.a < 0.5 * r.b || r.a > 2.0 * r.b)
        r.candidate = false;
}

std::vector<RegionStats> regionStats(const BinaryImage& binary) {
    const LabelledRuns runs = labelRuns(binary.samples.data(), binary.width, binary.width, binary.height);
    std::vector<RegionStats> regions(static_cast<std::size_t>(runs.regionCount));
    // Sums of integer indices, exact in doubles, so adding run by run gives the pixel-by-pixel sums.
    for (int y = 0; y < binary.height; ++y)
        for (std::int32_t i = runs.rowStart[static_cast<std::size_t>(y)];
             i < runs.rowStart[static_cast<std::size_t>(y) + 1]; ++i) {
            const ImageRun& run = runs.runs[static_cast<std::size_t>(i)];
            RegionStats& r = regions[static_cast<std::size_t>(run.label)];
            // A run at y = 3 over columns 2 to 4 gives sx = 9 and sxx = 29, and adds 3 to count, 9
            // to sumY and 27 to sumXY.
            std::int64_t sx = 0, sxx = 0;
            for (std::int64_t x = run.x0; x < run.x1; ++x) {
                sx += x;
                sxx += x * x;
            }
            const double n = run.x1 - run.x0, dy = y;
            r.count += n;
            r.sumY += n * dy;
            r.sumY2 += n * dy * dy;
            r.sumX += static_cast<double>(sx);
            r.sumX2 += static_cast<double>(sxx);
            r.sumXY += static_cast<double>(sx) * dy;
            r.minX = std::min(r.minX, run.x0);
            r.maxX = std::max(r.maxX, run.x1 - 1);
            r.minY = std::min(r.minY, y);
            r.maxY = std::max(r.maxY, y);
            // Runs of one region share their value, so each assignment repeats the same result.
            r.light = run.value != 0;
        }
    return regions;
}

std::vector<RegionStats> findCandidateRegions(const BinaryImage& binary, double minimumCount) {
    std::vector<RegionStats> regions = regionStats(binary);
    for (RegionStats& r : regions) {
        // Light regions skip the fit, so their centroid and axes stay 0.
        r.candidate = !r.light;
        if (r.candidate)
            fitCandidateEllipse(r, minimumCount);
    }
    return regions;
}

bool resamplePolar(const BinaryImage& binary, const RegionStats& candidate, int angles, double radiusSamples,
                   BinaryImage& polar) {
    // The negated comparison also rejects a NaN.
    if (angles <= 0 || !(radiusSamples > 0))
        return false;
    // A polar image of the right size is reused without clearing, since success overwrites every
    // sample.
    if (polar.width != angles || polar.height != kPolarRows)
        polar = BinaryImage(angles, kPolarRows, 0);
    double rho[kPolarRows];
    // Row radiusSamples lies on the ellipse itself: with 18, row 18 is the edge and row 99 is at
    // 5.5 semi-axes.
    for (int j = 0; j < kPolarRows; ++j)
        rho[j] = j / radiusSamples;
    const double ct = std::cos(candidate.angle), st = std::sin(candidate.angle);
    const unsigned char* samples = binary.samples.data();
    const std::size_t stride = static_cast<std::size_t>(binary.width);
    for (int k = 0; k < angles; ++k) {
        const double phi = 2.0 * M_PI * k / angles;
        const double ca = candidate.a * std::cos(phi), sb = candidate.b * std::sin(phi);
        for (int j = 0; j < kPolarRows; ++j) {
            const double x = candidate.cx + ct * (ca * rho[j]) + st * (sb * rho[j]);
            // The minus sign makes the walk counterclockwise although y points down: at angle 0, a
            // quarter turn lands on (cx, cy - b), above the centre.
            const double y = candidate.cy + st * (ca * rho[j]) - ct * (sb * rho[j]);
            // Checked before the conversion so that no value out of int's range is truncated.
            if (!(x > -1.0 && y > -1.0 && x < binary.width && y < binary.height))
                return false;
            const int ix = static_cast<int>(x), iy = static_cast<int>(y);
            // Interpolation reads the next column and row too, so a point exactly on the last
            // column is refused even though its weight there would be 0.
            if (ix + 1 >= binary.width || iy + 1 >= binary.height)
                return false;
            const double fx = x - ix, fy = y - iy;
            const unsigned char* p =
                samples + static_cast<std::size_t>(iy) * stride + static_cast<std::size_t>(ix);
            // A point halfway between a dark and a light pixel gives 127.5 and so counts as dark.
            const double v = (1 - fx) * (1 - fy) * p[0] + fx * (1 - fy) * p[1] + (1 - fx) * fy * p[stride] +
                             fx * fy * p[stride + 1];
            polar.samples[static_cast<std::size_t>(j) * static_cast<std::size_t>(angles) +
                          static_cast<std::size_t>(k)] = v > 128 ? 255 : 0;
        }
    }
    return true;
}
