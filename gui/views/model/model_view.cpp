/*
 * Draws the active workspace in 3D and keeps the display actions in step with what is drawn. Slots
 * for actions and scene signals change members or mark drawers stale and ask for a repaint;
 * render() then reads the document afresh and reuses the drawers that still fit. The display asked
 * for is stored apart from the one possible: displayCategory() and effectiveModelMode() work out
 * the fallback at each use, so the request survives while its product is missing. The shared
 * actions are touched after attachActions() and only while this view counts as the current one.
 */
#include "gui/views/model/model_view.h"

#include <cmath>
#include <exception>
#include <iostream>

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QLocale>
#include <QResizeEvent>
#include <QSettings>
#include <QString>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"

namespace model_view_detail {

// A chunk is placed when its transform has rotation, translation and scale.
bool isPlaced(const Chunk& chunk) {
    const ChunkTransform& t = chunk.frameBase()->transform();
    return t.rotationSet && t.translationSet && t.scaleSet;
}

matrix4d chunkMatrix(const Chunk& chunk) {
    return chunk.frameBase()->transform().matrix();
}

bool hasTexture(const MeshModel& model) {
    // A page alone is not enough: without texture faces there are no coordinates to draw it with.
    return model.textureCount() > 0 && !model.texMesh().texFaces.empty();
}

// A settings value of 0 / non-zero, also when stored as "true" or "false".
bool settingsFlag(const QVariant& value) {
    // "2" reads as the number 2 and gives true. "true" is no number, so toBool() decides; a
    // missing value gives false.
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? number != 0 : value.toBool();
}

// An unsigned colour stored as decimal text (or a number); the default for anything else.
unsigned settingsColour(const QVariant& value, unsigned fallback) {
    // The decimal text "8421504" gives 0x808080, while "#808080" is not a number and gives the
    // fallback.
    bool ok = false;
    const unsigned colour = value.toString().trimmed().toUInt(&ok);
    return ok ? colour : fallback;
}

// The camera's position in world coordinates: its centre through the chunk transform when
// aligned, else its reference position when it has a reference location.
bool cameraPosition(const Chunk& chunk, const std::shared_ptr<CameraBase>& camera, vector3d& position) {
    // The alignment wins when a camera has both. On false, position is left as it was and must not
    // be used.
    if (camera->aligned()) {
        position = transformPointProjective(chunkMatrix(chunk), camera->center());
        return true;
    }
    if (camera->reference.locationSet) {
        position = chunk.frameBase()->cameraReferencePosition(camera);
        return true;
    }
    return false;
}

// Whether two viewpoints show the same: pose, magnification, field of view and size.
bool sameView(const Viewpoint& a, const Viewpoint& b) {
    // Compared exactly, without tolerance: a fitted viewpoint is kept as a copy, so the smallest
    // navigation step already makes the two differ.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (a.rot(r, c) != b.rot(r, c))
                return false;
    return a.coo == b.coo && a.mag == b.mag && a.fov == b.fov && a.width == b.width && a.height == b.height;
}

matrix3d transposed(const matrix3d& m) {
    return transposeMatrix3x3(m);
}

matrix3d identity3() {
    matrix3d m;
    identityMatrix3x3(m);
    return m;
}

// Groups digits by the default locale: 1234567 becomes "1,234,567" in US English.
QString localeCount(uint64_t n) {
    return QLocale().toString(qulonglong(n));
}

const Color kInfoColour{0, 0, 255, 255};

}  // namespace model_view_detail

using namespace model_view_detail;

ModelView::ModelView(Scene& scene, QWidget* parent, int stereoMode)
    : ModelWidgetGL(parent, stereoMode), scene_(scene) {
    // Closing the view destroys it, so an owner that holds it by smart pointer has to turn this
    // off.
    setAttribute(Qt::WA_DeleteOnClose, true);
    // Move events then arrive without a pressed button too, which hover highlights depend on.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);

    QSettings settings;
    backgroundColor_ = settingsColour(settings.value("main/background_color", 0x808080u), 0x808080u);
    useVbo_ = settingsFlag(settings.value("main/enable_vbo", 0));
    stereoBase_ = settings.value("main/stereo_base", 1.0).toDouble();
    setStereoEnabled(settings.value("main/stereo_enable", false).toBool());
    // A user who turned the model off starts on the tie points.
    if (!settings.value("main/show_model", true).toBool())
        viewCategory_ = 0;

    // In degrees; 0 would mean an orthographic view.
    viewpoint_.fov = 30;

    // Loaded before the first icon() call below. The texts stay empty until retranslate(), which
    // touches every one of these actions and therefore runs after all of them are set up.
    Actions::instance().loadIcons();
    centerViewAction = new QAction(Actions::instance().icon("reset_view.png"), QString(), this);
    createMarkerAction = new QAction(Actions::instance().icon("add_marker.png"), QString(), this);
    cameraActions.setupActions(this);
    markerActions.setupActions(this);
    filterActions.setupActions(this);
    retranslate();

    connectContextActions();
    connectScene();
}

