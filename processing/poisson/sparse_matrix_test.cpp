/*
 * Checks FloatVector and SparseMatrix against plain dense arithmetic in double and against values
 * worked out by hand. Matrices are built as dense tables or entry lists, packed row by row into
 * SparseMatrix, and run through products, conjugate gradients and Gauss-Seidel sweeps;
 * denseProduct and denseSolve supply reference answers. Two storage forms are in play: products
 * and conjugate gradients take the upper triangle with a halved diagonal, while relaxation takes
 * rows with the couplings on both sides written out. Some tests also compare raw bits across
 * thread counts, which needs the number of product buffers to stay fixed within the comparison.
 */
#include "processing/poisson/sparse_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

namespace poisson6 {
namespace {

using Dense = std::vector<std::vector<double>>;

FloatVector vectorOf(const std::vector<float>& values) {
    FloatVector v(static_cast<std::int64_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        v[static_cast<std::int64_t>(i)] = values[i];
    }
    return v;
}

// Stores a symmetric dense matrix in the symmetric form (upper triangle, halved diagonal).
SparseMatrix symmetricForm(const Dense& a) {
    // A product that applies each stored entry to its row and, mirrored, to its column meets the
    // diagonal twice, hence the halving: a diagonal of 3 is stored as 1.5 and contributes 1.5 +
    // 1.5.
    const int n = static_cast<int>(a.size());
    SparseMatrix m;
    m.resize(n);
    for (int i = 0; i < n; ++i) {
        // The diagonal entry comes first and is stored even when it is zero, so no row ends up
        // empty.
        std::vector<MatrixEntry> row = {{i, static_cast<float>(a[i][i] / 2)}};
        for (int j = i + 1; j < n; ++j) {
            if (a[i][j] != 0) {
                row.push_back({j, static_cast<float>(a[i][j])});
            }
        }
        // The size has to be set before the copy, because m.row(i) points at the storage that this
        // call provides.
        m.setRowSize(i, static_cast<int>(row.size()));
        std::memcpy(m.row(i), row.data(), row.size() * sizeof(MatrixEntry));
    }
    return m;
}

// A random sparse symmetric matrix with float-exact entries; with dominance, positive definite.
Dense randomSymmetric(int n, std::uint32_t seed, double fill, bool dominant) {
    // One seeded engine is drawn from in a fixed order, so changing the order of the loops below
    // changes the matrix that a given seed yields.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1, 1);
    std::bernoulli_distribution present(fill);
    Dense a(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.0));
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (present(random)) {
                // A single draw fills both mirrored cells, which keeps the matrix exactly
                // symmetric.
                a[i][j] = a[j][i] = uniform(random);
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        double off = 0;
        for (int j = 0; j < n; ++j) {
            off += j != i ? std::fabs(a[i][j]) : 0.0;
        }
        // With dominance the diagonal exceeds the summed magnitudes of the rest of its row by 0.25
        // to 0.75 (a sum of 2 gives 2.25 to 2.75), which makes a symmetric matrix positive
        // definite. The cast to float lets symmetricForm narrow the entry later without losing
        // digits.
        a[i][i] = dominant ? static_cast<float>(off + 0.5 + uniform(random) * 0.25) : uniform(random);
    }
    return a;
}

// Sums in double, so its own rounding is negligible beside the 1e-5 tolerances of the tests. x
// needs at least as many entries as a has rows.
std::vector<double> denseProduct(const Dense& a, const std::vector<float>& x) {
    std::vector<double> y(a.size(), 0.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < a.size(); ++j) {
            y[i] += a[i][j] * x[j];
        }
    }
    return y;
}

// Gaussian elimination with partial pivoting in double.
std::vector<double> denseSolve(Dense a, std::vector<double> b) {
    // Both arguments are copies, so the elimination may overwrite them. The matrix must be square,
    // of the size of b, and not singular, since a zero pivot would be divided by.
    const std::size_t n = b.size();
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r) {
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) {
                pivot = r;
            }
        }
        // Bringing up the entry of largest magnitude keeps each factor f at 1 or less in
        // magnitude, which limits the growth of rounding errors. The right-hand side has to swap
        // along with its row.
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (std::size_t k = c; k < n; ++k) {
                a[r][k] -= f * a[c][k];
            }
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    // The condition tests r before lowering it, so for n = 3 the body runs with 2, 1, 0 and the
    // unsigned index still ends the loop. Going downwards matters: x[r] needs the values of x
    // above it.
    for (std::size_t r = n; r-- > 0;) {
        double s = b[r];
        for (std::size_t k = r + 1; k < n; ++k) {
            s -= a[r][k] * x[k];
        }
        x[r] = s / a[r][r];
    }
    return x;
}

