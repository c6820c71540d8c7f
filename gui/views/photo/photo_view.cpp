/*
 * Draws one photo with its mask, tie points and markers, and turns mouse, key and menu input into
 * mask, selection and marker edits. setCamera picks the camera and loads its image and mask. After
 * that, paintEvent draws a cached pixmap, rebuilt only while pixmapDirty_ is set, and lays the
 * overlays on top in widget coordinates. widgetToImage and imageToWidget join the two coordinate
 * systems through zoom_, the offsets and the orientation, so drawing and hit tests both depend on
 * them. Mask edits go through commitMask and storeMask to the camera, and the camera's change
 * signal brings them back through loadMask. A mouse gesture is tracked in interaction_ from press
 * to release, while scissors keep theirs across several clicks.
 */
#include "gui/views/photo/photo_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <utility>

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPolygonF>
#include <QRegion>
#include <QResizeEvent>
#include <QSettings>
#include <QTransform>
#include <QWheelEvent>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/image_operations/image_resampling.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "gui/shell/actions.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/scene.h"
#include "numerics/kernels/resample.h"
#include "numerics/kernels/scissors.h"
#include "numerics/kernels/segmentation.h"
#include "numerics/matrix.h"
#include "numerics/rotation.h"

namespace photo_view {

// One set of hooks shared by every photo view. Each hook may be empty, so callers test it before
// calling.
Neighbours& neighbours() {
    static Neighbours instance;
    return instance;
}

// While this holds no function, PhotoView::combine uses the built-in combinePolygons.
CombineFunction& combineFunction() {
    static CombineFunction instance;
    return instance;
}

// Both vectors must have unit length; the result is in radians, from 0 to pi. Rounding can push
// the dot product of two nearly equal vectors to something like 1.0000000000000002, for which acos
// gives NaN, hence the clamp.
double unitVectorAngle(const double a[3], const double b[3]) {
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    return std::acos(std::clamp(dot, -1.0, 1.0));
}

// Returned by reference so that loading and editing change the single value all views share. It is
// 16 until a stored or entered value replaces it.
int& wandTolerance() {
    static int tolerance = 16;
    return tolerance;
}

// The current value serves as the default, so a missing setting leaves the tolerance as it was.
void loadWandTolerance(QSettings& settings) {
    wandTolerance() = settings.value(QStringLiteral("main/wand_tolerance"), wandTolerance()).toInt();
}

// The dialog works on a copy. Only when it reports acceptance does the new value reach both the
// shared variable and the settings, so cancelling changes neither.
void editWandTolerance(QSettings& settings) {
    int tolerance = wandTolerance();
    const auto& ask = neighbours().askWandTolerance;
    if (!ask || !ask(tolerance))
        return;
    wandTolerance() = tolerance;
    settings.setValue(QStringLiteral("main/wand_tolerance"), tolerance);
}

// Clips the segment a-b in place. When nothing of it lies inside r, both ends become (0, 0), and
// drawMarkerRay recognises that by the two ends being equal. With r from 0 to 100 on both axes,
// (50, 50)-(150, 70) crosses the right side at t = 50 / 100 = 0.5 and becomes (50, 50)-(100, 60).
void clipSegmentToRect(QPointF& a, QPointF& b, const QRectF& r) {
    const double left = r.left(), top = r.top(), right = r.right(), bottom = r.bottom();
    const auto collapse = [&] {
        a = QPointF(0, 0);
        b = QPointF(0, 0);
    };
    // Quick rejection by bounding box. It does not catch a segment that passes a corner
    // diagonally; that case is found by the cuts below.
    if (std::max(a.x(), b.x()) < left || std::min(a.x(), b.x()) > right || std::max(a.y(), b.y()) < top ||
        std::min(a.y(), b.y()) > bottom) {
        collapse();
        return;
    }
    const auto inside = [&](const QPointF& p) {
        return p.x() >= left && p.x() <= right && p.y() >= top && p.y() <= bottom;
    };
    if (inside(a) && inside(b))
        return;
    // One side: outside(p) tells whether p lies beyond it; the crossing lies on the line x = c
    // (vertical side) or y = c.
    const auto cut = [&](bool vertical, double c, const std::function<bool(const QPointF&)>& outside) {
        // Returns false when the whole segment lies beyond this side. When exactly one end does,
        // that end slides along the segment to the side. The divisions cannot be by zero, because
        // one end is beyond c and the other is not, so their coordinates on that axis differ.
        const bool aOut = outside(a), bOut = outside(b);
        if (aOut && bOut)
            return false;
        if (!aOut && !bOut)
            return true;
        QPointF& moved = aOut ? a : b;
        const QPointF& kept = aOut ? b : a;
        if (vertical) {
            const double t = (c - kept.x()) / (moved.x() - kept.x());
            moved = QPointF(c, kept.y() + t * (moved.y() - kept.y()));
        } else {
            const double t = (c - kept.y()) / (moved.y() - kept.y());
            moved = QPointF(kept.x() + t * (moved.x() - kept.x()), c);
        }
        return true;
    };
    // Each cut sees the ends already moved by the earlier ones, which is how corner misses show
    // up. With r from 0 to 100, (90, -30)-(130, 10) is first cut at the right side to (90,
    // -30)-(100, -20), and then both ends lie above the top, so the segment collapses.
    if (!cut(true, right, [&](const QPointF& p) { return p.x() > right; }) ||
        !cut(true, left, [&](const QPointF& p) { return p.x() < left; }) ||
        !cut(false, bottom, [&](const QPointF& p) { return p.y() > bottom; }) ||
        !cut(false, top, [&](const QPointF& p) { return p.y() < top; }))
        collapse();
}

}  // namespace photo_view

namespace {

// The point limited to [0, W] by [0, H].
QPointF clampedToPhoto(const QPointF& p, int32_t w, int32_t h) {
    // The upper bounds are inclusive, so a result can equal w or h, one past the last pixel index.
    // That suits polygon corners, which may lie on the photo's far edge.
    return QPointF(std::clamp<double>(p.x(), 0, w), std::clamp<double>(p.y(), 0, h));
}

// Zoom is counted in widget pixels per photo pixel: 0.01 squeezes 100 photo pixels into one, 50
// spreads one over 50. The lower limit also keeps the many divisions by zoom_ away from zero.
constexpr float kMinZoom = 0.01f;
constexpr float kMaxZoom = 50.0f;

float clampZoom(float z) {
    return std::min(std::max(z, kMinZoom), kMaxZoom);
}

// The offsets place the widget centre on the photo: 1 is its left or top edge, 0 its middle and -1
// its right or bottom edge. Limiting them to this range keeps the centre of the view from leaving
// the photo.
float clampOffset(float v) {
    return std::min(std::max(v, -1.0f), 1.0f);
}

// Codes other than 3, 6 and 8 show upright.
int32_t effectiveOrientation(int32_t code) {
    return code == 3 || code == 6 || code == 8 ? code : 1;
}

// Dash lengths are counted in pen widths, which for a zero-width cosmetic pen means 18 pixels
// drawn and 6 skipped at any scale. strokeTwice puts this pen over a solid white line that fills
// the gaps.
QPen dashPen(const QColor& colour) {
    QPen pen(colour, 0, Qt::CustomDashLine);
    pen.setCosmetic(true);
    pen.setDashPattern({18, 6});
    return pen;
}

// An absent action counts as unchecked.
bool checked(const QAction* action) {
    return action && action->isChecked();
}

// Enabled, and checked when checkable, for one shared action; absent actions are skipped.
void setState(QAction* action, bool enabled) {
    if (action)
        action->setEnabled(enabled);
}

// setChecked emits toggled but not triggered. The view's slots listen to triggered, so updating an
// action from updateActions does not call back into them.
void setState(QAction* action, bool enabled, bool isChecked) {
    if (!action)
        return;
    action->setEnabled(enabled);
    action->setChecked(isChecked);
}

// Returns null when no hook is installed, and then no view counts as the current one.
QWidget* currentViewOfArea() {
    const auto& current = photo_view::neighbours().currentView;
    return current ? current() : nullptr;
}

// ungroupedCount decides the case of two cameras that both have no group. A grouped and an
// ungrouped camera never match, whatever the flag says.
bool sameGroup(const Camera& a, const Camera& b, bool ungroupedCount) {
    const auto ga = a.group();
    const auto gb = b.group();
    if (!ga || !gb)
        return ungroupedCount && !ga && !gb;
    return ga == gb;
}

}  // namespace

// The entries of state run parallel to projections->records(): 0 means no valid point on the
// track, 1 a valid point, 3 a valid and selected one. The shared pointer keeps the records alive
// for as long as the states are used.
struct PhotoView::ProjectionStates {
    std::shared_ptr<PointCloud::Projections> projections;
    std::vector<uint8_t> state;
};

// Takes its starting tool and display flags from the shared actions, so a new view agrees with the
// buttons already on screen. The tool and show actions are connected here for the life of the
// view, so every open view follows them; the editing and zoom actions are connected later, in
// attachActions.
PhotoView::PhotoView(Scene& scene, QWidget* parent) : QWidget(parent), scene_(scene) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Hovering over markers and the live scissors segment need move events while no button is
    // pressed, and Qt sends those only with mouse tracking on.
    setMouseTracking(true);
    setFocusPolicy(Qt::WheelFocus);

    outlinePen_ = QPen(QColor(255, 255, 255), 0, Qt::SolidLine);
    outlinePen_.setCosmetic(true);
    whiteDashPen_ = dashPen(QColor(255, 255, 255));
    redDashPen_ = dashPen(QColor(255, 0, 0));
    selectedPointBrush_ = QBrush(QColor(255, 128, 128));
    validPointBrush_ = QBrush(QColor(58, 110, 165));
    pointBrush_ = QBrush(QColor(192, 192, 192));
    markerBrush_ = QBrush(Qt::white);
    hoveredMarkerBrush_ = QBrush(QColor(255, 0, 0));
    markerIcon_ = QIcon(QStringLiteral(":/images/icon16_marker.png"));
    markerInactiveIcon_ = QIcon(QStringLiteral(":/images/icon16_marker_inactive.png"));
    markerPinnedIcon_ = QIcon(QStringLiteral(":/images/icon16_marker_pinned.png"));
    backgroundColor_ = QApplication::palette().color(QPalette::Window);

    Actions& actions = Actions::instance();
    actions.loadIcons();
    actRemoveMarker_ = new QAction(actions.icon(QStringLiteral("delete.png")), QString(), this);
    actPlaceMarker_ = new QAction(this);
    // The key -1 is a placeholder for "no marker chosen". onContextPlaceMarker looks the key up
    // first and falls back to contextMarker_ when the lookup yields nothing, which is the way this
    // action is meant to work.
    actPlaceMarker_->setData(-1);
    actRenameMarker_ = new QAction(this);
    actCreateMarker_ = new QAction(actions.icon(QStringLiteral("add_marker.png")), QString(), this);
    actPinMarker_ = new QAction(this);
    actUnpinMarker_ = new QAction(this);
    actClearMarkers_ = new QAction(this);

    showMask_ = checked(actions.actPhotoShowMask);
    showPoints_ = checked(actions.actPhotoShowPoints);
    showMarkers_ = checked(actions.actPhotoShowMarkers);
    const std::pair<QAction*, int32_t> tools[] = {{actions.actPhotoToolMove, Navigation},
                                                  {actions.actPhotoToolSelectRect, RectangleSelection},
                                                  {actions.actPhotoToolScissors, IntelligentScissors},
                                                  {actions.actPhotoToolPaint, IntelligentPaint},
                                                  {actions.actPhotoToolWand, MagicWand}};
    // Should several tool actions be checked, the last one in the list wins. With none checked,
    // tool_ keeps its initial value.
    for (const auto& [action, value] : tools) {
        if (checked(action))
            tool_ = value;
    }

    retranslate();

    const auto connectAction = [this](QAction* action, void (PhotoView::*slot)()) {
        if (action)
            connect(action, &QAction::triggered, this, slot);
    };
    connectAction(actions.actPhotoToolMove, &PhotoView::onToolMove);
    connectAction(actions.actPhotoToolSelectRect, &PhotoView::onToolSelectRect);
    connectAction(actions.actPhotoToolScissors, &PhotoView::onToolScissors);
    connectAction(actions.actPhotoToolPaint, &PhotoView::onToolPaint);
    connectAction(actions.actPhotoToolWand, &PhotoView::onToolWand);
    connectAction(actions.actPhotoShowMask, &PhotoView::onShowMask);
    connectAction(actions.actPhotoShowMarkers, &PhotoView::onShowMarkers);
    connectAction(actions.actPhotoShowPoints, &PhotoView::onShowPoints);
    connectAction(actRemoveMarker_, &PhotoView::onContextRemoveMarker);
    connectAction(actPlaceMarker_, &PhotoView::onContextPlaceMarker);
    connectAction(actRenameMarker_, &PhotoView::onContextRenameMarker);
    connectAction(actCreateMarker_, &PhotoView::onContextCreateMarker);
    connectAction(actPinMarker_, &PhotoView::onContextPinMarker);
    connectAction(actUnpinMarker_, &PhotoView::onContextUnpinMarker);
    connectAction(actClearMarkers_, &PhotoView::onContextClearMarkers);
    // These signals close the loop for edits: the slots below change the document, and the view
    // then refreshes itself from the document's notification, as it does for changes made
    // elsewhere.
    connect(&scene_, &Scene::chunkModified, this, &PhotoView::onChunkModified);
    connect(&scene_, &Scene::cameraModified, this, &PhotoView::onCameraModified);
    connect(&scene_, &Scene::markerModified, this, &PhotoView::onMarkerModified);
}

