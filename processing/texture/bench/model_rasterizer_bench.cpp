// Depth maps of a 24-MPix pinhole camera (6000 x 4000) over a bumped grid of about 10^6 and 10^7
// triangles seen whole, at 1 thread and at all threads (the last argument), beside ray casting
// peers that compute the same image (camera-space depth of the nearest surface through every
// pixel centre).
//
// BM_ModelNormals: renderModelNormals (depth and normal map), BM_ModelMask: renderModelMask,
// BM_ModelDepth: the texture blender's renderModelDepth (distortion-aware clipping), all ours.
// BM_EmbreeDepth: Embree 3.13, a high-quality BVH built outside the timing, 16-ray coherent
// packets along each row (rtcIntersect16), rows spread over OpenMP threads; the ray directions
// are made inside the timing (a few flops each), as our projection happens inside ours.
// BM_Open3dDepth: Open3D 0.16 RaycastingScene::CastRays with the thread count, over rays made
// before timing in blocks of 500 rows (one tensor for all 24 M rays would need 576 MB at once);
// t_hit is turned into depth inside the timing.

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <omp.h>
#include <open3d/core/Tensor.h>
#include <open3d/t/geometry/RaycastingScene.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "document/products/mesh_model.h"
#include "processing/texture/model_rasterizer.h"
#include "processing/texture/testing/textured_box_scene.h"
#include "processing/texture/texture_blender.h"

namespace model_raster_bench {

// Times five ways of producing per-pixel images from one shared synthetic scene: three calls into
// the project's own renderers and two ray casters fed with the same mesh, pose and intrinsics.
// Each benchmark reads its face count and thread setting from the benchmark arguments, fetches the
// cached scene, prepares its inputs, does one untimed run and then times repeated runs. The ray
// casters first copy the mesh into their own buffers and build one ray per pixel centre from T and
// K. The scene cache is the state shared between benchmarks, so registration order decides how
// often a scene is rebuilt.
constexpr uint64_t kW = 6000, kH = 4000;

// The second benchmark argument is the thread count, with 0 standing for every processor OpenMP
// reports. The result is therefore at least 1 for the arguments registered below.
int threadsOf(const benchmark::State& state) {
    return state.range(1) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(1));
}

// A grid of n x n quads over x in [-3.6, 3.6], y in [-2.4, 2.4] with a small bump, seen from 5
// units away: about 5800 x 3900 pixels of surface.
struct Scene {
    std::shared_ptr<MeshModel> model = MeshModel::create();
    // Camera-to-world pose: the ray casters take the ray origin from column 3 and rotate camera
    // directions by the upper 3 x 3 block.
    matrix4d T;
    Calibration K = initCalibration(Calibration::Pinhole, kW, kH);
    // Holds the requested count, not the number of triangles built, because sceneOf compares it
    // with the next request. Storing the real count would make that comparison fail and rebuild
    // the scene for every benchmark.
    long long faces = 0;

    explicit Scene(long long wantedFaces) : faces(wantedFaces) {
        // Two triangles per quad, so n is the root of half the request, rounded down. For 1000000
        // that is sqrt(500000) = 707.1, so n = 707 and the mesh has 2 * 707 * 707 = 999698
        // triangles.
        const int n = static_cast<int>(std::sqrt(static_cast<double>(wantedFaces) / 2.0));
        auto& mesh = model->mesh();
        mesh.vertices.reserve(static_cast<std::size_t>(n + 1) * (n + 1));
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                MeshVertex v;
                v.x = -3.6f + 7.2f * i / n;
                v.y = -2.4f + 4.8f * j / n;
                // Uses the x and y set just above, so it must come after them. The height stays
                // within 0.1 of zero, which keeps the surface far in front of the camera.
                v.z = 0.1f * std::sin(v.x * 3) * std::cos(v.y * 2);
                mesh.vertices.push_back(v);
            }
        mesh.faces.reserve(static_cast<std::size_t>(2) * n * n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // Vertices are stored row by row with n + 1 per row, so c lies directly above a in
                // y, and d above b. With n = 707, quad (0, 1) has a = 708, b = 709, c = 1416, d =
                // 1417.
                const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
                MeshFace f;
                // Both triangles share the diagonal a-d and run counter-clockwise seen from +z, so
                // their front sides face the camera. Swapping two indices in one of them would
                // flip its normal.
                f.vertices[0] = a, f.vertices[1] = b, f.vertices[2] = d;
                mesh.faces.push_back(f);
                f.vertices[0] = a, f.vertices[1] = d, f.vertices[2] = c;
                mesh.faces.push_back(f);
            }
        T = texture_test::lookAtOrigin({0.05, 0.03, 5.0});
        // Replaces the default focal length so the grid nearly fills the image: at depth 5 it
        // spans 7.2 * 4000 / 5 = 5760 by 4.8 * 4000 / 5 = 3840 pixels.
        K.fx = K.fy = 4000;
    }
};

