// The per-pixel path kernels of semi-global matching, one per instruction set, and the additions
// of path costs into the sums. Each vector form is compiled for its own instruction set and
// chosen at run time from the processor's features.

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "processing/dense/stereo/semi_global.h"

namespace stereo_detail {

// Works in 32-bit integers, so nothing wraps before the final cast. Example with D = 3, costs {5,
// 2, 9}, previous {10, 4, 7}, mPrev 4, P1 3, P2 8: the best predecessors are 7 (4 + P1), 4 and 7,
// so path becomes {8, 2, 12} and 2 is returned for the next pixel's mPrev.
int sgmStepScalar(const std::uint16_t* costs, const std::uint16_t* previous, std::uint16_t* path, int D,
                  int P1, int P2, int mPrev) {
    int minimum = INT_MAX;
    for (int d = 0; d < D; ++d) {
        // Staying at d costs nothing extra, and jumping to any level costs mPrev + P2. This second
        // term caps best, so lr never exceeds costs[d] + P2.
        int best = std::min<int>(previous[d], mPrev + P2);
        if (d > 0)
            best = std::min(best, previous[d - 1] + P1);
        // The range has no wraparound: the last disparity has no upper neighbour, just as
        // disparity 0 has no lower one, and reading previous[D] would leave this pixel's values.
        if (d + 1 < D)
            best = std::min(best, previous[d + 1] + P1);
        // Taking mPrev off again keeps path costs from growing with the length of the path. As
        // long as mPrev is the minimum of previous, best is at least mPrev and lr at least
        // costs[d].
        const int lr = costs[d] + best - mPrev;
        path[d] = static_cast<std::uint16_t>(lr);
        // The minimum follows the 32-bit value, not the one stored modulo 65536.
        minimum = std::min(minimum, lr);
    }
    // Keeps the result within 16 bits, the range the stored path costs have; with D = 0 the loop
    // is skipped and this gives 65535.
    return std::min(minimum, 65535);
}

// The vector forms subtract m' from the previous path costs first and add C(d) last, which gives
// the scalar value wherever nothing saturates. The path costs beyond the ends of the range count
// as the saturation value. Each form is written out in full: a shared template could not use the
// instructions of the forms compiled for wider instruction sets.

namespace {

// Folds eight lanes to four, two and one by taking minima with shifted copies. The shifts bring
// zeros into the upper lanes, but no later step moves those lanes into lane 0, so lane 0 ends as
// the true minimum. The cast drops lane 1, which the 32-bit move brings along.
inline int signedMinimum(__m128i v) {
    v = _mm_min_epi16(v, _mm_srli_si128(v, 8));
    v = _mm_min_epi16(v, _mm_srli_si128(v, 4));
    v = _mm_min_epi16(v, _mm_srli_si128(v, 2));
    return static_cast<std::uint16_t>(_mm_cvtsi128_si32(v));
}

}  // namespace

// Slides a window of three blocks (before, current, next) over the previous pixel's costs, so each
// block is loaded and reduced by m' once. D must be at least 8, as the first block is loaded
// before the loop. Only the two path arrays are read with aligned loads; costs may lie anywhere.
int sgmStepSse2(const std::uint16_t* costs, const std::uint16_t* previous, std::uint16_t* path, int D, int P1,
                int P2, int mPrev) {
    // The largest signed lane value stands in for neighbours outside the range: adding P1
    // saturates it back to 32767, and as p2 is at most that, it can never lower the minimum.
    const __m128i big = _mm_set1_epi16(32767);
    // The clamp has to come before the narrowing: 40000 cast to a signed 16-bit lane would be
    // negative and win every minimum.
    const __m128i p1 = _mm_set1_epi16(static_cast<short>(std::min(P1, 32767)));
    const __m128i p2 = _mm_set1_epi16(static_cast<short>(std::min(P2, 32767)));
    const __m128i m = _mm_set1_epi16(static_cast<short>(mPrev));
    const int blocks = D / 8;
    const __m128i* in = reinterpret_cast<const __m128i*>(previous);
    __m128i* out = reinterpret_cast<__m128i*>(path);
    __m128i before = big;
    // A plain wrapping subtraction is enough, because m' is the smallest of these values and the
    // differences cannot go below zero.
    __m128i current = _mm_sub_epi16(_mm_load_si128(in), m);
    __m128i minimum = big;
    for (int b = 0; b < blocks; ++b) {
        // In the last block the neighbour beyond the range is replaced by big, so no value after
        // the D of this pixel is loaded.
        const __m128i next = b + 1 < blocks ? _mm_sub_epi16(_mm_load_si128(in + b + 1), m) : big;
        // Moves the lanes up by one and fills lane 0 with lane 7 of the block before. In block 1
        // (disparities 8 to 15), lane 0 of below therefore holds disparity 7, and lane 7 holds
        // disparity 14.
        const __m128i below = _mm_or_si128(_mm_slli_si128(current, 2), _mm_srli_si128(before, 14));
        // The mirror image: lanes move down by one and lane 7 takes lane 0 of the next block, so
        // in block 0 lane 7 of above holds disparity 8.
        const __m128i above = _mm_or_si128(_mm_srli_si128(current, 2), _mm_slli_si128(next, 14));
        __m128i best = _mm_min_epi16(current, _mm_adds_epi16(below, p1));
        best = _mm_min_epi16(best, _mm_adds_epi16(above, p1));
        // The jump from the best level appears as P2 alone, since its m' has already been
        // cancelled by the subtraction above.
        best = _mm_min_epi16(best, p2);
        const __m128i value =
            _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(costs) + b), best);
        _mm_store_si128(out + b, value);
        minimum = _mm_min_epi16(minimum, value);
        // The reduced blocks move along one place, so the next pass has its d - 1 neighbours
        // without loading them again.
        before = current;
        current = next;
    }
    return signedMinimum(minimum);
}

