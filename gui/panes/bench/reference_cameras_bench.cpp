// The camera reference table's value refresh for 10^4 aligned, referenced cameras in a projected
// system (WGS 84 / UTM zone 33N) against PROJ converting the same points, one thread each.
// - UpdateValues: ItemModelReferenceCameras::updateValues over the 10^4 rows (no view attached,
//   unsorted). Per camera ours takes the pose through the chunk transform and the antenna offset,
//   projects the geocentric position to UTM, builds the east-north-up frame there, turns the
//   orientation into yaw, pitch and roll, brings the UTM reference back to geocentric for the
//   location error and wraps the angle errors; then the totals.
// - ProjForwardAndInverse: PROJ 9 (proj_trans_array, its batch call, on one transformation built
//   once from EPSG:4978 to EPSG:32633) converting the same 10^4 geocentric estimates to UTM and the
//   same 10^4 UTM references back: the two coordinate conversions of the refresh and nothing else.
// Inputs are made and copied before timing. Compare pinned and interleaved:
//   taskset -c 3 bench_gui_panes_reference_cameras --benchmark_enable_random_interleaving=true
//     --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <proj.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <QApplication>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/workspace.h"
#include "gui/panes/item_model_reference_cameras.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"

namespace reference_cameras_bench {

constexpr int kCameras = 10000;

// A 2 km square block flown at 120 m near 15° E, 50° N; the chunk's internal frame is east,
// north, up at the block's origin, so every camera is georeferenced through a full transform.
struct Block {
    Block() {
        crs = CoordinateSystem::fromString("EPSG::32633");
        const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
        const vector3d origin = wgs84.unproject({15.0, 50.0, 300.0});
        const matrix4d L = wgs84.localFrame(origin);
        ChunkTransform transform;
        transform.storedTranslation = origin;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                transform.storedRotation(r, c) = L(c, r);  // local axes to geocentric
        transform.translationSet = transform.rotationSet = transform.scaleSet = true;
        chunk->addFrameWithKey(0);
        chunk->setTransform(transform);
        chunk->setCrs(crs);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> along(-1000, 1000), noise(-2, 2), turn(-5, 5);
        for (int i = 0; i < kCameras; ++i) {
            const auto camera = chunk->addCamera();
            const vector3d local{along(rng), along(rng), 120 + noise(rng)};
            matrix4d T;
            T(0, 0) = 1;
            T(1, 1) = T(2, 2) = -1;
            T(3, 3) = 1;
            T(0, 3) = local.x;
            T(1, 3) = local.y;
            T(2, 3) = local.z;
            camera->setTransform(T);
            const vector3d world = transformPointProjective(transform.matrix(), local);
            const vector3d utm = crs.project(world);
            camera->reference.location = {utm.x + noise(rng), utm.y + noise(rng), utm.z + noise(rng)};
            camera->reference.rotation = {turn(rng), turn(rng), turn(rng)};
            camera->reference.locationSet = camera->reference.rotationSet = true;
            estimates.push_back(world);
            references.push_back(camera->reference.location);
        }
        workspace->addChunk(chunk);
        workspace->setActiveChunk(chunk);
    }

    CoordinateSystem crs;
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::vector<vector3d> estimates;   // geocentric
    std::vector<vector3d> references;  // UTM
};

Block& block() {
    static Block made;
    return made;
}

void UpdateValues(benchmark::State& state) {
    shell_test::application();
    Block& b = block();
    Scene scene;
    scene.setWorkspace(b.workspace);
    ItemModelReferenceCameras model(&scene, nullptr, false);
    model.rebuild();
    if (model.rowCount() != kCameras + 1) {
        state.SkipWithError("rows missing");
        return;
    }
    for (auto _ : state) {
        model.updateValues();
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(model.data(model.index(kCameras, 4)));
    state.counters["cameras/s"] =
        benchmark::Counter(static_cast<double>(kCameras) * state.iterations(), benchmark::Counter::kIsRate);
}

void ProjForwardAndInverse(benchmark::State& state) {
    Block& b = block();
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create_crs_to_crs(ctx, "EPSG:4978", "EPSG:32633", nullptr);
    if (!pj) {
        state.SkipWithError("PROJ has no transformation");
        proj_context_destroy(ctx);
        return;
    }
    std::vector<PJ_COORD> forwardInput, inverseInput;
    for (int i = 0; i < kCameras; ++i) {
        const vector3d& p = b.estimates[static_cast<std::size_t>(i)];
        const vector3d& s = b.references[static_cast<std::size_t>(i)];
        forwardInput.push_back(proj_coord(p.x, p.y, p.z, 0));
        inverseInput.push_back(proj_coord(s.x, s.y, s.z, 0));
    }
    std::vector<PJ_COORD> forward = forwardInput, inverse = inverseInput;
    for (auto _ : state) {
        state.PauseTiming();
        forward = forwardInput;
        inverse = inverseInput;
        state.ResumeTiming();
        proj_trans_array(pj, PJ_FWD, forward.size(), forward.data());
        proj_trans_array(pj, PJ_INV, inverse.size(), inverse.data());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(forward.data());
    benchmark::DoNotOptimize(inverse.data());
    state.counters["cameras/s"] =
        benchmark::Counter(static_cast<double>(kCameras) * state.iterations(), benchmark::Counter::kIsRate);
    proj_destroy(pj);
    proj_context_destroy(ctx);
}

BENCHMARK(UpdateValues)->Unit(benchmark::kMillisecond);
BENCHMARK(ProjForwardAndInverse)->Unit(benchmark::kMillisecond);

}  // namespace reference_cameras_bench
