// The cost of the dense cloud binding: ground classification of one synthetic terrain of 10^7
// points, once called from a script (DenseCloud.classifyGroundPoints through the processing road,
// with host callbacks that run the task inline, as the progress window's worker does) and once as
// the classify ground points task run directly on the same frame, at one thread and at all; and
// PCL 1.13's ProgressiveMorphologicalFilter on the same points.
//
// The terrain: a 3163 x 3163 grid at 1 m spacing (an airborne density of one point per square
// metre) over rolling hills up to 12 m, with a block of buildings every 60 m (8 to 20 m tall, 12
// to 24 m wide) standing on it; every point starts as class 1. Ours runs with its defaults (50 m
// seed cells, 15 degrees, 1 m); PCL with the settings of its ground-filter example (cell 1 m,
// window up to 20 cells, slope 1, initial distance 0.5 m, largest distance 3 m), on one thread as
// it always runs. The class bytes are restored before each run with the timer paused. The two
// methods differ (ours grows a ground surface from the lowest point of each seed cell, PCL opens a
// height grid with growing windows); the counters give each side's ground share and the share of
// points both label alike.

#include "scripting/python_api.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/segmentation/progressive_morphological_filter.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/records/chunk_transform.h"
#include "foundation/quiet_stdout.h"
#include "gui/shell/py_handler.h"
#include "scripting/document/dense_cloud_type.h"
#include "scripting/extension/fake_py_handler.h"
#include "scripting/py_interpreter.h"
#include "scripting/py_ref.h"
#include "tasks/task_classify_ground_points.h"

namespace {

constexpr int kSide = 3163;  // kSide² ≈ 10^7 points

// Ground height at (x, y), metres.
double hills(double x, double y) {
    return 6.0 + 4.0 * std::sin(x / 170.0) * std::cos(y / 130.0) + 2.0 * std::sin((x + y) / 55.0);
}

// The height of the building whose block holds (x, y), 0 outside every building: one per 60 m
// block, its size and height from the block's index.
double building(int x, int y) {
    const int bx = x / 60, by = y / 60;
    const unsigned h = static_cast<unsigned>(bx * 73856093) ^ static_cast<unsigned>(by * 19349663);
    const int width = 12 + static_cast<int>(h % 13);
    const int depth = 12 + static_cast<int>((h / 13) % 13);
    const int ox = x - bx * 60 - 20, oy = y - by * 60 - 20;
    if (ox < 0 || oy < 0 || ox >= width || oy >= depth)
        return 0.0;
    return 8.0 + static_cast<double>((h / 169) % 13);
}

struct Scene {
    PyInterpreter host;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    std::shared_ptr<DenseCloud> cloud;
    std::vector<std::uint8_t> classes;
    pcl::PointCloud<pcl::PointXYZ>::Ptr pclCloud = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
    PyObject* names = nullptr;

    void restoreClasses() {
        std::vector<DensePoint>& points = cloud->points();
        for (std::size_t i = 0; i < points.size(); ++i)
            points[i].classByte = classes[i];
    }
    // Ground flags of the live points in stored order.
    std::vector<std::uint8_t> ground() const {
        std::vector<std::uint8_t> out;
        out.reserve(cloud->points().size());
        for (const DensePoint& p : cloud->points())
            out.push_back((p.classByte & kDenseClassMask) == 2);
        return out;
    }
};

// The terrain in a metric chunk's frame, the same points for PCL, and the script's globals with
// "cloud" bound; everything touched once before any timing.
Scene& scene() {
    static Scene* made = [] {
        auto* s = new Scene;
        s->host.setProgramName("/nonexistent/lumak");
        s->host.initialize();
        setPyHandler(std::make_shared<scripting_testing::FakePyHandler>());
        ChunkTransform metric;
        metric.translationSet = metric.rotationSet = metric.scaleSet = true;
        s->chunk->setTransform(metric);
        s->frame = s->chunk->addFrame();
        std::vector<DenseInputPoint> input;
        input.reserve(std::size_t(kSide) * kSide);
        s->pclCloud->reserve(std::size_t(kSide) * kSide);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                DenseInputPoint p;
                p.x = static_cast<float>(x);
                p.y = static_cast<float>(y);
                p.z = static_cast<float>(hills(x, y) + building(x, y));
                p.nz = 1.0f;
                p.classByte = 1;
                input.push_back(p);
                s->pclCloud->push_back(pcl::PointXYZ(p.x, p.y, p.z));
            }
        s->cloud = DenseCloud::create();
        box3d box;
        box.min = vector3d(0, 0, 0);
        box.max = vector3d(kSide, kSide, 40);
        s->cloud->reset(box, 1.0);
        s->cloud->buildFrom(input, false);
        s->cloud->updatePointCount();
        s->frame->setDenseCloud(s->cloud);
        for (const DensePoint& p : s->cloud->points())
            s->classes.push_back(p.classByte);
        s->names = PyModule_GetDict(PyImport_AddModule("__main__"));
        PyRef object(scripting::newDenseCloudObject(s->cloud));
        if (!object || PyDict_SetItemString(s->names, "cloud", object.get()) < 0)
            std::abort();
        return s;
    }();
    return *made;
}

