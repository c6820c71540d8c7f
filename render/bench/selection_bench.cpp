// Dense cloud selection by rectangle, circle and mask on the octree against a per-point test of
// the same points: Eigen projecting every point, PCL's CropHull (top view, the shape as a hull
// polygon) and FrustumCulling (a centred rectangle in a perspective view). One thread each side;
// every side ends with one flag per point. LUMAK_SELECTION_BENCH_POINTS sets the cloud size
// (default 5e6); the points lie on a terrain surface unless LUMAK_SELECTION_BENCH_VOLUME is set.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <pcl/filters/crop_hull.h>
#include <pcl/filters/frustum_culling.h>
#include <pcl/point_types.h>

#include <Eigen/Core>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "document/tie_points/view_projection.h"

namespace selection_bench {

// Side of the square window in pixels. The literals 512 (centre) and 256 to 768 (the middle half)
// further down are derived from it by hand, so they have to change with it.
constexpr int kWindow = 1024;

// One set of points in three layouts. Column i of points and element i of pcl are the same point,
// and flagsOf numbers its flags in that order too, so counts from the different sides can be
// compared.
struct Scene {
    std::shared_ptr<DenseCloud> cloud;
    Eigen::Matrix4Xf points;  // the octree's own positions, homogeneous, in leaf pre-order
    pcl::PointCloud<pcl::PointXYZ>::Ptr pcl;
    image<unsigned char> mask{kWindow, kWindow, 1};
};

// Built on the first call and kept for the whole process; each benchmark calls it ahead of its
// timing loop, so the construction is never timed. The fixed seed repeats the same input from run
// to run.
const Scene& scene() {
    static const Scene s = [] {
        Scene s;
        const char* env = std::getenv("LUMAK_SELECTION_BENCH_POINTS");
        // atof rather than an integer parser, so that the variable can be written as 2e7.
        const size_t n = env ? size_t(std::atof(env)) : size_t(5e6);
        std::mt19937 random(1);
        std::uniform_real_distribution<float> u(0, 100);
        std::vector<DenseInputPoint> input(n);
        // A rolling terrain, as dense clouds are surfaces; LUMAK_SELECTION_BENCH_VOLUME=1 fills the
        // whole cube instead.
        const bool volume = std::getenv("LUMAK_SELECTION_BENCH_VOLUME") != nullptr;
        for (DenseInputPoint& p : input) {
            p.x = u(random), p.y = u(random);
            // The terrain height is 50 plus or minus 10 with up to 1 unit of noise on top, thus 40
            // to 61, well inside the 0 to 100 box given to reset.
            p.z = volume ? u(random)
                         : float(50 + 10 * std::sin(p.x / 7) * std::cos(p.y / 9) + u(random) * 0.01);
        }
        s.cloud = DenseCloud::create();
        s.cloud->reset({{0, 0, 0}, {100, 100, 100}}, 0.05);
        s.cloud->buildFrom(input, false);
        std::vector<vector3d> positions;
        // Inner nodes are skipped, so only the points of the leaves are tested. flagsOf walks the
        // cloud with the same iterator and the same leaf test; a change to one order must be made
        // in the other.
        for (DenseCloudIterator it(*s.cloud); it.valid(); it.next())
            if (s.cloud->nodes()[size_t(it.node())].isLeaf())
                for (uint64_t i = 0; i < it.pointCount(); ++i)
                    positions.push_back(it.point(i));
        s.points.resize(4, Eigen::Index(positions.size()));
        s.pcl.reset(new pcl::PointCloud<pcl::PointXYZ>);
        s.pcl->resize(positions.size());
        for (size_t i = 0; i < positions.size(); ++i) {
            s.points.col(Eigen::Index(i)) << float(positions[i].x), float(positions[i].y),
                float(positions[i].z), 1;
            (*s.pcl)[i] = pcl::PointXYZ(float(positions[i].x), float(positions[i].y), float(positions[i].z));
        }
        for (int y = 0; y < kWindow; ++y)
            for (int x = 0; x < kWindow; ++x) {
                // A disc of radius 400 with diagonal rows of 64-pixel cells cut out. Pixel (512,
                // 512) lies in cell (8, 8): 16 % 3 = 1, set. Pixel (640, 512) lies in cell (10,
                // 8): 18 % 3 = 0, cleared, although it is only 128 from the centre.
                const double d = std::hypot(x - 512.0, y - 512.0);
                s.mask.data[size_t(y) * s.mask.stride + size_t(x)] =
                    d < 400 && ((x / 64 + y / 64) % 3 != 0) ? 255 : 0;
            }
        return s;
    }();
    return s;
}

// Top view of the 100-unit cube, 1024 pixels across it.
ViewProjection topView() {
    ViewProjection v;
    v.width = v.height = kWindow;
    for (int i = 0; i < 4; ++i)
        v.transform(i, i) = 1;
    // The eye is at z = 300, so the cube lies 200 to 300 in front of it and the depth range 1 to
    // 1000 cuts nothing off.
    v.transform(2, 3) = 300;
    v.left = v.bottom = 0;
    v.right = v.top = 100;
    v.near = 1;
    v.far = 1000;
    v.perspective = false;
    return v;
}

// From (50, 50, 300) down -z, 28 degrees wide.
ViewProjection perspectiveView() {
    // Window size, eye height and depth range come from topView; only the sideways position and
    // the projection differ.
    ViewProjection v = topView();
    v.transform(0, 3) = v.transform(1, 3) = 50;
    // Extents at the near distance 1. At the cube's top, 200 away, the view reaches 50 to either
    // side of x = 50, just the 0 to 100 of the cube; at the bottom, 300 away, it reaches 75.
    v.left = v.bottom = -0.25;
    v.right = v.top = 0.25;
    v.perspective = true;
    return v;
}

// Per-point flags of a selection, through the forward iterator.
uint64_t flagsOf(const DenseCloud& cloud, const DenseCloudSelection& selection, std::vector<uint8_t>& flags) {
    // No clearing is needed: the loop below writes a flag for every leaf point, selected or not.
    flags.resize(size_t(scene().points.cols()));
    size_t at = 0;
    uint64_t count = 0;
    std::vector<bool> leaf;
    // Walks the selection alongside the cloud, so that one pass over the leaves is enough.
    DenseCloudSelection::Iterator sit(selection);
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        const DenseNode& node = cloud.nodes()[size_t(it.node())];
        if (!node.isLeaf())
            continue;
        // Three cases per leaf: seek fails and no point is selected; it succeeds with current() at
        // 0 and the whole leaf is; otherwise the leaf is mixed, and only then are its per-point
        // flags unpacked.
        const bool any = sit.seek(it.path());
        const bool all = any && sit.current() == 0;
        if (any && !all)
            DenseCloudSelection::leafPointFlags(cloud, it.node(), sit, leaf);
        for (uint64_t i = 0; i < node.count; ++i, ++at) {
            // leaf may still hold the flags of an earlier mixed leaf; the tests of all and any
            // keep it from being read then.
            flags[at] = all || (any && leaf[i]);
            count += flags[at];
        }
    }
    return count;
}

