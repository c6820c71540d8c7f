#include "viewer/view/model_view.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <set>

#include <osg/DisplaySettings>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Texture2D>

#include "foundation/startup/test_paths.h"
#include "viewer/view/view_test_application.h"
#include "viewer/view/window_capture.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

const QColor kTexture(30, 200, 60);
const QColor kBackground(40, 60, 200);

// A dataset of one tile under its root: a cube of side 2 at the origin, or nothing when empty,
// textured in one colour.
class CubeDataset : public Dataset {
public:
    int datasetKind;
    explicit CubeDataset(int kind = 0) : datasetKind(kind) {}
    int kind() const override { return datasetKind; }
    bool open(const std::string&) override { return true; }
    osg::ref_ptr<osg::Node> loadTile(int index) override { return index == 1 ? cube() : nullptr; }
    box3d tileBounds(int index) const override {
        return index <= 1 ? box3d{{-1, -1, -1}, {1, 1, 1}} : box3d::empty();
    }
    double tileResolution(int) const override { return 0; }
    std::vector<int> tileChildren(int index) const override {
        return index == 0 ? std::vector<int>{1} : std::vector<int>();
    }
    bool hasChildren(int index) const override { return index == 0; }

    static osg::ref_ptr<osg::Node> cube() {
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
        osg::ref_ptr<osg::Vec2Array> uv = new osg::Vec2Array;
        for (int axis = 0; axis < 3; ++axis)
            for (float side : {-1.0f, 1.0f}) {
                const int a = (axis + 1) % 3, b = (axis + 2) % 3;
                for (const auto& [p, q] :
                     {std::pair{-1, -1}, std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}}) {
                    osg::Vec3 corner;
                    corner[axis] = side;
                    corner[a] = float(p);
                    corner[b] = float(q);
                    v->push_back(corner);
                    uv->push_back(osg::Vec2((p + 1) / 2.0f, (q + 1) / 2.0f));
                }
            }
        geometry->setVertexArray(v.get());
        geometry->setTexCoordArray(0, uv.get());
        osg::ref_ptr<osg::Vec4Array> white = new osg::Vec4Array;
        white->push_back({1, 1, 1, 1});
        geometry->setColorArray(white.get(), osg::Array::BIND_OVERALL);
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 24));
        osg::ref_ptr<osg::Image> picture = new osg::Image;
        picture->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
        for (int i = 0; i < 16; ++i) {
            picture->data()[3 * i] = static_cast<unsigned char>(kTexture.red());
            picture->data()[3 * i + 1] = static_cast<unsigned char>(kTexture.green());
            picture->data()[3 * i + 2] = static_cast<unsigned char>(kTexture.blue());
        }
        osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(picture.get());
        // Clamped to the edge texels: the border colour would darken the faces' rims.
        texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
        texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
        geometry->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get());
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(geometry.get());
        return geode;
    }
};

std::shared_ptr<CubeDataset> cubeDataset(int kind = 0) {
    auto dataset = std::make_shared<CubeDataset>(kind);
    EXPECT_TRUE(dataset->load("/nowhere/cube" + std::to_string(kind) + ".tls"));
    return dataset;
}

// A plain background: pattern and background in one colour.
void plainBackground() {
    QSettings settings;
    settings.setValue("main/background_color", kBackground);
    settings.setValue("main/pattern_color", kBackground);
}

// The capture, then OpenGL's error state: a read buffer the bound framebuffer does not have is
// refused with GL_INVALID_OPERATION.
struct CheckedCapture : osg::Camera::DrawCallback {
    osg::ref_ptr<viewer::WindowCaptureCallback> capture =
        new viewer::WindowCaptureCallback(GL_COLOR_ATTACHMENT0);
    mutable GLenum error = GL_NO_ERROR;
    void operator()(osg::RenderInfo& info) const override {
        while (glGetError() != GL_NO_ERROR) {
        }
        (*capture)(info);
        error = glGetError();
    }
};

// Reads the next frame the view draws through the capture callback, as the view's thumbnail does.
osg::ref_ptr<osg::Image> captureFrame(viewer::ModelView& view) {
    osg::ref_ptr<CheckedCapture> checked = new CheckedCapture;
    view.viewer()->getCamera()->setFinalDrawCallback(checked.get());
    view.grabFramebuffer();
    view.viewer()->getCamera()->setFinalDrawCallback(nullptr);
    EXPECT_EQ(checked->error, GLenum(GL_NO_ERROR));
    return checked->capture->image();
}

