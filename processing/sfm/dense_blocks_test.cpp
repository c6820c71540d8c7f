/*
 * Checks the block operations against hand-computed tables and plain sums, and the containers
 * against expected offsets and pointers. The helpers build owning matrices and vectors, the
 * operations write through their pointers, and the contents are then compared. Printed messages
 * are part of the contract, so standard output is captured around the calls that should print or
 * stay silent. Random inputs come from fixed seeds, which makes a failure repeatable with the same
 * standard library.
 */
#include "processing/sfm/dense_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace SFM {
namespace {

// Values go in row by row and must not outnumber rows * cols. Returning the matrix by value keeps
// data valid, as a moved vector hands over its buffer and a copy re-points itself.
DenseMatrix matrixOf(std::uint64_t rows, std::uint64_t cols, const std::vector<double>& values) {
    DenseMatrix m;
    m.resize(rows, cols);
    for (std::size_t i = 0; i < values.size(); ++i)
        m.data[i] = values[i];
    return m;
}

DenseVector vectorOf(const std::vector<double>& values) {
    DenseVector v;
    v.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        v.data[i] = values[i];
    return v;
}

// Reads through data and not storage, so it would serve a view as well. A 0x0 matrix gives an
// empty vector.
std::vector<double> valuesOf(const DenseMatrix& m) {
    return std::vector<double>(m.data, m.data + m.rows * m.cols);
}

// Draws in row-major order from the caller's generator, so the order of the calls decides which
// numbers each matrix gets.
DenseMatrix randomMatrix(std::mt19937& rng, std::uint64_t rows, std::uint64_t cols) {
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    DenseMatrix m;
    m.resize(rows, cols);
    for (double& v : m.storage)
        v = value(rng);
    return m;
}

TEST(DenseBlocks, MatrixInvertTable) {
    struct Case {
        const char* name;
        std::uint64_t rows, cols;
        std::vector<double> in;
        // For the failing cases this equals the input, which checks that a refused matrix is left
        // as it was.
        std::vector<double> out;  // expected contents afterwards
        bool ok;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"empty", 0, 0, {}, {}, true, ""},
        {"zero 1x1", 1, 1, {0.0}, {0.0}, false, "matrix_invert: singular matrix\n"},
        {"1x1", 1, 1, {4.0}, {0.25}, true, ""},
        {"determinant exactly 0",
         2,
         2,
         {1, 2, 2, 4},
         {1, 2, 2, 4},
         false,
         "matrix_invert: singular matrix\n"},
        {"diagonal 2x2", 2, 2, {2, 0, 0, 4}, {0.5, 0, 0, 0.25}, true, ""},
        {"2x2", 2, 2, {1, 2, 3, 4}, {-2, 1, 1.5, -0.5}, true, ""},
        {"singular 3x3",
         3,
         3,
         {1, 2, 3, 2, 4, 6, 0, 1, 1},
         {1, 2, 3, 2, 4, 6, 0, 1, 1},
         false,
         "matrix_invert: singular matrix\n"},
        {"not square",
         2,
         3,
         {1, 2, 3, 4, 5, 6},
         {1, 2, 3, 4, 5, 6},
         false,
         "matrix_invert: wrong dimensions\n"},
        {"5x5", 5, 5, std::vector<double>(25, 1.0), std::vector<double>(25, 1.0), false,
         "matrix_invert: wrong dimensions\n"},
    };
    for (const Case& c : cases) {
        DenseMatrix A = matrixOf(c.rows, c.cols, c.in);
        // Capture begins after the matrix is built and must be ended by GetCapturedStdout before
        // the next one starts, so each case sees only its own output.
        testing::internal::CaptureStdout();
        const bool ok = matrix_invert(A);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
        // Exact comparison works because the chosen inverses are representable: for {1, 2, 3, 4}
        // the determinant is -2 and its reciprocal -0.5. The diagonal case yields -0.0 off the
        // diagonal, which compares equal to 0.
        EXPECT_EQ(valuesOf(A), c.out) << c.name;
    }

    // A 1x1 NaN is not exactly 0: it becomes NaN without a message.
    DenseMatrix nan = matrixOf(1, 1, {std::nan("")});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(matrix_invert(nan));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // NaN is not equal even to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(nan.data[0]));
}

