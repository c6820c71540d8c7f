/*
 * Keeps the accept-or-refuse bookkeeping of a damped least-squares loop and does the linear solves
 * that supply its steps. LMRun starts from an initial error; each attempt is then reported as
 * singular, unchanged or offered, and that outcome moves lambda or sets done. solveDampedSystem
 * handles one dense system, while sparseDampedStep eliminates 3x3 blocks first and solves only the
 * smaller system left over. Both leave the normal equations they are given untouched, so a refused
 * attempt can be solved again with a larger lambda.
 */
#include "numerics/lm_solvers.h"

#include <climits>
#include <iostream>

#include "numerics/dense_solvers.h"
#include "numerics/matrix.h"

LMRun::LMRun(int verbosity, int iterationLimit, double changeThreshold)
    : verbosity(verbosity), limit(iterationLimit), threshold(changeThreshold) {}

void LMRun::start(double startError) {
    e0 = e = startError;
    if (verbosity >= 2)
        std::cout << "LM start, error " << e0 << std::endl;
    else if (verbosity == 1)
        std::cout << "LM sparse: " << std::flush;
}

// A failed solve yields no trial error to compare, yet it uses up an attempt and raises the
// damping as a rejected trial does.
void LMRun::singular() {
    ++attempts;
    if (verbosity >= 2)
        std::cout << "LM singular" << std::endl;
    else if (verbosity == 1)
        std::cout << "!" << std::flush;
    refused();
}

void LMRun::unchanged() {
    ++attempts;
    // Costing the trial would give the current error back.
    if (verbosity >= 2)
        std::cout << "LM skip, error " << e << std::endl;
    else if (verbosity == 1)
        std::cout << "-" << std::flush;
    done = true;
}

bool LMRun::offer(double trialError, double change) {
    ++attempts;
    // Written as a negation so that a trial error that is not a number is refused, as is one
    // merely equal to e.
    if (!(e > trialError)) {
        if (verbosity >= 2)
            std::cout << "LM skip, error " << trialError << std::endl;
        else if (verbosity == 1)
            std::cout << "-" << std::flush;
        refused();
        return false;
    }
    // A change that is not a number never ends the run.
    if (threshold > change)
        attempts = limit;
    e = trialError;
    if (verbosity >= 2)
        std::cout << "LM update, error " << e << " change " << change << std::endl;
    else if (verbosity == 1)
        std::cout << "x" << std::flush;
    lambda = lmLowerDamping(lambda);
    // With limit 50, a small enough change on attempt 4 has just set attempts to 50, so it is no
    // longer a true count here.
    done = attempts >= limit;
    return true;
}

// At the largest damping the next attempt would repeat this one.
void LMRun::refused() {
    if (attempts >= limit || lambda >= kLmMaxDamping)
        done = true;
    else
        lambda = lmRaiseDamping(lambda);
}

void LMRun::end() const {
    if (verbosity >= 2)
        std::cout << "LM end, error " << e << std::endl << "LM sparse: " << e0 << " -> " << e << std::endl;
    else if (verbosity == 1)
        std::cout << " " << e0 << " -> " << e << std::endl;
}

// Adds to both sums without clearing them, so several parameter blocks can share one total. It has
// to run before the trial overwrites current.
void accumulateChange(const double* trial, const double* current, std::size_t count, double& difference,
                      double& norm) {
    for (std::size_t i = 0; i < count; ++i) {
        const double d = trial[i] - current[i];
        difference += d * d;
        norm += current[i] * current[i];
    }
}

namespace {

// Scales the diagonal instead of shifting it: at lambda 0.001 an entry of 200 becomes 200.2, and a
// zero stays zero at any damping.
void dampDiagonal(std::vector<double>& M, std::size_t n, double lambda) {
    for (std::size_t i = 0; i < n; ++i)
        M[i * n + i] *= 1.0 + lambda;
}

void mirrorUpper(std::vector<double>& M, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            M[j * n + i] = M[i * n + j];
}

// Solves the symmetric system M x = b in place of copies; an empty system has the empty
// solution.
bool solveSymmetric(std::vector<double>& M, std::vector<double>& b, std::size_t n, std::vector<double>& x) {
    x.assign(n, 0.0);
    if (n == 0)
        return true;
    if (n > static_cast<std::size_t>(INT_MAX))
        return false;
    return choleskySolve(M.data(), b.data(), x.data(), static_cast<int>(n));
}

}  // namespace