PhotoView::~PhotoView() = default;

// The actions stay children of this widget, so callers must not delete them.
std::vector<QAction*> PhotoView::contextActions() const {
    return {actRemoveMarker_, actPlaceMarker_, actRenameMarker_, actCreateMarker_,
            actPinMarker_,    actUnpinMarker_, actClearMarkers_};
}

// Runs once from the constructor and again on each language change, so a new context action needs
// its text set here rather than where it is created.
void PhotoView::retranslate() {
    actRemoveMarker_->setText(tr("Remove marker"));
    actPlaceMarker_->setText(tr("Place marker"));
    actRenameMarker_->setText(tr("Rename marker..."));
    actCreateMarker_->setText(tr("Create marker"));
    actPinMarker_->setText(tr("Pin marker"));
    actUnpinMarker_->setText(tr("Unpin marker"));
    actClearMarkers_->setText(tr("Clear markers"));
}

// ---- The shown camera ----

std::shared_ptr<Camera> PhotoView::camera() const {
    // camera_ is a weak pointer, so the view does not keep a removed camera alive. Callers hold
    // the returned pointer for the whole operation and must handle null.
    return camera_.lock();
}

std::shared_ptr<Photo> PhotoView::photo() const {
    const auto c = camera();
    return c ? c->photo() : nullptr;
}

std::shared_ptr<Frame> PhotoView::frame() const {
    const auto c = camera();
    return c ? c->frame() : nullptr;
}

// Shows the camera of the chunk's active frame that matches base. All state tied to the previous
// photo goes first: the segmentation tools, images, selection and undo history refer to its pixels
// and would be wrong on another one. The order after that matters, since the marker and point
// positions used for centring need camera_ and the image size, and loadImage and loadMask compare
// their pixels with that size.
void PhotoView::setCamera(const std::shared_ptr<CameraBase>& base) {
    update();
    scissors_.reset();
    selTools_.reset();
    photoImage_.reset();
    maskImage_.reset();
    undoStack_.clear();
    redoStack_.clear();
    maskPolygons_.clear();
    selection_.clear();
    scissorsPath_.clear();
    liveSegment_.clear();
    pixmapDirty_ = true;
    if (!base) {
        camera_.reset();
        return;
    }
    const auto chunk = base->chunk();
    const auto activeFrame = chunk ? chunk->frame() : nullptr;
    const auto shown = activeFrame ? activeFrame->matchingCamera(base) : nullptr;
    if (!shown)
        return;
    camera_ = shown;
    // Sizes beyond the 32-bit range saturate instead of wrapping to a negative number.
    imageWidth_ = static_cast<int32_t>(std::min<int64_t>(base->width(), INT32_MAX));
    imageHeight_ = static_cast<int32_t>(std::min<int64_t>(base->height(), INT32_MAX));
    orientation_ = base->orientation();

    // Fits the photo into the widget once; later photos keep the current zoom so that they can be
    // compared at the same scale. A 6000 by 4000 photo in a 1000 by 600 widget gets min(0.167,
    // 0.15) = 0.15. With orientation 6 its sides swap to 4000 by 6000, which gives min(0.25, 0.1)
    // = 0.1.
    if (fitPending_) {
        float w = static_cast<float>(std::max(imageWidth_, 1));
        float h = static_cast<float>(std::max(imageHeight_, 1));
        // Only the codes that turn the photo swap its sides (the others show upright).
        const int32_t shownOrientation = effectiveOrientation(orientation_);
        if (shownOrientation == 6 || shownOrientation == 8)
            std::swap(w, h);
        zoom_ = clampZoom(std::min(static_cast<float>(width()) / w, static_cast<float>(height()) / h));
        offsetX_ = 0.0f;
        offsetY_ = 0.0f;
        fitPending_ = false;
    }

    // Brings the selected object into view: the first selected marker with a position on this
    // photo or, failing that, the mean of the selected tie points when points are shown. With
    // neither, the offsets stay as they are.
    QPointF centre;
    bool centred = false;
    for (const auto& marker : activeFrame->markers()) {
        if (marker && marker->base()->selected() && shownMarkerPosition(*marker, true, centre)) {
            centred = true;
            break;
        }
    }
    if (!centred && showPoints_ && activeFrame->pointCloud())
        centred = selectedPointsCentre(centre);
    if (centred && imageWidth_ > 0 && imageHeight_ > 0) {
        // The inverse of centreImageX. A marker at x = 1500 on a photo 6000 wide gives 1 - 3000 /
        // 6000 = 0.5, and centreImageX turns that back into 0.5 * 6000 * 0.5 = 1500.
        offsetX_ = clampOffset(1.0f - 2.0f * static_cast<float>(centre.x()) / imageWidth_);
        offsetY_ = clampOffset(1.0f - 2.0f * static_cast<float>(centre.y()) / imageHeight_);
    }

    hoveredMarker_.reset();
    loadImage();
    loadMask();
    // The history went with the previous photo.
    updateActions();
}

// Finds where a marker appears on the shown photo and writes position only when it returns true. A
// stored projection wins. Otherwise the estimated position is projected, which needs an aligned
// camera and a marker that is either locatable or seen from a single viewpoint in the shown
// camera's group. forCentring says whether two cameras without a group count as one group.
bool PhotoView::shownMarkerPosition(const Marker& marker, bool forCentring, QPointF& position) const {
    const auto shown = camera();
    if (!shown)
        return false;
    if (marker.hasProjection(*shown)) {
        const MarkerProjection p = marker.projection(*shown);
        position = QPointF(p.x, p.y);
        return true;
    }
    const auto& base = shown->base();
    if (!base->aligned())
        return false;
    const auto projectEstimate = [&] {
        ImagePoint pixel;
        if (!base->project(marker.estimatedPosition(), pixel))
            return false;
        // The test is written as a negated "inside", so a NaN coordinate is rejected too. The
        // upper bounds are exclusive here.
        if (!(pixel.u >= 0 && pixel.u < imageWidth_ && pixel.v >= 0 && pixel.v < imageHeight_))
            return false;
        position = QPointF(pixel.u, pixel.v);
        return true;
    };
    if (marker.isLocatable())
        return projectEstimate();
    if (!marker.hasSingleViewpoint())
        return false;
    const auto owner = marker.frame();
    if (!owner)
        return false;
    // Only aligned cameras can tell where a marker lies, so the marker's other cameras are
    // dropped. The first remaining viewer then stands for the single viewpoint.
    const std::set<int32_t> aligned = owner->alignedCameraKeys();
    std::set<int32_t> keys;
    for (int32_t key : marker.cameraKeys()) {
        if (aligned.count(key))
            keys.insert(key);
    }
    const auto viewers = owner->camerasByKeys(keys);
    if (viewers.empty() || !viewers.front())
        return false;
    // A marker seen from another group has no point here: the marker layer draws its ray.
    return sameGroup(*shown, *viewers.front(), forCentring) && projectEstimate();
}

// Gives each tie point projection of the shown photo its state by matching track numbers. It
// returns false when there is nothing to draw, and callers must then not touch the records, since
// the pointer may be null.
bool PhotoView::projectionStates(ProjectionStates& states) const {
    const auto shown = camera();
    const auto owner = shown ? shown->frame() : nullptr;
    const auto cloud = owner ? owner->pointCloud() : nullptr;
    if (!cloud || !cloud->hasProjections(shown))
        return false;
    states.projections = cloud->projections(shown);
    if (!states.projections || states.projections->records().empty())
        return false;
    const auto& projections = states.projections->records();
    states.state.assign(projections.size(), 0);
    // Both lists are sorted by track, so one walk per list matches them.
    const auto pass = [&](const std::shared_ptr<PointCloud::Points>& part) {
        if (!part)
            return;
        // j only moves forward, so a pass is linear in both lists. With projection tracks 2, 5, 9
        // and point tracks 5, 7, track 2 finds no match, track 5 matches, and for track 9 the
        // points run out and the pass ends.
        const auto& points = part->records();
        size_t j = 0;
        for (size_t i = 0; i < projections.size(); ++i) {
            const uint32_t track = projections[i].track;
            while (j < points.size() && points[j].track < track)
                ++j;
            if (j == points.size())
                return;
            const uint32_t flags = points[j].flags;
            if (points[j].track == track && (flags & PointCloud::Valid)) {
                // The bit is added rather than assigned, so the second pass, over the group's
                // points, can raise a state but cannot turn a 3 from the first pass back into a 1.
                states.state[i] |= 1;
                if (flags & PointCloud::Selected)
                    states.state[i] = 3;
            }
        }
    };
    pass(cloud->points());
    if (const auto group = shown->group())
        pass(cloud->groupPoints(group->key()));
    return true;
}

// The mean position of the selected points on this photo. With none selected it returns false and
// leaves centre alone.
bool PhotoView::selectedPointsCentre(QPointF& centre) const {
    ProjectionStates states;
    if (!projectionStates(states))
        return false;
    double sx = 0, sy = 0;
    size_t n = 0;
    const auto& projections = states.projections->records();
    for (size_t i = 0; i < projections.size(); ++i) {
        if (states.state[i] == 3) {
            sx += projections[i].x;
            sy += projections[i].y;
            ++n;
        }
    }
    if (n == 0)
        return false;
    centre = QPointF(sx / static_cast<double>(n), sy / static_cast<double>(n));
    return true;
}