enum Shape { Rectangle, Circle, Mask };

// Times the selection alone, or with withFlags also its expansion to one flag per point. Without
// flags nothing is counted, so the "selected" counter of the stream variants reads 0.
void octree(benchmark::State& state, Shape shape, bool perspective, bool withFlags) {
    const Scene& s = scene();
    omp_set_num_threads(1);
    const ViewProjection view = perspective ? perspectiveView() : topView();
    std::vector<uint8_t> flags;
    uint64_t count = 0;
    for (auto _ : state) {
        // A new selection in every pass, so that each one starts from empty.
        DenseCloudSelection selection;
        if (shape == Rectangle)
            selection.selectRectangle(*s.cloud, view, {256, 256}, {768, 768});
        else if (shape == Circle)
            selection.selectCircle(*s.cloud, view, {512, 512}, 300);
        else
            selection.selectByMask(*s.cloud, view, s.mask);
        if (withFlags)
            count = flagsOf(*s.cloud, selection, flags);
        benchmark::DoNotOptimize(selection.tree.data());
        state.counters["stream bytes"] = double(selection.tree.size());
    }
    state.counters["selected"] = double(count);
}

void eigenBruteForce(benchmark::State& state, Shape shape, bool perspective) {
    const Scene& s = scene();
    const ViewProjection view = perspective ? perspectiveView() : topView();
    // Takes world points to window pixels in x and y, with the depth range at -1 to 1 in z. It is
    // narrowed to float once, outside the timing, to match the float points.
    const matrix4d W = view.windowMatrix();
    Eigen::Matrix4f M;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            M(r, c) = float(W(r, c));
    std::vector<uint8_t> flags(size_t(s.points.cols()));
    uint64_t count = 0;
    for (auto _ : state) {
        // Restarted in each pass; otherwise the counter would grow with the number of iterations.
        count = 0;
        for (Eigen::Index i = 0; i < s.points.cols(); ++i) {
            const Eigen::Vector4f h = M * s.points.col(i);
            const float x = h[0] / h[3], y = h[1] / h[3], z = h[2] / h[3];
            bool in = z >= -1 && z <= 1;
            // The borders count as inside: for the circle, (812, 512) gives 300 * 300 <= 90000 and
            // is kept. For the mask, the bounds come first in the chain, so that the pixel is read
            // only for coordinates within the window.
            if (shape == Rectangle)
                in = in && x >= 256 && x <= 768 && y >= 256 && y <= 768;
            else if (shape == Circle)
                in = in && (x - 512) * (x - 512) + (y - 512) * (y - 512) <= 300 * 300;
            else
                in = in && x >= 0 && y >= 0 && x < kWindow && y < kWindow &&
                     s.mask.data[size_t(y) * s.mask.stride + size_t(x)] != 0;
            flags[size_t(i)] = in;
            count += in;
        }
        benchmark::DoNotOptimize(flags.data());
    }
    state.counters["selected"] = double(count);
}

