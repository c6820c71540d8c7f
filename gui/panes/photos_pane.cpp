/*
 * Runs the photos pane: an icon list and a details tree over one model and one selection model,
 * with a toolbar, a context menu and camera filters. An action reaches a slot, which takes its
 * cameras from the pane's selected rows, the document's selection or the last context menu, and
 * then changes the chunk or starts a command. Filters compute a set of camera keys, hand it to the
 * model and finish in filtersChanged. Calls to other windows go through the hooks of neighbours(),
 * which may be empty and are tested before use.
 */
#include "gui/panes/photos_pane.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QHeaderView>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "commands/add_photos.h"
#include "commands/command_types.h"
#include "commands/relocate_photos.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/dialogs/information_dialog.h"
#include "gui/panes/camera_commands.h"
#include "gui/panes/item_model_photos.h"
#include "gui/panes/label_column.h"
#include "gui/panes/selection_model_photos.h"
#include "gui/shell/actions.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_ui_services.h"

namespace photos_pane_parts {

// Set by the constructor and cleared by the destructor; it does not own the pane. With two panes
// alive it names the one built last.
PhotosPane* currentPane = nullptr;

// One row per view mode, indexed by the mode's number, so the order of the rows must match the
// modes.
struct ModeRow {
    int iconSide;  // 0: the list's size stays
    bool list;
};
// Large, Medium, Small, Details.
const ModeRow kModes[4] = {{192, true}, {96, true}, {48, true}, {0, false}};

// The context entries that run a kind of the command table on cameras: the rows selected in the
// pane, or the cameras selected in the document (the alignment, which must not read an empty set
// as every camera). Each is enabled when it has cameras and the kind applies to the chunk.
enum CameraSet { PaneSelection, DocumentSelection };
// The entries name members of CameraActions rather than actions, so one static table serves
// whichever pane's cameraActions_ it is applied to.
const struct CameraCommandEntry {
    QAction* CameraActions::*action;
    CommandType type;
    CameraSet cameras;
} kCameraCommands[] = {
    {&CameraActions::cameraAlign, CommandType::AlignCameras, DocumentSelection},
    {&CameraActions::cameraEstimateQuality, CommandType::AnalyzePhotos, PaneSelection},
    {&CameraActions::cameraImportMasks, CommandType::ImportMasks, PaneSelection},
    {&CameraActions::cameraExportMasks, CommandType::ExportMasks, PaneSelection},
    {&CameraActions::cameraInvertMasks, CommandType::InvertMasks, PaneSelection},
    {&CameraActions::cameraExportDepth, CommandType::ExportDepth, PaneSelection},
};

}  // namespace photos_pane_parts

using namespace photos_pane_parts;