// Fetches the RGB pixels of the shown camera, with the enlarged thumbnail as a substitute.
// photoImage_ is either null or exactly imageWidth_ by imageHeight_, which renderPixmap relies on
// when it computes pointers into it.
void PhotoView::loadImage() {
    const auto shown = camera();
    const auto shownPhoto = shown && shown->frame() ? shown->photo() : nullptr;
    photoImage_.reset();
    pixmapDirty_ = true;
    update();
    if (!shownPhoto)
        return;
    // Failures only fill in the message, and one box is shown after the try block. A memory
    // failure while the thumbnail is enlarged therefore replaces the loading message instead of
    // adding a second box.
    QString message;
    try {
        photoImage_.reset(shown->image(ChannelLayout::fromPreset(ChannelLayout::RGB)));
        // An image of another size than the camera records is treated as not loaded: every
        // mapping, mask and marker position counts in the camera's pixels and would land in the
        // wrong place.
        if (photoImage_ && (photoImage_->width != static_cast<uint64_t>(imageWidth_) ||
                            photoImage_->height != static_cast<uint64_t>(imageHeight_)))
            photoImage_.reset();
        if (!photoImage_) {
            message = tr("Can't load image:\n") + QString::fromStdString(shownPhoto->path());
            const std::unique_ptr<image<unsigned char>> thumb(
                shown->thumbnail() ? shown->thumbnailImage(ChannelLayout::fromPreset(ChannelLayout::RGB))
                                   : nullptr);
            // The thumbnail is stretched to full size so that the rest of the view needs no
            // special case for it. The user is still told that the real image could not be loaded.
            if (thumb && imageWidth_ > 0 && imageHeight_ > 0) {
                auto enlarged =
                    std::make_shared<image<unsigned char>>(imageWidth_, imageHeight_, thumb->channels);
                enlarged->setChannelLayout(thumb->channelLayout());
                resampleImage(thumb->data, static_cast<std::ptrdiff_t>(thumb->stride),
                              static_cast<int>(thumb->width), static_cast<int>(thumb->height), enlarged->data,
                              static_cast<std::ptrdiff_t>(enlarged->stride), imageWidth_, imageHeight_,
                              thumb->channels);
                photoImage_ = std::move(enlarged);
            }
        }
    } catch (const std::bad_alloc& e) {
        std::printf("%s\n", e.what());
        message = QStringLiteral("Not enough memory");
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        message = QStringLiteral("Unexpected error");
    }
    if (!message.isEmpty())
        showWarning(window(), message, QMessageBox::Ok);
}

// Reads the camera's mask in two forms: maskImage_ for the shading in renderPixmap and
// maskPolygons_ for outlines and edits. Edits do not set maskPolygons_ themselves; they store a
// mask on the camera, and onCameraModified calls this method to read it back.
void PhotoView::loadMask() {
    maskImage_.reset();
    maskPolygons_.clear();
    pixmapDirty_ = true;
    update();
    const auto shown = camera();
    if (!shown || !shown->frame())
        return;
    try {
        const auto mask = shown->mask();
        if (!mask)
            return;
        maskImage_.reset(mask->decodeImage());
        // A mask of the wrong size is ignored for the same reason as such a photo: renderPixmap
        // indexes it with photo coordinates.
        if (maskImage_ && (maskImage_->width != static_cast<uint64_t>(imageWidth_) ||
                           maskImage_->height != static_cast<uint64_t>(imageHeight_)))
            maskImage_.reset();
        if (maskImage_) {
            PolygonSet traced;
            traceContours(maskImage_->data, static_cast<std::ptrdiff_t>(maskImage_->stride), imageWidth_,
                          imageHeight_, traced, 255);
            maskPolygons_ = simplifyPolygons(traced, 0.01f);
        }
    } catch (const std::bad_alloc& e) {
        std::printf("%s\n", e.what());
        showWarning(window(), QCoreApplication::translate("Errors", "Not enough memory"), QMessageBox::Ok);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        showWarning(window(), QCoreApplication::translate("Errors", "Unexpected error"), QMessageBox::Ok);
    }
}

// ---- Mapping, zoom and pan ----

float PhotoView::centreImageX() const {
    // The photo x under the widget centre. The offset is relative to the photo's size and not to
    // the zoom, so changing zoom_ alone keeps this point in the middle.
    return (1.0f - offsetX_) * static_cast<float>(imageWidth_) * 0.5f;
}

float PhotoView::centreImageY() const {
    return (1.0f - offsetY_) * static_cast<float>(imageHeight_) * 0.5f;
}

// Converts widget pixels to photo coordinates, undoing the display rotation. With orientation 6,
// centre (500, 300) and zoom 0.5, the widget point (400, 350) gives dx = 350 - 300 = 50 and dy =
// 500 - 400 = 100, so it lies (100, 200) photo pixels from the photo point in the centre. The
// result is not limited to the photo; callers that need that use clampedToPhoto.
QPointF PhotoView::widgetToImage(float wx, float wy) const {
    if (!photo())
        return QPointF(0, 0);
    const float cX = static_cast<float>(centerX_), cY = static_cast<float>(centerY_);
    float dx, dy;
    switch (effectiveOrientation(orientation_)) {
        case 3:
            dx = cX - wx;
            dy = cY - wy;
            break;
        case 6:
            dx = wy - cY;
            dy = cX - wx;
            break;
        case 8:
            dx = cY - wy;
            dy = wx - cX;
            break;
        default:
            dx = wx - cX;
            dy = wy - cY;
            break;
    }
    dx = std::trunc(dx);
    dy = std::trunc(dy);
    return QPointF(centreImageX() + dx / zoom_, centreImageY() + dy / zoom_);
}

// The inverse of widgetToImage: the offset (100, 200) from its example, at zoom 0.5 and
// orientation 6, becomes ex = 50 and ey = 100, and so (400.5, 350.5). The added half makes the
// callers' conversion to int round to the nearest pixel, here back to (400, 350). A change to one
// switch needs the matching change in the other.
QPointF PhotoView::imageToWidget(float ix, float iy) const {
    if (!photo())
        return QPointF(0, 0);
    const float ex = (ix - centreImageX()) * zoom_;
    const float ey = (iy - centreImageY()) * zoom_;
    const float cX = static_cast<float>(centerX_), cY = static_cast<float>(centerY_);
    switch (effectiveOrientation(orientation_)) {
        case 3:
            return QPointF(cX - ex + 0.5f, cY - ey + 0.5f);
        case 6:
            return QPointF(cX - ey + 0.5f, cY + ex + 0.5f);
        case 8:
            return QPointF(cX + ey + 0.5f, cY - ex + 0.5f);
        default:
            return QPointF(cX + ex + 0.5f, cY + ey + 0.5f);
    }
}

// repaint draws before it returns, whereas update would merge several requests into one, so each
// zoom or pan step becomes visible.
void PhotoView::repaintNow() {
    repaint();
}

// Changes the zoom while the photo point fixed stays where it is in the widget. For a photo 1000
// wide with offset 0, going from zoom 1 to 2 about x = 750 gives k = -0.5 and offset (1.5 - 1) *
// -0.5 = -0.25. The centre moves from 500 to 625, and x = 750 is still 250 widget pixels to its
// right. Near the photo's border the clamped offset can let the point drift.
void PhotoView::zoomAbout(float newZoom, const QPointF& fixed) {
    const float z = zoom_;
    // k must come from the limited zoom. At a zoom limit z1 equals zoom_, k is 0 and the photo
    // stays put instead of sliding with each further step.
    const float z1 = clampZoom(newZoom);
    if (imageWidth_ > 0 && imageHeight_ > 0) {
        const float k = z / z1 - 1.0f;
        offsetX_ = clampOffset(offsetX_ +
                               (2.0f * static_cast<float>(fixed.x()) / imageWidth_ + offsetX_ - 1.0f) * k);
        offsetY_ = clampOffset(offsetY_ +
                               (2.0f * static_cast<float>(fixed.y()) / imageHeight_ + offsetY_ - 1.0f) * k);
    }
    zoom_ = z1;
    pixmapDirty_ = true;
    repaintNow();
}

// Moves the photo so that the point grabbed at the press lies under the cursor again. With W =
// 1000, the centre at 500, the press at x = 600 and the cursor now over 550, the new centre is 500
// + 600 - 550 = 550 and the offset -0.1. pressPoint_ is a photo coordinate, so it stays valid
// during the whole drag and must not be updated on the way.
void PhotoView::panTo(float wx, float wy) {
    if (imageWidth_ <= 0 || imageHeight_ <= 0)
        return;
    const QPointF q = widgetToImage(wx, wy);
    const float W = static_cast<float>(imageWidth_), H = static_cast<float>(imageHeight_);
    offsetX_ = clampOffset(1.0f - ((1.0f - offsetX_) * W * 0.5f + static_cast<float>(pressPoint_.x()) -
                                   static_cast<float>(q.x())) *
                                      2.0f / W);
    offsetY_ = clampOffset(1.0f - ((1.0f - offsetY_) * H * 0.5f + static_cast<float>(pressPoint_.y()) -
                                   static_cast<float>(q.y())) *
                                      2.0f / H);
    pixmapDirty_ = true;
    repaintNow();
}

void PhotoView::onZoomIn() {
    // The point passed is the one already in the centre, so the offsets do not change and only the
    // scale does.
    zoomAbout(zoom_ * 1.2f, widgetToImage(static_cast<float>(centerX_), static_cast<float>(centerY_)));
}

void PhotoView::onZoomOut() {
    zoomAbout(zoom_ / 1.2f, widgetToImage(static_cast<float>(centerX_), static_cast<float>(centerY_)));
}

void PhotoView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    const QPointF at = event->position();
    // The factor depends on the distance turned, so fine-grained wheels zoom smoothly. A usual
    // notch of 120 gives 1.002 to the power 120, about 1.27, and a notch back gives the
    // reciprocal, which returns to the same zoom.
    zoomAbout(zoom_ * static_cast<float>(std::pow(1.002, delta)),
              widgetToImage(static_cast<float>(at.x()), static_cast<float>(at.y())));
    event->accept();
}

// ---- Rendering ----

