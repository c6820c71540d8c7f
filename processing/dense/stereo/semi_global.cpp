#include "processing/dense/stereo/semi_global.h"

#include <immintrin.h>
#include <linux/futex.h>
#include <omp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "numerics/cpu_features.h"

namespace {

using Index = std::ptrdiff_t;

// Columns of a band at least, so that a band's work per row outweighs its hand-over.
constexpr int kMinBandColumns = 16;
// Bands of a sweep per thread.
constexpr int kBandsPerThread = 2;
// Rows of boundary path costs a band may publish ahead of the neighbours that read them.
constexpr int kHandoverRows = 64;
// Intensity changes below this take their penalty from the table.
constexpr int kPenaltyTableSize = 1024;
// Sums larger than this (about a last-level cache) are written past the caches in the first sweep.
constexpr std::size_t kStreamedSumBytes = std::size_t(32) << 20;

// Intensity change between two pixels of the left image.
int intensityChange(const std::uint8_t* a, const std::uint8_t* b, int channels) {
    int g = std::abs(a[0] - b[0]);
    if (channels == 3)
        g = std::max({g, std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
    return g / 4;
}

int intensityChange(const float* a, const float* b, int channels) {
    float g = std::fabs(a[0] - b[0]);
    if (channels == 3)
        g = std::max({g, std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])});
    const float scaled = g * 64.0f;
    // Beyond a billion the penalty is P1 + 1 anyway; NaN counts as no change.
    if (scaled >= 1e9f)
        return 1000000000;
    return scaled >= 1.0f ? static_cast<int>(scaled) : 0;
}

inline bool insideTile(int u, int t, int width, int height) {
    return u >= 0 && u < width && t >= 0 && t < height;
}

// The step that entered tile pixel (u, t) on a path of the given direction.
inline void enteringStep(const int* dir, int u, int t, int& dx, int& dy) {
    const int q = (u * dir[4] + t * dir[5]) & 1;
    dx = q == 0 ? dir[1] : dir[0];
    dy = q == 0 ? dir[3] : dir[2];
}

}  // namespace

namespace sgm_bands {

// Rows each band of a sweep has finished, and the rows of the last sweep selected so far. A band
// waits only for its neighbours, and only when it has caught up with them: a brief spin, then
// sleep, so that a loaded machine runs the threads that have work; a thread that waits takes
// rows to select meanwhile. The order in which threads work changes nothing in the results.
class Progress {
public:
    explicit Progress(int bands) : done_(static_cast<std::size_t>(bands)) {}

    int done(int band) const { return load(band); }
    // The rows every band has finished, and the band that finished fewest.
    int completeRows(int* slowest = nullptr) const {
        int rows = INT_MAX;
        for (int b = 0; b < static_cast<int>(done_.size()); ++b) {
            const int r = load(b);
            if (r < rows) {
                rows = r;
                if (slowest)
                    *slowest = b;
            }
        }
        return rows;
    }

    void publish(int band, int rows) {
        Slot& s = done_[static_cast<std::size_t>(band)];
        std::uint32_t seen = s.rows.load(std::memory_order_relaxed);
        while (!s.rows.compare_exchange_weak(seen, (seen & kStopMark) | static_cast<std::uint32_t>(rows),
                                             std::memory_order_seq_cst)) {
        }
        wake(s);
    }
    // Wakes every thread asleep on a band for good: the mark changes each count a sleeper may
    // have read, so that none goes to sleep after this wake; the caller has set what makes its
    // blockers give -1.
    void stop() {
        for (Slot& s : done_) {
            s.rows.fetch_or(kStopMark, std::memory_order_seq_cst);
            syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&s.rows), FUTEX_WAKE_PRIVATE, INT_MAX,
                    nullptr, nullptr, 0);
        }
    }
    // Wakes the threads asleep on the band without touching its count: another thread may have
    // taken the band and published rows since, which a store of the count read before would undo.
    void wake(int band) { wake(done_[static_cast<std::size_t>(band)]); }

    // Claims the next row to select if every band has finished it; returns it, or -1.
    int claimSelection(int rows) {
        const int bound = std::min(rows, completeRows());
        int n = selected_.load(std::memory_order_relaxed);
        while (n < bound) {
            if (selected_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel))
                return n;
        }
        return -1;
    }
    bool allClaimed(int rows) const { return selected_.load(std::memory_order_acquire) >= rows; }

    // Until blocker() gives -1; meanwhile idle() does other work and says whether it found any.
    // blocker() names the band whose progress is awaited; the thread sleeps on it.
    template <typename Blocker, typename Idle>
    void waitUntil(Blocker blocker, Idle idle) {
        for (int spins = 0; spins < kSpins; ++spins) {
            if (blocker() < 0)
                return;
            if (idle())
                spins = 0;
            else
                _mm_pause();
        }
        for (;;) {
            const int band = blocker();
            if (band < 0)
                return;
            if (idle())
                continue;
            Slot& s = done_[static_cast<std::size_t>(band)];
            s.sleepers.fetch_add(1, std::memory_order_seq_cst);
            const std::uint32_t seen = s.rows.load(std::memory_order_seq_cst);
            if (blocker() == band)
                syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&s.rows), FUTEX_WAIT_PRIVATE, seen,
                        nullptr, nullptr, 0);
            s.sleepers.fetch_sub(1, std::memory_order_relaxed);
        }
    }

private:
    static constexpr int kSpins = 2000;
    static constexpr std::uint32_t kStopMark = 1u << 31;
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> rows{0};
        std::atomic<int> sleepers{0};
    };
    static void wake(Slot& s) {
        if (s.sleepers.load(std::memory_order_seq_cst) > 0)
            syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&s.rows), FUTEX_WAKE_PRIVATE, INT_MAX,
                    nullptr, nullptr, 0);
    }
    int load(int band) const {
        return static_cast<int>(done_[static_cast<std::size_t>(band)].rows.load(std::memory_order_acquire) &
                                ~kStopMark);
    }
    std::vector<Slot> done_;
    alignas(64) std::atomic<int> selected_{0};
};