namespace photos_pane {

// Built on first use and shared by all callers, who can assign hooks through the returned
// reference. An empty hook disables its menu entry or leaves its slot without effect, while
// mainWindow and execMenu have a fallback.
Neighbours& neighbours() {
    static Neighbours instance = [] {
        Neighbours hooks;
        // The matches dialog has no stand-in: without one its entry is disabled.
        hooks.showCameraInfo = [](UiServices& ui, QWidget* parent, const std::shared_ptr<Camera>& camera) {
            InformationDialog dialog(parent);
            dialog.photoInfo(camera->base());
            execWidgetDialog(ui, dialog);
        };
        return hooks;
    }();
    return instance;
}

namespace {

// Faces are grouped by their order in the mesh: 100 faces make runs 0-31, 32-63, 64-95 and 96-99.
// A ray that misses a run's box skips up to 32 triangle tests.
constexpr std::size_t kFacesPerRun = 32;

// Corner numbers are used as indices into the vertices, so a face with one out of range must be
// left out before its vertices are read. The count is signed so that a negative corner compares
// correctly.
bool validFace(const MeshFace& face, std::int64_t vertexCount) {
    for (const std::int32_t corner : face.vertices)
        if (corner < 0 || corner >= vertexCount)
            return false;
    return true;
}

}  // namespace

// Computes one padded bounding box per run of faces, from the corners of the valid faces alone.
// nearestHit goes through the same runs and repeats the validity test, because a run with some bad
// faces is still kept.
MeshRayCaster::MeshRayCaster(const Mesh& mesh) : mesh_(mesh) {
    const std::vector<MeshVertex>& v = mesh.vertices;
    const auto vertexCount = static_cast<std::int64_t>(v.size());
    runs_.reserve(mesh.faces.size() / kFacesPerRun + 1);
    for (std::size_t begin = 0; begin < mesh.faces.size(); begin += kFacesPerRun) {
        Run run;
        run.begin = begin;
        run.end = std::min(begin + kFacesPerRun, mesh.faces.size());
        const float big = std::numeric_limits<float>::max();
        // Starts inside out, so the first corner read sets both bounds.
        run.min = {big, big, big};
        run.max = {-big, -big, -big};
        bool any = false;
        for (std::size_t f = run.begin; f < run.end; ++f) {
            const MeshFace& face = mesh.faces[f];
            if (!validFace(face, vertexCount))
                continue;
            any = true;
            for (const std::int32_t corner : face.vertices) {
                const float p[3] = {v[corner].x, v[corner].y, v[corner].z};
                for (int axis = 0; axis < 3; ++axis) {
                    run.min[axis] = std::min(run.min[axis], p[axis]);
                    run.max[axis] = std::max(run.max[axis], p[axis]);
                }
            }
        }
        // A run without a single valid face has no box: its bounds are still inside out.
        if (!any)
            continue;
        // Padded well beyond the rounding of the face test, which may accept a hit a few units
        // in the last place outside its triangle.
        float extent = 0, magnitude = 0;
        for (int axis = 0; axis < 3; ++axis) {
            extent = std::max(extent, run.max[axis] - run.min[axis]);
            magnitude = std::max({magnitude, std::fabs(run.min[axis]), std::fabs(run.max[axis])});
        }
        // A run 10 wide with coordinates up to 100 gets 0.001 + 0.001 = 0.002 on each side. The
        // second term covers a small run far from the origin, where float rounding grows with the
        // coordinates; the last keeps the pad above zero when the others are zero.
        const float pad = 1e-4f * extent + 1e-5f * magnitude + 1e-30f;
        for (int axis = 0; axis < 3; ++axis) {
            run.min[axis] -= pad;
            run.max[axis] += pad;
        }
        runs_.push_back(run);
    }
}

// Returns the distance along the ray in lengths of direction, so a unit vector gives true
// distances. When nothing is hit the result is the largest float, which compares as farther than a
// real hit.
float MeshRayCaster::nearestHit(const vector3f& origin, const vector3f& direction) const {
    float nearest = 3.4028234663852886e38f;
    const std::vector<MeshVertex>& v = mesh_.vertices;
    const auto vertexCount = static_cast<std::int64_t>(v.size());
    for (const Run& run : runs_) {
        // Slab test over [0, nearest); an axis the ray runs parallel to keeps or rejects whole.
        float enter = 0, leave = nearest;
        bool misses = false;
        for (int axis = 0; axis < 3 && !misses; ++axis) {
            const float o = origin[axis], d = direction[axis];
            // Dividing by a zero component could give 0/0, which would spoil the comparisons
            // below.
            if (d == 0) {
                misses = o < run.min[axis] || o > run.max[axis];
                continue;
            }
            float t0 = (run.min[axis] - o) / d, t1 = (run.max[axis] - o) / d;
            // With a negative direction component the ray meets the max side first.
            if (t0 > t1)
                std::swap(t0, t1);
            // The ray is inside the box where the three intervals overlap: with x giving 2 to 4
            // and y giving 5 to 6, enter becomes 5 and leave 4, so the box is missed.
            enter = std::max(enter, t0);
            leave = std::min(leave, t1);
            misses = enter > leave;
        }
        if (misses)
            continue;
        for (std::size_t f = run.begin; f < run.end; ++f) {
            const MeshFace& face = mesh_.faces[f];
            if (!validFace(face, vertexCount))
                continue;
            const MeshVertex &a = v[face.vertices[0]], &b = v[face.vertices[1]], &c = v[face.vertices[2]];
            // Of the three results t alone matters here. Hits at or behind the origin are refused
            // by t > 0.
            float t = 0, s = 0, w = 0;
            if (intersectRayTriangle(origin, direction, {a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}, t,
                                     s, w) &&
                t > 0 && t < nearest)
                nearest = t;
        }
    }
    return nearest;
}

// Builds all the boxes for a single ray; for several rays over one mesh keep a MeshRayCaster, as
// camerasSeeingPoint does.
float nearestMeshHit(const Mesh& mesh, const vector3f& origin, const vector3f& direction) {
    return MeshRayCaster(mesh).nearestHit(origin, direction);
}

// A camera counts when it is aligned, has the point in view, and nothing of the mesh stands
// clearly in front of the point. Without a model the last test is dropped. The point is in the
// coordinates of the camera centres.
std::set<std::int32_t> camerasSeeingPoint(const Frame& frame, const vector3d& point) {
    const std::shared_ptr<MeshModel> model = frame.model();
    // Built for the first camera that frames the point.
    std::unique_ptr<MeshRayCaster> caster;
    std::set<std::int32_t> keys;
    for (const std::shared_ptr<Camera>& camera : frame.cameras()) {
        const CameraBase& base = *camera->base();
        if (!base.aligned() || !base.isPointVisible(point))
            continue;
        if (model) {
            if (!caster)
                caster = std::make_unique<MeshRayCaster>(model->mesh());
            const vector3d centre = base.center();
            const vector3d towards = point - centre;
            const double distance = std::sqrt(dot(towards, towards));
            // A camera sitting on the point has no direction to it; the zero vector avoids the
            // division by zero.
            const vector3d unit = distance < 1e-20 ? vector3d() : (1.0 / distance) * towards;
            const float hit = caster->nearestHit({float(centre.x), float(centre.y), float(centre.z)},
                                                 {float(unit.x), float(unit.y), float(unit.z)});
            // A point on the mesh itself is hit at about its own distance, and the 1% margin keeps
            // the camera in that case: at distance 50 a hit below 49.5 hides the point, one at
            // 49.9 does not.
            if (hit < 0.99 * distance)
                continue;
        }
        keys.insert(camera->key());
    }
    return keys;
}

}  // namespace photos_pane

namespace photos_pane_parts {

// The count fills the %n of the text and picks the plural form of the translation.
QString confirmation(const char* text, std::size_t count) {
    return QCoreApplication::translate("Confirmations", text, nullptr, static_cast<int>(count));
}

}  // namespace photos_pane_parts

void ListPhotosDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    const int state = index.data(ItemModelPhotos::PhotoStateRole).toInt();
    if (state == 0)
        return;
    struct Overlay {
        int bit;
        const char* image;
    };
    // The order is the paint order. The overlays share one square, so where several bits are set
    // the later images are painted over the earlier ones.
    static const Overlay overlays[] = {
        {ItemModelPhotos::StateDisabled, "disable.png"},
        {ItemModelPhotos::StateDepthMap, "depth_map.png"},
        {ItemModelPhotos::StateMarkerPinned, "marker_pinned.png"},
        {ItemModelPhotos::StateMarker, "marker.png"},
        {ItemModelPhotos::StateMarkerInactive, "marker_inactive.png"},
    };
    // QRect::right() is the last pixel inside, hence the + 1: for a cell covering 0 to 99 the
    // square covers 82 to 97 and leaves 2 pixels free at the right.
    const QRect square(option.rect.right() - 2 - 16 + 1, option.rect.top() + 2, 16, 16);
    for (const Overlay& overlay : overlays)
        if (state & overlay.bit)
            Actions::instance()
                .icon(QString::fromLatin1(overlay.image))
                .paint(painter, square, Qt::AlignCenter);
}

void ListPhotosDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    // The view's icon size, before the base narrows it to the icon's own.
    const QSize square = option->decorationSize;
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->features & QStyleOptionViewItem::HasDecoration)
        option->decorationSize = square;
}

// The order of the steps matters: the views need both models, the toolbar needs the set-up camera
// and filter actions, connectActions needs the toolbar's actions, and retranslate and
// updateActions touch the actions made before them.
PhotosPane::PhotosPane(Scene* scene, QWidget* parent, Qt::WindowFlags flags, bool startThumbnailLoader)
    : QDockWidget(parent, flags), scene_(scene) {
    currentPane = this;
    Actions::instance().loadIcons();

    auto* layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    model_ = new ItemModelPhotos(scene, this, startThumbnailLoader);
    selectionModel_ = new SelectionModelPhotos(model_, scene, this);
    toolbar_ = new QToolBar(QStringLiteral("Actions"));
    setupViews();
    layout->addWidget(toolbar_);
    layout->addWidget(listPhotos_);
    layout->addWidget(treePhotos_);
    auto* body = new QWidget;
    body->setLayout(layout);
    setWidget(body);

    cameraActions_.setupActions(this);
    filterActions_.setupActions(this);
    // -1: a new chunk, a new group; the context menu's entries carry their own data.
    cameraActions_.cameraNewChunk->setData(-1);
    cameraActions_.cameraNewGroup->setData(-1);
    setupToolBar();
    // Called after setupToolBar, which makes the icons and the actChange_ that it uses.
    applyViewMode(ViewMedium);
    viewMode_ = ViewMedium;
    connectActions(scene);
    retranslate();
    updateActions();
}

PhotosPane::~PhotosPane() {
    // The views go before the models they show.
    delete listPhotos_;
    delete treePhotos_;
    delete selectionModel_;
    delete model_;
    // If another pane has been built since, that one stays current.
    if (currentPane == this)
        currentPane = nullptr;
}

PhotosPane* PhotosPane::instance() {
    return currentPane;
}

// Both views show the same model through the same selection model, so a switch between list and
// details keeps the selection, the filter and the order.
void PhotosPane::setupViews() {
    listPhotos_ = new QListView;
    listPhotos_->setObjectName(QStringLiteral("panePhotos_listPhotos"));
    listPhotos_->setModel(model_);
    // Must follow setModel, which gives the view a selection model of its own. The same holds for
    // the tree.
    listPhotos_->setSelectionModel(selectionModel_);
    listPhotos_->setContextMenuPolicy(Qt::CustomContextMenu);
    listPhotos_->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    listPhotos_->setViewMode(QListView::IconMode);
    listPhotos_->setResizeMode(QListView::Adjust);
    listPhotos_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listPhotos_->setSpacing(10);
    listPhotos_->setItemDelegate(new ListPhotosDelegate(listPhotos_));
    listPhotos_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    // Drops only: files dropped become photos through the model; nothing is dragged out.
    listPhotos_->setDragDropMode(QAbstractItemView::DropOnly);
    listPhotos_->setAcceptDrops(true);
    listPhotos_->setDragEnabled(false);
    // A static list switches its viewport's drops off; the viewport is what files land on.
    listPhotos_->setMovement(QListView::Static);
    listPhotos_->viewport()->setAcceptDrops(true);

    treePhotos_ = new QTreeView;
    treePhotos_->setObjectName(QStringLiteral("panePhotos_treePhotos"));
    treePhotos_->setModel(model_);
    treePhotos_->setSelectionModel(selectionModel_);
    treePhotos_->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    treePhotos_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treePhotos_->setSelectionBehavior(QAbstractItemView::SelectRows);
    treePhotos_->setSortingEnabled(true);
    // Sorting goes through the shared model, so the column chosen in the tree orders the list too.
    treePhotos_->sortByColumn(0, Qt::AscendingOrder);
    treePhotos_->setContextMenuPolicy(Qt::CustomContextMenu);
    treePhotos_->setRootIsDecorated(false);
    treePhotos_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    treePhotos_->setDragDropMode(QAbstractItemView::DropOnly);
    treePhotos_->setAcceptDrops(true);
    treePhotos_->setDragEnabled(false);
    // Placed after setModel, because the helper attaches to the model the view has at that moment.
    keepColumnWideEnough(treePhotos_, 0);
    treePhotos_->hide();
}

