// The Assimp import of a textured, coloured grid of about 10^6 faces through the bounded child
// process against the same import in this process, COLLADA and FBX: the same file, the same
// conversion into the model, both on the calling thread (Assimp and the conversion run on one
// thread), so the difference is the child's cost (the fork, the reply's encoding, the pipe and
// the decoding with its checks). The file is written and read once before timing, so both sides
// read it from the page cache. MB/s of the file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "document/products/mesh_model.h"
#include "formats/bench/mesh_bench_models.h"
#include "formats/bench/point_export_bench_runs.h"
#include "formats/format_factories.h"
#include "formats/mesh/assimp_scene_import.h"
#include "formats/mesh/fbx_mesh_reader.h"

namespace assimp_child_bench {

// 708 x 708 vertices: 2 * 707^2 = 999,698 faces.
constexpr int kGridSide = 708;

const MeshModel& gridModel() {
    static const std::shared_ptr<MeshModel> model = [] {
        mesh_bench::WavyGrid g;
        g.columns = g.rows = kGridSide;
        g.uSpan = g.vSpan = kGridSide - 1;
        const auto m = mesh_bench::wavyGrid(g);
        m->setHasColours(true);
        return m;
    }();
    return *model;
}

// The grid through our writer of the format, once per run; the first read warms the cache.
std::string gridFile(int format, const char* name) {
    const std::string path = point_export_bench::outputPath("lumak_assimp_child_bench_", name);
    std::unique_ptr<MeshWriter> writer = createMeshWriter(format);
    writer->colors = true;
    writer->writeFile(gridModel(), path, nullptr);
    fbx_import::Scene scene;
    bool from3ds = false;
    std::string error;
    fbx_import::importSceneInProcess(path, scene, from3ds, error);
    return path;
}

const std::string& colladaFile() {
    static const std::string path = gridFile(5, "grid.dae");
    return path;
}

const std::string& fbxFile() {
    static const std::string path = gridFile(9, "grid.fbx");
    return path;
}

void setFileRate(benchmark::State& state, const std::string& path) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}

void checkFaces(benchmark::State& state, bool read, const MeshModel& model) {
    if (!read || model.mesh().faces.size() != gridModel().mesh().faces.size())
        state.SkipWithError("read failed");
}

void importInChild(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        MeshReaderFBX reader;
        const auto model = MeshModel::create();
        checkFaces(state, reader.readFile(*model, path, nullptr), *model);
    }
    setFileRate(state, path);
}

// What readFile did before the child: Assimp here, then the same conversion.
void importInProcess(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        MeshReaderFBX reader;
        const auto model = MeshModel::create();
        fbx_import::Scene scene;
        std::string error;
        bool read = fbx_import::importSceneInProcess(path, scene, reader.from3ds, error);
        read = read && reader.convertScene(*model, scene, nullptr);
        checkFaces(state, read, *model);
    }
    setFileRate(state, path);
}

void BM_ColladaImport_Child(benchmark::State& state) {
    importInChild(state, colladaFile());
}
BENCHMARK(BM_ColladaImport_Child)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColladaImport_InProcess(benchmark::State& state) {
    importInProcess(state, colladaFile());
}
BENCHMARK(BM_ColladaImport_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FbxImport_Child(benchmark::State& state) {
    importInChild(state, fbxFile());
}
BENCHMARK(BM_FbxImport_Child)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FbxImport_InProcess(benchmark::State& state) {
    importInProcess(state, fbxFile());
}
BENCHMARK(BM_FbxImport_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace assimp_child_bench
