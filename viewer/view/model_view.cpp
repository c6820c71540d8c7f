#include "viewer/view/model_view.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QSettings>
#include <QWheelEvent>

#include <osg/DisplaySettings>
#include <osg/GLObjects>
#include <osg/PolygonMode>
#include <osgUtil/SceneView>
#include <osgViewer/Renderer>
#include <osgViewer/ViewerEventHandlers>

#include "viewer/datasets/dataset.h"
#include "viewer/view/window_capture.h"

namespace viewer {
namespace {

// The view's end of the manipulator's callback: a plain pointer, the view outlives its manipulator.
struct AnimationCompletedCallback : CameraManipulator::AnimationCompletedCallback {
    ModelView* view;
    bool* advanceRequest;
    AnimationCompletedCallback(ModelView* v, bool* advance) : view(v), advanceRequest(advance) {}
    void completed(CameraManipulator* manipulator) override {
        *advanceRequest = true;
        manipulator->stopTrack();
    }
    void performActions(const std::string& text) override { view->performActions(text); }
};

// The viewer whose frame times can come from a clock of the view's: the manipulator reads the
// frame event's time, which is the frame stamp's reference time.
class ClockedViewer : public osgViewer::Viewer {
public:
    explicit ClockedViewer(const std::function<double()>* clock) : clock_(clock) {}
    void advance(double simulationTime) override {
        osgViewer::Viewer::advance(simulationTime);
        if (*clock_) {
            const double now = (*clock_)();
            getFrameStamp()->setReferenceTime(now);
            getFrameStamp()->setSimulationTime(now);
        }
    }

private:
    const std::function<double()>* clock_;
};

const osg::DisplaySettings::StereoMode kStereoModes[] = {
    osg::DisplaySettings::ANAGLYPHIC,  // code 0 is stereo off
    osg::DisplaySettings::QUAD_BUFFER,
    osg::DisplaySettings::ANAGLYPHIC,
    osg::DisplaySettings::HORIZONTAL_SPLIT,
    osg::DisplaySettings::VERTICAL_SPLIT,
    osg::DisplaySettings::LEFT_EYE,
    osg::DisplaySettings::RIGHT_EYE,
    osg::DisplaySettings::HORIZONTAL_INTERLACE,
    osg::DisplaySettings::VERTICAL_INTERLACE,
    osg::DisplaySettings::CHECKERBOARD,
};

osg::ref_ptr<osg::Camera> slaveCamera(osg::GraphicsContext* context, GLbitfield clearMask, int width,
                                      int height) {
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    camera->setGraphicsContext(context);
    camera->setClearMask(clearMask);
    camera->setViewport(0, 0, width, height);
    return camera;
}

int mouseButton(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return 1;
        case Qt::MiddleButton:
            return 2;
        case Qt::RightButton:
            return 3;
        default:
            return 0;
    }
}

// Qt's key codes where OpenSceneGraph's differ; letters and digits are their characters.
int osgKey(const QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            return osgGA::GUIEventAdapter::KEY_Escape;
        case Qt::Key_Space:
            return osgGA::GUIEventAdapter::KEY_Space;
        case Qt::Key_Left:
            return osgGA::GUIEventAdapter::KEY_Left;
        case Qt::Key_Right:
            return osgGA::GUIEventAdapter::KEY_Right;
        case Qt::Key_Up:
            return osgGA::GUIEventAdapter::KEY_Up;
        case Qt::Key_Down:
            return osgGA::GUIEventAdapter::KEY_Down;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return osgGA::GUIEventAdapter::KEY_Return;
        default:
            break;
    }
    const QString text = event->text();
    return text.isEmpty() ? 0 : int(text.at(0).unicode());
}

}  // namespace

QSurfaceFormat ModelView::surfaceFormat() {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setAlphaBufferSize(8);
    format.setStencilBufferSize(8);
    format.setDepthBufferSize(24);
    return format;
}