QColor pixel(const osg::Image& image, int x, int yFromTop) {
    const unsigned char* p = image.data(unsigned(x), unsigned(image.t() - 1 - yFromTop));
    return QColor(p[0], p[1], p[2]);
}

// A fresh view of the scene, shown at a size, its first frame drawn.
struct ShownView {
    viewer::Scene scene;
    std::unique_ptr<viewer::ModelView> view;
    ShownView(int width, int height) {
        view_test::application();
        view = std::make_unique<viewer::ModelView>(&scene);
        view->resize(width, height);
        view->show();
        // Exposed in well under a second on idle cores; the bound is far above a loaded machine's.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), 60000))
            << "the view was not exposed within 60 s";
        view->grabFramebuffer();
    }
};

}  // namespace

TEST(ModelViewSetUp, StereoFollowsTheRequestsNotTheSettings) {
    view_test::application();
    osg::DisplaySettings::instance()->setStereo(false);
    QSettings().setValue("main/stereo_mode", 5);
    {
        ShownView shown(320, 240);
        EXPECT_FALSE(shown.view->isStereo());
        EXPECT_EQ(shown.view->stereoMode(), 5);
        EXPECT_FALSE(osg::DisplaySettings::instance()->getStereo());
    }
    QSettings().remove("main/stereo_mode");
    ShownView shown(320, 240);
    viewer::ModelView& view = *shown.view;
    EXPECT_EQ(view.stereoMode(), 2);
    view.setStereoBase(2.0);
    EXPECT_FLOAT_EQ(osg::DisplaySettings::instance()->getEyeSeparation(), 0.1f);
    EXPECT_FALSE(osg::DisplaySettings::instance()->getStereo());
    ASSERT_TRUE(view.setStereo(true));
    EXPECT_TRUE(view.isStereo());
    EXPECT_TRUE(osg::DisplaySettings::instance()->getStereo());
    EXPECT_EQ(osg::DisplaySettings::instance()->getStereoMode(), osg::DisplaySettings::ANAGLYPHIC);
    EXPECT_FLOAT_EQ(osg::DisplaySettings::instance()->getEyeSeparation(), 0.1f);
    view.grabFramebuffer();

    // No stereo buffers in this format: quad buffer is refused and nothing changes.
    ASSERT_FALSE(view.format().stereo());
    EXPECT_FALSE(view.setStereoMode(1));
    EXPECT_EQ(view.stereoMode(), 2);
    EXPECT_EQ(osg::DisplaySettings::instance()->getStereoMode(), osg::DisplaySettings::ANAGLYPHIC);
    // Stored while stereo is off; switching on with it is refused.
    ASSERT_TRUE(view.setStereo(false));
    EXPECT_TRUE(view.setStereoMode(1));
    EXPECT_FALSE(view.setStereo(true));
    EXPECT_FALSE(view.isStereo());
    EXPECT_FALSE(osg::DisplaySettings::instance()->getStereo());
    EXPECT_TRUE(view.setStereoMode(0));
    EXPECT_TRUE(view.setStereo(true));
    EXPECT_TRUE(view.isStereo());
    EXPECT_FALSE(osg::DisplaySettings::instance()->getStereo());
    view.setStereo(false);
}

TEST(ModelViewSetUp, LayersAndKeys) {
    ShownView shown(320, 240);
    viewer::ModelView& view = *shown.view;
    QSignalSpy spy(&shown.scene, &viewer::Scene::datasetModified);
    view.setLayers(1, 0);
    EXPECT_EQ(spy.count(), 0);

    const auto site = shown.scene.addSite();
    site->addDataset(cubeDataset(0));
    site->addDataset(cubeDataset(1));
    ASSERT_EQ(view.currentSite(), site);
    view.setLayers(1, 0);
    EXPECT_TRUE(site->datasets()[0]->isVisible());
    EXPECT_FALSE(site->datasets()[1]->isVisible());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<Dataset*>(), nullptr);
    EXPECT_EQ(spy[0][1].toInt(), 0);
    view.setLayers(2, 0);
    EXPECT_FALSE(site->datasets()[0]->isVisible());
    view.setLayers(3, 0);
    EXPECT_TRUE(site->datasets()[0]->isVisible() && site->datasets()[1]->isVisible());

    for (int i = 2; i < 33; ++i)
        site->addDataset(cubeDataset(0));
    view.setLayers(0, 0x2u);
    EXPECT_FALSE(site->datasets()[0]->isVisible());
    EXPECT_TRUE(site->datasets()[1]->isVisible());
    EXPECT_FALSE(site->datasets()[32]->isVisible());
    view.setLayers(0, 0x1u);
    EXPECT_TRUE(site->datasets()[32]->isVisible());
    view.performActions("layerMask=0x2,polygonMode=line,lighting=on,unknown");
    EXPECT_FALSE(site->datasets()[0]->isVisible());
    EXPECT_EQ(view.polygonMode(), GL_LINE);
    EXPECT_TRUE(view.lighting());

    // Escape reaches the viewer and ends nothing.
    QTest::keyClick(&view, Qt::Key_Escape);
    view.grabFramebuffer();
    EXPECT_FALSE(view.viewer()->done());
}

