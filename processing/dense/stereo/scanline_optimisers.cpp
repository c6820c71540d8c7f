/*
 * Picks a label for each pixel of a region from a volume of 16-bit matching costs, by dynamic
 * programming along image lines. setImage and setLabelRange must precede a run, since the
 * intensities set the price of each label change and the label count is the volume's innermost
 * dimension. A run sizes the shared buffer through allocate before its parallel loop, and each
 * thread then divides its own slice into the tables for one line at a time. StereoOptSO,
 * StereoOptRDP and StereoOptORDP share one forward recurrence, while StereoOptDP uses its own with
 * two occlusion states.
 */
#include "processing/dense/stereo/scanline_optimisers.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

namespace {

using Index = std::ptrdiff_t;

// Dearer than any real path, yet far from overflowing when summed along a line.
constexpr std::int64_t kUnreachable = std::int64_t(1) << 40;
// Start value of the occlusion states in StereoOptDP. It exceeds any single 16-bit cost (at most
// 65535), so starting a row with a match is cheaper.
constexpr std::int64_t kDpInitial = 1000000;

// One line of the volume: element i's costs at costs + i * stride, labels contiguous.
struct Line {
    const std::uint16_t* costs;
    // L for a line along a row, width * L for one along a column.
    Index stride;
    int n, L;
    const std::int64_t* penalties;  // step i -> i + 1
    const std::int32_t* forced;     // per element: -1, or the only label allowed

    // Pricing the other labels of a forced element at kUnreachable lets both passes run unchanged
    // while their minima settle on the forced label. A null forced leaves every element free.
    std::int64_t cost(int i, int j) const {
        if (forced && forced[i] >= 0 && forced[i] != j)
            return kUnreachable;
        return costs[i * stride + j];
    }
};

// Ties go to the lowest label.
int firstMinimum(const std::int64_t* v, int L) {
    return static_cast<int>(std::min_element(v, v + L) - v);
}

// The forward recurrence into F (n x L); back-pointers into back when given.
void forwardPass(const Line& line, std::int64_t* F, std::int32_t* back) {
    const int L = line.L;
    for (int j = 0; j < L; ++j)
        F[j] = line.cost(0, j);
    for (int i = 1; i < line.n; ++i) {
        const std::int64_t* prev = F + static_cast<Index>(i - 1) * L;
        std::int64_t* cur = F + static_cast<Index>(i) * L;
        // A change costs the same between any two labels, so the cheapest one starts at the
        // previous minimum and each element takes O(L) steps. With prev = {5, 9, 30} and penalty
        // 10, jump is 15: label 1 stays at 9, while label 2 is reached from label 0 at 15.
        const int arg = firstMinimum(prev, L);
        const std::int64_t jump = prev[arg] + line.penalties[i - 1];
        for (int j = 0; j < L; ++j) {
            // On a tie the change wins, and the back-pointer names the first minimum. Element 0
            // gets no back-pointers; backtrack does not read any there.
            const bool stay = prev[j] < jump;
            cur[j] = line.cost(i, j) + (stay ? prev[j] : jump);
            if (back)
                back[static_cast<Index>(i) * L + j] = stay ? j : arg;
        }
    }
}

// The same recurrence from the last element to the first, into Bw (n x L).
void backwardPass(const Line& line, std::int64_t* Bw) {
    const int L = line.L;
    const int n = line.n;
    for (int j = 0; j < L; ++j)
        Bw[static_cast<Index>(n - 1) * L + j] = line.cost(n - 1, j);
    // Each entry includes the cost of element i itself, as in the forward table, so adding the two
    // tables counts that cost twice.
    for (int i = n - 2; i >= 0; --i) {
        const std::int64_t* next = Bw + static_cast<Index>(i + 1) * L;
        std::int64_t* cur = Bw + static_cast<Index>(i) * L;
        const std::int64_t jump = next[firstMinimum(next, L)] + line.penalties[i];
        for (int j = 0; j < L; ++j)
            cur[j] = line.cost(i, j) + std::min(next[j], jump);
    }
}

// Labels from the back-pointers, starting at the last element's first minimum of F.
void backtrack(const Line& line, const std::int64_t* F, const std::int32_t* back, std::int32_t* labels) {
    const int L = line.L;
    int j = firstMinimum(F + static_cast<Index>(line.n - 1) * L, L);
    for (int i = line.n - 1; i >= 0; --i) {
        labels[i] = j;
        if (i > 0)
            j = back[static_cast<Index>(i) * L + j];
    }
}

// The one label within margin of the minimum of sums (the minimum and those less than margin
// above it), or -1.
int uniqueWithinMargin(const std::int64_t* sums, int L, int margin) {
    const int best = firstMinimum(sums, L);
    for (int j = 0; j < L; ++j) {
        const std::int64_t diff = sums[j] - sums[best];
        // The test for 0 makes an exact tie ambiguous even when margin is 0. Sums {20, 12, 15}
        // give label 1 with margin 3, but -1 with margin 4.
        if (j != best && (diff == 0 || diff < margin))
            return -1;
    }
    return best;
}

float labelToFloat(std::int32_t label) {
    return label == INT_MAX ? INVALID_DISPARITY : static_cast<float>(label);
}

}  // namespace