// Differs from the SSE2 form only in how the neighbours are gathered: one byte alignment across
// two registers replaces two shifts and an OR. Limits, saturation and requirements on D and
// alignment are the same, and so are the results.
__attribute__((target("ssse3"))) int sgmStepSsse3(const std::uint16_t* costs, const std::uint16_t* previous,
                                                  std::uint16_t* path, int D, int P1, int P2, int mPrev) {
    const __m128i big = _mm_set1_epi16(32767);
    const __m128i p1 = _mm_set1_epi16(static_cast<short>(std::min(P1, 32767)));
    const __m128i p2 = _mm_set1_epi16(static_cast<short>(std::min(P2, 32767)));
    const __m128i m = _mm_set1_epi16(static_cast<short>(mPrev));
    const int blocks = D / 8;
    const __m128i* in = reinterpret_cast<const __m128i*>(previous);
    __m128i* out = reinterpret_cast<__m128i*>(path);
    __m128i before = big;
    __m128i current = _mm_sub_epi16(_mm_load_si128(in), m);
    __m128i minimum = big;
    for (int b = 0; b < blocks; ++b) {
        const __m128i next = b + 1 < blocks ? _mm_sub_epi16(_mm_load_si128(in + b + 1), m) : big;
        // Takes sixteen bytes starting at byte 14 of the pair (before, current): the last lane of
        // before, followed by the first seven lanes of current.
        const __m128i below = _mm_alignr_epi8(current, before, 14);
        // Starting at byte 2 of the pair (current, next) gives lanes 1 to 7 of current, then lane
        // 0 of next.
        const __m128i above = _mm_alignr_epi8(next, current, 2);
        __m128i best = _mm_min_epi16(current, _mm_adds_epi16(below, p1));
        best = _mm_min_epi16(best, _mm_adds_epi16(above, p1));
        best = _mm_min_epi16(best, p2);
        const __m128i value =
            _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(costs) + b), best);
        _mm_store_si128(out + b, value);
        minimum = _mm_min_epi16(minimum, value);
        before = current;
        current = next;
    }
    return signedMinimum(minimum);
}