TEST(ModelViewSetUp, SlideShowFliesTheTrackAndMovesOnToTheNextSite) {
    ShownView shown(320, 240);
    viewer::ModelView& view = *shown.view;
    const auto first = shown.scene.addSite(), second = shown.scene.addSite();
    first->addDataset(cubeDataset());
    second->addDataset(cubeDataset());
    // A short flight that passes an option on its way.
    auto track = std::make_shared<viewer::CameraTrack>();
    track->insert(0, {osg::Vec3d(0, -10, 0), osg::Quat(std::sqrt(0.5), 0, 0, std::sqrt(0.5)), ""});
    track->insert(
        0.02, {osg::Vec3d(0, -9, 0), osg::Quat(std::sqrt(0.5), 0, 0, std::sqrt(0.5)), "polygonMode=line"});
    track->insert(0.05, {osg::Vec3d(0, -8, 0), osg::Quat(std::sqrt(0.5), 0, 0, std::sqrt(0.5)), ""});
    first->setCameraTrack(track);
    shown.scene.setCurrentSite(first);
    ASSERT_EQ(view.currentSite(), first);
    // Times step 7 ms a paint, never landing on a point's time.
    double now = 1;
    view.setClock([&now] { return now; });
    view.setSlideShow(true);
    EXPECT_TRUE(view.isSlideShow());
    bool lineDuringFlight = false;
    for (int i = 0; i < 100 && view.currentSite() == first; ++i) {
        view.grabFramebuffer();
        lineDuringFlight |= view.currentSite() == first && view.polygonMode() == GL_LINE;
        now += 0.007;
    }
    EXPECT_TRUE(lineDuringFlight);
    EXPECT_EQ(view.currentSite(), second);
    EXPECT_EQ(shown.scene.currentSite(), second);
    // Each site of the slide show starts filled and unlit.
    EXPECT_EQ(view.polygonMode(), GL_FILL);
    EXPECT_FALSE(view.lighting());
    // The next site flies its orbit.
    EXPECT_TRUE(view.cameraManipulator()->isPlaying());
    view.setSlideShow(false);
    EXPECT_FALSE(view.cameraManipulator()->isPlaying());
}

TEST(ModelViewCapture, ReadsTheWidgetsFramebufferAtItsSize) {
    ShownView shown(800, 600);
    viewer::ModelView& view = *shown.view;
    // Drawn on the GUI thread, which owns the widget's context.
    EXPECT_EQ(view.viewer()->getThreadingModel(), osgViewer::ViewerBase::SingleThreaded);
    osg::ref_ptr<osg::Image> image = captureFrame(view);
    ASSERT_EQ(image->s(), 800 * view.devicePixelRatio());
    ASSERT_EQ(image->t(), 600 * view.devicePixelRatio());
    EXPECT_EQ(image->getPixelFormat(), GLenum(GL_RGBA));
    EXPECT_EQ(image->getDataType(), GLenum(GL_UNSIGNED_BYTE));
    // The background was drawn into the widget's framebuffer, and that is what was read.
    EXPECT_EQ(pixel(*image, 400, 300), QColor(255, 255, 255));

    view.resize(640, 400);
    QCoreApplication::processEvents();
    image = captureFrame(view);
    EXPECT_EQ(image->s(), 640 * view.devicePixelRatio());
    EXPECT_EQ(image->t(), 400 * view.devicePixelRatio());
    EXPECT_EQ(image->getPixelFormat(), GLenum(GL_RGBA));
}

