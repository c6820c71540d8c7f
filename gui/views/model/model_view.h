// The 3D view of the open document: the active chunk's (and, on request, the other aligned
// chunks') sparse cloud, dense cloud or mesh with cameras, markers, scale bars, region, trackball
// and information texts. It reads the document through the scene, caches one drawer per shown
// data object, marks drawers stale on the scene's signals and repaints. GUI thread only.
#pragma once

#include "gui/views/model/model_widget_gl.h"

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <QPoint>

#include "document/tie_points/view_projection.h"
#include "document/tie_points/viewpoint.h"
#include "foundation/image.h"
#include "gui/shell/context_actions.h"
#include "gui/shell/view_actions.h"
#include "numerics/matrix.h"
#include "render/scene_drawers.h"

class Actions;
class CameraBase;
class Chunk;
class DenseCloud;
class Frame;
class Marker;
class MarkerBase;
class MeshModel;
class PointCloud;
class QAction;
class QMenu;
class Scene;
class ScalebarBase;
class Workspace;

class ModelView : public ModelWidgetGL, public ViewActionsClient {
    Q_OBJECT

public:
    // Reads its settings once, here; connects the scene's document signals.
    ModelView(Scene& scene, QWidget* parent, int stereoMode);
    // Drops the drawers while the renderer still exists.
    ~ModelView() override;

    unsigned backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(unsigned colour);
    bool useVbo() const { return useVbo_; }
    void setUseVbo(bool on);
    double stereoBase() const { return stereoBase_; }
    void setStereoBase(double base);

    // Set the member and repaint, without refreshing the actions.
    void setViewCategory(int category);
    void setModelMode(int mode);
    void setDenseMode(int mode);
    int viewCategory() const { return viewCategory_; }
    int modelMode() const { return modelMode_; }
    int denseMode() const { return denseMode_; }
    // With false the requested object becomes the one shown now, so that an object built later
    // is not switched to; true changes nothing.
    void applyShowModel(bool show);

    Viewpoint viewpoint() const { return viewpoint_; }
    void setViewpoint(const Viewpoint& viewpoint);

    // Connects the shared view actions to the view's slots and refreshes their states.
    void attachActions(Actions& actions);
    // Enabled and checked states of the shared view actions; only while this is the current view.
    void updateActions();
    // Who tells whether this view is the current one; without a check, a view with attached
    // actions counts as current.
    void setCurrentViewCheck(std::function<bool()> check) { isCurrentView_ = std::move(check); }

    // The object shown for the active chunk: the requested one, or the sparse cloud when the
    // active frame lacks it (or there is no active chunk or frame).
    int displayCategory() const;
    // The model mode shown for a model: textured without a texture falls to shaded, shaded
    // without vertex colours to solid.
    int effectiveModelMode(const MeshModel* model) const;
    // The active chunk's key and, with "Show Aligned Chunks" on and the active chunk placed, every
    // enabled placed chunk's.
    std::set<int32_t> visibleChunkKeys() const;

    // One paint pass: eye 0 mono, 1 left, 2 right.
    void render(Renderer& renderer, int eye) override;

    // Navigation core: the renderer's view for an eye, the world frame, the fit to the cameras
    // and the view from a camera.
    ViewProjection viewProjection(int eye) const;
    matrix3d worldFrame() const;
    // Fits the view to what the shown chunks hold (model, else dense cloud, else tie points,
    // else cameras), upright: screen up is the active chunk's local up when it is
    // georeferenced, else the aligned photos' mean up as displayed.
    void resetView();
    void resetViewpoint(const std::shared_ptr<CameraBase>& camera);

    // Trackball maths in window pixels, shared with the transform tools. The unit vector on a
    // virtual trackball of the radius for an offset from its centre (zero when degenerate).
    static vector3d trackballVector(const WindowPoint& offset, double radius);
    // The ring (0, 1, 2: the great circle perpendicular to that column of orientation, in view
    // coordinates) within 5 pixels of the offset, the nearest and then the lowest; -1 for none.
    static int axisUnderCursor(const WindowPoint& offset, double radius, const matrix3d& orientation);
    // The rotation taking a to b; for axis 0, 1 or 2 about that unit axis only. The identity for
    // parallel or zero vectors.
    static matrix3d axisRotation(const vector3d& a, const vector3d& b, int axis);

