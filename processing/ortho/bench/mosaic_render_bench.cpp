// Orthomosaic rendering side by side with OpenCV 4.6, at one thread and at all threads (argument
// 0 means all; both sides get the same count through omp_set_num_threads and cv::setNumThreads).
//
// - Halving: reducePyramidLevel against cv::pyrDown on a 24 MP RGB image (6000 x 4000, 8-bit and
//   float). pyrDown reflects at the border and gives (w + 1) / 2 columns; ours leaves the outside
//   taps out, renormalises, and gives (w + 3) / 2. Our output is allocated per call; pyrDown is
//   run both ways, reusing its destination and into a new one per call.
// - Scan fill: the elevation pass of a 1024² tile over a terrain of 131072 faces; the counter is
//   tile pixels per second.
// - Tile: blendMosaic of a 1024² tile with 10 cameras (1024² photos held as PNG in memory, so each
//   call decodes them, as the export does), per blending mode.
// - Per-camera resampling: blendCameraFaces of one prepared camera (depth, weight and photo
//   ready, average mode) against cv::remap of that photo through a precomputed 1024² map of the
//   same ground points, and against cv::projectPoints plus cv::remap with the map built in the
//   timed loop. remap does no visibility test, weighting or accumulation.
// - Warp and blend: BM_TileBlend in mosaic mode (blending mode 3) against BM_WarpAndBlendOpenCV,
//   which does the same work with OpenCV's parts: decodes the same 10 PNG photos, projects the
//   tile's ground points into each (cv::projectPoints), warps the photo and its coverage mask to
//   the tile (cv::remap, bilinear), and blends them with cv::detail::MultiBandBlender of 3 bands
//   (ours: a coarse band 3 halvings down plus the best camera's detail), then converts the result
//   to 8 bits. Decoding, projection and warping run over the cameras on the OpenMP threads, as
//   ours prepares cameras in parallel. Where the two still differ: ours draws the tile's surface
//   from the mesh and tests each camera's visibility with a depth map, the peer reads the
//   terrain's heights from its formula and has no occlusion test; ours weighs pixels by view
//   angle, distance and border fall-off, the peer by its masks; ours writes an alpha channel.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "foundation/imageio/image_io.h"
#include "processing/ortho/mosaic/blend_rasterizer.h"
#include "processing/ortho/mosaic/mosaic_blending.h"
#include "processing/ortho/mosaic/mosaic_test_scene.h"
#include "processing/ortho/mosaic/pyramid_kernels.h"
#include "processing/ortho/mosaic/uv_mesh.h"

namespace {

constexpr uint64_t kTile = 1024;
constexpr uint64_t kPhoto = 1024;
constexpr int kCameras = 10;

int useThreads(const benchmark::State& state) {
    const int t = state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
    omp_set_num_threads(t);
    cv::setNumThreads(t);
    return t;
}

// Sends the blending's progress lines to /dev/null while it lives.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
    }

private:
    int saved_ = -1;
};

// ---- Halving ----

template <class T>
const image<T>& bigImage() {
    static const image<T> img = [] {
        image<T> m(6000, 4000, 3);
        for (uint64_t r = 0; r < m.height; ++r)
            for (uint64_t c = 0; c < m.width * 3; ++c) {
                const double v =
                    0.5 + 0.4 * std::sin(0.013 * c + 0.007 * r) + 0.1 * (((c * 7 + r * 13) % 11) / 11.0);
                m.row(r)[c] = std::is_same<T, float>::value ? static_cast<T>(v) : static_cast<T>(255 * v);
            }
        return m;
    }();
    return img;
}

template <class T>
void BM_HalveOurs(benchmark::State& state) {
    useThreads(state);
    const image<T>& src = bigImage<T>();
    for (auto _ : state) {
        auto out = reducePyramidLevel(src);
        benchmark::DoNotOptimize(out->data);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(src.width * src.height));
}

template <class T>
void BM_HalveOpenCV(benchmark::State& state) {
    useThreads(state);
    const image<T>& src = bigImage<T>();
    const int type = std::is_same<T, float>::value ? CV_32FC3 : CV_8UC3;
    const cv::Mat in(static_cast<int>(src.height), static_cast<int>(src.width), type,
                     const_cast<T*>(src.data));
    cv::Mat out;
    cv::pyrDown(in, out);
    for (auto _ : state) {
        cv::pyrDown(in, out);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(src.width * src.height));
}

