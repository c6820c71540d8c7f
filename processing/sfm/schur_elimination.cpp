/*
 * Sizes, numbers and clears the buffers for eliminating one block at a time, and merges private
 * sums into the shared reduced system. Term lists must be complete before beginBlock, which
 * numbers the reduced blocks found in them. endBlock has to undo that numbering before the next
 * block starts. Back-substitution then reuses V, together with h, for a fresh set of sums.
 */
#include "processing/sfm/schur_elimination.h"

#include <algorithm>

namespace SFM {

void EliminationScratch::clearTerms() {
    blocks.clear();
    // The single leading 0 keeps termCount at zero and gives the first list its start.
    blockStart.assign(1, 0);
}

void EliminationScratch::prepareTerm(std::size_t n, std::uint64_t m,
                                     const std::vector<std::uint64_t>& blockSizes) {
    termSizes.clear();
    const std::uint64_t* list = termBlocks(n);
    for (std::uint64_t u = 0; u < termBlockCount(n); ++u)
        termSizes.push_back(list[u] < blockSizes.size() ? blockSizes[list[u]] : 0);
    J.setBlocks(m, termSizes);
    J.setZero();
    r.resize(m);
    r.setZero();
}

void EliminationScratch::beginBlock(std::uint64_t m, const std::vector<std::uint64_t>& blockSizes) {
    const std::uint64_t reducedCount = localIndex.size();
    localIds.clear();
    localSizes.clear();
    for (std::uint64_t b : blocks) {
        // An entry already at 0 or above was numbered by an earlier term, so repeats keep their
        // first W block.
        if (b < reducedCount && localIndex[b] < 0) {
            localIndex[b] = static_cast<std::int64_t>(localIds.size());
            localIds.push_back(b);
            localSizes.push_back(blockSizes[b]);
        }
    }
    W.setBlocks(m, localSizes);
    W.setZero();
    V.resize(m, m);
    V.setZero();
}

void EliminationScratch::endBlock() {
    // Walking localIds resets just the entries that were set, so the cost follows the couplings
    // and not reducedCount.
    for (std::uint64_t b : localIds)
        localIndex[b] = -1;
}

void EliminationScratch::beginBackSubstitution(std::uint64_t m) {
    V.resize(m, m);
    V.setZero();
    h.resize(m);
    h.setZero();
}

void EliminationScratch::solveBackSubstitution(double d, const DenseVector& step) {
    scaleDiagonal(V, d);
    if (matrix_invert(V))
        vector_mul_Ab(V, h, step);
}

void mergeReducedGradient(const BlockVector& gA, const BlockVector& rhsp, BlockVector& gradient,
                          BlockVector& rhs) {
    for (std::uint64_t i = 0; i < gA.count; ++i) {
        gradient.storage[i] += gA.storage[i];
        rhs.storage[i] += rhsp.storage[i] + gA.storage[i];
    }
}

std::int64_t reducedSystemSlabs(std::int64_t items, std::int64_t chunk) {
    constexpr std::int64_t kMaxSlabs = 16;
    if (items <= chunk || chunk <= 0)
        return 1;
    // Rounds up before capping: 100 items in chunks of 30 give 129 / 30 = 4 slabs.
    return std::min(kMaxSlabs, (items + chunk - 1) / chunk);
}

void mergeSlab(BlockVector& gA, BlockVector& rhsp, std::vector<double>& Sp, BlockVector& gradient,
               BlockVector& rhs, std::vector<double>& S) {
    mergeReducedGradient(gA, rhsp, gradient, rhs);
    gA.setZero();
    rhsp.setZero();
    for (std::size_t i = 0; i < Sp.size(); ++i) {
        S[i] += Sp[i];
        Sp[i] = 0.0;
    }
}

void scaleDiagonal(const DenseMatrix& V, double d) {
    for (std::uint64_t i = 0; i < V.rows; ++i)
        V(i, i) *= d;
}

}  // namespace SFM
