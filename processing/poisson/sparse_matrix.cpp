#include "processing/poisson/sparse_matrix.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "processing/poisson/allocation.h"
#include "processing/poisson/parallel_loop.h"
#include "processing/poisson/position_keys.h"

namespace poisson6 {

namespace {

// Rows of a colour class per thread below which a class is relaxed by fewer threads: waking a
// thread costs about as much as relaxing a few hundred rows.
constexpr std::int64_t gaussSeidelGrain = 256;
// Elements per thread of the vector updates.
constexpr std::int64_t vectorGrain = 4096;

}  // namespace

FloatVector::FloatVector(const FloatVector& other) {
    *this = other;
}

FloatVector::FloatVector(FloatVector&& other) noexcept
    : count_(std::exchange(other.count_, 0)), values_(std::exchange(other.values_, nullptr)) {}

FloatVector& FloatVector::operator=(const FloatVector& other) {
    if (this != &other) {
        resize(other.count_);
        if (count_ > 0) {
            std::memcpy(values_, other.values_, static_cast<std::size_t>(count_) * sizeof(float));
        }
    }
    return *this;
}

FloatVector& FloatVector::operator=(FloatVector&& other) noexcept {
    if (this != &other) {
        clear();
        count_ = std::exchange(other.count_, 0);
        values_ = std::exchange(other.values_, nullptr);
    }
    return *this;
}

void FloatVector::resize(std::int64_t count) {
    if (count != count_) {
        clear();
        if (count > 0) {
            values_ = mallocElements<float>(static_cast<std::size_t>(count));
            count_ = count;
        }
    }
    if (count_ > 0) {
        std::memset(values_, 0, static_cast<std::size_t>(count_) * sizeof(float));
    }
}

void FloatVector::clear() {
    std::free(values_);
    values_ = nullptr;
    count_ = 0;
}

FloatVector FloatVector::operator-(const FloatVector& other) const {
    if (other.count_ != count_) {
        throw std::invalid_argument("FloatVector difference of vectors of different lengths");
    }
    FloatVector result(count_);
    for (std::int64_t i = 0; i < count_; ++i) {
        result.values_[i] = values_[i] - other.values_[i];
    }
    return result;
}

FloatVector FloatVector::operator-(float s) const {
    FloatVector result(count_);
    for (std::int64_t i = 0; i < count_; ++i) {
        result.values_[i] = values_[i] - s;
    }
    return result;
}

float FloatVector::mean() const {
    return vectorMean(values_, static_cast<std::size_t>(count_));
}

float FloatVector::norm(int p) const {
    return vectorNorm(values_, static_cast<std::size_t>(count_), p);
}

SparseMatrix::SparseMatrix(const SparseMatrix& other) {
    *this = other;
}

SparseMatrix::SparseMatrix(SparseMatrix&& other) noexcept
    : rows(std::exchange(other.rows, 0)),
      rowSizes(std::move(other.rowSizes)),
      rowEntries(std::move(other.rowEntries)) {}

SparseMatrix& SparseMatrix::operator=(const SparseMatrix& other) {
    if (this != &other) {
        resize(other.rows);
        for (int i = 0; i < other.rows; ++i) {
            setRowSize(i, other.rowSizes[i]);
            if (other.rowSizes[i] > 0) {
                std::memcpy(rowEntries[i], other.rowEntries[i],
                            static_cast<std::size_t>(other.rowSizes[i]) * sizeof(MatrixEntry));
            }
        }
    }
    return *this;
}

SparseMatrix& SparseMatrix::operator=(SparseMatrix&& other) noexcept {
    if (this != &other) {
        resize(0);
        rows = std::exchange(other.rows, 0);
        rowSizes = std::move(other.rowSizes);
        rowEntries = std::move(other.rowEntries);
    }
    return *this;
}

void SparseMatrix::resize(int count) {
    for (int i = 0; i < rows; ++i) {
        std::free(rowEntries[i]);
    }
    rowSizes.reset();
    rowEntries.reset();
    rows = 0;
    if (count > 0) {
        std::unique_ptr<int[]> sizes = newArray<int>(static_cast<std::size_t>(count));
        rowEntries = newArray<MatrixEntry*>(static_cast<std::size_t>(count));
        rowSizes = std::move(sizes);
        rows = count;
    }
}

void SparseMatrix::setRowSize(int row, int count) {
    if (row < 0 || row >= rows) {
        return;
    }
    std::free(rowEntries[row]);
    rowEntries[row] = nullptr;
    rowSizes[row] = 0;
    if (count > 0) {
        MatrixEntry* entries = mallocElements<MatrixEntry>(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            entries[i] = MatrixEntry();
        }
        rowEntries[row] = entries;
        rowSizes[row] = count;
    }
}

std::int64_t SparseMatrix::entryCount() const {
    std::int64_t count = 0;
    for (int i = 0; i < rows; ++i) {
        count += rowSizes[i];
    }
    return count;
}

FloatVector SparseMatrix::multiplySymmetric(const FloatVector& in) const {
    FloatVector out(rows);
    for (int i = 0; i < rows; ++i) {
        const MatrixEntry* entries = rowEntries[i];
        for (int e = 0; e < rowSizes[i]; ++e) {
            const int j = entries[e].column;
            const float v = entries[e].value;
            out[i] += in[j] * v;
            out[j] += v * in[i];
        }
    }
    return out;
}

namespace {

// The solvers run each call in one parallel region whose loops are orphaned `omp for`s: a team
// wakes once per call instead of once per loop, so a solve waits on its slowest thread at the
// loops' barriers only, not at thousands of fork-joins. Every thread of the team runs the same
// steps in the same order and keeps its own copy of the scalars, each computed from shared
// results in one fixed order, so all copies agree and the bits do not depend on the team size.
// The loop bodies cannot throw (arithmetic on checked sizes), so no thread leaves a region early.

int solverTeam(int threads, std::int64_t shares) {
    return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, shares)));
}

