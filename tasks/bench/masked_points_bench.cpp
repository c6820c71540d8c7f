// The select masked points task against OpenCV's projectPoints plus a mask lookup, on the same
// points and masks: a wall of points (argument 0: millions of points) seen by 20 frame cameras
// whose 1000 x 750 masks mask out their left third. Both sides project each point twice per camera
// (where it lies and moved by the edge softness against its normal) and test both pixels; OpenCV's
// side gets the points as one float array prepared before timing, split into blocks over OpenMP
// threads (projectPoints itself is serial). Argument 1: threads (0 = all).

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "foundation/image.h"
#include "tasks/task_select_masked_points.h"

namespace {

// A point at x on the wall lands at column 500 + 80 (x - 0.1 k): camera 0 sees the wall from
// column 20 to 980, camera 19 from -132 to 828, so some points fall outside the later images.
constexpr int kCameras = 20, kWidth = 1000, kHeight = 750;
constexpr double kFocal = 800;

// Camera k at (0.1 k, 0, 0) looking along +z; the wall at z = 10.
struct Scene {
    // Declared before frame, whose initialiser calls it: members are initialised in declaration
    // order.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
    std::vector<float> xyz;  // the points as the octree stores them, for the peer
    std::set<std::int32_t> keys;
    image<unsigned char> mask{kWidth, kHeight, 1};

    explicit Scene(std::int64_t points) {
        // Rounded down, so the grid holds slightly fewer points than asked: 10,000,000 gives side
        // 3162 and 9,998,244 points.
        const auto side = std::int64_t(std::sqrt(double(points)));
        std::vector<DenseInputPoint> input;
        input.reserve(std::size_t(side * side));
        box3d bounds = box3d::empty();
        for (std::int64_t i = 0; i < side; ++i)
            for (std::int64_t j = 0; j < side; ++j) {
                DenseInputPoint p;
                p.x = float(-6 + 12.0 * double(j) / double(side));
                p.y = float(-4.5 + 9.0 * double(i) / double(side));
                p.z = 10;
                // Faces the cameras, which look along +z from z = 0.
                p.nz = -1;
                input.push_back(p);
                extendBox(bounds, vector3d(p.x, p.y, p.z));
            }
        // With every point at z = 10 the box would have no depth; one unit gives it volume.
        bounds.max.z += 1;
        cloud->reset(bounds, 12.0 / double(side));
        cloud->buildFrom(input, false);
        frame->setDenseCloud(cloud);
        // Read back from the built cloud rather than taken from input, so the peer gets the
        // coordinates and the count that the cloud's iterator yields.
        for (DenseCloudIterator it(*cloud); it.valid(); it.next())
            for (std::uint64_t i = 0; i < it.pointCount(); ++i) {
                const vector3d p = it.point(i);
                xyz.insert(xyz.end(), {float(p.x), float(p.y), float(p.z)});
            }

        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c)
                mask.row(std::uint64_t(r))[c] = c < kWidth / 3 ? 0 : 255;
        const auto sensor = chunk->addSensor();
        sensor->setResolution(kWidth, kHeight);
        Calibration calibration = initCalibration(Calibration::Frame, kWidth, kHeight);
        // Focal length and centre must stay equal to the matrix K of the OpenCV side, or the two
        // sides test different pixels.
        calibration.fx = calibration.fy = kFocal;
        calibration.cx = kWidth / 2.0;
        calibration.cy = kHeight / 2.0;
        sensor->setUserCalibration(calibration);
        for (int k = 0; k < kCameras; ++k) {
            const auto base = chunk->addCamera();
            base->setSensor(sensor);
            matrix4d T;
            for (int d = 0; d < 4; ++d)
                T(d, d) = 1;
            T(0, 3) = 0.1 * k;
            base->setTransform(T);
            const auto camera = frame->camera(base->key());
            camera->setPhoto(std::make_shared<Photo>());
            auto stored = std::make_shared<Mask>();
            stored->setImage(&mask);
            camera->setMask(stored);
            keys.insert(base->key());
        }
    }
};

// One scene is kept for both benchmarks and rebuilt only when it holds under nine tenths of the
// points asked, which leaves room for the rounded-down grid. A smaller request reuses a larger
// scene, and a rebuild invalidates references returned earlier.
Scene& scene(std::int64_t points) {
    static std::unique_ptr<Scene> cached;
    if (!cached || std::int64_t(cached->xyz.size() / 3) < points * 9 / 10)
        cached = std::make_unique<Scene>(points);
    return *cached;
}

