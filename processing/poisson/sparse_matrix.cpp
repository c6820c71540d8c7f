#include "processing/poisson/sparse_matrix.h"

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

void SparseMatrix::multiply(const FloatVector& in, FloatVector& out, ProductBuffers& buffers, bool dcTerm,
                            int threads) const {
    const std::int64_t n = in.size();
    const int chunks = static_cast<int>(buffers.size());
    if (chunks < 1) {
        throw std::invalid_argument("SparseMatrix::multiply needs at least one buffer");
    }
    for (const std::vector<float>& buffer : buffers) {
        if (static_cast<std::int64_t>(buffer.size()) < n ||
            static_cast<std::int64_t>(buffer.size()) < out.size()) {
            throw std::invalid_argument("SparseMatrix::multiply buffer shorter than its vectors");
        }
    }
    // The row sums of in per chunk for the constant-mode term, added in chunk order afterwards.
    std::vector<float> chunkTotals(static_cast<std::size_t>(chunks), 0.0f);
    parallelFor(threads, 0, chunks, [&](std::int64_t t, int) {
        float* buffer = buffers[static_cast<std::size_t>(t)].data();
        std::memset(buffer, 0, static_cast<std::size_t>(n) * sizeof(float));
        const int first = static_cast<int>(t * rows / chunks);
        const int last = static_cast<int>((t + 1) * rows / chunks);
        float total = 0;
        for (int j = first; j < last; ++j) {
            const MatrixEntry* entries = rowEntries[j];
            const float inJ = in[j];
            float sum = 0;
            for (int e = 0; e < rowSizes[j]; ++e) {
                const int c = entries[e].column;
                const float v = entries[e].value;
                sum += v * in[c];
                buffer[c] += v * inJ;
            }
            buffer[j] += sum;
            total += inJ;
        }
        chunkTotals[static_cast<std::size_t>(t)] = total;
    });
    float start = 0;
    if (dcTerm) {
        float total = 0;
        for (float t : chunkTotals) {
            total += t;
        }
        start = total / static_cast<float>(static_cast<std::int32_t>(n));
    }
    parallelFor(
        threads, 0, out.size(),
        [&](std::int64_t i, int) {
            float value = start;
            for (const std::vector<float>& buffer : buffers) {
                value += buffer[static_cast<std::size_t>(i)];
            }
            out[i] = value;
        },
        vectorGrain);
}

int SparseMatrix::solveGaussSeidel(const std::vector<std::vector<int>>& colourClasses,
                                   const SparseMatrix& matrix, const float* b, float* x, bool forward,
                                   int threads, int offset) {
    int relaxed = 0;
    const int classCount = static_cast<int>(colourClasses.size());
    for (int step = 0; step < classCount; ++step) {
        const std::vector<int>& rows =
            colourClasses[static_cast<std::size_t>(forward ? step : classCount - 1 - step)];
        parallelFor(
            threads, 0, static_cast<std::int64_t>(rows.size()),
            [&](std::int64_t i, int) {
                const int r = rows[static_cast<std::size_t>(i)];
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
            },
            gaussSeidelGrain);
        relaxed += static_cast<int>(rows.size());
    }
    return relaxed;
}

int SparseMatrix::solveConjugateGradient(const SparseMatrix& A, const FloatVector& b, int iterations,
                                         FloatVector& x, ProductBuffers& buffers, float epsilon, bool dcTerm,
                                         int threads) {
    const std::int64_t n = b.size();
    FloatVector r(n);
    FloatVector d(n);
    FloatVector q(n);

    A.multiply(x, r, buffers, dcTerm, threads);
    double delta = orderedSum<double>(threads, n, [&](std::int64_t i) {
        r[i] = b[i] - r[i];
        d[i] = r[i];
        return double(r[i]) * r[i];
    });
    const double delta0 = delta;
    const float epsilonSquared = epsilon * epsilon;
    if (delta < epsilonSquared) {
        return 0;
    }

    int i = 0;
    while (i < iterations && delta > epsilonSquared * delta0) {
        A.multiply(d, q, buffers, dcTerm, threads);
        const double dq = orderedSum<double>(threads, n, [&](std::int64_t k) { return double(d[k]) * q[k]; });
        const float alpha = static_cast<float>(delta / dq);
        const double deltaOld = delta;
        if (i % 50 == 49) {
            // Every 50th step the residual is recomputed from x, so rounding does not accumulate in it.
            parallelFor(
                threads, 0, n, [&](std::int64_t k, int) { x[k] += alpha * d[k]; }, vectorGrain);
            A.multiply(x, r, buffers, dcTerm, threads);
            delta = orderedSum<double>(threads, n, [&](std::int64_t k) {
                r[k] = b[k] - r[k];
                return double(r[k]) * r[k];
            });
        } else {
            delta = orderedSum<double>(threads, n, [&](std::int64_t k) {
                r[k] -= alpha * q[k];
                x[k] += alpha * d[k];
                return double(r[k]) * r[k];
            });
        }
        const float beta = static_cast<float>(delta / deltaOld);
        parallelFor(
            threads, 0, n, [&](std::int64_t k, int) { d[k] = beta * d[k] + r[k]; }, vectorGrain);
        ++i;
    }
    return i;
}

}  // namespace poisson6
