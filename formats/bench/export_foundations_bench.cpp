// The output transform in its projected form against PROJ, and PLY export of a textured model of
// a million faces against Assimp's PLY exporter. One thread on each side; inputs are built and
// touched before timing.

#include <benchmark/benchmark.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "document/products/mesh_ply.h"
#include "document/products/texture.h"
#include "document/tie_points/world_transform.h"
#include "formats/bench/assimp_bench_scenes.h"
#include "formats/bench/mesh_bench_models.h"
#include "foundation/imageio/image_io.h"

namespace {

// ---- Output transform ----

constexpr size_t kPoints = 100000;

// Internal = (geocentric - shift) / 2; output = UTM zone 33 north with a false origin removed.
struct ProjectedScene {
    matrix4d toGeocentric;
    matrix4d post;
    CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32633");
    // Paired by index: output[i] is what the transform gives for internal[i], so either list can
    // serve as input and the other as the expected result.
    std::vector<vector3d> internal;
    std::vector<vector3d> output;

    ProjectedScene() {
        // Scale 2 on the diagonal and the shift in the last column invert the halving below:
        // internal (5, 0, 0) becomes geocentric (4100010, 1.0e6, 4.7e6). Elements not assigned
        // here keep what matrix4d is constructed with.
        toGeocentric(0, 0) = toGeocentric(1, 1) = toGeocentric(2, 2) = 2;
        toGeocentric(0, 3) = 4.1e6, toGeocentric(1, 3) = 1.0e6, toGeocentric(2, 3) = 4.7e6;
        toGeocentric(3, 3) = 1;
        for (int i = 0; i < 4; ++i)
            post(i, i) = 1;
        // Applied after the projection: easting 500000 becomes 100000 and northing 5250000 becomes
        // 50000.
        post(0, 3) = -400000, post(1, 3) = -5200000;
        const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
        const WorldTransform world(toGeocentric, utm, post);
        internal.reserve(kPoints);
        output.reserve(kPoints);
        for (size_t i = 0; i < kPoints; ++i) {
            // Scattered over a 50 km square near 47 N, 14 E, heights 0 to 3000 m.
            const double u = double((i * 7919) % 1000) / 1000, v = double((i * 104729) % 997) / 997;
            // Longitude comes first, then latitude and height. For i = 1, u = 0.919 and v =
            // 44/997, giving about 14.343 E, 47.220 N and 122 m. The moduli 1000 and 997 share no
            // factor, so a pair (u, v) would recur only after 997,000 points and all kPoints
            // inputs differ.
            const vector3d geo = wgs84.unproject({13.7 + 0.7 * u, 47.2 + 0.45 * v, 3000.0 * u * v});
            internal.push_back(0.5 * (geo - vector3d(4.1e6, 1.0e6, 4.7e6)));
            // The reference output comes from WorldTransform itself, so the PROJ rows measure
            // their difference from it and not from an independent truth.
            output.push_back(world.toWorld(internal.back()));
        }
    }
};

// The scene is built on the first call and then shared read-only by the transform benchmarks. Each
// must fetch it before its timing loop, or the first one to run would be charged for building it.
const ProjectedScene& projectedScene() {
    static const ProjectedScene scene;
    return scene;
}

void BM_WorldTransformToWorld(benchmark::State& state) {
    const ProjectedScene& s = projectedScene();
    const WorldTransform world(s.toGeocentric, s.utm, s.post);
    std::vector<vector3d> out(kPoints);
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; ++i)
            out[i] = world.toWorld(s.internal[i]);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are points, so the reported rate is points per second: 10 iterations count as
    // 1,000,000 items.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
}
BENCHMARK(BM_WorldTransformToWorld)->Unit(benchmark::kMillisecond);

void BM_WorldTransformToInternal(benchmark::State& state) {
    const ProjectedScene& s = projectedScene();
    const WorldTransform world(s.toGeocentric, s.utm, s.post);
    std::vector<vector3d> back(kPoints);
    // Accuracy is measured in a separate pass before the timed loop, so the subtraction and square
    // root don't count towards the conversion time.
    double worst = 0;
    for (size_t i = 0; i < kPoints; ++i) {
        const vector3d d = world.toInternal(s.output[i]) - s.internal[i];
        worst = std::max(worst, std::sqrt(dot(d, d)));
    }
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; ++i)
            back[i] = world.toInternal(s.output[i]);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
    state.counters["round_trip_error_m"] = worst * 2;  // internal units are half metres
}
BENCHMARK(BM_WorldTransformToInternal)->Unit(benchmark::kMillisecond);

