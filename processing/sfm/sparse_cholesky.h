#pragma once

// The reduced (Schur-complement) system of the bundle adjuster, S x = b, solved by CHOLMOD's
// sparse Cholesky factorisation (32-bit index interface). Each call starts its own CHOLMOD
// workspace, analyses and factorises afresh and releases everything before returning, so
// calls on different threads do not interact.

#include <suitesparse/cholmod.h>

#include <vector>

#include "processing/sfm/dense_blocks.h"

namespace SFM {

// S as a CHOLMOD matrix (stype -1, sorted, packed, real) owned by the caller: column p holds
// the entries S[p][q] with q >= p, read from the blocks on and above the block diagonal, so a
// block left of the diagonal and the part of a diagonal block below its diagonal are ignored.
// A stored block whose values do not lie wholly inside the value storage counts as absent.
// Null, with nothing allocated, when the row and column partitions differ in any block size,
// when the structure is inconsistent, when a size does not fit CHOLMOD's 32-bit indices, or
// when CHOLMOD cannot allocate.
cholmod_sparse* toCholmodSparse(const SparseBlockMatrix& S, cholmod_common* common);

// A dense n x 1 CHOLMOD column holding a copy of values, owned by the caller; null when CHOLMOD
// cannot allocate it.
cholmod_dense* toCholmodDense(const std::vector<double>& values, cholmod_common* common);

// Solves S x = b for a symmetric positive definite S of which the upper block triangle is
// stored (upper must be true; false prints "lower triangular matrix: not implemented" and
// fails). b holds the n = scalar size of S values; the first n values of x receive the
// solution. The factorisation is simplicial on every processor, so that the solution is the
// same bits on each.
// False, with x untouched, when S is not positive definite, b or x does not match n, or
// CHOLMOD fails; no exception leaves the call.
bool solveSparseCholesky(const SparseBlockMatrix& S, const std::vector<double>& b, std::vector<double>& x,
                         bool upper);

}  // namespace SFM
