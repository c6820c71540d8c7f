#include "numerics/levenberg_marquardt.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

#include "numerics/dense_solvers.h"
#include "numerics/lm_steps.h"

namespace {

std::atomic<int> gOptimizerVerbosity{0};

// Working storage in doubles: r (n), J (n*m), trial (m), JtJ (m*m), A (m*m),
// g (m), step (m), and two buffers of n for forward differences. False when the
// count does not fit 64 bits.
bool workspaceDoubles(std::uint64_t m, std::uint64_t n, bool differences, std::uint64_t& count) {
    std::uint64_t inner = 0;  // n + 2m + 3
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(m, std::uint64_t(2), &inner) || __builtin_add_overflow(inner, n, &inner) ||
        __builtin_add_overflow(inner, std::uint64_t(3), &inner) ||
        __builtin_mul_overflow(m, inner, &product) || __builtin_add_overflow(product, n, &count)) {
        return false;
    }
    if (differences) {
        std::uint64_t extra = 0;
        if (__builtin_mul_overflow(n, std::uint64_t(2), &extra) ||
            __builtin_add_overflow(count, extra, &count)) {
            return false;
        }
    }
    return true;
}

double dot(const double* a, const double* b, std::uint64_t n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::uint64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    double s = (s0 + s1) + (s2 + s3);
    for (; i < n; ++i) {
        s += a[i] * b[i];
    }
    return s;
}

// Turns the model values in r into residuals t - f (or -f) and returns their
// sum of squares.
double formResiduals(const double* target, double* r, std::uint64_t n) {
    if (target != nullptr) {
        for (std::uint64_t i = 0; i < n; ++i) {
            r[i] = target[i] - r[i];
        }
    } else {
        for (std::uint64_t i = 0; i < n; ++i) {
            r[i] = -r[i];
        }
    }
    return dot(r, r, n);
}

// Progress text goes out in one piece per call, in the classic locale, so that
// lines of concurrent runs interleave whole.
class Progress {
public:
    Progress() { text_.imbue(std::locale::classic()); }
    template <typename T>
    Progress& operator<<(const T& v) {
        text_ << v;
        return *this;
    }
    ~Progress() { std::cout << text_.str() << std::flush; }

private:
    std::ostringstream text_;
};

struct FreeDeleter {
    void operator()(double* p) const { std::free(p); }
};

}  // namespace

int optimizerVerbosity() {
    return gOptimizerVerbosity.load(std::memory_order_relaxed);
}

void setOptimizerVerbosity(int verbosity) {
    gOptimizerVerbosity.store(verbosity, std::memory_order_relaxed);
}

std::uint64_t lmWorkspaceSize(const LmProblem& problem) {
    std::uint64_t doubles = 0;
    std::uint64_t bytes = 0;
    if (!workspaceDoubles(problem.parameterCount, problem.residualCount, problem.jacobianFunction == nullptr,
                          doubles) ||
        __builtin_mul_overflow(doubles, std::uint64_t(sizeof(double)), &bytes)) {
        return UINT64_MAX;
    }
    return bytes;
}

namespace {

// The arrays of one call, carved from one block.
struct Buffers {
    double* r;      // n residuals at the current parameters
    double* J;      // n·m Jacobian
    double* trial;  // m
    double* JtJ;    // m·m
    double* A;      // m·m, damped
    double* g;      // m, Jᵀr
    double* step;   // m
    double* f0;     // n, forward differences only
    double* f1;     // n, forward differences only
};

// Parameter-major J by forward differences of f at x: row j from a copy of x
// with x_j moved by max(1e-4·|x_j|, 1e-6).
int forwardDifferences(const LmProblem* problem, const double* x, const Buffers& b) {
    const std::uint64_t m = problem->parameterCount;
    const std::uint64_t n = problem->residualCount;
    int rc = problem->residualFunction(problem, x, b.f0);
    if (rc != 0) {
        return rc;
    }
    std::memcpy(b.trial, x, m * sizeof(double));
    for (std::uint64_t j = 0; j < m; ++j) {
        double h = std::fabs(x[j]) * 1e-4;
        if (h < 1e-6) {
            h = 1e-6;
        }
        b.trial[j] = x[j] + h;
        rc = problem->residualFunction(problem, b.trial, b.f1);
        b.trial[j] = x[j];
        if (rc != 0) {
            return rc;
        }
        double* row = b.J + j * n;
        for (std::uint64_t i = 0; i < n; ++i) {
            row[i] = (b.f1[i] - b.f0[i]) / h;
        }
    }
    return 0;
}

// J at x, then JᵀJ and g = Jᵀr from it and the residuals in b.r.
int linearise(const LmProblem* problem, const double* x, const Buffers& b) {
    const std::uint64_t m = problem->parameterCount;
    const std::uint64_t n = problem->residualCount;
    const bool differences = problem->jacobianFunction == nullptr;
    const int rc =
        differences ? forwardDifferences(problem, x, b) : problem->jacobianFunction(problem, x, b.J);
    if (rc != 0) {
        return rc;
    }
    if (!differences && problem->residualMajorJacobian != 0) {
        std::memset(b.JtJ, 0, m * m * sizeof(double));
        std::memset(b.g, 0, m * sizeof(double));
        for (std::uint64_t i = 0; i < n; ++i) {
            const double* row = b.J + i * m;
            for (std::uint64_t j = 0; j < m; ++j) {
                const double v = row[j];
                double* out = b.JtJ + j * m;
                for (std::uint64_t l = 0; l < m; ++l) {
                    out[l] += v * row[l];
                }
                b.g[j] += b.r[i] * v;
            }
        }
    } else {
        for (std::uint64_t j = 0; j < m; ++j) {
            for (std::uint64_t l = j; l < m; ++l) {
                b.JtJ[j * m + l] = dot(b.J + j * n, b.J + l * n, n);
                b.JtJ[l * m + j] = b.JtJ[j * m + l];
            }
            b.g[j] = dot(b.J + j * n, b.r, n);
        }
    }
    return 0;
}

// Solves (JᵀJ + λI) step = g and forms the trial parameters from x.
void formTrial(const LmProblem* problem, const double* x, double lambda, const Buffers& b) {
    const std::uint64_t m = problem->parameterCount;
    std::memcpy(b.A, b.JtJ, m * m * sizeof(double));
    for (std::uint64_t j = 0; j < m; ++j) {
        b.A[j * m + j] += lambda;
    }
    gaussianEliminationSolve(b.A, b.g, b.step, static_cast<int>(m));
    if (problem->updateFunction != nullptr) {
        problem->updateFunction(problem, b.trial, x, b.step);
    } else {
        for (std::uint64_t j = 0; j < m; ++j) {
            b.trial[j] = x[j] + b.step[j];
        }
    }
}

void reportSkip(int verbosity, double trialError, std::uint64_t n) {
    if (verbosity > 1) {
        Progress() << "LM skip, error " << trialError / n << " per point\n";
    } else if (verbosity == 1) {
        Progress() << "-";
    }
}

// sqrt(Σ(trial − x)² / Σx²).
double relativeChange(const double* trial, const double* x, std::uint64_t m) {
    double moved = 0.0;
    double size = 0.0;
    for (std::uint64_t j = 0; j < m; ++j) {
        const double d = trial[j] - x[j];
        moved += d * d;
        size += x[j] * x[j];
    }
    return std::sqrt(moved / size);
}

}  // namespace