StereoScanlineOpt::StereoScanlineOpt(int penalty, int intensityThreshold, int penaltyFactor)
    : P_(penalty), e_(intensityThreshold), f_(penaltyFactor) {}

// Only the pointer is kept, so the pixels must stay valid through later runs.
void StereoScanlineOpt::setImage(const std::uint8_t* left, int W, int H, int channels) {
    left_ = left;
    W_ = W;
    H_ = H;
    channels_ = channels;
}

void StereoScanlineOpt::setLabelRange(int count1, int count2) {
    labels_ = count1 * count2;
}

// Must be called outside the parallel loops: it may replace the buffer that all threads share, and
// it sizes it for the largest team the next loop can get.
void StereoScanlineOpt::allocate(int lineLength) {
    const std::size_t L = static_cast<std::size_t>(std::max(labels_, 1));
    const std::size_t n = static_cast<std::size_t>(std::max(lineLength, 1));
    // Forward and backward costs, 32-bit back-pointers (or the dynamic programming's choice
    // bytes), penalties and forced labels of one line, and a few columns of L values.
    const std::size_t perThread = (3 * L + 2) * n + 8 * L;
    const std::size_t threads = static_cast<std::size_t>(omp_get_max_threads());
    // A slice that is already large enough is reused, and threadBuffer keeps stepping by that
    // larger size.
    if (perThread <= perThread_ && buffers_.size() >= perThread_ * threads)
        return;
    // The recorded size goes to 0 first and is set again only after resize succeeds, so a failed
    // allocation never leaves a size without memory behind it.
    buffers_.clear();
    perThread_ = 0;
    buffers_.resize(perThread * threads);
    perThread_ = perThread;
}

// Gives the calling thread its own slice, so it belongs inside the parallel loop and after
// allocate. The slice still holds values of earlier lines; each user must write before it reads.
std::int64_t* StereoScanlineOpt::threadBuffer(std::size_t) {
    return buffers_.data() + perThread_ * static_cast<std::size_t>(omp_get_thread_num());
}

void StereoScanlineOpt::linePenalties(int x, int y, int dx, int dy, int n, std::int64_t* out) const {
    const int c = channels_;
    // Three channels triple the threshold because the squared differences are summed over them.
    // With e_ = 5, differences of 5, 5, 5 sum to 75, which is not below 75, so the step costs the
    // plain P_.
    const long long threshold = static_cast<long long>(e_) * e_ * (c == 3 ? 3 : 1);
    for (int i = 0; i + 1 < n; ++i) {
        const std::uint8_t* a = left_ + (static_cast<Index>(y + i * dy) * W_ + x + i * dx) * c;
        const std::uint8_t* b = left_ + (static_cast<Index>(y + (i + 1) * dy) * W_ + x + (i + 1) * dx) * c;
        long long s = 0;
        for (int k = 0; k < c; ++k)
            s += (a[k] - b[k]) * (a[k] - b[k]);
        // Between similar pixels a label change costs f_ times as much as across an intensity
        // edge. The cast keeps the product from overflowing int.
        out[i] = s < threshold ? static_cast<std::int64_t>(P_) * f_ : P_;
    }
    // No step follows the last element; the entry is set only to give it a defined value.
    if (n > 0)
        out[n - 1] = 0;
}