TEST(ModelViewCapture, WindowWithoutAlphaReadsThreeBytesBottomRowFirst) {
    view_test::application();
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->width = 64;
    traits->height = 48;
    traits->alpha = 0;
    traits->pbuffer = true;
    traits->doubleBuffer = false;
    osg::ref_ptr<osg::GraphicsContext> context = osg::GraphicsContext::createGraphicsContext(traits.get());
    ASSERT_TRUE(context.valid()) << "no OpenGL pbuffer: run under xvfb-run";
    osgViewer::Viewer viewer;
    viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
    viewer.getCamera()->setGraphicsContext(context.get());
    viewer.getCamera()->setViewport(0, 0, 64, 48);
    viewer.getCamera()->setClearColor(osg::Vec4(0, 0, 1, 1));
    // A red band over the top eight rows, in window pixels.
    osg::ref_ptr<osg::Camera> hud = new osg::Camera;
    hud->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    hud->setProjectionMatrix(osg::Matrixd::ortho2D(0, 64, 0, 48));
    hud->setClearMask(0);
    osg::ref_ptr<osg::Geometry> band = osg::createTexturedQuadGeometry({0, 40, 0}, {64, 0, 0}, {0, 8, 0});
    osg::ref_ptr<osg::Vec4Array> red = new osg::Vec4Array;
    red->push_back({1, 0, 0, 1});
    band->setColorArray(red.get(), osg::Array::BIND_OVERALL);
    band->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(band.get());
    hud->addChild(geode.get());
    viewer.setSceneData(hud.get());
    osg::ref_ptr<viewer::WindowCaptureCallback> capture = new viewer::WindowCaptureCallback(GL_FRONT);
    viewer.getCamera()->setFinalDrawCallback(capture.get());
    viewer.realize();
    viewer.frame();
    const osg::Image& image = *capture->image();
    ASSERT_EQ(image.s(), 64);
    ASSERT_EQ(image.t(), 48);
    EXPECT_EQ(image.getPixelFormat(), GLenum(GL_RGB));
    EXPECT_EQ(image.getRowSizeInBytes(), 64u * 3);
    // OpenGL's order: row 0 is the bottom one, the band the last rows.
    EXPECT_EQ(pixel(image, 10, 2), QColor(255, 0, 0));
    EXPECT_EQ(pixel(image, 10, 20), QColor(0, 0, 255));
    EXPECT_EQ(image.data(10, 0)[2], 255);
}

TEST(ModelViewRendering, TexturedCubeFillsTheCentreOverTheBackground) {
    view_test::application();
    plainBackground();
    ShownView shown(400, 300);
    viewer::ModelView& view = *shown.view;
    const auto site = shown.scene.addSite();
    site->addDataset(cubeDataset());
    view.reloadDisplaySettings();
    // The site has no thumbnail: its first frame takes one, top row first, with the default view.
    view.grabFramebuffer();
    ASSERT_TRUE(site->hasThumbnail());
    EXPECT_TRUE(site->hasDefaultCamera());
    const std::unique_ptr<image<unsigned char>> thumbnail = site->thumbnail();
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width, 192u);
    EXPECT_EQ(thumbnail->height, 108u);
    const unsigned char* middle = thumbnail->row(54) + 96 * 4;
    EXPECT_EQ(QColor(middle[0], middle[1], middle[2]), kTexture);

    const osg::ref_ptr<osg::Image> frame = captureFrame(view);
    const int w = frame->s(), h = frame->t();
    // The cube spans about a third of the height around the centre; the corners show background.
    for (const auto& [x, y] : {std::pair{w / 2, h / 2}, std::pair{w / 2 - h / 10, h / 2 + h / 10},
                               std::pair{w / 2 + h / 10, h / 2 - h / 10}})
        EXPECT_EQ(pixel(*frame, x, y), kTexture) << x << ", " << y;
    for (const auto& [x, y] :
         {std::pair{2, 2}, std::pair{w - 3, h - 3}, std::pair{w / 2, 5}, std::pair{5, h / 2}})
        EXPECT_EQ(pixel(*frame, x, y), kBackground) << x << ", " << y;
    QSettings().clear();
}