// One buffer per chunk of the product, each as long as the output. The count decides how partial
// sums are grouped, and thereby how they round, independently of the thread count.
ProductBuffers buffersFor(int count, std::size_t length) {
    return ProductBuffers(static_cast<std::size_t>(count), std::vector<float>(length));
}

TEST(FloatVectorTest, ResizeZeroFillsCopiesAndDifferences) {
    FloatVector v = vectorOf({1, -2, 3, 4});
    // Resizing to the length the vector already has must still clear the old values.
    v.resize(4);
    for (std::int64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i], 0.0f);
    }
    v = vectorOf({1, -2, 3, 4});
    const FloatVector copy(v);
    // Writing to v after the copy shows that the copy has storage of its own.
    v[0] = 10;
    EXPECT_EQ(copy[0], 1.0f);
    // The mean is (1 - 2 + 3 + 4) / 4 = 1.5, and the squares add up to 1 + 4 + 9 + 16 = 30.
    EXPECT_FLOAT_EQ(copy.mean(), 1.5f);
    EXPECT_FLOAT_EQ(copy.norm(2), std::sqrt(30.0f));

    const FloatVector difference = v - copy;
    EXPECT_EQ(difference[0], 9.0f);
    EXPECT_EQ(difference[3], 0.0f);
    const FloatVector shifted = copy - 1.0f;
    EXPECT_EQ(shifted[1], -3.0f);
    EXPECT_THROW(v - FloatVector(3), std::invalid_argument);

    v.clear();
    EXPECT_EQ(v.size(), 0);
    EXPECT_EQ(v.data(), nullptr);
}

TEST(SparseMatrixTest, RowsAreSizedOwnedAndCopied) {
    SparseMatrix m;
    m.resize(3);
    m.setRowSize(1, 2);
    EXPECT_EQ(m.rowSizes[1], 2);
    // Fresh entries carry column -1 and value 0, so one that has not been filled in cannot be
    // mistaken for an entry of column 0.
    EXPECT_EQ(m.row(1)[0].column, -1);
    EXPECT_EQ(m.row(1)[1].value, 0.0f);
    m.row(1)[0] = {2, 5.0f};
    for (int outside : {-1, 3}) {
        // Rows -1 and 3 lie just outside the three rows. These calls must be ignored, which the
        // unchanged entry count of 2 confirms.
        m.setRowSize(outside, 4);
    }
    EXPECT_EQ(m.entryCount(), 2);

    const SparseMatrix copy(m);
    // Emptying the row in the original must leave the two entries of the copy alone.
    m.setRowSize(1, 0);
    EXPECT_EQ(m.rowSizes[1], 0);
    EXPECT_EQ(m.row(1), nullptr);
    ASSERT_EQ(copy.rowSizes[1], 2);
    EXPECT_EQ(copy.row(1)[0].column, 2);
    EXPECT_EQ(copy.row(1)[0].value, 5.0f);

    SparseMatrix moved(std::move(m));
    EXPECT_EQ(moved.rows, 3);
    // Reading m after the move checks a promise of this class: the source is left with zero rows,
    // not in an unspecified state.
    EXPECT_EQ(m.rows, 0);
    moved.resize(0);
    EXPECT_EQ(moved.rows, 0);
}

// The symmetric form stands for the full matrix in both products, whatever the chunking and the
// thread count; a fixed chunk count gives the same bits at 1 and 8 threads.
TEST(SparseMatrixTest, SymmetricProductsEqualTheDenseProduct) {
    // Without dominance the diagonal may be small or negative; a product, unlike the conjugate
    // gradients below, does not need a positive definite matrix.
    const Dense a = randomSymmetric(60, 7, 0.2, false);
    const SparseMatrix m = symmetricForm(a);
    std::vector<float> values(60);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-1, 1);
    for (float& v : values) {
        v = uniform(random);
    }
    const FloatVector x = vectorOf(values);
    const std::vector<double> expected = denseProduct(a, values);

    const FloatVector serial = m.multiplySymmetric(x);
    // 61 chunks are more than the 60 rows, so the rows run out before the chunks do.
    for (int chunks : {1, 3, 8, 61}) {
        ProductBuffers buffers = buffersFor(chunks, 60);
        FloatVector one(60), eight(60);
        m.multiply(x, one, buffers, false, 1);
        // The same buffers serve both runs, so sums left over from the first must not leak into
        // the second.
        m.multiply(x, eight, buffers, false, 8);
        EXPECT_EQ(std::memcmp(one.data(), eight.data(), 60 * sizeof(float)), 0) << chunks;
        for (int i = 0; i < 60; ++i) {
            EXPECT_NEAR(one[i], expected[i], 1e-5) << chunks << " " << i;
            EXPECT_NEAR(serial[i], expected[i], 1e-5) << i;
        }
    }

    ProductBuffers none;
    // At 59 floats these buffers are one short of the 60 unknowns, which has to be refused just
    // like having no buffer at all.
    ProductBuffers shortBuffers = buffersFor(2, 59);
    FloatVector out(60);
    EXPECT_THROW(m.multiply(x, out, none, false, 1), std::invalid_argument);
    EXPECT_THROW(m.multiply(x, out, shortBuffers, false, 1), std::invalid_argument);
}