ModelView::~ModelView() {
    // Drawers can hold buffers in this widget's OpenGL context, which must be current while they
    // are released.
    makeCurrent();
    pointRenderers_.clear();
    modelRenderers_.clear();
    denseRenderers_.clear();
}

// Runs at construction and again on each language change, so a text set elsewhere would keep the
// old language.
void ModelView::retranslate() {
    centerViewAction->setText(tr("Center View"));
    createMarkerAction->setText(tr("Create Marker"));
    cameraActions.retranslateActions();
    markerActions.retranslateActions();
    filterActions.retranslateActions();
}

void ModelView::connectContextActions() {
    connect(cameraActions.cameraEnable, &QAction::triggered, this, &ModelView::onContextCameraEnable);
    connect(cameraActions.cameraDisable, &QAction::triggered, this, &ModelView::onContextCameraDisable);
    connect(cameraActions.cameraRemove, &QAction::triggered, this, &ModelView::onContextCameraRemove);
    connect(cameraActions.cameraResetAlignment, &QAction::triggered, this, &ModelView::onContextCameraReset);
    connect(filterActions.filterByPoint, &QAction::triggered, this, &ModelView::onContextFilterPoint);
    connect(filterActions.filterBySelection, &QAction::triggered, this, &ModelView::onContextFilterSelection);
    connect(filterActions.filterByPoints, &QAction::triggered, this, &ModelView::onContextFilterPoints);
    connect(filterActions.filterByMarkers, &QAction::triggered, this, &ModelView::onContextFilterMarkers);
    connect(centerViewAction, &QAction::triggered, this, &ModelView::onContextCenterView);
    connect(createMarkerAction, &QAction::triggered, this, &ModelView::onContextCreateMarker);
    // Markers and cameras share one slot for scale bars.
    connect(markerActions.markerCreateScalebar, &QAction::triggered, this,
            &ModelView::onContextCreateScalebar);
    connect(cameraActions.cameraCreateScalebar, &QAction::triggered, this,
            &ModelView::onContextCreateScalebar);
}

void ModelView::connectScene() {
    // Every connection has the view as its receiver or context, so Qt drops them all, the lambdas
    // included, when the view is destroyed.
    Scene* s = &scene_;
    connect(s, &Scene::workspaceLoaded, this, &ModelView::onWorkspaceLoaded);
    connect(s, &Scene::workspaceModified, this, &ModelView::onWorkspaceModified);
    connect(s, &Scene::cameraSelected, this, &ModelView::onCameraStateChanged);
    connect(s, &Scene::cameraEnabled, this, &ModelView::onCameraStateChanged);
    connect(s, &Scene::cameraModified, this, &ModelView::onCameraModified);
    connect(s, &Scene::markerModified, this, &ModelView::onMarkerModified);
    connect(s, &Scene::markerSelected, this, &ModelView::onMarkerStateChanged);
    connect(s, &Scene::scalebarModified, this, [this] { update(); });
    connect(s, &Scene::scalebarSelected, this, [this] { update(); });
    connect(s, &Scene::chunkEnabled, this, &ModelView::onChunkEnabled);
    connect(s, &Scene::chunkModified, this, &ModelView::onChunkModified);
    connect(s, &Scene::frameModified, this, &ModelView::onFrameModified);
    connect(s, &Scene::modelModified, this, &ModelView::onModelModified);
    connect(s, &Scene::modelSelChanged, this, &ModelView::onModelSelChanged);
    connect(s, &Scene::pointCloudModified, this, &ModelView::onPointCloudModified);
    connect(s, &Scene::pointCloudSelChanged, this, &ModelView::onPointCloudSelChanged);
    connect(s, &Scene::denseCloudModified, this, &ModelView::onDenseCloudModified);
    connect(s, &Scene::denseCloudSelChanged, this, &ModelView::onDenseCloudSelChanged);
}

// ---- Accessors ----

void ModelView::setBackgroundColor(unsigned colour) {
    backgroundColor_ = colour;
    update();
}

void ModelView::setUseVbo(bool on) {
    useVbo_ = on;
    update();
}

void ModelView::setStereoBase(double base) {
    stereoBase_ = base;
    update();
}

void ModelView::setViewCategory(int category) {
    // Stores the request without testing whether the frame has such a product, and leaves the
    // actions alone; the onView slots update those as well.
    viewCategory_ = category;
    update();
}

void ModelView::setModelMode(int mode) {
    modelMode_ = mode;
    update();
}

void ModelView::setDenseMode(int mode) {
    denseMode_ = mode;
    update();
}

void ModelView::applyShowModel(bool show) {
    // With false, the fallback now on screen becomes the request: 2 without a model turns into 0,
    // so a model built later does not come up by itself. A model already shown stays, and true
    // changes nothing.
    if (!show)
        viewCategory_ = displayCategory();
}

void ModelView::setViewpoint(const Viewpoint& viewpoint) {
    viewpoint_ = viewpoint;
    update();
}

// ---- What is shown ----