// The columns of the bands of a sweep and what a band needs of its neighbours: the lag is 0 when
// a pixel at the band's edge takes its predecessor from the neighbour's pixel in the same row, 1
// when only from the row before, and 2 when never.
struct Plan {
    std::vector<int> begin;  // band b has columns [begin[b], begin[b + 1])
    int leftLag = 2, rightLag = 2;
    int bands() const { return static_cast<int>(begin.size()) - 1; }
};

// The path kernels of an instruction set.
struct Kernels {
    stereo_detail::SgmStep step = stereo_detail::sgmStepScalar;
    stereo_detail::SgmAdd add = stereo_detail::sgmAddScalar;
    stereo_detail::SgmAddPaths addPaths = nullptr;
    void (*streamPaths)(std::uint16_t*, const std::uint16_t* const*, int, int) = nullptr;
};

Kernels kernelsFor(SgmVariant variant) {
    Kernels k;
    if (variant == SgmVariant::Avx512) {
        k.step = stereo_detail::sgmStepAvx512;
        k.add = stereo_detail::sgmAddUnsignedAvx512;
        k.addPaths = stereo_detail::sgmAddPathsUnsignedAvx512;
    } else if (variant == SgmVariant::Avx2) {
        k.step = stereo_detail::sgmStepAvx2;
        k.add = stereo_detail::sgmAddUnsignedAvx2;
        k.addPaths = stereo_detail::sgmAddPathsUnsignedAvx2;
        k.streamPaths = stereo_detail::sgmStreamPathsUnsignedAvx2;
    } else if (variant == SgmVariant::Sse41) {
        k.step = stereo_detail::sgmStepSse41;
        k.add = stereo_detail::sgmAddUnsigned;
    } else if (variant == SgmVariant::Ssse3) {
        k.step = stereo_detail::sgmStepSsse3;
        k.add = stereo_detail::sgmAddSigned;
    } else if (variant == SgmVariant::Sse2) {
        k.step = stereo_detail::sgmStepSse2;
        k.add = stereo_detail::sgmAddSigned;
    }
    return k;
}

}  // namespace sgm_bands

// The directions of one sweep and the order of the rows.
struct StereoOptSG::Sweep {
    std::vector<int> rows;  // rows of sgmPathTable
    bool downwards;         // rows from the top
};

struct StereoOptSG::SweepState {
    sgm_bands::Plan plan;
    std::unique_ptr<sgm_bands::Progress> progress;
    std::unique_ptr<std::atomic<int>[]> busy;  // per band: a thread is working on its rows
};

struct StereoOptSG::Hearing {
    const Heard* heard = nullptr;  // null: no reports
    std::thread::id caller = std::this_thread::get_id();
    std::int64_t total = 0, step = 1;
    std::atomic<std::int64_t> made{0};  // path-cost cells made on any thread
    std::atomic<bool> stopped{false};
    // Of the calling thread alone.
    std::int64_t reported = 0;
    std::exception_ptr failure;

    void add(std::int64_t cells) { made.fetch_add(cells, std::memory_order_relaxed); }
    bool stopping() const { return stopped.load(std::memory_order_relaxed); }
    // On the calling thread (thread 0 of the region, and after it), every step the threads have
    // made since the last call, each reported; true when a report threw and the run now stops.
    bool hear() {
        if (!heard || stopped.load(std::memory_order_relaxed) || std::this_thread::get_id() != caller)
            return false;
        const std::int64_t steps = made.load(std::memory_order_relaxed) / step;
        while (reported < steps) {
            ++reported;
            try {
                (*heard)(std::min(1.0, static_cast<double>(reported * step) / static_cast<double>(total)));
            } catch (...) {
                failure = std::current_exception();
                stopped.store(true, std::memory_order_seq_cst);
                return true;
            }
        }
        return false;
    }
};

std::int64_t StereoOptSG::reportStep(int width, int height, int D) const {
    const std::int64_t total = static_cast<std::int64_t>(width) * height * D * pathCount_;
    return std::max<std::int64_t>(std::min(reportCells_, total / 32), 1);
}

StereoOptSG::StereoOptSG(int pathCount, int P1, int P2, int curvatureThreshold, int leftRightCheck)
    : wta_(curvatureThreshold, leftRightCheck),
      P1_(std::clamp(P1, 0, 32766)),
      P2_(P2),
      pathCount_(pathCount == 4 || pathCount == 8 ? pathCount : 16) {
    const int features = cpuFeatures();
    sse2_ = (features & kCpuSse2) != 0;
    ssse3_ = (features & kCpuSsse3) != 0;
    sse41_ = (features & kCpuSse41) != 0;
    avx2_ = (features & kCpuAvx2) != 0;
    avx512_ = (features & kCpuAvx512) != 0;
    penaltyTable_.resize(kPenaltyTableSize);
    for (int g = 0; g < kPenaltyTableSize; ++g)
        penaltyTable_[g] = std::clamp(std::max(g > 0 ? P2_ / g : P2_, P1_ + 1), 0, 65535);
}

bool StereoOptSG::prepare8u(const std::uint8_t* left, const std::uint8_t* right, int W, int H, int channels) {
    W_ = W;
    H_ = H;
    channels_ = channels;
    left8u_ = left;
    left32f_ = nullptr;
    return wta_.prepare8u(left, right, W, H, channels);
}

bool StereoOptSG::prepare32f(const float* left, const float* right, int W, int H, int channels) {
    W_ = W;
    H_ = H;
    channels_ = channels;
    left8u_ = nullptr;
    left32f_ = left;
    return wta_.prepare32f(left, right, W, H, channels);
}

// P2* of tile pixel (u, t) entered from (pu, pt).
int StereoOptSG::penalty(int x0, int y0, int u, int t, int pu, int pt) const {
    if (!insideTile(pu, pt, width_, height_))
        return penaltyTable_[0];
    const int c = channels_;
    const Index a = (static_cast<Index>(y0 + t) * W_ + x0 + u) * c;
    const Index b = (static_cast<Index>(y0 + pt) * W_ + x0 + pu) * c;
    int g = 0;
    if (left8u_)
        g = intensityChange(left8u_ + a, left8u_ + b, c);
    else if (left32f_)
        g = intensityChange(left32f_ + a, left32f_ + b, c);
    if (g < kPenaltyTableSize)
        return penaltyTable_[g];
    return std::clamp(std::max(P2_ / g, P1_ + 1), 0, 65535);
}

