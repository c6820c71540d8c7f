#include "numerics/sparse_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "numerics/dense_solvers.h"

namespace {

using Entries = std::vector<std::pair<std::int64_t, double>>;  // (column, value) in stored order

Entries rowOf(const SparseMatrix& m, std::uint64_t r) {
    Entries out;
    const SparseRow& row = m.row(r);
    for (std::uint64_t e = 0; e < row.count; ++e) {
        out.emplace_back(row.entries[e].column, row.entries[e].value);
    }
    return out;
}

std::vector<double> toDense(const SparseMatrix& m) {
    std::vector<double> d(m.rowCount() * m.columnCount(), 0.0);
    for (std::uint64_t r = 0; r < m.rowCount(); ++r) {
        for (const auto& [c, v] : rowOf(m, r)) {
            d[r * m.columnCount() + c] += v;
        }
    }
    return d;
}

// A random sparse rows x cols matrix with entries in random order within rows.
SparseMatrix randomSparse(std::mt19937& rng, int rows, int cols, double density) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    SparseMatrix m(rows, cols);
    for (int r = 0; r < rows; ++r) {
        std::vector<SparseEntry> entries;
        for (int c = 0; c < cols; ++c) {
            if (unit(rng) < density) {
                entries.push_back(SparseEntry{value(rng), c});
            }
        }
        std::shuffle(entries.begin(), entries.end(), rng);
        EXPECT_TRUE(m.setRow(r, entries.data(), entries.size()));
    }
    return m;
}

// A random symmetric positive definite n x n matrix, sparse, built as
// B^T B + I, stored with both triangles in shuffled order.
SparseMatrix randomSpd(std::mt19937& rng, int n) {
    SparseMatrix b = randomSparse(rng, n, n, 0.15);
    SparseMatrix bt;
    b.transpose(bt);
    SparseMatrix s;
    EXPECT_TRUE(bt.multiply(b, s));
    for (int i = 0; i < n; ++i) {
        s.add(i, i, 1.0);
    }
    return s;
}

// Keeps only the entries with column >= row.
SparseMatrix upperPart(const SparseMatrix& m, bool keepUpper) {
    SparseMatrix u(m.rowCount(), m.columnCount());
    for (std::uint64_t r = 0; r < m.rowCount(); ++r) {
        std::vector<SparseEntry> kept;
        const SparseRow& row = m.row(r);
        for (std::uint64_t e = 0; e < row.count; ++e) {
            const bool upper = static_cast<std::uint64_t>(row.entries[e].column) >= r;
            if (upper == keepUpper) {
                kept.push_back(row.entries[e]);
            }
        }
        EXPECT_TRUE(u.setRow(r, kept.data(), kept.size()));
    }
    return u;
}

std::string serialise(const SparseMatrix& m) {
    std::ostringstream out(std::ios::binary);
    EXPECT_TRUE(m.write(out));
    return out.str();
}

TEST(SparseMatrixTest, AddSumsIntoOneEntryAndIgnoresZeroAndOutOfRange) {
    SparseMatrix m(2, 3);
    m.add(0, 2, 1.5);
    m.add(0, 0, -1.0);
    m.add(0, 2, 2.0);
    EXPECT_EQ(rowOf(m, 0), (Entries{{2, 3.5}, {0, -1.0}}));

    const std::string before = serialise(m);
    m.add(0, 2, 0.0);  // existing entry
    m.add(1, 1, 0.0);  // no entry
    for (auto [r, c] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 3}}) {
        m.add(r, c, 1.0);
    }
    EXPECT_EQ(serialise(m), before);

    // An existing entry may still sum to zero; it stays.
    m.add(0, 0, 1.0);
    EXPECT_EQ(rowOf(m, 0), (Entries{{2, 3.5}, {0, 0.0}}));
    EXPECT_EQ(m.nonZeroCount(), 2u);
}

