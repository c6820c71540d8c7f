// Stages of texture blending beside the peers that do the same job, each at 1 thread and at all
// threads (the last argument). Inputs are built and touched before timing on both sides.
//
// BM_ReduceHalf / BM_CvPyrDown: one pyramid step of a 2000 x 1500 RGB 8-bit photo (1 4 6 4 1 on
// both axes). Ours leaves out taps outside the image and divides by the weights used; OpenCV
// reflects the border (BORDER_DEFAULT) and rounds. Ours allocates its output per call; it runs
// its rows on the threads unless called inside a parallel region (the per-camera loop).
// BM_MinFilter25 / BM_CvErode25: the 25 x 25 minimum of a 2000 x 1500 float weight image.
// BM_Gaussian35 / BM_CvSepFilter2D: the sigma 8, 35-tap Gaussian on rows and columns of the same
// image (replicated border on both sides).
// BM_DepthPass / BM_Open3dRaycast: the depth image of a 1280 x 960 pinhole camera over a bumped grid
// of 2 x 300 x 300 triangles seen whole. Ours rasterises (nearest depth per pixel); Open3D casts
// one ray per pixel against its BVH (RaycastingScene::CastRays) and the hit distances are turned
// into camera-space depth. Building Open3D's BVH happens outside the timing, as our projector set-up
// happens inside ours.
// BM_Blend/<mode>/<threads>: a whole blend of the ray-cast box scene (three 640 x 480 photos,
// 1024 x 1024 page), no peer.

#include <benchmark/benchmark.h>
#include <omp.h>
#include <open3d/core/Tensor.h>
#include <open3d/t/geometry/RaycastingScene.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "numerics/kernels/convolution.h"
#include "numerics/kernels/gaussian_kernel.h"
#include "numerics/kernels/minmax_filter.h"
#include "processing/texture/testing/textured_box_scene.h"
#include "processing/texture/texture_blender.h"

namespace {

constexpr int kW = 2000, kH = 1500;

int threadsOf(const benchmark::State& state) {
    return state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
}

void setThreads(int threads) {
    omp_set_num_threads(threads);
    cv::setNumThreads(threads);
}

image<unsigned char>& photo() {
    static image<unsigned char> img = [] {
        image<unsigned char> p(kW, kH, 3);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW * 3; ++x)
                p.row(y)[x] = static_cast<unsigned char>((x * 7 + y * 13 + (x * y) % 31) & 255);
        return p;
    }();
    return img;
}

image<float>& weights() {
    static image<float> img = [] {
        image<float> w(kW, kH, 1);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                w.row(y)[x] = 1.0f + 0.5f * std::sin(x * 0.013f) * std::cos(y * 0.021f) +
                              ((x * 31 + y * 17) % 97) * 0.001f;
        return w;
    }();
    return img;
}

void BM_ReduceHalf(benchmark::State& state) {
    setThreads(threadsOf(state));
    const image<unsigned char>& src = photo();
    for (auto _ : state)
        benchmark::DoNotOptimize(reduceHalf(src));
}