void PhotoView::renderPixmap(int width, int height) {
    // Builds the photo, mask shading and surrounding background for the given widget size. pixmap_
    // is emptied first, so after an early return paintEvent finds it null and fills the widget
    // with the background colour.
    pixmapDirty_ = false;
    pixmap_ = QPixmap();
    const int32_t shownOrientation = effectiveOrientation(orientation_);
    // Built unrotated and turned at the end.
    if (shownOrientation == 6 || shownOrientation == 8)
        std::swap(width, height);
    if (width <= 0 || height <= 0)
        return;
    const float z = zoom_;
    // From here on, sizes and centre refer to the unrotated picture, where photo x runs along its
    // width.
    const int hw = width / 2, hh = height / 2;
    const float cx = centreImageX(), cy = centreImageY();
    const int64_t W = imageWidth_, H = imageHeight_;
    // The range of photo pixels in view, widened by one on each side so that partly visible border
    // pixels are drawn. With width 800, zoom 2 and cx = 500, half the width covers 200 photo
    // pixels, so x0 = 299 and x1 = 701.
    int64_t x0 = -static_cast<int64_t>(std::trunc(hw / z - cx)) - 1;
    int64_t y0 = -static_cast<int64_t>(std::trunc(hh / z - cy)) - 1;
    int64_t x1 = static_cast<int64_t>(std::trunc(cx + hw / z)) + 1;
    int64_t y1 = static_cast<int64_t>(std::trunc(cy + hh / z)) + 1;
    // Limits the range to the photo, which keeps the row and column offsets computed below inside
    // the image buffers.
    x0 = std::clamp<int64_t>(x0, 0, W);
    x1 = std::clamp<int64_t>(x1, 0, W);
    y0 = std::clamp<int64_t>(y0, 0, H);
    y1 = std::clamp<int64_t>(y1, 0, H);
    if (x1 < x0)
        std::swap(x0, x1);
    if (y1 < y0)
        std::swap(y0, y1);
    // Maps the range back to picture pixels. In the example above, 299 and 701 land on -1 and 802,
    // so the target slightly overlaps the 800 pixel wide picture and the painter cuts off the
    // rest.
    const int wx0 = static_cast<int>(std::trunc((x0 - cx) * z + hw + 0.5f));
    const int wy0 = static_cast<int>(std::trunc((y0 - cy) * z + hh + 0.5f));
    const int wx1 = static_cast<int>(std::trunc((x1 - cx) * z + hw + 0.5f));
    const int wy1 = static_cast<int>(std::trunc((y1 - cy) * z + hh + 0.5f));
    // A QRect built from two corner points includes both of them, hence the + 1 in tw and th. The
    // resampled part must have exactly this size or drawImage would scale it a second time.
    const QRect target(QPoint(wx0, wy0), QPoint(wx1, wy1));
    const int tw = wx1 - wx0 + 1, th = wy1 - wy0 + 1;
    const int sw = static_cast<int>(x1 - x0), sh = static_cast<int>(y1 - y0);

    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    // The resampled sub-image of an image of the camera's size, or a null image when nothing of it
    // is visible.
    const auto visiblePart = [&](const image<unsigned char>& img, QImage::Format format) {
        QImage part(tw, th, format);
        if (part.isNull() || sw <= 0 || sh <= 0)
            return QImage();
        // Points at the first visible pixel inside the full image. Together with the full stride,
        // this lets the resampler read the sub-rectangle without a copy.
        const unsigned char* origin = img.row(static_cast<uint64_t>(y0)) + x0 * img.channels;
        if (!resampleNearest(origin, static_cast<std::ptrdiff_t>(img.stride), sw, sh, part.bits(),
                             part.bytesPerLine(), tw, th, img.channels))
            return QImage();
        return part;
    };
    if (photoImage_ && photoImage_->channels == 3) {
        const QImage part = visiblePart(*photoImage_, QImage::Format_RGB888);
        if (!part.isNull())
            painter.drawImage(target, part);
    } else {
        picture.fill(Qt::white);
    }
    if (showMask_ && maskImage_ && maskImage_->channels == 1) {
        QImage part = visiblePart(*maskImage_, QImage::Format_Indexed8);
        if (!part.isNull()) {
            // The mask's pixel values serve as palette indices. Value 0, outside the mask, becomes
            // half-transparent black and darkens the photo; the other values are fully
            // transparent.
            QVector<QRgb> colours(256, 0x00000000u);
            colours[0] = 0x80000000u;
            part.setColorTable(colours);
            painter.drawImage(target, part);
        }
    }
    // Fills whatever the photo does not cover. A new QImage has undefined contents, so without
    // this step the area around a small photo would show garbage.
    painter.setClipRegion(QRegion(0, 0, width, height).subtracted(QRegion(target)));
    painter.fillRect(0, 0, width, height, backgroundColor_);
    // The painter has to let go of the picture before the picture is replaced by its rotated copy.
    painter.end();

    if (shownOrientation != 1) {
        // These angles turn clockwise and have to agree with the cases in widgetToImage and
        // imageToWidget, or overlays and clicks would miss the photo. Fast transformation loses
        // nothing, because quarter turns only move pixels.
        const int angle = shownOrientation == 3 ? 180 : shownOrientation == 6 ? 90 : 270;
        picture = picture.transformed(QTransform().rotate(angle), Qt::FastTransformation);
    }
    pixmap_ = QPixmap::fromImage(std::move(picture));
}

// Draws the points in three rounds, from unmatched through valid to selected, so that selected
// points, which are also larger, are not hidden under their neighbours.
void PhotoView::drawPoints(QPainter& painter) {
    ProjectionStates states;
    if (!projectionStates(states))
        return;
    const auto& projections = states.projections->records();
    painter.save();
    const struct {
        uint8_t state;
        int half;
        const QBrush& brush;
    } layers[] = {{0, 3, pointBrush_}, {1, 3, validPointBrush_}, {3, 4, selectedPointBrush_}};
    for (const auto& layer : layers) {
        painter.setBrush(layer.brush);
        for (size_t i = 0; i < projections.size(); ++i) {
            if (states.state[i] != layer.state)
                continue;
            const QPointF w = imageToWidget(projections[i].x, projections[i].y);
            const int x = static_cast<int>(w.x()), y = static_cast<int>(w.y());
            painter.drawEllipse(x - layer.half, y - layer.half, 2 * layer.half, 2 * layer.half);
        }
    }
    painter.restore();
}

// A white 3 by 3 square on a black 5 by 5 one, so it stands out on light and dark photos. Its size
// is in widget pixels and does not change with the zoom.
void PhotoView::drawHandle(QPainter& painter, const QPointF& point) {
    const QPointF w = imageToWidget(static_cast<float>(point.x()), static_cast<float>(point.y()));
    const int x = static_cast<int>(w.x()), y = static_cast<int>(w.y());
    painter.fillRect(QRect(QPoint(x - 2, y - 2), QPoint(x + 2, y + 2)), Qt::black);
    painter.fillRect(QRect(QPoint(x - 1, y - 1), QPoint(x + 1, y + 1)), Qt::white);
}

// Calls draw twice, once for the solid outline and once for the dashes on top, so draw should only
// paint and have no other effect. Red marks selections in progress and marker rays, white the
// stored mask.
void PhotoView::strokeTwice(QPainter& painter, const std::function<void(QPainter&)>& draw, bool red) {
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(outlinePen_);
    draw(painter);
    painter.setPen(red ? redDashPen_ : whiteDashPen_);
    draw(painter);
    painter.restore();
}

void PhotoView::drawSegment(QPainter& painter, const QPointF& a, const QPointF& b, bool red) {
    const QPointF wa = imageToWidget(static_cast<float>(a.x()), static_cast<float>(a.y()));
    const QPointF wb = imageToWidget(static_cast<float>(b.x()), static_cast<float>(b.y()));
    const QLine line(static_cast<int>(wa.x()), static_cast<int>(wa.y()), static_cast<int>(wb.x()),
                     static_cast<int>(wb.y()));
    strokeTwice(
        painter, [&line](QPainter& p) { p.drawLine(line); }, red);
}

// Drawn as one line, so the dash pattern runs on across the vertices. With separate segments it
// would restart at each one, and short segments would look solid. Fewer than two points draw
// nothing, which lets drawMarkerRay pass an empty run.
void PhotoView::drawPolyline(QPainter& painter, const std::vector<QPointF>& points, bool red) {
    if (points.size() < 2)
        return;
    QPolygonF polygon;
    polygon.reserve(static_cast<int>(points.size()));
    for (const QPointF& p : points)
        polygon << imageToWidget(static_cast<float>(p.x()), static_cast<float>(p.y()));
    strokeTwice(
        painter, [&polygon](QPainter& p) { p.drawPolyline(polygon); }, red);
}

// The overlays are drawn afresh on each paint, so a change to markers, points or the selection
// needs only update(). Zoom, offset, orientation, size, image or mask shading are part of the
// pixmap and also need pixmapDirty_. The selection comes last, so its handles stay on top.
void PhotoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!photo()) {
        painter.fillRect(rect(), backgroundColor_);
        return;
    }
    if (pixmapDirty_)
        renderPixmap(width(), height());
    if (pixmap_.isNull())
        painter.fillRect(rect(), backgroundColor_);
    else
        painter.drawPixmap(0, 0, pixmap_);
    if (showMask_)
        drawMaskOutlines(painter);
    if (showPoints_)
        drawPoints(painter);
    if (showMarkers_)
        drawMarkers(painter);
    if (showMask_)
        drawSelection(painter);
}

void PhotoView::drawClosed(QPainter& painter, const Polygon& polygon, bool red) {
    for (size_t i = 0; i < polygon.size(); ++i) {
        const vector2<float>& a = polygon[i];
        // The last vertex connects back to the first, so polygons are stored without a repeated
        // closing point.
        const vector2<float>& b = polygon[i + 1 < polygon.size() ? i + 1 : 0];
        drawSegment(painter, QPointF(a.x, a.y), QPointF(b.x, b.y), red);
    }
}

void PhotoView::drawMaskOutlines(QPainter& painter) {
    for (const Polygon& polygon : maskPolygons_)
        drawClosed(painter, polygon, false);
}

void PhotoView::drawSelection(QPainter& painter) {
    for (const Polygon& polygon : selection_)
        drawClosed(painter, polygon, true);
    // Handles are drawn after all edges, so that no line crosses them.
    for (const Polygon& polygon : selection_)
        for (const vector2<float>& v : polygon)
            drawHandle(painter, QPointF(v.x, v.y));
    if (!scissorsPath_.empty()) {
        const auto point = [](const vector2<float>& v) { return QPointF(v.x, v.y); };
        for (size_t i = 1; i < scissorsPath_.size(); ++i)
            drawSegment(painter, point(scissorsPath_[i - 1]), point(scissorsPath_[i]), true);
        // liveSegment_ holds only the points after the last fixed vertex, so the joining piece has
        // to be drawn separately.
        if (!liveSegment_.empty()) {
            drawSegment(painter, point(scissorsPath_.back()), point(liveSegment_.front()), true);
            for (size_t i = 1; i < liveSegment_.size(); ++i)
                drawSegment(painter, point(liveSegment_[i - 1]), point(liveSegment_[i]), true);
        }
        for (const auto& v : scissorsPath_)
            drawHandle(painter, point(v));
        for (const auto& v : liveSegment_)
            drawHandle(painter, point(v));
    }
    // The corners are the press point and the current cursor in whatever order the drag produced,
    // so x1 may be smaller than x0.
    if (interaction_ == DraggingRectangle) {
        const float x0 = selectionRect_[0], y0 = selectionRect_[1], x1 = selectionRect_[2],
                    y1 = selectionRect_[3];
        drawClosed(painter, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, true);
        for (const QPointF& corner : {QPointF(x0, y0), QPointF(x1, y0), QPointF(x1, y1), QPointF(x0, y1)})
            drawHandle(painter, corner);
    }
}

void PhotoView::resizeEvent(QResizeEvent* event) {
    // Zoom and offsets are left alone, so the photo point in the middle of the widget stays there
    // through a resize.
    centerX_ = event->size().width() / 2;
    centerY_ = event->size().height() / 2;
    pixmapDirty_ = true;
    QWidget::resizeEvent(event);
}

// ---- Actions ----

void PhotoView::updateActions() {
    // The actions are shared by all views and must show the state of the current one. A view in
    // the background leaves them alone; it gets its turn when it is attached.
    if (currentViewOfArea() != this)
        return;
    Actions& a = Actions::instance();
    setState(a.actPhotoToolMove, true, tool_ == Navigation);
    setState(a.actPhotoToolSelectRect, true, tool_ == RectangleSelection);
    setState(a.actPhotoToolScissors, true, tool_ == IntelligentScissors);
    setState(a.actPhotoToolWand, true, tool_ == MagicWand);
    setState(a.actPhotoToolPaint, true, tool_ == IntelligentPaint);
    for (QAction* action : {a.actPhotoSelectionAdd, a.actPhotoSelectionSubtract, a.actPhotoSelectionInvert})
        setState(action, !selectionEmpty());
    setState(a.actPhotoShowMask, true, showMask_);
    setState(a.actPhotoShowMarkers, true, showMarkers_);
    setState(a.actPhotoShowPoints, true, showPoints_);
    // Undo and redo also need a living camera, since the stored outlines have nowhere to go
    // without one.
    const bool hasCamera = camera() != nullptr;
    setState(a.actEditUndo, hasCamera && !undoEmpty());
    setState(a.actEditRedo, hasCamera && !redoEmpty());
    for (QAction* action :
         {a.actPhotoRotateRight, a.actPhotoRotateLeft, a.actPhotoZoomIn, a.actPhotoZoomOut,
          a.actPhotoInvertMask, a.actPhotoResetMask, a.actPhotoOpenNext, a.actPhotoOpenPrev})
        setState(action, true);
}