TEST(SparseMatrixTest, SetRowStoresAsGivenAndRefusesBadIndices) {
    SparseMatrix m(2, 3);
    const SparseEntry given[] = {{1.0, 2}, {0.0, 0}, {4.0, 2}};
    ASSERT_TRUE(m.setRow(1, given, 3));
    EXPECT_EQ(rowOf(m, 1), (Entries{{2, 1.0}, {0, 0.0}, {2, 4.0}}));

    const SparseEntry badColumn[] = {{1.0, 0}, {1.0, 3}};
    const SparseEntry negativeColumn[] = {{1.0, -1}};
    EXPECT_FALSE(m.setRow(2, given, 1));
    EXPECT_FALSE(m.setRow(1, badColumn, 2));
    EXPECT_FALSE(m.setRow(1, negativeColumn, 1));
    EXPECT_EQ(rowOf(m, 1), (Entries{{2, 1.0}, {0, 0.0}, {2, 4.0}}));

    m.clearRows();
    EXPECT_EQ(m.rowCount(), 2u);
    EXPECT_EQ(m.nonZeroCount(), 0u);
    m.clear();
    EXPECT_EQ(m.rowCount(), 0u);
    EXPECT_EQ(m.columnCount(), 0u);
}

TEST(SparseMatrixTest, WriteReadRoundTripKeepsSizesRowsAndOrder) {
    SparseMatrix m(4, 5);
    const SparseEntry row0[] = {{3.25, 4}, {-1e-300, 0}, {7.0, 2}};
    const SparseEntry row2[] = {{0.1, 1}, {0.2, 1}};
    ASSERT_TRUE(m.setRow(0, row0, 3));
    ASSERT_TRUE(m.setRow(2, row2, 2));
    const std::string bytes = serialise(m);
    // 8 header bytes, 4 per row, 12 per entry.
    EXPECT_EQ(bytes.size(), 8u + 4 * 4 + 5 * 12);
    EXPECT_EQ(bytes.substr(0, 12), std::string("\x04\0\0\0\x05\0\0\0\x03\0\0\0", 12));

    SparseMatrix back(1, 1);
    back.add(0, 0, 9.0);
    std::istringstream in(bytes, std::ios::binary);
    ASSERT_TRUE(back.read(in));
    EXPECT_EQ(back.rowCount(), 4u);
    EXPECT_EQ(back.columnCount(), 5u);
    for (std::uint64_t r = 0; r < 4; ++r) {
        EXPECT_EQ(rowOf(back, r), rowOf(m, r)) << "row " << r;
    }
    EXPECT_EQ(serialise(back), bytes);
}

TEST(SparseMatrixTest, ReadRefusesBadStreamsAndKeepsTheMatrix) {
    SparseMatrix source(2, 3);
    const SparseEntry row[] = {{1.0, 2}, {2.0, 0}};
    ASSERT_TRUE(source.setRow(1, row, 2));
    const std::string good = serialise(source);  // rows at 8, row 1 count at 12, entries from 16

    auto patched = [&](std::size_t offset, std::int32_t v) {
        std::string s = good;
        std::memcpy(&s[offset], &v, 4);
        return s;
    };
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"short header", good.substr(0, 6)},
        {"truncated inside an entry", good.substr(0, good.size() - 3)},
        {"missing row", good.substr(0, 12)},
        {"negative rows", patched(0, -1)},
        {"negative columns", patched(4, -2)},
        {"negative count", patched(8, -1)},
        {"huge count", patched(12, 0x7fffffff)},
        {"huge row count", patched(0, 0x7fffffff)},
        {"column at the column count", patched(16, 3)},
        {"negative column", patched(28, -1)},
    };
    for (const auto& c : cases) {
        SparseMatrix m(1, 1);
        m.add(0, 0, 5.0);
        std::istringstream in(c.bytes, std::ios::binary);
        EXPECT_FALSE(m.read(in)) << c.what;
        EXPECT_EQ(m.rowCount(), 1u) << c.what;
        EXPECT_EQ(rowOf(m, 0), (Entries{{0, 5.0}})) << c.what;
    }
}

TEST(SparseMatrixTest, TransposeSortsRowsBySourceRow) {
    std::mt19937 rng(3);
    SparseMatrix a = randomSparse(rng, 7, 5, 0.5);
    SparseMatrix t;
    a.transpose(t);
    ASSERT_EQ(t.rowCount(), 5u);
    ASSERT_EQ(t.columnCount(), 7u);
    const std::vector<double> da = toDense(a), dt = toDense(t);
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(dt[c * 7 + r], da[r * 5 + c]);
        }
    }
    for (std::uint64_t r = 0; r < t.rowCount(); ++r) {
        const Entries e = rowOf(t, r);
        EXPECT_TRUE(std::is_sorted(e.begin(), e.end()));
    }
    a.transpose(a);  // in place
    EXPECT_EQ(toDense(a), dt);
}