TEST(ModelViewRendering, PatternsSoftEdgesLeaveThePictureOpaque) {
    // The dots' edges are blended over the background: what the window's picture (and a
    // screenshot of it) shows must lie between the two colours, never darker.
    view_test::application();
    const QColor background(255, 255, 255), pattern(200, 200, 200);
    QSettings().setValue("main/background_color", background);
    QSettings().setValue("main/pattern_color", pattern);
    ShownView shown(300, 200);
    viewer::ModelView& view = *shown.view;
    view.reloadDisplaySettings();
    view.grabFramebuffer();
    const QImage frame = view.grabFramebuffer();
    const QImage window = view.grab().toImage();
    ASSERT_EQ(window.size(), frame.size());
    int translucent = 0, outside = 0, dots = 0, edges = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            translucent += qAlpha(frame.pixel(x, y)) != 255;
            const int grey = qGray(window.pixel(x, y));
            outside += grey < pattern.red() || grey > background.red();
            dots += grey == pattern.red();
            edges += grey > pattern.red() && grey < background.red();
        }
    EXPECT_EQ(translucent, 0);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(dots, 100);
    EXPECT_GT(edges, 100);
    QSettings().clear();
}

TEST(ModelViewRendering, ScreenshotOfASiteWithItsOverlays) {
    view_test::application();
    ShownView shown(800, 600);
    viewer::ModelView& view = *shown.view;
    const auto site = shown.scene.addSite();
    site->addDataset(cubeDataset());
    site->setTitle("Monastery tree");
    site->setDescription("A tiled model seen from the south");
    site->setAuthor("Velmoro Viewer");
    view.grabFramebuffer();
    const QImage shot = view.grabFramebuffer();
    ASSERT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/viewer_model_view_site.png"));
    EXPECT_EQ(shot.size(), view.size() * view.devicePixelRatio());
    // Dark text pixels where the title starts, the bar's green above it, the cube in the centre.
    int dark = 0, bar = 0;
    for (int y = 136; y < 136 + 30; ++y)
        for (int x = 198; x < 198 + 120; ++x)
            dark += qGray(shot.pixel(x, y)) < 100;
    for (int y = 100; y < 136; ++y)
        for (int x = 198; x < 260; ++x)
            bar += shot.pixelColor(x, y).green() > shot.pixelColor(x, y).blue() + 60;
    EXPECT_GT(dark, 30);
    EXPECT_GT(bar, 30);
    EXPECT_EQ(shot.pixelColor(400, 300).rgb(), kTexture.rgb());

    // A resize reaches the overlay through the viewer's event traversal: the texts keep their
    // margins, the pattern covers the new size.
    view.resize(1000, 700);
    QCoreApplication::processEvents();
    view.grabFramebuffer();
    osg::Geode* texts = view.overlayCamera()->getChild(0)->asGeode();
    std::map<std::string, osg::Vec3> anchors;
    for (unsigned i = 0; i < texts->getNumDrawables(); ++i)
        if (auto* text = dynamic_cast<viewer::AlignedText*>(texts->getDrawable(i)))
            anchors[text->getText().createUTF8EncodedString()] = text->getPosition();
    EXPECT_EQ(anchors["Monastery tree"], osg::Vec3(198, 564, 0));
    EXPECT_EQ(anchors["Velmoro Viewer"], osg::Vec3(802, 142, 0));
    const auto* pattern = static_cast<const osg::Vec3Array*>(
        view.backgroundCamera()->getChild(0)->asGeode()->getDrawable(0)->asGeometry()->getVertexArray());
    EXPECT_EQ((*pattern)[2], osg::Vec3(1000, 0, 0));
    // Pixels across and up; the depth rows are the near and far planes the cull computed.
    const osg::Matrixd projection = view.overlayCamera()->getProjectionMatrix();
    const osg::Matrixd expected = osg::Matrixd::ortho2D(0, 1000, 0, 700);
    for (const auto& [r, c] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{3, 0}, std::pair{3, 1}})
        EXPECT_DOUBLE_EQ(projection(r, c), expected(r, c)) << r << ", " << c;
}

namespace {

// Paints the view at a stepped clock.
struct SteppedView : ShownView {
    double now = 10;
    SteppedView(int width, int height) : ShownView(width, height) {
        view->setClock([this] { return now; });
    }
    void paint(double step = 0.01) {
        view->grabFramebuffer();
        now += step;
    }
};

// A track that plays once from 0 to `seconds`, looking north from the south.
std::shared_ptr<viewer::CameraTrack> onceTrack(double seconds) {
    auto track = std::make_shared<viewer::CameraTrack>();
    const osg::Quat north(std::sqrt(0.5), 0, 0, std::sqrt(0.5));
    track->insert(0, {osg::Vec3d(0, -10, 0), north, ""});
    track->insert(seconds, {osg::Vec3d(0, -9, 0), north, ""});
    return track;
}

}  // namespace

