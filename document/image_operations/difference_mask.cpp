/*
 * Builds a 0/255 mask of where a photo differs from a background image or a plain colour. An
 * absolute difference per channel, optionally corrected for a colour shift, is median filtered,
 * reduced to one clipped channel and turned into an edge map. That map is split into basins as in
 * a watershed, each basin votes as a whole on whether it differs, and regions with short outlines
 * are dropped. Deciding by basin makes the mask follow edges instead of single noisy pixels. Input
 * that doesn't fit gives a null result, which the two top-level functions pass on.
 */
#include "document/image_operations/difference_mask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "numerics/kernels/box_filter.h"
#include "numerics/kernels/contours.h"
#include "numerics/kernels/convolution.h"
#include "numerics/kernels/gaussian_kernel.h"

namespace {

using Bytes = image<unsigned char>;

// Differences of two bytes, shifted by 255, take bins 0 to 510. The spare bin 511 gives bin 510 a
// right-hand neighbour for the parabola.
constexpr int kBins = 512;

// A histogram of kBins bins per channel. Counts are exact: single-precision counts stop growing at
// 2^24, which a photo-sized image passes.
using Histogram = std::vector<double>;

struct Peak {
    int bin;
    float delta;
};

// The most frequent bin of one channel's histogram, 1 to 510 (the first on ties), and the offset of
// the vertex of the parabola through it and its neighbours.
Peak histogramPeak(const double* h) {
    // Bins 0 and 511 are never chosen, since the fit reads h[b - 1] and h[b + 1]; they serve only
    // as neighbours.
    int b = 1;
    for (int i = 2; i <= kBins - 2; ++i)
        if (h[i] > h[b])
            b = i;
    const float f = static_cast<float>(h[b - 1]), m = static_cast<float>(h[b]),
                g = static_cast<float>(h[b + 1]);
    // The vertex lies at (f - g) / (2 (f - 2m + g)). Counts of 50, 100 and 70 give q = -160 and an
    // offset of 0.125, towards the larger neighbour. Nearly equal counts leave q close to 0, and
    // the offset then stays 0 instead of dividing by it.
    const float q = (f - 2.0f * m + g) * 2.0f;
    return {b, std::fabs(q) > 0.01f ? (f - g) / q : 0.0f};
}

// |trunc(v)| clamped to 255; 0 when v is not a 32-bit integer's worth.
inline unsigned char absoluteDifference(float v) {
    // Converting an out-of-range float to int is undefined, so the range is tested first. Writing
    // the test as a negation also sends NaN to 0. The strict lower bound keeps -2^31 out, which
    // std::abs could not represent as positive.
    if (!(v > -2147483648.0f && v < 2147483648.0f))
        return 0;
    const int t = std::abs(static_cast<int>(v));
    return static_cast<unsigned char>(std::min(t, 255));
}

// Copies shape and channel layout but no pixels; the callers write each sample.
std::unique_ptr<Bytes> newLike(const Bytes& img) {
    std::unique_ptr<Bytes> out(new Bytes(img.width, img.height, img.channels));
    out->setChannelLayout(img.channelLayout());
    return out;
}

// The 5th smallest of nine values by a fixed exchange network.
inline unsigned char median9(unsigned char p0, unsigned char p1, unsigned char p2, unsigned char p3,
                             unsigned char p4, unsigned char p5, unsigned char p6, unsigned char p7,
                             unsigned char p8) {
    auto sort2 = [](unsigned char& a, unsigned char& b) {
        const unsigned char lo = std::min(a, b);
        b = std::max(a, b);
        a = lo;
    };
    // The first nine exchanges sort each of the triples p0-p2, p3-p5 and p6-p8. The next ones
    // leave the largest minimum in p6, the median of the middles in p4 and the smallest maximum in
    // p2, and the last three take the median of those. Order and argument order both matter, as
    // sort2 puts the smaller value in its first argument.
    sort2(p1, p2);
    sort2(p4, p5);
    sort2(p7, p8);
    sort2(p0, p1);
    sort2(p3, p4);
    sort2(p6, p7);
    sort2(p1, p2);
    sort2(p4, p5);
    sort2(p7, p8);
    sort2(p0, p3);
    sort2(p5, p8);
    sort2(p4, p7);
    sort2(p3, p6);
    sort2(p1, p4);
    sort2(p2, p5);
    sort2(p4, p7);
    sort2(p4, p2);
    sort2(p6, p4);
    sort2(p4, p2);
    return p4;
}

// Box-filter scale d of edgeStrength, folded into S by maximum. B is scratch of w x h x cn bytes.
void edgeScale(const Bytes& img, int d, std::vector<unsigned char>& B, image<float>& S) {
    const int w = static_cast<int>(img.width), h = static_cast<int>(img.height), cn = img.channels;
    const std::ptrdiff_t bs = static_cast<std::ptrdiff_t>(w) * cn;
    // B is packed without row padding, so its stride is bs while the source keeps its own. The
    // window of 2d + 1 averages each pixel with d neighbours on either side.
    boxFilter(img.data, static_cast<std::ptrdiff_t>(img.stride), B.data(), bs, w, h, cn, 2 * d + 1,
              2 * d + 1);
    // The sum covers three channels over a distance of 2d, hence 6d. This fits only three-channel
    // input, which edgeStrength ensures by refusing anything but 1 or 3.
    const float threeChannelScale = 1.0f / static_cast<float>(6 * d);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) {
        // Rows and columns are clamped at the border, where the two samples are closer together,
        // yet the divisor stays 2d, so edges count for less there.
        const unsigned char* up = B.data() + std::max(y - d, 0) * bs;
        const unsigned char* down = B.data() + std::min(y + d, h - 1) * bs;
        const unsigned char* mid = B.data() + y * bs;
        float* s = S.row(static_cast<uint64_t>(y));
        for (int x = 0; x < w; ++x) {
            const int l = std::max(x - d, 0) * cn, r = std::min(x + d, w - 1) * cn, c0 = x * cn;
            float v;
            if (cn == 1) {
                // The division is in integers and drops the fraction before the conversion: at d =
                // 2 a sum of 15 gives 3, not 3.75. The three-channel branch keeps the fraction.
                v = static_cast<float>((std::abs(down[c0] - up[c0]) + std::abs(mid[r] - mid[l])) / (2 * d));
            } else {
                int sum = 0;
                for (int c = 0; c < cn; ++c)
                    sum += std::abs(down[c0 + c] - up[c0 + c]) + std::abs(mid[r + c] - mid[l + c]);
                v = static_cast<float>(sum) * threeChannelScale;
            }
            // Keeps the strongest response over all scales, so S must be zeroed before the first
            // one. Each thread writes only its own rows of S and merely reads B.
            s[x] = std::max(s[x], v);
        }
    }
}

