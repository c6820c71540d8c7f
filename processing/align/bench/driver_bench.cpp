// The alignment driver's two ways on the same generated chunk: one block against groups aligned
// apart and merged. No peer runs here; both sides are ours, same input, same settings, same
// thread count.
//
// Input: the synthetic long strip (300 cameras along a wall of 2,400 points), carried into a fresh
// chunk before each run (not timed); write_colmap_import writes the same strip for COLMAP.
// Argument: the mode (1 one block, 2 hierarchical). Counters: aligned cameras, the worst camera
// centre error after the best similarity onto the truth and the RMS reprojection error of the tie
// points, so that both ways are seen to reach the same result.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "numerics/random.h"
#include "processing/align/alignment_driver.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/align/synthetic_chunk.h"

namespace {

void BM_AlignStrip(benchmark::State& state) {
    const synthetic::Scene strip = synthetic::makeScene(synthetic::longStrip());
    std::ostringstream sink;
    std::streambuf* const out = std::cout.rdbuf(sink.rdbuf());
    bool aligned = false;
    for (auto _ : state) {
        state.PauseTiming();
        SyntheticChunk scene(strip);
        CameraAligner aligner = makeCameraAligner(*scene.chunk, scene.keys, AlignParameters());
        aligner.mode = static_cast<std::uint32_t>(state.range(0));
        seedRandom15(1);
        state.ResumeTiming();
        aligned = estimateCameraLocations(aligner, scene.chunk, scene.keys, nullptr);
        state.PauseTiming();
        std::size_t count = 0;
        for (const auto& camera : scene.cameras)
            count += camera->aligned();
        state.counters["aligned"] = static_cast<double>(count);
        state.counters["worst_centre_error"] = scene.worstCentreError();
        CameraBlock result;
        loadCameras(result, scene.chunk, scene.keys);
        loadPoints(result, scene.chunk);
        state.counters["rms_px"] = result.rmsError();
        sink.str("");
        state.ResumeTiming();
    }
    std::cout.rdbuf(out);
    if (!aligned)
        state.SkipWithError("alignment failed");
}
BENCHMARK(BM_AlignStrip)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
