/*
 * Finds the centres of crosses, where two edges meet and the four quadrants alternate in tone. A
 * saddle response proposes pixels, the gradients around each pixel give two edge lines, and their
 * intersection becomes the centre if the tones on a ring around it alternate. The response,
 * magnitude and direction images share the size of the photo and are indexed without bounds
 * checks, so the search keeps a border. Centres that fall close together are merged, the highest
 * response winning, before the list is returned.
 */
#include "processing/markers/cross_targets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "numerics/kernels/convolution.h"
#include "numerics/kernels/gaussian_kernel.h"
#include "numerics/kernels/gradients.h"
#include "processing/markers/target_blobs.h"

namespace {

// Wide enough for the window: the last block starts at column w - 12 at most and may choose the
// column after it, so a window of radius 10 ends at column w - 1.
constexpr int kBorder = 11;
constexpr int kWindowRadius = 10;
// Each bin covers 5 degrees, as the histogram spans half a turn.
constexpr int kBins = 36;
constexpr double kRightAngleTolerance = 0.3490658503988659;  // 20 degrees
constexpr double kLineAngleTolerance = 0.17453292519943295;  // 10 degrees
// Steps of 9 degrees, ten to a quadrant. quadrantsAlternate relies on this in its index ranges and
// in its limits of 4 and 36 out of 40 samples.
constexpr int kRingAngles = 40;
constexpr int kRingRadii = 5;

float& at(image<float>& img, int x, int y) {
    return img.row(static_cast<std::uint64_t>(y))[x];
}
float at(const image<float>& img, int x, int y) {
    return img.row(static_cast<std::uint64_t>(y))[x];
}

// An angle folded into 0 to pi, as an edge orientation.
double foldAngle(double theta) {
    // Opposite gradients, from the two halves of an edge whose tones swap at the centre, fall on
    // the same orientation. An angle of exactly pi is left as it is, so callers must treat it like
    // 0.
    while (theta < 0)
        theta += M_PI;
    while (theta > M_PI)
        theta -= M_PI;
    return theta;
}

// Overwrites its input, so whatever needs the less smoothed image must be computed before the next
// call. A failed convolution ends the detection with an exception, not with an empty result.
void smoothInPlace(image<float>& f, float sigma) {
    const gaussian_kernel g(sigma, 0);
    const int w = static_cast<int>(f.width), h = static_cast<int>(f.height);
    const bool sse = true;  // the single-precision column form on every processor
    if (!convolveSeparable(f.data, w, f.data, w, w, h, 1, g.data(), g.size, g.data(), g.size, sse))
        throw std::bad_alloc();
}

struct Peak {
    double angle;
    double strength;
};

// The gradient orientations around (x, y) as a twice-smoothed 36-bin histogram over 0 to pi, and
// its peaks of at least 0.2 of the highest bin; false on a third peak.
bool orientationPeaks(int x, int y, const image<float>& magnitude, const image<float>& direction,
                      std::vector<Peak>& peaks) {
    double h[kBins] = {};
    for (int j = -kWindowRadius; j <= kWindowRadius; ++j)
        for (int i = -kWindowRadius; i <= kWindowRadius; ++i) {
            if (i * i + j * j > kWindowRadius * kWindowRadius)
                continue;
            const double theta = foldAngle(at(direction, x + i, y + j));
            // Rounds to the nearest bin, so bin k is centred on 5k degrees. 178 degrees gives bin
            // 36, which is bin 0 again because orientations repeat after half a turn.
            int bin = static_cast<int>(theta * kBins / M_PI + 0.5);
            if (bin == kBins)
                bin = 0;
            h[bin] += at(magnitude, x + i, y + j);
        }
    for (int pass = 0; pass < 2; ++pass) {
        double before[kBins];
        // Each pass reads from a copy; smoothing in place would mix new values of the left
        // neighbour with old ones of the right.
        std::copy(h, h + kBins, before);
        for (int k = 0; k < kBins; ++k)
            h[k] = 0.25 * before[(k + kBins - 1) % kBins] + 0.5 * before[k] + 0.25 * before[(k + 1) % kBins];
    }
    const double top = *std::max_element(h, h + kBins);
    peaks.clear();
    for (int k = 0; k < kBins; ++k) {
        const double left = h[(k + kBins - 1) % kBins], right = h[(k + 1) % kBins];
        // The strict comparisons mean that an all-zero histogram, as in a flat area, has no peaks
        // at all.
        if (!(h[k] > left && h[k] > right && h[k] >= 0.2 * top))
            continue;
        if (peaks.size() == 2)
            return false;
        // The vertex of the parabola through the three bins. Heights 6, 10 and 8 move the peak by
        // 0.5 · (-2) / (-6), about 0.17 bins towards the higher neighbour. The denominator is
        // negative because the bin is strictly higher than both neighbours.
        double e = k + 0.5 * (left - right) / (left + right - 2 * h[k]);
        // A peak in bin 0 that leans to the left belongs just below pi.
        if (e < 0)
            e += kBins;
        if (e >= kBins)
            e -= kBins;
        peaks.push_back(Peak{e * M_PI / kBins, h[k]});
    }
    return true;
}

// The bilinear value of channel 0 of the photo at (x, y), truncated; false when a pixel it needs
// lies outside.
bool photoSample(const image<unsigned char>& photo, double x, double y, int& value) {
    const int w = static_cast<int>(photo.width), h = static_cast<int>(photo.height);
    // Written as a negation so that a NaN coordinate is rejected too.
    if (!(x > -1.0 && y > -1.0 && x < w && y < h))
        return false;
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    // The right and lower neighbours are required even when their weight is 0, so x = w - 1 fails.
    if (ix + 1 >= w || iy + 1 >= h)
        return false;
    const std::size_t step = static_cast<std::size_t>(std::max(photo.channels, 1));
    const unsigned char* r0 = photo.row(static_cast<std::uint64_t>(iy)) + ix * step;
    const unsigned char* r1 = photo.row(static_cast<std::uint64_t>(iy + 1)) + ix * step;
    const double fx = x - ix, fy = y - iy;
    const double v =
        (1 - fx) * (1 - fy) * r0[0] + fx * (1 - fy) * r0[step] + (1 - fx) * fy * r1[0] + fx * fy * r1[step];
    // Between -1 and 0 the truncation leaves a negative fraction, and the value may leave 0 to
    // 255; it is kept as it is rather than wrapped into a byte.
    value = static_cast<int>(v);
    return true;
}

// Whether the four quadrants between the edge lines alternate in tone on the ring of radii 5 to 9
// around the centre.
bool quadrantsAlternate(const image<unsigned char>& photo, const CrossCandidate& c) {
    int samples[kRingRadii][kRingAngles];
    int sum = 0;
    for (int r = 0; r < kRingRadii; ++r)
        for (int l = 0; l < kRingAngles; ++l) {
            const double phi = 2 * M_PI * l / kRingAngles;
            const double s = r + 5, u = std::cos(phi), v = std::sin(phi);
            // The angles 0, 90, 180 and 270 degrees fall on the edge lines themselves, because the
            // axes of the candidate run along them. If the lines are not at right angles the ring
            // is skewed with them. The 0.5 taken off returns from the centre's coordinates to
            // pixel indices.
            const double px = c.x + s * (u * c.ax + v * c.bx) - 0.5;
            const double py = c.y + s * (u * c.ay + v * c.by) - 0.5;
            if (!photoSample(photo, px, py, samples[r][l]))
                return false;
            sum += samples[r][l];
        }
    const int mean = sum / (kRingRadii * kRingAngles);
    bool light[4];
    // Indices 10q and 10q + 9 are left out, as they lie on or right beside an edge line where the
    // tones blend. That leaves 5 · 8 = 40 samples per quadrant.
    for (int q = 0; q < 4; ++q) {
        int count = 0;
        for (int r = 0; r < kRingRadii; ++r)
            for (int l = 10 * q + 1; l <= 10 * q + 8; ++l)
                count += samples[r][l] > mean;
        // At least nine tenths of a quadrant must lie on one side of the mean, which tolerates a
        // few noisy samples.
        if (count > 4 && count < 36)
            return false;
        light[q] = count >= 36;
    }
    // Three differences suffice: with two possible tones they force the fourth quadrant to differ
    // from the first. A flat patch has no sample above its mean, so it fails here.
    return light[0] != light[1] && light[1] != light[2] && light[2] != light[3];
}

// Equal neighbours do not disqualify a pixel, so a plateau can yield several candidates;
// keepCrossCandidate merges those whose centres end up close.
bool isLocalMaximum(const image<float>& response, int x, int y, float m) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (m < at(response, x + dx, y + dy))
                return false;
    return true;
}

}  // namespace