ModelView::ModelView(Scene* scene, QWidget* parent) : QOpenGLWidget(parent), scene_(scene) {
    setFormat(surfaceFormat());
    setFocusPolicy(Qt::StrongFocus);
    const int w = std::max(1, pixelWidth()), h = std::max(1, pixelHeight());

    viewer_ = new ClockedViewer(&clock_);
    // The widget's context belongs to the GUI thread: cull and draw run there, in paintGL.
    viewer_->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    // An embedded window over the widget's context; its traits carry the format's bits, which the
    // capture reads its pixel format from.
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->x = 0;
    traits->y = 0;
    traits->width = w;
    traits->height = h;
    traits->alpha = unsigned(std::max(0, format().alphaBufferSize()));
    traits->stencil = unsigned(std::max(0, format().stencilBufferSize()));
    traits->depth = unsigned(std::max(0, format().depthBufferSize()));
    traits->quadBufferStereo = format().stereo();
    window_ = new osgViewer::GraphicsWindowEmbedded(traits.get());
    window_->getEventQueue()->windowResize(0, 0, w, h);
    viewer_->setKeyEventSetsDone(0);

    QSettings settings;
    stereoMode_ = settings.value("main/stereo_mode", 2).toInt();
    stereoBase_ = settings.value("main/stereo_base", 1.0).toDouble();

    osg::Camera* master = viewer_->getCamera();
    master->setGraphicsContext(window_.get());
    master->setClearMask(GL_DEPTH_BUFFER_BIT);
    master->setViewport(0, 0, w, h);
    master->setProjectionMatrixAsPerspective(30, double(w) / h, 1.0, 10000.0);

    background_ = slaveCamera(window_.get(), GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, w, h);
    background_->setClearColor(osg::Vec4(0.2f, 0.2f, 0.6f, 1.0f));
    viewer_->addSlave(background_.get(), false);
    overlay_ = slaveCamera(window_.get(), GL_DEPTH_BUFFER_BIT, w, h);
    overlay_->setClearColor(osg::Vec4(0.2f, 0.2f, 0.6f, 1.0f));
    viewer_->addSlave(overlay_.get(), false);
    for (osg::ref_ptr<osg::Camera>* previous : {&previousScene_, &previousOverlay_}) {
        *previous = slaveCamera(window_.get(), GL_DEPTH_BUFFER_BIT, w, h);
        (*previous)->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
        viewer_->addSlave(previous->get(), false);
    }
    master->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OVERRIDE);

    manipulator_ = new CameraManipulator(mouse3D_.open() ? &mouse3D_ : nullptr);
    manipulator_->setAnimationCompletedCallback(new AnimationCompletedCallback(this, &advanceRequest_));
    manipulator_->setAutoComputeHomePosition(false);
    viewer_->setCameraManipulator(manipulator_.get(), true);
    viewer_->addEventHandler(new osgViewer::StatsHandler);
    stateSetManipulator_ = new osgGA::StateSetManipulator(master->getOrCreateStateSet());
    viewer_->addEventHandler(stateSetManipulator_.get());
    manipulator_->setNavigationMode(navigationMode_);

    sceneRoot_ = new osg::Group;
    viewer_->setSceneData(sceneRoot_.get());

    if (scene_) {
        connect(scene_, &Scene::siteModified, this, &ModelView::onSiteModified);
        connect(scene_, &Scene::workspaceLoaded, this, &ModelView::onWorkspaceLoaded);
        connect(scene_, &Scene::workspaceModified, this, &ModelView::onWorkspaceModified);
    }
    connect(&repaintTimer_, &QTimer::timeout, this, QOverload<>::of(&QWidget::update));
    repaintTimer_.start(10);
}

ModelView::~ModelView() {
    repaintTimer_.stop();
    QObject::disconnect(contextEnds_);
    if (context()) {
        makeCurrent();
        releaseGLObjects();
        doneCurrent();
    } else {
        // Never drawn: closing the embedded window would fetch OpenGL's entry points with no
        // context current and keep that empty table for its context number, which the next view
        // reuses and then calls through.
        viewer_->getCamera()->setGraphicsContext(nullptr);
        for (unsigned i = 0; i < viewer_->getNumSlaves(); ++i)
            viewer_->getSlave(i)._camera->setGraphicsContext(nullptr);
    }
}

int ModelView::pixelWidth() const {
    return int(width() * devicePixelRatioF());
}

int ModelView::pixelHeight() const {
    return int(height() * devicePixelRatioF());
}

void ModelView::releaseGLObjects() {
    if (!window_ || !window_->getState())
        return;
    viewer_->getCamera()->releaseGLObjects(window_->getState());
    for (unsigned i = 0; i < viewer_->getNumSlaves(); ++i)
        viewer_->getSlave(i)._camera->releaseGLObjects(window_->getState());
    if (viewer_->getSceneData())
        viewer_->getSceneData()->releaseGLObjects(window_->getState());
    osg::flushAllDeletedGLObjects(window_->getState()->getContextID());
}

void ModelView::initializeGL() {
    // OpenSceneGraph's objects of this context go with it; a new context builds them again.
    QObject::disconnect(contextEnds_);
    contextEnds_ = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        releaseGLObjects();
        doneCurrent();
    });
}

