/*
 * Finds for each row the cheapest ordered sequence of left-right pixel matches, then spreads long
 * runs of equal disparity over shorter ones. setImages prepares grey rows and edge flags and
 * setLabelRange sets the largest disparity; both must come before run. run has matchRow fill one
 * integer label map, in parallel over the rows, and then passes that map through propagate twice.
 * In the map INT_MAX means no disparity, until run converts the labels to float.
 */
#include "processing/dense/stereo/pixel_to_pixel.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>

namespace {

using Index = std::ptrdiff_t;

// Costs are kept doubled so that the half-pixel intensities of the dissimilarity stay integers.
constexpr int kOcclusion2 = 2 * StereoOptCVDP::kOcclusionPenalty;
constexpr int kReward2 = 2 * StereoOptCVDP::kMatchReward;
constexpr std::int32_t kInfinite = 536870911;  // 2^29 - 1

// How a cell's match was reached; the traceback in matchRow branches on it.
enum : std::uint8_t { kStart, kContinue, kRightGap, kLeftGap };

// Doubled sampling-insensitive dissimilarity of value a against the half-pixel interpolation of
// row b around index j (n values).
int halfDissimilarity(int a, const std::uint8_t* b, int j, int n) {
    // With a = 12 and b = {10, 20} at j = 0, centre is 20, lower 20 (index clamped at the border)
    // and upper 30. The doubled value 24 lies within 20 .. 30, so the result is 0; a = 17 gives 34
    // - 30 = 4.
    const int centre = 2 * b[j];
    const int lower = b[j] + b[std::max(j - 1, 0)];
    const int upper = b[j] + b[std::min(j + 1, n - 1)];
    const int lo = std::min({centre, lower, upper}), hi = std::max({centre, lower, upper});
    return std::max({0, 2 * a - hi, lo - 2 * a});
}

int dissimilarity(const std::uint8_t* left, const std::uint8_t* right, int x, int y, int n) {
    return std::min(halfDissimilarity(left[x], right, y, n), halfDissimilarity(right[y], left, x, n));
}

// Beyond the row ends the border pixel stands in for the missing neighbour. Values 10, 12, 14 span
// 4 and are no edge; 10, 12, 15 span 5 and are one.
bool isEdge(const std::uint8_t* row, int x, int n) {
    const int a = row[std::max(x - 1, 0)], b = row[x], c = row[std::min(x + 1, n - 1)];
    return std::max({a, b, c}) - std::min({a, b, c}) > StereoOptCVDP::kVariationThreshold;
}

}  // namespace

void StereoOptCVDP::setImages(const std::uint8_t* left, const std::uint8_t* right, int W, int H,
                              int channels) {
    left_ = left;
    right_ = right;
    W_ = W;
    H_ = H;
    channels_ = channels;
    const std::size_t pixels = static_cast<std::size_t>(W) * H;
    const std::uint8_t* images[2] = {left, right};
    for (int i = 0; i < 2; ++i) {
        grey_[i].resize(pixels);
        for (std::size_t p = 0; p < pixels; ++p) {
            int s = 0;
            for (int c = 0; c < channels; ++c)
                s += images[i][p * channels + c];
            grey_[i][p] = static_cast<std::uint8_t>(s / channels);
        }
    }
    edges_.assign(pixels, 0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const Index p = static_cast<Index>(y) * W + x;
            edges_[p] = static_cast<std::uint8_t>(isEdge(grey_[0].data() + p - x, x, W) |
                                                  (isEdge(grey_[1].data() + p - x, x, W) << 1));
        }
    }
}

void StereoOptCVDP::setLabelRange(int count1, int count2) {
    // Disparity 0 stays available even if the product is 0. Counts of 2 and 8 give a maximum of
    // 15.
    maxDisparity_ = std::clamp(count1 * count2 - 1, 0, 32767);
}