// The negated determinant of the second derivatives, positive where the surface curves up one way
// and down the other. For f = xy, dxy is 1 and the others 0, giving 1; for the bowl x² + y² it is
// 0 - 2 · 2 = -4, cut to 0. The output must be a separate image, since each row reads its
// neighbours in f.
void saddleResponse(const image<float>& f, image<float>& response) {
    const int w = static_cast<int>(f.width), h = static_cast<int>(f.height);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) {
        float* out = response.row(static_cast<std::uint64_t>(y));
        if (y == 0 || y == h - 1) {
            std::fill(out, out + w, 0.0f);
            continue;
        }
        const float* above = f.row(static_cast<std::uint64_t>(y - 1));
        const float* row = f.row(static_cast<std::uint64_t>(y));
        const float* below = f.row(static_cast<std::uint64_t>(y + 1));
        out[0] = 0.0f;
        for (int x = 1; x < w - 1; ++x) {
            const float dxx = row[x - 1] + row[x + 1] - 2 * row[x];
            const float dyy = above[x] + below[x] - 2 * row[x];
            const float dxy = (below[x + 1] - below[x - 1] - above[x + 1] + above[x - 1]) / 4;
            out[x] = std::max(0.0f, dxy * dxy - dxx * dyy);
        }
        if (w > 1)
            out[w - 1] = 0.0f;
    }
}