// The unsigned 16-bit minimum and the horizontal minimum instruction both arrive with SSE4.1,
// which lets this form use the full range up to 65535 where the two before it stop at 32767.
__attribute__((target("sse4.1"))) int sgmStepSse41(const std::uint16_t* costs, const std::uint16_t* previous,
                                                   std::uint16_t* path, int D, int P1, int P2, int mPrev) {
    const __m128i big = _mm_set1_epi16(-1);  // 65535
    // The cast to short only carries the bit pattern: 40000 becomes a negative short, but the
    // unsigned additions and minima below read the lane as 40000 again.
    const __m128i p1 = _mm_set1_epi16(static_cast<short>(std::min(P1, 65535)));
    const __m128i p2 = _mm_set1_epi16(static_cast<short>(std::min(P2, 65535)));
    const __m128i m = _mm_set1_epi16(static_cast<short>(mPrev));
    const int blocks = D / 8;
    const __m128i* in = reinterpret_cast<const __m128i*>(previous);
    __m128i* out = reinterpret_cast<__m128i*>(path);
    __m128i before = big;
    __m128i current = _mm_sub_epi16(_mm_load_si128(in), m);
    __m128i minimum = big;
    for (int b = 0; b < blocks; ++b) {
        const __m128i next = b + 1 < blocks ? _mm_sub_epi16(_mm_load_si128(in + b + 1), m) : big;
        const __m128i below = _mm_alignr_epi8(current, before, 14);
        const __m128i above = _mm_alignr_epi8(next, current, 2);
        // All comparisons and additions here must stay unsigned. A signed minimum would take lanes
        // of 32768 and more, including the 65535 used beyond the ends, for negative numbers and
        // choose them.
        __m128i best = _mm_min_epu16(current, _mm_adds_epu16(below, p1));
        best = _mm_min_epu16(best, _mm_adds_epu16(above, p1));
        best = _mm_min_epu16(best, p2);
        const __m128i value =
            _mm_adds_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(costs) + b), best);
        _mm_store_si128(out + b, value);
        minimum = _mm_min_epu16(minimum, value);
        before = current;
        current = next;
    }
    // The instruction puts the smallest lane in lane 0 and its index in lane 1. The extraction
    // extends with zeros, so a minimum of 65535 is returned as 65535 and not as -1.
    return _mm_extract_epi16(_mm_minpos_epu16(minimum), 0);
}

// The SSE4.1 form on sixteen disparities at a time. A neighbour across the two halves of a
// register comes from a permutation of the halves first, as the byte alignment works per half.
// Inlined into the step and into the runs of pixels below, which so give the step's results.
__attribute__((target("avx2"), always_inline)) inline int stepAvx2(const std::uint16_t* costs,
                                                                   const std::uint16_t* previous,
                                                                   std::uint16_t* path, int D, __m256i p1,
                                                                   int P2, int mPrev) {
    // p1 comes in as a finished vector because it is the same for a whole run, whereas P2 and
    // mPrev change with each pixel and are spread over the lanes here.
    const __m256i big = _mm256_set1_epi16(-1);  // 65535
    const __m256i p2 = _mm256_set1_epi16(static_cast<short>(std::min(P2, 65535)));
    const __m256i m = _mm256_set1_epi16(static_cast<short>(mPrev));
    const int blocks = D / 16;
    const __m256i* in = reinterpret_cast<const __m256i*>(previous);
    __m256i* out = reinterpret_cast<__m256i*>(path);
    __m256i before = big;
    // Loaded before the loop, so D has to be at least 16 and previous on a 32-byte boundary.
    __m256i current = _mm256_sub_epi16(_mm256_load_si256(in), m);
    __m256i minimum = big;
    for (int b = 0; b < blocks; ++b) {
        const __m256i next = b + 1 < blocks ? _mm256_sub_epi16(_mm256_load_si256(in + b + 1), m) : big;
        // (before's upper half, current's lower half) and (current's upper half, next's lower half).
        const __m256i lowerSeam = _mm256_permute2x128_si256(before, current, 0x21);
        const __m256i upperSeam = _mm256_permute2x128_si256(current, next, 0x21);
        // In the low half this gives lane 15 of before and lanes 0 to 6 of current, in the high
        // half lanes 7 to 14 of current. Without the seam, lane 8 would receive a value from the
        // wrong half.
        const __m256i below = _mm256_alignr_epi8(current, lowerSeam, 14);
        // The low half receives lanes 1 to 8 of current, the high half lanes 9 to 15 and lane 0 of
        // next.
        const __m256i above = _mm256_alignr_epi8(upperSeam, current, 2);
        __m256i best = _mm256_min_epu16(current, _mm256_adds_epu16(below, p1));
        best = _mm256_min_epu16(best, _mm256_adds_epu16(above, p1));
        best = _mm256_min_epu16(best, p2);
        const __m256i value =
            _mm256_adds_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(costs) + b), best);
        _mm256_store_si256(out + b, value);
        minimum = _mm256_min_epu16(minimum, value);
        before = current;
        current = next;
    }
    // The horizontal minimum exists for 128 bits only, so the two halves are first merged into one
    // register.
    const __m128i halves =
        _mm_min_epu16(_mm256_castsi256_si128(minimum), _mm256_extracti128_si256(minimum, 1));
    return _mm_extract_epi16(_mm_minpos_epu16(halves), 0);
}

