/*
 * Keeps a sparse matrix as an array of rows, each owning a heap array of value and column pairs,
 * and computes transposes, products, CHOLMOD solves and a byte stream form from it. Rows may be
 * unsorted and may repeat a column; the products and the solve add repeats up. setRow, add and
 * read admit only columns from 0 to cols_ - 1, and the computing methods index by column relying
 * on that. Results are built aside and moved into place at the end, so an output may be the same
 * object as an input.
 */
#include "numerics/sparse_matrix.h"

#include <suitesparse/cholmod.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <istream>
#include <ostream>
#include <utility>


namespace {

// The caller owns the returned array. An empty row is held as a null pointer, which delete[]
// accepts.
SparseEntry* copyEntries(const SparseEntry* entries, std::uint64_t count) {
    if (count == 0) {
        return nullptr;
    }
    SparseEntry* copy = new SparseEntry[count];
    std::copy(entries, entries + count, copy);
    return copy;
}

// Leaves the row empty rather than dangling, so freeing it a second time does nothing.
void freeRow(SparseRow& row) {
    delete[] row.entries;
    row.entries = nullptr;
    row.count = 0;
}

// Writes the low byte first whatever the byte order of the processor: 258 becomes 02 01 00 00.
// Going through the unsigned type keeps negative values exact, so -1 becomes four FF bytes.
void putInt32(std::ostream& out, std::int32_t v) {
    const std::uint32_t u = static_cast<std::uint32_t>(v);
    const unsigned char bytes[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                    static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    out.write(reinterpret_cast<const char*>(bytes), 4);
}

// Stores the bit pattern, not a decimal form, so a value comes back exactly. 1.0 has the bits
// 3FF0000000000000 and is written as six zero bytes, then F0 3F.
void putDouble(std::ostream& out, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(u >> (8 * i));
    }
    out.write(reinterpret_cast<const char*>(bytes), 8);
}

// Inverse of putInt32. A short read returns false and leaves v as it was.
bool getInt32(std::istream& in, std::int32_t& v) {
    unsigned char bytes[4];
    if (!in.read(reinterpret_cast<char*>(bytes), 4)) {
        return false;
    }
    const std::uint32_t u = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                            std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    v = static_cast<std::int32_t>(u);
    return true;
}

bool getDouble(std::istream& in, double& v) {
    unsigned char bytes[8];
    if (!in.read(reinterpret_cast<char*>(bytes), 8)) {
        return false;
    }
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) {
        // Each byte is widened to 64 bits before the shift, which reaches 56 and would not fit an
        // int.
        u |= std::uint64_t(bytes[i]) << (8 * i);
    }
    std::memcpy(&v, &u, 8);
    return true;
}

}  // namespace

SparseMatrix::SparseMatrix(std::uint64_t rows, std::uint64_t cols) {
    resize(rows, cols);
}

SparseMatrix::~SparseMatrix() {
    clear();
}

SparseMatrix::SparseMatrix(SparseMatrix&& other) noexcept
    : rows_(other.rows_), cols_(other.cols_), rowArray_(other.rowArray_) {
    other.rows_ = 0;
    other.cols_ = 0;
    other.rowArray_ = nullptr;
}

SparseMatrix& SparseMatrix::operator=(SparseMatrix&& other) noexcept {
    if (this != &other) {
        // Once cleared, this matrix is 0 x 0 with no array, so the swaps hand that empty state to
        // other.
        clear();
        std::swap(rows_, other.rows_);
        std::swap(cols_, other.cols_);
        std::swap(rowArray_, other.rowArray_);
    }
    return *this;
}

// Discards the old contents, even when the size stays the same. The sizes are set after the
// allocation: if new throws, the matrix is a consistent empty one, not one whose rows_ counts rows
// that don't exist. With no rows the array stays null, but cols_ is still kept.
void SparseMatrix::resize(std::uint64_t rows, std::uint64_t cols) {
    clear();
    if (rows > 0) {
        rowArray_ = new SparseRow[rows];
        for (std::uint64_t i = 0; i < rows; ++i) {
            rowArray_[i] = SparseRow{nullptr, 0};
        }
    }
    rows_ = rows;
    cols_ = cols;
}

