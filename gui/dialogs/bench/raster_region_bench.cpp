// The region estimate of the raster export dialogs on a 10^7-vertex mesh placed near 9.5° E,
// 45.2° N and projected into UTM zone 32N, against PROJ 9 taking the same vertices through
// proj_trans_generic from geocentric coordinates (EPSG:4978) into EPSG:32632.
// - Estimate: MosaicExporter::estimateRegion as the dialog runs it (the chunk transform, the
//   projection of every vertex, the rectangle), at 1 thread and at all threads.
// - Proj: the same vertices taken through the same chunk transform into three coordinate arrays
//   (allocated and touched before timing), proj_trans_generic over them on one thread (PROJ's
//   calls are single-threaded per context), then the same rectangle.
// The label gives the largest difference of the two rectangles in metres.
// Compare pinned and interleaved:
//   taskset -c 4-7 bench_gui_dialogs_raster_region --benchmark_enable_random_interleaving=true
//     --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <omp.h>
#include <proj.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "exports/raster/mosaic_exporter.h"

namespace raster_region_bench {

constexpr int kSide = 3163;  // kSide² ≈ 10^7 vertices

struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32632");

    Scene() {
        chunk->addFrame();
        const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
        chunk->setCrs(wgs84);
        const vector3d origin = wgs84.unproject({9.5, 45.2, 200});
        const matrix4d enu = wgs84.localFrame(origin);
        ChunkTransform t;
        t.storedTranslation = origin;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                t.storedRotation(r, c) = enu(c, r);
        t.storedScale = 2;
        t.translationSet = t.rotationSet = t.scaleSet = true;
        chunk->setTransform(t);
        auto model = MeshModel::create();
        std::vector<MeshVertex>& vertices = model->mesh().vertices;
        vertices.resize(std::size_t(kSide) * kSide);
        for (int j = 0; j < kSide; ++j)
            for (int i = 0; i < kSide; ++i) {
                MeshVertex& v = vertices[std::size_t(j) * kSide + i];
                v.x = 0.3f * float(i - kSide / 2);
                v.y = 0.3f * float(j - kSide / 2);
                v.z = 5.0f * std::sin(0.01f * float(i + 2 * j));
            }
        chunk->frame()->setModel(model);
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

std::vector<double> estimate(int threads) {
    omp_set_num_threads(threads);
    MosaicExporter exporter(scene().chunk, 0);
    exporter.projectionType = 0;
    exporter.crs = scene().utm;
    exporter.estimateRegion(nullptr);
    return {exporter.region, exporter.region + 4};
}

struct ProjSide {
    PJ_CONTEXT* context = proj_context_create();
    PJ* transform = proj_create_crs_to_crs(context, "EPSG:4978", "EPSG:32632", nullptr);
    std::vector<double> x, y, z;

    ProjSide() {
        const std::size_t n = scene().chunk->frame()->model()->mesh().vertices.size();
        x.assign(n, 1), y.assign(n, 1), z.assign(n, 1);
    }
    ~ProjSide() {
        proj_destroy(transform);
        proj_context_destroy(context);
    }

    std::vector<double> region() {
        const matrix4d m = scene().chunk->frameBase()->transform().matrix();
        const std::vector<MeshVertex>& vertices = scene().chunk->frame()->model()->mesh().vertices;
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            const MeshVertex& v = vertices[i];
            const vector3d p = transformPointProjective(m, vector3d{v.x, v.y, v.z});
            x[i] = p.x, y[i] = p.y, z[i] = p.z;
        }
        const std::size_t n = x.size();
        proj_trans_generic(transform, PJ_FWD, x.data(), sizeof(double), n, y.data(), sizeof(double), n,
                           z.data(), sizeof(double), n, nullptr, 0, 0);
        std::vector<double> r{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
        for (std::size_t i = 0; i < n; ++i) {
            r[0] = std::min(r[0], x[i]), r[1] = std::min(r[1], y[i]);
            r[2] = std::max(r[2], x[i]), r[3] = std::max(r[3], y[i]);
        }
        return r;
    }
};

ProjSide& projSide() {
    static ProjSide side;
    return side;
}

std::string difference(const std::vector<double>& region) {
    static const std::vector<double> reference = projSide().region();
    double worst = 0;
    for (int i = 0; i < 4; ++i)
        worst = std::max(worst, std::abs(region[i] - reference[i]));
    return "region differs by " + std::to_string(worst) + " m";
}

void Estimate(benchmark::State& state) {
    const int threads = int(state.range(0));
    std::vector<double> region = estimate(threads);
    for (auto _ : state) {
        region = estimate(threads);
        benchmark::DoNotOptimize(region.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
    state.SetLabel(std::to_string(threads) + " threads, " + difference(region));
}
BENCHMARK(Estimate)->Arg(1)->Arg(omp_get_num_procs())->Unit(benchmark::kMillisecond)->UseRealTime();

void Proj(benchmark::State& state) {
    ProjSide& side = projSide();
    std::vector<double> region = side.region();
    for (auto _ : state) {
        region = side.region();
        benchmark::DoNotOptimize(region.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
    state.SetLabel("1 thread, " + difference(region));
}
BENCHMARK(Proj)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace raster_region_bench