void BM_CvPyrDown(benchmark::State& state) {
    setThreads(threadsOf(state));
    image<unsigned char>& src = photo();
    const cv::Mat in(kH, kW, CV_8UC3, src.data);
    cv::Mat out;
    cv::pyrDown(in, out);
    for (auto _ : state) {
        cv::pyrDown(in, out);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_MinFilter25(benchmark::State& state) {
    setThreads(threadsOf(state));
    image<float>& src = weights();
    image<float> out(kW, kH, 1);
    std::memset(out.data, 0, sizeof(float) * kW * kH);
    for (auto _ : state) {
        minFilter(src.data, kW, out.data, kW, kW, kH, 1, 25, 25);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_CvErode25(benchmark::State& state) {
    setThreads(threadsOf(state));
    image<float>& src = weights();
    const cv::Mat in(kH, kW, CV_32F, src.data);
    cv::Mat out(kH, kW, CV_32F, cv::Scalar(0));
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(25, 25));
    for (auto _ : state) {
        cv::erode(in, out, kernel);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_Gaussian35(benchmark::State& state) {
    setThreads(threadsOf(state));
    image<float>& src = weights();
    image<float> out(kW, kH, 1);
    std::memset(out.data, 0, sizeof(float) * kW * kH);
    const gaussian_kernel k(8.0f, 35);
    for (auto _ : state) {
        convolveSeparable(src.data, kW, out.data, kW, kW, kH, 1, k.data(), k.size, k.data(), k.size, true);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_CvSepFilter2D(benchmark::State& state) {
    setThreads(threadsOf(state));
    image<float>& src = weights();
    const cv::Mat in(kH, kW, CV_32F, src.data);
    cv::Mat out(kH, kW, CV_32F, cv::Scalar(0));
    const gaussian_kernel k(8.0f, 35);
    const cv::Mat taps(1, k.size, CV_32F, const_cast<float*>(k.data()));
    for (auto _ : state) {
        cv::sepFilter2D(in, out, CV_32F, taps, taps, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
}

// A bumped grid of n x n squares over [-2, 2]^2 at z = 0, seen from 5 above by a 1280 x 960
// camera with f = 1100.
struct DepthScene {
    std::shared_ptr<MeshModel> model = MeshModel::create();
    matrix4d T;
    Calibration K = initCalibration(Calibration::Pinhole, 1280, 960);

    explicit DepthScene(int n) {
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                MeshVertex v;
                v.x = -2.0f + 4.0f * i / n, v.y = -2.0f + 4.0f * j / n;
                v.z = 0.1f * std::sin(v.x * 3) * std::cos(v.y * 2);
                model->mesh().vertices.push_back(v);
            }
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
                for (const auto& t : {std::array<int, 3>{a, b, d}, std::array<int, 3>{a, d, c}}) {
                    MeshFace f;
                    std::copy(t.begin(), t.end(), f.vertices);
                    model->mesh().faces.push_back(f);
                }
            }
        T = texture_test::lookAtOrigin({0.3, 0.2, 5.0});
        K.fx = K.fy = 1100;
    }
};

DepthScene& depthScene() {
    static DepthScene scene(300);
    return scene;
}

void BM_DepthPass(benchmark::State& state) {
    setThreads(threadsOf(state));
    DepthScene& s = depthScene();
    image<float> depth(s.K.width, s.K.height, 1);
    renderModelDepth(s.model.get(), &depth, s.T, s.K);
    for (auto _ : state) {
        renderModelDepth(s.model.get(), &depth, s.T, s.K);
        benchmark::DoNotOptimize(depth.data);
    }
}

void BM_Open3dRaycast(benchmark::State& state) {
    const int threads = threadsOf(state);
    setThreads(threads);
    DepthScene& s = depthScene();
    namespace core = open3d::core;
    const auto& mesh = s.model->mesh();
    std::vector<float> vertices;
    for (const MeshVertex& v : mesh.vertices)
        vertices.insert(vertices.end(), {v.x, v.y, v.z});
    std::vector<uint32_t> triangles;
    for (const MeshFace& f : mesh.faces)
        for (int k = 0; k < 3; ++k)
            triangles.push_back(static_cast<uint32_t>(f.vertices[k]));
    open3d::t::geometry::RaycastingScene scene;
    scene.AddTriangles(core::Tensor(vertices, {static_cast<int64_t>(mesh.vertices.size()), 3}, core::Float32),
                       core::Tensor(triangles, {static_cast<int64_t>(mesh.faces.size()), 3}, core::UInt32));
    // Rays through the pixel centres; t_hit times the ray's camera-space z per unit length is the depth.
    const int64_t W = static_cast<int64_t>(s.K.width), H = static_cast<int64_t>(s.K.height);
    std::vector<float> rays(static_cast<std::size_t>(W * H * 6));
    std::vector<float> zOfRay(static_cast<std::size_t>(W * H));
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x) {
            const vector3d c = s.K.unproject(x + 0.5, y + 0.5);
            float* r = &rays[static_cast<std::size_t>((y * W + x) * 6)];
            for (int k = 0; k < 3; ++k) {
                r[k] = static_cast<float>(s.T(k, 3));
                r[3 + k] = static_cast<float>(s.T(k, 0) * c.x + s.T(k, 1) * c.y + s.T(k, 2) * c.z);
            }
            zOfRay[static_cast<std::size_t>(y * W + x)] = static_cast<float>(c.z);
        }
    const core::Tensor rayTensor(rays, {H, W, 6}, core::Float32);
    std::vector<float> depth(static_cast<std::size_t>(W * H));
    auto cast = [&] {
        auto result = scene.CastRays(rayTensor, threads);
        const float* t = result["t_hit"].GetDataPtr<float>();
        for (std::size_t i = 0; i < depth.size(); ++i)
            depth[i] = std::isfinite(t[i]) ? t[i] * zOfRay[i] : 0.0f;
    };
    cast();
    for (auto _ : state) {
        cast();
        benchmark::DoNotOptimize(depth.data());
    }
}

void BM_Blend(benchmark::State& state) {
    setThreads(state.range(1) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(1)));
    static const std::string folder = [] {
        const auto dir = std::filesystem::temp_directory_path() / "lumak_blending_bench";
        std::filesystem::create_directories(dir);
        return dir.string();
    }();
    static texture_test::TexturedBoxScene scene(folder, {}, 640, 480, 600);
    TextureBlender blender;
    blender.mode = static_cast<std::int32_t>(state.range(0));
    std::streambuf* saved = std::cout.rdbuf(nullptr);
    for (auto _ : state)
        blender.blend(scene.model.get(), scene.cameras, {0}, 1024, 1024, {0.0f, 0.0f, 1.0f, 1.0f}, nullptr);
    std::cout.rdbuf(saved);
}

void threadArgs(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_ReduceHalf)->Apply(threadArgs);
BENCHMARK(BM_CvPyrDown)->Apply(threadArgs);
BENCHMARK(BM_MinFilter25)->Apply(threadArgs);
BENCHMARK(BM_CvErode25)->Apply(threadArgs);
BENCHMARK(BM_Gaussian35)->Apply(threadArgs);
BENCHMARK(BM_CvSepFilter2D)->Apply(threadArgs);
BENCHMARK(BM_DepthPass)->Apply(threadArgs);
BENCHMARK(BM_Open3dRaycast)->Apply(threadArgs);
BENCHMARK(BM_Blend)
    ->ArgsProduct({{AverageBlending, MinBlending, MaxBlending, MosaicBlending, DisabledBlending}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