// Labels the 4-connected area of zeros around (x, y) by scan-line flood fill.
void floodZeros(const image<float>& S, image<int>& L, int x, int y, int label,
                std::vector<std::pair<int, int>>& stack) {
    const int w = static_cast<int>(S.width), h = static_cast<int>(S.height);
    // A negative label means not yet labelled, so the label passed in must be 0 or more, or the
    // fill would never see its own progress.
    auto open = [&](int px, int py) { return S.row(py)[px] == 0.0f && L.row(py)[px] < 0; };
    // An explicit stack avoids deep recursion on large flat areas, and assign reuses its capacity
    // from one call to the next.
    stack.assign(1, {x, y});
    while (!stack.empty()) {
        const std::pair<int, int> seed = stack.back();
        stack.pop_back();
        const int sy = seed.second;
        // A run can be pushed from several spans and may have been filled since, so the seed is
        // tested again when taken off.
        if (!open(seed.first, sy))
            continue;
        int a = seed.first, b = seed.first;
        while (a > 0 && open(a - 1, sy))
            --a;
        while (b < w - 1 && open(b + 1, sy))
            ++b;
        for (int i = a; i <= b; ++i)
            L.row(sy)[i] = label;
        for (int ny : {sy - 1, sy + 1}) {
            if (ny < 0 || ny >= h)
                continue;
            // Pushes one seed for each open run in the neighbouring row. For a span of 2 to 6 with
            // 2, 3 and 5 open above, seeds go in at 2 and 5. A run reaching beyond the span is
            // widened when its seed is taken off.
            for (int i = a; i <= b; ++i)
                if (open(i, ny) && (i == a || !open(i - 1, ny)))
                    stack.push_back({i, ny});
        }
    }
}

