// Time from the left release of a rectangle selection to its return, on a dense cloud of 10^7
// points and on a mesh of 10^6 faces, through the view's own mouse handlers. Only measured: no
// other program offers this step. Needs an X server (run under xvfb-run -a).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include <QApplication>
#include <QMouseEvent>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/workspace.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"
#include "gui/views/model/testing/display_test_application.h"

namespace model_view_selection_bench {

// Points in the unit cube (seeded), the view looking at its middle over 800 x 800 pixels.
struct SelectionScene {
    Scene scene;
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk;
    std::unique_ptr<ModelView> view;

    // Category 1 builds a dense cloud; any other value builds a mesh and shows it as category 2.
    explicit SelectionScene(int category) {
        model_view_testing::displayApplication();
        chunk = workspace->createChunk();
        if (chunk->frameCount() == 0)
            chunk->addFrame();
        workspace->setActiveChunk(chunk);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0, 1);
        if (category == 1) {
            std::vector<DenseInputPoint> input(10'000'000);
            for (DenseInputPoint& p : input)
                p.x = unit(random), p.y = unit(random), p.z = unit(random), p.nz = 1;
            auto dense = DenseCloud::create();
            dense->reset({{0, 0, 0}, {1, 1, 1}}, 1e-3);
            dense->buildFrom(input, true);
            chunk->frame()->setDenseCloud(dense);
        } else {
            auto model = MeshModel::create();
            // Vertices per side: 707 x 707 cells of two triangles make 999,698 faces.
            const int side = 708;  // 2 x 707^2 ~ 10^6 faces
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    MeshVertex v;
                    v.x = float(x) / side, v.y = float(y) / side, v.z = unit(random) * 0.01f;
                    model->mesh().vertices.push_back(v);
                }
            for (int y = 0; y + 1 < side; ++y)
                for (int x = 0; x + 1 < side; ++x) {
                    // The cell's first corner. For a = 0 the two triangles are 0 1 709 and 0 709
                    // 708.
                    const int a = y * side + x;
                    MeshFace f;
                    f.vertices[0] = a, f.vertices[1] = a + 1, f.vertices[2] = a + side + 1;
                    model->mesh().faces.push_back(f);
                    // Corner 0 is still a from the first triangle, so two new corners complete the
                    // second.
                    f.vertices[1] = a + side + 1, f.vertices[2] = a + side;
                    model->mesh().faces.push_back(f);
                }
            model->updateSelection();
            chunk->frame()->setModel(model);
        }
        view = std::make_unique<ModelView>(scene, nullptr, 0);
        view->resize(800, 800);
        scene.setWorkspace(workspace);
        view->setViewCategory(category == 1 ? 1 : 2);
        Viewpoint vp;
        vp.width = vp.height = 800;
        vp.coo = {0.5, 0.5, 0.5};
        // 800 pixels span 1.5 units at the cube's centre, so the 400-pixel drag below covers 0.75
        // of them, well inside the cube.
        vp.mag = 1.5 / 800;
        view->setViewpoint(vp);
        view->onToolSelectRect();
    }
    ~SelectionScene() {
        // The view refers to the scene, so it goes before the workspace is taken away.
        view.reset();
        scene.setWorkspace(nullptr);
    }
    void mouse(QEvent::Type type, QPointF at) {
        // Qt's held buttons describe the state after the event: a release no longer contains the
        // button released, while press and move still do.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, view->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        // sendEvent calls the handler directly and returns after it, so timing this call times the
        // whole handler. A posted event would return at once.
        QApplication::sendEvent(view.get(), &event);
    }
};

void releaseLatency(benchmark::State& state, int category) {
    SelectionScene s(category);
    // One selection first, so that every timed release works on warm data.
    s.mouse(QEvent::MouseButtonPress, {200, 200});
    s.mouse(QEvent::MouseMove, {600, 600});
    s.mouse(QEvent::MouseButtonRelease, {600, 600});
    for (auto _ : state) {
        // Press and move run with the clock stopped, which leaves the release alone in the
        // measurement. Each pass drags the same rectangle, from 200, 200 to 600, 600, so the
        // releases are comparable.
        state.PauseTiming();
        s.mouse(QEvent::MouseButtonPress, {200, 200});
        s.mouse(QEvent::MouseMove, {600, 600});
        state.ResumeTiming();
        s.mouse(QEvent::MouseButtonRelease, {600, 600});
    }
}

void BM_ReleaseDense1e7(benchmark::State& state) {
    releaseLatency(state, 1);
}
void BM_ReleaseMesh1e6(benchmark::State& state) {
    releaseLatency(state, 2);
}
// Wall-clock time also covers work the release hands to other threads and waits for.
BENCHMARK(BM_ReleaseDense1e7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReleaseMesh1e6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace model_view_selection_bench
