// Frame times of the model view against OpenSceneGraph's viewer on the same PLY files, at 1920 x
// 1080 under Xvfb with Mesa (both in one process on one driver, so LP_NUM_THREADS is the same for
// both; the label shows it). The scenes: LUMAK_BENCH_SPARSE tie points (default 10^6),
// LUMAK_BENCH_DENSE dense points (10^7) and LUMAK_BENCH_FACES textured faces (10^6), random in the
// unit cube or a grid across it. The view draws the whole paint (drawers, cameras, region, axes,
// texts, trackball) into its framebuffer and ends with glFinish; the viewer draws the file's scene
// graph into a pbuffer, ending with glFinish too. Both use buffer objects and no lighting.
// Without an X server the program runs itself again under xvfb-run.
#include "gui/views/model/model_view.h"

#include <benchmark/benchmark.h>
#include <osg/Camera>
#include <osg/GraphicsContext>
#include <osg/Point>
#include <osgDB/ReadFile>
#include <osgViewer/Viewer>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QByteArray>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/products/points_files.h"
#include "document/products/texture.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/image.h"
#include "foundation/openmp_waiting.h"
#include "gui/shell/scene.h"

namespace model_view_bench {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// An unset or empty variable gives the fallback. Otherwise strtoull reads the leading decimal
// digits: "5000x" gives 5000, and text without digits gives 0.
uint64_t sizeFromEnvironment(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

void addContext(benchmark::State& state) {
    const char* threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel(std::string("LP_NUM_THREADS=") + (threads ? threads : "default"));
}

// ---- The scenes, written once as PLY files both sides read or build from ----

struct Files {
    std::filesystem::path folder;
    std::string sparse, dense, mesh;
    // The counts asked for. The mesh file can hold slightly more faces than faceCount, as its grid
    // is always whole squares of two triangles.
    uint64_t sparseCount = 0, denseCount = 0, faceCount = 0;
    int gridSide = 0;
};

// Writes n records of 15 bytes without padding: three floats, then three colour bytes, in the
// order the header declares. The floats go out in the host's byte order, so the header's
// little-endian format needs a little-endian host. The fixed seed repeats the same points in each
// run.
void writePoints(const std::string& path, uint64_t n, uint32_t seed) {
    std::ofstream out(path, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << n
        << "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar "
           "green\n"
           "property uchar blue\nend_header\n";
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::vector<char> record(15);
    for (uint64_t i = 0; i < n; ++i) {
        // A braced list is evaluated from left to right, so x, y and z take their random numbers
        // in a fixed order.
        const float xyz[3] = {unit(random), unit(random), unit(random)};
        std::memcpy(record.data(), xyz, 12);
        for (int c = 0; c < 3; ++c)
            record[size_t(12 + c)] = char(random() & 0xFF);
        out.write(record.data(), 15);
    }
}

// A pattern with detail at every pixel, repeating every 256 pixels as the values are cut to one
// byte. Pixel x = 300, y = 5 gets red 44, green 5 and blue 41 (300 xor 5 is 297, less 256). The
// PNG file and the in-memory model both take their page from here.
image<unsigned char> texturePage(uint64_t side) {
    image<unsigned char> page(side, side, 4);
    for (uint64_t y = 0; y < side; ++y) {
        unsigned char* row = page.row(y);
        for (uint64_t x = 0; x < side; ++x) {
            row[4 * x] = uint8_t(x);
            row[4 * x + 1] = uint8_t(y);
            row[4 * x + 2] = uint8_t(x ^ y);
            row[4 * x + 3] = 255;
        }
    }
    return page;
}

// A grid across the cube's middle plane, per-vertex texture coordinates spanning one page.
void writeMesh(const std::string& path, const std::string& textureName, int side) {
    // Vertices per side, one more than the cells: side 2 gives 9 vertices and 8 triangles.
    const int v = side + 1;
    std::ofstream out(path, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\ncomment TextureFile " << textureName << "\nelement vertex "
        << uint64_t(v) * v
        << "\nproperty float x\nproperty float y\nproperty float z\nproperty float texture_u\n"
           "property float texture_v\nelement face "
        << 2 * uint64_t(side) * side << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (int y = 0; y < v; ++y)
        for (int x = 0; x < v; ++x) {
            // Both run from 0 to exactly 1 and serve twice, as position and as texture
            // coordinates, so the page covers the grid once.
            const float s = float(x) / side, t = float(y) / side;
            const float record[5] = {s, t, 0.5f, s, t};
            out.write(reinterpret_cast<const char*>(record), 20);
        }
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // The corners of a cell, going round it. With side 2 (v = 3), cell x = 1, y = 0 has a
            // = 1, b = 2, c = 5, d = 4 and gives the triangles 1 2 5 and 1 5 4, which share the
            // diagonal and wind the same way.
            const int32_t a = y * v + x, b = a + 1, c = a + v + 1, d = a + v;
            const int32_t faces[2][3] = {{a, b, c}, {a, c, d}};
            for (const auto& f : faces) {
                // A face takes 13 bytes: the list's length as one byte, then three 4-byte indices,
                // as the header's "list uchar int" demands.
                out.put(char(3));
                out.write(reinterpret_cast<const char*>(f), 12);
            }
        }
}

// The first call writes the scenes and later calls return the same record. The benchmarks call it
// before their timed loops, so writing never counts as frame time.
const Files& files() {
    static const Files f = [] {
        Files made;
        // The process number in the name keeps two runs at the same time out of each other's
        // files.
        made.folder =
            std::filesystem::temp_directory_path() / ("lumak_model_view_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(made.folder);
        made.sparseCount = sizeFromEnvironment("LUMAK_BENCH_SPARSE", 1000000);
        made.denseCount = sizeFromEnvironment("LUMAK_BENCH_DENSE", 10000000);
        made.faceCount = sizeFromEnvironment("LUMAK_BENCH_FACES", 1000000);
        // The smallest grid with at least the faces asked for. For 10^6 that is 708 cells a side
        // with 1,002,528 triangles, as 707 gives just 999,698.
        while (2 * uint64_t(made.gridSide) * made.gridSide < made.faceCount)
            ++made.gridSide;
        made.sparse = (made.folder / "sparse.ply").string();
        made.dense = (made.folder / "dense.ply").string();
        made.mesh = (made.folder / "mesh.ply").string();
        writePoints(made.sparse, made.sparseCount, 7);
        writePoints(made.dense, made.denseCount, 11);
        Texture png;
        const image<unsigned char> page = texturePage(2048);
        png.setImage(&page, 3);
        std::ofstream((made.folder / "mesh_texture.png").string(), std::ios::binary) << png.bytes;
        // The mesh names its texture without a folder; the PNG lies beside it.
        writeMesh(made.mesh, "mesh_texture.png", made.gridSide);
        return made;
    }();
    return f;
}

// ---- The model view ----

// Reads the points of a PLY file written above.
std::vector<float> readPoints(const std::string& path, uint64_t n, std::vector<uint8_t>& rgb) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // Skips the text header. After the "end_header" line the stream stands on the first byte of
    // the first record.
    while (std::getline(in, line) && line != "end_header") {
    }
    std::vector<float> xyz(3 * n);
    rgb.resize(3 * n);
    char record[15];
    // A file with fewer than n records ends the loop early and leaves the remaining points at
    // zero.
    for (uint64_t i = 0; i < n && in.read(record, 15); ++i) {
        std::memcpy(&xyz[3 * i], record, 12);
        std::memcpy(&rgb[3 * i], record + 12, 3);
    }
    return xyz;
}

// Points and tracks are filled side by side: point i carries i as its last value, the index of the
// track record pushed in the same pass, which holds its colour.
std::shared_ptr<PointCloud> sparseCloud(const Files& f) {
    std::vector<uint8_t> rgb;
    const std::vector<float> xyz = readPoints(f.sparse, f.sparseCount, rgb);
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    auto points = std::make_shared<PointCloud::Points>();
    for (uint64_t i = 0; i < f.sparseCount; ++i) {
        tracks->records().push_back({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]});
        points->records().push_back({xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], 1u, uint32_t(i)});
    }
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    return cloud;
}

// Goes through the program's own PLY reader, unlike the tie points. Null when the reader fails;
// the caller must check.
std::shared_ptr<DenseCloud> denseCloud(const Files& f) {
    auto cloud = DenseCloud::create();
    PointsReaderPLY reader;
    if (!reader.readFile(*cloud, f.dense, nullptr))
        return nullptr;
    return cloud;
}

// Builds in memory the grid that writeMesh() puts in the file, with the same vertex order,
// diagonals and texture page. A change to one needs the same change in the other, or the two
// viewers no longer draw the same scene.
std::shared_ptr<MeshModel> meshModel(const Files& f) {
    auto model = MeshModel::create();
    const int side = f.gridSide, v = side + 1;
    Mesh& mesh = model->mesh();
    TexMesh& tex = model->texMesh();
    for (int y = 0; y < v; ++y)
        for (int x = 0; x < v; ++x) {
            MeshVertex vertex;
            vertex.x = float(x) / side, vertex.y = float(y) / side, vertex.z = 0.5f;
            mesh.vertices.push_back(vertex);
            tex.texVertices.push_back({float(x) / side, float(y) / side});
        }
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int32_t a = y * v + x, b = a + 1, c = a + v + 1, d = a + v;
            for (const auto& abc : {std::array<int32_t, 3>{a, b, c}, std::array<int32_t, 3>{a, c, d}}) {
                MeshFace face;
                MeshTexFace texFace;
                // Texture vertices were pushed in step with the mesh vertices, so one index serves
                // both lists.
                for (int k = 0; k < 3; ++k)
                    face.vertices[k] = texFace.texVertices[k] = abc[size_t(k)];
                mesh.faces.push_back(face);
                tex.texFaces.push_back(texFace);
            }
        }
    auto page = std::make_shared<Texture>();
    const image<unsigned char> rgba = texturePage(2048);
    page->setImage(&rgba, 3);
    model->setTexture(0, page);
    return model;
}

