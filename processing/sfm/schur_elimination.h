#pragma once

// One eliminated block of a bundle adjuster's normal equations (a tie point, a B block). The
// terms that touch it are accumulated into its own normal matrix V, its couplings W to the
// reduced blocks and the gradients; its Schur complement is then folded into the reduced
// system; once the reduced step is known, its own step is recovered from fresh evaluations of
// the same terms. SFM::BundleAdjuster and SBA::BundleAdjuster share these steps and differ in
// their problem interfaces and reduced matrices, which they pass in as callables.
//
// Block numbering: blocks below reducedCount are reduced; the eliminated block is own; any
// other block a term lists (one past the problem's blocks) is ignored. A block of size 0 takes
// no room in a Jacobian.

#include <cstdint>
#include <vector>

#include "processing/sfm/dense_blocks.h"

namespace SFM {

// Per-thread buffers reused from block to block; they only grow.
struct EliminationScratch {
    explicit EliminationScratch(std::uint64_t reducedCount) : localIndex(reducedCount, -1) {}

    std::vector<std::uint64_t> blocks;      // block lists of the terms, one after another
    std::vector<std::uint64_t> blockStart;  // where each term's list starts, one entry more
    std::vector<std::int64_t> localIndex;   // reduced block -> its W block, -1 when not coupled
    std::vector<std::uint64_t> localIds;    // reduced blocks in order of first appearance
    std::vector<std::uint64_t> localSizes;
    std::vector<std::uint64_t> termSizes;
    std::vector<std::uint64_t> listed;  // one term's blocks as the problem hands them out
    DenseMatrix V;
    DenseMatrix T;
    DenseVector h;
    DenseVector r;
    BlockRowMatrix W;
    BlockRowMatrix J;

    void clearTerms();
    // Closes the list of the term whose blocks were just appended to blocks.
    void endTerm() { blockStart.push_back(blocks.size()); }
    std::size_t termCount() const { return blockStart.size() - 1; }
    const std::uint64_t* termBlocks(std::size_t n) const { return blocks.data() + blockStart[n]; }
    std::uint64_t termBlockCount(std::size_t n) const { return blockStart[n + 1] - blockStart[n]; }

