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
#include <memory>

#include "numerics/cpu_features.h"

namespace {

using Index = std::ptrdiff_t;

// Columns of one block of a row's work.
constexpr int kBlockColumns = 128;
// Rows of a direction along the row computed ahead at most.
constexpr int kMaxLookahead = 16;
// Intensity changes below this take their penalty from the table.
constexpr int kPenaltyTableSize = 1024;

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

// A piece of one row's work: columns [u0, u1) of one direction of the sweep, or (direction -1)
// the addition of the previous row's path costs of every direction into its sums.
struct Unit {
    int direction;
    int u0, u1;
};

}  // namespace

namespace sgm_rounds {

// The rounds of a sweep, one per row, are short (tens of microseconds): an OpenMP barrier that
// puts its threads to sleep (passive waiting) would cost about as much as a round. Threads take
// a round's units from a shared counter and meet at a barrier that spins briefly (most rounds
// end within that on an idle machine), then sleeps, so that a loaded machine still runs the
// threads that have work. The order in which
// threads take units changes nothing in the results.
class Rounds {
public:
    explicit Rounds(int threads) : threads_(threads) {}

    // The next unit of the round, or total when none is left.
    std::size_t take(int round, std::size_t total) {
        const std::size_t n = next_[round & 1].fetch_add(1, std::memory_order_relaxed);
        return std::min(n, total);
    }

    // Waits until every thread has finished the round; the last one to arrive prepares the counter
    // of the round after next and lets the others go.
    void finish(int round) {
        const std::uint32_t generation = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads_) {
            arrived_.store(0, std::memory_order_relaxed);
            next_[(round + 1) & 1].store(0, std::memory_order_relaxed);
            generation_.fetch_add(1, std::memory_order_seq_cst);
            if (sleepers_.load(std::memory_order_seq_cst) > 0)
                syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&generation_), FUTEX_WAKE_PRIVATE,
                        INT_MAX, nullptr, nullptr, 0);
            return;
        }
        for (int spins = 0; spins < kSpins; ++spins) {
            if (generation_.load(std::memory_order_acquire) != generation)
                return;
            _mm_pause();
        }
        // Then sleep, as passive waiting does, leaving the processor to the threads with work.
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        while (generation_.load(std::memory_order_seq_cst) == generation)
            syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&generation_), FUTEX_WAIT_PRIVATE, generation,
                    nullptr, nullptr, 0);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }

private:
    static constexpr int kSpins = 200;
    const int threads_;
    alignas(64) std::atomic<std::size_t> next_[2] = {};
    alignas(64) std::atomic<int> arrived_{0};
    alignas(64) std::atomic<std::uint32_t> generation_{0};
    std::atomic<int> sleepers_{0};
};

}  // namespace sgm_rounds

// The directions of one sweep and the order of the rows.
struct StereoOptSG::Sweep {
    std::vector<int> rows;  // rows of sgmPathTable, in table order
    bool downwards;         // rows from the top
};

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