// Bands of about equal width, one per thread and at least kMinBandColumns wide, whose inner
// boundaries share a parity chosen so that no pair of neighbours needs each other's pixels of the
// same row (which would make each wait for the other): the in-row steps of a direction link
// columns of one parity to their neighbours.
sgm_bands::Plan StereoOptSG::planBands(const Sweep& sweep, int threads) const {
    const int bands = std::clamp(std::min(threads, width_ / kMinBandColumns), 1, threads);
    for (int parity : {1, 0}) {
        sgm_bands::Plan plan;
        // Any boundary column of this parity stands for all of them.
        const int c = 2 + parity;
        for (int row : sweep.rows) {
            const int* dir = sgmPathTable[row];
            for (int t = 0; t < 2; ++t) {
                int dx, dy;
                enteringStep(dir, c, t, dx, dy);
                if (dx == 1)
                    plan.leftLag = std::min(plan.leftLag, std::abs(dy));
                enteringStep(dir, c - 1, t, dx, dy);
                if (dx == -1)
                    plan.rightLag = std::min(plan.rightLag, std::abs(dy));
            }
        }
        if (plan.leftLag == 0 && plan.rightLag == 0 && bands > 1)
            continue;
        plan.begin.push_back(0);
        for (int b = 1; b < bands; ++b) {
            int u = static_cast<int>(static_cast<long long>(width_) * b / bands);
            if ((u & 1) != parity)
                ++u;
            if (u > plan.begin.back() && u < width_)
                plan.begin.push_back(u);
        }
        plan.begin.push_back(width_);
        return plan;
    }
    sgm_bands::Plan whole;
    whole.begin = {0, width_};
    return whole;
}