// The actions are created without texts, which retranslate fills in. The icons are kept as members
// because actChange_ shows the one of the current mode.
void PhotosPane::setupToolBar() {
    const Actions& icons = Actions::instance();
    actShowMasks_ = new QAction(this);
    actShowMasks_->setCheckable(true);
    actShowMasks_->setIcon(icons.icon(QStringLiteral("mask.png")));
    iconLarge_ = icons.icon(QStringLiteral("tiles_large.png"));
    iconMedium_ = icons.icon(QStringLiteral("tiles_medium.png"));
    iconSmall_ = icons.icon(QStringLiteral("tiles_small.png"));
    iconDetails_ = icons.icon(QStringLiteral("details.png"));
    actChange_ = new QAction(iconMedium_, QString(), this);
    actLarge_ = new QAction(iconLarge_, QString(), this);
    actMedium_ = new QAction(iconMedium_, QString(), this);
    actSmall_ = new QAction(iconSmall_, QString(), this);
    actDetails_ = new QAction(iconDetails_, QString(), this);

    viewMenu_ = new QMenu(toolbar_);
    viewMenu_->addAction(actLarge_);
    viewMenu_->addAction(actMedium_);
    viewMenu_->addAction(actSmall_);
    viewMenu_->addSeparator();
    viewMenu_->addAction(actDetails_);
    // A click on the button steps to the next mode through actChange_; its arrow opens the menu of
    // modes.
    viewButton_ = new QToolButton(toolbar_);
    viewButton_->setDefaultAction(actChange_);
    viewButton_->setMenu(viewMenu_);
    viewButton_->setPopupMode(QToolButton::MenuButtonPopup);
    viewButtonAction_ = new QWidgetAction(toolbar_);
    viewButtonAction_->setDefaultWidget(viewButton_);

    toolbar_->addAction(cameraActions_.cameraEnable);
    toolbar_->addAction(cameraActions_.cameraDisable);
    toolbar_->addAction(cameraActions_.cameraRemove);
    toolbar_->addSeparator();
    toolbar_->addAction(cameraActions_.cameraRotateRight);
    toolbar_->addAction(cameraActions_.cameraRotateLeft);
    toolbar_->addSeparator();
    toolbar_->addAction(filterActions_.filterReset);
    toolbar_->addAction(actShowMasks_);
    toolbar_->addAction(viewButtonAction_);
}

// Connects the fixed actions once. The per-chunk and per-group entries are made anew with each
// context menu and connected in fillContextMenu.
void PhotosPane::connectActions(Scene* scene) {
    const CameraActions& c = cameraActions_;
    const struct {
        QAction* action;
        void (PhotosPane::*slot)();
    } table[] = {
        {c.cameraOpen, &PhotosPane::onContextCameraOpen},
        {c.cameraOpenNewTab, &PhotosPane::onContextCameraOpenNewTab},
        {c.cameraEnable, &PhotosPane::onPhotosEnable},
        {c.cameraDisable, &PhotosPane::onPhotosDisable},
        {c.cameraRemove, &PhotosPane::onPhotosRemove},
        {c.cameraNewChunk, &PhotosPane::onPhotosMove},
        {c.cameraNewGroup, &PhotosPane::onPhotosAssignGroup},
        {c.cameraRotateLeft, &PhotosPane::onRotateLeft},
        {c.cameraRotateRight, &PhotosPane::onRotateRight},
        {c.cameraAlign, &PhotosPane::onContextPhotosAlign},
        {c.cameraResetAlignment, &PhotosPane::onContextPhotosReset},
        {c.cameraEstimateQuality, &PhotosPane::onContextPhotosAnalyze},
        {c.cameraImportMasks, &PhotosPane::onContextImportMasks},
        {c.cameraExportMasks, &PhotosPane::onContextExportMasks},
        {c.cameraInvertMasks, &PhotosPane::onContextInvertMasks},
        {c.cameraExportDepth, &PhotosPane::onContextExportDepth},
        {c.cameraLookThrough, &PhotosPane::onContextResetView},
        {c.cameraShowInfo, &PhotosPane::onContextInfo},
        {c.cameraChangePath, &PhotosPane::onContextRelocate},
        {c.cameraViewMatches, &PhotosPane::onContextViewMatches},
        {filterActions_.filterReset, &PhotosPane::onResetFilter},
        {filterActions_.filterBySelection, &PhotosPane::onContextFilterSelection},
        {actShowMasks_, &PhotosPane::onShowMasks},
        {actChange_, &PhotosPane::onViewChange},
        {actLarge_, &PhotosPane::onViewLarge},
        {actMedium_, &PhotosPane::onViewMedium},
        {actSmall_, &PhotosPane::onViewSmall},
        {actDetails_, &PhotosPane::onViewDetails},
    };
    for (const auto& entry : table)
        connect(entry.action, &QAction::triggered, this, entry.slot);
    connect(listPhotos_, &QAbstractItemView::activated, this, &PhotosPane::onItemActivated);
    connect(treePhotos_, &QAbstractItemView::activated, this, &PhotosPane::onItemActivated);
    connect(treePhotos_, &QWidget::customContextMenuRequested, this, &PhotosPane::onContextMenuTree);
    connect(listPhotos_, &QWidget::customContextMenuRequested, this, &PhotosPane::onContextMenuList);
    connect(selectionModel_, &QItemSelectionModel::selectionChanged, this, &PhotosPane::updateActions);
    if (scene) {
        connect(scene, &Scene::workspaceLoaded, this, &PhotosPane::onWorkspaceLoaded);
        connect(scene, &Scene::workspaceModified, this, &PhotosPane::onWorkspaceModified);
    }
}

// Runs at construction and again on a language change, so a text set once elsewhere would stay in
// the old language.
void PhotosPane::retranslate() {
    actShowMasks_->setText(tr("Show Masks"));
    actShowMasks_->setStatusTip(tr("Display mask thumbnails"));
    actChange_->setText(tr("Change"));
    actLarge_->setText(tr("Large"));
    actMedium_->setText(tr("Medium"));
    actSmall_->setText(tr("Small"));
    actDetails_->setText(tr("Details"));
    cameraActions_.retranslateActions();
    filterActions_.retranslateActions();
}

void PhotosPane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDockWidget::changeEvent(event);
}

// ---- View modes ----

void PhotosPane::applyViewMode(int mode) {
    // The mode indexes kModes and the icons below directly, so it must be 0 to 3.
    const ModeRow& row = kModes[mode];
    model_->setShowThumbnails(row.list);
    listPhotos_->setVisible(row.list);
    treePhotos_->setVisible(!row.list);
    // Details has no icon size, so the list keeps the one it had.
    if (row.iconSide > 0)
        listPhotos_->setIconSize(QSize(row.iconSide, row.iconSide));
    const QIcon* icons[4] = {&iconLarge_, &iconMedium_, &iconSmall_, &iconDetails_};
    actChange_->setIcon(*icons[mode]);
}