__attribute__((target("avx2"))) int sgmStepAvx2(const std::uint16_t* costs, const std::uint16_t* previous,
                                                std::uint16_t* path, int D, int P1, int P2, int mPrev) {
    return stepAvx2(costs, previous, path, D, _mm256_set1_epi16(static_cast<short>(std::min(P1, 65535))), P2,
                    mPrev);
}

// The runs with the common disparity counts as constants, so that the steps' loops unroll.
template <typename Run>
__attribute__((target("avx2"), always_inline)) inline void withConstantD(int D, Run run) {
    // An integral_constant converts to int inside the inlined step, making the block count known
    // when compiling. Other values of D run the same code with an ordinary loop count, so a
    // missing case costs speed and not correctness.
    switch (D) {
        case 64:
            run(std::integral_constant<int, 64>());
            break;
        case 128:
            run(std::integral_constant<int, 128>());
            break;
        case 256:
            run(std::integral_constant<int, 256>());
            break;
        default:
            run(D);
    }
}

// The minimum of the sixteen unsigned lanes, in every lane.
__attribute__((target("avx2"), always_inline)) inline __m256i broadcastMinimumAvx2(__m256i v) {
    // Exchanges the two 16-bit lanes of each 32-bit group, for the last folding step: the 32-bit
    // shuffles cannot separate such a pair.
    const __m256i swapPairs = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0,
                                               1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    // Each line takes the minimum with a copy whose parts are exchanged: the 128-bit halves, then
    // 64-bit, 32-bit and 16-bit neighbours. Each lane thus covers 2, 4, 8 and at last all 16
    // values.
    v = _mm256_min_epu16(v, _mm256_permute2x128_si256(v, v, 0x01));
    v = _mm256_min_epu16(v, _mm256_shuffle_epi32(v, 0x4e));
    v = _mm256_min_epu16(v, _mm256_shuffle_epi32(v, 0xb1));
    return _mm256_min_epu16(v, _mm256_shuffle_epi8(v, swapPairs));
}

// The minimum of blocks [Begin, End) by a tree, so that its depth grows with the logarithm.
template <int Begin, int End>
__attribute__((target("avx2"), always_inline)) inline __m256i treeMinimumAvx2(const __m256i* v) {
    // Splits the range in the middle until single blocks remain. Eight blocks need three levels of
    // minima where a running minimum would chain seven; three blocks split into [0, 1) and [1, 3).
    if constexpr (End - Begin == 1)
        return v[Begin];
    else
        return _mm256_min_epu16(treeMinimumAvx2<Begin, (Begin + End) / 2>(v),
                                treeMinimumAvx2<(Begin + End) / 2, End>(v));
}