std::int64_t sharesOf(std::int64_t count, std::int64_t grain) {
    return (count + grain - 1) / grain;
}

void checkProductBuffers(const ProductBuffers& buffers, std::int64_t n, std::int64_t outCount) {
    if (buffers.empty()) {
        throw std::invalid_argument("SparseMatrix::multiply needs at least one buffer");
    }
    for (const std::vector<float>& buffer : buffers) {
        if (static_cast<std::int64_t>(buffer.size()) < n ||
            static_cast<std::int64_t>(buffer.size()) < outCount) {
            throw std::invalid_argument("SparseMatrix::multiply buffer shorter than its vectors");
        }
    }
}

// The product's two loops, for every thread of a region. chunkTotals has one element per buffer.
void productInRegion(const SparseMatrix& m, const float* in, std::int64_t n, float* out,
                     std::int64_t outCount, ProductBuffers& buffers, float* chunkTotals, bool dcTerm) {
    const int chunks = static_cast<int>(buffers.size());
    // The row sums of in per chunk for the constant-mode term, added in chunk order afterwards.
#pragma omp for schedule(static)
    for (int t = 0; t < chunks; ++t) {
        float* buffer = buffers[static_cast<std::size_t>(t)].data();
        std::memset(buffer, 0, static_cast<std::size_t>(n) * sizeof(float));
        const int first = static_cast<int>(static_cast<std::int64_t>(t) * m.rows / chunks);
        const int last = static_cast<int>((static_cast<std::int64_t>(t) + 1) * m.rows / chunks);
        float total = 0;
        for (int j = first; j < last; ++j) {
            const MatrixEntry* entries = m.rowEntries[j];
            const float inJ = in[j];
            float sum = 0;
            for (int e = 0; e < m.rowSizes[j]; ++e) {
                const int c = entries[e].column;
                const float v = entries[e].value;
                sum += v * in[c];
                buffer[c] += v * inJ;
            }
            buffer[j] += sum;
            total += inJ;
        }
        chunkTotals[t] = total;
    }
    float start = 0;
    if (dcTerm) {
        float total = 0;
        for (int t = 0; t < chunks; ++t) {
            total += chunkTotals[t];
        }
        start = total / static_cast<float>(static_cast<std::int32_t>(n));
    }
#pragma omp for schedule(static)
    for (std::int64_t i = 0; i < outCount; ++i) {
        float value = start;
        for (const std::vector<float>& buffer : buffers) {
            value += buffer[static_cast<std::size_t>(i)];
        }
        out[i] = value;
    }
}

