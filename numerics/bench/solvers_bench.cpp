// Cholesky solves of the sizes bundle adjustment uses (3x3 points, 6x6
// cameras, 9x9 cameras with intrinsics): ours against Eigen's LLT on its
// default column-major matrices, fixed-size and dynamic. Every variant starts
// from the same matrix and right-hand side and copies them per call, since
// ours factors in place; the matrix is symmetric, so both layouts hold it.
#include <benchmark/benchmark.h>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <cstring>

#include "numerics/dense_solvers.h"

namespace {

template <int N>
struct System {
    double A[N * N];
    double b[N];
};

// A well-conditioned SPD matrix: M^T M + n I for a fixed M.
template <int N>
System<N> makeSystem() {
    System<N> s{};
    double M[N * N];
    for (int i = 0; i < N * N; ++i)
        M[i] = ((i * 37 + 11) % 17) / 8.0 - 1.0;
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) {
            double sum = i == j ? N : 0.0;
            for (int k = 0; k < N; ++k)
                sum += M[k * N + i] * M[k * N + j];
            s.A[i * N + j] = sum;
        }
        s.b[i] = 1.0 + i;
    }
    return s;
}

template <int N>
void BM_Cholesky_Lumakorde(benchmark::State& state) {
    static const System<N> system = makeSystem<N>();
    double A[N * N], b[N], x[N];
    for (auto _ : state) {
        std::memcpy(A, system.A, sizeof A);
        std::memcpy(b, system.b, sizeof b);
        benchmark::DoNotOptimize(choleskySolve(A, b, x, N));
        benchmark::DoNotOptimize(x);
    }
}

template <int N>
void BM_Cholesky_EigenFixed(benchmark::State& state) {
    static const System<N> system = makeSystem<N>();
    using Matrix = Eigen::Matrix<double, N, N>;
    using Vector = Eigen::Matrix<double, N, 1>;
    Matrix A;
    Vector b, x;
    for (auto _ : state) {
        A = Eigen::Map<const Matrix>(system.A);
        b = Eigen::Map<const Vector>(system.b);
        x = A.llt().solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}

template <int N>
void BM_Cholesky_EigenDynamic(benchmark::State& state) {
    static const System<N> system = makeSystem<N>();
    Eigen::MatrixXd A(N, N);
    Eigen::VectorXd b(N), x(N);
    Eigen::LLT<Eigen::MatrixXd> llt(N);
    for (auto _ : state) {
        A = Eigen::Map<const Eigen::MatrixXd>(system.A, N, N);
        b = Eigen::Map<const Eigen::VectorXd>(system.b, N);
        llt.compute(A);
        x = llt.solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}

}  // namespace

BENCHMARK(BM_Cholesky_Lumakorde<3>)->Name("cholesky_3x3/lumak");
BENCHMARK(BM_Cholesky_EigenFixed<3>)->Name("cholesky_3x3/eigen_fixed");
BENCHMARK(BM_Cholesky_EigenDynamic<3>)->Name("cholesky_3x3/eigen_dynamic");
BENCHMARK(BM_Cholesky_Lumakorde<6>)->Name("cholesky_6x6/lumak");
BENCHMARK(BM_Cholesky_EigenFixed<6>)->Name("cholesky_6x6/eigen_fixed");
BENCHMARK(BM_Cholesky_EigenDynamic<6>)->Name("cholesky_6x6/eigen_dynamic");
BENCHMARK(BM_Cholesky_Lumakorde<9>)->Name("cholesky_9x9/lumak");
BENCHMARK(BM_Cholesky_EigenFixed<9>)->Name("cholesky_9x9/eigen_fixed");
BENCHMARK(BM_Cholesky_EigenDynamic<9>)->Name("cholesky_9x9/eigen_dynamic");