void StereoOptSG::runSweep(const Sweep& sweep, const std::uint16_t* volume, const CostRowSource* costRow,
                           std::uint16_t* keepCosts, bool first, float* disparityOut, float* costOut,
                           SweepState& state, Hearing& hearing) {
    const int width = width_, height = height_, D = D_;
    const int directions = static_cast<int>(sweep.rows.size());
    const Index stride = (static_cast<Index>(D) + 31) & ~Index(31);  // of one pixel's path costs
    const Index rowSize = stride * width;
    const sgm_bands::Kernels kernels = sgm_bands::kernelsFor(variant_);
    const stereo_detail::SgmStep step = kernels.step;
    const stereo_detail::SgmAdd add = kernels.add;
    const stereo_detail::SgmAddPaths addPaths = kernels.addPaths;
    const auto streamPaths =
        first && sums_.size() * sizeof(std::uint16_t) > kStreamedSumBytes ? kernels.streamPaths : nullptr;

    // One thread plans the bands and sizes the hand-over rings once every thread has left the
    // previous sweep, whose sums are then complete; the others wait for it.
#pragma omp barrier
#pragma omp single
    {
        // Twice as many bands as threads, so that a thread whose band must wait (or whose
        // neighbour's thread was preempted) takes the rows of another.
        const int threads = omp_get_num_threads();
        state.plan = planBands(sweep, threads > 1 ? kBandsPerThread * threads : 1);
        state.progress = std::make_unique<sgm_bands::Progress>(state.plan.bands());
        state.busy = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(state.plan.bands()));
        for (int b = 0; b < state.plan.bands(); ++b)
            state.busy[b].store(0, std::memory_order_relaxed);
        const std::size_t edges =
            2 * static_cast<std::size_t>(state.plan.bands()) * directions * kHandoverRows;
        handover_.resize(edges * static_cast<std::size_t>(stride));
        handoverMinima_.resize(edges);
    }
    // Set only by thread 0 inside a sweep, which it cannot be in here: every thread agrees.
    if (hearing.stopping())
        return;
    const sgm_bands::Plan& plan = state.plan;
    sgm_bands::Progress& progress = *state.progress;
    const int bands = plan.bands();
    int band = omp_get_thread_num();  // the band whose row this thread works on

    std::uint16_t* rows = rows_.data();
    std::int32_t* minima = rowMinima_.data();
    std::uint16_t* handover = handover_.data();
    std::int32_t* handoverMinima = handoverMinima_.data();
    const std::uint16_t* zeros = zeros_.data();
    std::uint16_t* sums = sums_.data();
    std::uint16_t* costRows = costRows_.data();
    const int x0 = x0_, y0 = y0_, P1 = P1_;
    const Index costRowSize = static_cast<Index>(width) * D;
    // Path costs and minima of direction k in the row buffer of parity p.
    auto pathRow = [&](int k, int p) { return rows + (static_cast<Index>(k) * 2 + p) * rowSize; };
    auto minimumRow = [&](int k, int p) { return minima + (static_cast<Index>(k) * 2 + p) * width; };
    // The published path costs of band b's first (side 0) or last (side 1) column in the row of
    // sweep index i, direction k.
    auto edgeSlot = [&](int b, int side, int k, int i) {
        return ((static_cast<Index>(b) * 2 + side) * directions + k) * kHandoverRows + i % kHandoverRows;
    };
    auto rowOf = [&](int i) { return sweep.downwards ? i : height - 1 - i; };

    // Columns [u0, u1) of direction k in the row of sweep index i; predecessors beyond the band
    // come from its neighbours' published edges.
    const std::uint8_t* grey = left8u_ && channels_ == 1 ? left8u_ : nullptr;
    const Index W = W_;
    const std::int32_t* penaltyTable = penaltyTable_.data();
    // P2* of (u, t) entered from (pu, pt) inside the tile; grey 8-bit images, the common case,
    // without the general function's tests.
    auto penaltyOf = [&](int u, int t, int pu, int pt) {
        return grey ? penaltyTable[std::abs(grey[(y0 + t) * W + x0 + u] - grey[(y0 + pt) * W + x0 + pu]) / 4]
                    : penalty(x0, y0, u, t, pu, pt);
    };
    const bool runs = variant_ == SgmVariant::Avx2;
    // The penalties of a row's pixels entered by step (dx, dy), for the runs: several directions
    // of a sweep share a step, so each is made once per row, over the columns of the band whose
    // predecessor lies in the band (base[u] for u in [max(u0, u0 + dx), min(u1, u1 + dx))).
    std::vector<std::int32_t> penaltyRows(runs ? 9 * static_cast<std::size_t>(width) : 0);
    int penaltyRowOf[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    int penaltyBand = -1;
    auto penaltyRow = [&](int dx, int dy, int u0, int u1, int i) -> const std::int32_t* {
        if (penaltyBand != band) {
            penaltyBand = band;
            std::fill(penaltyRowOf, penaltyRowOf + 9, -1);
        }
        const int slot = (dx + 1) * 3 + dy + 1;
        std::int32_t* base = penaltyRows.data() + static_cast<Index>(slot) * width;
        if (penaltyRowOf[slot] != i) {
            penaltyRowOf[slot] = i;
            const int t = rowOf(i), pt = t - dy;
            const int lo = std::max(u0, u0 + dx), hi = std::min(u1, u1 + dx);
            if (grey && lo < hi)
                stereo_detail::sgmGreyPenaltiesAvx2(grey + (y0 + t) * W + x0 + lo,
                                                    grey + (y0 + pt) * W + x0 + lo - dx, hi - lo,
                                                    penaltyTable, base + lo);
            else
                for (int u = lo; u < hi; ++u)
                    base[u] = penaltyOf(u, t, u - dx, pt);
        }
        return base;
    };
    auto directionRow = [&](int k, int u0, int u1, int i, const std::uint16_t* rowCosts) {
        const int* dir = sgmPathTable[sweep.rows[static_cast<std::size_t>(k)]];
        const int t = rowOf(i);
        std::uint16_t* current = pathRow(k, i & 1);
        std::int32_t* currentMinima = minimumRow(k, i & 1);
        const std::uint16_t* previous = pathRow(k, (i & 1) ^ 1);
        const std::int32_t* previousMinima = minimumRow(k, (i & 1) ^ 1);
        // Steps along the row fix the order of the columns.
        const bool rightToLeft = (dir[2] == 0 && dir[0] < 0) || (dir[3] == 0 && dir[1] < 0);
        auto pixel = [&](int u) {
            int dx, dy;
            enteringStep(dir, u, t, dx, dy);
            const int pu = u - dx, pt = t - dy;
            const std::uint16_t* before = zeros;
            int mPrev = 0, p2 = penaltyTable[0];
            if (insideTile(pu, pt, width, height)) {
                p2 = penaltyOf(u, t, pu, pt);
                if (pu >= u0 && pu < u1) {
                    before = (pt == t ? current : previous) + pu * stride;
                    mPrev = (pt == t ? currentMinima : previousMinima)[pu];
                } else {
                    const Index slot =
                        edgeSlot(pu < u0 ? band - 1 : band + 1, pu < u0 ? 1 : 0, k, pt == t ? i : i - 1);
                    before = handover + slot * stride;
                    mPrev = handoverMinima[slot];
                }
            }
            currentMinima[u] =
                step(rowCosts + static_cast<Index>(u) * D, before, current + u * stride, D, P1, p2, mPrev);
        };
        if (runs && u1 - u0 > 1) {
            // Along the row: after the band's first pixel every predecessor lies in the band, and
            // the pixels go to the row run kernel with their penalties.
            if (dir[0] == dir[1] && dir[2] == 0 && dir[3] == 0) {
                const int along = dir[0], first = rightToLeft ? u1 - 2 : u0 + 1, count = u1 - u0 - 1;
                pixel(first - along);
                const std::int32_t* p2 = penaltyRow(along, 0, u0, u1, i) + first;
                stereo_detail::sgmRowRunAvx2(rowCosts + static_cast<Index>(first) * D, along * Index(D),
                                             current + first * stride, along * stride, currentMinima + first,
                                             along, p2, along, count, current + (first - along) * stride,
                                             currentMinima[first - along], D, P1);
                return;
            }
            // Otherwise the pixels of one column parity (of every column where the steps do not
            // alternate along the row) enter by the same step; those entered from the row before
            // go first, then those entered along the row from a pixel of the other parity. The
            // pixels whose predecessor lies in the band go to the spaced run kernel, the others
            // (at most one at an end of each class, or the whole first row) one by one.
            const bool alternating = dir[4] != 0 && (dir[0] != dir[1] || dir[2] != dir[3]);
            const int spacing = alternating ? 2 : 1;
            int order[2] = {u0, u0 + 1};
            int dxOf[2], dyOf[2];
            for (int c = 0; c < spacing; ++c)
                enteringStep(dir, order[c], t, dxOf[c], dyOf[c]);
            if (spacing == 2 && dyOf[0] == 0) {
                std::swap(order[0], order[1]);
                std::swap(dxOf[0], dxOf[1]);
                std::swap(dyOf[0], dyOf[1]);
            }
            for (int c = 0; c < spacing; ++c) {
                const int dx = dxOf[c], dy = dyOf[c], pt = t - dy;
                const int start = order[c];
                if (start >= u1)
                    continue;
                // The run: the class's pixels in [max(u0, u0 + dx), min(u1, u1 + dx)).
                const int lo = std::max(u0, u0 + dx), hi = std::min(u1, u1 + dx);
                int runBegin = start, runEnd = start;  // pixels of the class in [lo, hi)
                if (pt >= 0 && pt < height && lo < hi) {
                    runBegin = start + ((std::max(lo, start) - start + spacing - 1) / spacing) * spacing;
                    runEnd = runBegin;
                    if (runBegin < hi)
                        runEnd = runBegin + ((hi - 1 - runBegin) / spacing + 1) * spacing;
                }
                for (int u = start; u < runBegin; u += spacing)
                    pixel(u);
                if (runEnd > runBegin) {
                    const int count = (runEnd - runBegin) / spacing;
                    const std::int32_t* p2 = penaltyRow(dx, dy, u0, u1, i) + runBegin;
                    const std::uint16_t* from = dy == 0 ? current : previous;
                    const std::int32_t* fromMinima = dy == 0 ? currentMinima : previousMinima;
                    stereo_detail::sgmColumnRunAvx2(
                        rowCosts + static_cast<Index>(runBegin) * D, current + runBegin * stride,
                        from + (runBegin - dx) * stride, fromMinima + (runBegin - dx),
                        currentMinima + runBegin, p2, count, D, stride, P1, spacing);
                }
                for (int u = std::max(runEnd, start); u < u1; u += spacing)
                    pixel(u);
            }
            return;
        }
        for (int n = u0; n < u1; ++n)
            pixel(rightToLeft ? u0 + u1 - 1 - n : n);
    };
    // The path costs of every direction in the row of sweep index i, columns [u0, u1), into its sums.
    auto addRow = [&](int u0, int u1, int i) {
        const int t = rowOf(i);
        const std::uint16_t* paths[8];
        if (addPaths && stride == D) {
            // Pixels' path costs lie back to back, as their sums do: the row in one call.
            std::uint16_t* s = sums + (static_cast<Index>(t) * width + u0) * D;
            for (int k = 0; k < directions; ++k)
                paths[k] = pathRow(k, i & 1) + u0 * stride;
            const int count = (u1 - u0) * D;
            if (streamPaths)
                streamPaths(s, paths, directions, count);
            else
                addPaths(s, paths, directions, count, first);
            return;
        }
        for (int u = u0; u < u1; ++u) {
            std::uint16_t* s = sums + (static_cast<Index>(t) * width + u) * D;
            if (addPaths) {
                for (int k = 0; k < directions; ++k)
                    paths[k] = pathRow(k, i & 1) + u * stride;
                if (streamPaths)
                    streamPaths(s, paths, directions, D);
                else
                    addPaths(s, paths, directions, D, first);
                continue;
            }
            for (int k = 0; k < directions; ++k) {
                const std::uint16_t* path = pathRow(k, i & 1) + u * stride;
                if (first && k == 0)
                    std::memcpy(s, path, static_cast<std::size_t>(D) * sizeof(std::uint16_t));
                else
                    add(s, path, D);
            }
        }
    };
    auto publishEdges = [&](int u0, int u1, int i) {
        for (int k = 0; k < directions; ++k) {
            for (int side = 0; side < 2; ++side) {
                const int u = side == 0 ? u0 : u1 - 1;
                const Index slot = edgeSlot(band, side, k, i);
                std::memcpy(handover + slot * stride, pathRow(k, i & 1) + u * stride,
                            static_cast<std::size_t>(stride) * sizeof(std::uint16_t));
                handoverMinima[slot] = minimumRow(k, i & 1)[u];
            }
        }
    };

    // With the selection in this sweep, the rows every band has finished go to whichever thread
    // is free, between its rows (unless its band is the one that completes them) and while it
    // waits.
    const bool selecting = disparityOut != nullptr;
    auto selectOne = [&]() {
        if (!selecting || hearing.stopping())
            return false;
        const int j = progress.claimSelection(height);
        if (j < 0)
            return false;
        const int t = rowOf(j);
        wta_.selectTileRow(t, sums + static_cast<Index>(t) * width * D, omp_get_thread_num(), disparityOut,
                           costOut);
        return true;
    };

    // Band b may make row i once its neighbours' edges of this row (lag 0) or of the row before
    // (lag 1) are published, and the slots that row overwrites have been read by the neighbours,
    // up to one row after their own; otherwise this names the neighbour it waits for.
    auto blockerOf = [&](int b, int i) {
        const bool hasLeft = b > 0, hasRight = b + 1 < bands;
        if (hasLeft && plan.leftLag < 2 && progress.done(b - 1) < i + 1 - plan.leftLag)
            return b - 1;
        if (hasRight && plan.rightLag < 2 && progress.done(b + 1) < i + 1 - plan.rightLag)
            return b + 1;
        const int reread = i - kHandoverRows + 2;
        if (hasLeft && plan.rightLag < 2 && progress.done(b - 1) < reread)
            return b - 1;
        if (hasRight && plan.leftLag < 2 && progress.done(b + 1) < reread)
            return b + 1;
        return -1;
    };
    auto makeRow = [&](int i) {
        const int u0 = plan.begin[static_cast<std::size_t>(band)];
        const int u1 = plan.begin[static_cast<std::size_t>(band) + 1];
        const std::uint16_t* rowCosts;
        if (volume) {
            rowCosts = volume + static_cast<Index>(rowOf(i)) * costRowSize;
        } else if (keepCosts) {
            std::uint16_t* kept = keepCosts + static_cast<Index>(rowOf(i)) * costRowSize;
            (*costRow)(rowOf(i), u0, u1, kept + static_cast<Index>(u0) * D);
            rowCosts = kept;
        } else {
            (*costRow)(rowOf(i), u0, u1, costRows + static_cast<Index>(u0) * D);
            rowCosts = costRows;
        }
        for (int k = 0; k < directions; ++k)
            directionRow(k, u0, u1, i, rowCosts);
        addRow(u0, u1, i);
        if (bands > 1)
            publishEdges(u0, u1, i);
        progress.publish(band, i + 1);
        hearing.add(static_cast<std::int64_t>(u1 - u0) * D * directions);
    };
    // The reports, on thread 0; after a throw the sleepers wake and every loop below ends.
    auto hear = [&]() {
        if (hearing.hear())
            progress.stop();
    };
    // While waiting: reports, then rows to select.
    auto idle = [&]() {
        hear();
        return selectOne();
    };
    // A band free to make its next row, taken for this thread; its own first (thread n starts
    // with band n), then the others from there on. -1 when none, or when every band is done.
    auto claimBand = [&](int preferred, bool& allDone) {
        allDone = true;
        for (int n = 0; n < bands; ++n) {
            const int b = (preferred + n) % bands;
            const int next = progress.done(b);
            if (next >= height)
                continue;
            allDone = false;
            if (state.busy[b].load(std::memory_order_relaxed) != 0 || blockerOf(b, next) >= 0)
                continue;
            int expected = 0;
            if (state.busy[b].compare_exchange_strong(expected, 1, std::memory_order_acquire))
                return b;
        }
        return -1;
    };
    {
        int preferred = std::min(omp_get_thread_num(), bands - 1);
        for (;;) {
            if (hearing.stopping())
                break;
            bool allDone = false;
            const int b = claimBand(preferred, allDone);
            if (allDone)
                break;
            if (b < 0) {
                // Nothing to take: wait for a band being worked on (whose rows free the others),
                // taking rows to select meanwhile.
                auto blocker = [&]() {
                    if (hearing.stopping())
                        return -1;
                    int busyBand = -1;
                    for (int c = 0; c < bands; ++c) {
                        const int next = progress.done(c);
                        if (next >= height)
                            continue;
                        if (state.busy[c].load(std::memory_order_relaxed) == 0 && blockerOf(c, next) < 0)
                            return -1;
                        if (state.busy[c].load(std::memory_order_relaxed) != 0)
                            busyBand = c;
                    }
                    return busyBand;
                };
                progress.waitUntil(blocker, idle);
                continue;
            }
            band = b;
            preferred = b;
            // Its rows while it may go on.
            for (int i = progress.done(b); i < height && !hearing.stopping() && blockerOf(b, i) < 0; ++i) {
                makeRow(i);
                hear();
                // With other bands, the one that completes rows leaves their selection to the
                // threads of the others: taking it on would slow the band they then wait for.
                if (bands == 1 || progress.done(b) > progress.completeRows())
                    selectOne();
            }
            state.busy[b].store(0, std::memory_order_release);
            // Threads asleep on this band look again: it may be free to take later.
            progress.wake(b);
        }
        // The streamed sums reach memory before the next sweep reads them on other threads.
        if (streamPaths)
            _mm_sfence();
    }
    if (selecting) {
        // The rest once this thread's band is done, waiting on the slowest band.
        auto blocker = [&]() {
            int slowest = -1;
            const int complete = progress.completeRows(&slowest);
            return hearing.stopping() || progress.allClaimed(height) || complete >= height ? -1 : slowest;
        };
        while (!progress.allClaimed(height) && !hearing.stopping()) {
            hear();
            if (!selectOne())
                progress.waitUntil(blocker, idle);
        }
    }
}