void PhotosPane::selectViewMode(int mode) {
    if (viewMode_ == mode)
        return;
    applyViewMode(mode);
    viewMode_ = mode;
    updateActions();
}

void PhotosPane::onViewLarge() {
    selectViewMode(ViewLarge);
}
void PhotosPane::onViewMedium() {
    selectViewMode(ViewMedium);
}
void PhotosPane::onViewSmall() {
    selectViewMode(ViewSmall);
}
void PhotosPane::onViewDetails() {
    selectViewMode(ViewDetails);
}

void PhotosPane::onViewChange() {
    if (viewMode_ == ViewNone)
        return;
    // Large, medium, small, details and round again: details is 3, and (3 + 1) % 4 is 0.
    selectViewMode((viewMode_ + 1) % 4);
}

// ---- Masks, filters and the document ----

void PhotosPane::onShowMasks() {
    // The model holds the state; updateActions then sets the action's check mark from it.
    model_->setShowMasks(!model_->showMasks());
    updateActions();
}

// Each filter change in this pane ends here. The selection is brought up to date first, since
// updateActions then reads it to enable the buttons.
void PhotosPane::filtersChanged() {
    selectionModel_->updateSelection();
    updateActions();
}

void PhotosPane::onResetFilter() {
    model_->resetCameraFilter();
    model_->resetMarkerFilter();
    filtersChanged();
}

void PhotosPane::onWorkspaceLoaded(Workspace*) {
    // The filter holds camera keys, which mean nothing in another document.
    onResetFilter();
}

void PhotosPane::onWorkspaceModified(Workspace*, int flags) {
    // A filter never carries over to another chunk.
    if (flags & 2)
        onResetFilter();
}

void PhotosPane::updateActions() {
    if (!model_)
        return;
    const bool selection = selectionModel_->hasSelection();
    for (QAction* action :
         {cameraActions_.cameraEnable, cameraActions_.cameraDisable, cameraActions_.cameraRemove,
          cameraActions_.cameraRotateRight, cameraActions_.cameraRotateLeft})
        action->setEnabled(selection);
    // Reset follows the camera filter alone: this pane sets a marker filter only together with a
    // camera filter.
    filterActions_.filterReset->setEnabled(model_->isCameraFilterActive());
    actShowMasks_->setChecked(model_->showMasks());
}

// ---- Filters for the other parts of the program ----

void PhotosPane::filterBySelection() {
    // Uses the cameras selected in the document, where onContextFilterSelection takes the rows
    // selected in the pane.
    const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr;
    if (chunk)
        model_->setCameraFilter(chunk->selectedCameraKeys());
    else
        model_->resetCameraFilter();
    model_->resetMarkerFilter();
    filtersChanged();
}

// Keeps the photos that carry a projection of a selected marker, plus the aligned ones whose image
// the marker's estimated position falls into. With a frame but no selected marker the key set
// stays empty, and the filter is still set.
void PhotosPane::filterByMarkers() {
    const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr;
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame) {
        onResetFilter();
        return;
    }
    std::set<std::int32_t> keys;
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    for (const std::shared_ptr<Marker>& marker : frame->markers()) {
        if (!marker->base()->selected())
            continue;
        for (const std::int32_t key : marker->cameraKeys())
            keys.insert(key);
        // Without an estimated position the marker contributes just the photos it is already
        // placed on.
        if (!marker->isLocatable())
            continue;
        const vector4d position = marker->estimatedPosition();
        for (const std::shared_ptr<Camera>& camera : cameras) {
            const CameraBase& base = *camera->base();
            // Projecting needs both a sensor and a known camera position.
            if (!base.hasSensor() || !base.aligned())
                continue;
            ImagePoint pixel;
            // Strict on every side: a marker on the photo's edge is not shown on it.
            if (base.project(position, pixel) && pixel.u > 0 && pixel.u < double(base.width()) &&
                pixel.v > 0 && pixel.v < double(base.height()))
                keys.insert(camera->key());
        }
    }
    model_->setCameraFilter(keys);
    model_->setMarkerFilter(chunk->selectedMarkerKeys());
    filtersChanged();
}

// Goes from points to photos by way of tracks: selected points mark their tracks, and a photo is
// kept when one of its projections belongs to a marked track. Points and projections name their
// track by index, so no search between the two is needed.
void PhotosPane::filterByPoints() {
    const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr;
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame) {
        onResetFilter();
        return;
    }
    std::set<std::int32_t> keys;
    if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud()) {
        const std::shared_ptr<PointCloud::Tracks> tracks = cloud->tracks();
        // Also the bound for the index checks below; without tracks it is 0, nothing gets marked
        // and the key set stays empty.
        const std::size_t trackCount = tracks ? tracks->records().size() : 0;
        std::vector<char> marked(trackCount, 0);
        const auto mark = [&](const std::shared_ptr<PointCloud::Points>& points) {
            if (!points)
                return;
            // Both bits are required: a selected point that is not valid does not count.
            constexpr std::uint32_t wanted = PointCloud::Valid | PointCloud::Selected;
            for (const PointCloudPoint& point : points->records())
                if ((point.flags & wanted) == wanted && point.track < trackCount)
                    marked[point.track] = 1;
        };
        // The cloud has points of its own and further ones per camera group; a selection may lie
        // in either.
        mark(cloud->points());
        for (const std::int32_t group : chunk->cameraGroupKeys())
            mark(cloud->groupPoints(group));
        for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
            const std::shared_ptr<PointCloud::Projections> projections = cloud->projections(camera->key());
            if (!projections)
                continue;
            for (const PointCloudProjection& projection : projections->records())
                if (projection.track < trackCount && marked[projection.track]) {
                    keys.insert(camera->key());
                    // One match is enough to keep the photo.
                    break;
                }
        }
    }
    // Without a cloud nothing is seen: every row is hidden.
    model_->setCameraFilter(keys);
    model_->resetMarkerFilter();
    filtersChanged();
}