void SparseMatrix::clear() {
    // Needs rows_ and rowArray_ still in place, so it has to run before the array is deleted and
    // the sizes are zeroed.
    clearRows();
    delete[] rowArray_;
    rowArray_ = nullptr;
    rows_ = 0;
    cols_ = 0;
}

// Empties the rows but keeps the dimensions, so the matrix can be filled again without a resize.
void SparseMatrix::clearRows() {
    for (std::uint64_t i = 0; i < rows_; ++i) {
        freeRow(rowArray_[i]);
    }
}

// Replaces the whole row with a copy of the entries, in the given order and with repeated columns
// kept apart. A count of 0 empties the row. On false the old row is untouched.
bool SparseMatrix::setRow(std::uint64_t row, const SparseEntry* entries, std::uint64_t count) {
    if (row >= rows_ || (count > 0 && entries == nullptr)) {
        return false;
    }
    // A column outside the matrix would later index past the work buffers of the
    // transpose, the product and the factorisation.
    for (std::uint64_t e = 0; e < count; ++e) {
        if (entries[e].column < 0 || static_cast<std::uint64_t>(entries[e].column) >= cols_) {
            return false;
        }
    }
    // Copied before the old row is freed, so entries may point into that very row, and a failed
    // allocation leaves it in place.
    SparseEntry* copy = copyEntries(entries, count);
    freeRow(rowArray_[row]);
    rowArray_[row] = SparseRow{copy, count};
    return true;
}

// Adds to the first entry with this column, or appends a new one. A zero value or a position
// outside the matrix is ignored without a report. The row is searched linearly and regrown by one
// entry each time, so filling a row of k distinct columns costs on the order of k * k steps;
// setRow does it in one pass.
void SparseMatrix::add(int row, int col, double value) {
    if (value == 0.0 || row < 0 || col < 0 || static_cast<std::uint64_t>(row) >= rows_ ||
        static_cast<std::uint64_t>(col) >= cols_) {
        return;
    }
    SparseRow& r = rowArray_[row];
    for (std::uint64_t e = 0; e < r.count; ++e) {
        if (r.entries[e].column == col) {
            r.entries[e].value += value;
            return;
        }
    }
    SparseEntry* grown = new SparseEntry[r.count + 1];
    std::copy(r.entries, r.entries + r.count, grown);
    grown[r.count] = SparseEntry{value, col};
    delete[] r.entries;
    r.entries = grown;
    ++r.count;
}

// Counts stored entries, not nonzero values: add(0, 0, 2.0) followed by add(0, 0, -2.0) leaves one
// entry with value 0, which counts.
std::uint64_t SparseMatrix::nonZeroCount() const {
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i < rows_; ++i) {
        n += rowArray_[i].count;
    }
    return n;
}

// Orders each row by ascending column. Repeated columns end up next to each other but are not
// merged, and their order among themselves is unspecified.
void SparseMatrix::sortRows() {
    for (std::uint64_t i = 0; i < rows_; ++i) {
        SparseRow& r = rowArray_[i];
        std::sort(r.entries, r.entries + r.count, [](const SparseEntry& a, const SparseEntry& b) {
            return static_cast<std::uint64_t>(a.column) < static_cast<std::uint64_t>(b.column);
        });
    }
}

