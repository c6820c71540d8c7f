// The dense cloud, build model and classify ground points tasks on the monstree chunk (twelve
// photos matched with the match task's matcher and aligned by the align cameras task once per
// process, before any timing), at one thread and at all.
//
// The dense cloud and build model tasks have no packaged peer on this machine (COLMAP's dense
// stereo needs CUDA): their runs report the stage times the tasks write into the products'
// metadata, "depth/duration" (depth maps on the processors at downscale 4), "dense_cloud/duration"
// (filter and fusion) and "model/duration" (Poisson surface, decimation to the medium preset,
// vertex colours). The Poisson solver sizes its thread pool by the processors whatever OpenMP is
// told, so the model task's one-thread run is one thread only outside the solve.
//
// The classify task is set beside PCL 1.13's ProgressiveMorphologicalFilter on the same points:
// the dense cloud's live points in chunk coordinates times an assumed scale that makes the scene's
// largest side 200 m, a few points per square metre as in the airborne scans both methods are
// meant for (the photos carry no reference; the chunk's frame is taken as it is, with its z axis
// as up, on both sides; at 20 m PCL's largest windows span the whole dense scene and one run
// takes many minutes). Ours runs with its defaults (50 m seed cells, 15 degrees, 1 m);
// PCL with the settings of its ground-filter example (cell 1 m, window up to 20 cells, slope 1,
// initial distance 0.5 m, largest distance 3 m), on one thread as it always runs. The class bytes
// are restored before each run with the timer paused. The two methods differ: ours grows a ground
// surface from the lowest point of each seed cell and labels low points as well, PCL opens a
// height grid with growing windows; the counters give each side's ground share and the share of
// points both label alike.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/segmentation/progressive_morphological_filter.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "tasks/bench/task_bench_support.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/photo_matcher/photo_matcher.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_classify_ground_points.h"

