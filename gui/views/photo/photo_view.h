// The photo view: one camera's photo in a tab of the central area, turned upright by the camera's
// Exif orientation, zoomed and panned, with the mask shading and the tie-point projections laid
// over it. It follows the document through the Scene's signals. GUI thread only.
//
// Image coordinates are float pixels of the photo as stored in its file (before the orientation
// turn): origin at the top-left corner, x right, y down; pixel (i, j) covers [i, i+1) x [j, j+1).
// Widget coordinates are Qt widget pixels.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <QAction>
#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QPen>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include "foundation/image.h"
#include "gui/shell/view_actions.h"
#include "numerics/kernels/contours.h"

class Actions;
class Camera;
class CameraBase;
class Chunk;
class Frame;
class Marker;
class MarkerBase;
class Photo;
class QMenu;
class QPainter;
class QSettings;
class Scene;
class Scissors;
class SelTools;

namespace photo_view {

// What the view needs of the central area and the photos pane, which sit above it: the areas
// install these when they are built. Unset functions count as "no current view" and "no pane".
struct Neighbours {
    // The current view of the central area.
    std::function<QWidget*()> currentView;
    // The pane's step to the photo after or before the camera, in its row order.
    std::function<void(const std::shared_ptr<CameraBase>&)> openNext;
    std::function<void(const std::shared_ptr<CameraBase>&)> openPrev;
    // The magic wand options dialog: shows the tolerance and, when accepted, sets it and returns
    // true. Unset counts as cancelled.
    std::function<bool(int& tolerance)> askWandTolerance;
    // The marker label dialog: shows the label and, when accepted, sets it and returns true. Unset
    // counts as cancelled.
    std::function<bool(QWidget* parent, QString& label)> askMarkerLabel;
};

// The one instance of the process.
Neighbours& neighbours();

// Clips the segment a-b to the axis-parallel rectangle r (left, top, right, bottom, with
// left <= right and top <= bottom). A segment whose bounding box misses r becomes (0, 0)-(0, 0);
// one with both ends inside is unchanged; otherwise it is cut against the sides right, left,
// bottom, top in turn, each time moving the end outside that side to the crossing, and becomes
// (0, 0)-(0, 0) as soon as both ends lie outside one side.
void clipSegmentToRect(QPointF& a, QPointF& b, const QRectF& r);

// The angle between two unit vectors; their dot product is clamped to [-1, 1] first, so that
// rounding past 1 gives 0 rather than NaN.
double unitVectorAngle(const double a[3], const double b[3]);

// How the mask edits combine polygon sets: combinePolygons, unless replaced (tests replace it to
// make the rasters fail to allocate). Null counts as combinePolygons.
using CombineFunction = std::function<bool(const PolygonSet& a, const PolygonSet& b, PolygonSet& out,
                                           int kind, PolygonFrame frame)>;
CombineFunction& combineFunction();

// The magic wand's colour tolerance, one value for the application (initially 16), copied into each
// wand click.
int& wandTolerance();
// Reads "main/wand_tolerance" (default the current value) into wandTolerance.
void loadWandTolerance(QSettings& settings);
// "Options..." of the wand: asks through askWandTolerance and, when accepted, keeps the new value in
// wandTolerance and in "main/wand_tolerance".
void editWandTolerance(QSettings& settings);

}  // namespace photo_view

class PhotoView : public QWidget, public ViewActionsClient {
    Q_OBJECT

public:
    // Mouse interactions.
    enum Interaction : int32_t {
        Idle = 0,
        Panning = 1,
        DraggingMarker = 2,
        DraggingRectangle = 3,
        DrawingScissors = 4,
        WandClick = 5,
        Painting = 6
    };
    // Tools, the values of the tool actions.
    enum Tool : int32_t {
        Navigation = 1,
        RectangleSelection = 2,
        IntelligentScissors = 3,
        MagicWand = 4,
        IntelligentPaint = 5
    };