// Argument 0: threads (0 = all processors).
void setThreads(const benchmark::State& state) {
    omp_set_num_threads(state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0)));
}

std::vector<std::uint8_t> classifyPcl(const Scene& s) {
    pcl::ProgressiveMorphologicalFilter<pcl::PointXYZ> filter;
    filter.setInputCloud(s.pclCloud);
    filter.setCellSize(1.0f);
    filter.setMaxWindowSize(20);
    filter.setSlope(1.0f);
    filter.setInitialDistance(0.5f);
    filter.setMaxDistance(3.0f);
    pcl::Indices indices;
    filter.extract(indices);
    std::vector<std::uint8_t> ground(s.pclCloud->size(), 0);
    for (const auto i : indices)
        ground[std::size_t(i)] = 1;
    return ground;
}

double share(const std::vector<std::uint8_t>& flags) {
    return double(std::count(flags.begin(), flags.end(), 1)) / double(std::max<std::size_t>(1, flags.size()));
}

void finish(benchmark::State& state, Scene& s) {
    state.counters["points/s"] = benchmark::Counter(double(s.classes.size()) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["ground"] = share(s.ground());
    s.restoreClasses();
    omp_set_num_threads(omp_get_num_procs());
}

void BM_ScriptClassifyGroundPoints(benchmark::State& state) {
    Scene& s = scene();
    setThreads(state);
    for (auto _ : state) {
        state.PauseTiming();
        s.restoreClasses();
        state.ResumeTiming();
        const QuietStdout quiet;
        PyRef result(PyRun_String("cloud.classifyGroundPoints()", Py_eval_input, s.names, s.names));
        if (result.get() != Py_True) {
            PyErr_Clear();
            state.SkipWithError("classifyGroundPoints did not answer True");
            break;
        }
    }
    finish(state, s);
}

void BM_TaskClassifyGroundPoints(benchmark::State& state) {
    Scene& s = scene();
    setThreads(state);
    TaskClassifyGroundPoints classify;
    for (auto _ : state) {
        state.PauseTiming();
        s.restoreClasses();
        state.ResumeTiming();
        const QuietStdout quiet;
        if (!classify.applyToFrame(s.frame, nullptr)) {
            state.SkipWithError("classify ground points failed");
            break;
        }
    }
    finish(state, s);
}

// The cloud's records are in octree order, PCL's points in grid order: agreement is counted per
// grid position, found from each record's position.
void BM_PclProgressiveMorphologicalFilter(benchmark::State& state) {
    Scene& s = scene();
    std::vector<std::uint8_t> ground;
    for (auto _ : state)
        ground = classifyPcl(s);
    s.restoreClasses();
    {
        const QuietStdout quiet;
        omp_set_num_threads(1);
        TaskClassifyGroundPoints classify;
        classify.applyToFrame(s.frame, nullptr);
    }
    std::size_t agree = 0, total = 0;
    for (DenseCloudIterator it(*s.cloud); it.valid(); it.next())
        for (std::uint64_t i = 0; i < it.pointCount(); ++i) {
            const vector3d p = it.point(i);
            const long x = std::lround(p.x), y = std::lround(p.y);
            if (x < 0 || y < 0 || x >= kSide || y >= kSide)
                continue;
            const bool ours = (it.points()[i].classByte & kDenseClassMask) == 2;
            agree += ours == (ground[std::size_t(y) * kSide + std::size_t(x)] != 0);
            ++total;
        }
    state.counters["points/s"] = benchmark::Counter(double(s.pclCloud->size()) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["ground"] = share(ground);
    state.counters["agreement"] = double(agree) / double(std::max<std::size_t>(1, total));
    s.restoreClasses();
    omp_set_num_threads(omp_get_num_procs());
}

}  // namespace

BENCHMARK(BM_ScriptClassifyGroundPoints)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TaskClassifyGroundPoints)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PclProgressiveMorphologicalFilter)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