// pyrDown into a new destination per call, as reducePyramidLevel allocates its output: the page
// faults of a fresh buffer are then on both sides.
template <class T>
void BM_HalveOpenCVFresh(benchmark::State& state) {
    useThreads(state);
    const image<T>& src = bigImage<T>();
    const int type = std::is_same<T, float>::value ? CV_32FC3 : CV_8UC3;
    const cv::Mat in(static_cast<int>(src.height), static_cast<int>(src.width), type,
                     const_cast<T*>(src.data));
    for (auto _ : state) {
        cv::Mat out;
        cv::pyrDown(in, out);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(src.width * src.height));
}

BENCHMARK_TEMPLATE(BM_HalveOurs, unsigned char)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_HalveOpenCV, unsigned char)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_HalveOpenCVFresh, unsigned char)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_HalveOurs, float)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_HalveOpenCV, float)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_HalveOpenCVFresh, float)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Scene ----

double terrainHeight(double x, double y) {
    return 0.05 * std::sin(4 * x) * std::cos(3 * y) + 0.2;
}

// 128 x 128 quads over [-1, 1]², mapped coordinates equal to the positions.
std::shared_ptr<UVMesh> terrain(int n) {
    auto mesh = std::make_shared<UVMesh>();
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            MeshRenderer::UVMeshVertex v;
            const float x = static_cast<float>(-1.0 + 2.0 * i / n),
                        y = static_cast<float>(-1.0 + 2.0 * j / n);
            v.position = {x, y, static_cast<float>(terrainHeight(x, y))};
            v.mapped = v.position;
            mesh->vertices.push_back(v);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            MeshRenderer::UVMeshFace f0, f1;
            f0.vertices[0] = a, f0.vertices[1] = b, f0.vertices[2] = d;
            f1.vertices[0] = a, f1.vertices[1] = d, f1.vertices[2] = c;
            mesh->faces.push_back(f0);
            mesh->faces.push_back(f1);
        }
    return mesh;
}

struct BenchScene {
    mosaic_test::Scene scene;
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<matrix4d> poses;
    std::shared_ptr<UVMesh> mesh = terrain(128);
    Calibration calibration = mosaic_test::pinhole(kPhoto, 2200);

    BenchScene() {
        const double xs[4] = {-0.6, -0.2, 0.2, 0.6}, ys[3] = {-0.5, 0, 0.5};
        for (int k = 0; k < kCameras; ++k) {
            poses.push_back(mosaic_test::nadirPose(xs[k % 4], ys[k / 4], 3));
            cameras.push_back(scene.addCamera(poses.back(), calibration, mosaic_test::checkerboard, kPhoto));
        }
    }
};

BenchScene& benchScene() {
    static BenchScene s;
    return s;
}

const double kFirst[2] = {-1, 1};
const double kSecond[2] = {1, -1};

