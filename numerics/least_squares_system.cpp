/*
 * Turns each variable into either a matrix column, when free, or a constant on the right-hand
 * side, when pinned, and solves for the columns. prepare() sets the numbering and sizes that the
 * later steps rely on, so a change of pinning needs another prepare() and the equations added
 * again. solution_ carries the initial guess into the solve and the result out, and
 * storeSolution() copies it back to the variables on success and failure alike.
 */
#include "numerics/least_squares_system.h"

namespace {

// The free index of a variable when it is free and numbered within `limit`
// values, otherwise -1 (a variable freed after the last prepare() has none).
std::int64_t freeIndex(const LeastSquaresVariable& v, std::uint64_t limit) {
    // fixed has to be tested as well as the index, because a pinned variable keeps the index it
    // had while free.
    if (v.fixed != 0 || v.index < 0 || static_cast<std::uint64_t>(v.index) >= limit) {
        return -1;
    }
    return v.index;
}

}  // namespace

LeastSquaresSystem::LeastSquaresSystem(std::uint64_t equationCount, std::uint64_t variableCount)
    : equationCount_(equationCount),
      variableCount_(variableCount),
      variables_(variableCount, LeastSquaresVariable{0.0, -1, 0}) {}

void LeastSquaresSystem::prepare() {
    std::int64_t freeCount = 0;
    for (LeastSquaresVariable& v : variables_) {
        if (v.fixed == 0) {
            v.index = freeCount++;
        }
    }
    solution_.assign(static_cast<std::size_t>(freeCount), 0.0);
    rhs_.assign(equationCount_, 0.0);
    matrix_.resize(equationCount_, static_cast<std::uint64_t>(freeCount));
    equationsAdded_ = 0;
    for (const LeastSquaresVariable& v : variables_) {
        if (v.fixed == 0) {
            solution_[v.index] = v.value;
        }
    }
}

bool LeastSquaresSystem::addEquation(SparseEntry* terms, std::uint64_t termCount, double rhs) {
    // The matrix has its rows only after prepare(); each equation takes the next.
    if (equationsAdded_ >= matrix_.rowCount() || (termCount > 0 && terms == nullptr)) {
        return false;
    }
    // Checks every number before the rewriting below starts, so an out-of-range one leaves terms
    // as it was.
    for (std::uint64_t t = 0; t < termCount; ++t) {
        if (terms[t].column < 0 || static_cast<std::uint64_t>(terms[t].column) >= variableCount_) {
            return false;
        }
    }
    std::uint64_t kept = 0;
    for (std::uint64_t t = 0; t < termCount; ++t) {
        const LeastSquaresVariable& v = variables_[terms[t].column];
        if (v.fixed != 0) {
            // With x3 pinned to 4, x3 - x2 = 1 becomes -x2 = 1 - 4 = -3.
            rhs -= terms[t].value * v.value;
        } else {
            // kept never exceeds t, so packing in place overwrites no term still to be read.
            terms[kept++] = SparseEntry{terms[t].value, v.index};
        }
    }
    // Fails for a variable freed since prepare(): it has no column yet.
    if (!matrix_.setRow(equationsAdded_, terms, kept)) {
        return false;
    }
    // Recorded only once the row is accepted, so a refused equation leaves its row to the next
    // one.
    rhs_[equationsAdded_] = rhs;
    ++equationsAdded_;
    return true;
}

bool LeastSquaresSystem::solve() {
    SparseMatrix normal;
    std::vector<double> rhs;
    if (formNormalEquations(normal, rhs)) {
        return solveNormalEquations(normal, rhs);
    }
    storeSolution();
    return false;
}

bool LeastSquaresSystem::formNormalEquations(SparseMatrix& normal, std::vector<double>& rhs) {
    matrix_.sortRows();
    SparseMatrix transposed;
    matrix_.transpose(transposed);
    return transposed.multiply(matrix_, normal) && transposed.multiplyVector(rhs_, rhs);
}

bool LeastSquaresSystem::solveNormalEquations(const SparseMatrix& normal, const std::vector<double>& rhs) {
    // The size test comes first, so a system of another size never reaches the solver and
    // solution_ stays unchanged.
    const bool solved = normal.rowCount() == solution_.size() && normal.solve(solution_, rhs, false);
    storeSolution();
    return solved;
}

void LeastSquaresSystem::storeSolution() {
    for (LeastSquaresVariable& v : variables_) {
        const std::int64_t i = freeIndex(v, solution_.size());
        if (i >= 0) {
            v.value = solution_[i];
        }
    }
}

void LeastSquaresSystem::loadValues(const std::vector<double>& values) {
    for (LeastSquaresVariable& v : variables_) {
        const std::int64_t i = freeIndex(v, values.size());
        if (i >= 0) {
            v.value = values[i];
        }
    }
}

void LeastSquaresSystem::storeValues(std::vector<double>& values) const {
    for (const LeastSquaresVariable& v : variables_) {
        const std::int64_t i = freeIndex(v, values.size());
        if (i >= 0) {
            values[i] = v.value;
        }
    }
}