TEST(SparseMatrixTest, DcTermAddsTheMeanOfTheInput) {
    SparseMatrix m;
    m.resize(1);
    m.setRowSize(0, 1);
    m.row(0)[0] = {0, 1.5f};  // a = 3, stored halved
    ProductBuffers buffers = buffersFor(1, 1);
    FloatVector x = vectorOf({2.0f});
    FloatVector y(1);
    // With the term on, the mean of the input, here 2, is added to the product: 3 * 2 + 2 = 8.
    // Without it the result is 6.
    m.multiply(x, y, buffers, true, 1);
    EXPECT_EQ(y[0], (3.0f + 1.0f) * 2.0f);
    m.multiply(x, y, buffers, false, 1);
    EXPECT_EQ(y[0], 3.0f * 2.0f);

    // Three rows: every element gains the mean of the input.
    const Dense a = randomSymmetric(3, 5, 1.0, true);
    const SparseMatrix m3 = symmetricForm(a);
    ProductBuffers buffers3 = buffersFor(2, 3);
    const std::vector<float> values = {1, 2, 6};
    FloatVector out(3);
    m3.multiply(vectorOf(values), out, buffers3, true, 2);
    const std::vector<double> expected = denseProduct(a, values);
    // The mean of 1, 2 and 6 is 3, hence the constant added to each expected value.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(out[i], expected[i] + 3.0, 1e-5);
    }
}

TEST(SparseMatrixTest, ConjugateGradientsSolveARandomSpdSystem) {
    const int n = 80;
    const Dense a = randomSymmetric(n, 11, 0.08, true);
    const SparseMatrix m = symmetricForm(a);
    std::vector<double> rhs(n);
    FloatVector b(n);
    for (int i = 0; i < n; ++i) {
        b[i] = static_cast<float>(std::sin(0.37 * i) + 0.2);
        // The reference takes b after its rounding to float, so both solvers work on the same
        // system.
        rhs[static_cast<std::size_t>(i)] = b[i];
    }
    const std::vector<double> expected = denseSolve(a, rhs);

    std::vector<float> first;
    for (int threads : {1, 8}) {
        FloatVector x(n);
        ProductBuffers buffers = buffersFor(4, n);
        const int steps = SparseMatrix::solveConjugateGradient(m, b, 200, x, buffers, 1e-6f, false, threads);
        EXPECT_GT(steps, 0);
        // Staying under the limit of 200 shows that epsilon ended the run.
        EXPECT_LT(steps, 200);
        std::vector<float> solution(x.data(), x.data() + n);
        for (int i = 0; i < n; ++i) {
            // The tolerance grows with the expected value: 1e-4 around 0, 2e-4 around 1.
            EXPECT_NEAR(x[i], expected[static_cast<std::size_t>(i)], 1e-4 * (1 + std::fabs(expected[i])));
        }
        // The run on one thread is stored, and the run on eight is compared with it bit for bit.
        if (first.empty()) {
            first = solution;
        } else {
            EXPECT_EQ(std::memcmp(first.data(), solution.data(), first.size() * sizeof(float)), 0);
        }
    }

    // Past 50 steps the residual is recomputed from x; with epsilon 0 the limit ends the run.
    FloatVector x(n);
    ProductBuffers buffers = buffersFor(4, n);
    EXPECT_EQ(SparseMatrix::solveConjugateGradient(m, b, 60, x, buffers, 0.0f, false, 2), 60);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(x[i], expected[static_cast<std::size_t>(i)], 1e-4 * (1 + std::fabs(expected[i])));
    }
}