// The top view maps x, y linearly: the window shape as a world polygon in the x-y plane.
void pclCropHull(benchmark::State& state, Shape shape) {
    const Scene& s = scene();
    pcl::PointCloud<pcl::PointXYZ>::Ptr hull(new pcl::PointCloud<pcl::PointXYZ>);
    // World units per pixel, about 0.098: pixel 256 becomes 25 and pixel 768 becomes 75.
    const double k = 100.0 / kWindow;
    if (shape == Rectangle) {
        for (auto [x, y] : {std::pair{256, 256}, {768, 256}, {768, 768}, {256, 768}})
            hull->push_back(pcl::PointXYZ(float(x * k), float(y * k), 0));
    } else {
        // 72 corners, 5 degrees apart, on the circle of radius 300. The edges run inside it by at
        // most 300 * (1 - cos 2.5°), about 0.29 pixels, so the count can differ a little from that
        // of the true circle.
        for (int i = 0; i < 72; ++i) {
            const double t = i * 5 * M_PI / 180;
            hull->push_back(
                pcl::PointXYZ(float((512 + 300 * std::sin(t)) * k), float((512 + 300 * std::cos(t)) * k), 0));
        }
    }
    pcl::Vertices polygon;
    for (uint32_t i = 0; i < hull->size(); ++i)
        polygon.vertices.push_back(i);
    pcl::CropHull<pcl::PointXYZ> crop;
    crop.setHullCloud(hull);
    crop.setHullIndices({polygon});
    // A point-in-polygon test on the flat outline, which ignores height as the top view does.
    crop.setDim(2);
    crop.setInputCloud(s.pcl);
    pcl::Indices kept;
    for (auto _ : state) {
        crop.filter(kept);
        benchmark::DoNotOptimize(kept.data());
    }
    state.counters["selected"] = double(kept.size());
}

// The centred rectangle of the perspective view as a narrower frustum.
void pclFrustum(benchmark::State& state) {
    const Scene& s = scene();
    pcl::FrustumCulling<pcl::PointXYZ> culling;
    culling.setInputCloud(s.pcl);
    // FrustumCulling takes the camera's x axis as forward, y as up and z as right, hence the
    // columns below instead of a view matrix looking down -z.
    Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();
    pose.col(0) << 0, 0, -1, 0;  // forward
    pose.col(1) << 0, 1, 0, 0;   // up
    pose.col(2) << 1, 0, 0, 0;   // right
    pose.col(3) << 50, 50, 300, 1;
    culling.setCameraPose(pose);
    // The rectangle is the middle half of the window, 0.125 of the 0.25 to each side at distance
    // 1. That gives 2 * atan(0.125), about 14.25 degrees; the setters expect degrees.
    const float fov = float(2 * std::atan(0.125) * 180 / M_PI);
    culling.setHorizontalFOV(fov);
    culling.setVerticalFOV(fov);
    culling.setNearPlaneDistance(1);
    culling.setFarPlaneDistance(1000);
    pcl::Indices kept;
    for (auto _ : state) {
        culling.filter(kept);
        benchmark::DoNotOptimize(kept.data());
    }
    state.counters["selected"] = double(kept.size());
}

}  // namespace selection_bench

using namespace selection_bench;

// The two booleans after the shape are perspective and withFlags.
BENCHMARK_CAPTURE(octree, rectangle_stream, Rectangle, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(octree, rectangle_with_flags, Rectangle, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(eigenBruteForce, rectangle, Rectangle, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pclCropHull, rectangle, Rectangle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(octree, circle_stream, Circle, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(octree, circle_with_flags, Circle, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(eigenBruteForce, circle, Circle, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pclCropHull, circle_72gon, Circle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(octree, mask_stream, Mask, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(octree, mask_with_flags, Mask, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(eigenBruteForce, mask, Mask, false)->Unit(benchmark::kMillisecond);
// The last three benchmarks select the same centred rectangle in the perspective view.
BENCHMARK_CAPTURE(octree, perspective_rectangle_with_flags, Rectangle, true, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(eigenBruteForce, perspective_rectangle, Rectangle, true)->Unit(benchmark::kMillisecond);
BENCHMARK(pclFrustum)->Unit(benchmark::kMillisecond);