// cell(x, d) holds the least doubled cost of a sequence whose last match pairs left pixel x with
// right pixel x - d. Columns must be filled from left to right, and the running minima over
// disparities and diagonals replace a search for the best match before a gap.
void StereoOptCVDP::matchRow(int y, std::int32_t* out, std::vector<Cell>& cells) const {
    const int W = W_, D = maxDisparity_;
    const int stride = D + 1;
    const std::uint8_t* L = grey_[0].data() + static_cast<Index>(y) * W;
    const std::uint8_t* R = grey_[1].data() + static_cast<Index>(y) * W;
    const std::uint8_t* edges = edges_.data() + static_cast<Index>(y) * W;
    // Cells with d > x have no right pixel and keep kInfinite.
    cells.assign(static_cast<std::size_t>(W) * stride, Cell{kInfinite, 0, kStart});
    auto cell = [&](int x, int d) -> Cell& { return cells[static_cast<Index>(x) * stride + d]; };
    // psi[c & 1][d]: the least cost over the diagonal (c - k, d - k), k >= 0, and its column.
    std::vector<std::int32_t> psiCost[2], psiColumn[2];
    for (int i = 0; i < 2; ++i) {
        psiCost[i].assign(stride, kInfinite);
        psiColumn[i].assign(stride, -1);
    }
    std::vector<std::int32_t> suffixCost(stride + 1), suffixArg(stride + 1);
    for (int x = 0; x < W; ++x) {
        // Least cost over d' > d of column x - 1.
        suffixCost[stride] = kInfinite;
        suffixArg[stride] = -1;
        for (int d = D; d >= 0; --d) {
            suffixCost[d] = suffixCost[d + 1];
            suffixArg[d] = suffixArg[d + 1];
            if (x >= 1 && x - 1 - d >= 0 && cell(x - 1, d).cost < suffixCost[d]) {
                suffixCost[d] = cell(x - 1, d).cost;
                suffixArg[d] = d;
            }
        }
        // Diagonals through column x - 2 (overwritten by those through x below).
        const std::vector<std::int32_t>& psiOlder = psiCost[x & 1];
        // A left gap skips at least one pixel, so the match before it lies at column x - 2 or
        // earlier. It must use right pixel x - d - 1, which at column x - 2 means disparity d - 1.
        const std::vector<std::int32_t>& psiOlderColumn = psiColumn[x & 1];
        for (int d = 0; d <= std::min(D, x); ++d) {
            const int yr = x - d;
            // Leading unmatched pixels cost one occlusion per image, however many there are.
            Cell best{kOcclusion2 * ((x > 0) + (yr > 0)), 0, kStart};
            if (x >= 1 && yr >= 1 && cell(x - 1, d).cost < best.cost)
                best = {cell(x - 1, d).cost, 0, kContinue};
            // Left pixel x - 1 was matched at a larger disparity, so right pixels are skipped for
            // one fixed charge. Going from disparity 5 at x = 9 to 2 at x = 10 moves from right
            // pixel 4 to 8 and skips 5 to 7.
            if ((edges[yr] & 2) && d + 1 <= D && suffixArg[d + 1] >= 0 &&
                suffixCost[d + 1] + kOcclusion2 < best.cost)
                best = {suffixCost[d + 1] + kOcclusion2, static_cast<std::int32_t>(suffixArg[d + 1]),
                        kRightGap};
            if ((edges[x] & 1) && x >= 2 && d >= 1 && psiOlderColumn[d - 1] >= 0 &&
                psiOlder[d - 1] + kOcclusion2 < best.cost)
                best = {psiOlder[d - 1] + kOcclusion2, static_cast<std::int32_t>(psiOlderColumn[d - 1]),
                        kLeftGap};
            best.cost += dissimilarity(L, R, x, yr, W) - kReward2;
            cell(x, d) = best;
        }
        // Diagonal minima through column x, from those through column x - 1.
        std::vector<std::int32_t>& pc = psiCost[x & 1];
        std::vector<std::int32_t>& pcol = psiColumn[x & 1];
        const std::vector<std::int32_t>& prevCost = psiCost[(x + 1) & 1];
        const std::vector<std::int32_t>& prevColumn = psiColumn[(x + 1) & 1];
        for (int d = 0; d <= D; ++d) {
            pc[d] = kInfinite;
            pcol[d] = -1;
            if (d <= x && cell(x, d).cost < kInfinite) {
                pc[d] = cell(x, d).cost;
                pcol[d] = x;
            }
            // (x - 1, d - 1) shares the right pixel of (x, d), so its diagonal minimum carries
            // over. On a tie the nearer column stays.
            if (d >= 1 && prevColumn[d - 1] >= 0 && prevCost[d - 1] < pc[d]) {
                pc[d] = prevCost[d - 1];
                pcol[d] = prevColumn[d - 1];
            }
        }
    }
    // The cheapest end, counting trailing gaps.
    std::int64_t bestTotal = INT64_MAX;
    int bx = -1, bd = -1;
    for (int x = 0; x < W; ++x) {
        for (int d = 0; d <= std::min(D, x); ++d) {
            const std::int64_t total =
                static_cast<std::int64_t>(cell(x, d).cost) + kOcclusion2 * ((x < W - 1) + (x - d < W - 1));
            if (total < bestTotal) {
                bestTotal = total;
                bx = x;
                bd = d;
            }
        }
    }
    std::fill(out, out + W, INT_MAX);
    while (bx >= 0) {
        out[bx] = bd;
        const Cell c = cell(bx, bd);
        if (c.state == kStart)
            break;
        if (c.state == kContinue) {
            --bx;
        } else if (c.state == kRightGap) {
            --bx;
            bd = c.source;
        } else {  // left gap: the previous match is (source, right pixel x - d - 1)
            // With bx = 10, bd = 4 and source 7 the right pixel is 6, so the previous match is
            // left 7 with right 5 and bd becomes 2.
            const int yr = bx - bd;
            bx = c.source;
            bd = bx - (yr - 1);
        }
    }
    // Occluded pixels take the smaller disparity of their matched neighbours.
    int lastMatched = -1;
    // The extra step x == W closes a gap that reaches the end of the row.
    for (int x = 0; x <= W; ++x) {
        if (x < W && out[x] == INT_MAX)
            continue;
        if (x - lastMatched > 1 && (lastMatched >= 0 || x < W)) {
            // INT_MAX on a side without a match makes the minimum pick the other side.
            const int a = lastMatched >= 0 ? out[lastMatched] : INT_MAX;
            const int b = x < W ? out[x] : INT_MAX;
            std::fill(out + lastMatched + 1, out + x, std::min(a, b));
        }
        lastMatched = x;
    }
}