int ModelView::displayCategory() const {
    // The category really drawn: the request, or 0 when the active frame is missing or lacks the
    // product. The member is not changed, so the request takes effect again once the product
    // exists.
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return 0;
    if (viewCategory_ == 1 && !frame->denseCloud())
        return 0;
    if (viewCategory_ == 2 && !frame->model())
        return 0;
    return viewCategory_;
}

int ModelView::effectiveModelMode(const MeshModel* model) const {
    // The order of the two tests matters, as one fallback can lead to the next: textured (5)
    // without a texture becomes 1, and without vertex colours that becomes 2. Without a model the
    // request comes back unchanged.
    int mode = modelMode_;
    if (!model)
        return mode;
    if (mode == 5 && !hasTexture(*model))
        mode = 1;
    if (mode == 1 && !model->hasColours())
        mode = 2;
    return mode;
}

std::set<int32_t> ModelView::visibleChunkKeys() const {
    std::set<int32_t> keys;
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    const std::shared_ptr<Chunk> active = workspace ? workspace->activeChunk() : nullptr;
    if (!active)
        return keys;
    // The active chunk is in even when it is disabled or not placed. The others join only if it is
    // placed too, since chunks without a full transform share no common coordinates. The set
    // absorbs the active chunk's second insertion.
    keys.insert(active->key());
    if (showChunks_ && isPlaced(*active))
        for (const std::shared_ptr<Chunk>& chunk : workspace->chunks())
            if (chunk && chunk->isEnabled() && isPlaced(*chunk))
                keys.insert(chunk->key());
    return keys;
}

// ---- Drawer caches ----

void ModelView::syncRenderers(Renderer& renderer, const std::vector<std::shared_ptr<Chunk>>& chunks,
                              int category) {
    // The new lists are built beside the old ones. A drawer is taken over when both its object and
    // its renderer match, which keeps what it has built from frame to frame; otherwise a new one
    // is made.
    std::vector<std::shared_ptr<PointRenderer>> points;
    std::vector<std::shared_ptr<ModelRenderer>> models;
    std::vector<std::shared_ptr<DenseRenderer>> dense;
    auto pointDrawer = [&](const std::shared_ptr<PointCloud>& cloud) {
        for (const std::shared_ptr<PointRenderer>& d : pointRenderers_)
            if (d->pointCloud() == cloud && d->renderer() == &renderer)
                return d;
        return std::make_shared<PointRenderer>(&renderer, cloud);
    };
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
        if (!frame)
            continue;
        // In a dense view, a chunk without a dense cloud falls through to its tie points below. In
        // a mesh view, a chunk without a model draws nothing.
        if (category == 1) {
            if (const std::shared_ptr<DenseCloud> cloud = frame->denseCloud()) {
                std::shared_ptr<DenseRenderer> drawer;
                for (const std::shared_ptr<DenseRenderer>& d : denseRenderers_)
                    if (d->denseCloud() == cloud && d->renderer() == &renderer)
                        drawer = d;
                if (!drawer)
                    drawer = std::make_shared<DenseRenderer>(&renderer, cloud);
                // Any other mode leaves the drawer's colour mode as it was.
                if (denseMode_ == 0 || denseMode_ == 1)
                    drawer->colorMode = denseMode_;
                drawer->useVertexColors = true;
                drawer->lighting = true;
                dense.push_back(drawer);
                continue;
            }
        }
        if (category == 0 || category == 1) {
            if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud())
                points.push_back(pointDrawer(cloud));
            continue;
        }
        const std::shared_ptr<MeshModel> model = frame->model();
        if (!model)
            continue;
        std::shared_ptr<ModelRenderer> drawer;
        for (const std::shared_ptr<ModelRenderer>& d : modelRenderers_)
            if (d->model() == model && d->renderer() == &renderer)
                drawer = d;
        if (!drawer)
            drawer = std::make_shared<ModelRenderer>(&renderer, model);
        // Colour source 0 texture, 1 vertex colours, 2 the model's colour; the drawer's mode 0
        // is textured, 1 smooth shaded, 2 flat.
        struct Setup {
            int mode;
            bool vertexColours;
            bool wireframe;
        };
        Setup setup{2, true, false};
        // Worked out for each model by itself, so two chunks can differ: with 5 requested, one may
        // be drawn textured and another, without texture or colours, flat in its own colour. Mode
        // 3, smooth without vertex colours, can come in through setModelMode().
        switch (effectiveModelMode(model.get())) {
            case 5:
                setup = {0, false, false};
                break;
            case 1:
                setup = {1, true, false};
                break;
            case 2:
                setup = {2, false, false};
                break;
            case 4:
                setup = {2, true, true};
                break;
            case 3:
                setup = {1, false, false};
                break;
            default:
                setup = {2, true, false};
                break;
        }
        drawer->mode = setup.mode;
        drawer->useVertexColors = setup.vertexColours;
        drawer->wireframe = setup.wireframe;
        models.push_back(drawer);
    }
    // After the swap the locals hold the old lists, so drawers not taken over are freed on return,
    // while render() still has the context.
    pointRenderers_.swap(points);
    modelRenderers_.swap(models);
    denseRenderers_.swap(dense);
}

