// Semi-global matching (Hirschmüller, "Stereo Processing by Semiglobal Matching and Mutual
// Information", PAMI 2008): the costs of 4, 8 or 16 one-dimensional paths ending in each pixel are
// summed, each path penalising a disparity change of one level with P1 and a larger one with P2,
// and P2 lowered across intensity edges of the left image; winner-take-all selection then picks
// the disparities from the sums.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "processing/dense/stereo/aligned_buffer.h"
#include "processing/dense/stereo/stereo_components.h"
#include "processing/dense/stereo/winner_take_all.h"

// The path directions, one row each: (dxA, dxB, dyA, dyB, wx, wy). A tile pixel (u, t) has parity
// q = (u wx + t wy) & 1; the step that leaves it is (dxA, dyA) for q = 0 and (dxB, dyB) for q = 1,
// and the other one entered it. Rows 8 to 15 alternate their two steps and so follow lines of
// slope 1/2 or 2. Four paths use rows 0 to 3, eight rows 0 to 7, sixteen all, in row order.
inline constexpr int sgmPathTable[16][6] = {
    {1, 1, 0, 0, 1, 0}, {-1, -1, 0, 0, 1, 0},   {0, 0, 1, 1, 0, 1},   {0, 0, -1, -1, 0, 1},
    {1, 1, 1, 1, 1, 0}, {-1, -1, -1, -1, 1, 0}, {-1, -1, 1, 1, 0, 1}, {1, 1, -1, -1, 0, 1},
    {1, 1, 0, 1, 1, 0}, {1, 1, 0, -1, 1, 0},    {-1, -1, 0, 1, 1, 0}, {-1, -1, 0, -1, 1, 0},
    {0, 1, 1, 1, 0, 1}, {0, -1, 1, 1, 0, 1},    {0, 1, -1, -1, 0, 1}, {0, -1, -1, -1, 0, 1},
};

// The instruction sets of the path kernels. The scalar one computes each path cost in 32 bits and
// keeps path costs and sums modulo 65536; SSE2 and SSSE3 work on eight disparities at a time with
// signed saturating arithmetic (clamping at 32767), SSE4.1 with unsigned saturating arithmetic
// (clamping at 65535), and AVX2 as SSE4.1 on sixteen disparities at a time (so its results are
// those of SSE4.1 everywhere), AVX-512 likewise on thirty-two. All give the scalar result wherever
// no sum exceeds 32767.
enum class SgmVariant { Scalar, Sse2, Ssse3, Sse41, Avx2, Avx512 };

namespace sgm_bands {
struct Plan;
}

class StereoOptSG : public StereoOpt {
public:
    // pathCount: 4 or 8, any other value means 16. P1 is taken in [0, 32766]; P2 is the penalty
    // of larger changes before the edge rule. The processor's SSE2, SSSE3, SSE4.1 and AVX2 bits
    // are read here, once. curvatureThreshold and leftRightCheck go to the winner-take-all selection.
    StereoOptSG(int pathCount, int P1, int P2, int curvatureThreshold, int leftRightCheck);

    // Keep the left image (8-bit or float; its edges lower P2) and pass the call on to the
    // selection. The image must stay valid until the last compute.
    bool prepare8u(const std::uint8_t* left, const std::uint8_t* right, int W, int H, int channels) override;
    bool prepare32f(const float* left, const float* right, int W, int H, int channels) override;