// One scene at a time: the 10^7-face one is large.
Scene& sceneOf(long long faces) {
    // Lives until the program ends or another size is asked for. A reference returned earlier
    // dangles after a call with a different face count, so callers must not keep one across
    // benchmarks.
    static std::unique_ptr<Scene> scene;
    if (!scene || scene->faces != faces) {
        // Frees the old scene before the new one is allocated; assigning directly would keep both
        // in memory during construction.
        scene.reset();
        scene = std::make_unique<Scene>(faces);
    }
    return *scene;
}

void BM_ModelNormals(benchmark::State& state) {
    // The render calls take no thread count, so it goes through the OpenMP setting. That setting
    // outlasts the benchmark, which is why each one sets its own.
    omp_set_num_threads(threadsOf(state));
    Scene& s = sceneOf(state.range(0));
    image<float> depth(kW, kH, 1), normals(kW, kH, 3);
    // An untimed run first: with two timed iterations, any first-use cost would weigh heavily on
    // the mean.
    texture::renderModelNormals(s.model.get(), &depth, &normals, s.T, s.K);
    for (auto _ : state) {
        texture::renderModelNormals(s.model.get(), &depth, &normals, s.T, s.K);
        benchmark::DoNotOptimize(depth.data);
    }
}

void BM_ModelMask(benchmark::State& state) {
    omp_set_num_threads(threadsOf(state));
    Scene& s = sceneOf(state.range(0));
    image<unsigned char> mask(kW, kH, 1);
    texture::renderModelMask(s.model.get(), &mask, s.T, s.K);
    for (auto _ : state) {
        texture::renderModelMask(s.model.get(), &mask, s.T, s.K);
        benchmark::DoNotOptimize(mask.data);
    }
}

void BM_ModelDepth(benchmark::State& state) {
    omp_set_num_threads(threadsOf(state));
    Scene& s = sceneOf(state.range(0));
    image<float> depth(kW, kH, 1);
    renderModelDepth(s.model.get(), &depth, s.T, s.K);
    for (auto _ : state) {
        renderModelDepth(s.model.get(), &depth, s.T, s.K);
        benchmark::DoNotOptimize(depth.data);
    }
}

