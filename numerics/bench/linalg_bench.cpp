// Small dense kernels side by side with Eigen: SVD with both factors at the
// sizes the estimators use, and 4x4 inversion. Eigen works on its default
// column-major matrices; mapping our row-major inputs gives it the transpose,
// whose decomposition and inverse cost the same (the inverse of the
// transpose, stored column-major, is our row-major inverse).

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <Eigen/SVD>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "numerics/matrix4_inverse.h"
#include "numerics/svd.h"

namespace {

constexpr int kInputs = 16;  // cycled so that one matrix does not sit in the predictors

template <int N>
std::vector<std::array<double, N * N>> randomInputs() {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::array<double, N * N>> inputs(kInputs);
    for (auto& a : inputs)
        for (double& e : a)
            e = u(rng);
    return inputs;
}

template <int N>
void BM_computeSvd(benchmark::State& state) {
    const auto inputs = randomInputs<N>();
    double a[N * N], w[N], U[N * N], V[N * N], work[2 * N];
    int i = 0;
    for (auto _ : state) {
        std::copy(inputs[i].begin(), inputs[i].end(), a);  // the decomposition destroys its input
        computeSvd(a, N, N, N, w, U, N, V, N, work);
        benchmark::DoNotOptimize(w);
        benchmark::DoNotOptimize(U);
        benchmark::DoNotOptimize(V);
        i = (i + 1) % kInputs;
    }
}

template <int N>
void BM_EigenJacobiSvd(benchmark::State& state) {
    using Matrix = Eigen::Matrix<double, N, N>;
    const auto inputs = randomInputs<N>();
    int i = 0;
    for (auto _ : state) {
        const Matrix a = Eigen::Map<const Matrix>(inputs[i].data());  // copied, as ours is
        Eigen::JacobiSVD<Matrix> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
        benchmark::DoNotOptimize(svd.singularValues().data());
        benchmark::DoNotOptimize(svd.matrixU().data());
        benchmark::DoNotOptimize(svd.matrixV().data());
        i = (i + 1) % kInputs;
    }
}

void BM_tryInvertMatrix4x4(benchmark::State& state) {
    const auto inputs = randomInputs<4>();
    double out[16];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tryInvertMatrix4x4(inputs[i].data(), out));
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kInputs;
    }
}

void BM_EigenInverse4x4(benchmark::State& state) {
    using Matrix = Eigen::Matrix<double, 4, 4>;
    const auto inputs = randomInputs<4>();
    Matrix out;
    int i = 0;
    for (auto _ : state) {
        bool invertible = false;
        double det = 0;
        Eigen::Map<const Matrix>(inputs[i].data()).computeInverseAndDetWithCheck(out, det, invertible, 0.0);
        benchmark::DoNotOptimize(invertible);
        benchmark::DoNotOptimize(out.data());
        i = (i + 1) % kInputs;
    }
}

void BM_EigenPlainInverse4x4(benchmark::State& state) {
    using Matrix = Eigen::Matrix<double, 4, 4>;
    const auto inputs = randomInputs<4>();
    Matrix out;
    int i = 0;
    for (auto _ : state) {
        out = Eigen::Map<const Matrix>(inputs[i].data()).inverse();  // no singularity check
        benchmark::DoNotOptimize(out.data());
        i = (i + 1) % kInputs;
    }
}

}  // namespace

BENCHMARK(BM_computeSvd<3>)->Name("svd_3x3/lumak");
BENCHMARK(BM_EigenJacobiSvd<3>)->Name("svd_3x3/eigen_jacobi");
BENCHMARK(BM_computeSvd<4>)->Name("svd_4x4/lumak");
BENCHMARK(BM_EigenJacobiSvd<4>)->Name("svd_4x4/eigen_jacobi");
BENCHMARK(BM_computeSvd<9>)->Name("svd_9x9/lumak");
BENCHMARK(BM_EigenJacobiSvd<9>)->Name("svd_9x9/eigen_jacobi");
BENCHMARK(BM_tryInvertMatrix4x4)->Name("inverse_4x4/lumak");
BENCHMARK(BM_EigenInverse4x4)->Name("inverse_4x4/eigen_with_check");
BENCHMARK(BM_EigenPlainInverse4x4)->Name("inverse_4x4/eigen_unchecked");