TEST(ModelViewActions, ActionTextsOfTrackPoints) {
    struct Case {
        const char* text;
        std::vector<int> kinds;  // the site's datasets; none for no current site
        std::vector<int> visible;
        GLenum polygonMode;
        bool lighting;
    };
    std::vector<int> forty(40, 0), fortyVisible(40, 0);
    fortyVisible[0] = fortyVisible[32] = 1;
    const Case cases[] = {
        {"layerMask=0x5", {0, 1, 0, 1}, {1, 0, 1, 0}, GL_FILL, false},
        {"layerMask=1", forty, fortyVisible, GL_FILL, false},
        {"layerMask=models,lighting=on", {0, 1, 1, 0}, {1, 0, 0, 1}, GL_FILL, true},
        {"layerMask=points", {0, 1}, {0, 1}, GL_FILL, false},
        {"polygonMode=line,polygonMode=fill,lighting=maybe", {0}, {0}, GL_FILL, false},
        {"polygonMode=point,layerMask=nonsense", {1, 1}, {0, 0}, GL_POINT, false},
        {"polygonMode=line,lighting=on,layerMask=all", {}, {}, GL_LINE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ShownView shown(160, 120);
        viewer::ModelView& view = *shown.view;
        if (!c.kinds.empty()) {
            const auto site = shown.scene.addSite();
            for (int kind : c.kinds) {
                site->addDataset(cubeDataset(kind));
                site->datasets().back()->setVisible(kind == 1);
            }
            ASSERT_EQ(view.currentSite(), site);
        }
        view.setPolygonMode(GL_FILL);
        view.setLighting(false);
        QSignalSpy datasets(&shown.scene, &viewer::Scene::datasetModified);
        QSignalSpy marks(&view, &viewer::ModelView::actionsChanged);
        view.performActions(c.text);
        EXPECT_EQ(view.polygonMode(), int(c.polygonMode));
        EXPECT_EQ(view.lighting(), c.lighting);
        EXPECT_EQ(marks.count(), 1);
        const bool layers = std::string(c.text).find("layerMask") != std::string::npos;
        ASSERT_EQ(datasets.count(), layers && !c.kinds.empty() ? 1 : 0);
        if (c.kinds.empty())
            continue;
        if (layers) {
            EXPECT_EQ(datasets[0][0].value<Dataset*>(), nullptr);
        }
        std::vector<int> visible;
        for (const auto& dataset : view.currentSite()->datasets())
            visible.push_back(dataset->isVisible());
        EXPECT_EQ(visible, c.visible);
    }
}

TEST(ModelViewSlideShow, OneSiteSlidesInOverItselfWithThePush) {
    SteppedView shown(200, 100);
    viewer::ModelView& view = *shown.view;
    const auto site = shown.scene.addSite();
    site->addDataset(cubeDataset());
    site->setCameraTrack(onceTrack(0.1));
    shown.paint();
    view.setSlideShow(true);
    ASSERT_TRUE(view.cameraManipulator()->isPlaying());
    int paints = 0;
    while (!view.advanceRequested() && paints++ < 50)
        shown.paint();
    ASSERT_TRUE(view.advanceRequested());
    EXPECT_GE(shown.now - 0.01, 10.1);
    // The next paint moves on to the same site, which slides in over itself.
    const int w = view.graphicsWindow()->getTraits()->width, h = view.graphicsWindow()->getTraits()->height;
    for (int step = 1; step <= 20; ++step) {
        SCOPED_TRACE(step);
        shown.paint();
        EXPECT_EQ(view.transitionProgress(), 100 - 5 * step);
        const int shift = int(w * (100 - 5 * step) * 0.01);
        const osg::Viewport* master = view.viewer()->getCamera()->getViewport();
        EXPECT_EQ(int(master->x()), shift);
        EXPECT_EQ(int(view.overlayCamera()->getViewport()->x()), shift);
        EXPECT_EQ(int(view.outgoingSceneCamera()->getViewport()->x()), shift - w);
        EXPECT_EQ(int(view.outgoingOverlayCamera()->getViewport()->x()), shift - w);
        EXPECT_EQ(int(master->width()), w);
        EXPECT_EQ(int(master->height()), h);
        EXPECT_EQ(view.currentSite(), site);
        EXPECT_FALSE(view.pendingSite());
        if (step < 20) {
            EXPECT_GT(view.outgoingSceneCamera()->getNumChildren(), 0u);
        }
    }
    EXPECT_EQ(view.outgoingSceneCamera()->getNumChildren(), 0u);
    EXPECT_EQ(view.outgoingOverlayCamera()->getNumChildren(), 0u);
    EXPECT_EQ(int(view.outgoingSceneCamera()->getViewport()->x()), -w);
    // Its track started again.
    EXPECT_TRUE(view.cameraManipulator()->isPlaying());
    EXPECT_EQ(view.cameraManipulator()->track(), site->cameraTrack());
    EXPECT_FALSE(view.advanceRequested());
}

TEST(ModelViewSlideShow, EmptyPlaylistsAndSitesWithoutBounds) {
    view_test::application();
    plainBackground();
    {
        SteppedView shown(160, 120);
        viewer::ModelView& view = *shown.view;
        view.reloadDisplaySettings();
        view.setSlideShow(true);
        EXPECT_FALSE(view.cameraManipulator()->isPlaying());
        EXPECT_FALSE(view.cameraManipulator()->track());
        shown.paint();
        const QImage shot = view.grabFramebuffer();
        EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2).rgb(), kBackground.rgb());
        // A site-less update ends the slide show.
        view.setSite(nullptr);
        EXPECT_FALSE(view.isSlideShow());
    }
    {
        // A track ends as its site leaves the playlist: no frame until a site exists again.
        SteppedView shown(160, 120);
        viewer::ModelView& view = *shown.view;
        const auto site = shown.scene.addSite();
        site->setCameraTrack(onceTrack(0.05));
        view.setSlideShow(true);
        for (int i = 0; i < 20 && !view.advanceRequested(); ++i)
            shown.paint();
        ASSERT_TRUE(view.advanceRequested());
        shown.scene.removeSite(site.get());
        EXPECT_FALSE(view.isSlideShow());
        const unsigned frames = view.viewer()->getFrameStamp()->getFrameNumber();
        shown.paint();
        shown.paint();
        EXPECT_EQ(view.viewer()->getFrameStamp()->getFrameNumber(), frames);
        EXPECT_TRUE(view.advanceRequested());
        const auto next = shown.scene.addSite();
        EXPECT_EQ(view.currentSite(), next);
        shown.paint();
        EXPECT_GT(view.viewer()->getFrameStamp()->getFrameNumber(), frames);
        EXPECT_FALSE(view.advanceRequested());
    }
    {
        // A site without datasets plays its default view, not an orbit of an empty box.
        SteppedView shown(160, 120);
        viewer::ModelView& view = *shown.view;
        const auto site = shown.scene.addSite();
        view.setSlideShow(true);
        const auto& track = view.cameraManipulator()->track();
        ASSERT_TRUE(track);
        const viewer::CameraPose home = site->defaultView();
        for (const auto& [time, point] : track->points())
            ASSERT_EQ(point.position, home.position) << time;
        for (int i = 0; i < 5; ++i)
            shown.paint();
        const osg::Vec3d eye = view.cameraManipulator()->getMatrix().getTrans();
        EXPECT_FALSE(std::isnan(eye.x()) || std::isnan(eye.y()) || std::isnan(eye.z()));
    }
    QSettings().clear();
}