// Only the upper triangle of M counts, since mirrorUpper overwrites the lower one in the copy.
bool solveDampedSystem(const std::vector<double>& M, const std::vector<double>& rhs, double lambda,
                       std::size_t n, std::vector<double>& x) {
    std::vector<double> damped(M.begin(), M.begin() + n * n);
    std::vector<double> b(rhs.begin(), rhs.begin() + n);
    dampDiagonal(damped, n, lambda);
    mirrorUpper(damped, n);
    return solveSymmetric(damped, b, n, x);
}

// Solves the block system U dg + W db = g, Wᵀ dg + V db = h by Schur complement. V consists of m
// separate 3x3 blocks, so with n = 6 and m = 1000 the solve is 6x6 instead of 3006x3006. On false,
// dg and db hold no usable step.
bool sparseDampedStep(const SparseLMArrays& a, double lambda, std::vector<double>& H, std::vector<double>& S,
                      std::vector<double>& dg, std::vector<double>& db) {
    constexpr std::size_t b = 3;
    const std::size_t n = a.n;
    H.assign(a.V.begin(), a.V.begin() + a.m * b * b);
    for (std::size_t k = 0; k < a.m; ++k) {
        double* Hk = H.data() + k * b * b;
        for (std::size_t i = 0; i < b; ++i)
            Hk[i * b + i] *= 1.0 + lambda;
        if (!tryInvertMatrix3x3(Hk, Hk))
            return false;
    }

    S.assign(a.U.begin(), a.U.begin() + n * n);
    dampDiagonal(S, n, lambda);
    std::vector<double> r(a.g.begin(), a.g.begin() + n);
    std::vector<double> Y(n * b);
    for (std::size_t k = 0; k < a.m; ++k) {
        const double* Wk = a.W.data() + k * n * b;
        const double* Hk = H.data() + k * b * b;
        const double* hk = a.h.data() + k * b;
        // Y = W H for this block, shared by the updates of S and r below.
        for (std::size_t l = 0; l < n; ++l)
            for (std::size_t j = 0; j < b; ++j)
                Y[l * b + j] = Wk[l * b] * Hk[j] + Wk[l * b + 1] * Hk[b + j] + Wk[l * b + 2] * Hk[2 * b + j];
        for (std::size_t l = 0; l < n; ++l) {
            const double* y = Y.data() + l * b;
            for (std::size_t c = l; c < n; ++c)
                S[l * n + c] -= y[0] * Wk[c * b] + y[1] * Wk[c * b + 1] + y[2] * Wk[c * b + 2];
            r[l] -= y[0] * hk[0] + y[1] * hk[1] + y[2] * hk[2];
        }
    }
    mirrorUpper(S, n);
    if (!solveSymmetric(S, r, n, dg))
        return false;

    // Back-substitution needs the finished dg: each block gets H (h - Wᵀ dg), reusing the inverses
    // stored in H.
    db.assign(a.m * b, 0.0);
    for (std::size_t k = 0; k < a.m; ++k) {
        const double* Wk = a.W.data() + k * n * b;
        const double* Hk = H.data() + k * b * b;
        double q[b];
        for (std::size_t j = 0; j < b; ++j) {
            q[j] = a.h[k * b + j];
            for (std::size_t l = 0; l < n; ++l)
                q[j] -= Wk[l * b + j] * dg[l];
        }
        for (std::size_t j = 0; j < b; ++j)
            db[k * b + j] = Hk[j * b] * q[0] + Hk[j * b + 1] * q[1] + Hk[j * b + 2] * q[2];
    }
    return true;
}