    // Selection tools. The mode of a release's modifiers: Shift subtracts (-1, also with Ctrl),
    // Ctrl adds (1), none replaces (0).
    static int selectionMode(Qt::KeyboardModifiers modifiers);
    // The new selected flag of a camera or marker under a mode.
    static bool combinedSelection(int mode, bool hit, bool selected);
    // Whether a window point lies strictly inside the shape of a tool (1 rectangle, 2 circle, both
    // from start to end; 3 a free-form mask, non-zero pixels inside).
    static bool insideShape(int tool, const WindowPoint& start, const WindowPoint& end,
                            const image<unsigned char>* mask, const WindowPoint& point);
    // The first locatable marker of the active frame within 5 pixels of the window point.
    std::shared_ptr<Marker> markerUnderCursor(const WindowPoint& point) const;
    // The first region corner (0 to 7) within 5 pixels of the window point, or -1.
    int regionCornerUnderCursor(const WindowPoint& point, const Chunk* chunk) const;

    // The drawer caches, for tests and tools.
    const std::vector<std::shared_ptr<PointRenderer>>& pointRenderers() const { return pointRenderers_; }
    const std::vector<std::shared_ptr<ModelRenderer>>& modelRenderers() const { return modelRenderers_; }
    const std::vector<std::shared_ptr<DenseRenderer>>& denseRenderers() const { return denseRenderers_; }

    // ViewActionsClient.
    ViewKind viewActionsKind() const override { return ViewKind::Model; }
    void attachViewActions(Actions& actions) override { attachActions(actions); }

    // Sets the texts of the view's own actions (context "ModelView").
    void retranslate();

    // The context menu for a release position (widget pixels): records the position, sets the
    // entries' enabled states from the selection and builds the menu without running it.
    std::unique_ptr<QMenu> contextMenu(const QPoint& position);
    // Where the photo filters of the menu go: the photos pane, set up by the main window.
    struct PhotoFilters {
        std::function<void(const vector3d& internalPoint)> byPoint;
        std::function<void()> bySelection;
        std::function<void()> byPoints;
        std::function<void()> byMarkers;
    };
    PhotoFilters photoFilters;
    // The gradual selection dialogs of the tie points and of the mesh faces, run modally over the
    // view; they sit above it and the main window sets them up.
    struct GradualSelection {
        std::function<void(QWidget* parent)> points;
        std::function<void(QWidget* parent)> components;
    };
    GradualSelection gradualSelection;

public Q_SLOTS:
    // Display modes and overlays.
    void onViewPoints();
    void onViewDenseColors();
    void onViewDenseClasses();
    void onViewTextured();
    void onViewShaded();
    void onViewSolid();
    void onViewWireframe();
    void onViewStereo();
    void onShowCameras();
    void onShowMarkers();
    void onShowRegion();
    void onShowChunks();
    void onShowInfo();
    void onShowTrackball();

