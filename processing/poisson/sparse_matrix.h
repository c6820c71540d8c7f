#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The solver's sparse matrices (one per depth, or per slice of a depth) with the two iterations
// that solve them: conjugate gradients over a symmetric upper-triangle form, and multi-colour
// Gauss-Seidel sweeps over full rows. All arithmetic on the vectors is single precision; only the
// conjugate-gradient reductions accumulate in double. Every result is the same at any thread
// count: the products split their rows into as many chunks as the caller gives buffers (not one
// per thread), reductions use fixed blocks, and a Gauss-Seidel class holds only rows that do not
// couple.

namespace poisson6 {

// Rows built or relaxed on the calling thread between two calls of its heard: a few milliseconds.
inline constexpr int heardRows = 8192;

// A count and a heap array of that many floats, owned.
class FloatVector {
public:
    FloatVector() = default;
    // resize(count) of an empty vector.
    explicit FloatVector(std::int64_t count) { resize(count); }
    FloatVector(const FloatVector& other);
    FloatVector(FloatVector&& other) noexcept;
    FloatVector& operator=(const FloatVector& other);
    FloatVector& operator=(FloatVector&& other) noexcept;
    ~FloatVector() { clear(); }

    // A new array when count differs from the current one, then every element 0 (also when the
    // count is unchanged). Throws BadAllocation; the vector is then empty.
    void resize(std::int64_t count);
    // Releases the array; the count becomes 0.
    void clear();

    std::int64_t size() const { return count_; }
    float* data() { return values_; }
    const float* data() const { return values_; }
    float& operator[](std::int64_t i) { return values_[i]; }
    const float& operator[](std::int64_t i) const { return values_[i]; }

    // Element-wise this - other; std::invalid_argument when the counts differ.
    FloatVector operator-(const FloatVector& other) const;
    // Every element minus s.
    FloatVector operator-(float s) const;
    // The elements' sum in single precision in index order over the count (0 / 0 when empty).
    float mean() const;
    // (sum of x_i^p)^(1 / p) in single precision; p should be even when elements can be negative.
    float norm(int p) const;

private:
    std::int64_t count_ = 0;
    float* values_ = nullptr;
};

// One stored coefficient: its column and value. A new entry is (-1, 0).
struct MatrixEntry {
    std::int32_t column = -1;
    float value = 0;
};

// The per-chunk work arrays of the parallel product: one array per chunk of rows, each at least
// as long as the vectors multiplied. The caller owns them; their number fixes how the rows are
// split, and with it the rounding of the product.
using ProductBuffers = std::vector<std::vector<float>>;

// Rows of (column, value) entries. Two forms are used:
// - full: each row holds its diagonal entry first, then its off-diagonal entries;
// - symmetric: row i holds only the entries of columns j >= i, its diagonal first and halved;
//   the products add the transpose, so the form stands for the full symmetric matrix.
class SparseMatrix {
public:
    int rows = 0;
    // Entries in each row.
    std::unique_ptr<int[]> rowSizes;
    // Each row's entries (null for an empty row); malloc'd, owned.
    std::unique_ptr<MatrixEntry*[]> rowEntries;

    SparseMatrix() = default;
    SparseMatrix(const SparseMatrix& other);
    SparseMatrix& operator=(const SparseMatrix& other);
    SparseMatrix(SparseMatrix&& other) noexcept;
    SparseMatrix& operator=(SparseMatrix&& other) noexcept;
    ~SparseMatrix() { resize(0); }

    // Releases every row; then, for count > 0, count empty rows. Throws BadAllocation (the matrix
    // is then empty).
    void resize(int count);
    // Releases the row's entries and gives it count new (-1, 0) entries; nothing for a row outside
    // [0, rows). Throws BadAllocation (the row is then empty).
    void setRowSize(int row, int count);
    // The row's size becomes count, keeping its storage: for a row filled with fewer entries than
    // it was sized for. count must not exceed the current size.
    void shrinkRow(int row, int count) { rowSizes[row] = count; }

    const MatrixEntry* row(int i) const { return rowEntries[i]; }
    MatrixEntry* row(int i) { return rowEntries[i]; }
    // The total of the row sizes.
    std::int64_t entryCount() const;

    // The serial product of the symmetric form: out[i] += in[j] v and out[j] += v in[i] for every
    // entry (j, v) of row i; out has rows elements. in must cover every column.
    FloatVector multiplySymmetric(const FloatVector& in) const;

    // The parallel product of the symmetric form: the rows are split into buffers.size() chunks
    // of consecutive rows, each chunk gathering its row sums and scattering the transpose into its
    // own buffer; out[i] is then the sum of the buffers' element i in chunk order. With dcTerm,
    // the mean of in (the sum of in[j] over the rows, divided by in's count) is added to every
    // element, which makes a pure Neumann system regular. in covers every column; out has rows
    // elements; every buffer is at least as long as both. Throws std::invalid_argument when there
    // is no buffer or one is too short.
    void multiply(const FloatVector& in, FloatVector& out, ProductBuffers& buffers, bool dcTerm,
                  int threads) const;

    // One multi-colour Gauss-Seidel sweep over a full-form matrix: the classes in list order
    // (reverse order without forward), the rows of one class in parallel on threads threads. Row
    // r sets x[r + offset] = (b[r + offset] - sum of x[c] v over its off-diagonal entries) / its
    // diagonal; a row whose diagonal is exactly 0 (or that is empty) keeps x. Columns index x
    // directly, so a slice's rows can count from 0 while their columns index the whole depth.
    // The classes must hold rows that do not couple. Returns the sum of the class sizes. On one
    // thread, heard (if given) runs on it every heardRows rows; what it throws ends the sweep
    // there.
    static int solveGaussSeidel(const std::vector<std::vector<int>>& colourClasses,
                                const SparseMatrix& matrix, const float* b, float* x, bool forward,
                                int threads, int offset, const std::function<void()>* heard = nullptr);

    // Conjugate gradients on the symmetric form A x = b, from the start value in x, for at most
    // iterations steps: stops when the squared residual falls to epsilon^2 times its start value,
    // and returns at once (x untouched) when the first residual is already below epsilon^2. Every
    // 50th step recomputes the residual from x. The products use buffers and dcTerm as multiply.
    // Returns the number of steps run.
    static int solveConjugateGradient(const SparseMatrix& A, const FloatVector& b, int iterations,
                                      FloatVector& x, ProductBuffers& buffers, float epsilon, bool dcTerm,
                                      int threads);
};

}  // namespace poisson6