    // Takes its tool and overlay switches from the checked states of the shared actions of
    // Actions::instance() (set up before) and connects to them and to the scene's signals. The
    // scene must outlive the view.
    explicit PhotoView(Scene& scene, QWidget* parent = nullptr);
    ~PhotoView() override;

    // Shows the camera's photo in the chunk's active frame: drops the photo pixels, the mask and
    // the editing state, fits the photo into the widget on the first call of the view's life,
    // centres on a selected marker or the selected tie points, then loads photo and mask
    // synchronously. A null camera, or one whose chunk, active frame or per-frame camera is
    // missing, leaves the view showing its background.
    void setCamera(const std::shared_ptr<CameraBase>& camera);
    // The shown per-frame camera; empty when none is set or the document dropped it.
    std::shared_ptr<Camera> camera() const;
    // The shown camera's photo; empty without camera or photo.
    std::shared_ptr<Photo> photo() const;
    // The frame of the shown camera; empty without camera.
    std::shared_ptr<Frame> frame() const;

    // Connects the current-view actions to the view's slots, then updateActions. The central
    // area calls it when the view becomes its current view.
    void attachActions();
    ViewKind viewActionsKind() const override;
    void attachViewActions(Actions& actions) override;

    // The mapping between widget and image points; (0, 0) without a photo. imageToWidget adds
    // 0.5 so that callers truncating toward zero round to whole widget pixels.
    QPointF widgetToImage(float wx, float wy) const;
    QPointF imageToWidget(float ix, float iy) const;

    // Sets the enabled and checked states of the shared photo actions, only while this is the
    // current view of the central area.
    void updateActions();
    // Decodes the photo at full resolution; a photo that fails or whose size is not the camera's
    // is reported ("Can't load image:\n" and its path) and replaced by the thumbnail enlarged to
    // the camera's size (white without one).
    void loadImage();
    // Decodes the camera's mask and traces its outline (every value but 255 counts as masked); one
    // whose size is not the camera's is dropped and the camera counts as unmasked.
    void loadMask();
    // Chooses the tool: drops an outline in progress (the selection stays), updates the actions
    // and repaints.
    void setTool(int32_t tool);
    // Records the current outline as an undo step, empties the redo history and the selection and
    // stores the set. Needs a photo.
    void commitMask(const PolygonSet& polygons);
    // Writes the set into the camera's mask as a 0 (inside) / 255 image of the camera's size, or
    // removes the mask for an empty set. The outline follows when the camera's change comes back.
    void storeMask(const PolygonSet& polygons);
    // Renders the visible part of photo and mask shading into the cached pixmap of the size.
    void renderPixmap(int width, int height);
    // The tie-point projections of the shown camera: grey without a valid point, blue with one,
    // pink (and larger, drawn last) when that point is selected.
    void drawPoints(QPainter& painter);
    // The texts of the context actions.
    void retranslate();

    // The live-wire maps and the segmentation of the shown photo, built on first need from the
    // loaded photo pixels; none without them or when building fails (reported on standard output).
    std::shared_ptr<Scissors> acquireScissors();
    std::shared_ptr<SelTools> acquireSelTools();
    // Searches the cheapest paths within 500 pixels around the fixed point (x, y).
    void setScissorsAnchor(int32_t x, int32_t y);
    // The segment from the last fixed point to p (clamped image point): straight, or along the
    // photo's edges to the edge pixel snapped near p.
    void updateLiveSegment(const QPointF& p, bool edgeFollowing);
    // The marker layer: dots, icons and labels of the frame's markers, rays of single-viewpoint
    // markers seen from another camera group.
    void drawMarkers(QPainter& painter);
    // The first marker whose shown position lies within 3 widget pixels both ways of the point.
    std::shared_ptr<Marker> markerAt(int px, int py) const;
    // Takes the context point and marker under the widget point and builds the context menu the
    // view shows there; contextMenuEvent runs it modally.
    std::unique_ptr<QMenu> buildContextMenu(const QPoint& widgetPoint);
    std::shared_ptr<Marker> hoveredMarker() const { return hoveredMarker_.lock(); }
    QPointF contextPoint() const { return contextPoint_; }
    const std::vector<vector2<float>>& scissorsPath() const { return scissorsPath_; }
    const std::vector<vector2<float>>& liveSegment() const { return liveSegment_; }

