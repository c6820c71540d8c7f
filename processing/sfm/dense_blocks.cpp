/*
 * Lays out the containers of small blocks and runs the products, inverses and vector updates on
 * them. The layout functions size one contiguous vector and record offsets; block() and segment()
 * turn an offset into an unowned header, and the operations read and write through its pointer. A
 * layout must therefore be set before views are taken, and views must be taken again after a
 * container is laid out anew, since its storage may move. The ABt products share one loop that
 * differs only in the dot kernel and in how an entry meets the output.
 */
#include "processing/sfm/dense_blocks.h"

#include <algorithm>
#include <iostream>

#include "numerics/matrix.h"
#include "numerics/matrix4_inverse.h"

namespace SFM {

namespace {

void report(const char* text) {
    std::cout << text << std::endl;
}

// Re-points a copied header: an owner points at its own copy of the storage, a view keeps
// the pointer it was given.
double* copiedData(const std::vector<double>& storage, double* viewData) {
    // Empty storage is what marks a view. An owner resized to no element also lands here, and its
    // null pointer is the right one to copy.
    if (storage.empty())
        return viewData;
    // The vector is the new header's own member, const only through this parameter, so the cast
    // gives it back its write access.
    return const_cast<double*>(storage.data());
}

// Σₖ a[k]·b[k] in ascending k, four terms per pass.
inline double dotUnrolled(const double* a, const double* b, std::uint64_t n) {
    // One accumulator takes the terms one after another, so unrolling does not change the
    // rounding. For n = 5, one pass takes terms 0 to 3 and the tail loop takes term 4.
    double s = 0.0;
    std::uint64_t k = 0;
    // Written as k + 4 <= n because n - 4 would wrap around for an unsigned n below 4.
    for (; k + 4 <= n; k += 4) {
        s += a[k] * b[k];
        s += a[k + 1] * b[k + 1];
        s += a[k + 2] * b[k + 2];
        s += a[k + 3] * b[k + 3];
    }
    for (; k < n; ++k)
        s += a[k] * b[k];
    return s;
}

// The shapes the bundle adjusters meet most: a two-component image residual and a
// three-coordinate point. Same sums as dotUnrolled.
inline double dot2(const double* a, const double* b, std::uint64_t) {
    // The length is left unnamed but stays in the signature, so that combineABt can call each
    // kernel in the same way.
    return a[0] * b[0] + a[1] * b[1];
}
inline double dot3(const double* a, const double* b, std::uint64_t) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

enum class Combine { Set, Add, Sub };

// Both factors are walked along their rows, which are contiguous, so no transpose is formed. C
// must not overlap A or B: its entries are written while later ones still read the factors. A and
// B may be the same matrix.
template <class Dot>
void combineABt(const DenseMatrix& A, const DenseMatrix& B, const DenseMatrix& C, Combine mode,
                double diagScale, Dot dot) {
    const std::uint64_t n = A.cols;
    for (std::uint64_t i = 0; i < A.rows; ++i) {
        const double* a = A.data + i * n;
        double* c = C.data + i * C.cols;
        for (std::uint64_t j = 0; j < B.rows; ++j) {
            double v = dot(a, B.data + j * n, n);
            // The scale touches the new product, not what C already holds: with 10 in C, a product
            // of 5 and a scale of 2, Add leaves 20, not 30.
            if (i == j)
                v *= diagScale;
            if (mode == Combine::Set)
                c[j] = v;
            else if (mode == Combine::Add)
                c[j] += v;
            else
                c[j] -= v;
        }
    }
}

// A 3x2 A and a 4x2 B need a 3x4 C. An inner dimension of 0 passes too, and each product entry is
// then 0.
bool productShapeOk(const DenseMatrix& A, const DenseMatrix& B, const DenseMatrix& C) {
    return A.cols == B.cols && C.rows == A.rows && C.cols == B.rows;
}

// The flags only choose a kernel: a short one runs when its flag is set and the inner dimension
// fits, and other shapes take the general loop.
void matrixProductABt(const DenseMatrix& A, const DenseMatrix& B, const DenseMatrix& C, Combine mode,
                      double diagScale, bool fastTwo, bool fastThree) {
    if (fastTwo && A.cols == 2)
        combineABt(A, B, C, mode, diagScale, dot2);
    else if (fastThree && A.cols == 3)
        combineABt(A, B, C, mode, diagScale, dot3);
    else
        combineABt(A, B, C, mode, diagScale, dotUnrolled);
}

// y must not overlap b, because y[i] is stored before row i + 1 reads b again.
template <class Store>
void matrixVector(const DenseMatrix& A, const DenseVector& b, const DenseVector& y, Store store) {
    for (std::uint64_t i = 0; i < A.rows; ++i)
        store(y.data[i], dotUnrolled(A.data + i * A.cols, b.data, A.cols));
}

}  // namespace

// A memberwise copy would leave data pointing into the other matrix's storage, dangling once that
// is freed. Copying a view copies no values: both headers then share them.
DenseMatrix::DenseMatrix(const DenseMatrix& other)
    : rows(other.rows), cols(other.cols), storage(other.storage) {
    data = copiedData(storage, other.data);
}

// Assigning to a view re-points the header and does not write into the container it was viewing.
DenseMatrix& DenseMatrix::operator=(const DenseMatrix& other) {
    if (this != &other) {
        rows = other.rows;
        cols = other.cols;
        storage = other.storage;
        data = copiedData(storage, other.data);
    }
    return *this;
}

// Values keep their flat index, not their (i, j): growing 2x2 to 2x3 turns the old (1, 0), at
// index 2, into (0, 2). Reused scratch must be cleared before accumulating into it. Resizing a
// view makes it an owner.
void DenseMatrix::resize(std::uint64_t r, std::uint64_t c) {
    storage.resize(r * c, 0.0);
    data = storage.empty() ? nullptr : storage.data();
    rows = r;
    cols = c;
}

// The null test matters for the view of a block that is not stored, which has a non-zero shape but
// no values.
void DenseMatrix::setZero() const {
    if (data != nullptr)
        std::fill(data, data + rows * cols, 0.0);
}

DenseVector::DenseVector(const DenseVector& other) : count(other.count), storage(other.storage) {
    data = copiedData(storage, other.data);
}

DenseVector& DenseVector::operator=(const DenseVector& other) {
    if (this != &other) {
        count = other.count;
        storage = other.storage;
        data = copiedData(storage, other.data);
    }
    return *this;
}

// Only the added tail is 0: {1, 2} resized to 3 becomes {1, 2, 0}.
void DenseVector::resize(std::uint64_t n) {
    storage.resize(n, 0.0);
    data = storage.empty() ? nullptr : storage.data();
    count = n;
}

void DenseVector::setZero() const {
    if (data != nullptr)
        std::fill(data, data + count, 0.0);
}

// Restarting the offsets from a single 0 lets the layout be set again. Sizes {2, 3} give offsets
// {0, 2, 5}.
void BlockVector::setBlocks(const std::vector<std::uint64_t>& sizes) {
    offsets.assign(1, 0);
    offsets.reserve(sizes.size() + 1);
    for (std::uint64_t s : sizes)
        offsets.push_back(offsets.back() + s);
    count = offsets.back();
    storage.resize(count, 0.0);
}

// i must be below blockCount(), as offsets[i + 1] is read without a check.
DenseVector BlockVector::segment(std::uint64_t i) {
    const std::uint64_t start = offsets[i];
    const std::uint64_t length = offsets[i + 1] - start;
    return DenseVector(length, start < storage.size() ? storage.data() + start : nullptr);
}

void BlockVector::setZero() {
    std::fill(storage.begin(), storage.end(), 0.0);
}

void BlockRowMatrix::setBlocks(std::uint64_t shared, const std::vector<std::uint64_t>& blockSizes) {
    m = shared;
    sizes = blockSizes;
    blockOffsets.resize(sizes.size());
    total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // The offset is taken before this block joins the total: with m = 2 and sizes {3, 1, 2},
        // the offsets are 0, 6 and 8.
        blockOffsets[i] = m * total;
        total += sizes[i];
    }
    storage.resize(m * total, 0.0);
}