// Connects the actions meant for one view at a time. Had they been connected in the constructor
// like the tool actions, one click would edit or zoom every open photo view.
void PhotoView::attachActions() {
    Actions& a = Actions::instance();
    // Unique: attaching again without a detach between must not run the slots twice.
    const auto connectAction = [this](QAction* action, void (PhotoView::*slot)()) {
        if (action)
            connect(action, &QAction::triggered, this, slot, Qt::UniqueConnection);
    };
    connectAction(a.actPhotoSelectionAdd, &PhotoView::onSelectionAdd);
    connectAction(a.actPhotoSelectionSubtract, &PhotoView::onSelectionSubtract);
    connectAction(a.actPhotoSelectionInvert, &PhotoView::onSelectionInvert);
    connectAction(a.actEditUndo, &PhotoView::onEditUndo);
    connectAction(a.actEditRedo, &PhotoView::onEditRedo);
    connectAction(a.actPhotoRotateRight, &PhotoView::onRotateRight);
    connectAction(a.actPhotoRotateLeft, &PhotoView::onRotateLeft);
    connectAction(a.actPhotoZoomIn, &PhotoView::onZoomIn);
    connectAction(a.actPhotoZoomOut, &PhotoView::onZoomOut);
    connectAction(a.actPhotoInvertMask, &PhotoView::onInvertMask);
    connectAction(a.actPhotoResetMask, &PhotoView::onResetMask);
    connectAction(a.actPhotoOpenNext, &PhotoView::onOpenNext);
    connectAction(a.actPhotoOpenPrev, &PhotoView::onOpenPrev);
    updateActions();
}

ViewActionsClient::ViewKind PhotoView::viewActionsKind() const {
    return ViewKind::Photo;
}

void PhotoView::attachViewActions(Actions&) {
    attachActions();
}

// ---- Slots ----

void PhotoView::onToolMove() {
    setTool(Navigation);
}

void PhotoView::onToolSelectRect() {
    setTool(RectangleSelection);
}

void PhotoView::onToolScissors() {
    setTool(IntelligentScissors);
}

// The accumulated region is reset so that the next stroke starts afresh. selection_ stays visible
// until that stroke replaces it in paintStep.
void PhotoView::onToolPaint() {
    setTool(IntelligentPaint);
    if (const auto tools = acquireSelTools())
        tools->reset();
}

void PhotoView::onToolWand() {
    setTool(MagicWand);
    if (const auto tools = acquireSelTools())
        tools->reset();
}

// An unfinished scissors path is dropped, since no other tool could finish it. selection_ is kept,
// so a selection made with one tool can still be added to the mask or extended after switching.
void PhotoView::setTool(int32_t tool) {
    scissorsPath_.clear();
    liveSegment_.clear();
    tool_ = tool;
    updateActions();
    pixmapDirty_ = true;
    update();
}

// The flag is read from the shared action, so all views connected to it end up the same. The
// shading is part of the cached pixmap, which therefore has to be rebuilt; markers and points are
// mere overlays and need only a repaint.
void PhotoView::onShowMask() {
    showMask_ = checked(Actions::instance().actPhotoShowMask);
    pixmapDirty_ = true;
    update();
    updateActions();
}

void PhotoView::onShowMarkers() {
    showMarkers_ = checked(Actions::instance().actPhotoShowMarkers);
    update();
    updateActions();
}

void PhotoView::onShowPoints() {
    showPoints_ = checked(Actions::instance().actPhotoShowPoints);
    update();
    updateActions();
}

// ---- Mask edits ----

PolygonFrame PhotoView::photoFrame() const {
    return PolygonFrame{0, 0, imageWidth_, imageHeight_};
}

// An installed function takes precedence over the built-in one. Callers may pass the same set as
// input and output, as onSelectionInvert does, so a replacement must cope with that. A false
// result means failure, which callers have to tell apart from an empty but valid result.
bool PhotoView::combine(const PolygonSet& a, const PolygonSet& b, PolygonSet& out, int kind) const {
    const photo_view::CombineFunction& combineSets = photo_view::combineFunction();
    return combineSets ? combineSets(a, b, out, kind, photoFrame())
                       : combinePolygons(a, b, out, kind, photoFrame());
}

// The way for a new mask edit to reach the camera with an undo step. The old outlines must be
// saved before storeMask runs, because the camera's change signal makes loadMask replace
// maskPolygons_. polygons must not refer to selection_, which is emptied before it is read.
void PhotoView::commitMask(const PolygonSet& polygons) {
    if (!photo())
        return;
    undoStack_.push_back(std::make_shared<const PolygonSet>(maskPolygons_));
    redoStack_.clear();
    selection_.clear();
    storeMask(polygons);
}

// Writes outlines to the camera without touching the history, which is why undo and redo use it
// directly. An empty set removes the mask altogether rather than storing a blank one.
// maskPolygons_ is not set here; it follows when the camera reports the change.
void PhotoView::storeMask(const PolygonSet& polygons) {
    const auto shown = camera();
    if (!shown || !shown->frame())
        return;
    if (polygons.empty()) {
        shown->clearMask();
        return;
    }
    image<unsigned char> pixels(static_cast<uint64_t>(std::max(imageWidth_, 0)),
                                static_cast<uint64_t>(std::max(imageHeight_, 0)), 1);
    pixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    rasterizePolygons(polygons, pixels.data, static_cast<std::ptrdiff_t>(pixels.stride), imageWidth_,
                      imageHeight_, 255);
    auto mask = std::make_shared<Mask>();
    mask->setImage(&pixels);
    shown->setMask(mask);
}

namespace {

// A failed combination leaves everything as it was and says why.
void warnNotEnoughMemory(QWidget* parent) {
    showWarning(parent, QCoreApplication::translate("Errors", "Not enough memory"), QMessageBox::Ok);
}

}  // namespace

void PhotoView::onSelectionAdd() {
    if (!photo() || selection_.empty())
        return;
    PolygonSet result;
    // A failed combination must not be committed: its empty result would remove the whole mask.
    if (!combine(maskPolygons_, selection_, result, static_cast<int>(PolygonCombine::Union))) {
        warnNotEnoughMemory(window());
        return;
    }
    selection_.clear();
    commitMask(result);
}

// Subtracting a selection that covers the whole mask gives a valid empty result, and storeMask
// then removes the mask.
void PhotoView::onSelectionSubtract() {
    if (!photo() || selection_.empty())
        return;
    PolygonSet result;
    if (!combine(maskPolygons_, selection_, result, static_cast<int>(PolygonCombine::Difference))) {
        warnNotEnoughMemory(window());
        return;
    }
    selection_.clear();
    commitMask(result);
}

// Replaces the selection by the rest of the photo. The mask is not involved, so no undo step is
// recorded.
void PhotoView::onSelectionInvert() {
    if (!photo() || selection_.empty())
        return;
    const float w = static_cast<float>(imageWidth_), h = static_cast<float>(imageHeight_);
    const PolygonSet frame = {{{0, 0}, {w, 0}, {w, h}, {0, h}}};
    // On failure the selection, input and output at once, stays as it was.
    combine(frame, selection_, selection_, static_cast<int>(PolygonCombine::Difference));
    update();
    updateActions();
}

void PhotoView::onInvertMask() {
    if (!camera())
        return;
    // Goes through pixels: the outlines are filled with 255 and the contours of the remaining
    // zeros are traced. If memory runs out, the method returns before commitMask, and mask,
    // selection and history stay as they were.
    PolygonSet kept;
    try {
        image<unsigned char> pixels(static_cast<uint64_t>(std::max(imageWidth_, 0)),
                                    static_cast<uint64_t>(std::max(imageHeight_, 0)), 1);
        rasterizePolygons(maskPolygons_, pixels.data, static_cast<std::ptrdiff_t>(pixels.stride), imageWidth_,
                          imageHeight_, 255);
        traceContours(pixels.data, static_cast<std::ptrdiff_t>(pixels.stride), imageWidth_, imageHeight_,
                      kept, 0);
    } catch (const std::bad_alloc& e) {
        std::printf("%s\n", e.what());
        warnNotEnoughMemory(window());
        return;
    }
    selection_.clear();
    commitMask(kept);
}

// Committing an empty set removes the mask through the normal path, so the removal can be undone.
void PhotoView::onResetMask() {
    if (!photo())
        return;
    selection_.clear();
    commitMask(PolygonSet());
}

// Moves the current outlines to the redo stack and restores the last snapshot. With A on the undo
// stack and B shown, A is shown afterwards and B waits on the redo stack. commitMask would be
// wrong here: it clears the redo stack and would record the undo as a new edit.
void PhotoView::onEditUndo() {
    if (!photo() || undoStack_.empty())
        return;
    const std::shared_ptr<const PolygonSet> snapshot = undoStack_.back();
    undoStack_.pop_back();
    redoStack_.push_back(std::make_shared<const PolygonSet>(maskPolygons_));
    storeMask(*snapshot);
}

// The mirror image of onEditUndo: the current outlines go back on the undo stack before the
// snapshot is stored.
void PhotoView::onEditRedo() {
    if (!photo() || redoStack_.empty())
        return;
    const std::shared_ptr<const PolygonSet> snapshot = redoStack_.back();
    redoStack_.pop_back();
    undoStack_.push_back(std::make_shared<const PolygonSet>(maskPolygons_));
    storeMask(*snapshot);
}

// ---- Scissors, wand and paint ----

std::shared_ptr<Scissors> PhotoView::acquireScissors() {
    // Preparing the image takes effort, so the tool is built on first use and kept until setCamera
    // drops it. The result is null when no photo pixels are loaded or preparation failed; callers
    // must check, and the next call tries again.
    if (scissors_ || !photo() || !photoImage_ || !photoImage_->data)
        return scissors_;
    try {
        auto built = std::make_shared<Scissors>();
        const image<unsigned char>& px = *photoImage_;
        built->setImage(px.data, static_cast<std::ptrdiff_t>(px.stride), static_cast<int32_t>(px.width),
                        static_cast<int32_t>(px.height), px.channels);
        // Assigned only after setImage has succeeded, so an exception cannot leave a half-prepared
        // tool behind.
        scissors_ = std::move(built);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
    }
    return scissors_;
}

// Works like acquireScissors, for the tool shared by wand and paint. Because they share it,
// switching to either one resets it.
std::shared_ptr<SelTools> PhotoView::acquireSelTools() {
    if (selTools_ || !photo() || !photoImage_ || !photoImage_->data)
        return selTools_;
    try {
        auto built = std::make_shared<SelTools>();
        const image<unsigned char>& px = *photoImage_;
        built->setImage(px.data, static_cast<std::ptrdiff_t>(px.stride), static_cast<int64_t>(px.width),
                        static_cast<int64_t>(px.height), px.channels);
        selTools_ = std::move(built);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
    }
    return selTools_;
}

// Prepares edge paths from a fixed vertex, within 500 photo pixels of it in each direction to
// bound the work. It has to run after every new vertex, since updateLiveSegment asks for paths
// that start at this anchor.
void PhotoView::setScissorsAnchor(int32_t x, int32_t y) {
    if (const auto s = acquireScissors())
        s->computePaths(x - 500, y - 500, x + 500, y + 500, x, y);
}

// Rebuilds the piece from the last fixed vertex to p. Without edge following, or without a
// prepared tool, it is the single point p, which makes a straight line. Otherwise it follows image
// edges to a snapped point near p.
void PhotoView::updateLiveSegment(const QPointF& p, bool edgeFollowing) {
    const std::shared_ptr<Scissors> s = edgeFollowing ? acquireScissors() : nullptr;
    liveSegment_.clear();
    if (!s) {
        liveSegment_.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()));
        return;
    }
    // Ten widget pixels expressed in photo pixels, so snapping feels the same at any scale: 20
    // photo pixels at zoom 0.5, and 0 at zoom 50.
    const int32_t radius = static_cast<int32_t>(10.0f / zoom_);
    int32_t sx = 0, sy = 0;
    s->snapToEdge(radius, static_cast<int32_t>(p.x()), static_cast<int32_t>(p.y()), sx, sy);
    Polygon path;
    if (s->pathPoints(sx, sy, path)) {
        // The path starts at the anchor, which is already the last point of scissorsPath_, so the
        // first point is skipped to avoid a duplicate vertex.
        const Polygon simplified = simplifyPolygon(path, 1.0f);
        if (!simplified.empty())
            liveSegment_.assign(simplified.begin() + 1, simplified.end());
    } else {
        // With no path to the snapped point, a straight line to it is used, so the segment is not
        // left empty.
        liveSegment_.emplace_back(static_cast<float>(sx), static_cast<float>(sy));
    }
}