void ModelView::resizeGL(int width, int height) {
    const int w = int(width * devicePixelRatioF()), h = int(height * devicePixelRatioF());
    window_->resized(0, 0, w, h);
    window_->getEventQueue()->windowResize(0, 0, w, h);
}

void ModelView::paintGL() {
    window_->setDefaultFboId(defaultFramebufferObject());
    if (!viewer_->isRealized())
        viewer_->realize();
    const int w = window_->getTraits()->width, h = window_->getTraits()->height;
    if (advanceRequest_) {
        // Nothing to move on to: no frame until a site exists again.
        if (!scene_ || scene_->sites().empty())
            return;
        advance();
    }
    if (reloadRequest_) {
        style_.load();
        buildBackground(style_, background_.get(), w, h);
        buildSiteOverlay(style_, overlay_.get(), w, h, currentSite_.get());
        reloadRequest_ = false;
    }
    if (transitionProgress_ > 0) {
        transitionProgress_ -= transitionStyle_ == 0 ? 100 : transitionStyle_ == 1 ? 5 : 1;
        if (transitionProgress_ <= 0) {
            previousScene_->removeChildren(0, previousScene_->getNumChildren());
            previousOverlay_->removeChildren(0, previousOverlay_->getNumChildren());
            transitionProgress_ = 0;
        }
    }
    if (pendingSite_ && (transitionStyle_ != 2 || transitionProgress_ <= 50)) {
        const std::shared_ptr<Site> pending = pendingSite_;
        pendingSite_.reset();
        applySite(pending);
    }
    placeTransitionCameras(w, h);
    if (thumbnailRequest_)
        captureThumbnail();
    else
        viewer_->frame();
}

void ModelView::advance() {
    const auto& sites = scene_->sites();
    const size_t i = scene_->indexOfSite(currentSite_.get());
    const std::shared_ptr<Site> next = i + 1 < sites.size() ? sites[i + 1] : sites.front();
    if (next == scene_->currentSite())
        setSite(next);
    else
        scene_->setCurrentSite(next);  // reaches setSite through workspaceModified
}

void ModelView::placeTransitionCameras(int w, int h) {
    if (transitionProgress_ <= 0 || transitionStyle_ == 0) {
        previousScene_->setViewport(-w, 0, w, h);
        previousOverlay_->setViewport(-w, 0, w, h);
        viewer_->getCamera()->setViewport(0, 0, w, h);
        overlay_->setViewport(0, 0, w, h);
    } else if (transitionStyle_ == 1) {
        const int shift = int(w * transitionProgress_ * 0.01);
        viewer_->getCamera()->setViewport(shift, 0, w, h);
        overlay_->setViewport(shift, 0, w, h);
        previousScene_->setViewport(shift - w, 0, w, h);
        previousOverlay_->setViewport(shift - w, 0, w, h);
    }
}

void ModelView::captureThumbnail() {
    osg::Camera* master = viewer_->getCamera();
    // The view draws into the widget's framebuffer object, whose colour buffer is attachment 0.
    osg::ref_ptr<WindowCaptureCallback> capture = new WindowCaptureCallback(GL_COLOR_ATTACHMENT0);
    const unsigned backgroundMask = background_->getNodeMask(), overlayMask = overlay_->getNodeMask();
    background_->setNodeMask(0);
    overlay_->setNodeMask(0);
    master->setClearMask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    master->setClearColor(osg::Vec4(1, 1, 1, 0));
    master->setFinalDrawCallback(capture.get());
    viewer_->frame();
    master->setClearMask(GL_DEPTH_BUFFER_BIT);
    master->setFinalDrawCallback(nullptr);
    background_->setNodeMask(backgroundMask);
    overlay_->setNodeMask(overlayMask);
    thumbnailRequest_ = false;

    if (!currentSite_ || currentSite_->datasets().empty())
        return;
    // A 0 by 0 view reads nothing and gets no thumbnail.
    const std::unique_ptr<image<unsigned char>> thumbnail = makeThumbnail(*capture->image());
    if (!thumbnail)
        return;
    const std::shared_ptr<Site> site = currentSite_;
    site->setThumbnail(thumbnail.get());
    site->setDefaultCameraFromMatrix(manipulator_->getMatrix());
}

