// Dense cloud merging against PCL (the same clouds transformed into one frame, concatenated and
// built into an OctreePointCloud of the same leaf size), the load and save project tasks against
// the zip and unzip programs on the same archive members, and the task factory and the JSON round
// trip of batch records. Each run at one thread and at all threads.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>
#include <pcl/common/transforms.h>
#include <pcl/octree/octree_pointcloud.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/workspace.h"
#include "project/archive_store.h"
#include "project/unpacked_project.h"
#include "tasks/batch_task_records.h"
#include "tasks/chunk_merging.h"
#include "tasks/task_factory.h"
#include "tasks/task_merge_chunks.h"
#include "tasks/task_project.h"

namespace {

// Points in each of the two input clouds, so one merge iteration counts as 2,000,000 items.
constexpr std::size_t kPointsPerCloud = 1000000;
// A quarter of this, 0.0025, is the cell size given both to the dense clouds in scene() and to the
// PCL octree. The metadata text "0.01" in scene() repeats the value and must change with it.
constexpr double kResolution = 0.01;

// A surface patch of n points with colours and normals, as a depth-map fusion leaves it.
std::vector<DenseInputPoint> patch(std::size_t n, unsigned seed) {
    // The fixed seed gives the same points on every run, so timings from separate runs compare
    // like with like.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(0.0f, 10.0f);
    std::vector<DenseInputPoint> points(n);
    for (DenseInputPoint& p : points) {
        p.x = u(random);
        p.y = u(random);
        // A product of sine and cosine stays within -1 and 1, so heights stay within 0.1 of zero
        // and fit the box that scene() passes to reset().
        p.z = 0.1f * std::sin(p.x) * std::cos(p.y);
        p.nz = 1;
        p.red = static_cast<uint8_t>(random());
        p.green = static_cast<uint8_t>(random());
        p.blue = static_cast<uint8_t>(random());
        p.classByte = 1;
    }
    return points;
}

// Input shared by the merge, PCL and save benchmarks. The three vectors run in parallel: entry i
// of chunks, clouds and toMerged belongs to the same chunk. The raw points are kept beside the
// built clouds so that PCL starts from the same data.
struct Scene {
    std::shared_ptr<Workspace> workspace;
    std::vector<std::shared_ptr<Chunk>> chunks;
    std::vector<std::vector<DenseInputPoint>> clouds;
    std::vector<matrix4d> toMerged;  // each chunk's points into the first chunk's frame
};

// Built on the first call and kept for the process. The benchmarks fetch it before their loops, so
// its cost stays out of the timings.
const Scene& scene() {
    static const Scene s = [] {
        Scene out;
        out.workspace = Workspace::create();
        for (int i = 0; i < 2; ++i) {
            auto chunk = out.workspace->createChunk();
            ChunkTransform t;
            // Chunk 0 gets scale 1 and no shift, chunk 1 scale 1.5 and a shift of 5 along x, so
            // the two clouds need different matrices to reach the merged frame.
            t.storedScale = 1.0 + 0.5 * i;
            t.storedTranslation = {5.0 * i, 0, 0};
            t.translationSet = t.rotationSet = t.scaleSet = true;
            chunk->setTransform(t);
            out.clouds.push_back(patch(kPointsPerCloud, 11 + i));
            auto cloud = DenseCloud::create();
            box3d box = {{0, 0, -0.1}, {10, 10, 0.1}};
            cloud->reset(box, kResolution * 0.25);
            cloud->buildFrom(out.clouds.back(), true);
            cloud->meta()->setValue("dense_cloud/resolution", "0.01");
            chunk->frameAt(0)->setDenseCloud(cloud);
            out.chunks.push_back(chunk);
        }
        // Runs after both chunks have their transforms, since each matrix is taken relative to the
        // first chunk.
        for (const auto& chunk : out.chunks)
            out.toMerged.push_back(mergeMatrix(*out.chunks.front(), *chunk));
        return out;
    }();
    return s;
}

void BM_MergeDenseClouds(benchmark::State& state) {
    const Scene& s = scene();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new target for each iteration, so that merged points do not pile up from one run to
        // the next.
        auto merged = Chunk::create();
        merged->addFrame();
        // Taking the first chunk's transform makes its frame the merged one, the same frame
        // toMerged maps into for PCL.
        merged->setTransform(s.chunks.front()->frameBase()->transform());
        mergeDenseClouds(merged, nullptr, s.chunks, 0);
        benchmark::DoNotOptimize(merged->frameAt(0)->peekDenseCloud()->pointCount());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.clouds.size() * kPointsPerCloud));
}

