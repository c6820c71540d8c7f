// Frame times of the OpenGL renderer against OpenSceneGraph on the same geometry and texture,
// each drawing offscreen into a 1920 x 1080 GLX pbuffer (run under xvfb-run -a). Both sides run
// in one process on one driver, so LP_NUM_THREADS (llvmpipe's rasteriser threads) is the same for
// both; the context line "LP_NUM_THREADS" shows the value. Both keep geometry in static buffer
// objects, draw with lighting off and nearest-texel textures, and end each frame with glFinish.
// Sizes: LUMAK_BENCH_POINTS (default 10^7), LUMAK_BENCH_TRIANGLES (10^6), LUMAK_BENCH_PAGE (8192).
// GLEW's header must come before any other GL header, OpenSceneGraph's included.
#include "render/renderer_gl.h"
#include "render/testing/glx_context.h"

#include <benchmark/benchmark.h>
#include <osg/Camera>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/TexEnv>
#include <osg/Texture2D>
#include <osgViewer/Viewer>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace renderer_gl_bench {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

uint64_t sizeFromEnvironment(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    // An unset or empty variable gives the fallback. Only leading decimal digits are read, so 1e6
    // means 1 and a word means 0.
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// The scenes, built once: positions in the unit square at z = 0, seen by an orthographic view.
struct PointScene {
    // Point i has its three floats from 3 * i here and its four colour bytes from 4 * i in rgba.
    std::vector<float> xyz;
    std::vector<uint8_t> rgba;
};

const PointScene& pointScene() {
    // Built on the first call, before any timed loop, and then shared, so both renderers draw
    // identical points.
    static const PointScene scene = [] {
        const uint64_t n = sizeFromEnvironment("LUMAK_BENCH_POINTS", 10000000);
        PointScene s;
        s.xyz.resize(3 * n);
        s.rgba.resize(4 * n);
        // A fixed seed gives the same points in every run.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.f, 1.f);
        for (uint64_t i = 0; i < n; ++i) {
            s.xyz[3 * i] = unit(random);
            s.xyz[3 * i + 1] = unit(random);
            s.xyz[3 * i + 2] = 0;
            for (int c = 0; c < 3; ++c)
                s.rgba[4 * i + c] = uint8_t(random() & 0xFF);
            s.rgba[4 * i + 3] = 255;
        }
        return s;
    }();
    return scene;
}

// A grid of quads, two triangles each, with texture coordinates spanning the texture.
struct MeshScene {
    int side = 0;  // quads per side
    // Parallel arrays with one record per vertex: three floats of position, three of normal and
    // two of texture coordinates.
    std::vector<float> xyz, normal, st;
    std::vector<uint32_t> indices;
};

const MeshScene& meshScene() {
    static const MeshScene scene = [] {
        const uint64_t triangles = sizeFromEnvironment("LUMAK_BENCH_TRIANGLES", 1000000);
        MeshScene m;
        // Finds the smallest grid that reaches the requested count. For 1,000,000 triangles side
        // 707 gives 999,698, so it stops at 708 with 1,002,528. The benchmarks therefore take
        // their count from the indices, not from the request.
        while (2 * uint64_t(m.side) * m.side < triangles)
            ++m.side;
        // A row of quads needs one more vertex than it has quads, so side 708 makes 709 x 709
        // vertices.
        const int v = m.side + 1;
        for (int y = 0; y < v; ++y)
            for (int x = 0; x < v; ++x) {
                const float s = float(x) / m.side, t = float(y) / m.side;
                m.xyz.insert(m.xyz.end(), {s, t, 0});
                m.normal.insert(m.normal.end(), {0, 0, 1});
                m.st.insert(m.st.end(), {s, t});
            }
        for (int y = 0; y < m.side; ++y)
            for (int x = 0; x < m.side; ++x) {
                // a and b are neighbours on one row, c and d the vertices above them. With side 2,
                // v is 3, and the quad at x = 1, y = 1 has corners 4, 5, 7 and 8.
                const uint32_t a = uint32_t(y * v + x), b = a + 1, c = a + uint32_t(v), d = c + 1;
                // Both triangles share the diagonal from a to d and run counter-clockwise seen
                // from positive z, in agreement with the normals.
                m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
            }
        return m;
    }();
    return scene;
}

// An RGBA page with a binary alpha mask of scattered opaque blocks.
image<unsigned char> makePage(uint64_t side) {
    image<unsigned char> page(side, side, 4);
    for (uint64_t y = 0; y < side; ++y) {
        unsigned char* row = page.row(y);
        for (uint64_t x = 0; x < side; ++x) {
            // The casts keep the low eight bits, so the colours repeat every 256 pixels.
            row[4 * x] = uint8_t(x);
            row[4 * x + 1] = uint8_t(y);
            row[4 * x + 2] = uint8_t(x ^ y);
            // The mask works in blocks of 64 pixels and clears every third diagonal: block (0, 0)
            // and block (1, 2) are transparent, block (1, 0) is opaque.
            row[4 * x + 3] = ((x / 64 + y / 64) % 3 == 0) ? 0 : 255;
        }
    }
    return page;
}

void addContext(benchmark::State& state) {
    const char* threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel(std::string("LP_NUM_THREADS=") + (threads ? threads : "default"));
}

// ---- Lumakorde's renderer ----

struct LumakView {
    // Declared before the renderer, so the GL context exists when the renderer is built and is
    // still there when it is destroyed.
    render_testing::GlxContext context{kWidth, kHeight};
    RendererGL renderer;

    LumakView() {
        // Without a context the renderer is left without its setup, so callers check context.ok()
        // before they draw.
        if (!context.ok())
            return;
        renderer.setupState();
        ViewProjection& view = renderer.view;
        view.width = kWidth;
        view.height = kHeight;
        // With an identity transform the bounds below are scene coordinates: the unit square fills
        // the whole window, and z = 0 lies midway between near and far.
        view.transform = render::identityMatrix4d();
        view.left = 0;
        view.right = 1;
        view.bottom = 0;
        view.top = 1;
        view.near = -1;
        view.far = 1;
        view.perspective = false;
    }
    void beginFrame() {
        // 0x20 is 32 of 255, about 0.125, the grey that the OpenSceneGraph camera clears to.
        renderer.clear(0xff202020);
        renderer.applyView();
        renderer.setLighting(false);
    }
};

void BM_Points_Lumak(benchmark::State& state) {
    LumakView v;
    if (!v.context.ok()) {
        state.SkipWithError(v.context.error().c_str());
        return;
    }
    const PointScene& s = pointScene();
    const uint64_t n = s.xyz.size() / 3;
    auto* buffer = v.renderer.createVertexBuffer(4, n);
    auto* out = static_cast<unsigned char*>(v.renderer.mapVertexBuffer(buffer));
    // Each vertex takes 16 bytes, four of colour and then twelve of position. Point 2 starts at
    // byte 32 and its position at byte 36.
    for (uint64_t i = 0; i < n; ++i) {
        std::memcpy(out + 16 * i, &s.rgba[4 * i], 4);
        std::memcpy(out + 16 * i + 4, &s.xyz[3 * i], 12);
    }
    v.renderer.unmapVertexBuffer(buffer);
    v.renderer.setMaterial(Material());
    const auto frame = [&] {
        v.beginFrame();
        v.renderer.drawArrays(1, n, buffer, 0);
        glFinish();
    };
    frame();  // uploads and warms the driver
    for (auto _ : state)
        frame();
    // Items are points, so the reported rate is points per second.
    state.SetItemsProcessed(int64_t(state.iterations() * n));
    addContext(state);
}

void BM_TexturedTriangles_Lumak(benchmark::State& state) {
    LumakView v;
    if (!v.context.ok()) {
        state.SkipWithError(v.context.error().c_str());
        return;
    }
    const MeshScene& m = meshScene();
    const uint64_t vertexCount = m.xyz.size() / 3, triangles = m.indices.size() / 3;
    auto* vertices = v.renderer.createVertexBuffer(8, vertexCount);
    auto* out = static_cast<float*>(v.renderer.mapVertexBuffer(vertices));
    // Each vertex takes eight floats: texture coordinates at 0, normal at 2 and position at 5. The
    // position of vertex 1 thus starts at float 13.
    for (uint64_t i = 0; i < vertexCount; ++i) {
        std::memcpy(out + 8 * i, &m.st[2 * i], 8);
        std::memcpy(out + 8 * i + 2, &m.normal[3 * i], 12);
        std::memcpy(out + 8 * i + 5, &m.xyz[3 * i], 12);
    }
    v.renderer.unmapVertexBuffer(vertices);
    auto* indices = v.renderer.createIndexBuffer(2, m.indices.size());
    // The indices are 32-bit, hence four bytes each.
    std::memcpy(v.renderer.mapIndexBuffer(indices), m.indices.data(), 4 * m.indices.size());
    v.renderer.unmapIndexBuffer(indices);
    // This page has a fixed size, so LUMAK_BENCH_PAGE changes only the upload and dilation
    // benchmarks.
    const image<unsigned char> page = makePage(2048);
    Material textured;
    textured.texture = v.renderer.createTexture(page);
    const auto frame = [&] {
        v.beginFrame();
        v.renderer.setMaterial(textured);
        // The count passed is triangles, a third of the number of indices.
        v.renderer.drawElements(6, triangles, vertices, indices, 0);
        glFinish();
    };
    // One frame outside the timing takes the first-use costs.
    frame();
    for (auto _ : state)
        frame();
    state.SetItemsProcessed(int64_t(state.iterations() * triangles));
    addContext(state);
}

void BM_TextureUpload_Lumak(benchmark::State& state) {
    LumakView v;
    if (!v.context.ok()) {
        state.SkipWithError(v.context.error().c_str());
        return;
    }
    const uint64_t side = sizeFromEnvironment("LUMAK_BENCH_PAGE", 8192);
    const image<unsigned char> page = makePage(side);
    const auto upload = [&] {
        auto* texture = v.renderer.createTexture(page);  // flip, dilateAlpha, glTexImage2D
        // Waits for the upload to complete, so that its whole cost falls inside the pass that
        // started it.
        glFinish();
        // Release and deletion happen in every pass, so textures of up to 256 MiB at the default
        // size do not pile up, and their removal is part of the measured time.
        v.renderer.releaseTexture(texture);
        v.renderer.deleteReleasedResources();
    };
    upload();
    for (auto _ : state)
        upload();
    state.SetBytesProcessed(int64_t(state.iterations() * 4 * side * side));
    addContext(state);
}

// The alpha treatment alone, on a copy refreshed outside the timing.
void BM_DilateAlpha(benchmark::State& state) {
    const uint64_t side = sizeFromEnvironment("LUMAK_BENCH_PAGE", 8192);
    const image<unsigned char> page = makePage(side);
    image<unsigned char> work(page);
    for (auto _ : state) {
        state.PauseTiming();
        // The treatment changes work in place, so without this copy every pass after the first
        // would start from a page already treated.
        std::memcpy(work.data, page.data, 4 * side * side);
        state.ResumeTiming();
        RendererGL::dilateAlpha(work);
        // Makes the result count as used, so the compiler cannot discard the work.
        benchmark::DoNotOptimize(work.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * 4 * side * side));
}

// ---- OpenSceneGraph ----

struct FinishCallback : osg::Camera::DrawCallback {
    // Runs after the camera's last drawing, so a viewer frame ends with the same wait as a frame
    // on the other side.
    void operator()(osg::RenderInfo&) const override { glFinish(); }
};

struct OsgView {
    osgViewer::Viewer viewer;
    osg::ref_ptr<osg::GraphicsContext> gc;

    OsgView() {
        osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
        traits->readDISPLAY();  // the X server of $DISPLAY (Xvfb), not :0
        traits->setUndefinedScreenDetailsToDefaultScreen();
        traits->x = 0;
        traits->y = 0;
        traits->width = kWidth;
        traits->height = kHeight;
        traits->red = traits->green = traits->blue = 8;
        traits->depth = 24;
        traits->pbuffer = true;
        traits->doubleBuffer = false;
        gc = osg::GraphicsContext::createGraphicsContext(traits.get());
        // With no context the viewer stays unconfigured, so callers test ok() before calling show.
        if (!gc)
            return;
        // Culling and drawing then happen inside frame() on the calling thread, where the
        // benchmark loop can time them.
        viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
        viewer.setLightingMode(osg::View::NO_LIGHT);
        osg::Camera* camera = viewer.getCamera();
        camera->setGraphicsContext(gc.get());
        camera->setViewport(0, 0, kWidth, kHeight);
        // The pbuffer is single-buffered, so the front buffer is the one to draw into.
        camera->setDrawBuffer(GL_FRONT);
        camera->setReadBuffer(GL_FRONT);
        camera->setClearColor(osg::Vec4(0.125f, 0.125f, 0.125f, 0));
        camera->setProjectionMatrixAsOrtho(0, 1, 0, 1, -1, 1);
        camera->setViewMatrix(osg::Matrix::identity());
        // Otherwise the near and far planes would be recomputed from the scene's bounds, replacing
        // the -1 and 1 set above.
        camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        camera->setCullingMode(osg::CullSettings::NO_CULLING);
        camera->setFinalDrawCallback(new FinishCallback);
    }
    bool ok() const { return gc.valid(); }
    void show(osg::Node* scene) {
        // Set on the root of the scene, so the state reaches everything below it.
        scene->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        viewer.setSceneData(scene);
        viewer.realize();
    }
};

osg::ref_ptr<osg::Geometry> bufferedGeometry() {
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    // With display lists off, the geometry is drawn from the buffer objects requested on the next
    // line.
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(true);
    return geometry;
}

void BM_Points_OpenSceneGraph(benchmark::State& state) {
    OsgView v;
    if (!v.ok()) {
        state.SkipWithError("no OpenSceneGraph pbuffer context");
        return;
    }
    const PointScene& s = pointScene();
    const uint64_t n = s.xyz.size() / 3;
    osg::ref_ptr<osg::Vec3Array> xyz = new osg::Vec3Array(n);
    // Vec3Array stores three packed floats per element, the layout of the scene's array, so one
    // copy of 12 bytes per point fills it.
    std::memcpy((*xyz)[0].ptr(), s.xyz.data(), 12 * n);
    osg::ref_ptr<osg::Vec4ubArray> rgba = new osg::Vec4ubArray(n);
    std::memcpy(&(*rgba)[0], s.rgba.data(), 4 * n);
    osg::ref_ptr<osg::Geometry> geometry = bufferedGeometry();
    geometry->setVertexArray(xyz.get());
    geometry->setColorArray(rgba.get(), osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, GLsizei(n)));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    v.show(geode.get());
    // The first frame compiles and uploads the geometry, which keeps that cost out of the loop.
    v.viewer.frame();
    for (auto _ : state)
        v.viewer.frame();
    state.SetItemsProcessed(int64_t(state.iterations() * n));
    addContext(state);
}

