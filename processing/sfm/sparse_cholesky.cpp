#include "processing/sfm/sparse_cholesky.h"

#include <climits>
#include <cstdint>
#include <iostream>


namespace SFM {

namespace {

constexpr std::uint64_t kIndexLimit = static_cast<std::uint64_t>(INT_MAX);

// Whether the structure can be walked without leaving its arrays: one row pointer per row
// and one more, ascending, within the block lists, every column in range.
bool structureConsistent(const SparseBlockMatrix& S) {
    const std::uint64_t rowCount = S.rowSizes.size();
    if (S.rowPtr.size() != rowCount + 1 || S.rowPtr[0] != 0)
        return false;
    const std::uint64_t blocks = S.rowPtr[rowCount];
    if (blocks > S.valueOffsets.size() || blocks > S.columnIndices.size())
        return false;
    for (std::uint64_t r = 0; r < rowCount; ++r) {
        if (S.rowPtr[r] > S.rowPtr[r + 1])
            return false;
    }
    for (std::uint64_t k = 0; k < blocks; ++k) {
        if (S.columnIndices[k] >= S.colSizes.size())
            return false;
    }
    return true;
}

// A listed block counts only when all of its values lie inside the value storage.
bool blockPresent(const SparseBlockMatrix& S, std::uint64_t k, std::uint64_t rows, std::uint64_t cols) {
    const std::uint64_t offset = S.valueOffsets[k];
    return offset < S.values.size() && rows * cols <= S.values.size() - offset;
}

// Entries on and right of the scalar diagonal, per the block layout.
std::uint64_t countUpperEntries(const SparseBlockMatrix& S) {
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < S.rowSizes.size(); ++i) {
        const std::uint64_t ri = S.rowSizes[i];
        for (std::uint64_t k = S.rowPtr[i]; k < S.rowPtr[i + 1]; ++k) {
            const std::uint64_t j = S.columnIndices[k];
            const std::uint64_t cj = S.colSizes[j];
            if (j < i || !blockPresent(S, k, ri, cj))
                continue;
            count += j == i ? (ri + 1) * cj / 2 : ri * cj;
        }
    }
    return count;
}

void fillUpperEntries(const SparseBlockMatrix& S, cholmod_sparse* A) {
    int* Ap = static_cast<int*>(A->p);
    int* Ai = static_cast<int*>(A->i);
    double* Ax = static_cast<double*>(A->x);
    // The partitions are equal, so one prefix sum serves rows and columns.
    std::vector<std::uint64_t> start(S.colSizes.size() + 1, 0);
    for (std::size_t j = 0; j < S.colSizes.size(); ++j)
        start[j + 1] = start[j] + S.colSizes[j];
    std::uint64_t written = 0;
    for (std::uint64_t i = 0; i < S.rowSizes.size(); ++i) {
        const std::uint64_t ri = S.rowSizes[i];
        for (std::uint64_t m = 0; m < ri; ++m) {
            const std::uint64_t p = start[i] + m;
            Ap[p] = static_cast<int>(written);
            for (std::uint64_t k = S.rowPtr[i]; k < S.rowPtr[i + 1]; ++k) {
                const std::uint64_t j = S.columnIndices[k];
                const std::uint64_t cj = S.colSizes[j];
                if (j < i || !blockPresent(S, k, ri, cj))
                    continue;
                const double* row = S.values.data() + S.valueOffsets[k] + m * cj;
                for (std::uint64_t f = j == i ? m : 0; f < cj; ++f) {
                    Ai[written] = static_cast<int>(start[j] + f);
                    Ax[written] = row[f];
                    ++written;
                }
            }
        }
    }
    Ap[start.back()] = static_cast<int>(written);
}

}  // namespace

cholmod_sparse* toCholmodSparse(const SparseBlockMatrix& S, cholmod_common* common) {
    // Equal totals are not enough: blocks that differ between the partitions would make the
    // entries written outgrow the count allocated below.
    if (S.rowSizes != S.colSizes || !structureConsistent(S))
        return nullptr;
    std::uint64_t n = 0;
    for (std::uint64_t s : S.rowSizes)
        n += s;
    const std::uint64_t count = countUpperEntries(S);
    if (n > kIndexLimit || count > kIndexLimit)
        return nullptr;
    cholmod_sparse* A = cholmod_allocate_sparse(n, n, count, 1, 1, -1, CHOLMOD_REAL, common);
    if (A == nullptr)
        return nullptr;
    fillUpperEntries(S, A);
    return A;
}

cholmod_dense* toCholmodDense(const std::vector<double>& values, cholmod_common* common) {
    cholmod_dense* B = cholmod_allocate_dense(values.size(), 1, values.size(), CHOLMOD_REAL, common);
    if (B != nullptr)
        std::copy(values.begin(), values.end(), static_cast<double*>(B->x));
    return B;
}

bool solveSparseCholesky(const SparseBlockMatrix& S, const std::vector<double>& b, std::vector<double>& x,
                         bool upper) {
    if (!upper) {
        std::cout << "lower triangular matrix: not implemented" << std::endl;
        return false;
    }
    std::uint64_t n = 0;
    for (std::uint64_t s : S.rowSizes)
        n += s;
    if (b.size() != n || x.size() < n)
        return false;

    cholmod_common common;
    cholmod_start(&common);
    // Failures come back through the results and the status, never printed.
    common.try_catch = 1;
    // Simplicial on every processor: the supernodal method sums in the installed BLAS's order,
    // which may differ from one processor (or BLAS build) to the next, and the cameras with it.
    common.supernodal = CHOLMOD_SIMPLICIAL;

    cholmod_sparse* A = toCholmodSparse(S, &common);
    cholmod_dense* B = toCholmodDense(b, &common);
    cholmod_factor* L = nullptr;
    cholmod_dense* X = nullptr;
    bool solved = false;
    if (A != nullptr && B != nullptr) {
        L = cholmod_analyze(A, &common);
        common.try_catch = 1;
        if (L != nullptr && cholmod_factorize(A, L, &common) && common.status != CHOLMOD_NOT_POSDEF)
            X = cholmod_solve(CHOLMOD_A, L, B, &common);
        if (X != nullptr) {
            const double* sx = static_cast<const double*>(X->x);
            std::copy(sx, sx + n, x.begin());
            solved = true;
        }
    }
    if (L != nullptr)
        cholmod_free_factor(&L, &common);
    if (A != nullptr)
        cholmod_free_sparse(&A, &common);
    if (X != nullptr)
        cholmod_free_dense(&X, &common);
    if (B != nullptr)
        cholmod_free_dense(&B, &common);
    cholmod_finish(&common);
    return solved;
}

}  // namespace SFM