// The values index the offsets table in labelBasins, so both must keep the same order.
enum Step : unsigned char { kNoStep = 0, kStepLeft, kStepRight, kStepUp, kStepDown };

// Steepest-descent steps: for each pixel the direction to its strictly lowest 4-neighbour (left,
// right, up, down on ties), kNoStep for none. One byte per pixel keeps photo-sized maps small.
std::vector<unsigned char> descentSteps(const image<float>& S) {
    const uint64_t w = S.width, h = S.height;
    std::vector<unsigned char> step(static_cast<std::size_t>(w * h), kNoStep);
    for (uint64_t y = 0; y < h; ++y) {
        const float* row = S.row(y);
        const float* above = y > 0 ? S.row(y - 1) : nullptr;
        const float* below = y + 1 < h ? S.row(y + 1) : nullptr;
        unsigned char* out = &step[static_cast<std::size_t>(y * w)];
        for (uint64_t x = 0; x < w; ++x) {
            float best = row[x];
            unsigned char to = kNoStep;
            auto consider = [&](float v, Step direction) {
                // The strict comparison means each step goes downhill, so a descent can't circle
                // on a plateau. It also settles ties by order: with 3 both to the left and above,
                // left wins because 3 is not below 3.
                if (v < best) {
                    best = v;
                    to = direction;
                }
            };
            if (x > 0)
                consider(row[x - 1], kStepLeft);
            if (x + 1 < w)
                consider(row[x + 1], kStepRight);
            if (above)
                consider(above[x], kStepUp);
            if (below)
                consider(below[x], kStepDown);
            out[x] = to;
        }
    }
    return step;
}

}  // namespace

std::unique_ptr<Bytes> differenceFromImage(const Bytes* photo, const Bytes* background, bool fitColors) {
    if (!photo || !background || photo->width != background->width || photo->height != background->height ||
        photo->channels != background->channels)
        return nullptr;
    const int cn = photo->channels;
    const uint64_t w = photo->width, h = photo->height;
    // An offset of 0 leaves the plain difference when no fitting is asked for.
    std::vector<float> offset(static_cast<std::size_t>(cn), 0.0f);
    if (fitColors) {
        Histogram hist(static_cast<std::size_t>(cn) * kBins, 0.0);
        for (uint64_t y = 0; y < h; ++y) {
            const unsigned char* p = photo->row(y);
            const unsigned char* q = background->row(y);
            // Samples are interleaved, so i % cn is the channel. Adding 255 moves the range -255
            // to 255 onto bins 0 to 510.
            for (uint64_t i = 0; i < w * cn; ++i)
                hist[(i % cn) * kBins + (p[i] - q[i] + 255)] += 1.0;
        }
        for (int k = 0; k < cn; ++k) {
            const Peak peak = histogramPeak(&hist[static_cast<std::size_t>(k) * kBins]);
            // The most frequent difference is taken as the shift between the two images. If most
            // pixels are 10 brighter in the photo, the peak is bin 265, the offset is 10 (for a
            // symmetric peak), and those pixels come out as 0.
            offset[k] = static_cast<float>(peak.bin) + peak.delta - 255.0f;
        }
    }
    std::unique_ptr<Bytes> out = newLike(*photo);
    for (uint64_t y = 0; y < h; ++y) {
        const unsigned char* p = photo->row(y);
        const unsigned char* q = background->row(y);
        unsigned char* d = out->row(y);
        for (uint64_t i = 0; i < w * cn; ++i)
            d[i] = absoluteDifference(static_cast<float>(p[i]) - (static_cast<float>(q[i]) + offset[i % cn]));
    }
    return out;
}