void gradientPolar(const image<float>& gx, const image<float>& gy, image<float>& magnitude,
                   image<float>& direction) {
    const int w = static_cast<int>(gx.width), h = static_cast<int>(gx.height);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) {
        const float* dx = gx.row(static_cast<std::uint64_t>(y));
        const float* dy = gy.row(static_cast<std::uint64_t>(y));
        float* m = magnitude.row(static_cast<std::uint64_t>(y));
        float* d = direction.row(static_cast<std::uint64_t>(y));
        for (int x = 0; x < w; ++x) {
            m[x] = std::sqrt(dx[x] * dx[x] + dy[x] * dy[x]);
            // Where both gradients are 0 the angle carries no meaning, but the magnitude is 0 as
            // well, so such a pixel adds nothing to the histogram.
            d[x] = std::atan2(dy[x], dx[x]);
        }
    }
}

// Fits ax + by + c = 0 by least squares of the perpendicular distances, which handles vertical
// lines like any other. On success (a, b) is a unit normal, or zero when the points show no
// direction.
bool fitLineWeighted(const std::vector<WeightedPoint>& points, double& a, double& b, double& c) {
    if (points.size() < 2)
        return false;
    double sw = 0, sx = 0, sy = 0;
    for (const WeightedPoint& p : points) {
        sw += p.weight;
        sx += p.weight * p.x;
        sy += p.weight * p.y;
    }
    // All weights can be 0 in a flat area, and the mean would then divide by zero.
    if (sw == 0)
        return false;
    const double mx = sx / sw, my = sy / sw;
    double sxx = 0, syy = 0, sxy = 0;
    for (const WeightedPoint& p : points) {
        // The weight scales the offset itself, so it enters the scatter squared and strong edge
        // pixels dominate the direction.
        const double dx = p.weight * (p.x - mx), dy = p.weight * (p.y - my);
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    // The larger eigenvalue of the scatter matrix, belonging to the direction along the line.
    const double lambda = ((sxx + syy) + std::sqrt(4 * sxy * sxy + (sxx - syy) * (sxx - syy))) / 2;
    // Both rows of the scatter less lambda are normals of the line; the first alone vanishes on a
    // horizontal line (sxy = 0, sxx = lambda) and loses its digits near one, so take the longer.
    a = sxx - lambda;
    b = sxy;
    // With sxx = 8 and the other sums 0, lambda is 8: the first row is (0, 0), the second (0, -8),
    // which normalises to the normal (0, -1).
    if (std::fabs(syy - lambda) > std::fabs(sxx - lambda)) {
        a = sxy;
        b = syy - lambda;
    }
    const double length = std::sqrt(a * a + b * b);
    // Coinciding points or a scatter equal in all directions end here. The call still succeeds,
    // and the zero normal makes the determinant 0 in refineCrossCentre, which rejects it there.
    if (length < 1e-20) {
        a = 0;
        b = 0;
    } else {
        a /= length;
        b /= length;
    }
    c = -(a * mx + b * my);
    return true;
}

// Moves a candidate from its pixel to the intersection of its two edge lines. The pixel must lie
// at least 10 pixels inside the images. The candidate is written only on success, so a false
// return leaves it unchanged.
bool refineCrossCentre(int x, int y, const image<unsigned char>& photo, const image<float>& magnitude,
                       const image<float>& direction, CrossCandidate& candidate) {
    std::vector<Peak> peaks;
    if (!orientationPeaks(x, y, magnitude, direction, peaks) || peaks.size() != 2)
        return false;
    const double weaker = std::min(peaks[0].strength, peaks[1].strength);
    const double stronger = std::max(peaks[0].strength, peaks[1].strength);
    // Both edges of a cross are about equally strong in the window; a dominant edge with a weak
    // second one is dropped.
    if (weaker < 0.8 * stronger)
        return false;
    const double thetaA = peaks[0].angle, thetaB = peaks[1].angle;
    // Accepts 70 to 110 degrees between the peaks. No wrap is needed, since a difference d and its
    // equivalent 180 - d are equally far from 90.
    if (std::fabs(std::fabs(thetaA - thetaB) - M_PI / 2) > kRightAngleTolerance)
        return false;

    // The edge pixels of each orientation, by the direction of their gradient.
    std::vector<WeightedPoint> setA, setB;
    // Orientations wrap at half a turn: 178 and 3 degrees differ by 175, which counts as 5.
    const auto distance = [](double theta, double peak) {
        const double d = std::fabs(theta - peak);
        return d > M_PI / 2 ? M_PI - d : d;
    };
    for (int j = -kWindowRadius; j <= kWindowRadius; ++j)
        for (int i = -kWindowRadius; i <= kWindowRadius; ++i) {
            if (i * i + j * j > kWindowRadius * kWindowRadius)
                continue;
            const double theta = foldAngle(at(direction, x + i, y + j));
            const WeightedPoint p{static_cast<double>(x + i), static_cast<double>(y + j),
                                  at(magnitude, x + i, y + j)};
            // The peaks are at least 70 degrees apart and each takes in less than 10 on either
            // side, so no pixel joins both sets.
            if (distance(theta, thetaA) < kLineAngleTolerance)
                setA.push_back(p);
            if (distance(theta, thetaB) < kLineAngleTolerance)
                setB.push_back(p);
        }
    double a1, b1, c1, a2, b2, c2;
    if (setA.empty() || setB.empty() || !fitLineWeighted(setA, a1, b1, c1) ||
        !fitLineWeighted(setB, a2, b2, c2))
        return false;
    // Parallel or degenerate lines have no centre.
    const double det = a1 * b2 - a2 * b1;
    if (det == 0)
        return false;
    CrossCandidate c = candidate;
    // Cramer's rule. The lines x = 30 (1, 0, -30) and y = 40 (0, 1, -40) have determinant 1 and
    // meet at (30, 40), stored as (30.5, 40.5) because the points were pixel indices and the
    // centre of a pixel lies half a pixel further.
    c.x = (b1 * c2 - b2 * c1) / det + 0.5;
    c.y = (a2 * c1 - a1 * c2) / det + 0.5;
    // A determinant that is tiny but not 0 can still overflow the division.
    if (!std::isfinite(c.x) || !std::isfinite(c.y))
        return false;
    // A normal turned by a right angle runs along its line. Both have unit length, so the ring
    // radii in quadrantsAlternate are in pixels.
    c.ax = b1;
    c.ay = -a1;
    c.bx = b2;
    c.by = -a2;
    if (!quadrantsAlternate(photo, c))
        return false;
    candidate = c;
    return true;
}

// Keeps one candidate for each neighbourhood of 5 pixels. The first kept entry within that
// distance decides: it is replaced, position included, by a higher score, while an equal score
// leaves the earlier one. At exactly 5 pixels both stay.
void keepCrossCandidate(std::vector<CrossCandidate>& kept, const CrossCandidate& candidate) {
    for (CrossCandidate& k : kept) {
        const double dx = k.x - candidate.x, dy = k.y - candidate.y;
        if (dx * dx + dy * dy < 25) {
            if (candidate.score > k.score)
                k = candidate;
            return;
        }
    }
    kept.push_back(candidate);
}

std::vector<TargetDetection> detectCrossTargets(const image<unsigned char>& photo) {
    std::vector<TargetDetection> found;
    if (!fitsRegionLabels(photo.width, photo.height))
        return found;
    const int w = static_cast<int>(photo.width), h = static_cast<int>(photo.height);
    // Fewer rows leave no search row between the borders.
    if (w <= 0 || h < 2 * kBorder + 1 || photo.channels < 1)
        return found;
    const std::uint64_t W = photo.width, H = photo.height;
    image<float> f(W, H, 1);
    const std::size_t step = static_cast<std::size_t>(photo.channels);
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = photo.row(static_cast<std::uint64_t>(y));
        float* dst = f.row(static_cast<std::uint64_t>(y));
        for (int x = 0; x < w; ++x)
            dst[x] = src[x * step];
    }
    smoothInPlace(f, 1.0f);
    image<float> gx(W, H, 1), gy(W, H, 1);
    // The gradients must be taken here, between the two smoothings, because the second one
    // overwrites f. They keep the sharper edges, while the saddle response sees a combined sigma
    // of √(1² + 1.7²), about 1.97.
    sobelDyFloat(f.data, w, gy.data, w, w, h, 1);
    sobelDxFloat(f.data, w, gx.data, w, w, h, 1);
    smoothInPlace(f, 1.7f);
    image<float> response(W, H, 1), magnitude(W, H, 1), direction(W, H, 1);
    saddleResponse(f, response);
    gradientPolar(gx, gy, magnitude, direction);

    // In a photo narrower than 23 columns neither this loop nor the search below visits a pixel,
    // so the result is empty.
    float top = 0;
    for (int y = kBorder; y <= h - kBorder - 1; ++y)
        for (int x = kBorder; x <= w - kBorder - 1; ++x)
            top = std::max(top, at(response, x, y));
    // Relative to the strongest saddle, so it follows the contrast of the photo. In a flat photo
    // it is 0 and blocks pass, but refineCrossCentre finds no orientation peaks there.
    const double threshold = 0.1 * top;

    std::vector<CrossCandidate> kept;
    for (int i = kBorder; i < h - kBorder; i += 2)
        for (int j = kBorder; j < w - kBorder; j += 2) {
            // The block's largest response, the first of equals in the order (j, i), (j + 1, i),
            // (j, i + 1), (j + 1, i + 1); a candidate when it is no less than its 8 neighbours.
            int x = j, y = i;
            float m = at(response, j, i);
            for (int k = 1; k < 4; ++k) {
                const float v = at(response, j + k % 2, i + k / 2);
                if (v > m) {
                    m = v;
                    x = j + k % 2;
                    y = i + k / 2;
                }
            }
            if (m < threshold || !isLocalMaximum(response, x, y, m))
                continue;
            CrossCandidate candidate;
            // Set before the refinement, which copies the candidate and so carries the score on to
            // the merging.
            candidate.score = m;
            if (refineCrossCentre(x, y, photo, magnitude, direction, candidate))
                keepCrossCandidate(kept, candidate);
        }
    for (const CrossCandidate& c : kept)
        found.push_back(TargetDetection{c.x, c.y, 0});
    return found;
}