TEST(DenseBlocks, MatrixInvertThreeAndFourGiveTheInverse) {
    std::mt19937 rng(5);
    for (std::uint64_t n : {3u, 4u}) {
        const DenseMatrix A = randomMatrix(rng, n, n);
        // The copy owns its storage, so inverting it in place leaves A intact for the product
        // below.
        DenseMatrix inverse = A;
        ASSERT_TRUE(matrix_invert(inverse));
        DenseMatrix product;
        product.resize(n, n);
        // matrix_mul_ABt transposes its second factor, so the inverse is transposed beforehand:
        // A·(A⁻ᵀ)ᵀ is A·A⁻¹, which should be the identity.
        DenseMatrix inverseT;
        inverseT.resize(n, n);
        for (std::uint64_t i = 0; i < n; ++i)
            for (std::uint64_t j = 0; j < n; ++j)
                inverseT(i, j) = inverse(j, i);
        matrix_mul_ABt(A, inverseT, product);
        for (std::uint64_t i = 0; i < n; ++i)
            for (std::uint64_t j = 0; j < n; ++j)
                EXPECT_NEAR(product(i, j), i == j ? 1.0 : 0.0, 1e-12) << n;
    }
}

TEST(DenseBlocks, ScaledDiagonalProduct) {
    const DenseMatrix A = matrixOf(2, 2, {1, 2, 3, 4});
    DenseMatrix C;
    C.resize(2, 2);
    // A may serve as both factors because it is only read. C starts at 0 from resize, so it ends
    // up holding just the scaled product: 1 + 4 = 5 and 9 + 16 = 25 on the diagonal, 3 + 8 = 11
    // off it.
    matrix_add_ABt(A, A, C, 2.0);
    // Diagonal products 5 and 25 are doubled, the off-diagonal 11 is not.
    EXPECT_EQ(valuesOf(C), (std::vector<double>{10, 11, 11, 50}));
}

// Every product against the plain sums, over the shared dimensions with fast paths (2, 3)
// and the general loop with and without a remainder.
TEST(DenseBlocks, ProductsMatchPlainSums) {
    std::mt19937 rng(11);
    // In the unrolled loop, 1 runs only the tail, 4 makes one full pass, 5 adds a tail of one
    // term, and 9 makes two passes and a tail. Sizes 2 and 3 are each short for some of the
    // products and general for the others.
    for (std::uint64_t k : {1u, 2u, 3u, 4u, 5u, 9u}) {
        const DenseMatrix A = randomMatrix(rng, 3, k);
        const DenseMatrix B = randomMatrix(rng, 2, k);
        // A non-zero start tells the modes apart: mul must overwrite it, while add and sub must
        // build on it.
        const DenseMatrix start = randomMatrix(rng, 3, 2);
        const double s = 1.5;
        // Each is a deep copy, so the four results cannot disturb one another or start.
        DenseMatrix mul = start, add = start, addScaled = start, sub = start;
        matrix_mul_ABt(A, B, mul);
        matrix_add_ABt(A, B, add);
        matrix_add_ABt(A, B, addScaled, s);
        matrix_sub_ABt(A, B, sub);
        for (std::uint64_t i = 0; i < 3; ++i) {
            for (std::uint64_t j = 0; j < 2; ++j) {
                double p = 0.0;
                for (std::uint64_t q = 0; q < k; ++q)
                    p += A(i, q) * B(j, q);
                EXPECT_NEAR(mul(i, j), p, 1e-14) << k;
                EXPECT_NEAR(add(i, j), start(i, j) + p, 1e-14) << k;
                // In this 3x2 result only (0, 0) and (1, 1) are scaled; row 2 has no diagonal
                // entry.
                EXPECT_NEAR(addScaled(i, j), start(i, j) + (i == j ? s * p : p), 1e-14) << k;
                EXPECT_NEAR(sub(i, j), start(i, j) - p, 1e-14) << k;
            }
        }

        // Reuses the first row of A as b, since it already has the k entries that A's columns call
        // for.
        const DenseVector b = vectorOf(std::vector<double>(A.storage.begin(), A.storage.begin() + k));
        const DenseVector y0 = vectorOf({0.5, -1.0, 2.0});
        DenseVector mulV = y0, addV = y0, subV = y0;
        vector_mul_Ab(A, b, mulV);
        vector_add_Ab(A, b, addV);
        vector_sub_Ab(A, b, subV);
        for (std::uint64_t i = 0; i < 3; ++i) {
            double p = 0.0;
            for (std::uint64_t q = 0; q < k; ++q)
                p += A(i, q) * b[q];
            EXPECT_NEAR(mulV[i], p, 1e-14) << k;
            EXPECT_NEAR(addV[i], y0[i] + p, 1e-14) << k;
            EXPECT_NEAR(subV[i], y0[i] - p, 1e-14) << k;
        }
        // The transposed product swaps the lengths: the output has k entries, and y0, with one
        // entry per row of A, is the input.
        DenseVector subT = vectorOf(std::vector<double>(k, 1.0));
        vector_sub_Atb(A, y0, subT);
        for (std::uint64_t q = 0; q < k; ++q)
            EXPECT_NEAR(subT[q], 1.0 - (A(0, q) * y0[0] + A(1, q) * y0[1] + A(2, q) * y0[2]), 1e-14) << k;
    }

    DenseVector x = vectorOf({1, -2, 4});
    // Input and output are the same vector here, to check scaling in place.
    vector_scale(x, 0.5, x);
    EXPECT_EQ(x.storage, (std::vector<double>{0.5, -1, 2}));
    EXPECT_EQ(vector_dot(vectorOf({1, 2, 3}), vectorOf({4, 5, 6})), 32.0);
    EXPECT_EQ(vector_norm2(vectorOf({3, 4})), 25.0);
}