void PhotosPane::filterByPoint(double x, double y, double z) {
    const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr;
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame) {
        onResetFilter();
        return;
    }
    model_->setCameraFilter(photos_pane::camerasSeeingPoint(*frame, vector3d(x, y, z)));
    model_->resetMarkerFilter();
    filtersChanged();
}

// ---- Next and previous photo ----

namespace photos_pane_parts {

// The row of the key in the model's current order; -1 when it is not listed.
int rowOfCamera(const ItemModelPhotos& model, const std::shared_ptr<CameraBase>& camera) {
    if (!camera)
        return -1;
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.cameraKeyAt(row) == camera->key())
            return row;
    return -1;
}

}  // namespace photos_pane_parts

// Wraps round in the order the model shows: with 5 rows, row 4 leads to row 0. A camera that is
// null or not listed starts at row 0.
void PhotosPane::openNext(const std::shared_ptr<CameraBase>& camera) {
    const int rows = model_->rowCount();
    if (rows == 0)
        return;
    const int row = rowOfCamera(*model_, camera);
    openCameraAt(row < 0 ? 0 : (row + 1) % rows);
}

void PhotosPane::openPrev(const std::shared_ptr<CameraBase>& camera) {
    const int rows = model_->rowCount();
    if (rows == 0)
        return;
    const int row = rowOfCamera(*model_, camera);
    // Row 0 and an unlisted camera (-1) both lead to the last row.
    openCameraAt(row <= 0 ? rows - 1 : row - 1);
}

// Selects the camera alone in the document, makes it the current row and shows it in the main
// view. Both callers pass a row within the model's count.
void PhotosPane::openCameraAt(int row) {
    const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr;
    if (!chunk)
        return;
    const std::shared_ptr<CameraBase> camera = chunk->camera(model_->cameraKeyAt(row));
    if (!camera)
        return;
    for (const std::shared_ptr<CameraBase>& other : chunk->cameras())
        other->setSelected(other == camera);
    const QModelIndex index = model_->index(row, 0);
    // NoUpdate moves the current index without touching the selection, which follows from the
    // flags set above.
    selectionModel_->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    listPhotos_->scrollTo(index, QAbstractItemView::EnsureVisible);
    if (const auto& show = photos_pane::neighbours().showCameraInMainView)
        show(camera);
}

// ---- Activation and the context menu ----

void PhotosPane::onItemActivated(QModelIndex index) {
    if (!index.isValid())
        return;
    // The key is looked up in the chunk of the model's own frame, so it is resolved where the rows
    // came from.
    const std::shared_ptr<Frame> frame = model_->frame();
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    const std::shared_ptr<CameraBase> camera =
        chunk ? chunk->camera(model_->cameraKeyAt(index.row())) : nullptr;
    const auto& show = photos_pane::neighbours().showCameraInMainView;
    if (camera && show)
        show(camera);
}

void PhotosPane::onContextMenuTree(QPoint pos) {
    onContextMenu(treePhotos_->indexAt(pos));
}

void PhotosPane::onContextMenuList(QPoint pos) {
    onContextMenu(listPhotos_->indexAt(pos));
}

// Falls back to the pane's own top-level window when the hook is empty or returns null.
QWidget* PhotosPane::dialogParent() {
    const auto& mainWindow = photos_pane::neighbours().mainWindow;
    QWidget* parent = mainWindow ? mainWindow() : nullptr;
    return parent ? parent : window();
}

