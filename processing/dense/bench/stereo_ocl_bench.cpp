// The device stereo path on the machine's OpenCL device (PoCL's CPU device here: no GPU speed can
// be measured) against the processor components it mirrors, on the same generated 1000 x 1000
// grey pair, 256 disparities, the tiled estimation's record (7 x 7 census, maximum cost 255, 16
// paths, left-right check). Both sides use all processors (OpenMP threads; PoCL's own threads) and
// run once untimed first so that buffers are allocated and touched before timing.
//
// BM_DeviceTile and BM_ProcessorTile time the whole tile (census of the strip included); their
// ratio is the speed-up of the device path. BM_DeviceStage times each device stage alone; the
// host turnaround of one launch is BM_DeviceLaunch (a kernel clearing one word).

#include <benchmark/benchmark.h>

#include <cfloat>
#include <memory>
#include <vector>

#include "processing/dense/stereo/census_cost.h"
#include "processing/dense/stereo/semi_global.h"
#include "processing/dense/stereo/stereo_ocl.h"
#include "processing/dense/stereo/stereo_ocl_test_support.h"
#include "processing/dense/stereo/stereo_test_scene.h"

namespace {

// The sizes fix the memory cost: one cost volume of 16-bit entries takes 1000 x 1000 x 256 x 2 =
// 512,000,000 bytes before any row padding, so raising either constant quickly raises what every
// tile benchmark needs.
constexpr int kSize = 1000, kDisparities = 256;

const stereo_test::StereoPair& scene() {
    // Built on the first call and kept for the whole process. The benchmarks call scene() before
    // their timed loops, so generating the pair is not measured.
    static const stereo_test::StereoPair pair =
        stereo_test::makeStereoPair(kSize, kSize, 1, {20.0, 0.08, 0.02}, {}, 1);
    return pair;
}

// Returns a non-owning pointer to one matcher shared by all calls. The static initializer runs
// once, so a failed init is remembered as null and not retried; callers must test for null.
StereoOCL* deviceMatcher() {
    static std::unique_ptr<StereoOCL> stereo = [] {
        auto s = std::make_unique<StereoOCL>();
        loadOpenCL();
        // CPU devices are admitted only around init, and the setting is switched back before the
        // result is looked at, so it is reset on failure too.
        admitCpuDevicesForTests(true);
        const bool bound = s->init(nullptr, nullptr, nullptr, false);
        admitCpuDevicesForTests(false);
        return bound ? std::move(s) : nullptr;
    }();
    return stereo.get();
}

void BM_DeviceTile(benchmark::State& state) {
    StereoOCL* stereo = deviceMatcher();
    if (!stereo) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    const auto& pair = scene();
    StereoOCLParams params;
    // Set explicitly to match the 2000 given to StereoOptSG in BM_ProcessorTile; the two tiles are
    // comparable only while these penalties agree.
    params.P2 = 2000;
    stereo->setParameters(params);
    std::vector<float> disparity(size_t(kSize) * kSize), confidence(disparity.size());
    auto once = [&] {
        // Refilled on each pass because compute gets the same array again; every pass then starts
        // from equal input. The fill is inside the timed work, here and in the processor tile
        // alike.
        std::fill(confidence.begin(), confidence.end(), FLT_MAX);
        return stereo->setImages8u(pair.left8u.data(), pair.right8u.data(), kSize, kSize, 1) &&
               stereo->compute(0, 0, 0, kSize, kSize, kDisparities, disparity.data(), confidence.data());
    };
    // The warm-up pass also serves as the check that the device can run the tile at all; a failure
    // skips the benchmark before anything is timed.
    if (!once()) {
        state.SkipWithError("device tile failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(once());
}
// Wall time is what counts, since the work runs on threads other than the one driving the loop.
// The iteration count is fixed at two because a single pass is long.
BENCHMARK(BM_DeviceTile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ProcessorTile(benchmark::State& state) {
    const auto& pair = scene();
    StereoCostCensus cost(7, 255);
    StereoOptSG sgm(16, 40, 2000, 0, 1);
    // The volume links the two halves: the census cost fills it, then the semi-global step reads
    // it. Allocating it here, outside the lambda, keeps its zero-filling out of the timing.
    std::vector<std::uint16_t> volume(size_t(kSize) * kSize * kDisparities);
    std::vector<float> disparity(size_t(kSize) * kSize), confidence(disparity.size());
    auto once = [&] {
        std::fill(confidence.begin(), confidence.end(), FLT_MAX);
        return cost.prepare8u(pair.left8u.data(), pair.right8u.data(), 0, kSize, kSize, 1) &&
               cost.compute(0, 0, 0, kSize, kSize, kDisparities, volume.data()) &&
               sgm.prepare8u(pair.left8u.data(), pair.right8u.data(), kSize, kSize, 1) &&
               sgm.compute(0, 0, 0, kSize, kSize, kDisparities, volume.data(), disparity.data(),
                           confidence.data());
    };
    once();
    for (auto _ : state)
        benchmark::DoNotOptimize(once());
}
BENCHMARK(BM_ProcessorTile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// One device stage on the 1000 x 1000 tile: 0 census (both images), 1 Hamming cost,
// 2 aggregation (16 paths), 3 transpose, 4 winner selection.
void BM_DeviceStage(benchmark::State& state) {
    std::string why;
    auto engine = testOclEngine(why);
    if (!engine) {
        state.SkipWithError(why.c_str());
        return;
    }
    cl_program program = buildTestProgram(
        *engine, {kStereoOclCensusText, kStereoOclBoxFilterText, kStereoOclHammingText, kStereoOclMemzeroText,
                  kStereoOclAggregationText, kStereoOclTransposeText, kStereoOclWtaText});
    OclCensusKernels census(*engine);
    OclHammingKernel hamming(*engine);
    OclAggregationKernels aggregation(*engine);
    OclTransposeKernel transpose(*engine);
    OclWtaKernel wta(*engine);
    // The program is tested first, so no kernel is created from a null program.
    if (!program || !census.create(program) || !hamming.create(program) || !aggregation.create(program) ||
        !transpose.create(program) || !wta.create(program)) {
        state.SkipWithError("program");
        return;
    }
    const auto& pair = scene();
    const size_t pixels = size_t(kSize) * kSize;
    // Rounds the row length up to a multiple of 32 entries: (1000 + 31) / 32 = 32 in integer
    // division, times 32 gives 1024.
    const int pitch = (kSize + 31) / 32 * 32;
    std::vector<cl_mem> buffers;
    // Records each handle as it is created, so that the loop at the end can release them all.
    auto make = [&](size_t bytes) {
        buffers.push_back(engine->createBuffer(CL_MEM_READ_WRITE, bytes));
        return buffers.back();
    };
    cl_mem left = make(pixels), right = make(pixels), leftCensus = make(pixels * 8),
           rightCensus = make(pixels * 8);
    // Two padded volumes of 1024 x 1000 x 256 x 2 = 524,288,000 bytes each. Two are needed because
    // the transpose reads a and writes b.
    cl_mem a = make(size_t(pitch) * kSize * kDisparities * 2),
           b = make(size_t(pitch) * kSize * kDisparities * 2);
    cl_mem p2 = make(pixels * 4), paths = make(sgmPathTableBytes(kSize, kSize)),
           blockPaths = make(sgmBlockPathTableBytes(kSize, kSize)), disp = make(pixels * 4),
           conf = make(pixels * 4);
    std::vector<float> maxima(pixels, FLT_MAX);
    engine->writeBuffer(left, true, 0, pixels, pair.left8u.data());
    engine->writeBuffer(right, true, 0, pixels, pair.right8u.data());
    engine->writeBuffer(conf, true, 0, pixels * 4, maxima.data());
    // The Hamming kernel takes the disparity count from this field, not from run, so it must be
    // set before stage 1.
    hamming.disparityCount = kDisparities;
    aggregation.P2 = 2000;
    auto stage = [&](int s) {
        switch (s) {
            case 0:
                return census.run(left, leftCensus, kSize, kSize, 1, 8, 7) &&
                       census.run(right, rightCensus, kSize, kSize, 1, 8, 7);
            case 1:
                return hamming.run(leftCensus, rightCensus, a, 0, 0, kSize, kSize, kSize, kSize, 2);
            case 2:
                return aggregation.run(a, b, left, p2, paths, blockPaths, 0, 0, kSize, kSize, kSize, kSize, 1,
                                       8, kDisparities);
            case 3:
                // The pitches are in bytes: 2 x 256 = 512 for a, whose rows run over disparities,
                // and 2 x 1024 = 2048 for b, whose rows run over padded pixels. Winner selection
                // then reads b with that same 2048.
                return transpose.run(a, 2 * kDisparities, b, 2 * pitch, kSize, kDisparities, kSize);
            default:
                return wta.run(b, 2 * pitch, disp, conf, 0, kSize, kSize, kSize, 0, kDisparities);
        }
    };
    // Runs all stages in order, whichever one is timed, because each depends on buffers filled
    // earlier: timing stage 4 alone, for instance, needs the b written by stage 3.
    for (int s = 0; s <= 4; ++s)
        stage(s);
    for (auto _ : state)
        benchmark::DoNotOptimize(stage(int(state.range(0))));
    // The buffers are raw handles released through the engine, so this must happen while the
    // engine is still alive.
    for (cl_mem buffer : buffers)
        engine->releaseBuffer(buffer);
    clReleaseProgram(program);
}
BENCHMARK(BM_DeviceStage)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_DeviceLaunch(benchmark::State& state) {
    std::string why;
    auto engine = testOclEngine(why);
    if (!engine) {
        state.SkipWithError(why.c_str());
        return;
    }
    cl_program program = buildTestProgram(*engine, {kStereoOclMemzeroText});
    OclKernel memzero;
    cl_mem word = engine->createBuffer(CL_MEM_READ_WRITE, 4);
    const cl_int size = 1;
    // The order matters: the kernel must exist before its arguments are set. They stay bound to
    // it, so the timed loop only launches.
    if (!program || !word || !engine->createKernel(memzero, program, "memzero") ||
        !engine->setArg(memzero, 0, sizeof(cl_mem), &word) ||
        !engine->setArg(memzero, 1, sizeof(cl_int), &size)) {
        state.SkipWithError("program");
        return;
    }
    // Equal global and local sizes make exactly one work group of 256 items per launch.
    const size_t global[1] = {256}, local[1] = {256};
    engine->run(memzero, 1, nullptr, global, local);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine->run(memzero, 1, nullptr, global, local));
    engine->releaseBuffer(word);
    clReleaseProgram(program);
}
// No fixed iteration count here: a launch is short, so the library repeats it until the timing is
// steady enough.
BENCHMARK(BM_DeviceLaunch)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