// The volume and the labels are indexed from the region's corner, while the penalties are read
// from the image at (x0, y0). With no labels or no columns the output stays untouched.
void StereoOptSO::run(int x0, int y0, int width, int height, const std::uint16_t* volume, float* labels) {
    const int L = labels_;
    if (L <= 0 || width <= 0)
        return;
    allocate(width);
#pragma omp parallel for schedule(static)
    for (int t = 0; t < height; ++t) {
        std::int64_t* buffer = threadBuffer(perThread_);
        std::int64_t* F = buffer;
        // The 64-bit tables come before the 32-bit ones, which keeps every part of the slice
        // aligned.
        std::int64_t* penalties = F + static_cast<Index>(width) * L;
        auto* back = reinterpret_cast<std::int32_t*>(penalties + width);
        auto* rowLabels = back + static_cast<Index>(width) * L;
        linePenalties(x0, y0 + t, 1, 0, width, penalties);
        const Line line{volume + static_cast<Index>(t) * width * L, L, width, L, penalties, nullptr};
        forwardPass(line, F, back);
        backtrack(line, F, back, rowLabels);
        for (int u = 0; u < width; ++u)
            labels[static_cast<Index>(t) * width + u] = static_cast<float>(rowLabels[u]);
    }
}

// Takes the same path labels as StereoOptSO, but also reports how clearly each pixel's best label
// beats the runner-up and gives label 0 to pixels below the required margin.
void StereoOptRDP::run(int x0, int y0, int width, int height, const std::uint16_t* volume, float* labels,
                       std::int32_t* margins) {
    const int L = labels_;
    if (L <= 0 || width <= 0)
        return;
    allocate(width);
    const int confidence = margin_;
#pragma omp parallel for schedule(static)
    for (int t = 0; t < height; ++t) {
        std::int64_t* F = threadBuffer(perThread_);
        std::int64_t* Bw = F + static_cast<Index>(width) * L;
        std::int64_t* penalties = Bw + static_cast<Index>(width) * L;
        auto* back = reinterpret_cast<std::int32_t*>(penalties + width);
        auto* rowLabels = back + static_cast<Index>(width) * L;
        linePenalties(x0, y0 + t, 1, 0, width, penalties);
        const Line line{volume + static_cast<Index>(t) * width * L, L, width, L, penalties, nullptr};
        forwardPass(line, F, back);
        backwardPass(line, Bw);
        backtrack(line, F, back, rowLabels);
        for (int u = 0; u < width; ++u) {
            std::int64_t best = 0, second = kUnreachable * 4;
            int arg = -1;
            for (int j = 0; j < L; ++j) {
                // Least cost of a whole line that passes through label j at u. The element's own
                // cost is in both tables, so one copy is taken off.
                const std::int64_t total =
                    F[static_cast<Index>(u) * L + j] + Bw[static_cast<Index>(u) * L + j] - line.cost(u, j);
                // Totals 40, 25, 31 give best 40, then best 25 with second 40, then second 31, so
                // the margin is 6. Equal best totals give a margin of 0.
                if (arg < 0 || total < best) {
                    if (arg >= 0)
                        second = std::min(second, best);
                    best = total;
                    arg = j;
                } else {
                    second = std::min(second, total);
                }
            }
            // A single label has no rival and counts as fully certain.
            const std::int64_t margin = L > 1 ? second - best : INT_MAX;
            const Index i = static_cast<Index>(t) * width + u;
            margins[i] = static_cast<std::int32_t>(std::min<std::int64_t>(margin, INT_MAX));
            labels[i] = labelToFloat(margin < confidence ? 0 : rowLabels[u]);
        }
    }
}