TEST(ModelViewCapture, ThumbnailFrameLeavesAResizeToTheOverlayAndBackground) {
    // The frame after a resize takes the thumbnail, as when the program shows its first site while
    // the window is still laying out: the overlay and the background still follow the new size.
    view_test::application();
    ShownView shown(256, 94);
    viewer::ModelView& view = *shown.view;
    const auto site = shown.scene.addSite();
    site->addDataset(cubeDataset());
    site->setTitle("Monastery tree");
    view.grabFramebuffer();
    view.grabFramebuffer();
    ASSERT_TRUE(site->hasThumbnail());
    view.requestThumbnail();
    view.resize(800, 600);
    QCoreApplication::processEvents();
    view.grabFramebuffer();
    ASSERT_FALSE(view.thumbnailRequested());
    view.grabFramebuffer();
    osg::Geode* texts = view.overlayCamera()->getChild(0)->asGeode();
    int title = 0;
    for (unsigned i = 0; i < texts->getNumDrawables(); ++i)
        if (auto* text = dynamic_cast<viewer::AlignedText*>(texts->getDrawable(i))) {
            EXPECT_EQ(text->getPosition(), osg::Vec3(198, 600 - 136, 0));
            ++title;
        }
    EXPECT_EQ(title, 1);
    const auto* pattern = static_cast<const osg::Vec3Array*>(
        view.backgroundCamera()->getChild(0)->asGeode()->getDrawable(0)->asGeometry()->getVertexArray());
    EXPECT_EQ((*pattern)[2], osg::Vec3(800, 0, 0));
    const osg::Vec3d corner = osg::Vec3d(800, 600, 0) * view.backgroundCamera()->getProjectionMatrix();
    EXPECT_NEAR(corner.x(), 1, 1e-9);
    EXPECT_NEAR(corner.y(), 1, 1e-9);
}