std::unique_ptr<Bytes> differenceFromColor(const Bytes* photo, const std::vector<unsigned char>& color,
                                           bool fitColors) {
    // Clamping the channel count at 0 keeps a negative one from turning into a huge size_t.
    if (!photo || color.size() != static_cast<std::size_t>(std::max(photo->channels, 0)))
        return nullptr;
    const int cn = photo->channels;
    const uint64_t w = photo->width, h = photo->height;
    std::vector<float> gain(static_cast<std::size_t>(cn), 1.0f);
    if (fitColors) {
        Histogram hist(static_cast<std::size_t>(cn) * kBins, 0.0);
        for (uint64_t y = 0; y < h; ++y) {
            const unsigned char* p = photo->row(y);
            for (uint64_t i = 0; i < w * cn; ++i) {
                const int k = static_cast<int>(i % cn);
                // A zero colour would divide by zero. Its histogram stays empty and the gain drawn
                // from it has no effect, as it is multiplied by that zero below.
                if (color[k] == 0)
                    continue;
                const float x = static_cast<float>(p[i]) / static_cast<float>(color[k]);
                // Maps a ratio x to bin (x + 1) * 128: 0 goes to 128, 1 to 256 and 1.5 to 320.
                // Ratios of 3 and above fall past the last bin and are left out.
                const int bin = static_cast<int>(((x - 1.0f) * 0.5f + 1.0f) * 256.0f);
                if (bin >= 0 && bin < kBins)
                    hist[static_cast<std::size_t>(k) * kBins + bin] += color[k];
            }
        }
        const float step = 1.0f / 256.0f;
        for (int k = 0; k < cn; ++k) {
            const Peak peak = histogramPeak(&hist[static_cast<std::size_t>(k) * kBins]);
            // Inverts the bin mapping, with the parabola's offset added in bins: 320 / 256 = 1.25,
            // and (1.25 - 1) * 2 + 1 = 1.5. Changing one formula requires changing the other.
            gain[k] = ((static_cast<float>(peak.bin) * step + peak.delta * step) - 1.0f) * 2.0f + 1.0f;
        }
    }
    std::unique_ptr<Bytes> out = newLike(*photo);
    for (uint64_t y = 0; y < h; ++y) {
        const unsigned char* p = photo->row(y);
        unsigned char* d = out->row(y);
        for (uint64_t i = 0; i < w * cn; ++i) {
            const int k = static_cast<int>(i % cn);
            d[i] = absoluteDifference(static_cast<float>(p[i]) - static_cast<float>(color[k]) * gain[k]);
        }
    }
    return out;
}

std::unique_ptr<Bytes> medianFilter3x3(const Bytes& img) {
    const uint64_t w = img.width, h = img.height;
    const int cn = img.channels;
    std::unique_ptr<Bytes> out(new Bytes(w, h, cn));
    // Copying everything first gives the outermost rows and columns their values, as the filter
    // only writes pixels with all eight neighbours.
    for (uint64_t y = 0; y < h; ++y)
        std::copy(img.row(y), img.row(y) + w * cn, out->row(y));
    if (w < 3 || h < 3)
        return out;
    const int64_t rows = static_cast<int64_t>(h) - 1;
#pragma omp parallel for schedule(static)
    for (int64_t y = 1; y < rows; ++y) {
        const unsigned char* a = img.row(static_cast<uint64_t>(y - 1));
        const unsigned char* b = img.row(static_cast<uint64_t>(y));
        const unsigned char* c = img.row(static_cast<uint64_t>(y + 1));
        unsigned char* d = out->row(static_cast<uint64_t>(y));
        // Neighbours of the same channel lie cn samples apart, so the loop starts one pixel in and
        // stops one pixel short. Reading from img and writing to out keeps filtered values out of
        // later windows.
        for (uint64_t i = cn; i < (w - 1) * cn; ++i)
            d[i] =
                median9(a[i - cn], a[i], a[i + cn], b[i - cn], b[i], b[i + cn], c[i - cn], c[i], c[i + cn]);
    }
    return out;
}