// Three costs are kept per column and label: M for a matched column, A for a column passed over
// without a match, and B for a drop in label within one column. Two columns of costs are enough,
// but the choices of the whole row are kept for the traceback.
void StereoOptDP::run(int x0, int y0, int width, int height, const std::uint16_t* volume, float* labels) {
    const int L = labels_;
    if (L <= 0 || width <= 0)
        return;
    allocate(width);
    const std::int64_t occ = occlusion_;
    // The winning choice of every cell.
    enum : std::uint8_t {
        kMatchStay,
        kMatchFromA,
        kMatchFromB,
        kAFromMatch,
        kAFromA,
        kBFromMatch,
        kBFromB,
        kNone
    };
#pragma omp parallel for schedule(static)
    for (int t = 0; t < height; ++t) {
        std::int64_t* buffer = threadBuffer(perThread_);
        std::int64_t* M[2] = {buffer, buffer + L};
        std::int64_t* A[2] = {buffer + 2 * L, buffer + 3 * L};
        std::int64_t* B[2] = {buffer + 4 * L, buffer + 5 * L};
        std::int64_t* penalties = buffer + 6 * L;
        auto* rowLabels = reinterpret_cast<std::int32_t*>(penalties + width);
        auto* choice = reinterpret_cast<std::uint8_t*>(rowLabels + width);  // (x, j, state)
        auto choiceAt = [&](int x, int j, int state) -> std::uint8_t& {
            return choice[(static_cast<Index>(x) * L + j) * 3 + state];
        };
        linePenalties(x0, y0 + t, 1, 0, width, penalties);
        const std::uint16_t* C = volume + static_cast<Index>(t) * width * L;
        for (int j = 0; j < L; ++j) {
            // The first column can only start a path; kNone ends the traceback there.
            M[0][j] = C[j];
            A[0][j] = B[0][j] = kDpInitial;
            choiceAt(0, j, 0) = choiceAt(0, j, 1) = choiceAt(0, j, 2) = kNone;
        }
        for (int x = 1; x < width; ++x) {
            const std::int64_t* Mp = M[(x - 1) & 1];
            const std::int64_t* Ap = A[(x - 1) & 1];
            const std::int64_t* Bp = B[(x - 1) & 1];
            std::int64_t* Mc = M[x & 1];
            std::int64_t* Ac = A[x & 1];
            std::int64_t* Bc = B[x & 1];
            const std::int64_t pen = penalties[x - 1];
            // Labels run downwards because B at j reads M and B at j + 1 of the same column.
            for (int j = L - 1; j >= 0; --j) {
                const std::int64_t c = C[static_cast<Index>(x) * L + j];
                Mc[j] = c + Mp[j];
                choiceAt(x, j, 0) = kMatchStay;
                Ac[j] = occ + Mp[j];
                choiceAt(x, j, 1) = kAFromMatch;
                // Each further skipped column raises the label by one. A match at column 3, label
                // 2 leads through A at (4, 2) and (5, 3) to a match at (6, 4), for two occlusions
                // and one penalty.
                if (j >= 1 && occ + Ap[j - 1] < Ac[j]) {
                    Ac[j] = occ + Ap[j - 1];
                    choiceAt(x, j, 1) = kAFromA;
                }
                if (j >= 1 && c + Ap[j - 1] + pen < Mc[j]) {
                    Mc[j] = c + Ap[j - 1] + pen;
                    choiceAt(x, j, 0) = kMatchFromA;
                }
                if (c + Bp[j] + pen < Mc[j]) {
                    Mc[j] = c + Bp[j] + pen;
                    choiceAt(x, j, 0) = kMatchFromB;
                }
                // There is no label above the last one to drop from.
                if (j == L - 1) {
                    Bc[j] = kDpInitial;
                    choiceAt(x, j, 2) = kNone;
                } else {
                    // A drop uses up no column: from a match at label 4, B goes to 3 and then 2,
                    // and the next column can match at label 2.
                    Bc[j] = occ + Mc[j + 1];
                    choiceAt(x, j, 2) = kBFromMatch;
                    if (occ + Bc[j + 1] < Bc[j]) {
                        Bc[j] = occ + Bc[j + 1];
                        choiceAt(x, j, 2) = kBFromB;
                    }
                }
            }
        }
        // Columns that the traceback passes in state A are not written again and keep label 0.
        std::fill(rowLabels, rowLabels + width, 0);
        const std::int64_t* last = M[(width - 1) & 1];
        // The path must end in a match, so the last column is labelled from M.
        int x = width - 1, j = firstMinimum(last, L), state = 0;
        while (x >= 0) {
            const std::uint8_t how = choiceAt(x, j, state);
            // Written before the kNone test so that a match in column 0 still gets its label.
            if (state == 0)
                rowLabels[x] = j;
            if (how == kNone)
                break;
            switch (how) {
                case kMatchStay:
                case kAFromMatch:
                    --x;
                    state = 0;
                    break;
                case kMatchFromA:
                case kAFromA:
                    --x;
                    --j;
                    state = 1;
                    break;
                case kMatchFromB:
                    --x;
                    state = 2;
                    break;
                case kBFromMatch:
                    ++j;
                    state = 0;
                    break;
                default:  // kBFromB
                    ++j;
                    state = 2;
                    break;
            }
        }
        for (int u = 0; u < width; ++u)
            labels[static_cast<Index>(t) * width + u] = labelToFloat(rowLabels[u]);
    }
}