// The same points as PCL clouds; each iteration maps them into one frame, concatenates them and
// builds an octree with the merged cloud's leaf size.
void BM_PclConcatenateAndOctree(benchmark::State& state) {
    const Scene& s = scene();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    // Conversion to PCL's point type happens before the loop, so only mapping, joining and octree
    // building are timed.
    std::vector<pcl::PointCloud<pcl::PointXYZRGBNormal>> inputs(s.clouds.size());
    std::vector<Eigen::Matrix4f> transforms;
    for (std::size_t c = 0; c < s.clouds.size(); ++c) {
        for (const DenseInputPoint& p : s.clouds[c]) {
            pcl::PointXYZRGBNormal q;
            q.x = p.x;
            q.y = p.y;
            q.z = p.z;
            q.normal_x = p.nx;
            q.normal_y = p.ny;
            q.normal_z = p.nz;
            q.r = p.red;
            q.g = p.green;
            q.b = p.blue;
            inputs[c].push_back(q);
        }
        // PCL gets a float matrix, so the double entries are narrowed one by one.
        Eigen::Matrix4f M;
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                M(r, k) = static_cast<float>(s.toMerged[c](r, k));
        transforms.push_back(M);
    }
    for (auto _ : state) {
        auto joined = std::make_shared<pcl::PointCloud<pcl::PointXYZRGBNormal>>();
        for (std::size_t c = 0; c < inputs.size(); ++c) {
            pcl::PointCloud<pcl::PointXYZRGBNormal> mapped;
            pcl::transformPointCloudWithNormals(inputs[c], mapped, transforms[c]);
            *joined += mapped;
        }
        pcl::octree::OctreePointCloud<pcl::PointXYZRGBNormal> octree(kResolution * 0.25);
        octree.setInputCloud(joined);
        // The octree needs its input cloud set before the points are added, and the cloud must
        // already hold both mapped parts.
        octree.addPointsFromInputCloud();
        benchmark::DoNotOptimize(octree.getLeafCount());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.clouds.size() * kPointsPerCloud));
}

// Working folder of this process, made once and shared by the save, load, zip and unzip runs,
// which pass files to each other through it. The process id in the name keeps simultaneous runs
// apart.
std::string folder() {
    static const std::string path = [] {
        const auto p =
            std::filesystem::temp_directory_path() / ("lumak_tasks_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(p / "members");
        return p.string();
    }();
    return path;
}

// Called by both the save and load benchmarks, which may each be entered several times; the static
// initializer makes the registration happen once.
void registerStores() {
    static const bool done = [] {
        registerUnpackedProjectStore();
        registerProjectArchiveStore();
        return true;
    }();
    (void)done;
}

// Total size of the unpacked members. Meaningful only after BM_ZipProgram has unpacked the archive
// into the folder.
std::uintmax_t projectBytes() {
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder() + "/members"))
        if (entry.is_regular_file())
            total += entry.file_size();
    return total;
}

// The project of the two chunks with their dense clouds, saved by the task.
void BM_SaveProjectTask(benchmark::State& state) {
    registerStores();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    const Scene& s = scene();
    for (auto _ : state) {
        TaskSaveProject save;
        save.path = folder() + "/project.lkz";
        // With failbit set, output to std::cout is dropped, so the task's messages do not mix with
        // the benchmark report; clear() turns it on again.
        std::cout.setstate(std::ios::failbit);
        const bool ok = save.applyToDocument(s.workspace, nullptr);
        std::cout.clear();
        if (!ok)
            state.SkipWithError("save failed");
        // The saved clouds must be written again next time.
        for (const auto& chunk : s.chunks)
            chunk->frameAt(0)->peekDenseCloud()->setModified(true);
    }
    state.counters["archive_MB"] = double(std::filesystem::file_size(folder() + "/project.lkz")) / 1e6;
}

