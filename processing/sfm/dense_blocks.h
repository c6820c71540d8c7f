#pragma once

// Small dense blocks of the bundle adjusters: the Jacobian of one residual term, the normal
// block of one point, the coupling blocks between a point and the reduced blocks, and the
// block-sparse reduced matrix, with the few allocation-free operations the solvers apply to
// them inside their OpenMP loops.
//
// Matrices and vectors are headers over a pointer: a container owns its storage, a view (made
// by block() or segment()) points into a larger container. Operations take headers by const
// reference and write outputs through their data pointers, so views can be passed directly.
// No operation throws: a dimension mismatch or a singular matrix prints one line on standard
// output and leaves the output untouched.

#include <cstdint>
#include <vector>

namespace SFM {

// Row-major matrix: element (i, j) at data[i * cols + j]; data is null when it holds no element.
struct DenseMatrix {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    double* data = nullptr;
    std::vector<double> storage;  // empty for a view

    DenseMatrix() = default;
    // A view of rows x cols values at data, not owned.
    DenseMatrix(std::uint64_t rows, std::uint64_t cols, double* data) : rows(rows), cols(cols), data(data) {}
    DenseMatrix(const DenseMatrix& other);
    DenseMatrix& operator=(const DenseMatrix& other);
    DenseMatrix(DenseMatrix&&) = default;
    DenseMatrix& operator=(DenseMatrix&&) = default;

    // Sizes the owned storage to rows * cols (kept values stay in place, new ones are 0) and
    // points data at it, null for no element. The capacity is kept, so scratch reused from
    // block to block stops allocating once it has reached its largest size.
    void resize(std::uint64_t rows, std::uint64_t cols);
    void setZero() const;  // writes through data, so views can be cleared too
    double& operator()(std::uint64_t i, std::uint64_t j) const { return data[i * cols + j]; }
};

// A vector of count doubles; data is null when empty.
struct DenseVector {
    std::uint64_t count = 0;
    double* data = nullptr;
    std::vector<double> storage;  // empty for a view

    DenseVector() = default;
    // A view of count values at data, not owned.
    DenseVector(std::uint64_t count, double* data) : count(count), data(data) {}
    DenseVector(const DenseVector& other);
    DenseVector& operator=(const DenseVector& other);
    DenseVector(DenseVector&&) = default;
    DenseVector& operator=(DenseVector&&) = default;

    void resize(std::uint64_t n);
    void setZero() const;
    double& operator[](std::uint64_t i) const { return data[i]; }
};

// A vector cut into consecutive blocks, one per parameter block of a problem. offsets has one
// entry more than there are blocks: offsets[i] is where block i starts, the last is the count.
struct BlockVector {
    std::uint64_t count = 0;
    std::vector<double> storage;
    std::vector<std::uint64_t> offsets{0};

    double* data() { return storage.empty() ? nullptr : storage.data(); }
    const double* data() const { return storage.empty() ? nullptr : storage.data(); }
    std::uint64_t blockCount() const { return offsets.size() - 1; }

    // Lays out the blocks and sizes the storage to their total, as DenseVector::resize.
    void setBlocks(const std::vector<std::uint64_t>& sizes);
    // The view of block i; its pointer is null when the block starts at or past the end of
    // the storage (trailing blocks of size 0).
    DenseVector segment(std::uint64_t i);
    void setZero();
};

// A row of dense blocks sharing one dimension m: block i is a sizes[i] x m row-major matrix.
// As a term's Jacobian, block i holds the transposed Jacobian of the i-th block of the term's
// list (one row per parameter, one column per residual), which is the m x sizes[i] Jacobian
// stored column by column.
struct BlockRowMatrix {
    std::uint64_t total = 0;
    std::uint64_t m = 0;
    std::vector<double> storage;
    std::vector<std::uint64_t> sizes;
    std::vector<std::uint64_t> blockOffsets;  // m * (sum of the sizes before block i)