// ---- Painting ----

void ModelView::render(Renderer& renderer, int eye) {
    // Without a workspace nothing is done at all, not even clearing.
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace)
        return;
    const std::set<int32_t> visible = visibleChunkKeys();
    // The drawers are brought in line with the document before anything is drawn, on every call.
    // The display slots can thus simply change a member and ask for a repaint.
    syncRenderers(renderer, workspace->chunksByKeys(visible), displayCategory());
    const matrix3d F = worldFrame();
    const QPoint local = mapFromGlobal(QCursor::pos());
    // Qt counts y from the top, the renderer's window points from the bottom: in a view 800 high,
    // 200 pixels below the top edge is y = 600.
    const WindowPoint cursor{double(local.x()), double(height() - local.y())};

    // Set before applyView(), and before the overlays, which project points through it and take
    // their sizes from it.
    renderer.view = viewProjection(eye);
    renderer.clear(backgroundColor_);
    renderer.applyView();
    renderer.setUseVertexBuffers(useVbo_);
    renderer.deleteReleasedResources();

    auto drawAll = [](const auto& drawers) {
        for (const auto& drawer : drawers) {
            // Caught for each drawer, so one that fails is reported while the rest of the frame
            // still appears.
            try {
                drawer->render();
            } catch (const std::exception& e) {
                std::cout << e.what() << std::endl;
            }
        }
    };
    drawAll(pointRenderers_);
    drawAll(modelRenderers_);
    drawAll(denseRenderers_);

    drawChunkOverlays(renderer, workspace, visible);
    if (showInfo_)
        drawInfo(renderer, F);

    const int vw = renderer.view.width, vh = renderer.view.height;
    // The trackball sits in the middle of the view and scales with its height: 120 for a height of
    // 800.
    if (tool == 0 && showTrackball_)
        renderer.drawRotationGizmo({vw / 2.0, vh / 2.0}, 0.15 * vh, transposed(F), highlightedAxis);
    // In drag state 4 the shape being drawn follows the cursor. The circle is centred on the start
    // of the drag: from 100, 100 to 130, 140 its radius is 50. The polygon uses its collected
    // points instead of the cursor.
    if (dragState == 4) {
        if (tool == 1)
            renderer.drawSelectionRectangle(dragStart, cursor);
        else if (tool == 2)
            renderer.drawSelectionCircle(dragStart,
                                         std::hypot(cursor.x - dragStart.x, cursor.y - dragStart.y));
        else if (tool == 3)
            renderer.drawSelectionPolygon(selectionPolygon);
    }
}

void ModelView::drawChunkOverlays(Renderer& renderer, const std::shared_ptr<Workspace>& workspace,
                                  const std::set<int32_t>& visible) {
    const std::shared_ptr<Chunk> active = workspace->activeChunk();
    // An active chunk that is aligned but not placed has coordinates of its own, so other chunks'
    // overlays would not fit beside it.
    const bool activeOpen = active && (isPlaced(*active) || active->alignedCameraKeys().empty());
    const int vw = renderer.view.width, vh = renderer.view.height;
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunks()) {
        if (!chunk)
            continue;
        // Wider than the rule for the products: with chunks shown, an enabled chunk without any
        // aligned camera also gets its overlays, since its cameras can still stand at their
        // reference positions. One that is aligned but not placed stays out unless it is the
        // active one.
        if (!visible.count(chunk->key()) && !(showChunks_ && chunk->isEnabled() && activeOpen &&
                                              (isPlaced(*chunk) || chunk->alignedCameraKeys().empty())))
            continue;
        const std::shared_ptr<Frame> frame = chunk->frame();
        if (frame && showCameras_) {
            const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
            // Two passes, as the choice about labels needs the total first. The count is per
            // chunk: 99 cameras in view keep their labels, while with 100 the whole chunk loses
            // them.
            std::vector<char> placed(cameras.size()), seen(cameras.size());
            size_t visibleCount = 0;
            for (size_t i = 0; i < cameras.size(); ++i) {
                vector3d p;
                placed[i] = cameraPosition(*chunk, cameras[i]->base(), p);
                seen[i] = placed[i] && renderer.view.isVisible(p);
                visibleCount += seen[i] ? 1 : 0;
            }
            // Labels of a crowded view would hide the scene.
            const bool crowded = visibleCount >= 100;
            for (size_t i = 0; i < cameras.size(); ++i) {
                if (crowded)
                    renderer.drawCamera(cameras[i], false);
                else if (placed[i])
                    renderer.drawCamera(cameras[i], seen[i] != 0);
            }
        }
        if (frame && showMarkers_) {
            // Hovering counts for the rectangle, circle and polygon tools, and in the active chunk
            // alone.
            const bool hoverable = tool >= 1 && tool <= 3 && chunk == active;
            for (const std::shared_ptr<Marker>& marker : frame->markers())
                renderer.drawMarker(marker,
                                    marker->base()->selected() || (hoverable && marker == hoveredMarker));
        }
        if (frame) {
            for (const std::shared_ptr<Scalebar>& scalebar : frame->scalebars()) {
                const std::shared_ptr<ScalebarBase>& base = scalebar->base();
                const bool markerEnd = base->marker0() || base->marker1();
                const bool cameraEnd = base->camera0() || base->camera1();
                // One end of a hidden kind is enough to hide the bar, which would otherwise hang
                // on an object not drawn.
                if ((markerEnd && !showMarkers_) || (cameraEnd && !showCameras_))
                    continue;
                renderer.drawScalebar(scalebar, base->selected());
            }
        }
        // The tools work on the active chunk, so any other shows at most its plain region and
        // skips the handles below.
        if (chunk != active) {
            if (showRegion_)
                renderer.drawRegion(chunk, false, false, -1);
            continue;
        }
        const matrix4d M = chunkMatrix(*chunk);
        // The gizmos need directions only; the chunk's scale would distort them.
        const matrix3d R = rotationWithoutScale(M);
        // Tool 4 shows the region with its corners to grab, tool 5 the region with a rotation
        // gizmo, and both do so even when the region is switched off. Tool 6 puts a gizmo for the
        // whole object in the middle of the view.
        if (tool == 4) {
            renderer.drawRegion(chunk, true, true, hoveredRegionCorner);
        } else if (tool == 5) {
            renderer.drawRegion(chunk, true, false, -1);
            const Region& region = chunk->frameBase()->region();
            // The region is stored in chunk coordinates: its centre goes through the chunk matrix
            // to the world, then to the window, where the gizmo is placed.
            const vector3d c = renderer.view.project(transformPointProjective(M, region.center));
            renderer.drawRotationGizmo({c.x, c.y}, 0.1 * vh, multiplyMatrix3x3(R, region.rotation),
                                       highlightedAxis);
        } else if (tool == 6) {
            renderer.drawRotationGizmo({vw / 2.0, vh / 2.0}, 0.1 * vh, R, highlightedAxis);
        } else if (showRegion_) {
            renderer.drawRegion(chunk, false, false, -1);
        }
    }
}