// Counts the entries per column, allocates each output row at its exact size, then fills them.
// Since the source rows are visited in order, the output rows come out sorted by column even when
// the source rows are not.
void SparseMatrix::transpose(SparseMatrix& out) const {
    // Built aside so that out may be this matrix.
    SparseMatrix t(cols_, rows_);
    for (std::uint64_t i = 0; i < rows_; ++i) {
        const SparseRow& r = rowArray_[i];
        for (std::uint64_t e = 0; e < r.count; ++e) {
            ++t.rowArray_[r.entries[e].column].count;
        }
    }
    for (std::uint64_t c = 0; c < cols_; ++c) {
        SparseRow& r = t.rowArray_[c];
        if (r.count > 0) {
            r.entries = new SparseEntry[r.count];
        }
        // From here count is the next free slot; the fill below raises it back to the full size.
        r.count = 0;
    }
    for (std::uint64_t i = 0; i < rows_; ++i) {
        const SparseRow& r = rowArray_[i];
        for (std::uint64_t e = 0; e < r.count; ++e) {
            SparseRow& o = t.rowArray_[r.entries[e].column];
            o.entries[o.count++] = SparseEntry{r.entries[e].value, static_cast<std::int64_t>(i)};
        }
    }
    out = std::move(t);
}

// Forms each output row i as the sum of the rows of other picked out by row i of this matrix, each
// scaled by its entry. With entries 2 at column 0 and 3 at column 1, and rows 0 and 1 of other
// holding 5 and 1 at column 2, the output gets 2 * 5 + 3 * 1 = 13 at column 2. Sums that cancel to
// 0 are still stored, and output columns come in order of first touch.
bool SparseMatrix::multiply(const SparseMatrix& other, SparseMatrix& out) const {
    if (cols_ != other.rows_) {
        return false;
    }
    const std::uint64_t outCols = other.cols_;
    SparseMatrix product(rows_, outCols);
    std::vector<double> accumulator(outCols, 0.0);
    // Last output row (plus one) that touched each column; 0 = never.
    std::vector<std::uint64_t> marker(outCols, 0);
    std::vector<std::int64_t> touched;
    for (std::uint64_t i = 0; i < rows_; ++i) {
        touched.clear();
        const SparseRow& a = rowArray_[i];
        for (std::uint64_t e = 0; e < a.count; ++e) {
            const double x = a.entries[e].value;
            const SparseRow& b = other.rowArray_[a.entries[e].column];
            for (std::uint64_t f = 0; f < b.count; ++f) {
                const std::int64_t l = b.entries[f].column;
                // Comparing with i + 1 makes marks from earlier rows stale by themselves, so the
                // marker array needs no clearing between rows.
                if (marker[l] != i + 1) {
                    marker[l] = i + 1;
                    touched.push_back(l);
                }
                accumulator[l] += x * b.entries[f].value;
            }
        }
        if (touched.empty()) {
            continue;
        }
        SparseRow& r = product.rowArray_[i];
        r.entries = new SparseEntry[touched.size()];
        r.count = touched.size();
        for (std::size_t t = 0; t < touched.size(); ++t) {
            r.entries[t] = SparseEntry{accumulator[touched[t]], touched[t]};
            // Resetting just the touched columns readies the accumulator for the next row without
            // a pass over all the columns.
            accumulator[touched[t]] = 0.0;
        }
    }
    out = std::move(product);
    return true;
}

// x may be longer than cols_; the surplus is ignored. x and y may be the same vector.
bool SparseMatrix::multiplyVector(const std::vector<double>& x, std::vector<double>& y) const {
    if (x.size() < cols_) {
        return false;
    }
    std::vector<double> result(rows_);
    for (std::uint64_t i = 0; i < rows_; ++i) {
        const SparseEntry* p = rowArray_[i].entries;
        const std::uint64_t n = rowArray_[i].count;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        std::uint64_t e = 0;
        // Four separate sums let additions overlap instead of each waiting for the last. A row of
        // 7 entries takes one such block, and the loop below adds the other 3. Changing the
        // grouping can change the last bits of the result.
        for (; e + 4 <= n; e += 4) {
            s0 += p[e].value * x[p[e].column];
            s1 += p[e + 1].value * x[p[e + 1].column];
            s2 += p[e + 2].value * x[p[e + 2].column];
            s3 += p[e + 3].value * x[p[e + 3].column];
        }
        double s = (s0 + s1) + (s2 + s3);
        for (; e < n; ++e) {
            s += p[e].value * x[p[e].column];
        }
        result[i] = s;
    }
    y = std::move(result);
    return true;
}