    // Document signals.
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int mask);
    void onCameraStateChanged(CameraBase* camera);
    void onCameraModified(CameraBase* camera, int mask);
    void onMarkerModified(MarkerBase* marker);
    void onMarkerStateChanged(MarkerBase* marker);
    void onChunkEnabled(Chunk* chunk);
    void onChunkModified(Chunk* chunk, int mask);
    void onFrameModified(Frame* frame, int mask);
    void onModelModified(MeshModel* model, int mask);
    void onModelSelChanged(MeshModel* model);
    void onPointCloudModified(PointCloud* cloud);
    void onPointCloudSelChanged(PointCloud* cloud);
    void onDenseCloudModified(DenseCloud* cloud);
    void onDenseCloudSelChanged(DenseCloud* cloud);

    // Navigation.
    void onViewPerspOrtho();
    void onResetView();
    void onViewTop();
    void onViewBottom();
    void onViewLeft();
    void onViewRight();
    void onViewFront();
    void onViewBack();
    void onViewRotateUp();
    void onViewRotateDown();
    void onViewRotateLeft();
    void onViewRotateRight();

    // Selection, editing and transform tools.
    void onToolMove();
    void onToolSelectRect();
    void onToolSelectCircle();
    void onToolSelectRegion();
    void onToolVolumeMove();
    void onToolVolumeRotate();
    void onToolObjectRotate();
    void onEditUndo();
    void onEditRedo();
    void onEditCrop();
    void onEditDelete();
    void onSelectionGrow();
    void onSelectionShrink();
    void onSelectionInvert();
    void onSelectionGradual();

    // Context menu.
    void onContextCameraEnable();
    void onContextCameraDisable();
    void onContextCameraRemove();
    void onContextCameraReset();
    void onContextFilterPoint();
    void onContextFilterSelection();
    void onContextFilterPoints();
    void onContextFilterMarkers();
    void onContextCenterView();
    void onContextCreateMarker();
    void onContextCreateScalebar();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void connectScene();
    void connectContextActions();
    void syncRenderers(Renderer& renderer, const std::vector<std::shared_ptr<Chunk>>& chunks, int category);
    void drawChunkOverlays(Renderer& renderer, const std::shared_ptr<Workspace>& workspace,
                           const std::set<int32_t>& visible);
    void drawInfo(Renderer& renderer, const matrix3d& frame);
    void updateDisplayActions(Actions& actions);
    // Window position of an event: pixels from the bottom-left corner, y upwards.
    WindowPoint windowPoint(const QPointF& position) const;
    void navigationDrag(const WindowPoint& p);
    // The mag that fits a box of these extents along the view's axes (x, y across the window, z
    // in depth) into the window, the near face included in perspective.
    double fittedMag(const vector3d& extent) const;
    void setStandardView(const matrix3d& S);
    void rotateViewBy(const matrix3d& M);
    // The view's context menu at a release position (widget pixels).
    void showContextMenu(const QPoint& position);
    // Tool branches of the mouse handlers.
    void toolHover(const WindowPoint& p);
    void toolPress(const WindowPoint& p);
    void toolDrag(const WindowPoint& p);
    void releaseSelection(const WindowPoint& p, Qt::KeyboardModifiers modifiers);
    void resizeRegionTo(const WindowPoint& p);
    void rotateRegionTo(const WindowPoint& p);
    void rotateObjectTo(const WindowPoint& p);
    // Ends an object rotation however the drag stops: marks the document and announces the new
    // transform once.
    void finishObjectRotation();
    void updateToolActions(Actions& actions);
    // The context pick: the face and point (internal coordinates) under contextMenuPos.
    bool contextPick(vector3f& point) const;

    Scene& scene_;
    Actions* actions_ = nullptr;
    std::function<bool()> isCurrentView_;

public:
    // Navigation and tool state shared with the tools (members in the order the tools use them).
    WindowPoint dragStart;
    matrix3d savedRotation;
    matrix4d savedChunkMatrix;
    std::vector<WindowPoint> selectionPolygon;
    int highlightedAxis = -1;
    int hoveredRegionCorner = -1;
    std::shared_ptr<Marker> hoveredMarker;
    int tool = 0;
    int lastTool = 0;
    int dragState = 0;

private:
    Viewpoint viewpoint_;
    // The last fit and the extents it framed: while the view is unchanged since, a resize fits
    // them to the new window.
    Viewpoint fittedViewpoint_;
    vector3d fittedExtent_;
    bool hasFit_ = false;
    unsigned backgroundColor_ = 0x808080;
    double stereoBase_ = 1.0;
    int viewCategory_ = 2;
    int modelMode_ = 5;
    int denseMode_ = 0;
    bool showInfo_ = true;
    bool showTrackball_ = true;
    bool showCameras_ = true;
    bool showMarkers_ = true;
    bool showRegion_ = true;
    bool showChunks_ = false;
    bool useVbo_ = false;
    std::vector<std::shared_ptr<PointRenderer>> pointRenderers_;
    std::vector<std::shared_ptr<ModelRenderer>> modelRenderers_;
    std::vector<std::shared_ptr<DenseRenderer>> denseRenderers_;
    QPoint contextMenuPos;
    bool movedSinceRightPress = false;
    bool objectRotated_ = false;
    // Transform changes this view announced itself and must not reset its viewpoint for.
    int ownTransformChanges_ = 0;
    QAction* centerViewAction = nullptr;
    QAction* createMarkerAction = nullptr;
    CameraActions cameraActions;
    MarkerActions markerActions;
    FilterActions filterActions;
};