void ModelView::drawInfo(Renderer& renderer, const matrix3d& frame) {
    const int vw = renderer.view.width, vh = renderer.view.height;
    renderer.drawAxes(frame);
    const QString projection =
        viewpoint_.fov != 0
            ? QStringLiteral("Perspective ") + QString::number(viewpoint_.fov, 'g', 6) + QChar(0x00B0)
            : QStringLiteral("Orthographic");
    renderer.drawText(10, vh - 20, projection.toStdString(), kInfoColour);

    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    if (!chunk)
        return;
    const std::shared_ptr<Frame> active = chunk->frame();
    QString stats;
    // Follows the category really drawn, so after a fallback to tie points the text counts points
    // too.
    switch (displayCategory()) {
        case 0:
            if (chunk->hasPointCloud()) {
                const std::shared_ptr<PointCloud> cloud = active ? active->pointCloud() : nullptr;
                const int64_t n = cloud ? cloud->validPointCount() : 0;
                const int64_t s = cloud ? cloud->selectedPointCount() : 0;
                // A negative count is raised to 0 first, as the unsigned conversion would turn it
                // into an enormous number.
                stats = localeCount(uint64_t(std::max<int64_t>(n, 0))) + " points";
                if (s != 0)
                    stats += ", " + localeCount(uint64_t(s)) + " selected";
                // With several frames the sums over all of them follow: "1,200 points, 30 selected
                // (5,000 points, 80 selected total)". The selected parts are left out when they
                // are 0.
                if (chunk->frameCount() >= 2) {
                    int64_t total = 0, selected = 0;
                    for (const std::shared_ptr<Frame>& f : chunk->frames())
                        if (const std::shared_ptr<PointCloud> c = f ? f->pointCloud() : nullptr) {
                            total += std::max<int64_t>(c->validPointCount(), 0);
                            selected += c->selectedPointCount();
                        }
                    stats += " (" + localeCount(uint64_t(total)) + " points";
                    if (selected != 0)
                        stats += ", " + localeCount(uint64_t(selected)) + " selected";
                    stats += " total)";
                }
            }
            break;
        case 1:
            if (chunk->hasDenseCloud())
                if (const std::shared_ptr<DenseCloud> cloud = active ? active->denseCloud() : nullptr)
                    stats = "points: " + localeCount(cloud->pointCount());
            break;
        default:
            if (chunk->hasModel())
                if (const std::shared_ptr<MeshModel> model = active ? active->model() : nullptr) {
                    // Faces are those shown, while vertices are all the mesh holds, so the two
                    // need not move together.
                    stats = "faces: " + localeCount(model->shownFaceCount()) +
                            " vertices: " + localeCount(model->mesh().vertices.size());
                    if (model->selectedFaceCount() != 0)
                        stats += " selection: " + localeCount(model->selectedFaceCount());
                }
            break;
    }
    if (!stats.isEmpty())
        renderer.drawText(10, 10, stats.toStdString(), kInfoColour);
    // Frames are numbered from 0 inside and from 1 on screen: the first of four reads "Frame 1/4".
    if (chunk->frameCount() > 1)
        renderer.drawText(
            vw - 100, vh - 20,
            "Frame " + std::to_string(chunk->activeFrame() + 1) + "/" + std::to_string(chunk->frameCount()),
            kInfoColour);
}