// Four paths on small tiles whose costs are at hand, by directions instead of bands, in pieces any
// thread takes: strips of columns with their costs and both vertical directions (which start the
// sums), then the rows with both along-row directions, each row selected as soon as its sums are
// complete, while they are in the caches. No piece waits on another, so a thread that is
// preempted holds up only the end of a phase.
void StereoOptSG::runByDirections(const std::uint16_t* volume, const CostRowSource* costRow,
                                  std::uint16_t* keepCosts, float* disparityOut, float* costOut,
                                  Hearing& hearing) {
    const int width = width_, height = height_, D = D_;
    const Index stride = (D + 31) & ~31;
    const Index rowSize = stride * width;
    const sgm_bands::Kernels kernels = sgm_bands::kernelsFor(variant_);
    const std::uint8_t* grey = left8u_ && channels_ == 1 ? left8u_ : nullptr;
    const Index W = W_;
    const std::int32_t* penaltyTable = penaltyTable_.data();
    const std::uint16_t* zeros = zeros_.data();
    std::uint16_t* sums = sums_.data();
    const int x0 = x0_, y0 = y0_, P1 = P1_;
    const Index costRowSize = static_cast<Index>(width) * D;
    const int thread = omp_get_thread_num();
    auto costsOf = [&](int t) -> const std::uint16_t* {
        return (volume ? volume : keepCosts) + static_cast<Index>(t) * costRowSize;
    };
    // P2* of (u, t) entered from (pu, pt) inside the tile.
    auto penaltyOf = [&](int u, int t, int pu, int pt) {
        return grey ? penaltyTable[std::abs(grey[(y0 + t) * W + x0 + u] - grey[(y0 + pt) * W + x0 + pu]) / 4]
                    : penalty(x0, y0, u, t, pu, pt);
    };
    auto addInto = [&](std::uint16_t* s, const std::uint16_t* const* paths, int count, bool replace) {
        if (kernels.addPaths) {
            kernels.addPaths(s, paths, count, D, replace);
            return;
        }
        for (int k = 0; k < count; ++k) {
            if (replace && k == 0)
                std::memcpy(s, paths[0], static_cast<std::size_t>(D) * sizeof(std::uint16_t));
            else
                kernels.add(s, paths[k], D);
        }
    };

    // The straight directions' pixels go to the AVX2 run kernels with their penalties.
    const bool runs = variant_ == SgmVariant::Avx2;
    std::vector<std::int32_t> penalties(runs ? static_cast<std::size_t>(width) : 0);
    // Rows: this thread's two rows of path costs, to the right and to the left.
    std::uint16_t* mine = rows_.data() + static_cast<Index>(thread) * 2 * rowSize;
    std::int32_t* mineMinima = rowMinima_.data() + static_cast<Index>(thread) * 2 * width;
    // Strips of columns, down and then up; a strip's columns of the shared row buffers are its own.
    // Two strips per thread (at least kMinBandColumns wide): wide strips walk the costs and sums
    // in long runs of each row, which the memory keeps up with far better than short ones.
    const int strips = std::clamp(width / kMinBandColumns, 1, kBandsPerThread * omp_get_num_threads());
    std::uint16_t* rows = rows_.data() + static_cast<Index>(omp_get_num_threads()) * 2 * rowSize;
    std::int32_t* stripMinima = rowMinima_.data() + static_cast<Index>(omp_get_num_threads()) * 2 * width;
#pragma omp for schedule(dynamic, 1)
    for (int strip = 0; strip < strips; ++strip) {
        const int u0 = static_cast<int>(static_cast<long long>(width) * strip / strips);
        const int u1 = static_cast<int>(static_cast<long long>(width) * (strip + 1) / strips);
        for (int dy : {1, -1}) {
            // The downward pass makes the strip's costs (without a volume) and starts its sums.
            const bool replace = dy > 0;
            for (int i = 0; i < height; ++i) {
                if (i > 0) {
                    hearing.add(static_cast<std::int64_t>(u1 - u0) * D);
                    hearing.hear();
                }
                if (hearing.stopping())
                    break;
                const int t = dy > 0 ? i : height - 1 - i, pt = t - dy;
                if (!volume && replace)
                    (*costRow)(t, u0, u1,
                               keepCosts + static_cast<Index>(t) * costRowSize + static_cast<Index>(u0) * D);
                const std::uint16_t* rowCosts = costsOf(t);
                std::uint16_t* current = rows + static_cast<Index>(i & 1) * rowSize;
                const std::uint16_t* previous = rows + static_cast<Index>((i & 1) ^ 1) * rowSize;
                std::int32_t* currentMinima = stripMinima + static_cast<Index>(i & 1) * width;
                const std::int32_t* previousMinima = stripMinima + static_cast<Index>((i & 1) ^ 1) * width;
                if (runs && i > 0) {
                    if (grey)
                        stereo_detail::sgmGreyPenaltiesAvx2(grey + (y0 + t) * W + x0 + u0,
                                                            grey + (y0 + pt) * W + x0 + u0, u1 - u0,
                                                            penaltyTable, penalties.data());
                    else
                        for (int u = u0; u < u1; ++u)
                            penalties[static_cast<std::size_t>(u - u0)] = penaltyOf(u, t, u, pt);
                    stereo_detail::sgmColumnRunAvx2(
                        rowCosts + static_cast<Index>(u0) * D, current + u0 * stride, previous + u0 * stride,
                        previousMinima + u0, currentMinima + u0, penalties.data(), u1 - u0, D, stride, P1, 1);
                    if (kernels.addPaths && stride == D) {
                        const std::uint16_t* paths[1] = {current + u0 * stride};
                        kernels.addPaths(sums + (static_cast<Index>(t) * width + u0) * D, paths, 1,
                                         (u1 - u0) * D, replace);
                        continue;
                    }
                    for (int u = u0; u < u1; ++u) {
                        const std::uint16_t* paths[1] = {current + u * stride};
                        addInto(sums + (static_cast<Index>(t) * width + u) * D, paths, 1, replace);
                    }
                    continue;
                }
                for (int u = u0; u < u1; ++u) {
                    const std::uint16_t* before = zeros;
                    int mPrev = 0, p2 = penaltyTable[0];
                    if (i > 0) {
                        p2 = penaltyOf(u, t, u, pt);
                        before = previous + u * stride;
                        mPrev = previousMinima[u];
                    }
                    currentMinima[u] = kernels.step(rowCosts + static_cast<Index>(u) * D, before,
                                                    current + u * stride, D, P1, p2, mPrev);
                    const std::uint16_t* paths[1] = {current + u * stride};
                    addInto(sums + (static_cast<Index>(t) * width + u) * D, paths, 1, replace);
                }
            }
            if (height > 0 && !hearing.stopping())
                hearing.add(static_cast<std::int64_t>(u1 - u0) * D);
        }
    }

#pragma omp for schedule(dynamic, 4)
    for (int t = 0; t < height; ++t) {
        if (hearing.stopping())
            continue;
        const std::uint16_t* rowCosts = costsOf(t);
        for (int side = 0; side < 2; ++side) {
            const int dx = side == 0 ? 1 : -1;
            std::uint16_t* current = mine + side * rowSize;
            std::int32_t* minima = mineMinima + side * width;
            if (runs && width > 1) {
                // The first pixel starts from zero, the others follow it in the run kernel, with
                // the penalty of column v (entered from v - dx) at penalties[v].
                const int u = dx < 0 ? width - 1 : 0, first = u + dx, count = width - 1;
                minima[u] = kernels.step(rowCosts + static_cast<Index>(u) * D, zeros, current + u * stride, D,
                                         P1, penaltyTable[0], 0);
                const int lo = dx > 0 ? 1 : 0;
                if (grey) {
                    const std::uint8_t* row = grey + (y0 + t) * W + x0 + lo;
                    stereo_detail::sgmGreyPenaltiesAvx2(row, row - dx, count, penaltyTable,
                                                        penalties.data() + lo);
                } else {
                    for (int v = lo; v < lo + count; ++v)
                        penalties[static_cast<std::size_t>(v)] = penaltyOf(v, t, v - dx, t);
                }
                stereo_detail::sgmRowRunAvx2(rowCosts + static_cast<Index>(first) * D, dx * Index(D),
                                             current + first * stride, dx * stride, minima + first, dx,
                                             penalties.data() + first, dx, count, current + u * stride,
                                             minima[u], D, P1);
                continue;
            }
            for (int n = 0; n < width; ++n) {
                const int u = dx < 0 ? width - 1 - n : n;
                const int pu = u - dx;
                const std::uint16_t* before = zeros;
                int mPrev = 0, p2 = penaltyTable[0];
                if (pu >= 0 && pu < width) {
                    p2 = penaltyOf(u, t, pu, t);
                    before = current + pu * stride;
                    mPrev = minima[pu];
                }
                minima[u] = kernels.step(rowCosts + static_cast<Index>(u) * D, before, current + u * stride,
                                         D, P1, p2, mPrev);
            }
        }
        std::uint16_t* rowSums = sums + static_cast<Index>(t) * width * D;
        if (kernels.addPaths && stride == D) {
            // The row's path costs lie back to back, as its sums do: one call.
            const std::uint16_t* paths[2] = {mine, mine + rowSize};
            kernels.addPaths(rowSums, paths, 2, width * D, false);
        } else {
            for (int u = 0; u < width; ++u) {
                const std::uint16_t* paths[2] = {mine + u * stride, mine + rowSize + u * stride};
                addInto(rowSums + static_cast<Index>(u) * D, paths, 2, false);
            }
        }
        // The row's sums are complete, and still in this thread's caches.
        if (disparityOut)
            wta_.selectTileRow(t, rowSums, thread, disparityOut, costOut);
        hearing.add(static_cast<std::int64_t>(width) * D * 2);
        hearing.hear();
    }
}

