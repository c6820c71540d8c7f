#include "numerics/sparse_lm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>

#include "numerics/dense_solvers.h"
#include "numerics/lm_steps.h"
#include "numerics/matrix.h"
#include "numerics/matrix4_inverse.h"
#include "numerics/svd.h"

namespace {

constexpr uint64_t kSizeLimit = std::numeric_limits<uint64_t>::max();

// Saturating arithmetic: a size that overflows stays at the limit, which no
// allocation can satisfy.
uint64_t satAdd(uint64_t a, uint64_t b) {
    return a > kSizeLimit - b ? kSizeLimit : a + b;
}
uint64_t satMul(uint64_t a, uint64_t b) {
    if (a != 0 && b > kSizeLimit / a)
        return kSizeLimit;
    return a * b;
}

// Dot product of two contiguous columns of length k.
inline double dot(const double* a, const double* b, size_t k) {
    double s = 0.0;
    for (size_t t = 0; t < k; ++t)
        s += a[t] * b[t];
    return s;
}

// All arrays of one call, carved from one block of doubles.
struct Workspace {
    double* residuals;        // n·k
    double* jacobian;         // n·(m+p)·k
    double* trialGlobal;      // m
    double* trialStates;      // n·s
    double* U;                // m·m, upper triangle
    double* V;                // n·p·p
    double* Vinv;             // n·p·p, damped then inverted
    double* S;                // m·m
    double* W;                // n·m·p
    double* Y;                // n·m·p
    double* c;                // m
    double* da;               // m
    double* db;               // n·p
    double* g;                // m
    double* h;                // n·p
    double* svdValues;        // q
    double* svdLeft;          // q·q
    double* svdRight;         // q·q
    double* svdWork;          // 3q
    double* basePredictions;  // n·k, forward differences only
    double* perturbed;        // n·k
    double* steps;            // n
};

class SparseLM {
public:
    explicit SparseLM(SparseLMProblem& problem)
        : P(problem),
          m(problem.globalCount),
          p(problem.pointParamCount),
          s(problem.pointStateSize),
          k(problem.measurementCount),
          n(problem.pointCount) {}

    int run();

private:
    bool allocate();
    void carve(double* block);
    int evaluate(const double* global, const double* states, double& error);
    int linearise();
    int finiteDifferences();
    void accumulateNormalEquations();
    int dampedTrial(double mu);
    void formTrialParameters();
    int dampingTrials(bool& finished);
    bool trialChangesNothing() const;
    void reportSkip() const;
    double acceptTrial();
    void computeCovariance();
    bool invertPointBlock(const double* in, double* out);
    void multiplyRowByBlock(const double* Wi, const double* Vi, double* Yi) const;

    struct FreeDeleter {
        void operator()(double* block) const { std::free(block); }
    };