    // Overlay primitives, in widget pixels from image points: a black 5 x 5 handle with a white
    // 3 x 3 centre; a segment and an open polyline stroked twice (white solid, then white or red
    // dashed).
    void drawHandle(QPainter& painter, const QPointF& point);
    void drawSegment(QPainter& painter, const QPointF& a, const QPointF& b, bool red);
    void drawPolyline(QPainter& painter, const std::vector<QPointF>& points, bool red);

    // The view state, for the central area and tests.
    float zoom() const { return zoom_; }
    float offsetX() const { return offsetX_; }
    float offsetY() const { return offsetY_; }
    int32_t orientation() const { return orientation_; }
    int32_t imageWidth() const { return imageWidth_; }
    int32_t imageHeight() const { return imageHeight_; }
    int32_t centerX() const { return centerX_; }
    int32_t centerY() const { return centerY_; }
    int32_t tool() const { return tool_; }
    int32_t interaction() const { return interaction_; }
    bool showMask() const { return showMask_; }
    bool showMarkers() const { return showMarkers_; }
    bool showPoints() const { return showPoints_; }
    bool pixmapDirty() const { return pixmapDirty_; }
    const QPixmap& pixmap() const { return pixmap_; }
    std::shared_ptr<const image<unsigned char>> photoImage() const { return photoImage_; }
    std::shared_ptr<const image<unsigned char>> maskImage() const { return maskImage_; }
    const PolygonSet& maskPolygons() const { return maskPolygons_; }
    const PolygonSet& selection() const { return selection_; }
    size_t undoDepth() const { return undoStack_.size(); }
    size_t redoDepth() const { return redoStack_.size(); }
    // The seven context actions, in the order "Remove marker", "Place marker", "Rename
    // marker...", "Create marker", "Pin marker", "Unpin marker", "Clear markers".
    std::vector<QAction*> contextActions() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

protected Q_SLOTS:
    void onToolMove();
    void onToolSelectRect();
    void onToolScissors();
    void onToolPaint();
    void onToolWand();
    void onShowMask();
    void onShowMarkers();
    void onShowPoints();
    void onSelectionInvert();
    void onSelectionAdd();
    void onSelectionSubtract();
    void onInvertMask();
    void onResetMask();
    void onZoomIn();
    void onZoomOut();
    void onRotateLeft();
    void onRotateRight();
    void onEditUndo();
    void onEditRedo();
    void onOpenNext();
    void onOpenPrev();
    void onContextRemoveMarker();
    void onContextPlaceMarker();
    void onContextRenameMarker();
    void onContextCreateMarker();
    void onContextPinMarker();
    void onContextUnpinMarker();
    void onContextClearMarkers();
    void onChunkModified(Chunk* chunk, int flags);
    void onCameraModified(CameraBase* camera, int flags);
    void onMarkerModified(MarkerBase* marker);

private:
    // Zoom to newZoom (clamped) keeping the image point (px, py) under its widget pixel.
    void zoomAbout(float newZoom, const QPointF& fixed);
    // The pan that puts the pressed image point under the cursor at (wx, wy).
    void panTo(float wx, float wy);
    // Where the marker shows on the shown camera; false when it has no point position there.
    // forCentring counts two cameras without any group as one group.
    bool shownMarkerPosition(const Marker& marker, bool forCentring, QPointF& position) const;
    // The mean of the projections whose tie point is valid and selected; false without one.
    bool selectedPointsCentre(QPointF& centre) const;
    // A state byte per projection of the shown camera (bit 0 valid, 3 valid and selected), with
    // the projections themselves; empty when the camera, frame, cloud or projections are missing.
    struct ProjectionStates;
    bool projectionStates(ProjectionStates& states) const;
    // The image point at the widget centre.
    float centreImageX() const;
    float centreImageY() const;
    void strokeTwice(QPainter& painter, const std::function<void(QPainter&)>& draw, bool red);
    void repaintNow();
    bool selectionEmpty() const { return selection_.empty(); }
    bool undoEmpty() const { return undoStack_.empty(); }
    bool redoEmpty() const { return redoStack_.empty(); }
    // The photo frame (0, 0, W, H).
    PolygonFrame photoFrame() const;
    // Combines through photo_view::combineFunction.
    bool combine(const PolygonSet& a, const PolygonSet& b, PolygonSet& out, int kind) const;
    // The mask outlines and the selection overlay, in their places among the paint steps.
    void drawMaskOutlines(QPainter& painter);
    void drawSelection(QPainter& painter);
    void drawClosed(QPainter& painter, const Polygon& polygon, bool red);
    void escape();
    // A scissors click at the clamped point p: closes the outline near its first point, else
    // fixes the live segment.
    void scissorsClick(const QPointF& p, bool edgeFollowing);
    // Paints or erases the segment under p and shows the selected segments as the selection.
    void paintStep(const QPointF& p, bool erase);
    // Selects the segments the wand reaches from pixel (x, y), adding to the selection with add.
    void wandClick(int32_t x, int32_t y, bool add);
    // The cursor's clamped image point, for the Ctrl key switching the live segment.
    QPointF cursorImagePoint() const;
    // Marks the frame and chunk modified and signals the marker's change.
    void markerEdited(const std::shared_ptr<Marker>& marker);
    void drawMarkerLabel(QPainter& painter, const QString& label, QRect box);
    void drawMarkerRay(QPainter& painter, const Marker& marker);