TEST(SparseMatrixTest, ProductsMatchDenseArithmetic) {
    std::mt19937 rng(11);
    SparseMatrix a = randomSparse(rng, 9, 4, 0.4);
    SparseMatrix b = randomSparse(rng, 4, 6, 0.5);
    SparseMatrix ab;
    ASSERT_TRUE(a.multiply(b, ab));
    ASSERT_EQ(ab.rowCount(), 9u);
    ASSERT_EQ(ab.columnCount(), 6u);
    const std::vector<double> da = toDense(a), db = toDense(b), dab = toDense(ab);
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 6; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k) {
                s += da[i * 4 + k] * db[k * 6 + j];
            }
            EXPECT_NEAR(dab[i * 6 + j], s, 1e-12);
        }
    }
    for (std::uint64_t r = 0; r < ab.rowCount(); ++r) {
        std::vector<std::int64_t> cols;
        for (const auto& e : rowOf(ab, r)) {
            cols.push_back(e.first);
        }
        std::sort(cols.begin(), cols.end());
        EXPECT_EQ(std::adjacent_find(cols.begin(), cols.end()), cols.end()) << "one entry per column";
    }

    std::vector<double> x = {1.0, -2.0, 0.5, 3.0};
    std::vector<double> y;
    ASSERT_TRUE(a.multiplyVector(x, y));
    ASSERT_EQ(y.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        double s = 0.0;
        for (int k = 0; k < 4; ++k) {
            s += da[i * 4 + k] * x[k];
        }
        EXPECT_NEAR(y[i], s, 1e-12);
    }

    // Symmetric product from the upper triangle of an SPD matrix.
    SparseMatrix s = randomSpd(rng, 6);
    const std::vector<double> ds = toDense(s);
    SparseMatrix upper = upperPart(s, true);
    std::vector<double> v = {0.5, 1.0, -1.0, 2.0, 0.0, 3.0};
    ASSERT_TRUE(upper.multiplySymmetric(v, y));
    ASSERT_TRUE(s.multiplySymmetric(v, x));  // lower entries skipped: same result
    for (int i = 0; i < 6; ++i) {
        double ref = 0.0;
        for (int k = 0; k < 6; ++k) {
            ref += ds[i * 6 + k] * v[k];
        }
        EXPECT_NEAR(y[i], ref, 1e-12);
        EXPECT_NEAR(x[i], ref, 1e-12);
    }
}

TEST(SparseMatrixTest, ProductsRefuseNonConformingOperands) {
    SparseMatrix a(3, 4), b(5, 2), out(1, 1);
    a.add(0, 3, 1.0);
    b.add(4, 1, 1.0);
    EXPECT_FALSE(a.multiply(b, out));
    EXPECT_EQ(out.rowCount(), 1u);

    // Wider than this matrix has rows: the product must still be 3 x 9.
    SparseMatrix wide(4, 9);
    wide.add(3, 8, 2.0);
    ASSERT_TRUE(a.multiply(wide, out));
    EXPECT_EQ(out.rowCount(), 3u);
    EXPECT_EQ(out.columnCount(), 9u);
    EXPECT_EQ(rowOf(out, 0), (Entries{{8, 2.0}}));

    std::vector<double> shortX(3, 1.0), y = {7.0};
    EXPECT_FALSE(a.multiplyVector(shortX, y));
    EXPECT_FALSE(a.multiplySymmetric(std::vector<double>(4, 1.0), y));  // not square
    EXPECT_EQ(y, std::vector<double>{7.0});
}