    SparseLMProblem& P;
    const size_t m, p, s, k, n;
    Workspace w{};
    std::unique_ptr<double, FreeDeleter> owned_;  // null with the caller's scratch memory
    double error_ = 0.0;                          // at the current parameters
    double mu_ = 0.001;                           // damping
    int trials_ = 0;
    int status_ = kSparseLMOk;  // of the last trial
    bool solvedAny_ = false;    // some trial had a solvable reduced system
};

void SparseLM::carve(double* block) {
    const size_t q = std::max(m, p);
    double* at = block;
    auto take = [&at](size_t count) {
        double* r = at;
        at += count;
        return r;
    };
    w.residuals = take(n * k);
    w.jacobian = take(n * (m + p) * k);
    w.trialGlobal = take(m);
    w.trialStates = take(n * s);
    w.U = take(m * m);
    w.V = take(n * p * p);
    w.Vinv = take(n * p * p);
    w.S = take(m * m);
    w.W = take(n * m * p);
    w.Y = take(n * m * p);
    w.c = take(m);
    w.da = take(m);
    w.db = take(n * p);
    w.g = take(m);
    w.h = take(n * p);
    w.svdValues = take(q);
    w.svdLeft = take(q * q);
    w.svdRight = take(q * q);
    w.svdWork = take(3 * q);
    if (!P.jacobian) {
        w.basePredictions = take(n * k);
        w.perturbed = take(n * k);
        w.steps = take(n);
    }
}

// Predictions at the given parameters into the residual array, turned into
// residuals; error = their sum of squares.
int SparseLM::evaluate(const double* global, const double* states, double& error) {
    const int status = P.predict(&P, global, states, w.residuals);
    if (status != 0)
        return status;
    const size_t count = n * k;
    for (size_t i = 0; i < count; ++i)
        w.residuals[i] = P.measurements[i] - w.residuals[i];
    // sumOfSquares counts in 32 bits; add in chunks so huge problems stay exact.
    error = 0.0;
    const size_t chunk = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    for (size_t done = 0; done < count; done += chunk)
        error += sumOfSquares(w.residuals + done, static_cast<int32_t>(std::min(chunk, count - done)));
    return 0;
}

int SparseLM::finiteDifferences() {
    double* global = P.globalParams;
    double* states = P.pointStates;
    int status = P.predict(&P, global, states, w.basePredictions);
    if (status != 0)
        return status;
    const size_t blockSize = (m + p) * k;
    for (size_t j = 0; j < m; ++j) {
        const double old = global[j];
        const double step = std::max(std::fabs(old) * 1e-4, 1e-6);
        global[j] = old + step;
        status = P.predict(&P, global, states, w.perturbed);
        global[j] = old;
        if (status != 0)
            return status;
        for (size_t i = 0; i < n; ++i) {
            double* column = w.jacobian + i * blockSize + j * k;
            for (size_t t = 0; t < k; ++t)
                column[t] = (w.perturbed[i * k + t] - w.basePredictions[i * k + t]) / step;
        }
    }
    // One prediction serves point parameter q of every point at once; the
    // trial states are free during linearisation and keep the exact originals.
    std::memcpy(w.trialStates, states, n * s * sizeof(double));
    for (size_t q = 0; q < p; ++q) {
        for (size_t i = 0; i < n; ++i) {
            double& value = states[i * s + q];
            w.steps[i] = std::max(std::fabs(value) * 1e-4, 1e-6);
            value += w.steps[i];
        }
        status = P.predict(&P, global, states, w.perturbed);
        for (size_t i = 0; i < n; ++i)
            states[i * s + q] = w.trialStates[i * s + q];
        if (status != 0)
            return status;
        for (size_t i = 0; i < n; ++i) {
            double* column = w.jacobian + i * blockSize + (m + q) * k;
            for (size_t t = 0; t < k; ++t)
                column[t] = (w.perturbed[i * k + t] - w.basePredictions[i * k + t]) / w.steps[i];
        }
    }
    return 0;
}

// U = Σ AᵢᵀAᵢ (upper triangle), Vᵢ = BᵢᵀBᵢ, Wᵢ = AᵢᵀBᵢ, g = Σ Aᵢᵀrᵢ, hᵢ = Bᵢᵀrᵢ.
// Columns of a block are contiguous, so every entry is one dot product.
void SparseLM::accumulateNormalEquations() {
    std::fill(w.U, w.U + m * m, 0.0);
    std::fill(w.g, w.g + m, 0.0);
    const size_t blockSize = (m + p) * k;
    for (size_t i = 0; i < n; ++i) {
        const double* A = w.jacobian + i * blockSize;
        const double* B = A + m * k;
        const double* r = w.residuals + i * k;
        for (size_t j = 0; j < m; ++j) {
            const double* aj = A + j * k;
            for (size_t l = j; l < m; ++l)
                w.U[j * m + l] += dot(aj, A + l * k, k);
            w.g[j] += dot(aj, r, k);
            double* Wi = w.W + i * m * p + j * p;
            for (size_t q = 0; q < p; ++q)
                Wi[q] = dot(aj, B + q * k, k);
        }
        double* Vi = w.V + i * p * p;
        double* hi = w.h + i * p;
        for (size_t q = 0; q < p; ++q) {
            const double* bq = B + q * k;
            for (size_t l = q; l < p; ++l)
                Vi[q * p + l] = Vi[l * p + q] = dot(bq, B + l * k, k);
            hi[q] = dot(bq, r, k);
        }
    }
}

int SparseLM::linearise() {
    int status;
    if (P.jacobian)
        status = P.jacobian(&P, P.globalParams, P.pointStates, w.jacobian);
    else
        status = finiteDifferences();
    if (status != 0)
        return status;
    accumulateNormalEquations();
    return 0;
}

bool SparseLM::invertPointBlock(const double* in, double* out) {
    if (p == 3)
        return tryInvertMatrix3x3(in, out);
    if (p == 4)
        return tryInvertMatrix4x4(in, out);
    // Any other size through the pseudo-inverse, which cannot fail.
    const int pi = static_cast<int>(p);
    std::memcpy(out, in, p * p * sizeof(double));
    computeSvd(out, pi, pi, pi, w.svdValues, w.svdLeft, pi, w.svdRight, pi, w.svdWork);
    svdPseudoInverse(pi, pi, w.svdValues, w.svdLeft, pi, w.svdRight, pi, nullptr, 0, pi, out, pi, w.svdWork);
    return true;
}

// Yᵢ = Wᵢ·Vᵢ (m x p times p x p).
void SparseLM::multiplyRowByBlock(const double* Wi, const double* Vi, double* Yi) const {
    for (size_t j = 0; j < m; ++j)
        for (size_t q = 0; q < p; ++q) {
            double sum = 0.0;
            for (size_t l = 0; l < p; ++l)
                sum += Wi[j * p + l] * Vi[l * p + q];
            Yi[j * p + q] = sum;
        }
}

// One damping trial on the current normal equations: 0 with da and db set,
// kSparseLMPointBlockSingular, or -1 when the reduced system cannot be solved.
int SparseLM::dampedTrial(double mu) {
    const double scale = 1.0 + mu;
    for (size_t i = 0; i < n; ++i) {
        double* Vd = w.Vinv + i * p * p;
        std::memcpy(Vd, w.V + i * p * p, p * p * sizeof(double));
        for (size_t q = 0; q < p; ++q)
            Vd[q * p + q] *= scale;
        if (!invertPointBlock(Vd, Vd))
            return kSparseLMPointBlockSingular;
    }
    // S = U mirrored with its diagonal damped; the Cholesky solve reads only the
    // lower triangle, so the point updates keep to it.
    for (size_t j = 0; j < m; ++j) {
        for (size_t l = j; l < m; ++l)
            w.S[j * m + l] = w.S[l * m + j] = w.U[j * m + l];
        w.S[j * m + j] *= scale;
        w.c[j] = w.g[j];
    }
    for (size_t i = 0; i < n; ++i) {
        const double* Wi = w.W + i * m * p;
        const double* Vi = w.Vinv + i * p * p;
        const double* hi = w.h + i * p;
        double* Yi = w.Y + i * m * p;
        multiplyRowByBlock(Wi, Vi, Yi);
        for (size_t j = 0; j < m; ++j) {
            const double* yj = Yi + j * p;
            for (size_t l = 0; l <= j; ++l)
                w.S[j * m + l] -= dot(yj, Wi + l * p, p);
            w.c[j] -= dot(yj, hi, p);
        }
    }
    if (m > std::numeric_limits<int>::max() || !choleskySolve(w.S, w.c, w.da, static_cast<int>(m)))
        return -1;
    for (size_t i = 0; i < n; ++i) {
        const double* Wi = w.W + i * m * p;
        const double* Vi = w.Vinv + i * p * p;
        const double* hi = w.h + i * p;
        double* dbi = w.db + i * p;
        double* rhs = w.svdWork;  // p <= q values, free here
        for (size_t q = 0; q < p; ++q) {
            double sum = hi[q];
            for (size_t j = 0; j < m; ++j)
                sum -= Wi[j * p + q] * w.da[j];
            rhs[q] = sum;
        }
        for (size_t q = 0; q < p; ++q)
            dbi[q] = dot(Vi + q * p, rhs, p);
    }
    return 0;
}

void SparseLM::formTrialParameters() {
    if (P.update) {
        P.update(&P, w.trialGlobal, w.trialStates, P.globalParams, P.pointStates, w.da, w.db);
        return;
    }
    for (size_t j = 0; j < m; ++j)
        w.trialGlobal[j] = P.globalParams[j] + w.da[j];
    std::memcpy(w.trialStates, P.pointStates, n * s * sizeof(double));
    for (size_t i = 0; i < n; ++i)
        for (size_t q = 0; q < p; ++q)
            w.trialStates[i * s + q] += w.db[i * p + q];
}

bool SparseLM::trialChangesNothing() const {
    return lmTrialChangesNothing(w.trialGlobal, P.globalParams, m) &&
           lmTrialChangesNothing(w.trialStates, P.pointStates, n * s);
}

// Copies the trial into the caller's arrays; returns the relative change.
double SparseLM::acceptTrial() {
    double diff = 0.0, norm = 0.0;
    for (size_t j = 0; j < m; ++j) {
        const double d = w.trialGlobal[j] - P.globalParams[j];
        diff += d * d;
        norm += P.globalParams[j] * P.globalParams[j];
    }
    for (size_t i = 0; i < n * s; ++i) {
        const double d = w.trialStates[i] - P.pointStates[i];
        diff += d * d;
        norm += P.pointStates[i] * P.pointStates[i];
    }
    std::memcpy(P.globalParams, w.trialGlobal, m * sizeof(double));
    std::memcpy(P.pointStates, w.trialStates, n * s * sizeof(double));
    return std::sqrt(diff / norm);
}

// Inverse of the undamped reduced normal matrix, through pseudo-inverses.
void SparseLM::computeCovariance() {
    const int pi = static_cast<int>(p);
    for (size_t i = 0; i < n; ++i) {
        double* Vi = w.V + i * p * p;
        double* tmp = w.Vinv + i * p * p;
        std::memcpy(tmp, Vi, p * p * sizeof(double));
        computeSvd(tmp, pi, pi, pi, w.svdValues, w.svdLeft, pi, w.svdRight, pi, w.svdWork);
        svdPseudoInverse(pi, pi, w.svdValues, w.svdLeft, pi, w.svdRight, pi, nullptr, 0, pi, Vi, pi,
                         w.svdWork);
    }
    for (size_t j = 0; j < m; ++j)
        for (size_t l = j; l < m; ++l)
            w.S[j * m + l] = w.S[l * m + j] = w.U[j * m + l];
    for (size_t i = 0; i < n; ++i) {
        const double* Wi = w.W + i * m * p;
        const double* Vi = w.V + i * p * p;
        double* Yi = w.Y + i * m * p;
        multiplyRowByBlock(Wi, Vi, Yi);
        for (size_t j = 0; j < m; ++j)
            for (size_t l = 0; l < m; ++l)
                w.S[j * m + l] -= dot(Yi + j * p, Wi + l * p, p);
    }
    const int mi = static_cast<int>(m);
    if (mi == 0)
        return;
    computeSvd(w.S, mi, mi, mi, w.svdValues, w.svdLeft, mi, w.svdRight, mi, w.svdWork);
    // U is no longer needed and holds the result when the caller wants none.
    double* out = P.globalCovariance ? P.globalCovariance : w.U;
    svdPseudoInverse(mi, mi, w.svdValues, w.svdLeft, mi, w.svdRight, mi, nullptr, 0, mi, out, mi, w.svdWork);
}

bool SparseLM::allocate() {
    double* block = static_cast<double*>(P.scratchMemory);
    if (!block) {
        // A size beyond the address space cannot be had; refuse it before asking.
        const uint64_t bytes = sparseLMWorkspaceSize(P);
        if (bytes > static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
            return false;
        owned_.reset(static_cast<double*>(std::malloc(std::max<uint64_t>(bytes, sizeof(double)))));
        if (!owned_)
            return false;
        block = owned_.get();
    }
    carve(block);
    return true;
}

void SparseLM::reportSkip() const {
    if (P.verbosity >= 2)
        std::cout << "LM skip" << std::endl;
    else if (P.verbosity == 1)
        std::cout << "-" << std::flush;
}

// Damping trials on the current linearisation until one is accepted or the
// run ends; 0 or the code of a failed callback.
int SparseLM::dampingTrials(bool& finished) {
    const int verbosity = P.verbosity;
    for (;;) {
        const int trialStatus = dampedTrial(mu_);
        ++trials_;
        if (trialStatus != 0) {
            // A singular trial costs only itself: damp harder and try again.
            status_ = trialStatus == kSparseLMPointBlockSingular ? kSparseLMPointBlockSingular : kSparseLMOk;
            if (verbosity >= 2)
                std::cout << "LM singlular" << std::endl;
            else if (verbosity == 1)
                std::cout << "!" << std::flush;
        } else {
            solvedAny_ = true;
            status_ = kSparseLMOk;
            formTrialParameters();
            if (trialChangesNothing()) {
                // Its evaluation would repeat the current error; report it as
                // the rejection it is and stop.
                reportSkip();
                finished = true;
                return 0;
            }
            double trialError = 0.0;
            const int failed = evaluate(w.trialGlobal, w.trialStates, trialError);
            if (failed != 0)
                return failed;
            if (trialError < error_) {
                const double change = acceptTrial();
                error_ = trialError;
                if (verbosity >= 2)
                    std::cout << "LM update, error " << error_ / static_cast<double>(n) << " per point "
                              << change << " change" << std::endl;
                else if (verbosity == 1)
                    std::cout << "x" << std::flush;
                mu_ = lmLowerDamping(mu_);
                finished = trials_ >= P.maxIterations || !(change > P.minChange);
                return 0;
            }
            reportSkip();
        }
        // At the largest damping the next trial would repeat this one.
        if (trials_ >= P.maxIterations || mu_ >= kLmMaxDamping) {
            finished = true;
            return 0;
        }
        mu_ = lmRaiseDamping(mu_);
    }
}

int SparseLM::run() {
    if (!allocate())
        return kSparseLMAllocationFailed;

    const int verbosity = P.verbosity;
    const double perPoint = static_cast<double>(n);  // errors are reported per point
    int failed = evaluate(P.globalParams, P.pointStates, error_);
    if (failed != 0)
        return failed;
    const double startError = error_;
    if (verbosity >= 2)
        std::cout << "LM start, error " << startError / perPoint << " per point" << std::endl;
    else if (verbosity == 1)
        std::cout << "LM sparse: " << std::flush;

    bool finished = false;
    while (!finished) {
        failed = linearise();
        if (failed == 0)
            failed = dampingTrials(finished);
        if (failed != 0)
            return failed;
    }

    if (P.globalCovariance || P.reservedOutput1 || P.reservedOutput2)
        computeCovariance();
    if (verbosity >= 2) {
        std::cout << "LM end, error " << error_ / perPoint << " per point" << std::endl;
        std::cout << "LM sparse: " << std::sqrt(startError / perPoint) << " -> "
                  << std::sqrt(error_ / perPoint) << std::endl;
    } else if (verbosity == 1) {
        std::cout << " " << std::sqrt(startError / perPoint) << " -> " << std::sqrt(error_ / perPoint)
                  << std::endl;
    }
    // Reporting success after a run in which no reduced system could be solved
    // would hide that nothing was optimised.
    if (status_ == kSparseLMOk && !solvedAny_)
        return kSparseLMReducedSystemSingular;
    return status_;
}

}  // namespace

uint64_t sparseLMWorkspaceSize(const SparseLMProblem& problem) {
    const uint64_t m = problem.globalCount, p = problem.pointParamCount, s = problem.pointStateSize;
    const uint64_t k = problem.measurementCount, n = problem.pointCount;
    const uint64_t q = std::max(m, p);
    // n·(k·(m+p+1) + 2p(p+1) + s) + 2·(q·(q+2) + m·(p·n + m + 2))
    uint64_t perPoint = satMul(k, satAdd(satAdd(m, p), 1));
    perPoint = satAdd(perPoint, satMul(satMul(2, p), satAdd(p, 1)));
    perPoint = satAdd(perPoint, s);
    uint64_t doubles = satMul(n, perPoint);
    const uint64_t svd = satMul(q, satAdd(q, 2));
    const uint64_t global = satMul(m, satAdd(satAdd(satMul(p, n), m), 2));
    doubles = satAdd(doubles, satMul(2, satAdd(svd, global)));
    if (!problem.jacobian)
        doubles = satAdd(doubles, satMul(n, satAdd(satMul(2, k), 1)));
    return satMul(8, doubles);
}

int levenbergMarquardtSparse(SparseLMProblem* problem) {
    return SparseLM(*problem).run();
}

double sumOfSquares(const double* values, int32_t count) {
    double sum = 0.0;
    for (int32_t i = 0; i < count; ++i)
        sum += values[i] * values[i];
    return sum;
}