// Reads the archive that BM_SaveProjectTask left in the folder, so that benchmark must have run
// earlier in the same process.
void BM_LoadProjectTask(benchmark::State& state) {
    registerStores();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    const std::string path = folder() + "/project.lkz";
    for (auto _ : state) {
        // An empty workspace each time, so every iteration loads the whole project.
        const auto workspace = Workspace::create();
        TaskLoadProject load;
        load.path = path;
        std::cout.setstate(std::ios::failbit);
        bool ok = load.applyToDocument(workspace, nullptr);
        // Everything read: the dense clouds too.
        for (const auto& chunk : workspace->chunks())
            ok = ok && chunk->frameAt(0)->denseCloud()->isLoaded();
        std::cout.clear();
        if (!ok)
            state.SkipWithError("load failed");
    }
}

// The same members, unpacked once from the saved archive, zipped at level 6 and unzipped.
void BM_ZipProgram(benchmark::State& state) {
    const std::string members = folder() + "/members";
    // Setup outside the timed loop. The && chain keeps rm from running when the change of folder
    // fails.
    std::system(("cd " + members + " && rm -rf * && unzip -q -o ../project.lkz").c_str());
    // zip updates an archive that already exists, so the old one is removed to make each iteration
    // write a complete new file.
    const std::string command = "cd " + members + " && rm -f ../cli.zip && zip -q -r -6 ../cli.zip .";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("zip failed");
    }
    state.counters["MB"] = double(projectBytes()) / 1e6;
}

void BM_UnzipProgram(benchmark::State& state) {
    // Unpacks the cli.zip written by BM_ZipProgram. Removing "out" first makes each run create its
    // files anew; that removal is part of the measured time.
    const std::string command = "cd " + folder() + " && rm -rf out && unzip -q -o cli.zip -d out";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("unzip failed");
    }
}

const char* const kNames[] = {"AddPhotos",         "AlignCameras", "AlignChunks", "DetectMarkers",
                              "LoadProject",       "MatchPhotos",  "MergeChunks", "OptimizeCameras",
                              "RefineMarkers",     "RefinePoints", "SaveProject", "TrackMarkers",
                              "TriangulatePoints", "NoSuchTask"};

void BM_CreateTask(benchmark::State& state) {
    for (auto _ : state) {
        for (const char* name : kNames)
            benchmark::DoNotOptimize(createTask(name));
    }
    // An item is one lookup: 14 per iteration, including the last name, which stands for a request
    // that matches no task.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(kNames)));
}

// Measures the full path of a record: to JSON, to text, parsed, back to a record, then a task made
// by name and given the parameters. Writer and reader are reused across iterations, while the
// parsed value is new each time.
void BM_BatchRecordJsonRoundTrip(benchmark::State& state) {
    TaskMergeChunks task;
    task.merge_models = true;
    task.chunks = {1, 2, 3};
    TaskParams params;
    task.encodeParams(params);
    BatchTaskSpec spec("MergeChunks", params);
    // Even frame keys go under chunk 0 and odd ones under chunk 1, four each, so the JSON carries
    // eight pairs.
    for (int f = 0; f < 8; ++f)
        spec.frames[f % 2].insert(f);
    Json::FastWriter writer;
    Json::Reader reader;
    for (auto _ : state) {
        Json::Value parsed;
        reader.parse(writer.write(batchTaskToJson(spec)), parsed);
        const BatchTaskSpec back = batchTaskFromJson(parsed);
        auto made = createTask(back.name);
        made->decodeParams(back.params);
        benchmark::DoNotOptimize(made);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Must stay above the registrations below: objects in one source file are initialized in order of
// definition, and they read this value while registering.
const int kAll = omp_get_num_procs();

}  // namespace

BENCHMARK(BM_MergeDenseClouds)->Arg(1)->Arg(kAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PclConcatenateAndOctree)->Arg(1)->Arg(kAll)->Unit(benchmark::kMillisecond)->UseRealTime();
// Registration order is run order, and the next four depend on it: save writes the project that
// load reads and zip unpacks, and zip writes the archive that unzip reads. Filtering out an
// earlier one leaves the later ones without input.
BENCHMARK(BM_SaveProjectTask)->Arg(1)->Arg(kAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadProjectTask)->Arg(1)->Arg(kAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// The work happens in a child process, which this process's CPU time would not show, so wall time
// is used.
BENCHMARK(BM_ZipProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UnzipProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CreateTask);
BENCHMARK(BM_BatchRecordJsonRoundTrip);