// orderedSum's grouping inside a region: block sums into partial (one element per block of
// orderedSumBlock terms), then their total in block order on every thread. partial must not be
// written again before every thread has read it: the callers alternate between arrays.
template <class Term>
double orderedSumInRegion(std::int64_t count, double* partial, Term&& term) {
    const std::int64_t blocks = sharesOf(count, orderedSumBlock);
#pragma omp for schedule(static)
    for (std::int64_t b = 0; b < blocks; ++b) {
        const std::int64_t end = std::min(count, (b + 1) * orderedSumBlock);
        double sum = 0;
        for (std::int64_t i = b * orderedSumBlock; i < end; ++i) {
            sum += term(i);
        }
        partial[b] = sum;
    }
    double total = 0;
    for (std::int64_t b = 0; b < blocks; ++b) {
        total += partial[b];
    }
    return total;
}

}  // namespace

void SparseMatrix::multiply(const FloatVector& in, FloatVector& out, ProductBuffers& buffers, bool dcTerm,
                            int threads) const {
    const std::int64_t n = in.size();
    checkProductBuffers(buffers, n, out.size());
    const int chunks = static_cast<int>(buffers.size());
    std::vector<float> chunkTotals(static_cast<std::size_t>(chunks), 0.0f);
    const int team = solverTeam(threads, std::max<std::int64_t>(chunks, sharesOf(out.size(), vectorGrain)));
#pragma omp parallel num_threads(team) if (team > 1)
    productInRegion(*this, in.data(), n, out.data(), out.size(), buffers, chunkTotals.data(), dcTerm);
}

int SparseMatrix::solveGaussSeidel(const std::vector<std::vector<int>>& colourClasses,
                                   const SparseMatrix& matrix, const float* b, float* x, bool forward,
                                   int threads, int offset, const std::function<void()>* heard) {
    int relaxed = 0;
    std::int64_t shares = 1;
    for (const std::vector<int>& rows : colourClasses) {
        relaxed += static_cast<int>(rows.size());
        shares = std::max(shares, sharesOf(static_cast<std::int64_t>(rows.size()), gaussSeidelGrain));
    }
    const int classCount = static_cast<int>(colourClasses.size());
    const int team = solverTeam(threads, shares);
    const auto classAt = [&](int step) -> const std::vector<int>& {
        return colourClasses[static_cast<std::size_t>(forward ? step : classCount - 1 - step)];
    };
    const auto small = [&](int step) {
        return sharesOf(static_cast<std::int64_t>(classAt(step).size()), gaussSeidelGrain) < 2;
    };
    const auto relaxRow = [&](int r) {
        const int size = matrix.rowSizes[r];
        if (size == 0) {
            return;
        }
        const MatrixEntry* entries = matrix.rowEntries[r];
        const float diagonal = entries[0].value;
        if (diagonal == 0) {
            return;
        }
        float sum = 0;
        for (int e = 1; e < size; ++e) {
            sum += x[entries[e].column] * entries[e].value;
        }
        x[r + offset] = (b[r + offset] - sum) / diagonal;
    };
    if (team == 1) {
        // The same order as the team's, outside a parallel region, so that heard may throw.
        int done = 0;
        for (int step = 0; step < classCount; ++step) {
            for (int r : classAt(step)) {
                if (heard != nullptr && ++done % heardRows == 0) {
                    (*heard)();
                }
                relaxRow(r);
            }
        }
        return relaxed;
    }
    // Rows of one class do not couple, so how a class is split does not change x; the barrier
    // closing each class's loop orders the classes. A run of classes too short to share goes to
    // one thread whole, behind a single barrier.
#pragma omp parallel num_threads(team) if (team > 1)
    for (int step = 0; step < classCount;) {
        if (!small(step)) {
            const std::vector<int>& rows = classAt(step);
            const std::int64_t count = static_cast<std::int64_t>(rows.size());
#pragma omp for schedule(static)
            for (std::int64_t i = 0; i < count; ++i) {
                relaxRow(rows[static_cast<std::size_t>(i)]);
            }
            ++step;
            continue;
        }
        int last = step;
        while (last < classCount && small(last)) {
            ++last;
        }
#pragma omp single
        for (int s = step; s < last; ++s) {
            for (int r : classAt(s)) {
                relaxRow(r);
            }
        }
        step = last;
    }
    return relaxed;
}