std::unique_ptr<Bytes> maxChannelClipped(const Bytes& img, int limit) {
    std::unique_ptr<Bytes> out(new Bytes(img.width, img.height, 1));
    const int cn = img.channels;
    for (uint64_t y = 0; y < img.height; ++y) {
        const unsigned char* s = img.row(y);
        unsigned char* d = out->row(y);
        for (uint64_t x = 0; x < img.width; ++x, s += cn) {
            int m = 0;
            for (int c = 0; c < cn; ++c)
                m = std::max(m, static_cast<int>(s[c]));
            // Clipping to limit comes first; the outer bounds then keep a negative or oversized
            // limit within a byte.
            d[x] = static_cast<unsigned char>(std::min(std::max(std::min(limit, m), 0), 255));
        }
    }
    return out;
}

std::unique_ptr<image<float>> edgeStrength(const Bytes& img) {
    if (img.channels != 1 && img.channels != 3)
        return nullptr;
    const uint64_t w = img.width, h = img.height;
    std::unique_ptr<image<float>> S(new image<float>(w, h, 1));
    // edgeScale folds in by maximum and convolveSeparable works in place, so both depend on this
    // initial content.
    std::fill(S->data, S->data + w * h, 0.0f);
    if (w == 0 || h == 0)
        return S;
    std::vector<unsigned char> B(static_cast<std::size_t>(w * h * img.channels));
    for (int d = 1; d <= 4; ++d)
        edgeScale(img, d, B, *S);
    const gaussian_kernel g(2.0f, 19);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(S->stride);
    if (!convolveSeparable(S->data, step, S->data, step, static_cast<int>(w), static_cast<int>(h), 1,
                           g.data(), g.size, g.data(), g.size, true))
        throw std::bad_alloc();
    // The blur spreads small positive tails into flat areas. Setting them to exactly 0 matters
    // because labelBasins finds flat ground by comparing with 0.
    for (uint64_t i = 0; i < w * h; ++i)
        if (S->data[i] < 0.1f)
            S->data[i] = 0.0f;
    return S;
}

std::unique_ptr<image<int>> labelBasins(const image<float>& S) {
    const int w = static_cast<int>(S.width), h = static_cast<int>(S.height);
    std::unique_ptr<image<int>> L(new image<int>(S.width, S.height, 1));
    std::fill(L->data, L->data + S.width * S.height, -1);
    const std::vector<unsigned char> step = descentSteps(S);
    // Indexed by Step, in distances within a packed map of w samples per row: left, right, up,
    // down.
    const std::ptrdiff_t offsets[5] = {0, -1, 1, -static_cast<std::ptrdiff_t>(w), w};
    int next = 0;
    std::vector<std::pair<int, int>> stack;
    // Flat zero areas are labelled first, each as one basin. Their pixels have no lower neighbour
    // in a non-negative map, so the descent below would otherwise give each its own label.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (S.row(y)[x] == 0.0f && L->row(y)[x] < 0)
                floodZeros(S, *L, x, y, next++, stack);
    // Every other pixel takes the label of where its descent ends; the path is labelled on the way
    // back, so no pixel is walked twice.
    int* labels = L->data;
    std::vector<std::ptrdiff_t> path;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(w) * h;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (labels[i] >= 0)
            continue;
        path.clear();
        std::ptrdiff_t j = i;
        // Ends at a labelled pixel or at one with no lower neighbour. Steps strictly descend and
        // descentSteps never points outside the map, so the walk terminates within bounds.
        while (labels[j] < 0 && step[j] != kNoStep) {
            path.push_back(j);
            j += offsets[step[j]];
        }
        // Reaching an unlabelled pixel here means a minimum above zero, which founds a new basin.
        // Labels run from 0 without gaps, and voteRegions sizes its tables by the largest one.
        if (labels[j] < 0)
            labels[j] = next++;
        for (std::ptrdiff_t p : path)
            labels[p] = labels[j];
    }
    return L;
}