void BM_ElevationFill(benchmark::State& state) {
    useThreads(state);
    const auto mesh = terrain(256);
    for (auto _ : state) {
        auto elevation = renderTileElevation(*mesh, kTile, kTile, kFirst, kSecond);
        benchmark::DoNotOptimize(elevation->data);
    }
    state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kTile * kTile),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ElevationFill)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TileBlend(benchmark::State& state) {
    useThreads(state);
    BenchScene& s = benchScene();
    BlendRequest request;
    request.blendingMode = static_cast<int32_t>(state.range(1));
    request.channelLayout = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    request.upDirection[2] = 1;
    request.mesh = s.mesh;
    QuietStdout quiet;
    for (auto _ : state) {
        auto tile = blendMosaic<unsigned char>(request, s.cameras, 0, kTile, kTile, kFirst, kSecond, nullptr);
        benchmark::DoNotOptimize(tile->data);
    }
}
BENCHMARK(BM_TileBlend)
    ->ArgsProduct({{1, 0}, {AverageBlending, MinBlending, MaxBlending, MosaicBlending, DisabledBlending}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// ---- One camera's resampling ----

struct PreparedCamera {
    BlendCamera camera;
    cv::Mat photo, mapX, mapY;
};

PreparedCamera& preparedCamera() {
    static PreparedCamera p = [] {
        PreparedCamera out;
        BenchScene& s = benchScene();
        BlendCamera& cam = out.camera;
        cam.transform = mosaic_test::nadirPose(0.2, 0, 3);
        cam.calibration = s.calibration;
        cam.faces = selectVisibleFaces(*s.mesh, cam.transform, cam.calibration);
        const double up[3] = {0, 0, 1};
        renderCameraBuffers(cam, *s.mesh, up);
        cam.colorFloat = std::make_unique<image<float>>(kPhoto, kPhoto, 3);
        for (uint64_t r = 0; r < kPhoto; ++r)
            for (uint64_t c = 0; c < kPhoto * 3; ++c)
                cam.colorFloat->row(r)[c] = static_cast<float>(((c / 3 / 16 + r / 16) % 2) ? 0.8 : 0.2);
        out.photo = cv::Mat(kPhoto, kPhoto, CV_32FC3, cam.colorFloat->data);
        // The photo position of every tile pixel's ground point on the terrain.
        out.mapX.create(kTile, kTile, CV_32FC1);
        out.mapY.create(kTile, kTile, CV_32FC1);
        for (uint64_t r = 0; r < kTile; ++r)
            for (uint64_t c = 0; c < kTile; ++c) {
                const double X = -1 + 2.0 * (c + 0.5) / kTile, Y = 1 - 2.0 * (r + 0.5) / kTile;
                const vector3d p(X - 0.2, -Y, 3 - terrainHeight(X, Y));
                const ImagePoint q = cam.calibration.project(p);
                out.mapX.at<float>(r, c) = static_cast<float>(q.u - 0.5);
                out.mapY.at<float>(r, c) = static_cast<float>(q.v - 0.5);
            }
        return out;
    }();
    return p;
}

void BM_CameraResampleOurs(benchmark::State& state) {
    useThreads(state);
    PreparedCamera& p = preparedCamera();
    BenchScene& s = benchScene();
    image<float> acc(kTile, kTile, 5);
    std::fill(acc.data, acc.data + kTile * kTile * 5, 0.0f);
    const auto elevation = renderTileElevation(*s.mesh, kTile, kTile, kFirst, kSecond);
    for (uint64_t i = 0; i < kTile * kTile; ++i)
        acc.data[i * 5] = elevation->data[i];
    BlendSettings settings;
    settings.mode = AverageBlending;
    for (auto _ : state)
        blendCameraFaces<32>(settings, s.mesh.get(), &acc, kFirst[0], kFirst[1], kSecond[0], kSecond[1],
                             p.camera);
    state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kTile * kTile),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CameraResampleOurs)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CameraResampleRemap(benchmark::State& state) {
    useThreads(state);
    PreparedCamera& p = preparedCamera();
    cv::Mat out(kTile, kTile, CV_32FC3, cv::Scalar::all(0));
    for (auto _ : state) {
        cv::remap(p.photo, out, p.mapX, p.mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kTile * kTile),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CameraResampleRemap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// remap with its map built in the timed loop: the tile's ground points (made before timing, as
// ours has its elevation pass done) projected into the photo by cv::projectPoints in row bands
// over the threads, then remapped through that two-channel float map.
void BM_CameraResampleRemapWithMap(benchmark::State& state) {
    const int threads = useThreads(state);
    PreparedCamera& p = preparedCamera();
    const Calibration& cal = p.camera.calibration;
    const matrix4d& T = p.camera.transform;
    // OpenCV's pixel centres lie on integers, the calibration's on halves.
    const cv::Matx33d K(cal.fx, 0, cal.cx - 0.5, 0, cal.fy, cal.cy - 0.5, 0, 0, 1);
    cv::Matx33d Rt;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            Rt(r, c) = T(c, r);
    cv::Vec3d rvec;
    cv::Rodrigues(Rt, rvec);
    const cv::Vec3d tvec = -(Rt * cv::Vec3d(T(0, 3), T(1, 3), T(2, 3)));
    std::vector<cv::Point3f> ground(kTile * kTile);
    for (uint64_t r = 0; r < kTile; ++r)
        for (uint64_t c = 0; c < kTile; ++c) {
            const double X = -1 + 2.0 * (c + 0.5) / kTile, Y = 1 - 2.0 * (r + 0.5) / kTile;
            ground[r * kTile + c] = cv::Point3f(static_cast<float>(X), static_cast<float>(Y),
                                                static_cast<float>(terrainHeight(X, Y)));
        }
    cv::Mat map(static_cast<int>(kTile), static_cast<int>(kTile), CV_32FC2, cv::Scalar::all(0));
    cv::Mat out(kTile, kTile, CV_32FC3, cv::Scalar::all(0));
    constexpr int kBandRows = 64;
    for (auto _ : state) {
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (int band = 0; band < static_cast<int>(kTile) / kBandRows; ++band) {
            const cv::Mat points(kBandRows * static_cast<int>(kTile), 1, CV_32FC3,
                                 ground.data() + static_cast<size_t>(band) * kBandRows * kTile);
            cv::Mat projected(kBandRows * static_cast<int>(kTile), 1, CV_32FC2,
                              map.ptr<cv::Vec2f>(band * kBandRows));
            cv::projectPoints(points, rvec, tvec, K, cv::noArray(), projected);
        }
        cv::remap(p.photo, out, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kTile * kTile),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CameraResampleRemapWithMap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Warping and blending ----

// The PNG bytes each camera's photo holds (the same encoding as the photo's in-memory copy).
const std::vector<std::vector<uchar>>& encodedPhotos() {
    static const std::vector<std::vector<uchar>> photos = [] {
        std::vector<std::vector<uchar>> out;
        for (const auto& camera : benchScene().cameras) {
            const std::unique_ptr<image<unsigned char>> img(
                camera->photo()->image(ChannelLayout::fromPreset(ChannelLayout::RGB)));
            std::ostringstream encoded(std::ios_base::out | std::ios_base::binary);
            saveImage(encoded, ImageFormat::PNG, *img);
            const std::string bytes = encoded.str();
            out.emplace_back(bytes.begin(), bytes.end());
        }
        return out;
    }();
    return photos;
}

void BM_WarpAndBlendOpenCV(benchmark::State& state) {
    const int threads = useThreads(state);
    BenchScene& s = benchScene();
    const std::vector<std::vector<uchar>>& photos = encodedPhotos();
    // OpenCV's pixel centres lie on integers, the calibration's on halves.
    const cv::Matx33d K(s.calibration.fx, 0, s.calibration.cx - 0.5, 0, s.calibration.fy,
                        s.calibration.cy - 0.5, 0, 0, 1);
    std::vector<cv::Vec3d> rvecs(kCameras), tvecs(kCameras);
    for (int k = 0; k < kCameras; ++k) {
        // Model to camera: the inverse of the camera's pose.
        const matrix4d& T = s.poses[static_cast<size_t>(k)];
        cv::Matx33d Rt;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                Rt(r, c) = T(c, r);
        cv::Rodrigues(Rt, rvecs[static_cast<size_t>(k)]);
        tvecs[static_cast<size_t>(k)] = -(Rt * cv::Vec3d(T(0, 3), T(1, 3), T(2, 3)));
    }
    const cv::Mat full(static_cast<int>(kPhoto), static_cast<int>(kPhoto), CV_8UC1, cv::Scalar(255));
    std::vector<cv::Point3f> ground(kTile * kTile);
    std::vector<cv::Mat> warped(kCameras), masks(kCameras);
    for (auto _ : state) {
        for (uint64_t r = 0; r < kTile; ++r)
            for (uint64_t c = 0; c < kTile; ++c) {
                const double X = -1 + 2.0 * (c + 0.5) / kTile, Y = 1 - 2.0 * (r + 0.5) / kTile;
                ground[r * kTile + c] = cv::Point3f(static_cast<float>(X), static_cast<float>(Y),
                                                    static_cast<float>(terrainHeight(X, Y)));
            }
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (int k = 0; k < kCameras; ++k) {
            const cv::Mat photo = cv::imdecode(photos[static_cast<size_t>(k)], cv::IMREAD_COLOR);
            std::vector<cv::Point2f> projected;
            cv::projectPoints(ground, rvecs[static_cast<size_t>(k)], tvecs[static_cast<size_t>(k)], K,
                              cv::noArray(), projected);
            const cv::Mat map(static_cast<int>(kTile), static_cast<int>(kTile), CV_32FC2, projected.data());
            cv::remap(photo, warped[static_cast<size_t>(k)], map, cv::noArray(), cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT);
            cv::remap(full, masks[static_cast<size_t>(k)], map, cv::noArray(), cv::INTER_NEAREST,
                      cv::BORDER_CONSTANT);
        }
        cv::detail::MultiBandBlender blender(false, 3);
        blender.prepare(cv::Rect(0, 0, kTile, kTile));
        for (int k = 0; k < kCameras; ++k)
            blender.feed(warped[static_cast<size_t>(k)], masks[static_cast<size_t>(k)], cv::Point(0, 0));
        cv::Mat result, resultMask, tile;
        blender.blend(result, resultMask);
        result.convertTo(tile, CV_8UC3);
        benchmark::DoNotOptimize(tile.data);
    }
}
BENCHMARK(BM_WarpAndBlendOpenCV)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