// ---- Actions ----

void ModelView::attachActions(Actions& actions) {
    // The pointer is kept for later updates, so the actions must outlive their use by this view.
    // Each call adds connections, so earlier ones have to be gone: connected twice, a toggle such
    // as onShowInfo() would undo itself.
    actions_ = &actions;
    const struct {
        QAction* action;
        void (ModelView::*slot)();
    } links[] = {
        {actions.actViewPoints, &ModelView::onViewPoints},
        {actions.actViewDenseColors, &ModelView::onViewDenseColors},
        {actions.actViewDenseClasses, &ModelView::onViewDenseClasses},
        {actions.actViewTextured, &ModelView::onViewTextured},
        {actions.actViewShaded, &ModelView::onViewShaded},
        {actions.actViewSolid, &ModelView::onViewSolid},
        {actions.actViewWireframe, &ModelView::onViewWireframe},
        {actions.actViewStereo, &ModelView::onViewStereo},
        {actions.actShowCameras, &ModelView::onShowCameras},
        {actions.actShowMarkers, &ModelView::onShowMarkers},
        {actions.actShowRegion, &ModelView::onShowRegion},
        {actions.actShowChunks, &ModelView::onShowChunks},
        {actions.actShowInfo, &ModelView::onShowInfo},
        {actions.actShowTrackball, &ModelView::onShowTrackball},
        {actions.actViewPerspOrtho, &ModelView::onViewPerspOrtho},
        {actions.actViewTop, &ModelView::onViewTop},
        {actions.actViewBottom, &ModelView::onViewBottom},
        {actions.actViewLeft, &ModelView::onViewLeft},
        {actions.actViewRight, &ModelView::onViewRight},
        {actions.actViewFront, &ModelView::onViewFront},
        {actions.actViewBack, &ModelView::onViewBack},
        {actions.actViewRotateUp, &ModelView::onViewRotateUp},
        {actions.actViewRotateDown, &ModelView::onViewRotateDown},
        {actions.actViewRotateLeft, &ModelView::onViewRotateLeft},
        {actions.actViewRotateRight, &ModelView::onViewRotateRight},
        {actions.actResetView, &ModelView::onResetView},
        {actions.actToolMove, &ModelView::onToolMove},
        {actions.actToolSelectRect, &ModelView::onToolSelectRect},
        {actions.actToolSelectCircle, &ModelView::onToolSelectCircle},
        {actions.actToolSelectRegion, &ModelView::onToolSelectRegion},
        {actions.actEditUndo, &ModelView::onEditUndo},
        {actions.actEditRedo, &ModelView::onEditRedo},
        {actions.actEditCrop, &ModelView::onEditCrop},
        {actions.actEditDelete, &ModelView::onEditDelete},
        {actions.actSelectionGrow, &ModelView::onSelectionGrow},
        {actions.actSelectionShrink, &ModelView::onSelectionShrink},
        {actions.actSelectionInvert, &ModelView::onSelectionInvert},
        {actions.actSelectionGradual, &ModelView::onSelectionGradual},
        {actions.actToolVolumeMove, &ModelView::onToolVolumeMove},
        {actions.actToolVolumeRotate, &ModelView::onToolVolumeRotate},
        {actions.actToolObjectRotate, &ModelView::onToolObjectRotate},
    };
    // An action that is null is left out, so a program can come without some of them.
    for (const auto& link : links)
        if (link.action)
            connect(link.action, &QAction::triggered, this, link.slot);
    updateActions();
}

void ModelView::updateActions() {
    // The actions are shared between views, so one that is not current must not overwrite their
    // states. Without an isCurrentView_ callback the view counts as current.
    if (!actions_ || (isCurrentView_ && !isCurrentView_()))
        return;
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    // Leaves a tool that lost its ground and returns to navigation: tools 1 to 5 need an active
    // chunk, and tool 6 needs one that is not placed yet. This comes before the two updates, which
    // show the tool.
    if ((!chunk && tool >= 1 && tool <= 5) || (tool == 6 && (!chunk || isPlaced(*chunk))))
        tool = 0;
    updateDisplayActions(*actions_);
    updateToolActions(*actions_);
}

