// The model and texturing tasks on the monstree photos, at one thread and at all.
//
// BM_MonstreeStages: every stage from the photos to the textured model once (match photos at half
// size with 10,000 keypoints, align cameras, dense cloud and model from eighth-size depth maps,
// generic UV atlas, one 4096-texel mosaic page); each stage's wall-clock seconds are a counter. No
// packaged program textures a mesh from registered photos, so these have no peer.
//
// The peers work on the same monstree model (about 60,000 faces) or the same photos:
// - BM_SmoothModelTask (3 uniform passes) against OpenMesh 9's JacobiLaplaceSmootherT (3
//   iterations, tangential and normal, C0 = uniform weights). OpenMesh keeps border vertices fixed
//   and recomputes normals each iteration, ours moves them along the border; both are single-threaded
//   by design, so the thread count changes nothing on either side. Both start from the face list
//   and find their connectivity inside the timing: ours sorts the edges to find the border,
//   OpenMesh builds its halfedge mesh from the same vertices and faces.
// - BM_DecimateModelTask against meshoptimizer 0.18's meshopt_simplify (no error limit) to a
//   quarter of the faces. Ours builds a new model (copying colours); meshoptimizer writes an
//   index buffer over the same vertices. Single-threaded on both sides.
// - BM_AnalyzePhotosTask against an OpenCV 4.6 Laplacian-variance sharpness (imread as grey,
//   Laplacian in 64-bit float, meanStdDev), both over the 12 photos in an OpenMP loop at the same
//   thread count, each decoding its JPEGs on every run. The measures differ (our edge-width
//   estimate against a plain variance): the comparison is of cost, not of the value.
// Every side's input (model copy, vertex and face lists) is made before timing.

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <omp.h>

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Smoother/JacobiLaplaceSmootherT.hh>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "foundation/elapsed.h"
#include "tasks/bench/task_bench_support.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_analyze_photos.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"
#include "tasks/task_decimate_model.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_smooth_model.h"

namespace {

using task_bench::QuietStdout;
using task_bench::setThreads;

std::vector<std::string> monstreePhotos() {
    return task_bench::photosIn(LUMAK_MONSTREE);
}

// The stages from the photos to the textured model; false at the first that fails.
struct Stages {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::vector<std::pair<const char*, double>> seconds;

    template <class Task>
    bool run(const char* name, Task& task) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = task.applyToChunk(chunk, nullptr);
        seconds.emplace_back(name, secondsSince(start));
        return ok;
    }

    bool toModel() {
        const QuietStdout quiet;
        chunk->addFrame();
        TaskAddPhotos add;
        add.filenames = monstreePhotos();
        if (add.filenames.size() != 12 || !add.applyToFrame(chunk->frame(), nullptr))
            return false;
        TaskMatchPhotos match;
        match.downscale = 2;
        match.keypoint_limit = 10000;
        TaskAlignCameras align;
        TaskBuildDenseCloud dense;
        dense.downscale = 8;
        TaskBuildModel model;
        return run("match", match) && run("align", align) && run("dense", dense) && run("model", model);
    }

    bool texture() {
        const QuietStdout quiet;
        TaskBuildUV uv;
        TaskBuildTexture texture;
        return run("uv", uv) && run("texture", texture);
    }
};

void BM_MonstreeStages(benchmark::State& state) {
    setThreads(state);
    for (auto _ : state) {
        Stages stages;
        if (!stages.toModel() || !stages.texture()) {
            state.SkipWithError("a stage failed");
            return;
        }
        for (const auto& stage : stages.seconds)
            state.counters[std::string(stage.first) + "_s"] = stage.second;
        state.counters["faces"] = double(stages.chunk->frame()->model()->mesh().faces.size());
    }
}

// The monstree model, built once for the peer comparisons.
const MeshModel* monstreeModel() {
    static std::shared_ptr<MeshModel> model = [] {
        Stages stages;
        return stages.toModel() ? stages.chunk->frame()->model() : nullptr;
    }();
    return model.get();
}

// The monstree model with the run's thread count set, or null after marking the run skipped.
const MeshModel* monstreeModelFor(benchmark::State& state) {
    const MeshModel* model = monstreeModel();
    if (!model) {
        state.SkipWithError("no monstree model");
        return nullptr;
    }
    setThreads(state);
    return model;
}

std::shared_ptr<MeshModel> copyOf(const MeshModel& source) {
    auto copy = MeshModel::create();
    copy->mesh() = source.mesh();
    copy->setHasColours(source.hasColours());
    return copy;
}

// ---- Smoothing ----

void BM_SmoothModelTask(benchmark::State& state) {
    const MeshModel* source = monstreeModelFor(state);
    if (!source)
        return;
    for (auto _ : state) {
        state.PauseTiming();
        const auto model = copyOf(*source);
        state.ResumeTiming();
        TaskSmoothModel::smoothMesh(*model, 3, false);
        benchmark::DoNotOptimize(model->mesh().vertices.data());
    }
    state.counters["faces"] = double(source->mesh().faces.size());
}