// A shape mismatch prints the operation's line and leaves the output as it was.
TEST(DenseBlocks, WrongDimensionsTable) {
    const DenseMatrix A32 = matrixOf(3, 2, {1, 2, 3, 4, 5, 6});
    const DenseMatrix B22 = matrixOf(2, 2, {1, 0, 0, 1});
    const DenseMatrix B23 = matrixOf(2, 3, {1, 0, 0, 0, 1, 0});
    // Outputs are filled with 7 so that a stray write would show in the checks after the loop.
    DenseMatrix C32 = matrixOf(3, 2, {7, 7, 7, 7, 7, 7});
    DenseMatrix C22 = matrixOf(2, 2, {7, 7, 7, 7});
    DenseVector v2 = vectorOf({7, 7});
    DenseVector v3 = vectorOf({7, 7, 7});
    struct Case {
        std::string printed;
        std::function<void()> call;
    };
    // The lambdas capture by reference, so the cases share the same outputs. The first product
    // differs in inner dimension, 2 against 3; the next ones agree there but would need a 3x2
    // result. B22 times A32 transposed would need 2x3.
    const std::vector<Case> cases = {
        {"matrix_mul_ABt: wrong dimensions", [&] { matrix_mul_ABt(A32, B23, C32); }},
        {"matrix_mul_ABt: wrong dimensions", [&] { matrix_mul_ABt(A32, B22, C22); }},
        {"matrix_add_ABt: wrong dimensions", [&] { matrix_add_ABt(A32, B22, C22); }},
        {"matrix_add_ABt: wrong dimensions", [&] { matrix_add_ABt(A32, B22, C22, 2.0); }},
        {"matrix_sub_ABt: wrong dimensions", [&] { matrix_sub_ABt(B22, A32, C22); }},
        {"vector_mul_Ab: wrong dimensions", [&] { vector_mul_Ab(A32, v3, v3); }},
        {"vector_add_Ab: wrong dimensions", [&] { vector_add_Ab(A32, v2, v2); }},
        {"vector_sub_Ab: wrong dimensions", [&] { vector_sub_Ab(A32, v3, v2); }},
        // Aᵀ·b of a 3 x 2 A needs b of 3 and y of 2.
        {"vector_sub_Atb: wrong dimensions", [&] { vector_sub_Atb(A32, v2, v2); }},
        {"vector_sub_Atb: wrong dimensions", [&] { vector_sub_Atb(A32, v3, v3); }},
        {"vector_scale: wrong dimensions", [&] { vector_scale(v2, 2.0, v3); }},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        c.call();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed + "\n");
    }
    // A single check after the loop covers every case, as none of them may change an output.
    EXPECT_EQ(valuesOf(C32), std::vector<double>(6, 7.0));
    EXPECT_EQ(valuesOf(C22), std::vector<double>(4, 7.0));
    EXPECT_EQ(v2.storage, std::vector<double>(2, 7.0));
    EXPECT_EQ(v3.storage, std::vector<double>(3, 7.0));

    // Tested apart from the table because its return value matters too.
    testing::internal::CaptureStdout();
    const double dot = vector_dot(v2, v3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vector_dot: wrong dimensions\n");
    EXPECT_EQ(dot, 0.0);

    // The matching shape of vector_sub_Atb is accepted; agreeing zero sizes are silent.
    testing::internal::CaptureStdout();
    vector_sub_Atb(A32, v3, v2);
    // Default headers are 0x0 or of length 0 with null data. Their shapes agree, so the calls are
    // accepted and the loops run zero times without touching the pointers.
    DenseMatrix empty;
    DenseVector none;
    matrix_mul_ABt(empty, empty, empty);
    vector_add_Ab(empty, none, none);
    EXPECT_EQ(vector_dot(none, none), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The columns of A32 sum to 9 and 12; times the 7s in v3 that is 63 and 84, taken from the 7s
    // in v2.
    EXPECT_EQ(v2.storage, (std::vector<double>{7 - 63, 7 - 84}));
}

TEST(DenseBlocks, BlockVectorSegments) {
    BlockVector v;
    v.setBlocks({3, 0, 2});
    EXPECT_EQ(v.offsets, (std::vector<std::uint64_t>{0, 3, 3, 5}));
    EXPECT_EQ(v.count, 5u);
    EXPECT_EQ(v.segment(2).count, 2u);
    // Block 2 starts after the three values of block 0, as the empty block 1 takes no room.
    EXPECT_EQ(v.segment(2).data, v.data() + 3);
    EXPECT_EQ(v.segment(1).count, 0u);

    // A trailing empty block starts at the end of the storage and has no pointer.
    BlockVector trailing;
    trailing.setBlocks({2, 0});
    EXPECT_EQ(trailing.segment(1).data, nullptr);
    EXPECT_NE(trailing.segment(0).data, nullptr);

    // A copy owns its own values, as a thread's private accumulator must.
    BlockVector copy = v;
    // BlockVector stores no pointer, only vectors, and segment() derives the address on each call.
    // The default copy is therefore independent.
    copy.segment(0)[0] = 1.0;
    EXPECT_EQ(v.segment(0)[0], 0.0);
}

TEST(DenseBlocks, BlockRowMatrixLayout) {
    BlockRowMatrix J;
    J.setBlocks(2, {3, 1});
    EXPECT_EQ(J.total, 4u);
    // The first block is 3x2 and fills 6 values, so the second starts at 6. The total of 4 counts
    // rows, not values.
    EXPECT_EQ(J.blockOffsets, (std::vector<std::uint64_t>{0, 6}));
    const DenseMatrix second = J.block(1);
    EXPECT_EQ(second.rows, 1u);
    EXPECT_EQ(second.cols, 2u);
    EXPECT_EQ(second.data, J.data() + 6);
}

TEST(DenseBlocks, SparsePatternAndBlocks) {
    // Row block sizes 2, 1; column block sizes 1, 3, 2; blocks (0, 1), (0, 2), (1, 0) present.
    const std::vector<std::uint8_t> mask = {0, 1, 1, 1, 0, 0};
    SparseBlockMatrix S;
    S.setPattern({2, 1}, {1, 3, 2}, mask.data());
    EXPECT_EQ(S.rowPtr, (std::vector<std::uint64_t>{0, 2, 3}));
    EXPECT_EQ(S.columnIndices, (std::vector<std::uint64_t>{1, 2, 0}));
    // Row 0 stores a 2x3 block at 0 and a 2x2 block at 6; row 1 stores a 1x1 block at 10, which
    // makes 11 values.
    EXPECT_EQ(S.valueOffsets, (std::vector<std::uint64_t>{0, 6, 10}));
    EXPECT_EQ(S.values.size(), 11u);

    const DenseMatrix b02 = S.block(0, 2);
    EXPECT_EQ(b02.rows, 2u);
    EXPECT_EQ(b02.cols, 2u);
    EXPECT_EQ(b02.data, S.values.data() + 6);
    EXPECT_EQ(S.block(1, 0).data, S.values.data() + 10);

    // An absent block still reports its 1x2 shape, so a caller must test the pointer before using
    // it.
    const DenseMatrix absent = S.block(1, 2);
    EXPECT_EQ(absent.rows, 1u);
    EXPECT_EQ(absent.cols, 2u);
    EXPECT_EQ(absent.data, nullptr);
    EXPECT_EQ(S.block(0, 0).data, nullptr);

    // Writes through the view into S.values at 6 + 1 * 2 + 1 = 9. The copy has to come after this
    // write and before setZero to show that the two matrices hold separate values.
    b02(1, 1) = 3.0;
    SparseBlockMatrix copy = S;
    S.setZero();
    EXPECT_EQ(copy.block(0, 2)(1, 1), 3.0);
    EXPECT_EQ(S.block(0, 2)(1, 1), 0.0);
}

}  // namespace
}  // namespace SFM
