// One stereo pair of the rendered scene (two 1600 x 1200 frame photos) turned into depth, at
// downscale 1 and 4, on the processors' context and on a context bound to the machine's OpenCL
// device (PoCL's CPU device here; no packaged peer runs this pipeline on a GPU). Both sides run the
// same pair with the same settings and all processors, once untimed first so that photos are
// loaded and buffers touched before timing.
//
// Counters per pair: rectify, disparity and filter seconds as the pipeline itself times them
// (filter counts the median, speckle, bilateral and conversion steps; borders and clipping come
// apart), and the disparity throughput in million samples (pixel x disparity) per second.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/image_operations/depth_image.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "processing/dense/depth_device_context.h"
#include "processing/dense/depth_maps_builder.h"
#include "processing/dense/ocl_engine/ocl_loader.h"
#include "processing/dense/ocl_engine/ocl_test_support.h"
#include "processing/dense/testing/rendered_scene.h"

namespace {

struct Scene {
    std::filesystem::path folder;
    dense_testing::RenderedScene rendered;
    ~Scene() { std::filesystem::remove_all(folder); }
};

const Scene& scene() {
    static const std::unique_ptr<Scene> s = [] {
        auto out = std::make_unique<Scene>();
        out->folder =
            std::filesystem::temp_directory_path() / ("lumak_depth_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(out->folder);
        dense_testing::SceneSettings settings;
        settings.width = 1600;
        settings.height = 1200;
        settings.frameCameras = 2;
        settings.tiePointCandidates = 2000;
        out->rendered = dense_testing::renderScene(settings, out->folder.string());
        return out;
    }();
    return *s;
}

DepthMapSettings settingsAt(int downscale) {
    DepthMapSettings s;
    s.downscale = downscale;
    s.minSharedPoints = 20;
    s.region = scene().rendered.chunk->frameBase()->region();
    return s;
}

// The pair of camera 0 with camera 1 at the downscale.
const StereoPair& pairAt(int downscale) {
    static std::map<int, StereoPair> pairs;
    auto found = pairs.find(downscale);
    if (found == pairs.end()) {
        DepthMapsBuilder selector;
        selector.settings = settingsAt(downscale);
        std::vector<DepthWorkItem> items;
        selector.selectCameras(scene().rendered.frame, {0, 1}, items);
        found = pairs.emplace(downscale, items.at(0).pairs.at(0)).first;
    }
    return found->second;
}

// Seconds after "<name>: " in the pipeline's timing line.
double timing(const std::string& log, const std::string& name) {
    const size_t at = log.rfind(" " + name + ": ");
    return at == std::string::npos ? 0 : std::stod(log.substr(at + name.size() + 3));
}

void pairDepth(benchmark::State& state, bool onDevice) {
    const int downscale = static_cast<int>(state.range(0));
    DepthDeviceContext context;
    context.settings = settingsAt(downscale);
    if (onDevice) {
        loadOpenCL();
        admitCpuDevicesForTests(true);
        const bool bound = context.init(nullptr, nullptr);
        admitCpuDevicesForTests(false);
        if (!bound) {
            state.SkipWithError("no OpenCL device");
            return;
        }
    }
    const StereoPair& pair = pairAt(downscale);
    const Frame& frame = *scene().rendered.frame;
    for (int key : {pair.firstKey, pair.secondKey}) {
        LoadedStereoImage photo;
        loadStereoImage(frame.camera(key).get(), downscale, photo);
        context.ownCache.add(key, photo);
    }
    std::ostringstream log;
    std::streambuf* saved = std::cout.rdbuf(log.rdbuf());
    DepthImage depth;
    bool ok = context.computePairDepth(frame, pair, depth, nullptr);  // untimed first run
    double rectify = 0, disparity = 0, filter = 0;
    context.sampleCount = 0;
    context.busySeconds = 0;
    for (auto _ : state) {
        ok = ok && context.computePairDepth(frame, pair, depth, nullptr);
        const std::string text = log.str();
        rectify += timing(text, "rectify");
        disparity += timing(text, "disparity");
        filter += timing(text, "filter");
    }
    std::cout.rdbuf(saved);
    if (!ok || (onDevice && log.str().find("switching to CPU mode") != std::string::npos)) {
        state.SkipWithError("pair failed on this context");
        return;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rectify_s"] = rectify / n;
    state.counters["disparity_s"] = disparity / n;
    state.counters["filter_s"] = filter / n;
    state.counters["Msamples_per_s"] = context.performance() / 1e6;
    state.counters["width"] = pair.width;
    state.counters["height"] = pair.height;
    state.counters["disparities"] = pair.disparityCount;
}

void BM_PairDepthProcessors(benchmark::State& state) {
    pairDepth(state, false);
}
void BM_PairDepthDevice(benchmark::State& state) {
    pairDepth(state, true);
}
BENCHMARK(BM_PairDepthProcessors)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_PairDepthDevice)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