    Scene& scene_;
    std::weak_ptr<Camera> camera_;
    std::shared_ptr<image<unsigned char>> photoImage_;
    std::shared_ptr<image<unsigned char>> maskImage_;
    PolygonSet maskPolygons_;
    PolygonSet selection_;
    std::vector<vector2<float>> scissorsPath_;
    std::vector<vector2<float>> liveSegment_;
    std::shared_ptr<Scissors> scissors_;
    std::shared_ptr<SelTools> selTools_;
    float selectionRect_[4] = {0, 0, 0, 0};
    std::deque<std::shared_ptr<const PolygonSet>> undoStack_;
    std::deque<std::shared_ptr<const PolygonSet>> redoStack_;
    int32_t orientation_ = 1;
    int32_t imageWidth_ = 0;
    int32_t imageHeight_ = 0;
    float offsetX_ = 0.0f;
    float offsetY_ = 0.0f;
    float zoom_ = 1.0f;
    int32_t interaction_ = Idle;
    int32_t centerX_ = 0;
    int32_t centerY_ = 0;
    int32_t tool_ = Navigation;
    bool showMask_ = false;
    bool showMarkers_ = false;
    bool showPoints_ = false;
    QPointF pressPoint_;
    bool pixmapDirty_ = false;
    // Weak, so that a marker removed during a drag is not written at the drop.
    std::weak_ptr<Marker> hoveredMarker_;
    QPointF dragPosition_;
    QPen outlinePen_;
    QPen whiteDashPen_;
    QPen redDashPen_;
    QBrush selectedPointBrush_;
    QBrush validPointBrush_;
    QBrush pointBrush_;
    QBrush markerBrush_;
    QBrush hoveredMarkerBrush_;
    QIcon markerIcon_;
    QIcon markerInactiveIcon_;
    QIcon markerPinnedIcon_;
    QColor backgroundColor_;
    QPixmap pixmap_;
    bool fitPending_ = true;
    QPointF contextPoint_;
    std::weak_ptr<Marker> contextMarker_;
    QAction* actRemoveMarker_ = nullptr;
    QAction* actPlaceMarker_ = nullptr;
    QAction* actRenameMarker_ = nullptr;
    QAction* actCreateMarker_ = nullptr;
    QAction* actPinMarker_ = nullptr;
    QAction* actUnpinMarker_ = nullptr;
    QAction* actClearMarkers_ = nullptr;
};