// The row run for up to 128 disparities, the step's values lane by lane. Along a row each pixel
// waits for the minimum of the one before, so the run keeps that pixel's path costs in registers
// and the minimum in a vector, and takes the neighbouring disparities from the previous path costs
// before subtracting the minimum (the same lanes, with the ends of the range set to the
// saturation value after): the chain from one pixel's minimum to the next is a few additions,
// minima and the reduction.
template <int Blocks>
__attribute__((target("avx2"), always_inline)) inline void rowRunInRegistersAvx2(
    const std::uint16_t* costs, std::ptrdiff_t costStep, std::uint16_t* path, std::ptrdiff_t pathStep,
    std::int32_t* minima, int minimaStep, const std::int32_t* P2, int penaltyStep, int count,
    const std::uint16_t* before, int mPrev, __m256i p1) {
    // ORing with these masks turns one lane into 65535 and leaves the others alone. The saturating
    // addition of P1 keeps it there, so the missing neighbour cannot win, as with big in the step.
    const __m256i firstLane = _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i lastLane = _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
    // Holds the path costs of the preceding pixel without m' taken off, since m' may still be in
    // the making when the lanes are shifted.
    __m256i previous[Blocks];
    for (int b = 0; b < Blocks; ++b)
        previous[b] = _mm256_load_si256(reinterpret_cast<const __m256i*>(before) + b);
    __m256i m = _mm256_set1_epi16(static_cast<short>(mPrev));
    for (int j = 0; j < count; ++j) {
        // The penalty is looked up per pixel, and penaltyStep need not equal the steps of costs,
        // paths or minima.
        const __m256i p2 = _mm256_set1_epi16(static_cast<short>(std::min<int>(P2[j * penaltyStep], 65535)));
        const __m256i* cost = reinterpret_cast<const __m256i*>(costs + j * costStep);
        __m256i* out = reinterpret_cast<__m256i*>(path + j * pathStep);
        __m256i value[Blocks];
        for (int b = 0; b < Blocks; ++b) {
            const __m256i p = previous[b];
            // Block 0 has no block before it and uses itself as a filler; the wrong value this
            // puts into lane 0 of below is overwritten by firstLane further down. The condition
            // repeated inside the index keeps it within the array even in the arm that is not
            // chosen.
            const __m256i lowerSeam =
                _mm256_permute2x128_si256(b > 0 ? previous[b > 0 ? b - 1 : 0] : p, p, 0x21);
            // The last block likewise fills in with itself, and lastLane then overwrites lane 15
            // of above.
            const __m256i upperSeam =
                _mm256_permute2x128_si256(p, b + 1 < Blocks ? previous[b + 1 < Blocks ? b + 1 : b] : p, 0x21);
            __m256i below = _mm256_sub_epi16(_mm256_alignr_epi8(p, lowerSeam, 14), m);
            __m256i above = _mm256_sub_epi16(_mm256_alignr_epi8(upperSeam, p, 2), m);
            if (b == 0)
                below = _mm256_or_si256(below, firstLane);
            if (b + 1 == Blocks)
                above = _mm256_or_si256(above, lastLane);
            // The four candidates are compared as two pairs, which gives the same minimum as the
            // step's chain with fewer operations waiting on each other.
            const __m256i best = _mm256_min_epu16(
                _mm256_min_epu16(_mm256_sub_epi16(p, m), p2),
                _mm256_min_epu16(_mm256_adds_epu16(below, p1), _mm256_adds_epu16(above, p1)));
            value[b] = _mm256_adds_epu16(_mm256_loadu_si256(cost + b), best);
            _mm256_store_si256(out + b, value[b]);
        }
        // Stays in a vector with the minimum in every lane, ready for the next pixel's
        // subtractions without a trip through a general register.
        m = broadcastMinimumAvx2(treeMinimumAvx2<0, Blocks>(value));
        minima[j * minimaStep] = _mm_extract_epi16(_mm256_castsi256_si128(m), 0);
        // These registers equal what was just stored at path + j pathStep, so the next pixel
        // continues from them without reading memory.
        for (int b = 0; b < Blocks; ++b)
            previous[b] = value[b];
    }
}