    // Sums the paths of the tile into S and runs the winner-take-all selection on S with the same
    // tile arguments (inside the last sweep, on each row once its sums are complete); returns its
    // result. For each direction in order, the penalty of tile pixel
    // (u, t) is P2 / g for an intensity change g > 0 from the pixel that precedes it on its path,
    // else P2 (also when that pixel is outside the tile), and at least P1 + 1; g is the largest
    // absolute channel difference (channel 0 alone unless there are 3 channels) divided by 4 for
    // 8-bit images and times 64 (truncated) for float ones, and 0 without an image. Along each
    // path, starting from zero, Lr(d) = C(d) + min(Lr'(d), Lr'(d - 1) + P1, Lr'(d + 1) + P1, m' +
    // P2*) - m', with m' the minimum of the previous pixel's Lr and the d - 1, d + 1 terms left out
    // at the ends of the range. The widest vector variant the processor has is used when D is a
    // multiple of 8 (AVX-512 a multiple of 32, AVX2 of 16; SSE4.1 takes the other multiples of 8).
    //
    // The paths are swept row by row: the directions that come from the rows above (or along the
    // row) in sweeps from the top, the others in sweeps from the bottom, all directions of a sweep
    // advancing together. A sweep's columns are cut into bands, twice as many as OpenMP threads,
    // whose rows any free thread takes in order (its own band first); the path costs at a band's
    // edges are handed to its neighbours row by row, and a band waits only when it has caught up
    // with the neighbour whose edge it needs, its thread meanwhile taking another band. So that a
    // band waits on one side only, a sweep holds directions that step to one side (or neither):
    // four paths take two sweeps, eight and sixteen four, each reading the costs and adding into
    // the sums once.
    // Every pixel lies on exactly one path of each direction and adds its path costs to its sums,
    // which do not depend on the order of the additions (modular, or saturating with non-negative
    // path costs), so the result is the same at any thread count and equals a
    // direction-by-direction computation. Four paths on several threads, with the costs in a volume
    // or kept, go by directions instead: strips of columns with both vertical directions, then
    // whole rows with both along-row ones, each row selected once its sums are complete, in
    // pieces any thread takes, so that no piece waits on another. Throws std::bad_alloc when the
    // buffers cannot be allocated.
    bool compute(int x0, int y0, int dOff, int width, int height, int D, const std::uint16_t* volume,
                 float* disparityOut, float* costOut) override;

    // compute with the tile's costs made row by row as the sweeps reach them, each row once per
    // sweep (once in all on tiles whose costs fit in keptCostBytes, which keep them for the
    // later sweeps),
    // instead of read from a volume: costRow(t, u0, u1, out) writes the costs of columns [u0, u1)
    // of tile row t, (u1 - u0) x D of them, called from several threads at once. Gives compute's
    // results on the volume of those rows.
    using CostRowSource = std::function<void(int t, int u0, int u1, std::uint16_t* rowVolume)>;
    bool computeByRows(int x0, int y0, int dOff, int width, int height, int D, const CostRowSource& costRow,
                       float* disparityOut, float* costOut);

    // The most bytes of costs computeByRows keeps from one sweep for the next; 64 MB at first.
    void setKeptCostBytes(std::size_t bytes) { keptCostBytes_ = bytes; }

    // Reports of compute and computeByRows, so that a cancel is heard inside a long tile:
    // heard(done) runs on the thread that called them, with the share of the run's path-cost
    // cells (pixels x disparities x paths) made so far, once per step of them (the smaller of
    // reportCells and a 32nd of the run, at least one cell), reaching 1 at the end when the step
    // divides the run; the calls and their values are the same at any thread count. The calling
    // thread makes rows too and reports between them and while it waits for other threads' rows
    // (four paths on several threads: not while it waits for the others to finish a phase). What
    // heard throws ends the run: every thread stops after the row it is making, the outputs are
    // left half-written and the exception is raised again by the call; the optimiser stays
    // usable. Null: no reports.
    using Heard = std::function<void(double done)>;
    void setHeard(Heard heard) { heard_ = std::move(heard); }
    void setReportCells(std::int64_t cells) { reportCells_ = std::max<std::int64_t>(cells, 1); }