TEST(SparseMatrixTest, ConjugateGradientEarlyReturns) {
    const Dense a = randomSymmetric(10, 2, 0.3, true);
    const SparseMatrix m = symmetricForm(a);
    ProductBuffers buffers = buffersFor(2, 10);
    // b = A x0 + 0.001 everywhere, so the first residual has a norm of about 0.0032.
    std::vector<float> start(10, 0.0f);
    start[3] = 0.25f;
    const std::vector<double> product = denseProduct(a, start);
    FloatVector b(10);
    for (int i = 0; i < 10; ++i) {
        b[i] = static_cast<float>(product[static_cast<std::size_t>(i)] + 1e-3);
    }
    struct Case {
        int iterations;
        float epsilon;
        int steps;
    };
    // In the first case epsilon already exceeds the residual norm, in the second no iteration is
    // allowed, and in the third epsilon lies below the norm, so the single permitted step is
    // taken.
    for (const Case& c : {Case{50, 0.01f, 0}, Case{0, 0.001f, 0}, Case{1, 0.001f, 1}}) {
        FloatVector x = vectorOf(start);
        EXPECT_EQ(SparseMatrix::solveConjugateGradient(m, b, c.iterations, x, buffers, c.epsilon, false, 1),
                  c.steps);
        // When no step is taken, x must keep its exact bits, not just nearby values.
        const bool unchanged = std::memcmp(x.data(), start.data(), sizeof(float) * 10) == 0;
        EXPECT_EQ(unchanged, c.steps == 0) << c.iterations << " " << c.epsilon;
    }
}

// Rows 0 and 1 couple; relaxing class {1} before class {0} gives a different x than the forward
// order. A zero diagonal keeps x, an offset moves the rows' own entries but not the columns.
TEST(GaussSeidelTest, ClassOrderZeroDiagonalAndOffset) {
    SparseMatrix m;
    m.resize(4);  // row 3 stays empty and keeps its x
    // These rows hold the full diagonal first and then the couplings on either side, unlike the
    // symmetric form. With b below they read 2 * x0 + x1 = 4 and x0 + 4 * x1 = 8.
    const std::vector<std::vector<MatrixEntry>> rows = {
        {{0, 2.0f}, {1, 1.0f}}, {{1, 4.0f}, {0, 1.0f}}, {{2, 0.0f}, {0, 1.0f}}};
    for (int r = 0; r < 3; ++r) {
        m.setRowSize(r, static_cast<int>(rows[r].size()));
        std::memcpy(m.row(r), rows[r].data(), rows[r].size() * sizeof(MatrixEntry));
    }
    const std::vector<std::vector<int>> classes = {{0, 2}, {1}};
    // Three entries are enough, because the classes name rows 0 to 2 only.
    const float b[3] = {4, 8, 1};

    float forward[3] = {0, 0, 7};
    // The result counts the rows listed in the classes, including the one with the zero diagonal,
    // and not the four rows of the matrix.
    EXPECT_EQ(SparseMatrix::solveGaussSeidel(classes, m, b, forward, true, 2, 0), 3);
    EXPECT_EQ(forward[0], 2.0f);            // (4 - 0) / 2
    EXPECT_EQ(forward[1], (8 - 2) / 4.0f);  // uses the new x0
    EXPECT_EQ(forward[2], 7.0f);

    float backward[3] = {0, 0, 7};
    SparseMatrix::solveGaussSeidel(classes, m, b, backward, false, 2, 0);
    EXPECT_EQ(backward[1], 2.0f);            // (8 - 0) / 4, first
    EXPECT_EQ(backward[0], (4 - 2) / 2.0f);  // then row 0 with the new x1

    // Rows of a slice numbered from 0, its unknowns and right-hand sides from entry 1 on.
    SparseMatrix slice;
    // With offset 1, row 0 solves for x[1] and reads rhs[1], while its columns index x directly:
    // (9 - 1 * 3) / 2 = 3. The 100 in rhs[0] would show if the offset were not applied to the
    // right-hand side.
    slice.resize(1);
    slice.setRowSize(0, 2);
    slice.row(0)[0] = {1, 2.0f};
    slice.row(0)[1] = {0, 1.0f};
    float x[2] = {3, 0};
    const float rhs[2] = {100, 9};
    SparseMatrix::solveGaussSeidel({{0}}, slice, rhs, x, true, 1, 1);
    EXPECT_EQ(x[1], (9 - 3) / 2.0f);
    EXPECT_EQ(x[0], 3.0f);
}