osg::ref_ptr<osg::Image> osgImage(const image<unsigned char>& page) {
    osg::ref_ptr<osg::Image> img = new osg::Image;
    // NO_DELETE leaves the pixels with the page: the image only points at them, so the page must
    // stay alive for as long as the image is uploaded from.
    img->setImage(int(page.width), int(page.height), 1, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE,
                  const_cast<unsigned char*>(page.data), osg::Image::NO_DELETE);
    return img;
}

osg::ref_ptr<osg::Texture2D> nearestTexture(osg::Image* img) {
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(img);
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP);
    // Keeps a page whose side is not a power of two at its own size instead of rescaling it before
    // upload.
    texture->setResizeNonPowerOfTwoHint(false);
    // The pixels stay attached after an upload, so one image can serve a new texture in every
    // pass.
    texture->setUnRefImageDataAfterApply(false);
    return texture;
}

void BM_TexturedTriangles_OpenSceneGraph(benchmark::State& state) {
    OsgView v;
    if (!v.ok()) {
        state.SkipWithError("no OpenSceneGraph pbuffer context");
        return;
    }
    const MeshScene& m = meshScene();
    const uint64_t vertexCount = m.xyz.size() / 3, triangles = m.indices.size() / 3;
    osg::ref_ptr<osg::Vec3Array> xyz = new osg::Vec3Array(vertexCount);
    std::memcpy((*xyz)[0].ptr(), m.xyz.data(), 12 * vertexCount);
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array(vertexCount);
    std::memcpy((*normals)[0].ptr(), m.normal.data(), 12 * vertexCount);
    osg::ref_ptr<osg::Vec2Array> st = new osg::Vec2Array(vertexCount);
    std::memcpy((*st)[0].ptr(), m.st.data(), 8 * vertexCount);
    osg::ref_ptr<osg::Geometry> geometry = bufferedGeometry();
    geometry->setVertexArray(xyz.get());
    // Lighting is off, but the normals are supplied so that each vertex carries the same data as
    // in the other renderer's buffer.
    geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setTexCoordArray(0, st.get());
    geometry->addPrimitiveSet(new osg::DrawElementsUInt(GL_TRIANGLES, m.indices.begin(), m.indices.end()));
    const image<unsigned char> page = makePage(2048);
    osg::ref_ptr<osg::Image> img = osgImage(page);
    osg::ref_ptr<osg::Texture2D> texture = nearestTexture(img.get());
    osg::StateSet* stateSet = geometry->getOrCreateStateSet();
    stateSet->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);
    // DECAL blends the texture over the surface colour by the texture's alpha, so clear blocks
    // show the surface colour.
    stateSet->setTextureAttribute(0, new osg::TexEnv(osg::TexEnv::DECAL));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    v.show(geode.get());
    v.viewer.frame();
    for (auto _ : state)
        v.viewer.frame();
    state.SetItemsProcessed(int64_t(state.iterations() * triangles));
    addContext(state);
}