// The view's paint, as its widget runs it, on demand.
class TimedView : public ModelView {
public:
    using ModelView::ModelView;
    // Runs outside Qt's paint event, so it makes the context current itself. Without glFinish the
    // time would cover handing over the commands but not necessarily drawing them.
    void frame() {
        makeCurrent();
        paintGL();
        glFinish();
    }
};

// A view of the unit cube from the front, 30 degrees, the cube filling most of the height.
Viewpoint cubeViewpoint() {
    Viewpoint vp;
    vp.width = kWidth;
    vp.height = kHeight;
    vp.coo = {0.5, 0.5, 0.5};
    // The window's height spans 1.4 units at the cube's centre, so a side of length 1 takes about
    // 771 of the 1080 pixels.
    vp.mag = 1.4 / kHeight;
    vp.fov = 30;
    return vp;
}

// QApplication keeps references to argc and argv, which must live as long as it does; hence the
// statics. The object is made once and never deleted.
QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_gui_views_model";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Set before the constructor, which picks the platform plugin.
        qputenv("QT_QPA_PLATFORM", QByteArray("xcb"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

struct LumakScene {
    Scene scene;
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk;
    std::unique_ptr<TimedView> view;

    // The category is the view's own numbering: 0 tie points, 1 dense cloud, 2 mesh. The benchmark
    // puts the product itself into the frame afterwards.
    explicit LumakScene(int category) {
        application();
        chunk = workspace->createChunk();
        if (chunk->frameCount() == 0)
            chunk->addFrame();
        workspace->setActiveChunk(chunk);
        view = std::make_unique<TimedView>(scene, nullptr, 0);
        // ModelView asks to be deleted on close, but here the unique_ptr owns it; with both, a
        // close would lead to a second deletion.
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(kWidth, kHeight);
        view->show();
        // Lets pending show and resize events arrive before the viewpoint is set, as a late resize
        // would write its own size into the viewpoint.
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        scene.setWorkspace(workspace);
        view->setUseVbo(true);
        view->setViewCategory(category);
        view->setViewpoint(cubeViewpoint());
    }
    ~LumakScene() {
        // The view goes first, since it refers to the scene and would otherwise still receive the
        // signals of the workspace being cleared.
        view.reset();
        scene.setWorkspace(nullptr);
    }
};

void BM_SparseCloud_ModelView(benchmark::State& state) {
    LumakScene s(0);
    s.chunk->frame()->setPointCloud(sparseCloud(files()));
    // An untimed frame creates the drawer and its buffers, so the loop measures repeated frames.
    // The other benchmarks do the same.
    s.view->frame();
    for (auto _ : state)
        s.view->frame();
    state.SetItemsProcessed(int64_t(state.iterations() * files().sparseCount));
    addContext(state);
}

// Every frame follows a selection change: the drawer re-reads the selection, the geometry stays.
void BM_SparseCloudAfterSelectionChange_ModelView(benchmark::State& state) {
    LumakScene s(0);
    const auto cloud = sparseCloud(files());
    s.chunk->frame()->setPointCloud(cloud);
    s.view->frame();
    // The address of the drawer's vertex buffer stands for its geometry: a frame that ends with
    // another address than the one before counts as a rebuild.
    const Renderer::VertexBuffer* built = s.view->pointRenderers().at(0)->vertexBuffer;
    uint64_t rebuilds = 0;
    for (auto _ : state) {
        // The signal alone is enough: the view's slot marks the selection stale whether or not a
        // point changed its state.
        Q_EMIT s.scene.pointCloudSelChanged(cloud.get());
        s.view->frame();
        rebuilds += s.view->pointRenderers().at(0)->vertexBuffer != built ? 1 : 0;
        built = s.view->pointRenderers().at(0)->vertexBuffer;
    }
    state.counters["geometry_rebuilds"] = double(rebuilds);
    addContext(state);
}

void BM_DenseCloud_ModelView(benchmark::State& state) {
    LumakScene s(1);
    const auto cloud = denseCloud(files());
    if (!cloud) {
        state.SkipWithError("the dense PLY file could not be read");
        return;
    }
    s.chunk->frame()->setDenseCloud(cloud);
    s.view->frame();
    for (auto _ : state)
        s.view->frame();
    state.SetItemsProcessed(int64_t(state.iterations() * files().denseCount));
    addContext(state);
}

void BM_TexturedModel_ModelView(benchmark::State& state) {
    LumakScene s(2);
    s.chunk->frame()->setModel(meshModel(files()));
    // Asks for the textured mode, which the view keeps because the model has both a page and
    // texture faces.
    s.view->onViewTextured();
    s.view->frame();
    for (auto _ : state)
        s.view->frame();
    state.SetItemsProcessed(int64_t(state.iterations() * files().faceCount));
    addContext(state);
}

// ---- OpenSceneGraph's viewer on the same files ----

struct FinishCallback : osg::Camera::DrawCallback {
    // The viewer calls this after the camera's drawing, so a frame ends with the same wait as
    // TimedView::frame().
    void operator()(osg::RenderInfo&) const override { glFinish(); }
};

struct OsgView {
    osgViewer::Viewer viewer;
    osg::ref_ptr<osg::GraphicsContext> gc;

    // Sets up an off-screen context and a fixed camera. Without a context it returns early and
    // leaves gc null, so ok() must be asked before show().
    OsgView() {
        osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
        traits->readDISPLAY();
        traits->setUndefinedScreenDetailsToDefaultScreen();
        traits->width = kWidth;
        traits->height = kHeight;
        traits->red = traits->green = traits->blue = 8;
        traits->depth = 24;
        traits->pbuffer = true;
        // With a single buffer the drawing goes to the front one, which the camera is told to use
        // below.
        traits->doubleBuffer = false;
        gc = osg::GraphicsContext::createGraphicsContext(traits.get());
        if (!gc)
            return;
        // Culling and drawing then run inside frame() on the calling thread, so the timed call
        // covers them whole.
        viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
        viewer.setLightingMode(osg::View::NO_LIGHT);
        osg::Camera* camera = viewer.getCamera();
        camera->setGraphicsContext(gc.get());
        camera->setViewport(0, 0, kWidth, kHeight);
        camera->setDrawBuffer(GL_FRONT);
        camera->setReadBuffer(GL_FRONT);
        camera->setClearColor(osg::Vec4(0.5f, 0.5f, 0.5f, 0));
        // The model view's camera: the same centre, direction and frustum.
        const Viewpoint vp = cubeViewpoint();
        const vector3d eye = vp.center();
        camera->setViewMatrixAsLookAt(osg::Vec3d(eye.x, eye.y, eye.z),
                                      osg::Vec3d(vp.coo.x, vp.coo.y, vp.coo.z), osg::Vec3d(0, 1, 0));
        const double focus = vp.focusDistance();
        // Near and far planes follow the distance to the centre: a distance of 2 gives 0.02 and
        // 200.
        camera->setProjectionMatrixAsPerspective(vp.fov, double(kWidth) / kHeight, focus / 100, focus * 100);
        // Otherwise the viewer would replace these planes with ones computed from the scene's
        // bounds.
        camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        camera->setFinalDrawCallback(new FinishCallback);
    }
    bool textured = false;

    bool ok() const { return gc.valid(); }
    // Loads the file and hands it to the viewer; false when it can't be read. A pointSize of 0
    // leaves the default, as for the mesh.
    bool show(const std::string& path, float pointSize) {
        osg::ref_ptr<osg::Node> scene = osgDB::readRefNodeFile(path);
        if (!scene)
            return false;
        osg::StateSet* state = scene->getOrCreateStateSet();
        state->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
        if (pointSize > 0)
            state->setAttribute(new osg::Point(pointSize));
        // Buffer objects, as the model view keeps its geometry.
        struct UseBuffers : osg::NodeVisitor {
            UseBuffers() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            void apply(osg::Drawable& drawable) override {
                drawable.setUseDisplayList(false);
                drawable.setUseVertexBufferObjects(true);
            }
        } buffers;
        scene->accept(buffers);
        // Whether the reader found the file's texture page.
        struct FindTexture : osg::NodeVisitor {
            FindTexture() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            bool found = false;
            void apply(osg::Node& node) override {
                found |= node.getStateSet() &&
                         node.getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE);
                // Goes on to the children; overriding apply() stops the descent unless it is asked
                // for.
                traverse(node);
            }
            void apply(osg::Drawable& drawable) override {
                found |= drawable.getStateSet() &&
                         drawable.getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE);
            }
        } texture;
        scene->accept(texture);
        textured = texture.found;
        viewer.setSceneData(scene.get());
        viewer.realize();
        return true;
    }
};