// Pixels must be done in order, as each needs the costs and minimum of the one before. Multiples
// of 16 up to 128 go to the register form, the rest to a loop over the step. path and pathStep
// must keep each pixel on a 32-byte boundary, and minima receives one value per pixel at its own
// spacing.
__attribute__((target("avx2"))) void sgmRowRunAvx2(const std::uint16_t* costs, std::ptrdiff_t costStep,
                                                   std::uint16_t* path, std::ptrdiff_t pathStep,
                                                   std::int32_t* minima, int minimaStep,
                                                   const std::int32_t* P2, int penaltyStep, int count,
                                                   const std::uint16_t* before, int mPrev, int D, int P1) {
    const __m256i p1 = _mm256_set1_epi16(static_cast<short>(std::min(P1, 65535)));
    // The block count arrives as a type so that it can serve as a template argument. The lambda
    // names the AVX2 target itself, because an always_inline function can be inlined only into
    // code compiled for its instruction set.
    const auto inRegisters = [&](auto blocks) __attribute__((target("avx2"))) {
        rowRunInRegistersAvx2<decltype(blocks)::value>(costs, costStep, path, pathStep, minima, minimaStep,
                                                       P2, penaltyStep, count, before, mPrev, p1);
    };
    switch (D) {
        case 16:
            return inRegisters(std::integral_constant<int, 1>());
        case 32:
            return inRegisters(std::integral_constant<int, 2>());
        case 48:
            return inRegisters(std::integral_constant<int, 3>());
        case 64:
            return inRegisters(std::integral_constant<int, 4>());
        case 80:
            return inRegisters(std::integral_constant<int, 5>());
        case 96:
            return inRegisters(std::integral_constant<int, 6>());
        case 112:
            return inRegisters(std::integral_constant<int, 7>());
        case 128:
            return inRegisters(std::integral_constant<int, 8>());
        default:
            break;
    }
    // Of the constant cases only 256 can occur here, as 64 and 128 have returned above; the column
    // run uses all three.
    withConstantD(
        D, [&](auto d) __attribute__((target("avx2"))) {
            for (int j = 0; j < count; ++j) {
                // The returned minimum and the path costs just written become the next pixel's
                // predecessor, so before points outside path for pixel 0 only.
                mPrev = stepAvx2(costs + j * costStep, before, path + j * pathStep, d, p1,
                                 P2[j * penaltyStep], mPrev);
                minima[j * minimaStep] = mPrev;
                before = path + j * pathStep;
            }
        });
}

// Each pixel's predecessor lies at previous and must be complete before the call. Unlike in the
// row run, no pixel here takes its minimum from the pixel computed just before it in the loop, so
// the processor can overlap their work.
__attribute__((target("avx2"))) void sgmColumnRunAvx2(const std::uint16_t* costs, std::uint16_t* path,
                                                      const std::uint16_t* previous,
                                                      const std::int32_t* previousMinima,
                                                      std::int32_t* minima, const std::int32_t* P2, int count,
                                                      int D, std::ptrdiff_t stride, int P1, int spacing) {
    const __m256i p1 = _mm256_set1_epi16(static_cast<short>(std::min(P1, 65535)));
    // Costs are packed D to a pixel while path costs lie stride apart, hence two steps. With D =
    // 48, stride 64 and spacing 2, pixel j = 3 has its costs at costs + 288, its path at path +
    // 384 and its penalty at P2[6].
    const std::ptrdiff_t costStep = static_cast<std::ptrdiff_t>(spacing) * D, pathStep = spacing * stride;
    withConstantD(
        D, [&](auto d) __attribute__((target("avx2"))) {
            for (int j = 0; j < count; ++j)
                minima[j * spacing] =
                    stepAvx2(costs + j * costStep, previous + j * pathStep, path + j * pathStep, d, p1,
                             P2[j * spacing], previousMinima[j * spacing]);
        });
}

// Example: grey values 100 and 37 differ by 63, so entry 63 / 4 = 15 of the table is taken. The
// largest difference, 255, leads to entry 63, which is why 64 entries suffice.
__attribute__((target("avx2"))) void sgmGreyPenaltiesAvx2(const std::uint8_t* row, const std::uint8_t* from,
                                                          int count, const std::int32_t* table,
                                                          std::int32_t* out) {
    int j = 0;
    // Each pass loads exactly eight bytes from either row, so nothing past count is read; the
    // remaining pixels go to the scalar loop.
    for (; j + 8 <= count; j += 8) {
        const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + j)));
        const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + j)));
        // The bytes are widened first because their difference runs from -255 to 255. Once it is
        // non-negative, the shift by 2 equals the integer division by 4 of the scalar loop.
        const __m256i g = _mm256_srli_epi32(_mm256_abs_epi32(_mm256_sub_epi32(a, b)), 2);
        // The scale of 4 turns the indices into byte offsets of 32-bit entries.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_i32gather_epi32(table, g, 4));
    }
    for (; j < count; ++j)
        out[j] = table[std::abs(row[j] - from[j]) / 4];
}