void StereoOptSG::runSweep(const Sweep& sweep, const std::uint16_t* volume, const CostRowSource* costRow,
                           bool first, float* disparityOut, float* costOut,
                           std::unique_ptr<sgm_rounds::Rounds>& rounds) {
    const int width = width_, height = height_, D = D_;
    const int directions = static_cast<int>(sweep.rows.size());
    const Index stride = (static_cast<Index>(D) + 31) & ~Index(31);  // of one pixel's path costs
    const Index rowSize = stride * width;
    stereo_detail::SgmStep step = stereo_detail::sgmStepScalar;
    stereo_detail::SgmAdd add = stereo_detail::sgmAddScalar;
    if (variant_ == SgmVariant::Avx512) {
        step = stereo_detail::sgmStepAvx512;
        add = stereo_detail::sgmAddUnsignedAvx512;
    } else if (variant_ == SgmVariant::Avx2) {
        step = stereo_detail::sgmStepAvx2;
        add = stereo_detail::sgmAddUnsignedAvx2;
    } else if (variant_ == SgmVariant::Sse41) {
        step = stereo_detail::sgmStepSse41;
        add = stereo_detail::sgmAddUnsigned;
    } else if (variant_ == SgmVariant::Ssse3) {
        step = stereo_detail::sgmStepSsse3;
        add = stereo_detail::sgmAddSigned;
    } else if (variant_ == SgmVariant::Sse2) {
        step = stereo_detail::sgmStepSse2;
        add = stereo_detail::sgmAddSigned;
    }

    // A direction whose steps all run along the row needs nothing of the row before, so its rows
    // are computed ahead in batches of lookahead_, one row per unit, beside the blocks of the
    // other directions; their path costs wait in a ring of 2 lookahead_ rows until added.
    std::vector<int> alongRow(static_cast<std::size_t>(directions), -1);
    int alongCount = 0;
    std::vector<Unit> units;
    for (int k = 0; k < directions; ++k) {
        const int* dir = sgmPathTable[sweep.rows[k]];
        if (dir[2] == 0 && dir[3] == 0) {
            alongRow[static_cast<std::size_t>(k)] = alongCount++;
            continue;
        }
        // A block may start at column b unless b takes its predecessor from b - 1 in the same
        // row, or b - 1 from b. Those pairs depend only on the column's parity.
        int u0 = 0;
        while (u0 < width) {
            int u1 = std::min(width, u0 + kBlockColumns);
            if (u1 < width) {
                int dx, dy, dxl, dyl;
                enteringStep(dir, u1, 0, dx, dy);
                enteringStep(dir, u1 - 1, 0, dxl, dyl);
                if ((dy == 0 && dx == 1) || (dyl == 0 && dxl == -1))
                    ++u1;
            }
            units.push_back({k, u0, u1});
            u0 = u1;
        }
    }
    const std::size_t blockUnits = units.size();
    for (int u0 = 0; u0 < width; u0 += kBlockColumns)
        units.push_back({-1, u0, std::min(width, u0 + kBlockColumns)});
    const std::size_t addUnits = units.size() - blockUnits;
    const int lookahead = lookahead_;
    const Index ringRows = 2 * static_cast<Index>(lookahead);

    std::uint16_t* rows = rows_.data();
    std::int32_t* minima = rowMinima_.data();
    std::uint16_t* ring = alongRows_.data();
    std::int32_t* ringMinima = alongMinima_.data();
    const std::uint16_t* zeros = zeros_.data();
    std::uint16_t* sums = sums_.data();
    const int x0 = x0_, y0 = y0_, P1 = P1_;
    // Path costs and minima of direction k in the row buffer of parity p; of the row of sweep
    // index i of a direction along the row in its ring.
    auto pathRow = [&](int k, int p) { return rows + (static_cast<Index>(k) * 2 + p) * rowSize; };
    auto minimumRow = [&](int k, int p) { return minima + (static_cast<Index>(k) * 2 + p) * width; };
    auto ringRow = [&](int k, int i) {
        return ring + (alongRow[static_cast<std::size_t>(k)] * ringRows + i % ringRows) * rowSize;
    };
    auto ringMinimumRow = [&](int k, int i) {
        return ringMinima + (alongRow[static_cast<std::size_t>(k)] * ringRows + i % ringRows) * width;
    };
    auto rowOf = [&](int i) { return sweep.downwards ? i : height - 1 - i; };
    // The costs of the row of sweep index i: in the volume, or in the ring of cost rows, which
    // are made a batch ahead of the rows along the row that read them first.
    std::uint16_t* costRing = costRows_.data();
    const Index costRowSize = static_cast<Index>(width) * D;
    auto costsOf = [&](int i) -> const std::uint16_t* {
        if (volume)
            return volume + static_cast<Index>(rowOf(i)) * costRowSize;
        return costRing + (i % ringRows) * costRowSize;
    };
    auto makeCosts = [&](int i) { (*costRow)(rowOf(i), costRing + (i % ringRows) * costRowSize); };

    // Columns [u0, u1) of direction k in the row of sweep index i.
    auto directionBlock = [&](int k, int u0, int u1, int i) {
        const int* dir = sgmPathTable[sweep.rows[static_cast<std::size_t>(k)]];
        const int t = rowOf(i);
        const bool along = alongRow[static_cast<std::size_t>(k)] >= 0;
        std::uint16_t* current = along ? ringRow(k, i) : pathRow(k, i & 1);
        std::int32_t* currentMinima = along ? ringMinimumRow(k, i) : minimumRow(k, i & 1);
        const std::uint16_t* previous = along ? nullptr : pathRow(k, (i & 1) ^ 1);
        const std::int32_t* previousMinima = along ? nullptr : minimumRow(k, (i & 1) ^ 1);
        // Steps along the row fix the order of the columns.
        const bool rightToLeft = (dir[2] == 0 && dir[0] < 0) || (dir[3] == 0 && dir[1] < 0);
        const std::uint16_t* rowCosts = costsOf(i);
        for (int n = u0; n < u1; ++n) {
            const int u = rightToLeft ? u0 + u1 - 1 - n : n;
            int dx, dy;
            enteringStep(dir, u, t, dx, dy);
            const int pu = u - dx, pt = t - dy;
            const std::uint16_t* before = zeros;
            int mPrev = 0;
            if (insideTile(pu, pt, width, height)) {
                before = (pt == t ? current : previous) + pu * stride;
                mPrev = (pt == t ? currentMinima : previousMinima)[pu];
            }
            const std::uint16_t* costs = rowCosts + static_cast<Index>(u) * D;
            currentMinima[u] =
                step(costs, before, current + u * stride, D, P1, penalty(x0, y0, u, t, pu, pt), mPrev);
        }
    };
    // The path costs of every direction in the row of sweep index i, columns [u0, u1), into its sums.
    auto addBlock = [&](int u0, int u1, int i) {
        const int t = rowOf(i);
        for (int u = u0; u < u1; ++u) {
            std::uint16_t* s = sums + (static_cast<Index>(t) * width + u) * D;
            for (int k = 0; k < directions; ++k) {
                const std::uint16_t* path =
                    (alongRow[static_cast<std::size_t>(k)] >= 0 ? ringRow(k, i) : pathRow(k, i & 1)) +
                    u * stride;
                if (first && k == 0)
                    std::memcpy(s, path, static_cast<std::size_t>(D) * sizeof(std::uint16_t));
                else
                    add(s, path, D);
            }
        }
    };

    const bool byRows = volume == nullptr;
    // The units of round i, in a fixed order: cost rows of the next batch (their ring places are
    // those of the batch before this one), rows along the row of this batch, blocks of the other
    // directions, additions of the row before.
    auto runUnit = [&](int i, std::size_t n0) {
        const int batch = i < height && i % lookahead == 0 ? std::min(lookahead, height - i) : 0;
        const std::size_t costUnits =
            byRows && batch > 0 ? static_cast<std::size_t>(std::clamp(height - i - lookahead, 0, lookahead))
                                : 0;
        const std::size_t alongUnits = static_cast<std::size_t>(batch) * alongCount;
        const std::size_t blocks = i < height ? blockUnits : 0;
        if (n0 < costUnits) {
            makeCosts(i + lookahead + static_cast<int>(n0));
            return;
        }
        const std::size_t n = n0 - costUnits;
        if (n < alongUnits) {
            const int j = static_cast<int>(n) / alongCount, a = static_cast<int>(n) % alongCount;
            const int k = static_cast<int>(std::find(alongRow.begin(), alongRow.end(), a) - alongRow.begin());
            directionBlock(k, 0, width, i + j);
        } else if (n < alongUnits + blocks) {
            const Unit& unit = units[n - alongUnits];
            directionBlock(unit.direction, unit.u0, unit.u1, i);
        } else {
            const Unit& unit = units[blockUnits + (n - alongUnits - blocks)];
            addBlock(unit.u0, unit.u1, i - 1);
        }
    };
    // With the selection in this sweep, every lookahead rounds the rows whose sums are complete
    // (row j after round j + 1) since the last such round; the last ones after the rounds.
    const bool selecting = disparityOut != nullptr;
    auto selectedBegin = [&](int i) { return std::max(0, i - lookahead - 1); };
    auto selectedEnd = [&](int i) { return std::min(height, i - 1); };
    auto selectionUnits = [&](int i) -> std::size_t {
        if (!selecting || i % lookahead != 0 || i < lookahead)
            return 0;
        return static_cast<std::size_t>(std::max(0, selectedEnd(i) - selectedBegin(i)));
    };
    auto selectRow = [&](int j) {
        const int t = rowOf(j);
        wta_.selectTileRow(t, sums + static_cast<Index>(t) * width * D, omp_get_thread_num(), disparityOut,
                           costOut);
    };
    auto roundUnits = [&](int i) {
        const int batch = i < height && i % lookahead == 0 ? std::min(lookahead, height - i) : 0;
        const std::size_t costUnits =
            byRows && batch > 0 ? static_cast<std::size_t>(std::clamp(height - i - lookahead, 0, lookahead))
                                : 0;
        return selectionUnits(i) + costUnits + static_cast<std::size_t>(batch) * alongCount +
               (i < height ? blockUnits : 0) + (i > 0 ? addUnits : 0);
    };
    int selectedSoFar = 0;
    for (int i = lookahead; selecting && i <= height; i += lookahead)
        selectedSoFar = std::max(selectedSoFar, selectedEnd(i));

        // Called by every thread of the region (each with its own copy of the lists above); the round
        // counters are shared. No thread may still wait in the previous sweep's last round.
#pragma omp barrier
#pragma omp single
    rounds = std::make_unique<sgm_rounds::Rounds>(omp_get_num_threads());
    {
        if (byRows) {
#pragma omp for schedule(dynamic, 1)
            for (int i = 0; i < std::min(lookahead, height); ++i)
                makeCosts(i);
        }
        // Round i computes the paths of row i of the sweep (and, every lookahead rounds, the rows
        // along the row of the next batch) and adds those of row i - 1; one more round adds the
        // last row's.
        for (int i = 0; i <= height; ++i) {
            const std::size_t total = roundUnits(i);
            const std::size_t selections = selectionUnits(i);
            for (std::size_t n = rounds->take(i, total); n < total; n = rounds->take(i, total)) {
                if (n < selections)
                    selectRow(selectedBegin(i) + static_cast<int>(n));
                else
                    runUnit(i, n - selections);
            }
            rounds->finish(i);
        }
        if (selecting) {
#pragma omp for schedule(dynamic, 1)
            for (int j = selectedSoFar; j < height; ++j)
                selectRow(j);
        }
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
    const std::size_t stride = (static_cast<std::size_t>(D) + 31) & ~static_cast<std::size_t>(31);
    const std::size_t perSweep = std::max(down.rows.size(), up.rows.size());
    if (width != width_ || height != height_ || D != D_) {
        width_ = height_ = D_ = 0;
        const std::size_t pixels = static_cast<std::size_t>(width) * height;
        sums_.resize(pixels * D);
        rows_.resize(perSweep * 2 * stride * width);
        rowMinima_.resize(perSweep * 2 * width);
        alongRows_.clear();
        alongMinima_.clear();
        zeros_.resize(stride);
        std::fill(zeros_.data(), zeros_.data() + stride, 0);
        width_ = width;
        height_ = height;
        D_ = D;
    }
    x0_ = x0;
    y0_ = y0;
    // Rows along the row computed ahead: one per thread, which changes only the schedule. Each
    // sweep has at most one such direction.
    lookahead_ = std::clamp(omp_get_max_threads(), 1, kMaxLookahead);
    const std::size_t ringSize = 2 * static_cast<std::size_t>(lookahead_) * stride * width;
    if (alongRows_.size() != ringSize ||
        alongMinima_.size() != 2 * static_cast<std::size_t>(lookahead_) * width) {
        alongRows_.resize(ringSize);
        alongMinima_.resize(2 * static_cast<std::size_t>(lookahead_) * width);
    }
    if (costRow)
        costRows_.resize(2 * static_cast<std::size_t>(lookahead_) * width * D);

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
        // Both sweeps in one parallel region.
        std::unique_ptr<sgm_rounds::Rounds> rounds;
#pragma omp parallel
        {
            runSweep(down, volume, costRow, true, nullptr, nullptr, rounds);
            runSweep(up, volume, costRow, false, disparityOut, costOut, rounds);
        }
        return true;
    }
    return wta_.compute(x0, y0, dOff, width, height, D, sums_.data(), disparityOut, costOut);
}