void BM_EmbreeDepth(benchmark::State& state) {
    const int threads = threadsOf(state);
    omp_set_num_threads(threads);
    Scene& s = sceneOf(state.range(0));
    const auto& mesh = s.model->mesh();
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(geometry, RTC_BUILD_QUALITY_HIGH);
    // Embree allocates and owns this buffer, so it is filled in place and never freed here.
    // Vertices are packed as three floats, hence the stride of 12 bytes.
    float* vb = static_cast<float*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), mesh.vertices.size()));
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        vb[3 * i] = mesh.vertices[i].x;
        vb[3 * i + 1] = mesh.vertices[i].y;
        vb[3 * i + 2] = mesh.vertices[i].z;
    }
    unsigned* ib = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), mesh.faces.size()));
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            ib[3 * f + k] = static_cast<unsigned>(mesh.faces[f].vertices[k]);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    // The scene holds its own reference after attaching, so dropping ours does not destroy the
    // geometry.
    rtcReleaseGeometry(geometry);
    // Builds the BVH. It must follow the geometry commit and attachment, and come before any ray
    // is cast.
    rtcCommitScene(scene);

    std::vector<float> depth(kW * kH);
    const matrix4d& T = s.T;
    const Calibration& K = s.K;
    auto cast = [&] {
#pragma omp parallel for schedule(dynamic, 8) num_threads(threads)
        // Each row writes its own slice of depth, and the context and packet are local to the
        // iteration, so the threads need no locking.
        for (long long y = 0; y < static_cast<long long>(kH); ++y) {
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
            // Embree requires 64-byte alignment for 16-wide packets and their valid mask.
            alignas(64) RTCRayHit16 rays;
            alignas(64) int valid[16];
            const double cy = (static_cast<double>(y) + 0.5 - K.cy) / K.fy;
            for (uint64_t x0 = 0; x0 < kW; x0 += 16) {
                for (int k = 0; k < 16; ++k) {
                    const uint64_t x = x0 + static_cast<uint64_t>(k);
                    // In Embree's mask -1 means active and 0 skipped. This matters for widths that
                    // are not a multiple of 16; 6000 is 375 full packets.
                    valid[k] = x < kW ? -1 : 0;
                    const double cx = (static_cast<double>(x) + 0.5 - K.cx) / K.fx;
                    rays.ray.org_x[k] = static_cast<float>(T(0, 3));
                    rays.ray.org_y[k] = static_cast<float>(T(1, 3));
                    rays.ray.org_z[k] = static_cast<float>(T(2, 3));
                    // Direction R (cx, cy, 1): t is the camera-space depth.
                    rays.ray.dir_x[k] = static_cast<float>(T(0, 0) * cx + T(0, 1) * cy + T(0, 2));
                    rays.ray.dir_y[k] = static_cast<float>(T(1, 0) * cx + T(1, 1) * cy + T(1, 2));
                    rays.ray.dir_z[k] = static_cast<float>(T(2, 0) * cx + T(2, 1) * cy + T(2, 2));
                    rays.ray.tnear[k] = 0.0f;
                    // Embree overwrites tfar with the hit distance, so it must be reset for every
                    // packet or earlier hits would cut off later rays.
                    rays.ray.tfar[k] = std::numeric_limits<float>::infinity();
                    rays.ray.time[k] = 0.0f;
                    rays.ray.mask[k] = 0xffffffffu;
                    rays.ray.id[k] = 0;
                    rays.ray.flags[k] = 0;
                    // A miss leaves this field untouched, so the invalid id set here is what later
                    // tells a miss from a hit.
                    rays.hit.geomID[k] = RTC_INVALID_GEOMETRY_ID;
                }
                rtcIntersect16(valid, scene, &context, &rays);
                for (int k = 0; k < 16 && x0 + static_cast<uint64_t>(k) < kW; ++k)
                    depth[y * kW + x0 + static_cast<uint64_t>(k)] =
                        rays.hit.geomID[k] == RTC_INVALID_GEOMETRY_ID ? 0.0f : rays.ray.tfar[k];
            }
        }
    };
    cast();
    for (auto _ : state) {
        cast();
        benchmark::DoNotOptimize(depth.data());
    }
    // Released in reverse order of creation, after the last cast.
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
}

