/*
 * Sums triplets into compressed columns, has UMFPACK factorise them, and later solves against the
 * kept result. The column arrays stay in the object beside the factorisation, because each solve
 * passes both to UMFPACK, which uses the matrix itself for iterative refinement. A non-null
 * numeric_ marks the object as ready. factorize clears it first and sets it last, so a failure
 * anywhere between leaves solve refusing.
 */
#include "numerics/sparse_lu.h"

#include <suitesparse/umfpack.h>

#include <utility>

namespace sparse_lu {

SparseLu::~SparseLu() {
    release();
}

// The source ends with a null numeric_, so the two destructors don't free the same factorisation
// twice.
SparseLu::SparseLu(SparseLu&& other) noexcept
    : n_(std::exchange(other.n_, 0)),
      columnStarts_(std::move(other.columnStarts_)),
      rows_(std::move(other.rows_)),
      values_(std::move(other.values_)),
      numeric_(std::exchange(other.numeric_, nullptr)) {}

SparseLu& SparseLu::operator=(SparseLu&& other) noexcept {
    if (this != &other) {
        release();
        n_ = std::exchange(other.n_, 0);
        columnStarts_ = std::move(other.columnStarts_);
        rows_ = std::move(other.rows_);
        values_ = std::move(other.values_);
        numeric_ = std::exchange(other.numeric_, nullptr);
    }
    return *this;
}

void SparseLu::release() {
    if (numeric_) {
        umfpack_di_free_numeric(&numeric_);
        numeric_ = nullptr;
    }
    n_ = 0;
}

bool SparseLu::factorize(std::int32_t n, const std::vector<Triplet>& entries) {
    // Comes before the checks, so even a rejected n drops the earlier factorisation.
    release();
    if (n < 1) {
        return false;
    }
    const std::size_t nz = entries.size();
    std::vector<std::int32_t> ti(nz), tj(nz);
    std::vector<double> tx(nz);
    for (std::size_t k = 0; k < nz; ++k) {
        const Triplet& e = entries[k];
        if (e.row < 0 || e.row >= n || e.column < 0 || e.column >= n) {
            return false;
        }
        ti[k] = e.row, tj[k] = e.column, tx[k] = e.value;
    }
    columnStarts_.assign(static_cast<std::size_t>(n) + 1, 0);
    // nz is an upper bound: repeated positions merge, so the last column start can be smaller than
    // nz.
    rows_.assign(nz, 0);
    values_.assign(nz, 0.0);
    if (umfpack_di_triplet_to_col(n, n, static_cast<std::int32_t>(nz), ti.data(), tj.data(), tx.data(),
                                  columnStarts_.data(), rows_.data(), values_.data(),
                                  nullptr) != UMFPACK_OK) {
        return false;
    }
    double control[UMFPACK_CONTROL];
    umfpack_di_defaults(control);
    void* symbolic = nullptr;
    if (umfpack_di_symbolic(n, n, columnStarts_.data(), rows_.data(), values_.data(), &symbolic, control,
                            nullptr) != UMFPACK_OK) {
        umfpack_di_free_symbolic(&symbolic);
        return false;
    }
    void* numeric = nullptr;
    const int status = umfpack_di_numeric(columnStarts_.data(), rows_.data(), values_.data(), symbolic,
                                          &numeric, control, nullptr);
    // The symbolic analysis is needed only to build the numeric factorisation, so it goes on
    // success and failure alike.
    umfpack_di_free_symbolic(&symbolic);
    // A singular matrix is reported as a warning with a factorisation that cannot be solved with.
    if (status != UMFPACK_OK) {
        umfpack_di_free_numeric(&numeric);
        return false;
    }
    numeric_ = numeric;
    n_ = n;
    return true;
}

bool SparseLu::solve(const std::vector<double>& b, std::vector<double>& x) const {
    if (!numeric_ || b.size() != static_cast<std::size_t>(n_)) {
        return false;
    }
    // Solving into a separate vector keeps x intact on failure and lets x and b be the same
    // vector.
    std::vector<double> out(b.size());
    double control[UMFPACK_CONTROL];
    umfpack_di_defaults(control);
    if (umfpack_di_solve(UMFPACK_A, columnStarts_.data(), rows_.data(), values_.data(), out.data(), b.data(),
                         numeric_, control, nullptr) != UMFPACK_OK) {
        return false;
    }
    x = std::move(out);
    return true;
}

}  // namespace sparse_lu