    int pathCount() const { return pathCount_; }
    // The summed volume of the last compute (width x height x D, laid out like the cost volume).
    const std::uint16_t* summedVolume() const { return sums_.data(); }
    // The path kernels the last compute used.
    SgmVariant lastVariant() const { return variant_; }

private:
    struct Sweep;
    // What the threads of a sweep share: its bands and their progress.
    struct SweepState;
    // The reports of one run and its stop, shared by its threads.
    struct Hearing;
    int penalty(int x0, int y0, int u, int t, int pu, int pt) const;
    std::int64_t reportStep(int width, int height, int D) const;
    bool run(int x0, int y0, int dOff, int width, int height, int D, const std::uint16_t* volume,
             const CostRowSource* costRow, float* disparityOut, float* costOut);
    sgm_bands::Plan planBands(const Sweep& sweep, int threads) const;
    // Runs inside a parallel region, on every thread of it.
    // Without a volume, keepCosts (if not null) receives the tile's costs as they are made.
    void runSweep(const Sweep& sweep, const std::uint16_t* volume, const CostRowSource* costRow,
                  std::uint16_t* keepCosts, bool first, float* disparityOut, float* costOut,
                  SweepState& state, Hearing& hearing);
    // Four paths by directions on a tile whose costs are at hand (volume, or made into keepCosts);
    // runs inside a parallel region, on every thread of it.
    void runByDirections(const std::uint16_t* volume, const CostRowSource* costRow, std::uint16_t* keepCosts,
                         float* disparityOut, float* costOut, Hearing& hearing);

    StereoOptWTA wta_;
    int P1_, P2_;
    int pathCount_;
    bool sse2_, ssse3_, sse41_, avx2_, avx512_;
    int W_ = 0, H_ = 0, channels_ = 0;
    const std::uint8_t* left8u_ = nullptr;
    const float* left32f_ = nullptr;
    int x0_ = 0, y0_ = 0, width_ = 0, height_ = 0, D_ = 0;
    AlignedBuffer<std::uint16_t> sums_;
    // Path costs of two rows (the previous one and the current one) per direction of a sweep,
    // each pixel's D values padded to a multiple of 32, with the minimum of each pixel's.
    AlignedBuffer<std::uint16_t> rows_;
    AlignedBuffer<std::int32_t> rowMinima_;
    // The path costs and minima at the edges of each band, kHandoverRows rows of them per edge and
    // direction, for the neighbours.
    AlignedBuffer<std::uint16_t> handover_;
    AlignedBuffer<std::int32_t> handoverMinima_;
    // Without a volume, one row of costs (each band makes its own columns), or on small tiles
    // all of them, made in the first sweep and read in the second.
    AlignedBuffer<std::uint16_t> costRows_;
    AlignedBuffer<std::uint16_t> keptCosts_;
    std::size_t keptCostBytes_ = std::size_t(64) << 20;
    AlignedBuffer<std::uint16_t> zeros_;      // the path costs before a path's first pixel
    std::vector<std::int32_t> penaltyTable_;  // max(P2 / g, P1 + 1) for small intensity changes g
    SgmVariant variant_ = SgmVariant::Scalar;
    Heard heard_;
    // About 50 ms of one thread's work on a current processor.
    std::int64_t reportCells_ = std::int64_t(1) << 24;
};

