#pragma once

// The least-squares problem that SFM::BundleAdjuster minimises. A concrete problem owns its
// variables and residual terms; the solver sees only parameter blocks, term lists, residual
// rows and Jacobian columns.
//
// Blocks share one index space: reduced blocks 0..R-1 stay in the solver's reduced
// (Schur-complement) system, point blocks R..R+P-1 are eliminated one by one. A block's
// parameters are increments in the block's own local parameterisation; only the problem knows
// how an increment changes its stored values. A step vector holds the increments of all blocks
// concatenated in block order, block b taking blockSize(b) doubles.
//
// Terms: a constraint touches reduced blocks only and is named by an id from listConstraints;
// an observation belongs to one point block (numbered 0..P-1 among point blocks) and may touch
// reduced blocks too; it is named by its point number and an id from listObservations. A term
// with m residual rows has the error 0.5·|r|² (after the robust loss, where one applies), with
// r = weight·(predicted − measured). It hands out the negated residual −r and the m x n
// Jacobian of r with respect to the increments of its listed blocks, stored column by column
// (m consecutive doubles per column, blocks in list order, each block's parameters in order).
//
// Concurrency: everything but applyStep is called from several OpenMP threads at once, each
// with its own output buffers, and must only read the problem's values. applyStep is called
// from one thread between parallel phases.

#include <cstdint>
#include <vector>

namespace SFM {

class Problem {
public:
    virtual ~Problem() = default;

    virtual std::uint64_t reducedBlockCount() = 0;  // R
    virtual std::uint64_t pointBlockCount() = 0;    // P
    // Parameter count of block b (0..R+P-1); 0 past the last block.
    virtual std::uint64_t blockSize(std::uint64_t b) = 0;
    // Residual rows of a constraint or an observation.
    virtual std::uint64_t constraintSize(std::uint64_t id) = 0;
    virtual std::uint64_t observationSize(std::uint64_t point, std::uint64_t id) = 0;
    // Clears ids, then appends the ids of all constraints / of the observations of a point.
    virtual void listConstraints(std::vector<std::uint64_t>& ids) = 0;
    virtual void listObservations(std::uint64_t point, std::vector<std::uint64_t>& ids) = 0;
    // Clears blocks, then appends the free blocks the term depends on (fixed things have no
    // block). An observation lists its reduced blocks first and always ends with its point's
    // own block R + point, also when every reduced block it sees is fixed.
    virtual void constraintBlocks(std::uint64_t id, std::vector<std::uint64_t>& blocks) = 0;
    virtual void observationBlocks(std::uint64_t point, std::uint64_t id,
                                   std::vector<std::uint64_t>& blocks) = 0;
    // Writes whichever outputs are not null: the error (one double), the m negated residuals,
    // the m x n Jacobian column by column.
    virtual void evaluateConstraint(std::uint64_t id, double* error, double* residual, double* jacobian) = 0;
    virtual void evaluateObservation(std::uint64_t point, std::uint64_t id, double* error, double* residual,
                                     double* jacobian) = 0;
    // The sum of the errors of all terms at the current values (step null) or at the values
    // applyStep(step) would produce; the problem's values stay unchanged.
    virtual double totalError(const double* step) = 0;
    // totalError(step) point by point, so that the solver can cost its whole step in the loop that
    // finds the points' share of it: beginTrial(step) once the reduced blocks' share is known (false:
    // the problem has no such split, and the solver calls totalError), then trialPointError(p, step)
    // once point p's share is, then trialError with every point's error in point order, which
    // gives totalError(step) bit for bit.
    virtual bool beginTrial(const double* step) {
        (void)step;
        return false;
    }
    virtual double trialPointError(std::uint64_t point, const double* step) {
        (void)point;
        (void)step;
        return 0.0;
    }
    virtual double trialError(const double* pointErrors) {
        (void)pointErrors;
        return 0.0;
    }
    // Changes every free block by its increment in its own parameterisation.
    virtual void applyStep(const double* step) = 0;
    // Whether applyStep(step) would leave every value as it is, bit for bit (step holds count
    // doubles). Such a trial has the current error and a shorter one changes nothing either, so
    // the solver ends its run there (numerics/lm_steps.h). The default sees only a zero step; a
    // problem that can compare its moved values overrides it.
    virtual bool stepChangesNothing(const double* step, std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) {
            if (step[i] != 0.0)
                return false;
        }
        return true;
    }
    // Whether applyStep(step) would hold some value at a bound of its parameterisation, taking
    // less than its increment: the linear model of such a step overstates what it saves. None
    // by default.
    virtual bool stepHitsBound(const double* step) {
        (void)step;
        return false;
    }
};

}  // namespace SFM