// Fills the menu and returns the camera it was opened on. Null means the index named none, and
// then the menu holds at most the entry for adding photos. The entries are enabled here for this
// one opening, since updateActions covers just a few of them.
std::shared_ptr<Camera> PhotosPane::fillContextMenu(QMenu& menu, const QModelIndex& index,
                                                    const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk->frame();
    const std::shared_ptr<Camera> camera =
        index.isValid() && frame ? frame->camera(model_->cameraKeyAt(index.row())) : nullptr;
    if (!camera) {
        if (QAction* add = Actions::instance().actPhotosAdd)
            menu.addAction(add);
        return nullptr;
    }
    const CameraActions& c = cameraActions_;
    const photos_pane::Neighbours& hooks = photos_pane::neighbours();
    // Two selections are in play: the rows of the pane, used by the mask, depth and quality
    // commands, and the document's cameras, used by align and reset. An entry is enabled by the
    // one its slot reads.
    const bool paneSelection = !selectionModel_->selectedCameraKeys().empty();
    const bool documentSelection = chunk->selectedCameraCount() != 0;
    for (QAction* action : {c.cameraNewChunk, c.cameraNewGroup, c.cameraChangePath})
        action->setEnabled(true);
    filterActions_.filterBySelection->setEnabled(true);
    // Entries that would have nothing to act on, or nothing to show it in, are off.
    c.cameraOpenNewTab->setEnabled(bool(hooks.showCameraInNewTab));
    c.cameraShowInfo->setEnabled(bool(hooks.showCameraInfo));
    // A camera without a position or a sensor has no viewpoint to take.
    c.cameraLookThrough->setEnabled(hooks.resetViewpointToCamera && camera->base()->aligned() &&
                                    camera->base()->hasSensor());
    c.cameraResetAlignment->setEnabled(documentSelection);
    for (const CameraCommandEntry& entry : kCameraCommands)
        (c.*entry.action)
            ->setEnabled((entry.cameras == PaneSelection ? paneSelection : documentSelection) &&
                         commandApplies(entry.type, chunk, nullptr));
    c.cameraViewMatches->setEnabled(bool(hooks.showCameraMatches));
    c.cameraViewMatches->setStatusTip(
        hooks.showCameraMatches
            ? QCoreApplication::translate("CameraActions", "Show detected matches")
            : tr("Viewing matches needs the matches dialog, which this version does not have yet"));

    menu.addAction(c.cameraOpenNewTab);
    menu.addSeparator();
    menu.addActions({c.cameraEnable, c.cameraDisable, c.cameraRemove});
    QMenu* move = menu.addMenu(QCoreApplication::translate("CameraActions", "Move Cameras"));
    move->addAction(c.cameraNewChunk);
    QMenu* chunks = move->addMenu(QCoreApplication::translate("CameraActions", "Chunks"));
    const std::shared_ptr<Workspace> workspace = scene_ ? scene_->workspace() : nullptr;
    for (const std::shared_ptr<Chunk>& other :
         workspace ? workspace->chunks() : std::vector<std::shared_ptr<Chunk>>{}) {
        QAction* entry = chunks->addAction(QString::fromStdString(other->label()));
        // targetKey reads this back in onPhotosMove. Moving cameras into their own chunk would
        // copy and then remove them, so that entry is off.
        entry->setData(other->key());
        entry->setEnabled(other != chunk);
        connect(entry, &QAction::triggered, this, &PhotosPane::onPhotosMove);
    }
    chunks->setEnabled(!chunks->isEmpty());
    move->addSeparator();
    move->addAction(c.cameraNewGroup);
    QMenu* groups = move->addMenu(QCoreApplication::translate("CameraActions", "Camera Groups"));
    // Null when the camera is in no group, and then all groups can be chosen.
    const std::shared_ptr<CameraGroup> own = camera->base()->group();
    for (const std::shared_ptr<CameraGroup>& group : chunk->cameraGroups()) {
        QAction* entry = groups->addAction(QString::fromStdString(group->label()));
        entry->setData(group->key());
        entry->setEnabled(group != own);
        connect(entry, &QAction::triggered, this, &PhotosPane::onPhotosAssignGroup);
    }
    groups->setEnabled(!groups->isEmpty());
    menu.addSeparator();
    menu.addActions(
        {c.cameraResetAlignment, c.cameraAlign, c.cameraEstimateQuality, filterActions_.filterBySelection});
    menu.addSeparator();
    menu.addActions({c.cameraImportMasks, c.cameraExportMasks, c.cameraInvertMasks, c.cameraExportDepth,
                     c.cameraViewMatches});
    menu.addSeparator();
    menu.addActions({c.cameraLookThrough, c.cameraChangePath, c.cameraShowInfo});
    return camera;
}

// Builds the menu without showing it, and remembers the camera for the slots that run when an
// entry is chosen. The caller owns the menu; its submenus and their entries go with it. Null
// without an active chunk and frame.
std::unique_ptr<QMenu> PhotosPane::contextMenu(const QModelIndex& index) {
    const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr;
    if (!chunk || !chunk->frame())
        return nullptr;
    auto menu = std::make_unique<QMenu>(dialogParent());
    contextCamera_ = fillContextMenu(*menu, index, chunk);
    return menu;
}

void PhotosPane::onContextMenu(QModelIndex index) {
    // Held here until the menu has run, so that a chosen entry still exists while its slot reads
    // sender().
    const std::unique_ptr<QMenu> menu = contextMenu(index);
    if (!menu)
        return;
    if (const auto& exec = photos_pane::neighbours().execMenu)
        exec(*menu);
    else
        menu->exec(QCursor::pos());
}

std::shared_ptr<Camera> PhotosPane::contextCamera() const {
    // The pane holds the camera weakly, so remembering it does not keep a removed one alive.
    std::shared_ptr<Camera> camera = contextCamera_.lock();
    // A camera removed from its chunk may still be held elsewhere: it is gone all the same.
    if (camera && !camera->base()->chunk())
        return nullptr;
    return camera;
}

// ---- Per-camera commands ----

void PhotosPane::runOnPaneSelection(CommandType type) {
    const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr;
    // The context camera is just a gate; the command gets the keys of the selected rows. A chunk
    // implies a scene, so scene_ needs no test of its own below.
    if (!contextCamera() || !chunk)
        return;
    camera_commands::run(scene_->services(), type, selectionModel_->selectedCameraKeys(), chunk);
}

void PhotosPane::onContextCameraOpen() {
    // This slot and its neighbours down to onContextRelocate act on the one camera the menu was
    // opened on, whatever else is selected.
    const std::shared_ptr<Camera> camera = contextCamera();
    const auto& show = photos_pane::neighbours().showCameraInMainView;
    if (camera && show)
        show(camera->base());
}

void PhotosPane::onContextCameraOpenNewTab() {
    const std::shared_ptr<Camera> camera = contextCamera();
    const auto& show = photos_pane::neighbours().showCameraInNewTab;
    if (camera && show)
        show(camera->base());
}

void PhotosPane::onContextResetView() {
    const std::shared_ptr<Camera> camera = contextCamera();
    const auto& look = photos_pane::neighbours().resetViewpointToCamera;
    if (camera && look)
        look(camera->base());
}

void PhotosPane::onContextInfo() {
    const std::shared_ptr<Camera> camera = contextCamera();
    const auto& show = photos_pane::neighbours().showCameraInfo;
    if (camera && show && scene_)
        show(scene_->services(), this, camera);
}

void PhotosPane::onContextViewMatches() {
    const std::shared_ptr<Camera> camera = contextCamera();
    const auto& show = photos_pane::neighbours().showCameraMatches;
    if (camera && show && scene_)
        show(scene_->services(), this, camera->key());
}

void PhotosPane::onContextRelocate() {
    const std::shared_ptr<Camera> camera = contextCamera();
    if (camera && scene_)
        UIRelocatePhotos::relocatePhotos(scene_->services(), camera);
}

void PhotosPane::onContextImportMasks() {
    runOnPaneSelection(CommandType::ImportMasks);
}