namespace stereo_detail {

// One pixel of a path: its path costs Lr (D of them) into path, from the pixel's costs, its
// penalty P2* and the previous pixel's path costs with their minimum mPrev; returns the minimum of
// Lr. The vector forms need D to be a multiple of 8 and both path arrays on 16-byte boundaries.
using SgmStep = int (*)(const std::uint16_t* costs, const std::uint16_t* previous, std::uint16_t* path, int D,
                        int P1, int P2, int mPrev);
int sgmStepScalar(const std::uint16_t* costs, const std::uint16_t* previous, std::uint16_t* path, int D,
                  int P1, int P2, int mPrev);
int sgmStepSse2(const std::uint16_t* costs, const std::uint16_t* previous, std::uint16_t* path, int D, int P1,
                int P2, int mPrev);
int sgmStepSsse3(const std::uint16_t* costs, const std::uint16_t* previous, std::uint16_t* path, int D,
                 int P1, int P2, int mPrev);
int sgmStepSse41(const std::uint16_t* costs, const std::uint16_t* previous, std::uint16_t* path, int D,
                 int P1, int P2, int mPrev);
// D a multiple of 16, both path arrays on 32-byte boundaries.
int sgmStepAvx2(const std::uint16_t* costs, const std::uint16_t* previous, std::uint16_t* path, int D, int P1,
                int P2, int mPrev);
// The AVX2 step over a run of count pixels of one row, pixel j with its penalty at P2[j
// penaltyStep] (along the row) or P2[j spacing] (across rows).
// Along the row: pixel j has its costs at costs + j costStep, its path costs at path + j pathStep
// and its minimum at minima[j minimaStep], and follows pixel j - 1 (pixel 0 follows before with
// minimum mPrev). Across rows: pixel j, spacing pixels after pixel j - 1 (costs + j spacing D,
// path + j spacing stride, minimum at minima[j spacing]), follows the pixel at previous + j spacing
// stride with minimum previousMinima[j spacing], in the row before or (from the other column
// parity) in its own row. Both give sgmStepAvx2's values pixel by pixel.
void sgmRowRunAvx2(const std::uint16_t* costs, std::ptrdiff_t costStep, std::uint16_t* path,
                   std::ptrdiff_t pathStep, std::int32_t* minima, int minimaStep, const std::int32_t* P2,
                   int penaltyStep, int count, const std::uint16_t* before, int mPrev, int D, int P1);
void sgmColumnRunAvx2(const std::uint16_t* costs, std::uint16_t* path, const std::uint16_t* previous,
                      const std::int32_t* previousMinima, std::int32_t* minima, const std::int32_t* P2,
                      int count, int D, std::ptrdiff_t stride, int P1, int spacing);
// The penalties of count pixels of a grey 8-bit image entered from the pixels at from: out[j] =
// table[|row[j] - from[j]| / 4] (table of at least 64 entries).
void sgmGreyPenaltiesAvx2(const std::uint8_t* row, const std::uint8_t* from, int count,
                          const std::int32_t* table, std::int32_t* out);
// D a multiple of 32, both path arrays on 64-byte boundaries.
int sgmStepAvx512(const std::uint16_t* costs, const std::uint16_t* previous, std::uint16_t* path, int D,
                  int P1, int P2, int mPrev);

// sums[i] += path[i] for count values: modulo 65536, with signed saturation, or with unsigned
// saturation (the vector forms for a count that is a multiple of 8 and path on a 16-byte boundary).
using SgmAdd = void (*)(std::uint16_t* sums, const std::uint16_t* path, int count);
void sgmAddScalar(std::uint16_t* sums, const std::uint16_t* path, int count);
void sgmAddSigned(std::uint16_t* sums, const std::uint16_t* path, int count);
void sgmAddUnsigned(std::uint16_t* sums, const std::uint16_t* path, int count);
// The unsigned form for a count that is a multiple of 16 and path on a 32-byte boundary.
void sgmAddUnsignedAvx2(std::uint16_t* sums, const std::uint16_t* path, int count);
// The unsigned form for a count that is a multiple of 32 and path on a 64-byte boundary.
void sgmAddUnsignedAvx512(std::uint16_t* sums, const std::uint16_t* path, int count);
// The unsigned forms adding pathCount paths at once, onto the sums or (replace) onto zero.
using SgmAddPaths = void (*)(std::uint16_t* sums, const std::uint16_t* const* paths, int pathCount, int count,
                             bool replace);
void sgmAddPathsUnsignedAvx2(std::uint16_t* sums, const std::uint16_t* const* paths, int pathCount, int count,
                             bool replace);
// The replacing AVX2 form for sums on a 32-byte boundary, stored past the caches (pathCount >= 1).
void sgmStreamPathsUnsignedAvx2(std::uint16_t* sums, const std::uint16_t* const* paths, int pathCount,
                                int count);
void sgmAddPathsUnsignedAvx512(std::uint16_t* sums, const std::uint16_t* const* paths, int pathCount,
                               int count, bool replace);

}  // namespace stereo_detail
