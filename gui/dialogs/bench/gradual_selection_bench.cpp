// One slider step of the gradual selection: 10^7 mesh faces by polygon size (the level pass plus
// closing the gaps) beside the same level pass by component size, which does not close gaps; and
// 10^7 tie points by reprojection error. Values are computed before timing; each step moves the
// slider by one position, so every face or point is compared and written.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QSlider>

#include <cstdint>
#include <memory>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/dialogs/gradual_selection_dialog.h"

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_gui_dialogs_gradual_selection";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// A grid of about `faces` triangles with sizes growing along x, so both criteria spread.
std::shared_ptr<Workspace> meshWorkspace(std::int64_t faces) {
    auto workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    workspace->setActiveChunk(chunk);
    auto model = MeshModel::create();
    Mesh& mesh = model->mesh();
    const std::int32_t columns = 2000, rows = std::int32_t(faces / (2 * columns));
    for (std::int32_t y = 0; y <= rows; ++y)
        for (std::int32_t x = 0; x <= columns; ++x) {
            MeshVertex v;
            v.x = float(x) * (1.0f + float(x) / columns);
            v.y = float(y);
            mesh.vertices.push_back(v);
        }
    for (std::int32_t y = 0; y < rows; ++y)
        for (std::int32_t x = 0; x < columns; ++x) {
            const std::int32_t v = y * (columns + 1) + x;
            MeshFace a, b;
            a.vertices[0] = v, a.vertices[1] = v + 1, a.vertices[2] = v + columns + 1;
            b.vertices[0] = v + 1, b.vertices[1] = v + columns + 2, b.vertices[2] = v + columns + 1;
            // Every 50th row apart, so there are many components.
            if (y % 50 == 49)
                a.vertices[2] = b.vertices[2] = v + columns + 2;
            mesh.faces.push_back(a);
            mesh.faces.push_back(b);
        }
    chunk->frame()->setModel(model);
    return workspace;
}

void stepFaces(benchmark::State& state, int criterion) {
    application();
    const std::shared_ptr<Workspace> workspace = meshWorkspace(state.range(0));
    SelectComponentsDialog dialog(workspace);
    dialog.comboCriterion->setCurrentIndex(criterion);
    int position = 40;
    for (auto _ : state) {
        position = position == 40 ? 41 : 40;
        dialog.sliderLevel->setValue(position);
    }
    state.counters["faces"] = double(dialog.values.size());
}

void BM_StepPolygonSize(benchmark::State& state) {
    stepFaces(state, 1);
}
void BM_StepComponentSize(benchmark::State& state) {
    stepFaces(state, 0);
}

void BM_StepReprojectionError(benchmark::State& state) {
    application();
    auto workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    workspace->setActiveChunk(chunk);
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    points->records().resize(std::size_t(state.range(0)));
    for (std::size_t i = 0; i < points->records().size(); ++i) {
        points->records()[i].flags = PointCloud::Valid;
        points->records()[i].track = std::uint32_t(i);
    }
    cloud->setPoints(points);
    chunk->frame()->setPointCloud(cloud);
    SelectPointsDialog dialog(workspace);
    // Spread values, as the criterion pass would give them.
    for (std::size_t i = 0; i < dialog.values.size(); ++i)
        dialog.values[i] = double(i % 1000);
    dialog.scaleStart = 999;
    int position = 40;
    for (auto _ : state) {
        position = position == 40 ? 41 : 40;
        dialog.sliderLevel->setValue(position);
    }
    state.counters["points"] = double(dialog.values.size());
}

}  // namespace

BENCHMARK(BM_StepPolygonSize)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepComponentSize)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepReprojectionError)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