// Lane i of below is lane i - 1 of (before, current), lane i of above lane i + 1 of (current, next);
// indices 32 and up pick from the second source.
alignas(64) constexpr short kBelowIndex[32] = {31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41,
                                               42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52,
                                               53, 54, 55, 56, 57, 58, 59, 60, 61, 62};
alignas(64) constexpr short kAboveIndex[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                               12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                               23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The SSE4.1 form on thirty-two disparities at a time; a register's neighbours in both directions
// come from one two-source permutation each.
__attribute__((target("avx512f,avx512bw"))) int sgmStepAvx512(const std::uint16_t* costs,
                                                              const std::uint16_t* previous,
                                                              std::uint16_t* path, int D, int P1, int P2,
                                                              int mPrev) {
    const __m512i big = _mm512_set1_epi16(-1);  // 65535
    const __m512i p1 = _mm512_set1_epi16(static_cast<short>(std::min(P1, 65535)));
    const __m512i p2 = _mm512_set1_epi16(static_cast<short>(std::min(P2, 65535)));
    const __m512i m = _mm512_set1_epi16(static_cast<short>(mPrev));
    // This is an aligned load of 64 bytes and relies on the alignas(64) of the index tables.
    const __m512i belowPick = _mm512_load_si512(kBelowIndex);
    const __m512i abovePick = _mm512_load_si512(kAboveIndex);
    const int blocks = D / 32;
    const __m512i* in = reinterpret_cast<const __m512i*>(previous);
    __m512i* out = reinterpret_cast<__m512i*>(path);
    __m512i before = big;
    // As in the narrower forms, the first block is read unconditionally, so D must be at least 32.
    __m512i current = _mm512_sub_epi16(_mm512_load_si512(in), m);
    __m512i minimum = big;
    for (int b = 0; b < blocks; ++b) {
        const __m512i next = b + 1 < blocks ? _mm512_sub_epi16(_mm512_load_si512(in + b + 1), m) : big;
        // Index 31 picks the last lane of before for lane 0, and 32 to 62 pick lanes 0 to 30 of
        // current. The order of the two sources matters, since the index counts through the first
        // one and then the second.
        const __m512i below = _mm512_permutex2var_epi16(before, belowPick, current);
        const __m512i above = _mm512_permutex2var_epi16(current, abovePick, next);
        __m512i best = _mm512_min_epu16(current, _mm512_adds_epu16(below, p1));
        best = _mm512_min_epu16(best, _mm512_adds_epu16(above, p1));
        best = _mm512_min_epu16(best, p2);
        // The offset counts 16-bit values here, 32 to a block, whereas out + b counts whole
        // registers.
        const __m512i value = _mm512_adds_epu16(_mm512_loadu_si512(costs + 32 * b), best);
        _mm512_store_si512(out + b, value);
        minimum = _mm512_min_epu16(minimum, value);
        before = current;
        current = next;
    }
    // The mask 0xff keeps all elements, so these are simply the lower and upper 256 bits; merging
    // them, then their halves, leaves eight lanes for the horizontal minimum.
    const __m256i quarters = _mm256_min_epu16(_mm512_maskz_extracti64x4_epi64(0xff, minimum, 0),
                                              _mm512_maskz_extracti64x4_epi64(0xff, minimum, 1));
    const __m128i halves =
        _mm_min_epu16(_mm256_castsi256_si128(quarters), _mm256_extracti128_si256(quarters, 1));
    return _mm_extract_epi16(_mm_minpos_epu16(halves), 0);
}

// Wraps on overflow: 65000 + 1000 is stored as 464.
void sgmAddScalar(std::uint16_t* sums, const std::uint16_t* path, int count) {
    for (int i = 0; i < count; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + path[i]);
}

// Clamps instead: 30000 + 5000 gives 32767. A count that is not a multiple of 8 would make the
// last pass read and write beyond it. The sums need no alignment.
void sgmAddSigned(std::uint16_t* sums, const std::uint16_t* path, int count) {
    for (int i = 0; i < count; i += 8) {
        __m128i* s = reinterpret_cast<__m128i*>(sums + i);
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(path + i));
        _mm_storeu_si128(s, _mm_adds_epi16(_mm_loadu_si128(s), v));
    }
}