// Each block has m columns, so two blocks with the same m fit as the factors of an ABt product.
DenseMatrix BlockRowMatrix::block(std::uint64_t i) {
    const std::uint64_t start = blockOffsets[i];
    return DenseMatrix(sizes[i], m, start < storage.size() ? storage.data() + start : nullptr);
}

void BlockRowMatrix::setZero() {
    std::fill(storage.begin(), storage.end(), 0.0);
}

// The first pass over the mask counts blocks and values so that the arrays are sized once; the
// second fills them in the same order. The mask must hold rowCount * colCount entries.
void SparseBlockMatrix::setPattern(const std::vector<std::uint64_t>& rows,
                                   const std::vector<std::uint64_t>& cols, const std::uint8_t* mask) {
    rowSizes = rows;
    colSizes = cols;
    const std::uint64_t rowCount = rows.size();
    const std::uint64_t colCount = cols.size();
    std::uint64_t blocks = 0;
    std::uint64_t valueCount = 0;
    for (std::uint64_t r = 0; r < rowCount; ++r) {
        for (std::uint64_t c = 0; c < colCount; ++c) {
            if (mask[r * colCount + c] != 0) {
                ++blocks;
                valueCount += rows[r] * cols[c];
            }
        }
    }
    values.assign(valueCount, 0.0);
    valueOffsets.resize(blocks);
    columnIndices.resize(blocks);
    rowPtr.resize(rowCount + 1);
    std::uint64_t stored = 0;
    std::uint64_t offset = 0;
    for (std::uint64_t r = 0; r < rowCount; ++r) {
        // Set before the row is scanned, so a row without blocks gets equal start and end.
        rowPtr[r] = stored;
        for (std::uint64_t c = 0; c < colCount; ++c) {
            if (mask[r * colCount + c] == 0)
                continue;
            valueOffsets[stored] = offset;
            columnIndices[stored] = c;
            offset += rows[r] * cols[c];
            ++stored;
        }
    }
    // The closing entry gives the last row its end.
    rowPtr[rowCount] = stored;
}