namespace {

using task_bench::QuietStdout;

// Argument 0: threads (0 = all). OpenMP loops and the depth builder's processor threads alike.
int setThreads(const benchmark::State& state) {
    const int threads = task_bench::setThreads(state);
    openclOptions() = OpenCLOptions();
    openclOptions().inactiveCores = std::max(0, omp_get_num_procs() - threads);
    return threads;
}

double metaSeconds(const MetaData& meta, const char* key) {
    return parseDouble(meta.value(key, "0"));
}

// The monstree chunk matched and aligned once, with a dense cloud made once for the model and
// classify runs.
struct AlignedMonstree {
    AlignedMonstree() {
        const QuietStdout quiet;
        if (!scene.complete() || !matchTaskMatcher().matchAllPairs(scene.cameras, scene.cloud, nullptr))
            return;
        TaskAlignCameras align;
        if (!align.applyToChunk(scene.chunk, nullptr))
            return;
        TaskBuildDenseCloud dense;
        ok = dense.applyToChunk(scene.chunk, nullptr) && scene.chunk->frame()->denseCloud();
        if (ok)
            cloud = scene.chunk->frame()->denseCloud();
    }
    MonstreeChunk scene;
    std::shared_ptr<DenseCloud> cloud;
    bool ok = false;
};

const AlignedMonstree& alignedMonstree() {
    static const AlignedMonstree monstree;
    return monstree;
}

void BM_BuildDenseCloudTask(benchmark::State& state) {
    const AlignedMonstree& monstree = alignedMonstree();
    if (!monstree.ok) {
        state.SkipWithError("the monstree photos could not be read, matched, aligned or densified");
        return;
    }
    setThreads(state);
    const auto frame = monstree.scene.chunk->frame();
    TaskBuildDenseCloud dense;
    dense.store_depth = true;  // keeps the depth maps' stage time
    // The old cloud the run holds beside the new one until the new one is ready.
    const std::shared_ptr<DenseCloud> old = frame->denseCloud();
    state.counters["kept_MB"] = old ? double(old->points().size() * sizeof(DensePoint)) / 1e6 : 0.0;
    double depth = 0, fusion = 0;
    std::uint64_t points = 0;
    for (auto _ : state) {
        const QuietStdout quiet;
        if (!dense.applyToFrame(frame, nullptr)) {
            state.SkipWithError("build dense cloud failed");
            break;
        }
        depth += metaSeconds(*frame->depthMaps()->meta(), "depth/duration");
        fusion += metaSeconds(*frame->denseCloud()->meta(), "dense_cloud/duration");
        points = frame->denseCloud()->pointCount();
    }
    frame->clearDepthMaps();
    frame->setDenseCloud(monstree.cloud);
    const double runs = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["depth_s"] = depth / runs;
    state.counters["dense_s"] = fusion / runs;
    state.counters["points"] = double(points);
    omp_set_num_threads(omp_get_num_procs());
    openclOptions() = OpenCLOptions();
}

void BM_BuildModelTask(benchmark::State& state) {
    const AlignedMonstree& monstree = alignedMonstree();
    if (!monstree.ok) {
        state.SkipWithError("the monstree photos could not be read, matched, aligned or densified");
        return;
    }
    setThreads(state);
    const auto frame = monstree.scene.chunk->frame();
    TaskBuildModel model;  // arbitrary surface, interpolated, medium face count
    // The old model the run holds beside the new one until the new one is ready.
    const std::shared_ptr<MeshModel> old = frame->model();
    state.counters["kept_MB"] = old ? double(old->mesh().vertices.size() * sizeof(MeshVertex) +
                                             old->mesh().faces.size() * sizeof(MeshFace)) /
                                          1e6
                                    : 0.0;
    double seconds = 0;
    std::uint64_t faces = 0;
    for (auto _ : state) {
        const QuietStdout quiet;
        if (!model.applyToFrame(frame, nullptr)) {
            state.SkipWithError("build model failed");
            break;
        }
        seconds += metaSeconds(*frame->model()->meta(), "model/duration");
        faces = frame->model()->mesh().faces.size();
    }
    state.counters["model_s"] = seconds / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["faces"] = double(faces);
    omp_set_num_threads(omp_get_num_procs());
}

// The live points of the monstree dense cloud in assumed metres, their record indices, and the
// class bytes to restore.
struct GroundInput {
    GroundInput() {
        const AlignedMonstree& monstree = alignedMonstree();
        if (!monstree.ok)
            return;
        const DenseCloud& cloud = *monstree.cloud;
        const matrix4d& T = cloud.transform();
        std::vector<vector3d> chunkPoints;
        vector3d lo(1e300, 1e300, 1e300), hi(-1e300, -1e300, -1e300);
        for (DenseCloudIterator it(cloud); it.valid(); it.next())
            for (std::uint64_t i = 0; i < it.pointCount(); ++i) {
                if (it.points()[i].removed())
                    continue;
                const vector3d p = it.point(i);
                vector3d q;
                for (int r = 0; r < 3; ++r) {
                    q[r] = (T(r, 0) * p.x + T(r, 1) * p.y + T(r, 2) * p.z + T(r, 3)) / T(3, 3);
                    lo[r] = std::min(lo[r], q[r]);
                    hi[r] = std::max(hi[r], q[r]);
                }
                chunkPoints.push_back(q);
                records.push_back(std::size_t(&it.points()[i] - cloud.points().data()));
            }
        const double side = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
        if (chunkPoints.empty() || !(side > 0))
            return;
        scale = 200.0 / side;
        pclCloud = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
        for (const vector3d& q : chunkPoints)
            pclCloud->push_back(pcl::PointXYZ(float(q.x * scale), float(q.y * scale), float(q.z * scale)));
        for (const DensePoint& p : cloud.points())
            classes.push_back(p.classByte);
        ok = true;
    }
    void restoreClasses() const {
        std::vector<DensePoint>& points = alignedMonstree().cloud->points();
        for (std::size_t i = 0; i < points.size(); ++i)
            points[i].classByte = classes[i];
    }
    std::vector<std::uint8_t> ground() const {
        const std::vector<DensePoint>& points = alignedMonstree().cloud->points();
        std::vector<std::uint8_t> out(records.size());
        for (std::size_t k = 0; k < records.size(); ++k)
            out[k] = (points[records[k]].classByte & kDenseClassMask) == 2;
        return out;
    }
    std::vector<std::size_t> records;
    std::vector<std::uint8_t> classes;
    pcl::PointCloud<pcl::PointXYZ>::Ptr pclCloud;
    double scale = 1;
    bool ok = false;
};

const GroundInput& groundInput() {
    static const GroundInput input;
    return input;
}

std::vector<std::uint8_t> classifyPcl(const GroundInput& input) {
    pcl::ProgressiveMorphologicalFilter<pcl::PointXYZ> filter;
    filter.setInputCloud(input.pclCloud);
    filter.setCellSize(1.0f);
    filter.setMaxWindowSize(20);
    filter.setSlope(1.0f);
    filter.setInitialDistance(0.5f);
    filter.setMaxDistance(3.0f);
    pcl::Indices indices;
    filter.extract(indices);
    std::vector<std::uint8_t> ground(input.records.size(), 0);
    for (const auto i : indices)
        ground[std::size_t(i)] = 1;
    return ground;
}

double share(const std::vector<std::uint8_t>& flags) {
    return double(std::count(flags.begin(), flags.end(), 1)) / double(std::max<std::size_t>(1, flags.size()));
}

void BM_ClassifyGroundPointsTask(benchmark::State& state) {
    const GroundInput& input = groundInput();
    if (!input.ok) {
        state.SkipWithError("no monstree dense cloud");
        return;
    }
    setThreads(state);
    const std::shared_ptr<Chunk> chunk = alignedMonstree().scene.chunk;
    ChunkTransform metric;
    metric.storedScale = input.scale;
    metric.translationSet = metric.rotationSet = metric.scaleSet = true;
    chunk->setTransform(metric);
    TaskClassifyGroundPoints classify;
    for (auto _ : state) {
        state.PauseTiming();
        input.restoreClasses();
        state.ResumeTiming();
        const QuietStdout quiet;
        if (!classify.applyToChunk(chunk, nullptr)) {
            state.SkipWithError("classify ground points failed");
            break;
        }
    }
    const std::vector<std::uint8_t> ours = input.ground();
    input.restoreClasses();
    const std::vector<std::uint8_t> peer = classifyPcl(input);
    std::size_t agree = 0;
    for (std::size_t k = 0; k < ours.size(); ++k)
        agree += ours[k] == peer[k];
    state.counters["points/s"] = benchmark::Counter(double(input.records.size()) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["points"] = double(input.records.size());
    state.counters["ground"] = share(ours);
    state.counters["agreement"] = double(agree) / double(std::max<std::size_t>(1, ours.size()));
    omp_set_num_threads(omp_get_num_procs());
}

void BM_PclProgressiveMorphologicalFilter(benchmark::State& state) {
    const GroundInput& input = groundInput();
    if (!input.ok) {
        state.SkipWithError("no monstree dense cloud");
        return;
    }
    std::vector<std::uint8_t> ground;
    for (auto _ : state)
        ground = classifyPcl(input);
    state.counters["points/s"] = benchmark::Counter(double(input.records.size()) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["ground"] = share(ground);
}

}  // namespace

BENCHMARK(BM_BuildDenseCloudTask)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_BuildModelTask)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ClassifyGroundPointsTask)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PclProgressiveMorphologicalFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