// The run shared by the three viewer benchmarks; items is the number drawn in one frame. The
// "textured" counter shows 1 or 0, so a mesh drawn without its page can be told from the results.
void osgFrames(benchmark::State& state, const std::string& path, float pointSize, uint64_t items) {
    OsgView v;
    if (!v.ok()) {
        state.SkipWithError("no OpenSceneGraph pbuffer context");
        return;
    }
    if (!v.show(path, pointSize)) {
        state.SkipWithError("OpenSceneGraph could not read the PLY file");
        return;
    }
    // Untimed, so that the upload of the buffers stays out of the loop.
    v.viewer.frame();
    for (auto _ : state)
        v.viewer.frame();
    state.SetItemsProcessed(int64_t(state.iterations() * items));
    state.counters["textured"] = v.textured ? 1 : 0;
    addContext(state);
}

void BM_SparseCloud_OpenSceneGraph(benchmark::State& state) {
    osgFrames(state, files().sparse, 2, files().sparseCount);
}

void BM_DenseCloud_OpenSceneGraph(benchmark::State& state) {
    osgFrames(state, files().dense, 2, files().denseCount);
}

void BM_TexturedModel_OpenSceneGraph(benchmark::State& state) {
    osgFrames(state, files().mesh, 0, files().faceCount);
}