// Handles one click of the scissors: it closes the outline when it hits the first vertex,
// otherwise it fixes the live segment and continues from its end.
void PhotoView::scissorsClick(const QPointF& p, bool edgeFollowing) {
    if (scissorsPath_.size() >= 3) {
        const vector2<float> first = scissorsPath_.front();
        // The catch distance is 4 widget pixels, for example 8 photo pixels at zoom 0.5. Closing
        // needs at least three vertices, since fewer enclose no area.
        const float reach = 4.0f / zoom_;
        if (std::fabs(first.x - static_cast<float>(p.x())) < reach &&
            std::fabs(first.y - static_cast<float>(p.y())) < reach) {
            // The closing piece is recomputed to end at the first vertex rather than at the click.
            // Its last point is left out because that vertex already begins the polygon; a
            // straight closing piece has only that one point and adds nothing.
            updateLiveSegment(QPointF(first.x, first.y), edgeFollowing);
            if (liveSegment_.size() >= 2)
                scissorsPath_.insert(scissorsPath_.end(), liveSegment_.begin(), liveSegment_.end() - 1);
            selection_.clear();
            selection_.push_back(Polygon(scissorsPath_.begin(), scissorsPath_.end()));
            scissorsPath_.clear();
            liveSegment_.clear();
            interaction_ = Idle;
            return;
        }
    }
    if (scissorsPath_.empty()) {
        scissorsPath_.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()));
    } else {
        updateLiveSegment(p, edgeFollowing);
        scissorsPath_.insert(scissorsPath_.end(), liveSegment_.begin(), liveSegment_.end());
        liveSegment_.clear();
    }
    // The next segment starts at the last vertex, which after snapping may differ from the clicked
    // point, so the anchor is taken from the path and not from p.
    setScissorsAnchor(static_cast<int32_t>(scissorsPath_.back().x),
                      static_cast<int32_t>(scissorsPath_.back().y));
}

// Called for each mouse move of a stroke. The tool collects the painted region, and its complete
// outline replaces the selection each time. Without a loaded photo there is no tool, the outline
// stays empty and the selection is cleared.
void PhotoView::paintStep(const QPointF& p, bool erase) {
    const std::shared_ptr<SelTools> tools = acquireSelTools();
    PolygonSet outline;
    if (tools) {
        const int32_t x = static_cast<int32_t>(p.x()), y = static_cast<int32_t>(p.y());
        if (erase)
            tools->erase(x, y);
        else
            tools->paint(x, y);
        tools->getOutline(outline);
    }
    selection_ = simplifyPolygons(outline, 1.5f);
    update();
}

// Selects by colour from a clicked pixel. With add, the new outline is joined to the selection;
// without it, the tool starts over and its outline replaces the selection.
void PhotoView::wandClick(int32_t x, int32_t y, bool add) {
    const std::shared_ptr<SelTools> tools = acquireSelTools();
    PolygonSet outline;
    if (tools) {
        if (selection_.empty() || !add)
            tools->reset();
        // Set on every click, so a tolerance changed in the dialog applies from the next click on,
        // even though the tool is kept.
        tools->setTolerance(photo_view::wandTolerance());
        tools->wand(x, y);
        tools->getOutline(outline);
    }
    // Drops specks, judged by their number of vertices. When the largest outline has 200 vertices,
    // those with fewer than 10 go. Below 20 the integer division gives 0 and everything is kept.
    size_t most = 0;
    for (const Polygon& polygon : outline)
        most = std::max(most, polygon.size());
    PolygonSet kept;
    for (Polygon& polygon : outline)
        if (polygon.size() >= most / 20)
            kept.push_back(std::move(polygon));
    PolygonSet simplified = simplifyPolygons(kept, 1.5f);
    if (add) {
        // Joined into a separate set, so that the previous selection survives if the combination
        // fails.
        PolygonSet joined;
        if (combine(selection_, simplified, joined, static_cast<int>(PolygonCombine::Union)))
            selection_ = simplifyPolygons(joined, 1.0f);
    } else {
        selection_ = std::move(simplified);
    }
    interaction_ = Idle;
    update();
    updateActions();
}

// Key events carry no mouse position, so the key handlers ask for the cursor's place here.
QPointF PhotoView::cursorImagePoint() const {
    const QPointF at = mapFromGlobal(QCursor::pos());
    return clampedToPhoto(widgetToImage(static_cast<float>(at.x()), static_cast<float>(at.y())), imageWidth_,
                          imageHeight_);
}

// ---- Markers ----

void PhotoView::markerEdited(const std::shared_ptr<Marker>& marker) {
    // Every change to a marker's projections has to end with this call, after the change is made,
    // so that views redrawing on the signal see the new data.
    if (!marker)
        return;
    // Projection edits change only the marker's table: the frame must still be saved, and other
    // views learn of the change through the marker's signal.
    if (const auto owner = marker->frame())
        owner->setModified(true, 0);
    if (const auto chunk = marker->chunk())
        chunk->setModified(true);
    marker->base()->emitModified();
}

// Returns the first marker in frame order whose centre lies within 3 widget pixels of the point on
// both axes. Position and rounding to int follow drawMarkers, so the catch area fits the drawn 6
// pixel dot. Markers without a position on this photo cannot be hit.
std::shared_ptr<Marker> PhotoView::markerAt(int px, int py) const {
    const auto owner = frame();
    if (!owner || !camera())
        return nullptr;
    for (const auto& marker : owner->markers()) {
        QPointF position;
        if (!marker || !shownMarkerPosition(*marker, true, position))
            continue;
        const QPointF w = imageToWidget(static_cast<float>(position.x()), static_cast<float>(position.y()));
        const int x = static_cast<int>(w.x()), y = static_cast<int>(w.y());
        if (std::abs(x - px) <= 3 && std::abs(y - py) <= 3)
            return marker;
    }
    return nullptr;
}

// box is the bare rectangle of the text; the frame is drawn 2 pixels outside it.
void PhotoView::drawMarkerLabel(QPainter& painter, const QString& label, QRect box) {
    painter.save();
    painter.setBrush(QBrush(QColor(255, 255, 220)));
    painter.setPen(QPen(Qt::black, 0));
    painter.drawRect(box.adjusted(-2, -2, 2, 2));
    painter.drawText(box, Qt::AlignLeft | Qt::TextSingleLine, label);
    painter.restore();
}

void PhotoView::drawMarkers(QPainter& painter) {
    const auto shown = camera();
    const auto owner = frame();
    if (!shown || !owner)
        return;
    painter.save();
    painter.setBrush(markerBrush_);
    painter.setPen(QPen(Qt::black, 0));
    const std::shared_ptr<Marker> hovered = hoveredMarker_.lock();
    for (const auto& marker : owner->markers()) {
        if (!marker)
            continue;
        QPointF position;
        // Passing false makes two ungrouped cameras count as separate viewpoints, matching the
        // test in drawMarkerRay. A marker that gets no point for that reason is shown as a ray
        // instead.
        if (!shownMarkerPosition(*marker, false, position)) {
            if (!marker->hasProjection(*shown) && marker->hasSingleViewpoint())
                drawMarkerRay(painter, *marker);
            continue;
        }
        const bool isHovered = marker == hovered;
        // While a marker is dragged, its stored projection is still the old one. The dot follows
        // the cursor through dragPosition_, and the document changes only on release.
        if (isHovered && interaction_ == DraggingMarker)
            position = dragPosition_;
        const QPointF w = imageToWidget(static_cast<float>(position.x()), static_cast<float>(position.y()));
        const int x = static_cast<int>(w.x()), y = static_cast<int>(w.y());
        painter.setBrush(isHovered ? hoveredMarkerBrush_ : markerBrush_);
        painter.drawEllipse(x - 3, y - 3, 6, 6);
        // The margin of 32 pixels skips icons of markers far outside the widget, while an icon
        // whose dot is just past the border still shows its visible part.
        if (x > -32 && x < width() + 32 && y > -32 && y < height() + 32) {
            if (marker->hasProjection(*shown))
                (marker->projection(*shown).pinned ? markerPinnedIcon_ : markerIcon_)
                    .paint(&painter, QRect(x - 1, y - 18, 16, 16));
            else
                markerInactiveIcon_.paint(&painter, QRect(x - 8, y - 18, 16, 16));
        }
        const QString label = QString::fromStdString(marker->label());
        // An empty rectangle with left alignment makes Qt return the size the text needs,
        // extending from the given corner.
        const QRect box =
            painter.boundingRect(QRect(x + 20, y - 16, 0, 0), Qt::AlignLeft | Qt::TextSingleLine, label);
        drawMarkerLabel(painter, label, box);
    }
    painter.restore();
}

namespace {

// Unit length, or zero for a vector shorter than 1e-20.
void normalise(double v[3]) {
    // The limit avoids a division by almost zero. In drawMarkerRay two parallel directions give a
    // near-zero cross product, which becomes a zero axis and thus no rotation.
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i)
        v[i] = n < 1e-20 ? 0.0 : v[i] / n;
}

}  // namespace