DenseMatrix SparseBlockMatrix::block(std::uint64_t r, std::uint64_t c) {
    const auto first = columnIndices.begin() + rowPtr[r];
    const auto last = columnIndices.begin() + rowPtr[r + 1];
    // The search relies on ascending columns within a row, which setPattern's inner loop produces.
    // It returns the first column not below c, hence the equality test that follows.
    const auto it = std::lower_bound(first, last, c);
    double* p = nullptr;
    if (it != last && *it == c) {
        const std::uint64_t offset = valueOffsets[it - columnIndices.begin()];
        if (offset < values.size())
            p = values.data() + offset;
    }
    return DenseMatrix(rowSizes[r], colSizes[c], p);
}

void SparseBlockMatrix::setZero() {
    std::fill(values.begin(), values.end(), 0.0);
}

bool tryInvertMatrix2x2(const double* src, double* dst) {
    // All four inputs are read before the first write, which is what allows dst to be src.
    const double a = src[0], b = src[1], c = src[2], d = src[3];
    const double det = a * d - b * c;
    if (det == 0.0)
        return false;
    const double f = 1.0 / det;
    dst[0] = d * f;
    dst[1] = -b * f;
    dst[2] = -c * f;
    dst[3] = a * f;
    return true;
}

bool matrix_invert(const DenseMatrix& A) {
    if (A.rows != A.cols || A.rows > 4) {
        report("matrix_invert: wrong dimensions");
        return false;
    }
    bool inverted = true;
    switch (A.rows) {
        case 0:
            break;
        case 1:
            // NaN compares unequal to 0, so it is "inverted" to NaN without a message.
            if (A.data[0] != 0.0)
                A.data[0] = 1.0 / A.data[0];
            else
                inverted = false;
            break;
        case 2:
            inverted = tryInvertMatrix2x2(A.data, A.data);
            break;
        case 3:
            inverted = tryInvertMatrix3x3(A.data, A.data);
            break;
        // Only size 4 gets here, since larger sizes were turned away above.
        default:
            inverted = tryInvertMatrix4x4(A.data, A.data);
            break;
    }
    if (!inverted)
        report("matrix_invert: singular matrix");
    return inverted;
}

