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

int levenbergMarquardt(LmProblem* problem) {
    const std::uint64_t m = problem->parameterCount;
    const std::uint64_t n = problem->residualCount;
    const bool differences = problem->jacobianFunction == nullptr;
    const bool residualMajor = !differences && problem->residualMajorJacobian != 0;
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
    double* const r = storage.get();
    double* const J = r + n;
    double* const trial = J + n * m;
    double* const JtJ = trial + m;
    double* const A = JtJ + m * m;
    double* const g = A + m * m;
    double* const step = g + m;
    double* const f0 = step + m;  // forward differences only
    double* const f1 = f0 + n;

    double* const x = problem->parameters;
    int rc = problem->residualFunction(problem, x, r);
    if (rc != 0) {
        return rc;
    }
    const double startError = formResiduals(problem->target, r, n);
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
        if (!differences) {
            rc = problem->jacobianFunction(problem, x, J);
            if (rc != 0) {
                return rc;
            }
        } else {
            rc = problem->residualFunction(problem, x, f0);
            if (rc != 0) {
                return rc;
            }
            std::memcpy(trial, x, m * sizeof(double));
            for (std::uint64_t j = 0; j < m; ++j) {
                double h = std::fabs(x[j]) * 1e-4;
                if (h < 1e-6) {
                    h = 1e-6;
                }
                trial[j] = x[j] + h;
                rc = problem->residualFunction(problem, trial, f1);
                trial[j] = x[j];
                if (rc != 0) {
                    return rc;
                }
                double* row = J + j * n;
                for (std::uint64_t i = 0; i < n; ++i) {
                    row[i] = (f1[i] - f0[i]) / h;
                }
            }
        }

        if (residualMajor) {
            std::memset(JtJ, 0, m * m * sizeof(double));
            std::memset(g, 0, m * sizeof(double));
            for (std::uint64_t i = 0; i < n; ++i) {
                const double* row = J + i * m;
                for (std::uint64_t j = 0; j < m; ++j) {
                    const double v = row[j];
                    double* out = JtJ + j * m;
                    for (std::uint64_t l = 0; l < m; ++l) {
                        out[l] += v * row[l];
                    }
                    g[j] += r[i] * v;
                }
            }
        } else {
            for (std::uint64_t j = 0; j < m; ++j) {
                for (std::uint64_t l = j; l < m; ++l) {
                    JtJ[j * m + l] = dot(J + j * n, J + l * n, n);
                    JtJ[l * m + j] = JtJ[j * m + l];
                }
                g[j] = dot(J + j * n, r, n);
            }
        }

        // Damping trials on this linearisation until one lowers the error.
        double trialError = 0.0;
        for (;;) {
            std::memcpy(A, JtJ, m * m * sizeof(double));
            for (std::uint64_t j = 0; j < m; ++j) {
                A[j * m + j] += lambda;
            }
            gaussianEliminationSolve(A, g, step, static_cast<int>(m));
            if (problem->updateFunction != nullptr) {
                problem->updateFunction(problem, trial, x, step);
            } else {
                for (std::uint64_t j = 0; j < m; ++j) {
                    trial[j] = x[j] + step[j];
                }
            }
            rc = problem->residualFunction(problem, trial, r);
            if (rc != 0) {
                return rc;
            }
            trialError = formResiduals(problem->target, r, n);
            ++trials;
            if (error > trialError) {
                break;
            }
            if (verbosity > 1) {
                Progress() << "LM skip, error " << trialError / n << " per point\n";
            } else if (verbosity == 1) {
                Progress() << "-";
            }
            lambda *= 10.0;
            if (trials >= problem->maxIterations) {
                finished = true;
                break;
            }
        }
        if (finished) {
            break;
        }

        double moved = 0.0;
        double size = 0.0;
        for (std::uint64_t j = 0; j < m; ++j) {
            const double d = trial[j] - x[j];
            moved += d * d;
            size += x[j] * x[j];
        }
        const double change = std::sqrt(moved / size);
        std::memcpy(x, trial, m * sizeof(double));
        error = trialError;
        if (verbosity > 1) {
            Progress() << "LM update, error " << error / n << " per point " << change << " change\n";
        } else if (verbosity == 1) {
            Progress() << "x";
        }
        lambda /= 10.0;
        // A change that is not a number also ends the run.
        finished = trials >= problem->maxIterations || !(change > problem->tolerance);
    }

    if (verbosity == 1) {
        Progress() << " " << std::sqrt(startError / n) << " -> " << std::sqrt(error / n) << "\n";
    }
    return 0;
}
