// The viewer's 3D view: an OpenGL widget that owns an OpenSceneGraph viewer embedded in it and
// draws the current site between the background and overlay cameras, with the display modes the
// main window and the preferences switch (polygon mode, lighting, stereo, visible layers).
#pragma once

#include <functional>
#include <memory>

#include <QOpenGLWidget>
#include <QTimer>

#include <osg/Camera>
#include <osg/Group>
#include <osg/ref_ptr>
#include <osgGA/StateSetManipulator>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/Viewer>

#include "viewer/scene/scene.h"
#include "viewer/view/camera_manipulator.h"
#include "viewer/view/overlays.h"

namespace viewer {

class WindowCaptureCallback;

// Lives on the GUI thread and draws there: the viewer runs single-threaded, since its context is
// the widget's, which only the GUI thread may make current; the database pager keeps its own
// threads and reaches the datasets through the dataset registry. Every change below shows with
// the next frame, which the 10 ms repaint timer asks for.
class ModelView : public QOpenGLWidget {
    Q_OBJECT
public:
    // The widget's format: compatibility profile, 8 alpha and 8 stencil bits.
    static QSurfaceFormat surfaceFormat();

    explicit ModelView(Scene* scene, QWidget* parent = nullptr);
    ~ModelView() override;

    // GL_POINT, GL_LINE or GL_FILL of the state-set manipulator.
    void setPolygonMode(int mode);
    int polygonMode() const;
    void setLighting(bool on);
    bool lighting() const;

    // Stereo codes 0 (none) to 9 as the display settings' modes; code 1 (quad buffer) is refused
    // on a format without stereo buffers. False, changing nothing, when refused.
    bool setStereo(bool on);
    bool isStereo() const { return stereoOn_; }
    bool setStereoMode(int code);
    int stereoMode() const { return stereoMode_; }
    // Sets the eye separation to value × 0.05 at once, stereo on or off.
    void setStereoBase(double value);
    double stereoBase() const { return stereoBase_; }

    bool isSlideShow() const { return slideShow_; }
    // On with a shown site: its camera track, or its default orbit, plays; off stops it. While on,
    // a finished track moves on to the next site of the playlist through the transition.
    void setSlideShow(bool on);
    // Shows a site: during the slide show it is parked until the transition lets it in; otherwise
    // at once, and one without thumbnail is captured with the next frame. Null clears the view
    // and ends the slide show.
    void setSite(const std::shared_ptr<Site>& site);
    // Makes a site current at once: its scene, caption and home view; the outgoing cameras keep
    // what was shown for the transition.
    void applySite(const std::shared_ptr<Site>& site);
    // 0 cut, 1 push (20 paints), 2 delayed cut.
    void setTransitionStyle(int style) { transitionStyle_ = style; }
    int transitionStyle() const { return transitionStyle_; }
    // Percent left of the running transition; 0 when none runs.
    double transitionProgress() const { return transitionProgress_; }
    const std::shared_ptr<Site>& pendingSite() const { return pendingSite_; }
    bool advanceRequested() const { return advanceRequest_; }
    // The 3D mouse's mode of the manipulator: 1 fly, 2 orbit.
    void setNavigationMode(int mode);
    int navigationMode() const { return navigationMode_; }

    // Kind 1 shows only models, 2 only point clouds, 3 all, 0 dataset i when bit (i mod 32) of
    // mask is set; then one datasetModified(nullptr, 0). Nothing without a shown site.
    void setLayers(int kind, uint32_t mask);
    void setVerticalAxisFixed(bool on);
    void reloadDisplaySettings() { reloadRequest_ = true; }
    // The next frame captures the view into the site's thumbnail and default camera.
    void requestThumbnail() { thumbnailRequest_ = true; }
    bool thumbnailRequested() const { return thumbnailRequest_; }

    // Frame times in seconds from this clock instead of the system timer (tests step it); an
    // empty function goes back to the timer.
    void setClock(std::function<double()> clock);

    static void copyCameraMatrices(osg::Camera* source, osg::Camera* target);
    static void moveChildren(osg::Group* source, osg::Group* target);

    const std::shared_ptr<Site>& currentSite() const { return currentSite_; }
    osgViewer::Viewer* viewer() const { return viewer_.get(); }
    osgViewer::GraphicsWindow* graphicsWindow() const { return window_.get(); }
    osg::Camera* backgroundCamera() const { return background_.get(); }
    osg::Camera* overlayCamera() const { return overlay_.get(); }
    osg::Camera* outgoingSceneCamera() const { return previousScene_.get(); }
    osg::Camera* outgoingOverlayCamera() const { return previousOverlay_.get(); }
    CameraManipulator* cameraManipulator() const { return manipulator_.get(); }
    const HudStyle& hudStyle() const { return style_; }

    // Carries out the action texts of camera-track points: comma-separated key=value items
    // ("polygonMode", "lighting", "layerMask"), a later key replacing an earlier one; unknown keys
    // and values do nothing. Layers change only on a shown site.
    void performActions(const std::string& text);

Q_SIGNALS:
    // The display state the menus mark changed (slide show ended, actions performed).
    void actionsChanged();

public Q_SLOTS:
    void onWorkspaceLoaded();
    void onWorkspaceModified(int flags);
    void onSiteModified(viewer::Site* site, int flags);

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int width, int height) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool applyStereo(int code, bool on);
    // Plays the shown site's camera track, or its default orbit.
    void startTrack();
    void advance();
    void placeTransitionCameras(int width, int height);
    void captureThumbnail();
    // Sets the framebuffer's alpha to 1 after a frame, leaving the colours and the GL state as they were.
    void makeOpaque();
    void releaseGLObjects();
    int pixelWidth() const;
    int pixelHeight() const;

    Scene* scene_;
    QTimer repaintTimer_;
    osg::ref_ptr<osgViewer::Viewer> viewer_;
    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> window_;
    osg::ref_ptr<osgGA::StateSetManipulator> stateSetManipulator_;
    Mouse3D mouse3D_;
    osg::ref_ptr<CameraManipulator> manipulator_;
    osg::ref_ptr<osg::Camera> background_;
    osg::ref_ptr<osg::Camera> overlay_;
    osg::ref_ptr<osg::Camera> previousScene_;
    osg::ref_ptr<osg::Camera> previousOverlay_;
    osg::ref_ptr<osg::Group> sceneRoot_;
    osg::ref_ptr<osg::Node> siteNode_;
    std::shared_ptr<Site> currentSite_;
    std::shared_ptr<Site> pendingSite_;
    HudStyle style_;
    bool slideShow_ = false;
    double transitionProgress_ = 0;
    bool thumbnailRequest_ = false;
    bool reloadRequest_ = true;
    bool advanceRequest_ = false;
    int32_t stereoMode_ = 2;
    double stereoBase_ = 1.0;
    bool stereoOn_ = false;
    int32_t navigationMode_ = 2;
    int32_t transitionStyle_ = 1;
    std::function<double()> clock_;
    QMetaObject::Connection contextEnds_;
};

}  // namespace viewer