// Reads just the entries on and above the diagonal and mirrors those above it, so a fully stored
// symmetric matrix and one holding its upper half give the same result. With 4 at (0, 0), 1 at (0,
// 1), 3 at (1, 1) and x = (1, 2), y is (4 + 2, 1 + 6) = (6, 7).
bool SparseMatrix::multiplySymmetric(const std::vector<double>& x, std::vector<double>& y) const {
    if (rows_ != cols_ || x.size() < cols_) {
        return false;
    }
    std::vector<double> result(rows_, 0.0);
    for (std::uint64_t i = 0; i < rows_; ++i) {
        const SparseRow& r = rowArray_[i];
        for (std::uint64_t e = 0; e < r.count; ++e) {
            const std::uint64_t j = static_cast<std::uint64_t>(r.entries[e].column);
            const double v = r.entries[e].value;
            if (j < i) {
                continue;
            }
            result[i] += v * x[j];
            // A diagonal entry has no mirror image; without this test it would count twice.
            if (j != i) {
                result[j] += v * x[i];
            }
        }
    }
    y = std::move(result);
    return true;
}

// Solves by Cholesky factorisation, so the matrix must be symmetric positive definite. x must
// already hold at least n values; its first n are overwritten on success, and on failure it is
// unchanged.
bool SparseMatrix::solve(std::vector<double>& x, const std::vector<double>& b, bool allowSupernodal) const {
    if (rows_ != cols_) {
        return false;
    }
    const std::uint64_t n = rows_;
    const std::uint64_t nnz = nonZeroCount();
    // CHOLMOD's int interface holds sizes and indices in 32 bits.
    if (n > static_cast<std::uint64_t>(INT_MAX) || nnz > static_cast<std::uint64_t>(INT_MAX) ||
        x.size() < n || b.size() < n) {
        return false;
    }

    cholmod_common common;
    cholmod_start(&common);
    common.try_catch = 1;  // failures are reported through the result, never printed
    // The choice does not hang on the processor, so that a solve gives the same bits on every one.
    if (!allowSupernodal) {
        common.supernodal = CHOLMOD_SIMPLICIAL;
    }

    // The -1 tells CHOLMOD that the matrix is symmetric with its lower triangle in use. As rows
    // are passed as columns, that is the upper triangle of this matrix, the same half
    // multiplySymmetric reads.
    cholmod_sparse* A = cholmod_allocate_sparse(n, n, nnz, 1, 1, -1, CHOLMOD_REAL, &common);
    cholmod_dense* B = cholmod_allocate_dense(n, 1, n, CHOLMOD_REAL, &common);
    cholmod_factor* L = nullptr;
    cholmod_dense* X = nullptr;
    if (A != nullptr && B != nullptr) {
        int* Ap = static_cast<int*>(A->p);
        int* Ai = static_cast<int*>(A->i);
        double* Ax = static_cast<double*>(A->x);
        // Row j becomes CHOLMOD column j. CHOLMOD is told the row indices are
        // sorted, so each column is sorted here (the normal product's rows come in
        // order of first touch) and repeated indices are summed into one entry.
        std::vector<std::pair<int, double>> column;
        int pos = 0;
        for (std::uint64_t j = 0; j < n; ++j) {
            Ap[j] = pos;
            const SparseRow& r = rowArray_[j];
            column.resize(r.count);
            for (std::uint64_t e = 0; e < r.count; ++e) {
                column[e] = {static_cast<int>(r.entries[e].column), r.entries[e].value};
            }
            std::sort(column.begin(), column.end(),
                      [](const std::pair<int, double>& a, const std::pair<int, double>& c) {
                          return a.first < c.first;
                      });
            for (std::size_t e = 0; e < column.size(); ++e) {
                // The first test stops a merge with the last entry of the previous column. Within
                // a column, 1.5 and 0.5 at the same index become a single 2.0.
                if (pos > Ap[j] && Ai[pos - 1] == column[e].first) {
                    Ax[pos - 1] += column[e].second;
                } else {
                    Ai[pos] = column[e].first;
                    Ax[pos] = column[e].second;
                    ++pos;
                }
            }
        }
        // May be below nnz after merging; CHOLMOD takes the real entry count from here.
        Ap[n] = pos;
        std::copy(b.begin(), b.begin() + n, static_cast<double*>(B->x));

        L = cholmod_analyze(A, &common);
        common.try_catch = 1;  // the analysis clears it
        // cholmod_factorize also returns true for a matrix that is not positive definite and
        // reports that through the status, so both must be checked.
        if (L != nullptr && cholmod_factorize(A, L, &common) && common.status != CHOLMOD_NOT_POSDEF) {
            X = cholmod_solve(CHOLMOD_A, L, B, &common);
        }
    }
    const bool solved = X != nullptr;
    if (solved) {
        const double* sx = static_cast<const double*>(X->x);
        std::copy(sx, sx + n, x.begin());
    }
    // The objects are freed through common, so cholmod_finish has to come after them.
    if (L != nullptr) {
        cholmod_free_factor(&L, &common);
    }
    if (A != nullptr) {
        cholmod_free_sparse(&A, &common);
    }
    if (X != nullptr) {
        cholmod_free_dense(&X, &common);
    }
    if (B != nullptr) {
        cholmod_free_dense(&B, &common);
    }
    cholmod_finish(&common);
    return solved;
}