std::unique_ptr<Bytes> voteRegions(const Bytes& M, const image<int>& labels, unsigned tolerance) {
    if (M.width != labels.width || M.height != labels.height || M.channels != 1 || labels.channels != 1)
        return nullptr;
    const uint64_t w = M.width, h = M.height;
    int count = 0;
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x)
            count = std::max(count, labels.row(y)[x] + 1);
    std::vector<uint64_t> pixels(static_cast<std::size_t>(count), 0), different(pixels);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            const int l = labels.row(y)[x];
            if (l < 0)
                continue;
            ++pixels[l];
            // A value equal to the tolerance does not count as different.
            different[l] += M.row(y)[x] > tolerance;
        }
    std::unique_ptr<Bytes> R(new Bytes(w, h, 1));
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            const int l = labels.row(y)[x];
            // A region is set only when more than half of its pixels differ: of 10 pixels, 5 give
            // 0 and 6 give 255. Pixels with a negative label stay 0.
            R->row(y)[x] = (l >= 0 && pixels[l] < 2 * different[l]) ? 255 : 0;
        }
    return R;
}

void keepLargeRegions(Bytes& mask) {
    const int w = static_cast<int>(mask.width), h = static_cast<int>(mask.height);
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(mask.stride);
    std::vector<Contour> contours;
    traceContours(mask.data, stride, w, h, contours, 0);
    // The longest outline must be known before the second loop, which moves contours out of the
    // list.
    std::size_t longest = 0;
    for (const Contour& c : contours)
        longest = std::max(longest, c.size());
    std::vector<Contour> kept;
    // Size is measured in outline points, not area, and the division rounds down: with a longest
    // outline of 95 points, those of 9 or more stay. Below 10 the threshold is 0 and all are kept.
    for (Contour& c : contours)
        if (c.size() >= longest / 10)
            kept.push_back(std::move(c));
    fillPolygons(kept, mask.data, stride, w, h, 255);
}

std::unique_ptr<Bytes> buildDifferenceMask(std::shared_ptr<const Bytes> difference, unsigned tolerance) {
    if (!difference)
        return nullptr;
    const std::unique_ptr<Bytes> D = medianFilter3x3(*difference);
    // Clipping at twice the tolerance puts the threshold at half the range: with tolerance 20,
    // differences of 60 and 200 both become 40, so strong contrasts inside an object raise no
    // edges. Doubling in 64 bits avoids wrap-around for huge tolerances.
    const int limit = static_cast<int>(std::min<uint64_t>(2 * static_cast<uint64_t>(tolerance), 255));
    const std::unique_ptr<Bytes> M = maxChannelClipped(*D, limit);
    // M has one channel, so edgeStrength returns no null here, and M and L share one size, which
    // voteRegions requires. That is why the results are used without checks.
    const std::unique_ptr<image<float>> S = edgeStrength(*M);
    const std::unique_ptr<image<int>> L = labelBasins(*S);
    std::unique_ptr<Bytes> R = voteRegions(*M, *L, tolerance);
    keepLargeRegions(*R);
    return R;
}

std::unique_ptr<Bytes> createDifferenceMask(const Bytes* photo, const Bytes* background, unsigned tolerance,
                                            bool fitColors) {
    // The null returned for a missing image or a mismatch in size or channels carries through to
    // the caller. Moving into a shared_ptr matches the parameter of buildDifferenceMask.
    std::shared_ptr<const Bytes> D = differenceFromImage(photo, background, fitColors);
    return D ? buildDifferenceMask(D, tolerance) : nullptr;
}

std::unique_ptr<Bytes> createDifferenceMaskFromColor(const Bytes* photo,
                                                     const std::vector<unsigned char>& color,
                                                     unsigned tolerance, bool fitColors) {
    // Gives null when the photo is missing or the colour doesn't have exactly one value per
    // channel.
    std::shared_ptr<const Bytes> D = differenceFromColor(photo, color, fitColors);
    return D ? buildDifferenceMask(D, tolerance) : nullptr;
}
