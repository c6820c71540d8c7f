// A frame of the 3D view against OpenSceneGraph's own viewer on the same scene, under Xvfb with
// Mesa's software renderer, both at 800 x 600 and single-threaded:
//  - ModelView: one frame (background, the site's scene graph, the overlay of its title,
//    description and author) drawn into the widget's framebuffer and finished with glFinish, on a
//    site of one tile of 10^6 triangles (a 708 x 708 grid with vertex colours, upright and facing
//    the home view of both viewers, which look north).
//  - osgviewer: the same site's scene graph written as ".osgb" and shown by the `osgviewer`
//    program (package openscenegraph), timed over 40 frames as the difference between runs of
//    50 and 10 frames (OSG_RUN_FRAME_COUNT), so that start-up and loading cancel out; vertical
//    sync off in both.
// Run pinned and interleaved, with `uptime` noted, for example:
//   uptime; xvfb-run -a taskset -c 2 bench_viewer_view --benchmark_enable_random_interleaving=true
//   --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgDB/WriteFile>

#include "viewer/view/model_view.h"

namespace {

constexpr int kGrid = 708;  // 2 × 707² ≈ 10^6 triangles

// One tile under the root holding the grid.
class GridDataset : public Dataset {
public:
    int kind() const override { return 0; }
    bool open(const std::string&) override { return true; }
    osg::ref_ptr<osg::Node> loadTile(int index) override { return index == 1 ? grid() : nullptr; }
    box3d tileBounds(int index) const override {
        return index <= 1 ? box3d{{0, -5, 0}, {kGrid - 1.0, 5, kGrid - 1.0}} : box3d::empty();
    }
    double tileResolution(int) const override { return 0; }
    std::vector<int> tileChildren(int index) const override {
        return index == 0 ? std::vector<int>{1} : std::vector<int>();
    }
    bool hasChildren(int index) const override { return index == 0; }

    static osg::ref_ptr<osg::Node> grid() {
        osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
        osg::ref_ptr<osg::Vec4ubArray> c = new osg::Vec4ubArray;
        for (int j = 0; j < kGrid; ++j)
            for (int i = 0; i < kGrid; ++i) {
                v->push_back(osg::Vec3(float(i), 5 * std::sin(i * 0.05f) * std::cos(j * 0.07f), float(j)));
                c->push_back(osg::Vec4ub(uint8_t(i), uint8_t(j), uint8_t(i ^ j), 255));
            }
        osg::ref_ptr<osg::DrawElementsUInt> faces = new osg::DrawElementsUInt(GL_TRIANGLES);
        for (int j = 0; j + 1 < kGrid; ++j)
            for (int i = 0; i + 1 < kGrid; ++i) {
                const unsigned a = unsigned(j * kGrid + i), b = a + 1, d = a + kGrid, e = d + 1;
                for (unsigned k : {a, b, e, a, e, d})
                    faces->push_back(k);
            }
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setUseVertexBufferObjects(true);
        geometry->setVertexArray(v.get());
        geometry->setColorArray(c.get(), osg::Array::BIND_PER_VERTEX);
        geometry->addPrimitiveSet(faces.get());
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(geometry.get());
        return geode;
    }
};

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_viewer_view";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", QByteArray("xcb"));
        qputenv("vblank_mode", QByteArray("0"));
        auto* made = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName("Velmoro");
        QCoreApplication::setApplicationName("3D Viewer benchmark");
        return made;
    }();
    return *app;
}

// The view with its frame operation run directly, finished before it returns.
class TimedView : public viewer::ModelView {
public:
    using viewer::ModelView::ModelView;
    void drawFrame() {
        makeCurrent();
        paintGL();
        context()->functions()->glFinish();
        doneCurrent();
    }
};

struct Site {
    viewer::Scene scene;
    std::shared_ptr<GridDataset> dataset = std::make_shared<GridDataset>();
    Site() {
        dataset->load("/nowhere/grid.tls");
        const auto site = scene.addSite();
        site->addDataset(dataset);
        site->setTitle("A grid of a million triangles");
        site->setDescription("Vertex colours, no texture");
        site->setAuthor("Velmoro");
    }
};

void BM_ModelViewFrame(benchmark::State& state) {
    application();
    Site site;
    TimedView view(&site.scene);
    view.resize(800, 600);
    view.show();
    QCoreApplication::processEvents();
    // The site was there before the view: shown as after a playlist is read.
    view.onWorkspaceLoaded();
    view.reloadDisplaySettings();
    // The first frames build the overlay, upload the grid and take the thumbnail.
    for (int i = 0; i < 3; ++i)
        view.drawFrame();
    for (auto _ : state)
        view.drawFrame();
}
BENCHMARK(BM_ModelViewFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

double osgviewerSeconds(const std::string& file, int frames) {
    const std::string command =
        "OSG_RUN_FRAME_COUNT=" + std::to_string(frames) +
        " OSG_SYNC_TO_VBLANK=OFF vblank_mode=0 osgviewer --SingleThreaded --window 0 0 800 600 " + file +
        " > /dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OsgviewerFrame(benchmark::State& state) {
    Site site;
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("bench_viewer_view_" + std::to_string(::getpid()) + ".osgb"))
                                 .string();
    if (!osgDB::writeNodeFile(*site.scene.sites()[0]->buildSceneGraph(), file)) {
        state.SkipWithError("the scene could not be written as .osgb");
        return;
    }
    for (auto _ : state) {
        const double many = osgviewerSeconds(file, 50), few = osgviewerSeconds(file, 10);
        if (many < 0 || few < 0) {
            state.SkipWithError("osgviewer failed (install openscenegraph, run under xvfb-run)");
            break;
        }
        state.SetIterationTime((many - few) / 40);
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_OsgviewerFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
