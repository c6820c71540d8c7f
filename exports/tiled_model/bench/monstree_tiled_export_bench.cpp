// The tiled export of the monstree model, as a user runs it after the chain: the twelve photos
// matched and aligned, quarter-size depth maps with the moderate filter fused into the dense
// cloud, then the export with its default settings.
//
// BM_MonstreeTiledExport/<threads>: one export (iterations fixed at 1: an export takes minutes);
// counters: the chain's stages in seconds (match, align, dense, measured once when the fixture is
// built, at the machine's thread count), the dense points and the export's levels.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "exports/tiled_model/tiled_model_export.h"
#include "exports/tiled_model_file.h"
#include "foundation/elapsed.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_build_dense_cloud.h"

namespace {

namespace fs = std::filesystem;

struct MonstreeTiledFixture {
    fs::path folder;
    MonstreeChunk scene;
    bool ready = false;
    double matchSeconds = 0, alignSeconds = 0, denseSeconds = 0;

    MonstreeTiledFixture() {
        folder = fs::temp_directory_path() / ("lumak_monstree_tiled_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        if (!scene.complete())
            return;
        std::ostringstream quiet;
        std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
        auto start = std::chrono::steady_clock::now();
        bool ok = matchTaskMatcher().matchAllPairs(scene.cameras, scene.cloud, nullptr);
        matchSeconds = secondsSince(start);
        start = std::chrono::steady_clock::now();
        TaskAlignCameras align;
        ok = ok && align.applyToChunk(scene.chunk, nullptr);
        alignSeconds = secondsSince(start);
        start = std::chrono::steady_clock::now();
        TaskBuildDenseCloud dense;
        dense.downscale = 4;
        dense.filter_mode = TaskBuildDenseCloud::ModerateFilter;
        ok = ok && dense.applyToFrame(scene.chunk->frame(), nullptr);
        denseSeconds = secondsSince(start);
        std::cout.rdbuf(old);
        ready = ok;
    }
    ~MonstreeTiledFixture() { fs::remove_all(folder); }
};

MonstreeTiledFixture& monstreeTiledFixture() {
    static MonstreeTiledFixture f;
    return f;
}

void BM_MonstreeTiledExport(benchmark::State& state) {
    MonstreeTiledFixture& f = monstreeTiledFixture();
    if (!f.ready) {
        state.SkipWithError("the monstree chain did not run (photos missing or a stage failed)");
        return;
    }
    omp_set_num_threads(static_cast<int>(state.range(0)));
    const std::string path = (f.folder / "monstree.tls").string();
    double levels = 0;
    for (auto _ : state) {
        TiledModelExporter exporter;
        exporter.path = path;
        std::ostringstream quiet;
        std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
        const bool ok = exporter.exportModelTiles(f.scene.chunk->frame(), nullptr);
        std::cout.rdbuf(old);
        if (!ok) {
            state.SkipWithError("export failed");
            return;
        }
        std::ifstream in(path, std::ios::binary);
        TileTree index;
        readTileIndex(in, index);
        levels = index.levelCount;
    }
    state.counters["match_s"] = f.matchSeconds;
    state.counters["align_s"] = f.alignSeconds;
    state.counters["dense_s"] = f.denseSeconds;
    state.counters["points"] = static_cast<double>(f.scene.chunk->frame()->denseCloud()->pointCount());
    state.counters["levels"] = levels;
}
BENCHMARK(BM_MonstreeTiledExport)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