using OmMesh = OpenMesh::TriMesh_ArrayKernelT<>;

void BM_OpenMeshSmoother(benchmark::State& state) {
    const MeshModel* source = monstreeModelFor(state);
    if (!source)
        return;
    std::vector<OmMesh::Point> points;
    for (const MeshVertex& v : source->mesh().vertices)
        points.emplace_back(v.x, v.y, v.z);
    for (auto _ : state) {
        OmMesh mesh;
        mesh.reserve(points.size(), 3 * source->mesh().faces.size(), source->mesh().faces.size());
        std::vector<OmMesh::VertexHandle> handles;
        handles.reserve(points.size());
        for (const OmMesh::Point& p : points)
            handles.push_back(mesh.add_vertex(p));
        for (const MeshFace& f : source->mesh().faces)
            mesh.add_face(handles[f.vertices[0]], handles[f.vertices[1]], handles[f.vertices[2]]);
        OpenMesh::Smoother::JacobiLaplaceSmootherT<OmMesh> smoother(mesh);
        smoother.initialize(OpenMesh::Smoother::JacobiLaplaceSmootherT<OmMesh>::Tangential_and_Normal,
                            OpenMesh::Smoother::JacobiLaplaceSmootherT<OmMesh>::C0);
        smoother.smooth(3);
        benchmark::DoNotOptimize(mesh.points());
    }
}

// ---- Decimation ----

void BM_DecimateModelTask(benchmark::State& state) {
    const MeshModel* source = monstreeModelFor(state);
    if (!source)
        return;
    const std::size_t target = source->mesh().faces.size() / 4;
    std::size_t faces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto chunk = Chunk::create();
        const auto frame = chunk->addFrame();
        frame->setModel(copyOf(*source));
        TaskDecimateModel task;
        task.target_face_count = static_cast<std::int64_t>(target);
        state.ResumeTiming();
        {
            const QuietStdout quiet;
            task.applyToFrame(frame, nullptr);
        }
        faces = frame->model()->mesh().faces.size();
    }
    state.counters["faces"] = double(faces);
}

void BM_MeshoptSimplify(benchmark::State& state) {
    const MeshModel* source = monstreeModelFor(state);
    if (!source)
        return;
    std::vector<float> positions;
    for (const MeshVertex& v : source->mesh().vertices)
        positions.insert(positions.end(), {v.x, v.y, v.z});
    std::vector<unsigned> indices;
    for (const MeshFace& f : source->mesh().faces)
        for (const std::int32_t v : f.vertices)
            indices.push_back(unsigned(v));
    const std::size_t target = source->mesh().faces.size() / 4;
    std::vector<unsigned> out(indices.size());
    std::size_t count = 0;
    for (auto _ : state)
        count = meshopt_simplify(out.data(), indices.data(), indices.size(), positions.data(),
                                 positions.size() / 3, 3 * sizeof(float), 3 * target, 1e30f, 0, nullptr);
    state.counters["faces"] = double(count / 3);
}

// ---- Photo sharpness ----

void BM_AnalyzePhotosTask(benchmark::State& state) {
    setThreads(state);
    const auto chunk = Chunk::create();
    TaskAddPhotos add;
    add.filenames = monstreePhotos();
    if (add.filenames.size() != 12 || !add.applyToFrame(chunk->addFrame(), nullptr)) {
        state.SkipWithError("monstree photos not found");
        return;
    }
    TaskAnalyzePhotos task;
    for (auto _ : state) {
        const QuietStdout quiet;
        task.applyToFrame(chunk->frame(), nullptr);
    }
}

void BM_OpenCVLaplacianVariance(benchmark::State& state) {
    setThreads(state);
    const std::vector<std::string> files = monstreePhotos();
    std::vector<double> variance(files.size());
    for (auto _ : state) {
        const auto n = static_cast<std::int64_t>(files.size());
#pragma omp parallel for schedule(dynamic, 1)
        for (std::int64_t i = 0; i < n; ++i) {
            const cv::Mat grey = cv::imread(files[std::size_t(i)], cv::IMREAD_GRAYSCALE);
            cv::Mat laplacian;
            cv::Laplacian(grey, laplacian, CV_64F);
            cv::Scalar mean, deviation;
            cv::meanStdDev(laplacian, mean, deviation);
            variance[std::size_t(i)] = deviation[0] * deviation[0];
        }
        benchmark::DoNotOptimize(variance.data());
    }
}

}  // namespace

BENCHMARK(BM_MonstreeStages)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SmoothModelTask)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenMeshSmoother)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecimateModelTask)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshoptSimplify)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalyzePhotosTask)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVLaplacianVariance)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