void PhotosPane::onContextExportMasks() {
    runOnPaneSelection(CommandType::ExportMasks);
}

void PhotosPane::onContextInvertMasks() {
    runOnPaneSelection(CommandType::InvertMasks);
}

void PhotosPane::onContextExportDepth() {
    runOnPaneSelection(CommandType::ExportDepth);
}

void PhotosPane::onContextPhotosAlign() {
    // Reads the document's selection, the same one that enables the entry in the menu.
    const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr;
    if (!chunk)
        return;
    // The command reads an empty set as every enabled camera: with none selected there is
    // nothing to align.
    const std::set<std::int32_t> keys = chunk->selectedCameraKeys();
    if (keys.empty())
        return;
    camera_commands::run(scene_->services(), CommandType::AlignCameras, keys, chunk);
}

void PhotosPane::onContextPhotosReset() {
    const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr;
    if (!chunk)
        return;
    // The count serves the question; resetSelectedCameras takes no keys and works on the chunk's
    // own selection.
    const std::size_t count = chunk->selectedCameraCount();
    if (count == 0)
        return;
    if (askQuestion(dialogParent(), confirmation("Reset alignment for %n cameras?", count)) ==
        QMessageBox::Yes)
        chunk->resetSelectedCameras();
}

// Works without a context camera, unlike the mask and depth commands, but an empty selection ends
// it.
void PhotosPane::onContextPhotosAnalyze() {
    const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr;
    const std::set<std::int32_t> keys = selectionModel_->selectedCameraKeys();
    if (!chunk || keys.empty())
        return;
    camera_commands::run(scene_->services(), CommandType::AnalyzePhotos, keys, chunk);
}

void PhotosPane::onContextPhotosAdd() {
    std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr;
    if (chunk)
        UIAddPhotos::addPhotos(scene_->services(), chunk, nullptr);
}

void PhotosPane::onContextFilterSelection() {
    model_->setCameraFilter(selectionModel_->selectedCameraKeys());
    model_->resetMarkerFilter();
    filtersChanged();
}

void PhotosPane::onPhotosEnable() {
    if (const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr)
        chunk->setCamerasEnabled(selectionModel_->selectedCameraKeys(), true);
}

void PhotosPane::onPhotosDisable() {
    if (const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr)
        chunk->setCamerasEnabled(selectionModel_->selectedCameraKeys(), false);
}

void PhotosPane::onPhotosRemove() {
    const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr;
    // Read once, so that the cameras removed are those counted in the question even if the
    // selection changes while it is open.
    const std::set<std::int32_t> keys = selectionModel_->selectedCameraKeys();
    if (!chunk || keys.empty())
        return;
    if (askQuestion(dialogParent(), confirmation("Remove %n cameras?", keys.size())) == QMessageBox::Yes)
        chunk->removeCameras(keys);
}

void PhotosPane::onRotateRight() {
    if (const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr)
        for (const std::shared_ptr<CameraBase>& camera :
             chunk->camerasByKeys(selectionModel_->selectedCameraKeys()))
            camera->rotateClockwise();
}

void PhotosPane::onRotateLeft() {
    if (const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr)
        for (const std::shared_ptr<CameraBase>& camera :
             chunk->camerasByKeys(selectionModel_->selectedCameraKeys()))
            camera->rotateCounterClockwise();
}

namespace photos_pane_parts {

// The key an entry of the move menus carries; -1 (a new chunk or group) without an entry.
std::int32_t targetKey(QObject* sender) {
    // The -1 of a new chunk or group is read as 4294967295 by toUInt and the cast turns it back
    // into -1; a key such as 7 passes unchanged.
    const auto* action = qobject_cast<QAction*>(sender);
    return action ? static_cast<std::int32_t>(action->data().toUInt()) : -1;
}

}  // namespace photos_pane_parts

// Moving is a copy followed by a removal. A key that matches no chunk, as -1 is meant to, leaves
// the target null and leads to a new chunk.
void PhotosPane::onPhotosMove() {
    const std::shared_ptr<Workspace> workspace = scene_ ? scene_->workspace() : nullptr;
    const std::shared_ptr<Chunk> chunk = workspace ? scene_->activeChunk() : nullptr;
    if (!chunk)
        return;
    std::shared_ptr<Chunk> target = workspace->chunkByKey(targetKey(sender()));
    const std::set<std::int32_t> keys = selectionModel_->selectedCameraKeys();
    if (keys.empty())
        return;
    if (askQuestion(dialogParent(), confirmation("Move %n cameras?", keys.size())) != QMessageBox::Yes)
        return;
    // Made after the answer, so that a declined question leaves no empty chunk behind.
    if (!target)
        target = workspace->createChunk();
    if (!target)
        return;
    // The copy must come first: once removed, the cameras are no longer in the chunk to copy from.
    chunk->copyCamerasTo(keys, target, nullptr);
    chunk->removeCameras(keys);
}

void PhotosPane::onPhotosAssignGroup() {
    const std::shared_ptr<Workspace> workspace = scene_ ? scene_->workspace() : nullptr;
    const std::shared_ptr<Chunk> chunk = workspace ? scene_->activeChunk() : nullptr;
    if (!chunk)
        return;
    // No match, as with the -1 of the new-group entry, leaves this null and a group is made below.
    std::shared_ptr<CameraGroup> group = chunk->cameraGroup(targetKey(sender()));
    const std::vector<std::shared_ptr<CameraBase>> cameras =
        chunk->camerasByKeys(selectionModel_->selectedCameraKeys());
    // Checked before a group is made, so that an empty selection adds no empty group.
    if (cameras.empty())
        return;
    if (!group)
        group = chunk->addCameraGroup();
    for (const std::shared_ptr<CameraBase>& camera : cameras)
        camera->setGroup(group);
}