void ModelView::setSite(const std::shared_ptr<Site>& site) {
    if (!site) {
        applySite(nullptr);
        pendingSite_.reset();
        if (slideShow_) {
            manipulator_->stopTrack();
            slideShow_ = false;
        }
        Q_EMIT actionsChanged();
        return;
    }
    if (slideShow_) {
        pendingSite_ = site;
        if (transitionProgress_ == 0)
            transitionProgress_ = 100;
    } else {
        applySite(site);
        if (!site->hasThumbnail())
            thumbnailRequest_ = true;
        transitionProgress_ = 0;
        pendingSite_.reset();
    }
    advanceRequest_ = false;
}

void ModelView::applySite(const std::shared_ptr<Site>& site) {
    currentSite_ = site;
    siteNode_ = site ? osg::ref_ptr<osg::Node>(site->buildSceneGraph()) : nullptr;
    osg::Camera* master = viewer_->getCamera();
    copyCameraMatrices(master, previousScene_.get());
    copyCameraMatrices(overlay_.get(), previousOverlay_.get());
    // The outgoing cameras keep what was shown, for the transition.
    moveChildren(master, previousScene_.get());
    moveChildren(overlay_.get(), previousOverlay_.get());
    buildSiteOverlay(style_, overlay_.get(), window_->getTraits()->width, window_->getTraits()->height,
                     site.get());
    sceneRoot_ = new osg::Group;
    if (siteNode_)
        sceneRoot_->addChild(siteNode_.get());
    viewer_->setSceneData(sceneRoot_.get());
    if (site) {
        manipulator_->setHomeFromMatrix(site->homeMatrix());
        manipulator_->home(0.0);
    }
    if (slideShow_ && site) {
        setPolygonMode(GL_FILL);
        setLighting(false);
        startTrack();
    }
}

void ModelView::onWorkspaceLoaded() {
    setSite(scene_ ? scene_->currentSite() : nullptr);
}

void ModelView::onWorkspaceModified(int) {
    setSite(scene_ ? scene_->currentSite() : nullptr);
}

void ModelView::onSiteModified(Site*, int flags) {
    if (flags & 1)
        setSite(scene_ ? scene_->currentSite() : nullptr);
    if (flags & 2)
        reloadRequest_ = true;
}

void ModelView::setClock(std::function<double()> clock) {
    clock_ = std::move(clock);
}

void ModelView::setNavigationMode(int mode) {
    navigationMode_ = mode;
    manipulator_->setNavigationMode(mode);
}

void ModelView::setPolygonMode(int mode) {
    if (!stateSetManipulator_)
        return;
    stateSetManipulator_->setPolygonMode(mode == GL_POINT  ? osg::PolygonMode::POINT
                                         : mode == GL_LINE ? osg::PolygonMode::LINE
                                                           : osg::PolygonMode::FILL);
}

int ModelView::polygonMode() const {
    if (!stateSetManipulator_)
        return GL_FILL;
    return int(stateSetManipulator_->getPolygonMode());
}

void ModelView::setLighting(bool on) {
    if (stateSetManipulator_)
        stateSetManipulator_->setLightingEnabled(on);
}

bool ModelView::lighting() const {
    return stateSetManipulator_ ? stateSetManipulator_->getLightingEnabled() : true;
}

bool ModelView::applyStereo(int code, bool on) {
    if (!on)
        code = 0;
    if (code < 0 || code > 9)
        return false;
    if (code == 1 && !format().stereo())
        return false;
    setNavigationMode(2);
    transitionStyle_ = 1;
    osg::DisplaySettings* display = osg::DisplaySettings::instance().get();
    if (code == 0) {
        display->setStereo(false);
        return true;
    }
    display->setStereoMode(kStereoModes[code]);
    display->setEyeSeparation(float(stereoBase_ * 0.05));
    display->setStereo(true);
    if (auto* renderer = dynamic_cast<osgViewer::Renderer*>(viewer_->getCamera()->getRenderer()))
        if (osgUtil::SceneView* view = renderer->getSceneView(0))
            view->setRedrawInterlacedStereoStencilMask(true);
    return true;
}

bool ModelView::setStereo(bool on) {
    if (!applyStereo(stereoMode_, on))
        return false;
    stereoOn_ = on;
    return true;
}

bool ModelView::setStereoMode(int code) {
    if (!applyStereo(code, stereoOn_))
        return false;
    stereoMode_ = code;
    return true;
}

void ModelView::setStereoBase(double value) {
    stereoBase_ = value;
    osg::DisplaySettings::instance()->setEyeSeparation(float(value * 0.05));
}

void ModelView::setSlideShow(bool on) {
    if (on == slideShow_)
        return;
    if (!on)
        manipulator_->stopTrack();
    else if (currentSite_)
        startTrack();
    slideShow_ = on;
}