void matrix_mul_ABt(const DenseMatrix& A, const DenseMatrix& B, const DenseMatrix& C) {
    if (!productShapeOk(A, B, C)) {
        report("matrix_mul_ABt: wrong dimensions");
        return;
    }
    matrixProductABt(A, B, C, Combine::Set, 1.0, true, false);
}

void matrix_add_ABt(const DenseMatrix& A, const DenseMatrix& B, const DenseMatrix& C) {
    if (!productShapeOk(A, B, C)) {
        report("matrix_add_ABt: wrong dimensions");
        return;
    }
    matrixProductABt(A, B, C, Combine::Add, 1.0, true, false);
}

void matrix_add_ABt(const DenseMatrix& A, const DenseMatrix& B, const DenseMatrix& C, double s) {
    if (!productShapeOk(A, B, C)) {
        report("matrix_add_ABt: wrong dimensions");
        return;
    }
    matrixProductABt(A, B, C, Combine::Add, s, true, false);
}

// Subtraction takes the short path for an inner dimension of 3, where the other products take it
// for 2.
void matrix_sub_ABt(const DenseMatrix& A, const DenseMatrix& B, const DenseMatrix& C) {
    if (!productShapeOk(A, B, C)) {
        report("matrix_sub_ABt: wrong dimensions");
        return;
    }
    matrixProductABt(A, B, C, Combine::Sub, 1.0, false, true);
}

void vector_mul_Ab(const DenseMatrix& A, const DenseVector& b, const DenseVector& y) {
    if (b.count != A.cols || y.count != A.rows) {
        report("vector_mul_Ab: wrong dimensions");
        return;
    }
    matrixVector(A, b, y, [](double& out, double v) { out = v; });
}

void vector_add_Ab(const DenseMatrix& A, const DenseVector& b, const DenseVector& y) {
    if (b.count != A.cols || y.count != A.rows) {
        report("vector_add_Ab: wrong dimensions");
        return;
    }
    matrixVector(A, b, y, [](double& out, double v) { out += v; });
}

void vector_sub_Ab(const DenseMatrix& A, const DenseVector& b, const DenseVector& y) {
    if (b.count != A.cols || y.count != A.rows) {
        report("vector_sub_Ab: wrong dimensions");
        return;
    }
    matrixVector(A, b, y, [](double& out, double v) { out -= v; });
}

void vector_sub_Atb(const DenseMatrix& A, const DenseVector& b, const DenseVector& y) {
    if (b.count != A.rows || y.count != A.cols) {
        report("vector_sub_Atb: wrong dimensions");
        return;
    }
    // Row i of Aᵀ is column i of A, read with a stride of A.cols. Each sum is finished before y[i]
    // changes, but y must still not overlap b.
    for (std::uint64_t i = 0; i < A.cols; ++i) {
        double s = 0.0;
        for (std::uint64_t k = 0; k < A.rows; ++k)
            s += A.data[k * A.cols + i] * b.data[k];
        y.data[i] -= s;
    }
}

void vector_scale(const DenseVector& x, double s, const DenseVector& y) {
    if (y.count != x.count) {
        report("vector_scale: wrong dimensions");
        return;
    }
    for (std::uint64_t i = 0; i < x.count; ++i)
        y.data[i] = s * x.data[i];
}

// Since 0 is also a valid dot product, only the printed line tells a mismatch apart.
double vector_dot(const DenseVector& a, const DenseVector& b) {
    if (a.count != b.count) {
        report("vector_dot: wrong dimensions");
        return 0.0;
    }
    return dotUnrolled(a.data, b.data, a.count);
}

double vector_norm2(const DenseVector& x) {
    return dotUnrolled(x.data, x.data, x.count);
}

}  // namespace SFM