TEST(ModelViewCapture, ThumbnailIsTheSceneAloneOnWhite) {
    view_test::application();
    ShownView shown(480, 270);
    viewer::ModelView& view = *shown.view;
    const auto site = shown.scene.addSite();
    site->addDataset(cubeDataset());
    site->setTitle("A long caption that the thumbnail must not show");
    ASSERT_TRUE(view.thumbnailRequested());
    view.grabFramebuffer();
    EXPECT_FALSE(view.thumbnailRequested());
    ASSERT_TRUE(site->hasThumbnail());
    const std::unique_ptr<image<unsigned char>> thumbnail = site->thumbnail();
    ASSERT_TRUE(thumbnail);
    ASSERT_EQ(thumbnail->width, 192u);
    ASSERT_EQ(thumbnail->height, 108u);
    // White all round the cube: no background pattern, no caption bar or text.
    int white = 0, cube = 0;
    for (uint64_t y = 0; y < 108; ++y)
        for (uint64_t x = 0; x < 192; ++x) {
            const unsigned char* p = thumbnail->row(y) + 4 * x;
            const QColor c(p[0], p[1], p[2]);
            white += c == QColor(255, 255, 255);
            cube += c == kTexture;
            if (y < 10 || y >= 98 || x < 30 || x >= 162) {
                ASSERT_EQ(c, QColor(255, 255, 255)) << x << ", " << y;
            }
        }
    EXPECT_GT(cube, 200);
    EXPECT_EQ(white + cube, 192 * 108);
    // The view it shows became the site's default camera.
    ASSERT_TRUE(site->hasDefaultCamera());
    const osg::Matrixd m = view.cameraManipulator()->getMatrix();
    EXPECT_NEAR((site->defaultCamera().position - m.getTrans()).length(), 0, 1e-9);

    // Asked again for a site without datasets: the frame is drawn, nothing stored, the request gone.
    const auto empty = shown.scene.addSite();
    shown.scene.setCurrentSite(empty);
    ASSERT_EQ(view.currentSite(), empty);
    view.requestThumbnail();
    view.grabFramebuffer();
    EXPECT_FALSE(view.thumbnailRequested());
    EXPECT_FALSE(empty->hasThumbnail());
    EXPECT_FALSE(empty->hasDefaultCamera());
}

TEST(ModelViewRendering, ScreenshotDuringTheSlideShow) {
    view_test::application();
    SteppedView shown(640, 360);
    viewer::ModelView& view = *shown.view;
    const auto first = shown.scene.addSite(), second = shown.scene.addSite();
    first->addDataset(cubeDataset());
    second->addDataset(cubeDataset());
    first->setTitle("First site");
    second->setTitle("Second site");
    first->setCameraTrack(onceTrack(0.05));
    // The first new site is only the fallback of the playlist; made current, it stays so.
    shown.scene.setCurrentSite(first);
    shown.paint();
    view.setSlideShow(true);
    for (int i = 0; i < 50 && view.currentSite() == first; ++i)
        shown.paint();
    ASSERT_EQ(view.currentSite(), second);
    // Half way through the push: the outgoing site on the left, the new one coming in.
    while (view.transitionProgress() > 50)
        shown.paint();
    const QImage shot = view.grabFramebuffer();
    ASSERT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/viewer_model_view_slide_show.png"));
    EXPECT_EQ(shot.size(), view.size() * view.devicePixelRatio());
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 7)
        for (int x = 0; x < shot.width(); x += 7)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 10u);
    // Both cubes show, each half: the outgoing one at the left edge, the incoming one at the right.
    const int w = shot.width(), h = shot.height();
    EXPECT_EQ(shot.pixelColor(3, h / 2).rgb(), kTexture.rgb());
    EXPECT_EQ(shot.pixelColor(w - 4, h / 2).rgb(), kTexture.rgb());
}