void ModelView::startTrack() {
    const std::shared_ptr<CameraTrack> track =
        currentSite_->cameraTrack() ? currentSite_->cameraTrack() : currentSite_->orbitTrack();
    manipulator_->setTrack(track);
    manipulator_->playTrack();
}

void ModelView::setLayers(int kind, uint32_t mask) {
    if (!currentSite_)
        return;
    const auto& datasets = currentSite_->datasets();
    for (size_t i = 0; i < datasets.size(); ++i) {
        Dataset& dataset = *datasets[i];
        switch (kind) {
            case 0:
                dataset.setVisible((mask >> (i % 32)) & 1u);
                break;
            case 1:
                dataset.setVisible(dataset.kind() == 0);
                break;
            case 2:
                dataset.setVisible(dataset.kind() == 1);
                break;
            case 3:
                dataset.setVisible(true);
                break;
            default:
                break;
        }
    }
    if (scene_)
        scene_->notifyDatasetModified(nullptr, 0);
}

void ModelView::setVerticalAxisFixed(bool on) {
    manipulator_->setVerticalAxisFixed(on);
}

void ModelView::copyCameraMatrices(osg::Camera* source, osg::Camera* target) {
    target->setViewMatrix(source->getViewMatrix());
    target->setProjectionMatrix(source->getProjectionMatrix());
}

void ModelView::moveChildren(osg::Group* source, osg::Group* target) {
    target->removeChildren(0, target->getNumChildren());
    for (unsigned i = 0; i < source->getNumChildren(); ++i)
        target->addChild(source->getChild(i));
}

void ModelView::performActions(const std::string& options) {
    std::map<std::string, std::string> pairs;
    size_t start = 0;
    while (start <= options.size()) {
        const size_t comma = std::min(options.find(',', start), options.size());
        const std::string item = options.substr(start, comma - start);
        const size_t equals = item.find('=');
        pairs[item.substr(0, equals)] = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        start = comma + 1;
    }
    for (const auto& [key, value] : pairs) {
        if (key == "polygonMode") {
            if (value == "fill")
                setPolygonMode(GL_FILL);
            else if (value == "point")
                setPolygonMode(GL_POINT);
            else if (value == "line")
                setPolygonMode(GL_LINE);
        } else if (key == "lighting") {
            if (value == "on" || value == "off")
                setLighting(value == "on");
        } else if (key == "layerMask" && currentSite_) {
            if (value == "models")
                setLayers(1, 0);
            else if (value == "points")
                setLayers(2, 0);
            else if (value == "all")
                setLayers(3, 0);
            else {
                const bool hex = value.rfind("0x", 0) == 0;
                setLayers(0, uint32_t(std::strtol(value.c_str() + (hex ? 2 : 0), nullptr, hex ? 16 : 10)));
            }
        }
    }
    Q_EMIT actionsChanged();
}

void ModelView::mousePressEvent(QMouseEvent* event) {
    const qreal r = devicePixelRatioF();
    window_->getEventQueue()->mouseButtonPress(float(event->position().x() * r),
                                               float(event->position().y() * r),
                                               unsigned(mouseButton(event->button())));
}

void ModelView::mouseReleaseEvent(QMouseEvent* event) {
    const qreal r = devicePixelRatioF();
    window_->getEventQueue()->mouseButtonRelease(float(event->position().x() * r),
                                                 float(event->position().y() * r),
                                                 unsigned(mouseButton(event->button())));
}

void ModelView::mouseDoubleClickEvent(QMouseEvent* event) {
    const qreal r = devicePixelRatioF();
    window_->getEventQueue()->mouseDoubleButtonPress(float(event->position().x() * r),
                                                     float(event->position().y() * r),
                                                     unsigned(mouseButton(event->button())));
}

void ModelView::mouseMoveEvent(QMouseEvent* event) {
    const qreal r = devicePixelRatioF();
    window_->getEventQueue()->mouseMotion(float(event->position().x() * r), float(event->position().y() * r));
}

void ModelView::wheelEvent(QWheelEvent* event) {
    window_->getEventQueue()->mouseScroll(event->angleDelta().y() > 0 ? osgGA::GUIEventAdapter::SCROLL_UP
                                                                      : osgGA::GUIEventAdapter::SCROLL_DOWN);
}

void ModelView::keyPressEvent(QKeyEvent* event) {
    if (const int key = osgKey(event))
        window_->getEventQueue()->keyPress(key);
}

void ModelView::keyReleaseEvent(QKeyEvent* event) {
    if (const int key = osgKey(event))
        window_->getEventQueue()->keyRelease(key);
}

}  // namespace viewer