// Works in two passes: rows first settle the pixels with one clear label, then columns decide the
// rest with those labels held fixed.
void StereoOptORDP::run(int x0, int y0, int width, int height, const std::uint16_t* volume,
                        std::int32_t* labels) {
    const int L = labels_;
    if (L <= 0 || width <= 0 || height <= 0)
        return;
    // One allocation serves both passes, so it is sized for the longer line.
    allocate(std::max(width, height));
    const int margin = margin_;
    // Reliable labels of the row pass, -1 where a pixel is not reliable.
    std::vector<std::int32_t> reliable(static_cast<std::size_t>(width) * height);
#pragma omp parallel for schedule(static)
    for (int t = 0; t < height; ++t) {
        std::int64_t* F = threadBuffer(perThread_);
        std::int64_t* Bw = F + static_cast<Index>(width) * L;
        std::int64_t* penalties = Bw + static_cast<Index>(width) * L;
        linePenalties(x0, y0 + t, 1, 0, width, penalties);
        const Line line{volume + static_cast<Index>(t) * width * L, L, width, L, penalties, nullptr};
        forwardPass(line, F, nullptr);
        backwardPass(line, Bw);
        for (int u = 0; u < width; ++u) {
            // The sums overwrite F, which is no longer needed once both passes are done. The
            // pixel's own cost stays counted twice here, unlike in StereoOptRDP.
            std::int64_t* sums = F + static_cast<Index>(u) * L;
            for (int j = 0; j < L; ++j)
                sums[j] += Bw[static_cast<Index>(u) * L + j];
            reliable[static_cast<Index>(t) * width + u] = uniqueWithinMargin(sums, L, margin);
        }
    }
#pragma omp parallel for schedule(static)
    // The row loop has finished on all threads by this point, so each column can read reliable
    // labels from every row.
    for (int u = 0; u < width; ++u) {
        std::int64_t* F = threadBuffer(perThread_);
        std::int64_t* Bw = F + static_cast<Index>(height) * L;
        std::int64_t* penalties = Bw + static_cast<Index>(height) * L;
        auto* forced = reinterpret_cast<std::int32_t*>(penalties + height);
        for (int t = 0; t < height; ++t)
            forced[t] = reliable[static_cast<Index>(t) * width + u];
        linePenalties(x0 + u, y0, 0, 1, height, penalties);
        // The same volume seen as a column: it starts at pixel u of the first row and steps a full
        // row of labels per element.
        const Line line{
            volume + static_cast<Index>(u) * L, static_cast<Index>(width) * L, height, L, penalties, forced};
        forwardPass(line, F, nullptr);
        backwardPass(line, Bw);
        for (int t = 0; t < height; ++t) {
            std::int64_t* sums = F + static_cast<Index>(t) * L;
            for (int j = 0; j < L; ++j)
                sums[j] += Bw[static_cast<Index>(t) * L + j];
            // A forced pixel keeps its row label, because every other label there carries
            // kUnreachable, far more than an int margin. A pixel that is still ambiguous gets 0.
            labels[static_cast<Index>(t) * width + u] = std::max(uniqueWithinMargin(sums, L, margin), 0);
        }
    }
}
