#pragma once

// Gauss-Newton minimisation of an SBA::Problem with a backtracking line search. Every
// iteration eliminates the B blocks one at a time (Schur complement), solves the reduced system
// of the A blocks by sparse Cholesky (compute_dpa), recovers the B steps by back-substitution
// (compute_dpb) and searches along the step: each trial is applied to the problem, costed, and
// taken back unless it lowers the cost and passes the Armijo test with factor 0.001. There is
// no damping; the run ends after maxIterations, after an update whose RMS A and B steps are
// both below tolerance, at the first iteration that cannot lower the cost, or at the first
// singular reduced system.
//
// A B block whose normal matrix is singular (or larger than 4 x 4, which the closed-form
// inverses do not cover) is held fixed for that iteration: it keeps its observations' A-block
// terms in the reduced system as constants, adds no Schur term, and its step is 0.
// The result has the same bits at any thread count: the reduced system and every sum are formed
// in an order fixed by the problem.
//
// Output on standard output by verbosity: 0 nothing; 1 "bundle_adjust: ", one character per
// iteration ("x" update, "-" skip, "!" singular) and the RMS before and after, on one line;
// 2 one line per iteration between "LM start, error " and "LM end, error " /
// "bundle_adjust: "; 3 also a "time: " line per update, measured with std::chrono::steady_clock.
// "compute_dpa: singular matrix" is printed at every verbosity.

#include <cstdint>
#include <vector>

#include "processing/sfm/adjustment_report.h"
#include "processing/sfm/dense_blocks.h"
#include "processing/sfm/sba_problem.h"
#include "processing/sfm/schur_elimination.h"

namespace SBA {

// A block-sparse matrix over a dense table of block offsets: block (r, c) is a dense
// row-major rowSizes[r] x colSizes[c] matrix whose first value is values[offsets[r * cols + c]],
// or absent when that offset is -1.
struct BlockTableMatrix {
    std::vector<double> values;
    std::vector<std::uint64_t> rowSizes;
    std::vector<std::uint64_t> colSizes;
    std::vector<std::int64_t> offsets;

    // Lays out the present blocks (mask: row-major bytes, non-zero = present) one after the
    // other in row-major order; every value starts at 0.
    void setPattern(const std::vector<std::uint64_t>& rowSizes, const std::vector<std::uint64_t>& colSizes,
                    const std::uint8_t* mask);
    // The view of block (r, c) in this matrix's values, or in another array of the same
    // layout (a thread's private accumulator). The pointer is null when the block is absent or
    // its offset is not below the length of the values; r and c must be in range.
    SFM::DenseMatrix block(std::uint64_t r, std::uint64_t c) { return blockIn(values, r, c); }
    SFM::DenseMatrix blockIn(std::vector<double>& in, std::uint64_t r, std::uint64_t c) const;
    void setZero();
};

class BundleAdjuster {
public:
    explicit BundleAdjuster(Problem& problem) : problem(&problem) {}

    int verbosity = 1;
    int maxIterations = 10;
    double tolerance = 0.0;

    // Runs the optimisation. False, after printing "not enough data for optimization", when
    // the problem has no blocks or no observations; false, after printing "observations for
    // multiple B groups are not supported", when an observation refers to B blocks twice.
    // The problem is then unchanged. True otherwise, whatever the iterations did: the problem
    // holds the last accepted values. Block indices at or past blockCount() are not blocks
    // and are ignored.
    bool bundle_adjust();

    // B blocks held fixed in the last reduced system because their normal matrix could not be
    // inverted.
    std::uint64_t singularBBlockCount() const { return singularBBlocks; }

private:
    using Clock = SFM::AdjustmentReport::Clock;

    bool setUp();
    bool groupObservations();
    std::vector<std::uint8_t> couplingMask() const;
    void buildReducedSystem(double lambda, bool upper);
    void listTerms(const std::vector<std::uint64_t>& observations, SFM::EliminationScratch& sc);
    void evaluateTerm(std::uint64_t o, std::size_t n, SFM::EliminationScratch& sc);
    bool eliminateB(std::uint64_t j, double lambda, bool upper, std::vector<double>& Sp,
                    SFM::BlockVector& rhsp, SFM::BlockVector& gA, SFM::EliminationScratch& sc);
    void addAOnlyObservation(std::uint64_t o, bool upper, std::vector<double>& Sp, SFM::BlockVector& gA,
                             SFM::EliminationScratch& sc);
    bool compute_dpa(bool upper);
    bool compute_dpb(double lambda);
    void solveB(std::uint64_t j, double lambda, SFM::EliminationScratch& sc);
    void stepStatistics(double& dot, double& grad);
    bool applyStep();
    void revertAndHalveStep();
    bool lineSearch(double f0, double dot, double& f, double& alpha);
    double totalCost();
    // One iteration; false when the run ends with it.
    bool iterate(const SFM::AdjustmentReport& report, double& f0);
    std::uint64_t sizeOf(std::uint64_t block) const { return block < blockCount ? blockSizes[block] : 0; }
    bool isA(std::uint64_t block) const { return block < aBlockCount; }
    bool isB(std::uint64_t block) const { return block >= aBlockCount && block < blockCount; }

    Problem* problem;  // not owned
    std::uint64_t observationCount = 0;
    std::uint64_t blockCount = 0;
    std::uint64_t aBlockCount = 0;
    std::uint64_t bBlockCount = 0;
    std::vector<std::uint64_t> blockSizes;
    std::vector<std::uint64_t> aBlockSizes;
    SFM::BlockVector rhs;
    BlockTableMatrix S;
    SFM::BlockVector gradient;
    SFM::BlockVector step;
    std::vector<std::uint64_t> aOnlyObservations;
    std::vector<std::vector<std::uint64_t>> observationsOfB;
    std::uint64_t aParameters = 0;  // nA
    std::uint64_t bParameters = 0;  // nB
    std::uint64_t singularBBlocks = 0;
};

}  // namespace SBA
