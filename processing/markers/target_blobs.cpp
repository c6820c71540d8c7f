#include "processing/markers/target_blobs.h"

#include <algorithm>
#include <cmath>

#include "numerics/kernels/gradients.h"
#include "numerics/svd.h"

namespace {

// Channel 0 of the photo, complemented when inverted, with pad samples of edge repetition on every
// side.
std::vector<unsigned char> paddedIntensity(const image<unsigned char>& photo, bool inverted, int pad) {
    const int w = static_cast<int>(photo.width), h = static_cast<int>(photo.height);
    const int pw = w + 2 * pad;
    std::vector<unsigned char> out(static_cast<std::size_t>(pw) * static_cast<std::size_t>(h + 2 * pad));
    const std::size_t step = static_cast<std::size_t>(std::max(photo.channels, 1));
    for (int y = 0; y < h + 2 * pad; ++y) {
        const unsigned char* src =
            photo.row(static_cast<std::uint64_t>(std::min(std::max(y - pad, 0), h - 1)));
        unsigned char* dst = out.data() + static_cast<std::size_t>(y) * pw;
        for (int x = 0; x < pw; ++x) {
            const unsigned char v =
                src[static_cast<std::size_t>(std::min(std::max(x - pad, 0), w - 1)) * step];
            dst[x] = inverted ? static_cast<unsigned char>(255 - v) : v;
        }
    }
    return out;
}

}  // namespace

BinaryImage binarizePhoto(const image<unsigned char>& photo, int window, int offset, bool inverted) {
    const int w = static_cast<int>(photo.width), h = static_cast<int>(photo.height);
    BinaryImage binary(w, h, 255);
    if (w <= 0 || h <= 0 || photo.channels < 1 || window <= 0 || window % 2 == 0)
        return binary;
    if (w >= window && h >= window && photo.channels == 1 && !inverted) {
        adaptiveThresholdMean(photo.data, static_cast<std::ptrdiff_t>(photo.stride), binary.samples.data(), w,
                              w, h, window, offset);
        return binary;
    }
    // The box mean copies images smaller than its window unchanged; padding them by half a window
    // of repeated edges gives every pixel its full window.
    const int pad = w >= window && h >= window ? 0 : window / 2;
    const std::vector<unsigned char> source = paddedIntensity(photo, inverted, pad);
    const int pw = w + 2 * pad, ph = h + 2 * pad;
    if (pad == 0) {
        adaptiveThresholdMean(source.data(), pw, binary.samples.data(), w, w, h, window, offset);
        return binary;
    }
    std::vector<unsigned char> padded(source.size());
    adaptiveThresholdMean(source.data(), pw, padded.data(), pw, pw, ph, window, offset);
    for (int y = 0; y < h; ++y)
        std::copy_n(padded.data() + static_cast<std::size_t>(y + pad) * pw + pad, w,
                    binary.samples.data() + static_cast<std::size_t>(y) * w);
    return binary;
}

int labelRegions(const unsigned char* samples, std::ptrdiff_t stride, int width, int height,
                 std::vector<std::int32_t>& labels) {
    if (width <= 0 || height <= 0) {
        labels.clear();
        return 0;
    }
    const std::size_t w = static_cast<std::size_t>(width);
    labels.assign(w * static_cast<std::size_t>(height), -1);
    struct Run {
        int y, x0, x1;  // columns x0 to x1 - 1
    };
    std::vector<Run> work;
    // Labels the pixel and the unlabelled pixels of value v to its right and left.
    const auto fillRun = [&](int x, int y, std::int32_t label, unsigned char v) {
        std::int32_t* l = labels.data() + static_cast<std::size_t>(y) * w;
        const unsigned char* row = samples + y * stride;
        l[x] = label;
        int x0 = x, x1 = x + 1;
        while (x1 < width && l[x1] == -1 && row[x1] == v)
            l[x1++] = label;
        while (x0 > 0 && l[x0 - 1] == -1 && row[x0 - 1] == v)
            l[--x0] = label;
        return Run{y, x0, x1};
    };
    std::int32_t next = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (labels[static_cast<std::size_t>(y) * w + x] != -1)
                continue;
            const std::int32_t label = next++;
            const unsigned char v = samples[y * stride + x];
            work.push_back(fillRun(x, y, label, v));
            while (!work.empty()) {
                const Run run = work.back();
                work.pop_back();
                for (int ny : {run.y - 1, run.y + 1}) {
                    if (ny < 0 || ny >= height)
                        continue;
                    const std::int32_t* l = labels.data() + static_cast<std::size_t>(ny) * w;
                    const unsigned char* row = samples + ny * stride;
                    for (int c = run.x0; c < run.x1; ++c) {
                        if (l[c] != -1 || row[c] != v)
                            continue;
                        const Run found = fillRun(c, ny, label, v);
                        work.push_back(found);
                        // Its pixels up to x1 are labelled now.
                        c = found.x1 - 1;
                    }
                }
            }
        }
    return next;
}