bool StereoOptSG::compute(int x0, int y0, int dOff, int width, int height, int D, const std::uint16_t* volume,
                          float* disparityOut, float* costOut) {
    return run(x0, y0, dOff, width, height, D, volume, nullptr, disparityOut, costOut);
}

bool StereoOptSG::computeByRows(int x0, int y0, int dOff, int width, int height, int D,
                                const CostRowSource& costRow, float* disparityOut, float* costOut) {
    return run(x0, y0, dOff, width, height, D, nullptr, &costRow, disparityOut, costOut);
}

bool StereoOptSG::run(int x0, int y0, int dOff, int width, int height, int D, const std::uint16_t* volume,
                      const CostRowSource* costRow, float* disparityOut, float* costOut) {
    // Directions that step down (or to the right along a row) run in the sweep from the top, the
    // others in the sweep from the bottom: eight, four or two in each.
    Sweep down{{}, true}, up{{}, false};
    for (int row = 0; row < pathCount_; ++row) {
        const int* dir = sgmPathTable[row];
        const bool fromAbove = dir[2] > 0 || dir[3] > 0 || (dir[2] == 0 && dir[3] == 0 && dir[0] > 0);
        (fromAbove ? down : up).rows.push_back(row);
    }
    // A sweep whose directions step both to the right and to the left would make each band wait
    // for both neighbours, row after row; it runs as two passes instead, the directions that step
    // to the right in one and those that step to the left in the other, the vertical ones with
    // the smaller group. Each band then waits on one side only, as far behind as it likes.
    // One band has no neighbours to wait for.
    const bool severalBands = std::min(omp_get_max_threads(), width / kMinBandColumns) > 1;
    std::vector<Sweep> passes;
    for (const Sweep* sweep : {&down, &up}) {
        Sweep rightward{{}, sweep->downwards}, leftward{{}, sweep->downwards};
        std::vector<int> vertical;
        for (int row : sweep->rows) {
            const int* dir = sgmPathTable[row];
            if (dir[0] > 0 || dir[1] > 0)
                rightward.rows.push_back(row);
            else if (dir[0] < 0 || dir[1] < 0)
                leftward.rows.push_back(row);
            else
                vertical.push_back(row);
        }
        if (rightward.rows.empty() || leftward.rows.empty() || !severalBands) {
            passes.push_back(*sweep);
            continue;
        }
        for (int row : vertical)
            (leftward.rows.size() < rightward.rows.size() ? leftward : rightward).rows.push_back(row);
        passes.push_back(rightward);
        passes.push_back(leftward);
    }
    const std::size_t stride = (static_cast<std::size_t>(D) + 31) & ~static_cast<std::size_t>(31);
    const std::size_t perSweep = std::max(down.rows.size(), up.rows.size());
    if (width != width_ || height != height_ || D != D_) {
        width_ = height_ = D_ = 0;
        const std::size_t pixels = static_cast<std::size_t>(width) * height;
        sums_.resize(pixels * D);
        costRows_.clear();
        zeros_.resize(stride);
        std::fill(zeros_.data(), zeros_.data() + stride, 0);
        width_ = width;
        height_ = height;
        D_ = D;
    }
    // Four paths by directions take two rows per thread and two for the strips.
    const std::size_t rowSets =
        pathCount_ == 4 ? std::max<std::size_t>(perSweep, static_cast<std::size_t>(omp_get_max_threads()) + 1)
                        : perSweep;
    if (rows_.size() < rowSets * 2 * stride * width) {
        rows_.resize(rowSets * 2 * stride * width);
        rowMinima_.resize(rowSets * 2 * width);
    }
    x0_ = x0;
    y0_ = y0;
    const std::size_t costCount = static_cast<std::size_t>(width) * height * D;
    const bool keep = costRow && costCount * sizeof(std::uint16_t) <= keptCostBytes_;
    if (keep)
        keptCosts_.resize(costCount);
    else
        keptCosts_.clear();
    if (costRow && !keep)
        costRows_.resize(static_cast<std::size_t>(width) * D);

    const bool vector = D % 8 == 0;
    variant_ = SgmVariant::Scalar;
    if (vector && D % 32 == 0 && avx512_)
        variant_ = SgmVariant::Avx512;
    else if (vector && D % 16 == 0 && avx2_)
        variant_ = SgmVariant::Avx2;
    else if (vector && sse41_)
        variant_ = SgmVariant::Sse41;
    else if (vector && ssse3_)
        variant_ = SgmVariant::Ssse3;
    else if (vector && sse2_)
        variant_ = SgmVariant::Sse2;

    if (width > 0 && height > 0) {
        // The selection runs in the last sweep, on each row as soon as its sums are complete.
        wta_.beginRows(x0, y0, dOff, width, height, D, omp_get_max_threads());
        Hearing hearing;
        hearing.heard = heard_ ? &heard_ : nullptr;
        hearing.total = static_cast<std::int64_t>(width) * height * D * pathCount_;
        hearing.step = reportStep(width, height, D);
        // Both sweeps in one parallel region.
        SweepState state;
        const bool byDirections =
            pathCount_ == 4 && (volume || keep) && omp_get_max_threads() > 1 && width >= 2 * kMinBandColumns;
#pragma omp parallel
        {
            if (byDirections)
                runByDirections(volume, keep ? costRow : nullptr, keep ? keptCosts_.data() : nullptr,
                                disparityOut, costOut, hearing);
            else
                for (std::size_t n = 0; n < passes.size(); ++n) {
                    const bool last = n + 1 == passes.size();
                    float* disparity = last ? disparityOut : nullptr;
                    float* cost = last ? costOut : nullptr;
                    if (keep && n == 0)
                        runSweep(passes[n], nullptr, costRow, keptCosts_.data(), true, disparity, cost, state,
                                 hearing);
                    else if (keep)
                        runSweep(passes[n], keptCosts_.data(), nullptr, nullptr, false, disparity, cost,
                                 state, hearing);
                    else
                        runSweep(passes[n], volume, costRow, nullptr, n == 0, disparity, cost, state,
                                 hearing);
                }
        }
        // The steps made after thread 0's last report.
        hearing.hear();
        if (hearing.failure)
            std::rethrow_exception(hearing.failure);
        return true;
    }
    return wta_.compute(x0, y0, dOff, width, height, D, sums_.data(), disparityOut, costOut);
}