// A banded system long enough that every loop of the solvers splits over threads: rows couple to
// their neighbours at distances 1 and 7 (odd, so even and odd rows form the colour classes).
// Conjugate gradients (with the constant-mode term and a residual recomputed at step 50) and
// forward and backward relaxation give the same bits at 1, 3 and 8 threads, pinned by a digest;
// on one thread also with a heard, called every heardRows rows, whose throw ends the sweep.
TEST(SparseMatrixTest, LongBandedSolvesAreReproducible) {
    const int n = 60000;
    SparseMatrix half, full;
    half.resize(n);
    full.resize(n);
    std::vector<std::vector<int>> classes(2);
    for (int i = 0; i < n; ++i) {
        // The diagonal runs from 4 to 5, while the other magnitudes in a row add up to at most 3,
        // so the matrix is positive definite and relaxation converges on it.
        const float diagonal = 4.0f + 0.25f * static_cast<float>(i % 5);
        std::vector<MatrixEntry> upper = {{i, diagonal / 2}}, both = {{i, diagonal}};
        for (int offset : {1, 7}) {
            const float v = offset == 1 ? -1.0f : -0.5f;
            if (i + offset < n) {
                upper.push_back({i + offset, v});
                both.push_back({i + offset, v});
            }
            if (i - offset >= 0) {
                both.push_back({i - offset, v});
            }
        }
        half.setRowSize(i, static_cast<int>(upper.size()));
        std::memcpy(half.row(i), upper.data(), upper.size() * sizeof(MatrixEntry));
        full.setRowSize(i, static_cast<int>(both.size()));
        std::memcpy(full.row(i), both.data(), both.size() * sizeof(MatrixEntry));
        classes[static_cast<std::size_t>(i % 2)].push_back(i);
    }
    // Even rows do not couple either, so two short classes cut from the front of the even one
    // relax to the same x: they run whole on one thread, the long classes split.
    classes.insert(classes.begin(), {std::vector<int>(classes[0].end() - 60, classes[0].end() - 30),
                                     std::vector<int>(classes[0].end() - 30, classes[0].end())});
    // The insertion moved the even rows to classes[2]. The 60 rows copied into the short classes
    // are its last ones, so cutting them off leaves each row in exactly one class.
    classes[2].resize(classes[2].size() - 60);
    FloatVector b(n);
    for (int i = 0; i < n; ++i) {
        b[i] = static_cast<float>(std::sin(0.013 * i) + 0.1 * std::cos(1.7 * i));
    }
    // Works on the bits of each float, so even 0 and -0 differ, and depends on their order. The
    // unsigned product wraps modulo 2^64. Passing h in lets one digest continue another.
    const auto digest = [](const float* v, std::size_t count, std::uint64_t h) {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, v + i, sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
        return h;
    };
    for (int threads : {1, 3, 8}) {
        FloatVector x(n);
        // The five buffers stay the same for each thread count, since another number would round
        // differently and miss the pinned digest.
        ProductBuffers buffers = buffersFor(5, n);
        EXPECT_EQ(SparseMatrix::solveConjugateGradient(half, b, 70, x, buffers, 0.0f, true, threads), 70);
        std::uint64_t h = digest(x.data(), static_cast<std::size_t>(n), 14695981039346656037ull);
        // Relaxation starts from the conjugate gradient result and the digest goes on from h, so
        // the one pinned number covers both solvers.
        std::vector<float> relaxed(x.data(), x.data() + n);
        for (bool forward : {true, false}) {
            EXPECT_EQ(
                SparseMatrix::solveGaussSeidel(classes, full, b.data(), relaxed.data(), forward, threads, 0),
                n);
        }
        EXPECT_EQ(digest(relaxed.data(), relaxed.size(), h), 659598167375907541ull) << threads << " threads";
        if (threads != 1) {
            continue;
        }
        int calls = 0;
        const std::function<void()> heard = [&calls] { ++calls; };
        std::vector<float> heardRelaxed(x.data(), x.data() + n);
        for (bool forward : {true, false}) {
            SparseMatrix::solveGaussSeidel(classes, full, b.data(), heardRelaxed.data(), forward, 1, 0,
                                           &heard);
        }
        // The same digest as without a callback shows that calling heard does not alter a single
        // bit.
        EXPECT_EQ(digest(heardRelaxed.data(), heardRelaxed.size(), h), 659598167375907541ull);
        EXPECT_EQ(calls, 2 * (n / heardRows));
        const std::function<void()> cancel = [&calls] {
            if (++calls == 2) {
                throw std::runtime_error("cancelled");
            }
        };
        // The counter starts again so that the second call of this sweep throws. A final count of
        // 2 then shows that no call followed the exception.
        calls = 0;
        EXPECT_THROW(
            SparseMatrix::solveGaussSeidel(classes, full, b.data(), heardRelaxed.data(), true, 1, 0, &cancel),
            std::runtime_error);
        EXPECT_EQ(calls, 2);
    }
}

}  // namespace
}  // namespace poisson6