    double* data() { return storage.empty() ? nullptr : storage.data(); }
    void setBlocks(std::uint64_t m, const std::vector<std::uint64_t>& sizes);
    DenseMatrix block(std::uint64_t i);
    void setZero();
};

// A block-sparse matrix in compressed-row form over blocks. Block (r, c) is a dense row-major
// rowSizes[r] x colSizes[c] matrix; the stored blocks of row r are entries rowPtr[r] to
// rowPtr[r + 1] - 1 of valueOffsets and columnIndices, in ascending column order.
struct SparseBlockMatrix {
    std::vector<std::uint64_t> rowSizes;
    std::vector<std::uint64_t> colSizes;
    std::vector<double> values;
    std::vector<std::uint64_t> valueOffsets;
    std::vector<std::uint64_t> columnIndices;
    std::vector<std::uint64_t> rowPtr{0};

    // Builds the structure from a row-major rowCount x colCount presence mask (non-zero:
    // block stored); every value starts at 0.
    void setPattern(const std::vector<std::uint64_t>& rowSizes, const std::vector<std::uint64_t>& colSizes,
                    const std::uint8_t* mask);
    // The view of block (r, c), found by binary search in row r; its pointer is null when the
    // block is not stored, its size is that of the block either way. r and c must be in range.
    DenseMatrix block(std::uint64_t r, std::uint64_t c);
    void setZero();
};

// A <- A⁻¹ in place for a square A of size 0 to 4 (closed form). False after printing
// "matrix_invert: wrong dimensions" (not square, or larger than 4) or
// "matrix_invert: singular matrix" (determinant exactly 0, no tolerance); A is then unchanged.
// A 1x1 NaN becomes NaN silently; size 0 is a silent success.
bool matrix_invert(const DenseMatrix& A);

// Products against transposed right factors: element (i, j) of A·Bᵀ is Σₖ A[i][k]·B[j][k],
// summed in ascending k. Each needs A.cols = B.cols, C.rows = A.rows and C.cols = B.rows.
void matrix_mul_ABt(const DenseMatrix& A, const DenseMatrix& B, const DenseMatrix& C);  // C = A·Bᵀ
void matrix_add_ABt(const DenseMatrix& A, const DenseMatrix& B, const DenseMatrix& C);  // C += A·Bᵀ
// C += A·Bᵀ with each diagonal term (i = j) of the product multiplied by s before it is added
// (the damped normal block).
void matrix_add_ABt(const DenseMatrix& A, const DenseMatrix& B, const DenseMatrix& C, double s);
void matrix_sub_ABt(const DenseMatrix& A, const DenseMatrix& B, const DenseMatrix& C);  // C -= A·Bᵀ

// Need b.count = A.cols and y.count = A.rows.
void vector_mul_Ab(const DenseMatrix& A, const DenseVector& b, const DenseVector& y);  // y = A·b
void vector_add_Ab(const DenseMatrix& A, const DenseVector& b, const DenseVector& y);  // y += A·b
void vector_sub_Ab(const DenseMatrix& A, const DenseVector& b, const DenseVector& y);  // y -= A·b
// y -= Aᵀ·b; needs b.count = A.rows and y.count = A.cols.
void vector_sub_Atb(const DenseMatrix& A, const DenseVector& b, const DenseVector& y);
// y = s·x; x and y may be the same vector. Needs y.count = x.count.
void vector_scale(const DenseVector& x, double s, const DenseVector& y);
// Σ aᵢ·bᵢ; 0 after the message when the counts differ.
double vector_dot(const DenseVector& a, const DenseVector& b);
// Σ xᵢ², unchecked.
double vector_norm2(const DenseVector& x);

// Closed-form inverse of the 2x2 matrix src (four doubles row by row) into dst, which may be
// src. False, with dst untouched, when the determinant is exactly 0.
bool tryInvertMatrix2x2(const double* src, double* dst);

}  // namespace SFM