// For a marker seen from one viewpoint only, draws the line on this photo along which it must lie.
// Seen from this camera, the line of sight runs from the direction of the other camera's centre to
// the direction in which the marker lies. The arc between the two is walked in 360 steps, each
// projected on its own, so the curve follows the lens distortion.
void PhotoView::drawMarkerRay(QPainter& painter, const Marker& marker) {
    const auto shown = camera();
    const auto owner = marker.frame();
    if (!shown || !owner || !shown->base()->aligned())
        return;
    const std::set<int32_t> aligned = owner->alignedCameraKeys();
    std::set<int32_t> keys;
    for (int32_t key : marker.cameraKeys())
        if (aligned.count(key))
            keys.insert(key);
    const auto viewers = owner->camerasByKeys(keys);
    if (viewers.empty() || !viewers.front() || sameGroup(*shown, *viewers.front(), false))
        return;
    const auto& base = shown->base();
    const vector3d centre = viewers.front()->base()->center();
    const vector4d estimate = marker.estimatedPosition();
    const matrix4d inverse = invertMatrix4x4(base->transform());
    // The other camera's centre in this camera's local coordinates. This camera is the origin
    // there, so after normalising, o is the direction towards the other one.
    const vector3d local = transformPointProjective(inverse, centre);
    double o[3] = {local.x, local.y, local.z};
    double d[3];
    // The estimate is turned as a pure direction: its fourth component and the translation column
    // are left out, because the distance along the line of sight is not known.
    for (int i = 0; i < 3; ++i)
        d[i] = inverse(i, 0) * estimate[0] + inverse(i, 1) * estimate[1] + inverse(i, 2) * estimate[2];
    normalise(o);
    normalise(d);
    // The cross product is perpendicular to the plane through both directions, so turning o about
    // it by the angle between them leads to d.
    double axis[3] = {o[1] * d[2] - o[2] * d[1], o[2] * d[0] - o[0] * d[2], o[0] * d[1] - o[1] * d[0]};
    normalise(axis);
    const double angle = photo_view::unitVectorAngle(o, d);
    // A rotation vector holding one step's share of the angle. For directions 90 degrees apart,
    // 1.5708 / 360 is about 0.00436 radians, a quarter of a degree per step.
    const double turn[3] = {axis[0] * angle / 360, axis[1] * angle / 360, axis[2] * angle / 360};
    matrix3d step;
    angleAxisToRotation(turn, step, nullptr);

    const QPointF c0 = widgetToImage(0, 0);
    const QPointF c1 = widgetToImage(static_cast<float>(width()), static_cast<float>(height()));
    // The part of the photo that is in view. With a turned photo the widget's corners can map in
    // reverse order, so the rectangle is normalised before the intersection.
    const QRectF visible = QRectF(0, 0, imageWidth_, imageHeight_).intersected(QRectF(c0, c1).normalized());
    std::vector<QPointF> points, polyline;
    painter.save();
    double v[3] = {o[0], o[1], o[2]};
    for (int i = 0; i < 360; ++i) {
        double r[3];
        for (int k = 0; k < 3; ++k)
            r[k] = step(k, 0) * v[0] + step(k, 1) * v[1] + step(k, 2) * v[2];
        // The directions are brought back to the coordinates the camera projects from. Each step
        // uses the previous step's end as its start, so neighbouring segments share exact end
        // points.
        const vector3d a = transformPointProjective(base->transform(), vector3d{v[0], v[1], v[2]});
        const vector3d b = transformPointProjective(base->transform(), vector3d{r[0], r[1], r[2]});
        // Advances before the checks below, so a piece that cannot be projected or lies out of
        // view is skipped while the walk goes on.
        std::copy(r, r + 3, v);
        ImagePoint pa, pb;
        if (!base->project(vector4d{a.x, a.y, a.z, 1.0}, pa) ||
            !base->project(vector4d{b.x, b.y, b.z, 1.0}, pb))
            continue;
        QPointF ea(pa.u, pa.v), eb(pb.u, pb.v);
        photo_view::clipSegmentToRect(ea, eb, visible);
        if (ea == eb)
            continue;
        points.push_back(ea);
        points.push_back(eb);
        // Starts a new line when this segment does not begin where the last one ended, as happens
        // where the curve leaves the visible area and returns. Otherwise a false straight line
        // would join the two pieces.
        if (!polyline.empty() && (std::fabs(polyline.back().x() - ea.x()) > 1e-12 ||
                                  std::fabs(polyline.back().y() - ea.y()) > 1e-12)) {
            drawPolyline(painter, polyline, true);
            polyline.clear();
        }
        if (polyline.empty())
            polyline.push_back(ea);
        polyline.push_back(eb);
    }
    drawPolyline(painter, polyline, true);
    painter.restore();
    if (points.empty())
        return;
    // The label goes near the border of the shown area, away from its corners.
    const float sides[4] = {static_cast<float>(visible.left()), static_cast<float>(visible.top()),
                            static_cast<float>(visible.right()), static_cast<float>(visible.bottom())};
    float best[4];
    QPointF kept[4];
    for (int k = 0; k < 4; ++k)
        best[k] = std::numeric_limits<float>::max();
    // For each of the four sides, remembers the curve point closest to it.
    for (const QPointF& p : points) {
        const float dist[4] = {
            std::fabs(static_cast<float>(p.x()) - sides[0]), std::fabs(static_cast<float>(p.y()) - sides[1]),
            std::fabs(static_cast<float>(p.x()) - sides[2]), std::fabs(static_cast<float>(p.y()) - sides[3])};
        for (int k = 0; k < 4; ++k)
            if (dist[k] < best[k]) {
                best[k] = dist[k];
                kept[k] = p;
            }
    }
    const float least = *std::min_element(best, best + 4);
    QPointF anchor;
    double anchorScore = -1;
    // Takes only sides whose closest point is within 5 photo pixels of the overall least distance,
    // and among them the point farthest from its nearest corner. With a visible area of 1000 by
    // 800, a point at (0, 400) scores 400 and one at (100, 0) scores 100, so the label goes to the
    // first.
    for (int k = 0; k < 4; ++k) {
        if (!(best[k] < least + 5))
            continue;
        const QPointF& p = kept[k];
        double nearest = std::numeric_limits<double>::max();
        for (const QPointF& corner :
             {visible.topLeft(), visible.topRight(), visible.bottomLeft(), visible.bottomRight()})
            nearest = std::min(nearest, std::fabs(p.x() - corner.x()) + std::fabs(p.y() - corner.y()));
        if (nearest > anchorScore) {
            anchorScore = nearest;
            anchor = p;
        }
    }
    const QPointF w = imageToWidget(static_cast<float>(anchor.x()), static_cast<float>(anchor.y()));
    const QString label = QString::fromStdString(marker.label());
    QRect box = painter.boundingRect(QRect(static_cast<int>(w.x()), static_cast<int>(w.y()), 0, 0),
                                     Qt::AlignLeft | Qt::TextSingleLine, label);
    // Text grows to the right and downwards from the anchor, so only these two borders can cut it
    // off. It is pushed back to leave 5 pixels.
    if (box.right() > width() - 5)
        box.moveRight(width() - 5);
    if (box.bottom() > height() - 5)
        box.moveBottom(height() - 5);
    drawMarkerLabel(painter, label, box);
}

// contextMarker_ was set when the menu was built and is a weak pointer, so a marker deleted in the
// meantime is simply ignored. The marker itself stays; only its projection on this photo goes.
void PhotoView::onContextRemoveMarker() {
    const auto shown = camera();
    const std::shared_ptr<Marker> m = contextMarker_.lock();
    if (shown && m) {
        m->removeProjection(*shown);
        markerEdited(m);
    }
    update();
}

// Serves two menu entries. Items of the submenu carry a marker key as their data, while
// actPlaceMarker_ carries -1 and means the marker that was right-clicked. Placing by hand pins the
// projection.
void PhotoView::onContextPlaceMarker() {
    const auto shown = camera();
    const auto owner = frame();
    if (shown && owner) {
        std::shared_ptr<Marker> m;
        if (const auto* action = qobject_cast<QAction*>(sender()))
            m = owner->marker(static_cast<int32_t>(action->data().toUInt()));
        if (!m)
            m = contextMarker_.lock();
        if (m) {
            m->setProjection(*shown, MarkerProjection{static_cast<float>(contextPoint_.x()),
                                                      static_cast<float>(contextPoint_.y()), true});
            markerEdited(m);
        }
    }
    update();
}

// The label is kept on the marker's base and not in the projection table, so markerEdited is not
// called here. A cancelled dialog or a missing hook leaves the label alone.
void PhotoView::onContextRenameMarker() {
    const std::shared_ptr<Marker> m = contextMarker_.lock();
    const auto& ask = photo_view::neighbours().askMarkerLabel;
    if (camera() && m && ask) {
        QString label = QString::fromStdString(m->label());
        if (ask(this, label))
            m->base()->setLabel(label.toStdString());
    }
    update();
}

// Changes a copy of the projection and writes it back, since editing the copy alone would have no
// effect. For an estimated marker there is no projection to pin, and the menu offers this action
// only where one exists.
void PhotoView::onContextPinMarker() {
    const auto shown = camera();
    const std::shared_ptr<Marker> m = contextMarker_.lock();
    if (shown && m) {
        MarkerProjection p = m->projection(*shown);
        p.pinned = true;
        m->setProjection(*shown, p);
        markerEdited(m);
    }
    update();
}

void PhotoView::onContextUnpinMarker() {
    const auto shown = camera();
    const std::shared_ptr<Marker> m = contextMarker_.lock();
    if (shown && m) {
        MarkerProjection p = m->projection(*shown);
        p.pinned = false;
        m->setProjection(*shown, p);
        markerEdited(m);
    }
    update();
}

// Removes all markers' projections on this photo only, and reports each changed marker separately,
// so that other views learn of every one.
void PhotoView::onContextClearMarkers() {
    const auto shown = camera();
    const auto owner = frame();
    if (shown && owner)
        for (const auto& m : owner->markers())
            if (m && m->hasProjection(*shown)) {
                m->removeProjection(*shown);
                markerEdited(m);
            }
    update();
}

// Creates a marker at the right-clicked point. If the camera is aligned and the line of sight hits
// the mesh, the marker gets that point in space. Otherwise it gets a projection on this photo and,
// where possible, matching ones on cameras of the same group.
void PhotoView::onContextCreateMarker() {
    const auto shown = camera();
    const auto owner = frame();
    if (!shown || !owner) {
        update();
        return;
    }
    const auto& base = shown->base();
    const ImagePoint pixel(contextPoint_.x(), contextPoint_.y());
    const std::shared_ptr<MeshModel> model = owner->model();
    if (base->aligned() && model) {
        // Two points fix the line of sight: the camera centre and the point that the clicked pixel
        // unprojects to.
        const vector3d from = base->center(), through = base->unproject(pixel);
        vector3f hit;
        const vector3f a{static_cast<float>(from.x), static_cast<float>(from.y), static_cast<float>(from.z)};
        const vector3f b{static_cast<float>(through.x), static_cast<float>(through.y),
                         static_cast<float>(through.z)};
        if (model->pick(a, b, hit) >= 0) {
            const auto m = owner->addMarkerAtPoint(vector3d{hit.x, hit.y, hit.z});
            // Only the projection on the clicked photo is pinned, because only that one was chosen
            // by the user.
            if (m && m->hasProjection(*shown)) {
                MarkerProjection p = m->projection(*shown);
                p.pinned = true;
                m->setProjection(*shown, p);
                markerEdited(m);
            }
            update();
            return;
        }
    }
    const auto m = owner->addMarker();
    if (!m) {
        update();
        return;
    }
    m->setProjection(*shown, MarkerProjection{static_cast<float>(contextPoint_.x()),
                                              static_cast<float>(contextPoint_.y()), true});
    if (base->aligned()) {
        const vector3d centre = base->center(), through = base->unproject(pixel);
        // The zero in the fourth component makes this a direction, a point infinitely far away.
        // Cameras in one group are treated as sharing a viewpoint, so the direction is enough to
        // find the pixel without knowing the depth.
        const vector4d direction{through.x - centre.x, through.y - centre.y, through.z - centre.z, 0.0};
        const auto group = shown->group();
        for (const auto& other : owner->cameras()) {
            // Skips the shown camera, which already has its projection, and everything outside its
            // group. A camera without a group gets no further projections.
            if (!other || other == shown || !other->base()->aligned() || !group || other->group() != group)
                continue;
            ImagePoint projected;
            if (other->base()->project(direction, projected) && projected.u >= 0 &&
                projected.u < other->base()->width() && projected.v >= 0 &&
                projected.v < other->base()->height())
                m->setProjection(*other, MarkerProjection{static_cast<float>(projected.u),
                                                          static_cast<float>(projected.v), false});
        }
    }
    markerEdited(m);
    update();
}

// Turns the camera record, not the pixels. The view follows when onCameraModified receives the
// orientation change.
void PhotoView::onRotateRight() {
    if (const auto shown = camera())
        shown->base()->rotateClockwise();
}

void PhotoView::onRotateLeft() {
    if (const auto shown = camera())
        shown->base()->rotateCounterClockwise();
}

// Which photo comes next is decided by the hook; without one the action does nothing.
void PhotoView::onOpenNext() {
    const auto shown = camera();
    const auto& step = photo_view::neighbours().openNext;
    if (shown && step)
        step(shown->base());
}

void PhotoView::onOpenPrev() {
    const auto shown = camera();
    const auto& step = photo_view::neighbours().openPrev;
    if (shown && step)
        step(shown->base());
}

// Another active frame means another camera object for the same base, so the camera is looked up
// again. This reloads the image and also discards the selection and the undo history. Other chunk
// changes are ignored.
void PhotoView::onChunkModified(Chunk*, int flags) {
    const auto shown = camera();
    if (shown && (flags & (Chunk::ActiveFrameChanged | Chunk::MasterChannelChanged)))
        setCamera(shown->base());
}