void ModelView::updateDisplayActions(Actions& a) {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
    const bool dense = frame && frame->denseCloud();
    // The check marks follow what is drawn and not what was requested: a textured request on a
    // model without texture but with colours ticks "shaded".
    const int shown = displayCategory();
    const int mode = effectiveModelMode(model.get());
    auto set = [](QAction* action, bool enabled, bool checked) {
        if (!action)
            return;
        action->setEnabled(enabled);
        if (action->isCheckable())
            action->setChecked(checked);
    };
    set(a.actViewPoints, true, shown == 0);
    set(a.actViewDenseColors, dense, shown == 1 && denseMode_ == 0);
    set(a.actViewDenseClasses, dense, shown == 1 && denseMode_ == 1);
    set(a.actViewTextured, model && hasTexture(*model), shown == 2 && mode == 5);
    set(a.actViewShaded, model && model->hasColours(), shown == 2 && mode == 1);
    set(a.actViewSolid, bool(model), shown == 2 && mode == 2);
    set(a.actViewWireframe, bool(model), shown == 2 && mode == 4);
    set(a.actViewStereo, true, stereoEnabled());
    for (QAction* action : {a.actViewPerspOrtho, a.actViewTop, a.actViewBottom, a.actViewLeft, a.actViewRight,
                            a.actViewFront, a.actViewBack, a.actViewRotateUp, a.actViewRotateDown,
                            a.actViewRotateLeft, a.actViewRotateRight, a.actResetView})
        set(action, true, false);
    // With a single chunk there is nothing more to show, so the action is disabled and unticked
    // while showChunks_ keeps its value.
    const bool chunks = chunk && workspace && workspace->chunkCount() > 1;
    set(a.actShowChunks, chunks, chunks && showChunks_);
    set(a.actShowCameras, true, showCameras_);
    set(a.actShowMarkers, true, showMarkers_);
    set(a.actShowRegion, true, showRegion_);
    set(a.actShowInfo, true, showInfo_);
    set(a.actShowTrackball, true, showTrackball_);
    // The selection and transform tools come with their own states; navigation is always there.
    set(a.actToolMove, true, tool == 0);
}

// ---- Display and overlay slots ----

void ModelView::onViewPoints() {
    viewCategory_ = 0;
    update();
    // Needed even when nothing changed: Qt flips a checkable action on each click, so a click on
    // the mode already shown would leave it unticked.
    updateActions();
}

void ModelView::onViewDenseColors() {
    viewCategory_ = 1;
    // Reaches the drawers in syncRenderers() at the next paint.
    denseMode_ = 0;
    update();
    updateActions();
}

void ModelView::onViewDenseClasses() {
    viewCategory_ = 1;
    denseMode_ = 1;
    update();
    updateActions();
}

void ModelView::onViewTextured() {
    viewCategory_ = 2;
    // Kept as a request even when the model has no texture; the fallback is found while drawing.
    modelMode_ = 5;
    update();
    updateActions();
}

void ModelView::onViewShaded() {
    viewCategory_ = 2;
    modelMode_ = 1;
    update();
    updateActions();
}

void ModelView::onViewSolid() {
    viewCategory_ = 2;
    modelMode_ = 2;
    update();
    updateActions();
}

void ModelView::onViewWireframe() {
    viewCategory_ = 2;
    modelMode_ = 4;
    update();
    updateActions();
}

void ModelView::onViewStereo() {
    setStereoEnabled(!stereoEnabled());
    update();
    updateActions();
}

void ModelView::onShowCameras() {
    // The member decides, not the action's own tick, which updateActions() then sets to match.
    showCameras_ = !showCameras_;
    update();
    updateActions();
}

void ModelView::onShowMarkers() {
    showMarkers_ = !showMarkers_;
    update();
    updateActions();
}

void ModelView::onShowRegion() {
    showRegion_ = !showRegion_;
    update();
    updateActions();
}

void ModelView::onShowChunks() {
    showChunks_ = !showChunks_;
    updateActions();
    update();
}

void ModelView::onShowInfo() {
    showInfo_ = !showInfo_;
    update();
    updateActions();
}

void ModelView::onShowTrackball() {
    showTrackball_ = !showTrackball_;
    update();
    updateActions();
}

// ---- Document slots ----

namespace model_view_detail {

// Clears flags of the drawers whose object is the given one (every drawer for null).
template <class Drawer, class Object, class Get, class Clear>
void invalidateMatching(const std::vector<std::shared_ptr<Drawer>>& drawers, const Object* object, Get get,
                        Clear clear) {
    // Goes through the whole list, so each drawer holding the object is cleared. The object's
    // address is compared and never followed.
    for (const std::shared_ptr<Drawer>& drawer : drawers)
        if (!object || get(*drawer).get() == object)
            clear(*drawer);
}

}  // namespace model_view_detail

void ModelView::onWorkspaceLoaded(Workspace*) {
    // The old viewpoint belongs to another scene, so the new one is brought into view before the
    // repaint.
    resetView();
    update();
    updateActions();
}

void ModelView::onWorkspaceModified(Workspace*, int mask) {
    // Bit 1 resets the viewpoint and repaints, bit 2 alone repaints and keeps it, and other bits
    // are ignored: a mask of 4 does nothing.
    if (mask & 1)
        resetView();
    if (mask & 3) {
        update();
        updateActions();
    }
}

void ModelView::onCameraStateChanged(CameraBase*) {
    update();
}

void ModelView::onCameraModified(CameraBase*, int mask) {
    // Either of the two lowest bits repaints; a change that carries neither has no effect on this
    // view.
    if (mask & 3)
        update();
}

void ModelView::onMarkerModified(MarkerBase*) {
    update();
}

