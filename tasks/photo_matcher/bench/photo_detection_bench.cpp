// Photo keypoint detection as the match photos task runs it (detectPhotoKeypoints at the task's
// settings: blobs, downscale 1, threshold 0, limit 40,000; decoding, description, selection,
// compaction and colours included) on the monstree photos.
//   Photo:  one photo, detected again each iteration on its own (no buffers kept between
//           iterations). Arguments: photo index, threads.
//   Photos: all twelve, one after another as the task does (one set of detection buffers for
//           the twelve). Argument: threads.
// Counters: "cpu_s" and "wall_s" per photo (process CPU through std::clock, every thread; steady
// clock), "cpu_s_per_directed_pair" (Photos: the twelve photos' CPU over their 132 directed
// pairs), "keypoints" (full sets), and the label, an FNV-1a digest of every record and descriptor
// byte of the full and reduced sets, so that a faster run can be checked for the same output.
// Arguments 0 threads: usableProcessorCount().

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>

#include "foundation/threads.h"
#include "processing/features/keypoints.h"
#include "processing/features/photo_keypoints.h"
#include "tasks/photo_matcher/bench/bench_clocks.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace {

const MonstreeChunk& scene() {
    static const MonstreeChunk* s = [] {
        auto* s = new MonstreeChunk;
        if (!s->complete())
            throw std::runtime_error("monstree photos not found in " + monstreeFolder());
        return s;
    }();
    return *s;
}

DetectionSettings taskSettings() {
    return matchTaskMatcher().detectionSettings();
}

void setThreads(std::int64_t arg) {
    omp_set_num_threads(arg > 0 ? static_cast<int>(arg) : usableProcessorCount());
}

struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
    void add(const Keypoints& k) {
        const std::uint64_t header[3] = {k.imageWidth, k.imageHeight, k.descriptorSize};
        bytes(header, sizeof(header));
        for (const KeypointRecord& r : k.points) {
            // Field by field: the spare byte is never written.
            bytes(&r.x, 4 * sizeof(float) + sizeof(std::int32_t) + 3);
        }
        bytes(k.descriptors.data(), k.descriptors.size());
    }
    std::string hex() const {
        char text[17];
        std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(h));
        return text;
    }
};

void detect(const std::shared_ptr<Camera>& camera, Keypoints& full, Keypoints& reduced,
            DetectionBuffers* buffers = nullptr) {
    if (!detectPhotoKeypoints(taskSettings(), camera, full, reduced, buffers))
        throw std::runtime_error("cannot detect " + camera->label());
}

void BM_Photo(benchmark::State& state) {
    const auto& camera = scene().cameras.at(static_cast<std::size_t>(state.range(0)));
    setThreads(state.range(1));
    Keypoints full, reduced;
    detect(camera, full, reduced);
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const BenchClocks clocks;
        detect(camera, full, reduced);
        wall += clocks.wallSeconds();
        cpu += clocks.cpuSeconds();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["cpu_s"] = cpu / n;
    state.counters["wall_s"] = wall / n;
    state.counters["keypoints"] = static_cast<double>(full.size());
    Digest d;
    d.add(full);
    d.add(reduced);
    state.SetLabel(d.hex());
}

void BM_Photos(benchmark::State& state) {
    const MonstreeChunk& s = scene();
    setThreads(state.range(0));
    Keypoints full, reduced;
    detect(s.cameras.front(), full, reduced);
    double wall = 0, cpu = 0;
    Digest d;
    std::uint64_t keypoints = 0;
    for (auto _ : state) {
        d = Digest();
        keypoints = 0;
        DetectionBuffers buffers;
        for (const auto& camera : s.cameras) {
            const BenchClocks clocks;
            detect(camera, full, reduced, &buffers);
            wall += clocks.wallSeconds();
            cpu += clocks.cpuSeconds();
            d.add(full);
            d.add(reduced);
            keypoints += full.size();
        }
    }
    const auto photos = static_cast<double>(state.iterations() * s.cameras.size());
    const auto pairs = static_cast<double>(s.cameras.size() * (s.cameras.size() - 1));
    state.counters["cpu_s"] = cpu / photos;
    state.counters["wall_s"] = wall / photos;
    state.counters["cpu_s_per_directed_pair"] = cpu / static_cast<double>(state.iterations()) / pairs;
    state.counters["keypoints"] = static_cast<double>(keypoints);
    state.SetLabel(d.hex());
}

void photoArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"photo", "threads"});
    for (int threads : {1, 4})
        for (int photo = 0; photo < static_cast<int>(kMonstreePhotoCount); ++photo)
            b->Args({photo, threads});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Photo)->Apply(photoArgs);
BENCHMARK(BM_Photos)->ArgName("threads")->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
