#pragma once

// Direct solves of square, unsymmetric sparse systems A x = b by UMFPACK's multifrontal LU
// factorisation (Davis, "Algorithm 832: UMFPACK V4.3 — an unsymmetric-pattern multifrontal
// method", ACM TOMS 2004) with its fill-reducing ordering, row scaling and iterative refinement.
// One factorisation serves any number of right-hand sides. Unlike a Cholesky factorisation of
// the normal equations AᵀA, it keeps the condition number of A itself.

#include <cstdint>
#include <vector>

namespace sparse_lu {

// One entry of A; entries at the same row and column add up.
struct Triplet {
    std::int32_t row;
    std::int32_t column;
    double value;
};

// A factorised n x n matrix. Not copyable; movable.
class SparseLu {
public:
    SparseLu() = default;
    ~SparseLu();
    SparseLu(SparseLu&& other) noexcept;
    SparseLu& operator=(SparseLu&& other) noexcept;
    SparseLu(const SparseLu&) = delete;
    SparseLu& operator=(const SparseLu&) = delete;

    // Factorises the n x n matrix of the entries. False, with nothing factorised, for n below 1,
    // an entry outside the matrix, a singular matrix (structurally or numerically) or a failed
    // allocation.
    bool factorize(std::int32_t n, const std::vector<Triplet>& entries);

    // x = A⁻¹ b (x resized to n). False, with x unchanged, before a successful factorisation,
    // for b not of n values, or when the solve fails.
    bool solve(const std::vector<double>& b, std::vector<double>& x) const;

    std::int32_t size() const { return n_; }

private:
    void release();

    std::int32_t n_ = 0;
    std::vector<std::int32_t> columnStarts_, rows_;
    std::vector<double> values_;
    void* numeric_ = nullptr;
};

}  // namespace sparse_lu