// A null camera stands for a change that may concern any of them, so it is handled like one to the
// shown camera.
void PhotoView::onCameraModified(CameraBase* changed, int flags) {
    const auto shown = camera();
    if (!shown || (changed && changed != shown->base().get()))
        return;
    // Only the display turns: the loaded pixels, zoom and offsets are kept in unrotated photo
    // coordinates and stay valid.
    if (flags & CameraBase::OrientationChanged) {
        orientation_ = shown->base()->orientation();
        pixmapDirty_ = true;
        update();
        updateActions();
    }
    // This is where a stored mask comes back to the view, whether from an edit, an undo or
    // somewhere else. loadMask refreshes the outlines before updateActions runs.
    if (flags & CameraBase::MaskChanged) {
        loadMask();
        updateActions();
    }
}

void PhotoView::onMarkerModified(MarkerBase*) {
    update();
}

// ---- Mouse and keys ----

void PhotoView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !photo())
        return;
    const QPointF at = event->position();
    // Kept without clamping, so a photo can also be dragged by the empty area beside it. The tools
    // use the clamped copy p.
    pressPoint_ = widgetToImage(static_cast<float>(at.x()), static_cast<float>(at.y()));
    if (event->modifiers() & Qt::ShiftModifier) {
        interaction_ = Panning;
        return;
    }
    interaction_ = Idle;
    const QPointF p = clampedToPhoto(pressPoint_, imageWidth_, imageHeight_);
    // The marker under the cursor is the one found by the last mouse move, so a press takes hold
    // of exactly the marker shown highlighted.
    if (showMarkers_ && tool_ == Navigation && !hoveredMarker_.expired()) {
        interaction_ = DraggingMarker;
        dragPosition_ = p;
    } else if (showMask_) {
        switch (tool_) {
            case RectangleSelection:
                // With Ctrl held, the old selection is kept, and the rectangle is joined to it on
                // release.
                if (!(event->modifiers() & Qt::ControlModifier))
                    selection_.clear();
                selectionRect_[0] = selectionRect_[2] = static_cast<float>(p.x());
                selectionRect_[1] = selectionRect_[3] = static_cast<float>(p.y());
                interaction_ = DraggingRectangle;
                break;
            case MagicWand:
                interaction_ = WandClick;
                break;
            case IntelligentScissors:
                // scissorsPath_ is left alone, since each press is one more click of the same
                // outline. The vertex itself is added on release.
                selection_.clear();
                interaction_ = DrawingScissors;
                break;
            case IntelligentPaint:
                interaction_ = Painting;
                break;
            default:
                break;
        }
    }
    // Still idle means that no tool claimed the press, as with the move tool away from markers or
    // with the mask hidden. The drag then moves the photo.
    if (interaction_ != Idle)
        update();
    else
        interaction_ = Panning;
}

void PhotoView::mouseMoveEvent(QMouseEvent* event) {
    if (!photo())
        return;
    const QPointF at = event->position();
    if (interaction_ == Panning) {
        panTo(static_cast<float>(at.x()), static_cast<float>(at.y()));
        return;
    }
    const QPointF q = widgetToImage(static_cast<float>(at.x()), static_cast<float>(at.y()));
    // Hovering is tested only while idle. During a drag the cursor passes over other markers, and
    // the dragged one must remain the hovered one because the release handler uses it.
    if (showMarkers_ && tool_ == Navigation && interaction_ == Idle) {
        const std::shared_ptr<Marker> under = markerAt(static_cast<int>(at.x()), static_cast<int>(at.y()));
        if (under != hoveredMarker_.lock()) {
            hoveredMarker_ = under;
            update();
        }
    }
    if (showMarkers_ && tool_ == Navigation && interaction_ == DraggingMarker) {
        dragPosition_ = q;
        update();
    }
    if (showMask_) {
        const QPointF p = clampedToPhoto(q, imageWidth_, imageHeight_);
        const bool ctrl = event->modifiers() & Qt::ControlModifier;
        if (interaction_ == DraggingRectangle) {
            selectionRect_[2] = static_cast<float>(p.x());
            selectionRect_[3] = static_cast<float>(p.y());
            update();
        } else if (interaction_ == Painting) {
            paintStep(p, ctrl);
        } else if (tool_ == IntelligentScissors && !scissorsPath_.empty()) {
            updateLiveSegment(p, ctrl);
            update();
        }
    }
}

void PhotoView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !camera())
        return;
    if (interaction_ == Panning) {
        interaction_ = Idle;
    } else if (interaction_ == DraggingMarker && showMarkers_) {
        interaction_ = Idle;
        const auto shown = camera();
        // Writes the dragged position as a pinned projection, which also turns an estimated marker
        // into a placed one. A click without movement ends here too and uses the point of the
        // press.
        if (const std::shared_ptr<Marker> dropped = hoveredMarker_.lock(); dropped && shown) {
            dropped->setProjection(*shown, MarkerProjection{static_cast<float>(dragPosition_.x()),
                                                            static_cast<float>(dragPosition_.y()), true});
            markerEdited(dropped);
        }
        update();
    } else if (showMask_) {
        const QPointF at = event->position();
        const QPointF q = widgetToImage(static_cast<float>(at.x()), static_cast<float>(at.y()));
        if (tool_ == MagicWand) {
            wandClick(static_cast<int32_t>(q.x()), static_cast<int32_t>(q.y()),
                      event->modifiers() & Qt::ControlModifier);
            return;
        }
        const QPointF p = clampedToPhoto(q, imageWidth_, imageHeight_);
        if (interaction_ == DraggingRectangle) {
            selectionRect_[2] = static_cast<float>(p.x());
            selectionRect_[3] = static_cast<float>(p.y());
            const float x0 = selectionRect_[0], y0 = selectionRect_[1], x1 = selectionRect_[2],
                        y1 = selectionRect_[3];
            PolygonSet rect;
            // Squaring makes the test independent of the drag direction. Both sides must exceed 4
            // photo pixels: 4 gives 16 and is refused, 5 gives 25 and passes. A smaller rectangle
            // stays empty, so a plain click clears the selection.
            if ((x1 - x0) * (x1 - x0) > 16 && (y1 - y0) * (y1 - y0) > 16)
                rect = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
            if (event->modifiers() & Qt::ControlModifier)
                combine(selection_, rect, selection_, static_cast<int>(PolygonCombine::Union));
            else
                selection_ = std::move(rect);
            interaction_ = Idle;
            update();
        } else if (interaction_ == DrawingScissors) {
            // interaction_ stays at DrawingScissors afterwards, until the outline is closed or
            // Escape is pressed.
            scissorsClick(p, event->modifiers() & Qt::ControlModifier);
            update();
        } else if (interaction_ == Painting) {
            interaction_ = Idle;
        }
    }
    // The selection may have become empty or filled, which decides whether the selection actions
    // are enabled.
    updateActions();
}

// Ends the current gesture and drops the selection. A scissors outline with at least three fixed
// vertices is not lost but closed and made the selection; the live segment is left out, since it
// was not confirmed by a click.
void PhotoView::escape() {
    selection_.clear();
    if (interaction_ == DrawingScissors && scissorsPath_.size() >= 3)
        selection_.push_back(Polygon(scissorsPath_.begin(), scissorsPath_.end()));
    scissorsPath_.clear();
    liveSegment_.clear();
    interaction_ = Idle;
    update();
    updateActions();
}

void PhotoView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        escape();
        return;
    }
    // Ctrl switches to edge following at once, without waiting for the mouse to move.
    // keyReleaseEvent switches back in the same way.
    if (event->key() == Qt::Key_Control && interaction_ == DrawingScissors && photo()) {
        updateLiveSegment(cursorImagePoint(), true);
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PhotoView::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Control && interaction_ == DrawingScissors && photo()) {
        updateLiveSegment(cursorImagePoint(), false);
        update();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void PhotoView::contextMenuEvent(QContextMenuEvent* event) {
    QWidget::contextMenuEvent(event);
    if (!camera())
        return;
    // The hover and the gesture are cleared before the menu opens, because the menu takes over the
    // mouse and the matching release may not arrive here. The menu entries use contextMarker_ and
    // contextPoint_ instead, which buildContextMenu sets.
    const std::unique_ptr<QMenu> menu = buildContextMenu(event->pos());
    hoveredMarker_.reset();
    interaction_ = Idle;
    menu->exec(event->globalPos());
}

// Fills one of two menus: marker entries for the move tool with markers shown, mask and selection
// entries otherwise. It also records the clicked point and marker for the slots, so it has to run
// before any context action is triggered.
std::unique_ptr<QMenu> PhotoView::buildContextMenu(const QPoint& at) {
    auto menu = std::make_unique<QMenu>(this);
    const auto shown = camera();
    contextPoint_ = widgetToImage(static_cast<float>(at.x()), static_cast<float>(at.y()));
    const std::shared_ptr<Marker> m = markerAt(at.x(), at.y());
    contextMarker_ = m;
    Actions& actions = Actions::instance();
    if (shown && tool_ == Navigation && showMarkers_) {
        if (m) {
            if (m->hasProjection(*shown)) {
                menu->addAction(actRemoveMarker_);
                // Offers only the change that makes sense, so pinning and unpinning never appear
                // together.
                menu->addAction(m->projection(*shown).pinned ? actUnpinMarker_ : actPinMarker_);
            } else {
                menu->addAction(actPlaceMarker_);
            }
            menu->addAction(actRenameMarker_);
        } else {
            const double x = contextPoint_.x(), y = contextPoint_.y();
            // A point beside the photo keeps the entries visible but disabled, since a marker
            // cannot be placed there.
            const bool inside = x >= 0 && x <= imageWidth_ && y >= 0 && y <= imageHeight_;
            menu->addAction(actCreateMarker_);
            actCreateMarker_->setEnabled(inside);
            QMenu* place = menu->addMenu(tr("Place marker"));
            const auto owner = frame();
            const auto markers = owner ? owner->markers() : std::vector<std::shared_ptr<Marker>>();
            for (const auto& marker : markers) {
                if (!marker)
                    continue;
                QAction* item = place->addAction(QString::fromStdString(marker->label()));
                // The key travels with the item instead of a pointer, and onContextPlaceMarker
                // looks the marker up again when the item is chosen. Markers already placed on
                // this photo are listed but disabled.
                item->setData(static_cast<uint>(marker->key()));
                item->setEnabled(!marker->hasProjection(*shown));
                connect(item, &QAction::triggered, this, &PhotoView::onContextPlaceMarker);
            }
            place->setEnabled(inside && !markers.empty());
        }
        menu->addSeparator();
        // Off when no marker is placed on the photo: there is nothing to clear.
        bool placed = false;
        if (const auto owner = frame())
            for (const auto& marker : owner->markers())
                placed = placed || (marker && marker->hasProjection(*shown));
        actClearMarkers_->setEnabled(placed);
        menu->addAction(actClearMarkers_);
    } else {
        // These actions belong to the application. QMenu does not take ownership of actions added
        // this way, so they outlive the temporary menu.
        for (QAction* action : {actions.actPhotoSelectionAdd, actions.actPhotoSelectionSubtract,
                                actions.actPhotoSelectionInvert})
            if (action)
                menu->addAction(action);
        menu->addSeparator();
        for (QAction* action :
             {actions.actPhotoToolMove, actions.actPhotoToolSelectRect, actions.actPhotoToolScissors,
              actions.actPhotoToolPaint, actions.actPhotoToolWand})
            if (action)
                menu->addAction(action);
        menu->addSeparator();
        for (QAction* action : {actions.actPhotoInvertMask, actions.actPhotoResetMask})
            if (action)
                menu->addAction(action);
    }
    return menu;
}

// Qt sends this event when a translation is installed or removed while the program runs.
void PhotoView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

#include "moc_photo_view.cpp"
