#pragma once

// Sparse linear least squares A x ~ b with some unknowns pinned to given values.
// Pinned variables are eliminated as the equations are added; the free ones are
// solved through the normal equations AtA x = At b by a sparse Cholesky solve.
//
// Use: set value and fixed of the variables, prepare(), addEquation() once per
// equation, solve(), then read the values back.

#include <cstdint>
#include <vector>

#include "numerics/sparse_matrix.h"

struct LeastSquaresVariable {
    double value;         // pinned value, initial guess, and the solution after solve()
    std::int64_t index;   // position among the free variables; -1 until prepare()
    unsigned char fixed;  // nonzero = pinned
};

class LeastSquaresSystem {
public:
    LeastSquaresSystem(std::uint64_t equationCount, std::uint64_t variableCount);
    LeastSquaresSystem(const LeastSquaresSystem&) = delete;
    LeastSquaresSystem& operator=(const LeastSquaresSystem&) = delete;

    std::uint64_t equationCount() const { return equationCount_; }
    std::uint64_t variableCount() const { return variableCount_; }
    LeastSquaresVariable& variable(std::uint64_t i) { return variables_[i]; }
    const LeastSquaresVariable& variable(std::uint64_t i) const { return variables_[i]; }

    // Numbers the free variables in variable order (a pinned variable keeps its
    // index), sizes the matrix to equations x free variables with empty rows,
    // zeroes the right-hand side, discards the equations added so far and takes
    // the free variables' values as the initial guess.
    void prepare();

    // Adds one equation sum(coefficient * variable) = rhs. terms holds
    // (coefficient, variable number) pairs and is rewritten in place: pinned
    // terms move to the right-hand side, the others are renumbered to free
    // indices and packed to the front. False, with nothing added, when all
    // equations are in already or a variable number is out of range.
    bool addEquation(SparseEntry* terms, std::uint64_t termCount, double rhs);

    // Solves the normal equations and writes the free variables' values (their
    // initial guesses when the solve fails). False when the normal matrix is
    // singular, e.g. when too few variables are pinned.
    bool solve();

    // The two halves of solve(), for callers that time or inspect them apart.
    // formNormalEquations: normal = AtA (free x free) and rhs = At b of the
    // equations added so far; sorts the rows of A. solveNormalEquations: solves
    // them with a simplicial factorisation and writes the free variables' values
    // as solve() does.
    bool formNormalEquations(SparseMatrix& normal, std::vector<double>& rhs);
    bool solveNormalEquations(const SparseMatrix& normal, const std::vector<double>& rhs);

    // value of every free variable = values[index], and the reverse.
    void loadValues(const std::vector<double>& values);
    void storeValues(std::vector<double>& values) const;

private:
    // value of every free variable = solution_[index].
    void storeSolution();

    std::uint64_t equationCount_;
    std::uint64_t variableCount_;
    std::vector<LeastSquaresVariable> variables_;
    std::vector<double> solution_;
    SparseMatrix matrix_;
    std::vector<double> rhs_;
    std::uint64_t equationsAdded_ = 0;
};