// Writes rows, columns, then for each row its count and 12 bytes per entry; a 1 x 1 matrix with
// one entry takes 4 + 4 + 4 + 12 = 24 bytes. All the limits are checked before the first byte, so
// a refused matrix leaves the stream untouched.
bool SparseMatrix::write(std::ostream& out) const {
    const std::uint64_t limit = static_cast<std::uint64_t>(INT32_MAX);
    if (rows_ > limit || cols_ > limit) {
        return false;
    }
    for (std::uint64_t i = 0; i < rows_; ++i) {
        if (rowArray_[i].count > limit) {
            return false;
        }
    }
    putInt32(out, static_cast<std::int32_t>(rows_));
    putInt32(out, static_cast<std::int32_t>(cols_));
    for (std::uint64_t i = 0; i < rows_; ++i) {
        const SparseRow& r = rowArray_[i];
        putInt32(out, static_cast<std::int32_t>(r.count));
        for (std::uint64_t e = 0; e < r.count; ++e) {
            putInt32(out, static_cast<std::int32_t>(r.entries[e].column));
            putDouble(out, r.entries[e].value);
        }
    }
    return static_cast<bool>(out);
}

// Reads what write produces, keeping entry order and repeated columns. On false this matrix is
// unchanged, but the stream has moved on by whatever was consumed.
bool SparseMatrix::read(std::istream& in) {
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    if (!getInt32(in, rows) || !getInt32(in, cols) || rows < 0 || cols < 0) {
        return false;
    }
    // Rows are gathered as the stream delivers them, so a forged count cannot make
    // us allocate more than the stream actually holds.
    std::vector<std::vector<SparseEntry>> stored;
    for (std::int32_t i = 0; i < rows; ++i) {
        std::int32_t count = 0;
        if (!getInt32(in, count) || count < 0) {
            return false;
        }
        stored.emplace_back();
        std::vector<SparseEntry>& row = stored.back();
        for (std::int32_t e = 0; e < count; ++e) {
            std::int32_t col = 0;
            double value = 0.0;
            if (!getInt32(in, col) || !getDouble(in, value) || col < 0 || col >= cols) {
                return false;
            }
            row.push_back(SparseEntry{value, col});
        }
    }
    SparseMatrix m(static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols));
    for (std::int32_t i = 0; i < rows; ++i) {
        const std::vector<SparseEntry>& row = stored[i];
        // The rows of the new matrix are still empty, so overwriting them leaks nothing.
        m.rowArray_[i] = SparseRow{copyEntries(row.data(), row.size()), row.size()};
    }
    *this = std::move(m);
    return true;
}