// PROJ's pipeline from geocentric WGS 84 to UTM 33 N, the same two matrices applied around it.
struct ProjPipeline {
    // Both handles are owned here. The context is declared first because the transform is created
    // in it.
    PJ_CONTEXT* context = proj_context_create();
    PJ* transform = nullptr;
    ProjPipeline() {
        PJ* raw = proj_create_crs_to_crs(context, "EPSG:4978", "EPSG:32633", nullptr);
        // Normalising returns a new object and leaves raw to the caller, which is why raw is
        // destroyed next. It also fixes the axis order to easting, northing, as the arrays in
        // projRun expect. A failure in either step leaves transform null, which projRun tests.
        transform = raw ? proj_normalize_for_visualization(context, raw) : nullptr;
        proj_destroy(raw);
    }
    ~ProjPipeline() {
        // The transform goes before the context it was created in.
        proj_destroy(transform);
        proj_context_destroy(context);
    }
};

// Forward (or inverse) through PROJ, array by array with proj_trans_generic (its batch call, the
// faster one) or point by point with proj_trans.
void projRun(benchmark::State& state, PJ_DIRECTION direction, bool batch) {
    const ProjectedScene& s = projectedScene();
    ProjPipeline proj;
    if (!proj.transform) {
        state.SkipWithError("PROJ has no pipeline from EPSG:4978 to EPSG:32633");
        return;
    }
    // The inverse of post * P * toGeocentric undoes the steps in reverse order, so post is
    // inverted first and toGeocentric last. An output easting of 100000 goes back to 500000 before
    // PROJ sees it.
    const matrix4d first = direction == PJ_FWD ? s.toGeocentric : invertMatrix4x4(s.post);
    const matrix4d second = direction == PJ_FWD ? s.post : invertMatrix4x4(s.toGeocentric);
    const std::vector<vector3d>& in = direction == PJ_FWD ? s.internal : s.output;
    const std::vector<vector3d>& expected = direction == PJ_FWD ? s.output : s.internal;
    std::vector<double> x(kPoints), y(kPoints), z(kPoints);
    std::vector<vector3d> out(kPoints);
    // One full conversion of all points. PROJ overwrites x, y and z in place, so each call must
    // refill them from the input. Both matrix steps are inside the timed work because
    // WorldTransform's own time includes them too.
    const auto once = [&] {
        for (size_t i = 0; i < kPoints; ++i) {
            const vector3d p = transformPointProjective(first, in[i]);
            x[i] = p.x, y[i] = p.y, z[i] = p.z;
        }
        if (batch) {
            // Each stride is one double because the coordinates lie in separate arrays; the null
            // time array with zero stride and count means the points carry no time.
            proj_trans_generic(proj.transform, direction, x.data(), sizeof(double), kPoints, y.data(),
                               sizeof(double), kPoints, z.data(), sizeof(double), kPoints, nullptr, 0, 0);
        } else {
            for (size_t i = 0; i < kPoints; ++i) {
                const PJ_COORD c = proj_trans(proj.transform, direction, proj_coord(x[i], y[i], z[i], 0));
                x[i] = c.xyz.x, y[i] = c.xyz.y, z[i] = c.xyz.z;
            }
        }
        for (size_t i = 0; i < kPoints; ++i)
            out[i] = transformPointProjective(second, {x[i], y[i], z[i]});
    };
    // This untimed run fills out for the comparison with the expected points.
    once();
    double worst = 0;
    for (size_t i = 0; i < kPoints; ++i) {
        const vector3d d = out[i] - expected[i];
        worst = std::max(worst, std::sqrt(dot(d, d)));
    }
    for (auto _ : state) {
        once();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
    // The unit follows the direction: metres forward, internal units of half a metre in the
    // inverse, where 0.001 means 0.5 mm. Unlike round_trip_error_m, the value isn't doubled.
    state.counters["difference_to_ours"] = worst;
}

void BM_ProjTransGenericForward(benchmark::State& state) {
    projRun(state, PJ_FWD, true);
}
BENCHMARK(BM_ProjTransGenericForward)->Unit(benchmark::kMillisecond);

void BM_ProjTransForward(benchmark::State& state) {
    projRun(state, PJ_FWD, false);
}
BENCHMARK(BM_ProjTransForward)->Unit(benchmark::kMillisecond);

void BM_ProjTransGenericInverse(benchmark::State& state) {
    projRun(state, PJ_INV, true);
}
BENCHMARK(BM_ProjTransGenericInverse)->Unit(benchmark::kMillisecond);

void BM_ProjTransInverse(benchmark::State& state) {
    projRun(state, PJ_INV, false);
}
BENCHMARK(BM_ProjTransInverse)->Unit(benchmark::kMillisecond);

// ---- PLY export ----

constexpr int kGrid = 708;  // 708 x 708 vertices, 999,698 faces

std::string jpegPage(unsigned char seed) {
    image<unsigned char> img(512, 512, 3);
    // x counts samples, three to a pixel, and the sum wraps at 256: seed 77, x = 100, y = 10 gives
    // 427, stored as 171.
    for (uint64_t y = 0; y < 512; ++y)
        for (uint64_t x = 0; x < 3 * 512; ++x)
            img.row(y)[x] = static_cast<unsigned char>(seed + x * 3 + y * 5);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    std::ostringstream out;
    saveImage(out, 1, img);
    return out.str();
}

// A height field of a million faces, one texture vertex per vertex, half the faces on page 1.
std::shared_ptr<MeshModel> texturedGrid() {
    mesh_bench::WavyGrid grid;
    // The spans must be set, since wavyGrid divides by them. With uSpan = 708 and two pages, cell
    // columns 0 to 353 fall on page 0 and 354 to 706 on page 1.
    grid.columns = grid.rows = grid.uSpan = grid.vSpan = kGrid;
    grid.pages = 2;
    grid.colours = mesh_bench::GridColours::none;
    const auto model = mesh_bench::wavyGrid(grid);
    // One texture for each of the grid's two pages; the different seeds make their pixels differ.
    model->setTexture(0, makeTexture(jpegPage(0)));
    model->setTexture(1, makeTexture(jpegPage(77)));
    return model;
}

const std::shared_ptr<MeshModel>& gridModel() {
    static const std::shared_ptr<MeshModel> model = texturedGrid();
    return model;
}

void BM_MeshWriterPLYWriteFiles(benchmark::State& state) {
    const std::shared_ptr<MeshModel>& model = gridModel();
    MeshWriterPLY writer;
    writer.uv = true;
    writer.textureFormat = 1;
    uint64_t bytes = 0;
    for (auto _ : state) {
        // A fresh map each iteration makes every run produce all its files anew; creating and
        // freeing them is part of the measured time.
        std::map<std::string, std::string> files;
        if (!writer.writeFiles(*model, files, "model.ply", nullptr)) {
            state.SkipWithError("writeFiles failed");
            return;
        }
        // Reset so that it holds the size of one iteration's files, which is multiplied by the
        // iteration count afterwards.
        bytes = 0;
        for (const auto& file : files)
            bytes += file.second.size();
        benchmark::DoNotOptimize(files);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    // This counter kind multiplies by the iterations and divides by the time: 999,698 faces
    // written 10 times in 2 s gives about 5 million a second.
    state.counters["faces_per_second"] =
        benchmark::Counter(double(model->mesh().faces.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MeshWriterPLYWriteFiles)->Unit(benchmark::kMillisecond);

void BM_AssimpExportPlyBinary(benchmark::State& state) {
    const std::shared_ptr<MeshModel>& model = gridModel();
    // The same geometry, one texture coordinate per vertex; the pages are left out.
    const std::unique_ptr<aiScene> scene = assimp_bench::singleMeshScene(*model, true);
    // The helper runs the timing loop itself; without a result there is no size to report, so no
    // rates are set.
    const auto bytes = assimp_bench::timeExportToBlob(state, *scene, "plyb");
    if (!bytes)
        return;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes->all));
    // Both PLY rows use the same face count, so this rate compares them directly, while the byte
    // rate depends on what each file holds.
    state.counters["faces_per_second"] =
        benchmark::Counter(double(model->mesh().faces.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AssimpExportPlyBinary)->Unit(benchmark::kMillisecond);

}  // namespace