// Here 65000 + 1000 gives 65535. SSE2 already has this unsigned addition, so no target attribute
// is needed even though the SSE4.1 step has one.
void sgmAddUnsigned(std::uint16_t* sums, const std::uint16_t* path, int count) {
    for (int i = 0; i < count; i += 8) {
        __m128i* s = reinterpret_cast<__m128i*>(sums + i);
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(path + i));
        _mm_storeu_si128(s, _mm_adds_epu16(_mm_loadu_si128(s), v));
    }
}

__attribute__((target("avx2"))) void sgmAddUnsignedAvx2(std::uint16_t* sums, const std::uint16_t* path,
                                                        int count) {
    for (int i = 0; i < count; i += 16) {
        __m256i* s = reinterpret_cast<__m256i*>(sums + i);
        const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(path + i));
        _mm256_storeu_si256(s, _mm256_adds_epu16(_mm256_loadu_si256(s), v));
    }
}

__attribute__((target("avx512f,avx512bw"))) void sgmAddUnsignedAvx512(std::uint16_t* sums,
                                                                      const std::uint16_t* path, int count) {
    for (int i = 0; i < count; i += 32) {
        std::uint16_t* s = sums + i;
        const __m512i v = _mm512_load_si512(path + i);
        _mm512_storeu_si512(s, _mm512_adds_epu16(_mm512_loadu_si512(s), v));
    }
}

// All paths at once: each block of sums is read and written once. Chained unsigned saturation
// gives the saturated total whatever the order, so this equals adding the paths one by one.
__attribute__((target("avx2"))) void sgmAddPathsUnsignedAvx2(std::uint16_t* sums,
                                                             const std::uint16_t* const* paths, int pathCount,
                                                             int count, bool replace) {
    // With replace the old sums are not read at all, so the buffer may be uninitialised; with no
    // paths it would be filled with zeros.
    for (int i = 0; i < count; i += 16) {
        __m256i* s = reinterpret_cast<__m256i*>(sums + i);
        __m256i v = replace ? _mm256_setzero_si256() : _mm256_loadu_si256(s);
        for (int k = 0; k < pathCount; ++k)
            v = _mm256_adds_epu16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(paths[k] + i)));
        _mm256_storeu_si256(s, v);
    }
}

// The replacing form with stores that bypass the caches, for sums read again only by a later
// sweep: their lines are neither read first nor kept.
__attribute__((target("avx2"))) void sgmStreamPathsUnsignedAvx2(std::uint16_t* sums,
                                                                const std::uint16_t* const* paths,
                                                                int pathCount, int count) {
    // Starts from paths[0] without a test, which is why at least one path is required.
    for (int i = 0; i < count; i += 16) {
        __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(paths[0] + i));
        for (int k = 1; k < pathCount; ++k)
            v = _mm256_adds_epu16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(paths[k] + i)));
        // This store faults on an address that is not a multiple of 32 bytes, unlike the unaligned
        // store of the form above. It is also weakly ordered, and no fence is issued here, so
        // ordering towards other threads is up to the caller.
        _mm256_stream_si256(reinterpret_cast<__m256i*>(sums + i), v);
    }
}

__attribute__((target("avx512f,avx512bw"))) void sgmAddPathsUnsignedAvx512(std::uint16_t* sums,
                                                                           const std::uint16_t* const* paths,
                                                                           int pathCount, int count,
                                                                           bool replace) {
    // Count has to be a multiple of 32 and each of the paths on a 64-byte boundary, while sums may
    // be unaligned.
    for (int i = 0; i < count; i += 32) {
        std::uint16_t* s = sums + i;
        __m512i v = replace ? _mm512_setzero_si512() : _mm512_loadu_si512(s);
        for (int k = 0; k < pathCount; ++k)
            v = _mm512_adds_epu16(v, _mm512_load_si512(paths[k] + i));
        _mm512_storeu_si512(s, v);
    }
}

}  // namespace stereo_detail
