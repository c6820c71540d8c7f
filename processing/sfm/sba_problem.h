#pragma once

// The least-squares problem that SBA::BundleAdjuster minimises. Its variables are parameter
// blocks split into A blocks 0..NA-1, solved jointly, and B blocks NA..N-1, eliminated one at a
// time. Its residual terms are observations; each touches any number of A blocks and at most
// one B block.
//
// Conventions of evaluate, which the adjuster relies on: an observation's cost is half the sum
// of its squared weighted residuals; the residuals handed out are the negated weighted
// residuals -(predicted - measured) * weight; the Jacobian holds, for each of the
// observation's blocks in observationBlock order, blockSize(b) rows of m doubles (m =
// residualSize), row j holding the derivatives of the m weighted residuals with respect to
// parameter j of that block. A block of size 0 takes no room.
//
// Concurrency: the size queries and evaluate are called from several threads at once and must
// only read; applyUpdate, revertUpdate and unchangedByUpdate are called in parallel for
// distinct blocks.

#include <cstdint>

namespace SBA {

class Problem {
public:
    virtual ~Problem() = default;

    virtual std::uint64_t blockCount() = 0;
    // Blocks 0..aBlockCount()-1 are A blocks, the rest B blocks.
    virtual std::uint64_t aBlockCount() = 0;
    virtual std::uint64_t observationCount() = 0;
    // Free parameters of a block; 0 when it is fixed.
    virtual std::uint64_t blockSize(std::uint64_t block) = 0;
    virtual std::uint64_t residualSize(std::uint64_t observation) = 0;
    // The number k of blocks an observation depends on, and its i-th block, 0 <= i < k.
    virtual std::uint64_t observationBlockCount(std::uint64_t observation) = 0;
    virtual std::uint64_t observationBlock(std::uint64_t observation, std::uint64_t i) = 0;
    // Writes only the outputs that are not null: the cost (one double), the residuals, the
    // Jacobian.
    virtual void evaluate(std::uint64_t observation, double* cost, double* residuals, double* jacobian) = 0;
    // Remembers the block's value, then adds step (blockSize doubles; null for a block of
    // size 0).
    virtual void applyUpdate(std::uint64_t block, const double* step) = 0;
    // Restores the value remembered by the last applyUpdate.
    virtual void revertUpdate(std::uint64_t block) = 0;
    // True when the last applyUpdate left the block's stored values exactly as they were, bit
    // for bit (a step below the resolution of the stored numbers). Problems that cannot tell
    // answer false, and the adjuster then evaluates such a trial.
    virtual bool unchangedByUpdate(std::uint64_t /*block*/) { return false; }
};

}  // namespace SBA