int labelRegions(const BinaryImage& binary, std::vector<std::int32_t>& labels) {
    return labelRegions(binary.samples.data(), binary.width, binary.width, binary.height, labels);
}

void fitCandidateEllipse(RegionStats& r, double minimumCount) {
    if (r.count <= 0) {
        r.candidate = false;
        return;
    }
    r.cx = r.sumX / r.count;
    r.cy = r.sumY / r.count;
    const double sxy = r.sumXY / r.count - r.cx * r.cy;
    double c[4] = {r.sumX2 / r.count - r.cx * r.cx, sxy, sxy, r.sumY2 / r.count - r.cy * r.cy};
    double w[2], u[4], v[4], work[4];
    svdDecompose(c, 2, 2, 2, w, u, 2, v, 2, work);
    r.angle = std::atan2(u[1], u[0]);
    r.a = 2.0 * std::sqrt(std::max(w[0], 0.0));
    r.b = 2.0 * std::sqrt(std::max(w[1], 0.0));
    const double fill = M_PI * r.a * r.b / r.count;
    if (r.count < minimumCount || fill < 0.9 || fill > 1.1 || r.a < 0.5 * r.b || r.a > 2.0 * r.b)
        r.candidate = false;
}

std::vector<RegionStats> findCandidateRegions(const BinaryImage& binary, double minimumCount) {
    std::vector<std::int32_t> labels;
    const int count = labelRegions(binary, labels);
    std::vector<RegionStats> regions(static_cast<std::size_t>(count));
    const std::int32_t* l = labels.data();
    const unsigned char* s = binary.samples.data();
    for (int y = 0; y < binary.height; ++y)
        for (int x = 0; x < binary.width; ++x, ++l, ++s) {
            RegionStats& r = regions[static_cast<std::size_t>(*l)];
            const double dx = x, dy = y;
            r.count += 1;
            r.sumY += dy;
            r.sumY2 += dy * dy;
            r.sumX += dx;
            r.sumX2 += dx * dx;
            r.sumXY += dx * dy;
            if (*s != 0)
                r.candidate = false;
        }
    for (RegionStats& r : regions)
        if (r.candidate)
            fitCandidateEllipse(r, minimumCount);
    return regions;
}

std::vector<RegionStats> polarRegionStats(const BinaryImage& binary, const std::vector<std::int32_t>& labels,
                                          int regionCount) {
    std::vector<RegionStats> regions(static_cast<std::size_t>(std::max(regionCount, 0)));
    const std::int32_t* l = labels.data();
    const unsigned char* s = binary.samples.data();
    for (int y = 0; y < binary.height; ++y)
        for (int x = 0; x < binary.width; ++x, ++l, ++s) {
            RegionStats& r = regions[static_cast<std::size_t>(*l)];
            const double dx = x, dy = y;
            r.count += 1;
            r.sumY += dy;
            r.sumY2 += dy * dy;
            r.sumX += dx;
            r.sumX2 += dx * dx;
            r.sumXY += dx * dy;
            r.minX = std::min(r.minX, x);
            r.maxX = std::max(r.maxX, x);
            r.minY = std::min(r.minY, y);
            r.maxY = std::max(r.maxY, y);
            r.light = *s != 0;
        }
    return regions;
}

bool resamplePolar(const BinaryImage& binary, const RegionStats& candidate, int angles, double radiusSamples,
                   BinaryImage& polar) {
    if (angles <= 0 || !(radiusSamples > 0))
        return false;
    polar = BinaryImage(angles, kPolarRows, 0);
    const double ct = std::cos(candidate.angle), st = std::sin(candidate.angle);
    for (int k = 0; k < angles; ++k) {
        const double phi = 2.0 * M_PI * k / angles;
        const double ca = candidate.a * std::cos(phi), sb = candidate.b * std::sin(phi);
        for (int j = 0; j < kPolarRows; ++j) {
            const double rho = j / radiusSamples;
            const double x = candidate.cx + ct * (ca * rho) + st * (sb * rho);
            const double y = candidate.cy + st * (ca * rho) - ct * (sb * rho);
            // Checked before the conversion so that no value out of int's range is truncated.
            if (!(x > -1.0 && y > -1.0 && x < binary.width && y < binary.height))
                return false;
            const int ix = static_cast<int>(x), iy = static_cast<int>(y);
            if (ix + 1 >= binary.width || iy + 1 >= binary.height)
                return false;
            const double fx = x - ix, fy = y - iy;
            const double v = (1 - fx) * (1 - fy) * binary.at(ix, iy) + fx * (1 - fy) * binary.at(ix + 1, iy) +
                             (1 - fx) * fy * binary.at(ix, iy + 1) + fx * fy * binary.at(ix + 1, iy + 1);
            polar.at(k, j) = v > 128 ? 255 : 0;
        }
    }
    return true;
}
