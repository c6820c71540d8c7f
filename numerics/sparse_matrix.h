#pragma once

// Row-compressed sparse matrices of doubles for the large linear systems: the stored entry, the
// row of entries, and SparseMatrix with its products, transpose, binary form and Cholesky solve.

#include <cstdint>
#include <iosfwd>
#include <vector>

// One stored element of a sparse row: its value and its column.
struct SparseEntry {
    double value;
    std::int64_t column;
};

// The entries of one row. The array holds exactly `count` entries (no spare
// capacity) and is allocated with new[] by the owning matrix.
struct SparseRow {
    SparseEntry* entries;
    std::uint64_t count;
};

// A row-compressed sparse matrix of doubles for assembling large linear systems
// entry by entry and solving symmetric positive definite ones with a Cholesky
// factorisation. Rows are unordered unless sortRows() was called or the row came
// from transpose(). Every stored column lies in [0, columnCount()).
class SparseMatrix {
public:
    SparseMatrix() = default;
    SparseMatrix(std::uint64_t rows, std::uint64_t cols);
    ~SparseMatrix();

    SparseMatrix(SparseMatrix&& other) noexcept;
    SparseMatrix& operator=(SparseMatrix&& other) noexcept;
    SparseMatrix(const SparseMatrix&) = delete;
    SparseMatrix& operator=(const SparseMatrix&) = delete;

    std::uint64_t rowCount() const { return rows_; }
    std::uint64_t columnCount() const { return cols_; }
    // The entries of row `row` (which must be below rowCount()).
    const SparseRow& row(std::uint64_t row) const { return rowArray_[row]; }

    // Frees all rows and sets the size; every row starts empty.
    void resize(std::uint64_t rows, std::uint64_t cols);
    // 0 x 0, all storage freed.
    void clear();
    // Empties every row; the sizes stay.
    void clearRows();

    // Replaces the row's entries by a copy of `count` entries, in the given order
    // (duplicates and zeros included). False, with nothing changed, when the row
    // is out of range or an entry's column is not in [0, columnCount()).
    bool setRow(std::uint64_t row, const SparseEntry* entries, std::uint64_t count);

    // Adds `value` to the entry (row, col), appending a new entry at the end of the
    // row when there is none. Does nothing for a value of exactly 0 or indices out
    // of range.
    void add(int row, int col, double value);

    std::uint64_t nonZeroCount() const;

    // Sorts the entries of every row by ascending column.
    void sortRows();

    // out = the transpose (columnCount() x rowCount()), each row sorted by column.
    void transpose(SparseMatrix& out) const;

    // out = this x other, rowCount() x other.columnCount(); row entries appear in
    // the order their column was first reached. Called as At.multiply(A) for the
    // normal matrix. False, with out unchanged, when columnCount() differs from
    // other.rowCount().
    bool multiply(const SparseMatrix& other, SparseMatrix& out) const;

    // y (resized to rowCount()) = A x. False, with y unchanged, when x holds fewer
    // than columnCount() values.
    bool multiplyVector(const std::vector<double>& x, std::vector<double>& y) const;

    // y (resized to rowCount(), zeroed) = S x for a symmetric S stored as its upper
    // triangle: entries below the diagonal are skipped. False, with y unchanged,
    // when the matrix is not square or x holds fewer than columnCount() values.
    bool multiplySymmetric(const std::vector<double>& x, std::vector<double>& y) const;

    // Solves A x = b for a square symmetric A by a Cholesky factorisation. Only
    // entries on or above the diagonal (column >= row) are used. x and b must
    // already hold rowCount() values. The factorisation is a simplicial LDLt
    // unless allowSupernodal is set (then CHOLMOD chooses, on any processor, and
    // the supernodal sums follow the installed BLAS); LDLt also takes
    // negative definite and indefinite matrices, the supernodal LLt only positive
    // definite ones. False, with x untouched, when A is not square, a pivot is
    // zero (A singular) or, supernodal, A is not positive definite. Non-finite
    // entries are not detected: they give a non-finite x.
    bool solve(std::vector<double>& x, const std::vector<double>& b, bool allowSupernodal) const;

    // Binary form, little-endian: int32 rows, int32 columns, then per row an int32
    // entry count and that many (int32 column, float64 value) pairs. write() fails
    // only when a size does not fit 32 bits or the stream fails; read() fails on a
    // short stream, a negative count or a column out of range, and then leaves the
    // matrix unchanged.
    bool write(std::ostream& out) const;
    bool read(std::istream& in);

private:
    std::uint64_t rows_ = 0;
    std::uint64_t cols_ = 0;
    SparseRow* rowArray_ = nullptr;
};