    // Sizes J to m residual rows over the blocks of term n and r to m values, all zero;
    // blockSizes gives the sizes (0 past its end).
    void prepareTerm(std::size_t n, std::uint64_t m, const std::vector<std::uint64_t>& blockSizes);
    // Numbers the reduced blocks of all listed terms by first appearance and sizes W (m
    // columns over them) and V (m x m), all zero.
    void beginBlock(std::uint64_t m, const std::vector<std::uint64_t>& blockSizes);
    // Clears the numbering of beginBlock.
    void endBlock();
    // Zeroes V (m x m) and h (m) for the back-substitution of a block of m parameters.
    void beginBackSubstitution(std::uint64_t m);
    // step = (V with its diagonal times d)⁻¹·h, written only when V can be inverted.
    void solveBackSubstitution(double d, const DenseVector& step);
};

// Adds term n, evaluated into sc.r and sc.J, to the eliminated block own: for every ordered pair
// of its listed blocks (a, b), both reduced: addReduced(a, b, J_a, J_b), which adds J_a·J_bᵀ
// where the caller's reduced matrix wants it; a reduced and b own: W_a += J_a·J_bᵀ; both own:
// V += J_a·J_bᵀ. Then J_a·r goes to reducedGradient(a) for a reduced block and to gOwn for own.
template <class AddReduced, class ReducedGradient>
void accumulateTerm(EliminationScratch& sc, std::size_t n, std::uint64_t own, std::uint64_t reducedCount,
                    const DenseVector& gOwn, AddReduced addReduced, ReducedGradient reducedGradient) {
    const std::uint64_t* list = sc.termBlocks(n);
    const std::uint64_t count = sc.termBlockCount(n);
    for (std::uint64_t u = 0; u < count; ++u) {
        const std::uint64_t a = list[u];
        const DenseMatrix Ju = sc.J.block(u);
        for (std::uint64_t v = 0; v < count; ++v) {
            const std::uint64_t b = list[v];
            if (a < reducedCount && b < reducedCount)
                addReduced(a, b, Ju, sc.J.block(v));
            else if (a < reducedCount && b == own)
                matrix_add_ABt(Ju, sc.J.block(v), sc.W.block(sc.localIndex[a]));
            else if (a == own && b == own)
                matrix_add_ABt(Ju, sc.J.block(v), sc.V);
        }
        if (a < reducedCount)
            vector_add_Ab(Ju, sc.r, reducedGradient(a));
        else if (a == own)
            vector_add_Ab(Ju, sc.r, gOwn);
    }
}

// Folds the Schur complement of the block whose inverted normal matrix sc.V holds: for each
// pair of coupled reduced blocks (p, q), q >= p only when upperOnly, target(p, q) -= W_p·V⁻¹·W_qᵀ
// (skipped when the view's pointer is null), and rhs(p) -= W_p·V⁻¹·gOwn.
template <class Target, class Rhs>
void foldSchurComplement(EliminationScratch& sc, const DenseVector& gOwn, bool upperOnly, Target target,
                         Rhs rhs) {
    for (std::size_t h = 0; h < sc.localIds.size(); ++h) {
        const std::uint64_t p = sc.localIds[h];
        sc.T.resize(sc.localSizes[h], sc.V.rows);
        matrix_mul_ABt(sc.W.block(h), sc.V, sc.T);
        for (std::size_t k = 0; k < sc.localIds.size(); ++k) {
            const std::uint64_t q = sc.localIds[k];
            if (upperOnly && q < p)
                continue;
            const DenseMatrix block = target(p, q);
            if (block.data != nullptr)
                matrix_sub_ABt(sc.T, sc.W.block(k), block);
        }
        vector_sub_Ab(sc.T, gOwn, rhs(p));
    }
}

// Adds term n, evaluated afresh into sc.r and sc.J, to the back-substitution of block own: the
// residual left once the reduced blocks have moved by reducedStep(a), then h += J_own·r and
// V += J_own·J_ownᵀ.
template <class ReducedStep>
void backSubstituteTerm(EliminationScratch& sc, std::size_t n, std::uint64_t own, std::uint64_t reducedCount,
                        ReducedStep reducedStep) {
    const std::uint64_t* list = sc.termBlocks(n);
    const std::uint64_t count = sc.termBlockCount(n);
    for (std::uint64_t u = 0; u < count; ++u) {
        if (list[u] < reducedCount)
            vector_sub_Atb(sc.J.block(u), reducedStep(list[u]), sc.r);
    }
    for (std::uint64_t u = 0; u < count; ++u) {
        if (list[u] != own)
            continue;
        const DenseMatrix Jown = sc.J.block(u);
        vector_add_Ab(Jown, sc.r, sc.h);
        matrix_add_ABt(Jown, Jown, sc.V);
        break;
    }
}

// Multiplies the diagonal of a square matrix by d (the damping of a normal block).
void scaleDiagonal(const DenseMatrix& V, double d);

// Merges a thread's private accumulators of the reduced system: the reduced blocks' gradient
// gA into the leading entries of the shared gradient, and rhsp + gA into the shared rhs.
void mergeReducedGradient(const BlockVector& gA, const BlockVector& rhsp, BlockVector& gradient,
                          BlockVector& rhs);

// The number of slabs into which building the reduced system cuts `items` eliminated blocks (or
// terms): one per chunk of items, at most 16. It depends on the problem alone, so that slabs
// summed in item order and merged in slab order (mergeSlab) give the same system, bit for bit, at
// any thread count.
std::int64_t reducedSystemSlabs(std::int64_t items, std::int64_t chunk);

// Merges one slab's private accumulators into the shared ones (mergeReducedGradient, then Sp into
// S, element by element; both have the shared layout) and zeroes them for the next slab.
void mergeSlab(BlockVector& gA, BlockVector& rhsp, std::vector<double>& Sp, BlockVector& gradient,
               BlockVector& rhs, std::vector<double>& S);

}  // namespace SFM