// Each iteration changes only its own row or column, so the threads need no locking. Elements of a
// column lie W_ apart.
void StereoOptCVDP::propagate(std::int32_t* disparity, bool alongColumns) const {
    const int lines = alongColumns ? W_ : H_;
    const int n = alongColumns ? H_ : W_;
    const Index step = alongColumns ? W_ : 1;
    const Index lineStep = alongColumns ? 1 : W_;
#pragma omp parallel for schedule(static)
    for (int line = 0; line < lines; ++line) {
        std::int32_t* v = disparity + line * lineStep;
        const std::uint8_t* grey = grey_[0].data() + line * lineStep;
        auto edgeBetween = [&](int i) {  // between elements i and i + 1
            return std::abs(grey[i * step] - grey[(i + 1) * step]) > kVariationThreshold;
        };
        std::vector<int> run(n);
        // Kept across the thresholds, so pixels claimed by a longer run are not taken over in a
        // later round.
        std::vector<std::uint8_t> fixed(n, 0);
        for (int threshold : kReliableRuns) {
            // Runs are measured again for each threshold because the previous round may have
            // lengthened or cut them.
            for (int i = 0; i < n;) {
                int j = i;
                while (j < n && v[j * step] == v[i * step])
                    ++j;
                std::fill(run.begin() + i, run.begin() + j, j - i);
                i = j;
            }
            for (int i = 0; i < n;) {
                const int end = i + run[i];
                const std::int32_t value = v[i * step];
                // run holds the lengths from before this round's spreading. Only members of runs
                // below the threshold are overwritten, so a run that passes this test still has
                // its own value.
                if (run[i] >= threshold && value != INT_MAX) {
                    std::fill(fixed.begin() + i, fixed.begin() + end, 1);
                    for (int k = i - 1; k >= 0 && !fixed[k] && run[k] < threshold && !edgeBetween(k); --k) {
                        v[k * step] = value;
                        fixed[k] = 1;
                    }
                    for (int k = end; k < n && !fixed[k] && run[k] < threshold && !edgeBetween(k - 1); ++k) {
                        v[k * step] = value;
                        fixed[k] = 1;
                    }
                }
                i = end;
            }
        }
    }
}

void StereoOptCVDP::run(float* disparity) {
    std::vector<std::int32_t> labels(static_cast<std::size_t>(W_) * H_);
#pragma omp parallel
    {
        std::vector<Cell> cells;
#pragma omp for schedule(static)
        for (int y = 0; y < H_; ++y)
            matchRow(y, labels.data() + static_cast<Index>(y) * W_, cells);
    }
    // The order matters: the row pass measures runs that the column pass has already changed.
    propagate(labels.data(), true);
    propagate(labels.data(), false);
    for (std::size_t i = 0; i < labels.size(); ++i)
        disparity[i] = labels[i] == INT_MAX ? INVALID_DISPARITY : static_cast<float>(labels[i]);
}
