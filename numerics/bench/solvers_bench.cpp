// 6x6 Cholesky solve: ours against Eigen's LLT. Every variant starts from the
// same matrix and right-hand side and copies them per call, since ours factors
// in place.
#include <benchmark/benchmark.h>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <cstring>

#include "numerics/dense_solvers.h"

namespace {

constexpr int kN = 6;

struct System {
    double A[kN * kN];
    double b[kN];
};

// A well-conditioned SPD matrix: M^T M + n I for a fixed M.
System makeSystem() {
    System s{};
    double M[kN * kN];
    for (int i = 0; i < kN * kN; ++i)
        M[i] = ((i * 37 + 11) % 17) / 8.0 - 1.0;
    for (int i = 0; i < kN; ++i) {
        for (int j = 0; j < kN; ++j) {
            double sum = i == j ? kN : 0.0;
            for (int k = 0; k < kN; ++k)
                sum += M[k * kN + i] * M[k * kN + j];
            s.A[i * kN + j] = sum;
        }
        s.b[i] = 1.0 + i;
    }
    return s;
}

const System kSystem = makeSystem();

void BM_Cholesky6_Lumakorde(benchmark::State& state) {
    double A[kN * kN], b[kN], x[kN];
    for (auto _ : state) {
        std::memcpy(A, kSystem.A, sizeof A);
        std::memcpy(b, kSystem.b, sizeof b);
        benchmark::DoNotOptimize(choleskySolve(A, b, x, kN));
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_Cholesky6_Lumakorde);

void BM_Cholesky6_EigenFixed(benchmark::State& state) {
    using Matrix6 = Eigen::Matrix<double, kN, kN, Eigen::RowMajor>;
    using Vector6 = Eigen::Matrix<double, kN, 1>;
    Matrix6 A;
    Vector6 b, x;
    for (auto _ : state) {
        A = Eigen::Map<const Matrix6>(kSystem.A);
        b = Eigen::Map<const Vector6>(kSystem.b);
        x = A.llt().solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_Cholesky6_EigenFixed);

void BM_Cholesky6_EigenDynamic(benchmark::State& state) {
    using MatrixRm = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    MatrixRm A(kN, kN);
    Eigen::VectorXd b(kN), x(kN);
    Eigen::LLT<MatrixRm> llt(kN);
    for (auto _ : state) {
        A = Eigen::Map<const MatrixRm>(kSystem.A, kN, kN);
        b = Eigen::Map<const Eigen::VectorXd>(kSystem.b, kN);
        llt.compute(A);
        x = llt.solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_Cholesky6_EigenDynamic);

}  // namespace