TEST(SparseMatrixTest, SolveAgreesWithDenseSolveOnRandomSpdSystems) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (int n : {1, 5, 40, 120}) {
        for (bool supernodal : {false, true}) {
            SparseMatrix s = randomSpd(rng, n);
            std::vector<double> b(n);
            for (double& v : b) {
                v = value(rng);
            }
            std::vector<double> dense = toDense(s), denseB = b, ref(n);
            ASSERT_TRUE(choleskySolve(dense.data(), denseB.data(), ref.data(), n));

            std::vector<double> x(n, 0.0);
            ASSERT_TRUE(s.solve(x, b, supernodal)) << "n " << n;
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(x[i], ref[i], 1e-9 * (1.0 + std::abs(ref[i]))) << "n " << n << " i " << i;
            }

            // Upper triangle alone, its rows sorted the other way round.
            SparseMatrix upper = upperPart(s, true);
            std::vector<double> xu(n, 0.0);
            ASSERT_TRUE(upper.solve(xu, b, supernodal));
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(xu[i], x[i], 1e-12 * (1.0 + std::abs(x[i])));
            }
        }
    }
}

TEST(SparseMatrixTest, SimplicialSolveAcceptsNegativeDefiniteAndIndefiniteSystems) {
    // -S is negative definite (S = BtB + I); 3I - S is indefinite where S's spectrum reaches past
    // 3, as for n = 60. The simplicial LDLt factorisation takes both; only a zero pivot stops it.
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (double shift : {0.0, 3.0}) {
        for (int n : {5, 60}) {
            SparseMatrix s = randomSpd(rng, n);
            SparseMatrix m(n, n);
            for (int r = 0; r < n; ++r) {
                const SparseRow& row = s.row(r);
                for (std::uint64_t e = 0; e < row.count; ++e) {
                    m.add(r, static_cast<int>(row.entries[e].column), -row.entries[e].value);
                }
                m.add(r, r, shift);
            }
            std::vector<double> b(n);
            for (double& v : b) {
                v = value(rng);
            }
            std::vector<double> dense = toDense(m), ref(n);
            ASSERT_TRUE(gaussianEliminationSolve(dense.data(), b.data(), ref.data(), n));
            std::vector<double> x(n, 0.0);
            ASSERT_TRUE(m.solve(x, b, false)) << "shift " << shift << " n " << n;
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(x[i], ref[i], 1e-8 * (1.0 + std::abs(ref[i]))) << "shift " << shift << " i " << i;
            }
        }
    }
}

TEST(SparseMatrixTest, SolveSumsRepeatedColumnsOfARow) {
    // [[4, 1], [1, 3]] with the diagonal of row 0 given in two pieces.
    SparseMatrix s(2, 2);
    const SparseEntry row0[] = {{1.0, 1}, {2.5, 0}, {1.5, 0}};
    const SparseEntry row1[] = {{3.0, 1}};
    ASSERT_TRUE(s.setRow(0, row0, 3));
    ASSERT_TRUE(s.setRow(1, row1, 1));
    std::vector<double> x(2), b = {1.0, 2.0};
    ASSERT_TRUE(s.solve(x, b, false));
    EXPECT_NEAR(x[0], 1.0 / 11.0, 1e-15);
    EXPECT_NEAR(x[1], 7.0 / 11.0, 1e-15);
}

TEST(SparseMatrixTest, SolveRefusesAndLeavesXUntouched) {
    std::mt19937 rng(5);
    SparseMatrix spd = randomSpd(rng, 6);
    SparseMatrix lowerOnly = upperPart(spd, false);  // strictly below the diagonal
    SparseMatrix singular(2, 2);
    singular.add(0, 0, 1.0);
    singular.add(0, 1, 1.0);
    singular.add(1, 1, 1.0);
    SparseMatrix notSquare(3, 2);
    notSquare.add(0, 0, 1.0);

    const struct {
        const char* what;
        const SparseMatrix* m;
    } cases[] = {{"lower only", &lowerOnly}, {"singular", &singular}, {"not square", &notSquare}};
    for (const auto& c : cases) {
        const std::size_t n = c.m->rowCount();
        std::vector<double> x(n, 42.0), b(n, 1.0);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(c.m->solve(x, b, false)) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        EXPECT_EQ(x, std::vector<double>(n, 42.0)) << c.what;
    }
    // b shorter than the system.
    std::vector<double> x(6, 42.0), b(5, 1.0);
    EXPECT_FALSE(spd.solve(x, b, false));
    EXPECT_EQ(x, std::vector<double>(6, 42.0));
}

}  // namespace