void BM_Open3dDepth(benchmark::State& state) {
    const int threads = threadsOf(state);
    omp_set_num_threads(threads);
    Scene& s = sceneOf(state.range(0));
    namespace core = open3d::core;
    const auto& mesh = s.model->mesh();
    std::vector<float> vertices;
    vertices.reserve(3 * mesh.vertices.size());
    for (const MeshVertex& v : mesh.vertices)
        vertices.insert(vertices.end(), {v.x, v.y, v.z});
    std::vector<uint32_t> triangles;
    triangles.reserve(3 * mesh.faces.size());
    for (const MeshFace& f : mesh.faces)
        for (int k = 0; k < 3; ++k)
            triangles.push_back(static_cast<uint32_t>(f.vertices[k]));
    open3d::t::geometry::RaycastingScene scene;
    scene.AddTriangles(core::Tensor(vertices, {static_cast<int64_t>(mesh.vertices.size()), 3}, core::Float32),
                       core::Tensor(triangles, {static_cast<int64_t>(mesh.faces.size()), 3}, core::UInt32));
    vertices = {};
    triangles = {};
    const matrix4d& T = s.T;
    const Calibration& K = s.K;
    // A block holds 500 * 6000 rays of 6 floats, or 72 MB, and the 4000 rows make 8 blocks.
    constexpr int64_t kBlock = 500;
    std::vector<core::Tensor> blocks;
    for (int64_t y0 = 0; y0 < static_cast<int64_t>(kH); y0 += kBlock) {
        const int64_t rows = std::min<int64_t>(kBlock, static_cast<int64_t>(kH) - y0);
        std::vector<float> rays(static_cast<std::size_t>(rows * static_cast<int64_t>(kW) * 6));
        for (int64_t y = 0; y < rows; ++y)
            for (int64_t x = 0; x < static_cast<int64_t>(kW); ++x) {
                const double cx = (static_cast<double>(x) + 0.5 - K.cx) / K.fx;
                const double cy = (static_cast<double>(y0 + y) + 0.5 - K.cy) / K.fy;
                float* r = &rays[static_cast<std::size_t>((y * static_cast<int64_t>(kW) + x) * 6)];
                for (int k = 0; k < 3; ++k) {
                    // Open3D expects the origin in the first three floats and the direction in the
                    // last three. The direction is left unnormalised with a camera-space z of 1,
                    // so t_hit equals depth.
                    r[k] = static_cast<float>(T(k, 3));
                    r[3 + k] = static_cast<float>(T(k, 0) * cx + T(k, 1) * cy + T(k, 2));
                }
            }
        blocks.emplace_back(rays, core::SizeVector{rows, static_cast<int64_t>(kW), 6}, core::Float32);
    }
    std::vector<float> depth(kW * kH);
    auto cast = [&] {
        // Running pixel offset. Blocks are stored in row order, so their results join into one
        // image: the third block starts at 2 * 3000000 = 6000000, the first pixel of row 1000.
        std::size_t at = 0;
        for (const core::Tensor& rays : blocks) {
            auto result = scene.CastRays(rays, threads);
            const core::Tensor& hit = result["t_hit"];
            const float* t = hit.GetDataPtr<float>();
            const std::size_t n = static_cast<std::size_t>(hit.NumElements());
            // Open3D reports a miss as infinity, which becomes 0 here to match the Embree image.
            for (std::size_t i = 0; i < n; ++i)
                depth[at + i] = std::isfinite(t[i]) ? t[i] : 0.0f;
            at += n;
        }
    };
    // Open3D commits its scene on the first cast, so this run also keeps the BVH build out of the
    // timing.
    cast();
    for (auto _ : state) {
        cast();
        benchmark::DoNotOptimize(depth.data());
    }
}

void sizesAndThreads(benchmark::internal::Benchmark* b) {
    // Wall-clock time is needed because the default CPU time covers the main thread and would
    // leave out the workers. The fixed count of 2 stops the library from choosing its own number
    // of iterations.
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}

}  // namespace model_raster_bench

using namespace model_raster_bench;

// Sizes outermost, so each scene is built once.
BENCHMARK(BM_ModelNormals)->Args({1000000, 1})->Args({1000000, 0})->Apply(sizesAndThreads);
BENCHMARK(BM_ModelMask)->Args({1000000, 1})->Args({1000000, 0})->Apply(sizesAndThreads);
BENCHMARK(BM_ModelDepth)->Args({1000000, 1})->Args({1000000, 0})->Apply(sizesAndThreads);
BENCHMARK(BM_EmbreeDepth)->Args({1000000, 1})->Args({1000000, 0})->Apply(sizesAndThreads);
BENCHMARK(BM_Open3dDepth)->Args({1000000, 1})->Args({1000000, 0})->Apply(sizesAndThreads);
// The first benchmark here replaces the smaller scene, and the rest reuse the new one. Mixing the
// two sizes would rebuild a scene at each change.
BENCHMARK(BM_ModelNormals)->Args({10000000, 1})->Args({10000000, 0})->Apply(sizesAndThreads);
BENCHMARK(BM_ModelMask)->Args({10000000, 1})->Args({10000000, 0})->Apply(sizesAndThreads);
BENCHMARK(BM_ModelDepth)->Args({10000000, 1})->Args({10000000, 0})->Apply(sizesAndThreads);
BENCHMARK(BM_EmbreeDepth)->Args({10000000, 1})->Args({10000000, 0})->Apply(sizesAndThreads);
BENCHMARK(BM_Open3dDepth)->Args({10000000, 1})->Args({10000000, 0})->Apply(sizesAndThreads);

BENCHMARK_MAIN();