// The same page uploaded through a texture object of OpenSceneGraph's own, without any alpha
// treatment (it has none).
void BM_TextureUpload_OpenSceneGraph(benchmark::State& state) {
    OsgView v;
    if (!v.ok()) {
        state.SkipWithError("no OpenSceneGraph pbuffer context");
        return;
    }
    // An empty scene is enough to realize the viewer and initialise its context before the
    // uploads.
    v.show(new osg::Geode);
    v.viewer.frame();
    const uint64_t side = sizeFromEnvironment("LUMAK_BENCH_PAGE", 8192);
    const image<unsigned char> page = makePage(side);
    osg::ref_ptr<osg::Image> img = osgImage(page);
    // The uploads below call GL outside the viewer's frame, so the context has to be made current
    // on this thread.
    v.gc->makeCurrent();
    osg::State* glState = v.gc->getState();
    const unsigned int contextID = glState->getContextID();
    const auto upload = [&] {
        // A new texture object is needed in each pass, because applying one that is already
        // uploaded would only bind it.
        osg::ref_ptr<osg::Texture2D> texture = nearestTexture(img.get());
        texture->apply(*glState);
        glFinish();
        // This only hands the texture over for deletion; the flush that follows frees it, so each
        // pass starts without the previous one.
        texture->releaseGLObjects(glState);
        osg::flushAllDeletedGLObjects(contextID);
    };
    upload();
    for (auto _ : state)
        upload();
    state.SetBytesProcessed(int64_t(state.iterations() * 4 * side * side));
    addContext(state);
}

// Real time is used because a software driver rasterises on its own threads, whose work the main
// thread's CPU time would miss.
BENCHMARK(BM_Points_Lumak)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Points_OpenSceneGraph)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TexturedTriangles_Lumak)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TexturedTriangles_OpenSceneGraph)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextureUpload_Lumak)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextureUpload_OpenSceneGraph)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DilateAlpha)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace renderer_gl_bench