// Wall-clock time, because Mesa's software renderer draws in threads of its own, whose work the
// calling thread's CPU time would miss.
BENCHMARK(BM_SparseCloud_ModelView)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SparseCloud_OpenSceneGraph)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SparseCloudAfterSelectionChange_ModelView)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DenseCloud_ModelView)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DenseCloud_OpenSceneGraph)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TexturedModel_ModelView)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TexturedModel_OpenSceneGraph)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace model_view_bench

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsSet("LUMAK_BENCH_NO_XVFB")) {
        // Again under a virtual X server large enough for the 1920 x 1080 view.
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                   const_cast<char*>("-s"), const_cast<char*>("-screen 0 1920x1080x24")};
        // Marks the second start. Should DISPLAY be empty there too, the program goes on instead
        // of starting itself without end.
        setenv("LUMAK_BENCH_NO_XVFB", "1", 1);
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        // Returns only when xvfb-run could not be started; on success this process is replaced and
        // nothing below runs.
        execvp("xvfb-run", args.data());
        return 1;
    }
    // Comes before Initialize(), which removes the flags it knows from argv, so the whole command
    // line is still there.
    startup::restartWithOpenMpWaitingDefault(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Last, since the benchmarks read these files while they run.
    std::filesystem::remove_all(model_view_bench::files().folder);
    return 0;
}