// The OpenMP setting outlives a run, so each benchmark sets it afresh before its loop.
void setThreads(benchmark::State& state) {
    omp_set_num_threads(state.range(1) == 0 ? omp_get_num_procs() : int(state.range(1)));
}

void BM_SelectMaskedPointsTask(benchmark::State& state) {
    setThreads(state);
    Scene& s = scene(state.range(0) * 1000000);
    TaskSelectMaskedPoints task;
    task.cameras = s.keys;
    for (auto _ : state)
        benchmark::DoNotOptimize(task.applyToFrame(s.frame, nullptr));
    state.counters["points"] = double(s.xyz.size() / 3);
    state.counters["selection_bytes"] = double(s.cloud->selectionSize());
}

void BM_OpenCVProjectPointsMask(benchmark::State& state) {
    setThreads(state);
    Scene& s = scene(state.range(0) * 1000000);
    const std::int64_t n = std::int64_t(s.xyz.size() / 3);
    const cv::Matx33d K(kFocal, 0, kWidth / 2.0, 0, kFocal, kHeight / 2.0, 0, 0, 1);
    const std::vector<double> distortion(5, 0.0);
    const float softness = 4.0f;
    // One byte a point rather than vector<bool>, whose packed bits would make threads writing
    // neighbouring points race.
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(n), 0);
    const std::int64_t block = 65536;
    for (auto _ : state) {
        std::fill(flags.begin(), flags.end(), 0);
        for (int k = 0; k < kCameras; ++k) {
            // OpenCV takes the world-to-camera translation, hence the opposite sign to the camera
            // position 0.1 k in Scene.
            const cv::Vec3d rvec(0, 0, 0), tvec(-0.1 * k, 0, 0);
#pragma omp parallel for schedule(dynamic, 1)
            for (std::int64_t b = 0; b < n; b += block) {
                const std::int64_t count = std::min(block, n - b);
                // Wraps the shared array without copying it, so the points are cloned before they
                // are moved.
                const cv::Mat points(int(count), 1, CV_32FC3, s.xyz.data() + 3 * b);
                cv::Mat moved = points.clone();
                // Moved against the normal (0, 0, -1) by softness pixels at the point's depth.
                for (int i = 0; i < moved.rows; ++i) {
                    cv::Vec3f& p = moved.at<cv::Vec3f>(i);
                    // At z = 10 the step is 4 * 10 / 800 = 0.05. A point at x = -6 seen by camera
                    // 0 then shifts from column 20 to about 22.4.
                    p[2] += softness * p[2] / float(kFocal);
                }
                std::vector<cv::Point2f> a, c;
                cv::projectPoints(points, rvec, tvec, K, distortion, a);
                cv::projectPoints(moved, rvec, tvec, K, distortion, c);
                for (std::int64_t i = 0; i < count; ++i) {
                    const auto masked = [&](const cv::Point2f& q) {
                        // Written as a negated range test so that NaN is rejected too. Passing it
                        // also keeps the truncated indices inside the mask: 332.9 reads column
                        // 332, which is masked.
                        if (!(q.x >= 0 && q.x < kWidth && q.y >= 0 && q.y < kHeight))
                            return false;
                        return s.mask.row(std::uint64_t(q.y))[int(q.x)] == 0;
                    };
                    // Flags are only ever set within an iteration, so a point counts as selected
                    // once any one camera masks both of its pixels.
                    if (masked(a[std::size_t(i)]) && masked(c[std::size_t(i)]))
                        flags[std::size_t(b + i)] = 1;
                }
            }
        }
        benchmark::DoNotOptimize(flags.data());
    }
    state.counters["points"] = double(n);
}

}  // namespace

// Wall-clock time is reported, since processor time of the main thread alone would miss the work
// of the other OpenMP threads.
BENCHMARK(BM_SelectMaskedPointsTask)
    ->Args({10, 1})
    ->Args({10, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
// Keep these arguments equal to the task's above: the pairs compare only at the same point and
// thread counts.
BENCHMARK(BM_OpenCVProjectPointsMask)
    ->Args({10, 1})
    ->Args({10, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