void ModelView::onMarkerStateChanged(MarkerBase*) {
    update();
}

void ModelView::onChunkEnabled(Chunk*) {
    update();
}

void ModelView::onChunkModified(Chunk*, int mask) {
    // While ownTransformChanges_ is above 0, a transform change uses one up and keeps the
    // viewpoint; at 0 it resets the view. With a counter of 2, three changes in a row reset once,
    // at the third.
    if ((mask & Chunk::TransformChanged) && ownTransformChanges_ > 0)
        --ownTransformChanges_;
    else if (mask & Chunk::TransformChanged)
        resetView();
    updateActions();
    update();
}

void ModelView::onFrameModified(Frame*, int mask) {
    // A step that replaces a product shows its result whole.
    if (mask & (Frame::PointCloudChanged | Frame::DenseCloudChanged | Frame::ModelChanged))
        resetView();
    // The product may have come or gone, which changes both the fallback and which actions are
    // enabled.
    updateActions();
    update();
}

void ModelView::onModelModified(MeshModel* model, int mask) {
    if (!(mask & 3))
        return;
    // The drawer itself stays in the list and keeps its place; its data is marked stale. Missing
    // this call would leave the old mesh on screen, as syncRenderers() compares object pointers
    // and not contents.
    invalidateMatching(
        modelRenderers_, model, [](const ModelRenderer& d) { return d.model(); },
        [](ModelRenderer& d) { d.invalidate(); });
    update();
    updateActions();
}

void ModelView::onModelSelChanged(MeshModel* model) {
    // Marks the selection alone, so a click on a large mesh need not cost a rebuild of its
    // geometry.
    invalidateMatching(
        modelRenderers_, model, [](const ModelRenderer& d) { return d.model(); },
        [](ModelRenderer& d) { d.invalidateSelection(); });
    update();
    updateActions();
}

void ModelView::onPointCloudModified(PointCloud* cloud) {
    // A cloud changed in place is the same object to syncRenderers(), so its drawer has to be
    // told.
    invalidateMatching(
        pointRenderers_, cloud, [](const PointRenderer& d) { return d.pointCloud(); },
        [](PointRenderer& d) { d.invalidate(); });
    update();
    updateActions();
}

void ModelView::onPointCloudSelChanged(PointCloud* cloud) {
    // Geometry is left standing here as well; the drawer reads the selection again.
    invalidateMatching(
        pointRenderers_, cloud, [](const PointRenderer& d) { return d.pointCloud(); },
        [](PointRenderer& d) { d.invalidateSelection(); });
    update();
    updateActions();
}

void ModelView::onDenseCloudModified(DenseCloud* cloud) {
    invalidateMatching(
        denseRenderers_, cloud, [](const DenseRenderer& d) { return d.denseCloud(); },
        [](DenseRenderer& d) { d.invalidate(); });
    update();
    updateActions();
}

void ModelView::onDenseCloudSelChanged(DenseCloud* cloud) {
    // As for the other products, a null pointer marks the selection of every dense drawer.
    invalidateMatching(
        denseRenderers_, cloud, [](const DenseRenderer& d) { return d.denseCloud(); },
        [](DenseRenderer& d) { d.invalidateSelection(); });
    update();
    updateActions();
}

// ---- Events ----

void ModelView::keyReleaseEvent(QKeyEvent* event) {
    ModelWidgetGL::keyReleaseEvent(event);
}

void ModelView::resizeEvent(QResizeEvent* event) {
    // The base class paints the resized frame at once, so the viewpoint takes the new size first.
    const bool fitted = hasFit_ && sameView(viewpoint_, fittedViewpoint_);
    // The test above had to come first: sameView() also compares width and height, so after these
    // two lines a fitted view would no longer be recognised.
    viewpoint_.width = event->size().width();
    viewpoint_.height = event->size().height();
    if (fitted) {
        // A view still in its fitted state is fitted again to the new size; one the user has moved
        // keeps its magnification. The copy is renewed so that the next resize recognises the fit
        // too.
        viewpoint_.mag = fittedMag(fittedExtent_);
        fittedViewpoint_ = viewpoint_;
    }
    ModelWidgetGL::resizeEvent(event);
    update();
}

// Overridden as empty, which leaves the event accepted; the default of QWidget would ignore it and
// pass it on to the parent.
void ModelView::contextMenuEvent(QContextMenuEvent*) {}

void ModelView::changeEvent(QEvent* event) {
    // Qt sends this when a translator is installed or removed; the base class still gets every
    // event.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    ModelWidgetGL::changeEvent(event);
}

// Tie points when they are shown, else the mesh when it is; the dialog works on the active frame.
void ModelView::onSelectionGradual() {
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return;
    // Both dialogs are callbacks that may be unset; then, as with a missing product, the action
    // does nothing.
    if (viewCategory_ == 0 && frame->pointCloud() && gradualSelection.points)
        gradualSelection.points(this);
    else if (viewCategory_ == 2 && frame->model() && gradualSelection.components)
        gradualSelection.components(this);
}
