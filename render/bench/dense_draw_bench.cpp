// Frame time of the dense cloud's level-of-detail draw against Open3D's visualiser drawing the
// same points, both on the same driver in one process (run under xvfb-run -a with one
// LP_NUM_THREADS for both), 1024 x 768, perspective view of a terrain, each frame ended by
// glFinish. Ours draws from memory only the nodes the view needs; Open3D keeps every point in
// a buffer object and draws them all. LUMAK_DRAW_BENCH_POINTS sets the size (default 5e6).
#include "render/renderer_gl.h"
#include "render/scene_drawers.h"
#include "render/testing/glx_context.h"

#include <benchmark/benchmark.h>

#include <open3d/Open3D.h>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "document/products/dense_cloud.h"

namespace dense_draw_bench {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// The same points in two forms: the cloud for our drawer and flat arrays for Open3D.
struct Scene {
    std::shared_ptr<DenseCloud> cloud;
    std::vector<Eigen::Vector3d> positions, colors;
};

const Scene& scene() {
    // Built on the first call and shared by both benchmarks, which ask for it before their timed
    // loops.
    static const Scene s = [] {
        Scene s;
        const char* env = std::getenv("LUMAK_DRAW_BENCH_POINTS");
        // Parsing as a floating-point number lets the variable be written as 2e7.
        const size_t n = env ? size_t(std::atof(env)) : size_t(5e6);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> u(0, 100);
        std::vector<DenseInputPoint> input(n);
        for (DenseInputPoint& p : input) {
            p.x = u(random), p.y = u(random);
            // Heights run from 40 to 60, inside the 0 to 100 box given to the cloud below.
            p.z = float(50 + 10 * std::sin(p.x / 7) * std::cos(p.y / 9));
            p.nz = 1;
            // A coordinate of 100 gives 250, so the colour fits in a byte.
            p.red = uint8_t(p.x * 2.5f), p.green = uint8_t(p.y * 2.5f), p.blue = 128;
        }
        s.cloud = DenseCloud::create();
        s.cloud->reset({{0, 0, 0}, {100, 100, 100}}, 0.05);
        s.cloud->buildFrom(input, true);
        // Open3D gets its points back out of the finished cloud, from leaves only, so points held
        // by inner nodes stay out of its arrays.
        for (DenseCloudIterator it(*s.cloud); it.valid(); it.next())
            if (s.cloud->nodes()[size_t(it.node())].isLeaf())
                for (uint64_t i = 0; i < it.pointCount(); ++i) {
                    const vector3d p = it.point(i);
                    const DensePoint& d = it.points()[i];
                    s.positions.emplace_back(p.x, p.y, p.z);
                    s.colors.emplace_back(d.red / 255.0, d.green / 255.0, d.blue / 255.0);
                }
        return s;
    }();
    return s;
}

// From above the terrain's corner, looking at its centre.
ViewProjection view() {
    ViewProjection v;
    v.width = kWidth;
    v.height = kHeight;
    const Eigen::Vector3d eye(-40, -40, 120), centre(50, 50, 50), up(0, 0, 1);
    // The axis points from the centre towards the eye, because the camera looks along its negative
    // z. Here it is (-90, -90, 70) scaled to unit length, about (-0.62, -0.62, 0.48).
    const Eigen::Vector3d back = (eye - centre).normalized();
    // up is not perpendicular to back, so this product needs normalising; the next one joins two
    // perpendicular unit vectors and does not.
    const Eigen::Vector3d right = up.cross(back).normalized();
    const Eigen::Vector3d top = back.cross(right);
    for (int r = 0; r < 3; ++r) {
        // The columns are the camera's axes and then its position, so the matrix takes camera
        // coordinates to world coordinates.
        v.transform(r, 0) = right[r];
        v.transform(r, 1) = top[r];
        v.transform(r, 2) = back[r];
        v.transform(r, 3) = eye[r];
    }
    v.transform(3, 3) = 1;
    v.near = 1;
    v.far = 1000;
    // The window is 0.8 by 0.6, the same 4:3 shape as 1024 x 768, so the picture is not stretched.
    v.right = 0.4;
    v.left = -0.4;
    v.top = 0.3;
    v.bottom = -0.3;
    v.perspective = true;
    return v;
}

std::string threadsLabel() {
    const char* threads = std::getenv("LP_NUM_THREADS");
    return std::string("LP_NUM_THREADS=") + (threads ? threads : "default");
}

void ours(benchmark::State& state) {
    const Scene& s = scene();
    // Declared before the renderer and drawer so that it outlives both, as locals are destroyed in
    // reverse order.
    render_testing::GlxContext context(kWidth, kHeight);
    if (!context.ok()) {
        state.SkipWithError(context.error().c_str());
        return;
    }
    RendererGL renderer;
    renderer.setupState();
    renderer.view = view();
    DenseRenderer drawer(&renderer, s.cloud);
    drawer.lighting = false;
    for (auto _ : state) {
        renderer.clear(0xff000000);
        renderer.applyView();
        drawer.render();
        glFinish();
    }
    state.SetLabel(threadsLabel());
}

void open3dVisualiser(benchmark::State& state) {
    const Scene& s = scene();
    auto cloud = std::make_shared<open3d::geometry::PointCloud>(s.positions);
    cloud->colors_ = s.colors;
    open3d::visualization::Visualizer vis;
    // The final false keeps the window hidden.
    if (!vis.CreateVisualizerWindow("bench", kWidth, kHeight, 0, 0, false)) {
        state.SkipWithError("no Open3D window");
        return;
    }
    vis.AddGeometry(cloud);
    vis.GetRenderOption().point_size_ = 2;
    auto& control = vis.GetViewControl();
    control.SetLookat({50, 50, 50});
    // Close to the direction of back in view(), so both sides see the terrain from nearly the same
    // angle.
    control.SetFront({-0.6, -0.6, 0.5});
    control.SetUp({0, 0, 1});
    for (auto _ : state) {
        // UpdateRender only marks the window for redrawing and PollEvents does the drawing, so a
        // frame needs both.
        vis.UpdateRender();
        vis.PollEvents();
        glFinish();
    }
    vis.DestroyVisualizerWindow();
    state.SetLabel(threadsLabel());
}

}  // namespace dense_draw_bench

// Each benchmark repeats its frame until at least two seconds have been timed.
BENCHMARK(dense_draw_bench::ours)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(dense_draw_bench::open3dVisualiser)->Unit(benchmark::kMillisecond)->MinTime(2);