int SparseMatrix::solveConjugateGradient(const SparseMatrix& A, const FloatVector& b, int iterations,
                                         FloatVector& x, ProductBuffers& buffers, float epsilon, bool dcTerm,
                                         int threads) {
    const std::int64_t n = b.size();
    checkProductBuffers(buffers, x.size(), n);
    FloatVector r(n);
    FloatVector d(n);
    FloatVector q(n);
    const int chunks = static_cast<int>(buffers.size());
    std::vector<float> chunkTotals(static_cast<std::size_t>(chunks), 0.0f);
    const std::int64_t blocks = sharesOf(n, orderedSumBlock);
    // Two arrays of block sums, used in turn, so a sum's blocks are never overwritten while a
    // slower thread still adds them up.
    std::vector<double> partials(static_cast<std::size_t>(2 * std::max<std::int64_t>(blocks, 1)), 0.0);
    double* const partialSets[2] = {partials.data(), partials.data() + std::max<std::int64_t>(blocks, 1)};
    const float epsilonSquared = epsilon * epsilon;
    const int team = solverTeam(threads, std::max<std::int64_t>(chunks, blocks));
    int steps = 0;
#pragma omp parallel num_threads(team) if (team > 1)
    {
        float* const R = r.data();
        float* const D = d.data();
        float* const Q = q.data();
        float* const X = x.data();
        const float* const B = b.data();
        int set = 0;
        const auto sum = [&](auto&& term) {
            const double total = orderedSumInRegion(n, partialSets[set], term);
            set ^= 1;
            return total;
        };
        productInRegion(A, X, x.size(), R, n, buffers, chunkTotals.data(), dcTerm);
        double delta = sum([&](std::int64_t i) {
            R[i] = B[i] - R[i];
            D[i] = R[i];
            return double(R[i]) * R[i];
        });
        const double delta0 = delta;
        int i = 0;
        if (!(delta < epsilonSquared)) {
            while (i < iterations && delta > epsilonSquared * delta0) {
                productInRegion(A, D, d.size(), Q, n, buffers, chunkTotals.data(), dcTerm);
                const double dq = sum([&](std::int64_t k) { return double(D[k]) * Q[k]; });
                const float alpha = static_cast<float>(delta / dq);
                const double deltaOld = delta;
                if (i % 50 == 49) {
                    // Every 50th step the residual is recomputed from x, so rounding does not
                    // accumulate in it.
#pragma omp for schedule(static)
                    for (std::int64_t k = 0; k < n; ++k) {
                        X[k] += alpha * D[k];
                    }
                    productInRegion(A, X, x.size(), R, n, buffers, chunkTotals.data(), dcTerm);
                    delta = sum([&](std::int64_t k) {
                        R[k] = B[k] - R[k];
                        return double(R[k]) * R[k];
                    });
                } else {
                    delta = sum([&](std::int64_t k) {
                        R[k] -= alpha * Q[k];
                        X[k] += alpha * D[k];
                        return double(R[k]) * R[k];
                    });
                }
                const float beta = static_cast<float>(delta / deltaOld);
#pragma omp for schedule(static)
                for (std::int64_t k = 0; k < n; ++k) {
                    D[k] = beta * D[k] + R[k];
                }
                ++i;
            }
        }
        if (omp_get_thread_num() == 0) {
            steps = i;
        }
    }
    return steps;
}

}  // namespace poisson6