int levenbergMarquardt(LmProblem* problem) {
    const std::uint64_t m = problem->parameterCount;
    const std::uint64_t n = problem->residualCount;
    const int verbosity = problem->verbosity;

    // The linear solver takes an int size; sizes beyond that cannot be held anyway.
    const std::uint64_t bytes = lmWorkspaceSize(*problem);
    if (bytes == UINT64_MAX || bytes > SIZE_MAX || m > static_cast<std::uint64_t>(INT_MAX)) {
        return 1;
    }
    std::unique_ptr<double, FreeDeleter> storage(
        static_cast<double*>(std::malloc(bytes > 0 ? static_cast<std::size_t>(bytes) : sizeof(double))));
    if (!storage) {
        return 1;
    }
    Buffers b;
    b.r = storage.get();
    b.J = b.r + n;
    b.trial = b.J + n * m;
    b.JtJ = b.trial + m;
    b.A = b.JtJ + m * m;
    b.g = b.A + m * m;
    b.step = b.g + m;
    b.f0 = b.step + m;
    b.f1 = b.f0 + n;

    double* const x = problem->parameters;
    int rc = problem->residualFunction(problem, x, b.r);
    if (rc != 0) {
        return rc;
    }
    const double startError = formResiduals(problem->target, b.r, n);
    double error = startError;
    if (verbosity > 1) {
        Progress() << "LM start, error " << error / n << " per point\n";
    } else if (verbosity == 1) {
        Progress() << "lm optimize: ";
    }

    double lambda = 0.001;
    int trials = 0;
    bool finished = false;
    while (!finished) {
        rc = linearise(problem, x, b);
        if (rc != 0) {
            return rc;
        }
        // Damping trials on this linearisation until one lowers the error.
        double trialError = 0.0;
        for (;;) {
            formTrial(problem, x, lambda, b);
            ++trials;
            if (lmTrialChangesNothing(b.trial, x, m)) {
                // Its evaluation would repeat the current error; report it as
                // the rejection it is and stop.
                reportSkip(verbosity, error, n);
                finished = true;
                break;
            }
            rc = problem->residualFunction(problem, b.trial, b.r);
            if (rc != 0) {
                return rc;
            }
            trialError = formResiduals(problem->target, b.r, n);
            if (error > trialError) {
                break;
            }
            reportSkip(verbosity, trialError, n);
            // At the largest damping the next trial would repeat this one.
            if (trials >= problem->maxIterations || lambda >= kLmMaxDamping) {
                finished = true;
                break;
            }
            lambda = lmRaiseDamping(lambda);
        }
        if (finished) {
            break;
        }

        const double change = relativeChange(b.trial, x, m);
        std::memcpy(x, b.trial, m * sizeof(double));
        error = trialError;
        if (verbosity > 1) {
            Progress() << "LM update, error " << error / n << " per point " << change << " change\n";
        } else if (verbosity == 1) {
            Progress() << "x";
        }
        lambda = lmLowerDamping(lambda);
        // A change that is not a number also ends the run.
        finished = trials >= problem->maxIterations || !(change > problem->tolerance);
    }

    if (verbosity == 1) {
        Progress() << " " << std::sqrt(startError / n) << " -> " << std::sqrt(error / n) << "\n";
    }
    return 0;
}
