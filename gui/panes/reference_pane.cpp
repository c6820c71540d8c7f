/*
 * Shows the camera, marker and scale bar references of the scene's active chunk in three stacked
 * tables, and turns toolbar and context-menu actions into changes on that chunk. Each table has
 * its own item model and selection model, while one view mode and one coordinate kind are pushed
 * to all three. Scene signals don't touch the tables directly: they ask for a refresh, and
 * requests made close together end in one deferred pass. A right click first records its row and
 * record in shared context members and builds the menu. The slot chosen from it fetches the active
 * chunk again and works on either that context or the chunk's current selection.
 */
#include "gui/panes/reference_pane.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "commands/command_types.h"
#include "commands/ui_services.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/workspace.h"
#include "gui/dialogs/information_dialog.h"
#include "gui/panes/camera_commands.h"
#include "gui/panes/item_model_reference_cameras.h"
#include "gui/panes/item_model_reference_markers.h"
#include "gui/panes/item_model_reference_scalebars.h"
#include "gui/panes/label_column.h"
#include "gui/panes/reference_import_export.h"
#include "gui/panes/workspace_tree_reference_delegate.h"
#include "gui/shell/actions.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_ui_services.h"
#include "processing/align/chunk_transform_update.h"

namespace reference_pane_detail {

// The lookup goes by context and source text together, so changing an English literal at a call
// also detaches it from its translation. With no translation loaded, Qt returns the source text
// itself.
QString paneText(const char* source) {
    return QCoreApplication::translate("ReferencePane", source);
}

// Qt puts the count in place of %n and uses it to pick the plural form of a translation. With 3
// selected and no translation, "Remove %n cameras?" becomes "Remove 3 cameras?".
QString confirmationText(const char* source, int count) {
    return QCoreApplication::translate("Confirmations", source, nullptr, count);
}

// A confirmed count: nothing asked and false for none.
bool confirmCount(QWidget* parent, const char* source, std::size_t count) {
    // Returning here keeps an empty selection from raising a question about 0 items, and the false
    // result makes the caller skip its action.
    if (count == 0)
        return false;
    // Only an explicit Yes confirms; whatever else comes back counts as a refusal.
    return askQuestion(parent, confirmationText(source, static_cast<int>(count))) == QMessageBox::Yes;
}

// Null entries are skipped before the predicate sees them, so predicates can take a plain
// reference. The scan stops at the first match, and an empty list gives false.
template <class Items, class Predicate>
bool anyWith(const Items& items, Predicate predicate) {
    for (const auto& item : items)
        if (item && predicate(*item))
            return true;
    return false;
}

// Either half is enough: a camera with only a rotation still counts as referenced, so the menu
// entries, the modified mark and Clear all treat it alike.
bool hasCameraReference(const CameraReference& reference) {
    return reference.locationSet || reference.rotationSet;
}

}  // namespace reference_pane_detail

using namespace reference_pane_detail;

// The order of the steps matters: actions and models must exist before retranslateUi() gives them
// texts and rebuilds them, and updateActions() reads the camera model's view mode. Signals are
// connected last, so nothing done while building reaches a slot.
ReferencePane::ReferencePane(Scene* scene, QWidget* parent, Qt::WindowFlags flags, bool startErrorWorker)
    : QDockWidget(parent, flags), scene_(scene) {
    Actions& shared = Actions::instance();
    // The actions below look their icons up by file name, so the shared set is loaded first.
    shared.loadIcons();

    // The widgets are created without a parent; the layout, the splitter and setWidget() reparent
    // them, so the dock ends up owning the whole tree.
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Vertical);
    toolbar_ = new QToolBar(QStringLiteral("Actions"));
    layout->addWidget(toolbar_);
    layout->addWidget(splitter_);
    setWidget(body);
    camerasView_ = new QTreeView;
    markersView_ = new QTreeView;
    scalebarsView_ = new QTreeView;
    splitter_->addWidget(camerasView_);
    splitter_->addWidget(markersView_);
    splitter_->addWidget(scalebarsView_);

    const auto icon = [&shared](const char* name) { return shared.icon(QString::fromLatin1(name)); };
    actImport_ = new QAction(icon("table_open.png"), QString(), this);
    actExport_ = new QAction(icon("table_save.png"), QString(), this);
    actImportExif_ = new QAction(icon("import_exif.png"), QString(), this);
    actConvert_ = new QAction(icon("convert.png"), QString(), this);
    actUpdate_ = new QAction(icon("update.png"), QString(), this);
    actViewSource_ = new QAction(icon("table_edit.png"), QString(), this);
    actViewErrors_ = new QAction(icon("table_errors.png"), QString(), this);
    actViewEstimated_ = new QAction(icon("table_estimated.png"), QString(), this);
    actSettings_ = new QAction(icon("settings.png"), QString(), this);
    // No action group ties these three together. They stay exclusive because updateActions() sets
    // all their checks from the current view mode.
    for (QAction* view : {actViewSource_, actViewErrors_, actViewEstimated_})
        view->setCheckable(true);
    toolbar_->addAction(actImport_);
    toolbar_->addAction(actExport_);
    toolbar_->addAction(actImportExif_);
    toolbar_->addSeparator();
    toolbar_->addAction(actConvert_);
    // The main window's own action; it enables and connects it.
    if (shared.actOptimizeCameras)
        toolbar_->addAction(shared.actOptimizeCameras);
    toolbar_->addAction(actUpdate_);
    toolbar_->addSeparator();
    toolbar_->addAction(actViewSource_);
    toolbar_->addAction(actViewErrors_);
    toolbar_->addAction(actViewEstimated_);
    toolbar_->addSeparator();
    toolbar_->addAction(actSettings_);

    addMarkerAction_ = new QAction(icon("add_marker.png"), QString(), this);
    // The loop goes over the addresses of the members so that it can assign them. The new actions
    // have no text until retranslateUi() runs.
    for (QAction** action : {&cameraCheckAction_, &cameraUncheckAction_, &cameraClearAction_,
                             &markerCheckAction_, &markerUncheckAction_, &markerClearAction_,
                             &scalebarCheckAction_, &scalebarUncheckAction_, &scalebarClearAction_})
        *action = new QAction(this);

    cameraActions_.setupActions(this);
    markerActions_.setupActions(this);
    scalebarActions_.setupActions(this);
    filterActions_.setupActions(this);

    camerasModel_ = new ItemModelReferenceCameras(scene, this, startErrorWorker);
    markersModel_ = new ItemModelReferenceMarkers(scene, this);
    scalebarsModel_ = new ItemModelReferenceScalebars(scene, this);
    camerasSelection_ = new SelectionModelReferenceCameras(camerasModel_, scene, this);
    markersSelection_ = new SelectionModelReferenceMarkers(markersModel_, scene, this);
    scalebarsSelection_ = new SelectionModelReferenceScalebars(scalebarsModel_, scene, this);
    setupTable(camerasView_, camerasModel_, camerasSelection_);
    setupTable(markersView_, markersModel_, markersSelection_);
    setupTable(scalebarsView_, scalebarsModel_, scalebarsSelection_);
    // A double click opens the camera's photo instead of editing.
    camerasView_->setEditTriggers(QAbstractItemView::EditKeyPressed);

    retranslateUi();
    updateActions();
    // Cleared before the scene's signals are connected, because requestRefresh() reads
    // updatePending_ to decide whether it has to start a timer.
    updatePending_ = refreshRequested_ = false;

    connect(actImport_, &QAction::triggered, this, &ReferencePane::onImport);
    connect(actExport_, &QAction::triggered, this, &ReferencePane::onExport);
    connect(actImportExif_, &QAction::triggered, this, &ReferencePane::onImportExif);
    connect(actConvert_, &QAction::triggered, this, &ReferencePane::onConvert);
    connect(actUpdate_, &QAction::triggered, this, &ReferencePane::onUpdate);
    connect(actSettings_, &QAction::triggered, this, &ReferencePane::onSettings);
    connect(actViewSource_, &QAction::triggered, this, &ReferencePane::onViewSource);
    connect(actViewErrors_, &QAction::triggered, this, &ReferencePane::onViewErrors);
    connect(actViewEstimated_, &QAction::triggered, this, &ReferencePane::onViewEstimated);
    connect(scene, &Scene::workspaceLoaded, this, &ReferencePane::onWorkspaceLoaded);
    connect(scene, &Scene::workspaceModified, this, &ReferencePane::onWorkspaceModified);
    connect(scene, &Scene::chunkModified, this, &ReferencePane::onChunkModified);
    // The views emit this signal only because setupTable() gives them the custom context menu
    // policy.
    connect(camerasView_, &QWidget::customContextMenuRequested, this, &ReferencePane::onContextMenuCameras);
    connect(markersView_, &QWidget::customContextMenuRequested, this, &ReferencePane::onContextMenuMarkers);
    connect(scalebarsView_, &QWidget::customContextMenuRequested, this,
            &ReferencePane::onContextMenuScalebars);
    connect(camerasView_, &QAbstractItemView::activated, this, &ReferencePane::onItemActivatedCameras);

    // triggered() carries a checked flag, which these slots don't take; Qt drops the extra
    // argument.
    const auto on = [this](QAction* action, void (ReferencePane::*slot)()) {
        connect(action, &QAction::triggered, this, slot);
    };
    on(cameraActions_.cameraEnable, &ReferencePane::onContextCameraEnable);
    on(cameraActions_.cameraDisable, &ReferencePane::onContextCameraDisable);
    on(cameraActions_.cameraRename, &ReferencePane::onContextCameraRename);
    on(cameraActions_.cameraRemove, &ReferencePane::onContextCameraRemove);
    on(cameraActions_.cameraResetAlignment, &ReferencePane::onContextCameraResetTransform);
    on(cameraActions_.cameraAlign, &ReferencePane::onContextCameraAlign);
    on(cameraActions_.cameraCreateScalebar, &ReferencePane::onContextCameraCreateScalebar);
    on(cameraActions_.cameraLookThrough, &ReferencePane::onContextCameraResetView);
    on(cameraActions_.cameraShowInfo, &ReferencePane::onContextCameraShowInfo);
    on(markerActions_.markerRemove, &ReferencePane::onContextMarkerRemove);
    on(markerActions_.markerCreateScalebar, &ReferencePane::onContextMarkerCreateScalebar);
    on(markerActions_.markerRename, &ReferencePane::onContextMarkerRename);
    on(markerActions_.markerShowInfo, &ReferencePane::onContextMarkerShowInfo);
    on(scalebarActions_.scalebarRemove, &ReferencePane::onContextScalebarRemove);
    on(scalebarActions_.scalebarRename, &ReferencePane::onContextScalebarRename);
    on(filterActions_.filterBySelection, &ReferencePane::onContextCameraFilter);
    on(filterActions_.filterByMarkers, &ReferencePane::onContextMarkerFilter);
    on(addMarkerAction_, &ReferencePane::onContextMarkerCreate);
    on(cameraCheckAction_, &ReferencePane::onContextCameraCheck);
    on(cameraUncheckAction_, &ReferencePane::onContextCameraUncheck);
    on(cameraClearAction_, &ReferencePane::onContextCameraClear);
    on(markerCheckAction_, &ReferencePane::onContextMarkerCheck);
    on(markerUncheckAction_, &ReferencePane::onContextMarkerUncheck);
    on(markerClearAction_, &ReferencePane::onContextMarkerClear);
    on(scalebarCheckAction_, &ReferencePane::onContextScalebarCheck);
    on(scalebarUncheckAction_, &ReferencePane::onContextScalebarUncheck);
    on(scalebarClearAction_, &ReferencePane::onContextScalebarClear);
}

ReferencePane::~ReferencePane() {
    // These are weak pointers, so resetting them lets go of the records without deciding their
    // lifetime.
    contextCamera_.reset();
    contextMarker_.reset();
    contextScalebar_.reset();
}

void ReferencePane::setupTable(QTreeView* view, ReferenceItemModel* model, QItemSelectionModel* selection) {
    view->setModel(model);
    // This must follow setModel(), which installs a new default selection model of its own and
    // would replace one set earlier. Qt also requires that the selection model work on the same
    // item model as the view.
    view->setSelectionModel(selection);
    view->setRootIsDecorated(false);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // A view doesn't take ownership of its delegate, so the pane is made the parent and deletes
    // it.
    view->setItemDelegate(new TreeReferenceDelegate(this));
    view->setSortingEnabled(true);
    // Enabling sorting sorts at once by whatever the header indicates; this call then fixes the
    // starting order to the first column, ascending.
    view->sortByColumn(0, Qt::AscendingOrder);
    // Lets the tree take one row's height for all rows instead of measuring each, which holds only
    // as long as no row needs to be taller than the others.
    view->setUniformRowHeights(true);
    // Labels show whole at the pane's default size.
    keepColumnWideEnough(view, 0);
}

// Runs once from the constructor and again on each language change, so it has to be repeatable and
// may only set texts and rebuild. An action or model missing here would be dereferenced as null or
// uninitialised, so anything added to the table must be created before the first call.
void ReferencePane::retranslateUi() {
    setWindowTitle(paneText("Reference"));
    // The table keeps the English source strings; they are translated in the loop below, so every
    // call picks up the language in force at that time.
    const struct {
        QAction* action;
        const char* text;
        const char* tip;
    } texts[] = {
        {actImport_, "Import", "Import reference data from file"},
        {actExport_, "Export", "Export reference data to file"},
        {actImportExif_, "Import EXIF", "Import reference data from EXIF metadata"},
        {actConvert_, "Convert", "Convert reference data to another coordinate system"},
        {actUpdate_, "Update", "Recalculate georeferencing parameters"},
        {actViewSource_, "View Source", "Display source values"},
        {actViewErrors_, "View Errors", "Display error values"},
        {actViewEstimated_, "View Estimated", "Display estimated values"},
        {actSettings_, "Settings", "Change reference settings"},
        {addMarkerAction_, "Add Marker", "Create marker instance"},
        {cameraCheckAction_, "Check", "Check selected entries"},
        {markerCheckAction_, "Check", "Check selected entries"},
        {scalebarCheckAction_, "Check", "Check selected entries"},
        {cameraUncheckAction_, "Uncheck", "Uncheck selected entries"},
        {markerUncheckAction_, "Uncheck", "Uncheck selected entries"},
        {scalebarUncheckAction_, "Uncheck", "Uncheck selected entries"},
        {cameraClearAction_, "Clear", "Delete selected entries"},
        {markerClearAction_, "Clear", "Delete selected entries"},
        {scalebarClearAction_, "Clear", "Delete selected entries"},
    };
    for (const auto& entry : texts) {
        entry.action->setText(paneText(entry.text));
        entry.action->setStatusTip(paneText(entry.tip));
    }
    cameraActions_.retranslateActions();
    markerActions_.retranslateActions();
    scalebarActions_.retranslateActions();
    filterActions_.retranslateActions();
    camerasModel_->rebuild();
    markersModel_->rebuild();
    scalebarsModel_->rebuild();
}

void ReferencePane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    // The base class still gets the event, whatever its type, so the dock's own handling isn't
    // lost.
    QDockWidget::changeEvent(event);
}

int ReferencePane::coordinateKind() const {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    // Without a chunk there is no coordinate system to ask, and the tables still need a valid
    // mode.
    if (!chunk)
        return LocalCoordinates;
    return reference_tables::coordinateModeOf(chunk->crs());
}

// Derives every state from the active chunk and the camera model, keeping none of its own, so it
// can be called at any time after construction and as often as needed.
void ReferencePane::updateActions() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    for (QAction* action : {actImport_, actExport_, actImportExif_, actUpdate_, actSettings_})
        action->setEnabled(chunk != nullptr);
    // Conversion needs a real source system, so a chunk in local coordinates leaves Convert off
    // while the other chunk actions stay on.
    actConvert_->setEnabled(chunk && !chunk->crs().isLocal());
    // The camera model can speak for all three, since setViewMode() gives each model the same
    // mode.
    const int mode = camerasModel_->viewMode();
    // setChecked() doesn't emit triggered(), so these calls don't lead back into the view slots.
    // In ErrorValues mode the three results are false, true, false.
    actViewSource_->setChecked(mode == SourceValues);
    actViewErrors_->setChecked(mode == ErrorValues);
    actViewEstimated_->setChecked(mode == EstimatedValues);
}

void ReferencePane::applyCoordinateKind() {
    const int kind = coordinateKind();
    camerasModel_->setCoordinateMode(kind);
    markersModel_->setCoordinateMode(kind);
    scalebarsModel_->setCoordinateMode(kind);
}

// Folds bursts of changes into one pass. If a load and two chunk changes arrive before control
// returns to the event loop, the first starts the timer, the other two only set the flag again,
// and onUpdateUI() runs once, raising refreshCount_ by 1.
void ReferencePane::requestRefresh() {
    refreshRequested_ = true;
    if (updatePending_)
        return;
    updatePending_ = true;
    // A zero delay runs the update from the event loop, after the code that caused the change has
    // returned. With the pane as context object, Qt drops the call if the pane is destroyed first.
    QTimer::singleShot(0, this, &ReferencePane::onUpdateUI);
}

// Both flags stay set while the work is done, so a request raised from inside this pass is
// absorbed by it and starts no further timer. updatePending_ is cleared last, which lets the next
// request schedule again.
void ReferencePane::onUpdateUI() {
    if (refreshRequested_) {
        updateActions();
        applyCoordinateKind();
        ++refreshCount_;
        refreshRequested_ = false;
    }
    updatePending_ = false;
}

void ReferencePane::onWorkspaceLoaded(Workspace*) {
    requestRefresh();
}

void ReferencePane::onWorkspaceModified(Workspace*, int mask) {
    // Other workspace changes are ignored, because what is refreshed here depends on which chunk
    // is active and on its coordinate system.
    if (mask & (Workspace::ChunksChanged | Workspace::ActiveChunkChanged))
        requestRefresh();
}

// Neither the chunk nor the change mask is examined: any chunk's change asks for a refresh, and
// the refresh itself reads the active chunk.
void ReferencePane::onChunkModified(Chunk*, int) {
    requestRefresh();
}

void ReferencePane::setViewMode(int mode) {
    camerasModel_->setViewMode(mode);
    markersModel_->setViewMode(mode);
    scalebarsModel_->setViewMode(mode);
    // Needed even when the mode stays the same. Clicking a checkable action flips its check, so
    // clicking View Source while source values are shown unchecks it, and this call checks it
    // again.
    updateActions();
}

void ReferencePane::onViewSource() {
    setViewMode(SourceValues);
}
void ReferencePane::onViewErrors() {
    setViewMode(ErrorValues);
}
void ReferencePane::onViewEstimated() {
    setViewMode(EstimatedValues);
}

void ReferencePane::onUpdate() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk)
        return;
    updateTransform(chunk);
    updateActions();
    const ChunkTransform& transform = chunk->frameBase()->transform();
    // The warning appears only if the update left no translation, no rotation and no scale. A
    // transform with just one of them set passes without a message.
    if (!transform.translationSet && !transform.rotationSet && !transform.scaleSet)
        showWarning(this, paneText("Not enough reference data"));
}

void ReferencePane::onSettings() {
    // The dialog writes the chunk and recomputes its transform on acceptance; the tables follow
    // whatever it returns.
    ReferenceSettingsDialog dialog(scene_->activeChunk(), this);
    execWidgetDialog(scene_->services(), dialog);
    // Called directly rather than through requestRefresh(), so the toolbar and tables are up to
    // date when this slot returns; refreshCount_ isn't raised by it.
    updateActions();
    applyCoordinateKind();
}

void ReferencePane::onItemActivatedCameras(const QModelIndex& index) {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk || !index.isValid())
        return;
    const std::int32_t key = camerasModel_->keyAt(index.row());
    // A negative key means the row stands for no camera. The chunk is asked as well, so the signal
    // goes out only for a camera it still has.
    if (key >= 0 && chunk->camera(key))
        Q_EMIT showCameraRequested(key);
}

// ---- Context menus ----

std::unique_ptr<QMenu> ReferencePane::contextMenu(const QList<QAction*>& actions) {
    // An empty list means no menu at all, and runMenu() then shows nothing. Within a list, a null
    // entry stands for a separator.
    if (actions.isEmpty())
        return nullptr;
    // The menu has the pane as parent, yet the unique_ptr deletes it: a destroyed QObject removes
    // itself from its parent, so it isn't deleted twice. The actions aren't owned by the menu and
    // outlive it.
    auto menu = std::make_unique<QMenu>(this);
    for (QAction* action : actions) {
        if (action)
            menu->addAction(action);
        else
            menu->addSeparator();
    }
    return menu;
}

// exec() runs its own event loop until the menu closes, so the scene can change while the menu is
// open. This is why the slots fetch the active chunk and lock the context records anew instead of
// relying on what the builder saw.
void ReferencePane::runMenu(const QList<QAction*>& actions) {
    if (const std::unique_ptr<QMenu> menu = contextMenu(actions))
        menu->exec(QCursor::pos());
}

// Building the list also sets contextIndex_ and contextCamera_, which the rename, look-through and
// information slots read later, so it must run before them. Without a chunk or frame it returns an
// empty list and leaves the earlier context as it was. A click below the last row clears the
// camera and offers only Check, Uncheck and Clear.
QList<QAction*> ReferencePane::contextMenuCameras(const QModelIndex& index) {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk || !chunk->frame())
        return {};
    contextIndex_ = index;
    std::shared_ptr<CameraBase> camera;
    if (index.isValid())
        if (const std::int32_t key = camerasModel_->keyAt(index.row()); key >= 0)
            camera = chunk->camera(key);
    contextCamera_ = camera;
    const std::vector<std::shared_ptr<CameraBase>> selected =
        chunk->camerasByKeys(chunk->selectedCameraKeys());
    // Entries with nothing to act on are off: the selection's, without a selection; Check,
    // Uncheck and Clear, without reference values among it; Look Through, for a camera that has no
    // viewpoint.
    const bool referenced =
        anyWith(selected, [](const CameraBase& camera) { return hasCameraReference(camera.reference); });
    // These follow the selection, not the clicked row, because the slots behind them act on the
    // selection.
    for (QAction* action : {cameraCheckAction_, cameraUncheckAction_, cameraClearAction_})
        action->setEnabled(referenced);
    QList<QAction*> actions;
    if (camera) {
        // A scale bar joins exactly two ends, and the slot makes the same test: one or three
        // selected cameras leave the entry off.
        cameraActions_.cameraCreateScalebar->setEnabled(selected.size() == 2);
        // Rename and Show Info are left out on purpose of this loop: they work on the clicked row
        // through contextIndex_ and contextCamera_ and need no selection.
        for (QAction* action :
             {cameraActions_.cameraEnable, cameraActions_.cameraDisable, cameraActions_.cameraRemove,
              cameraActions_.cameraResetAlignment, cameraActions_.cameraAlign})
            action->setEnabled(!selected.empty());
        cameraActions_.cameraLookThrough->setEnabled(camera->aligned() && camera->hasSensor());
        actions << cameraActions_.cameraEnable << cameraActions_.cameraDisable << cameraActions_.cameraRename
                << cameraActions_.cameraRemove << nullptr << cameraActions_.cameraResetAlignment
                << cameraActions_.cameraAlign << cameraActions_.cameraCreateScalebar
                << filterActions_.filterBySelection << cameraActions_.cameraLookThrough
                << cameraActions_.cameraShowInfo << nullptr;
    }
    actions << cameraCheckAction_ << cameraUncheckAction_ << cameraClearAction_;
    return actions;
}

// Works like the camera version, except that a click on empty space still offers Add Marker, which
// needs no row. A valid row without a marker gets only Check, Uncheck and Clear.
QList<QAction*> ReferencePane::contextMenuMarkers(const QModelIndex& index) {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return {};
    contextIndex_ = index;
    if (!index.isValid()) {
        // Drops the marker of an earlier click, so Show Info can't act on a row that wasn't
        // clicked this time.
        contextMarker_.reset();
        return {addMarkerAction_};
    }
    std::shared_ptr<Marker> marker;
    if (const std::int32_t key = markersModel_->keyAt(index.row()); key >= 0)
        marker = frame->marker(key);
    const std::vector<std::shared_ptr<MarkerBase>> selected =
        chunk->markersByKeys(chunk->selectedMarkerKeys());
    const bool referenced =
        anyWith(selected, [](const MarkerBase& marker) { return marker.reference.locationSet; });
    for (QAction* action : {markerCheckAction_, markerUncheckAction_, markerClearAction_})
        action->setEnabled(referenced);
    QList<QAction*> actions;
    if (marker) {
        markerActions_.markerCreateScalebar->setEnabled(selected.size() == 2);
        markerActions_.markerRemove->setEnabled(!selected.empty());
        actions << addMarkerAction_ << markerActions_.markerCreateScalebar << nullptr
                << markerActions_.markerRename << markerActions_.markerRemove
                << filterActions_.filterByMarkers << markerActions_.markerShowInfo << nullptr;
    }
    actions << markerCheckAction_ << markerUncheckAction_ << markerClearAction_;
    // The row is looked up in the current frame, but the base record is what gets remembered,
    // since that is the type markerInfo() is given.
    contextMarker_ = marker ? marker->base() : nullptr;
    return actions;
}

// Unlike the marker version, a click on empty space returns an empty list, so no menu opens: no
// entry here can do without a row.
QList<QAction*> ReferencePane::contextMenuScalebars(const QModelIndex& index) {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return {};
    contextIndex_ = index;
    if (!index.isValid()) {
        contextScalebar_.reset();
        return {};
    }
    std::shared_ptr<Scalebar> scalebar;
    if (const std::int32_t key = scalebarsModel_->keyAt(index.row()); key >= 0)
        scalebar = frame->scalebar(key);
    const std::vector<std::shared_ptr<ScalebarBase>> selected =
        chunk->scalebarsByKeys(chunk->selectedScalebarKeys());
    const bool referenced =
        anyWith(selected, [](const ScalebarBase& scalebar) { return scalebar.reference.distanceSet; });
    for (QAction* action : {scalebarCheckAction_, scalebarUncheckAction_, scalebarClearAction_})
        action->setEnabled(referenced);
    scalebarActions_.scalebarRemove->setEnabled(!selected.empty());
    QList<QAction*> actions;
    if (scalebar)
        actions << scalebarActions_.scalebarRename << scalebarActions_.scalebarRemove << nullptr;
    actions << scalebarCheckAction_ << scalebarUncheckAction_ << scalebarClearAction_;
    contextScalebar_ = scalebar ? scalebar->base() : nullptr;
    return actions;
}

// A scroll area reports this position in viewport coordinates, which is what indexAt() expects.
// The menu itself opens at the global cursor position, so no mapping is needed.
void ReferencePane::onContextMenuCameras(const QPoint& pos) {
    runMenu(contextMenuCameras(camerasView_->indexAt(pos)));
}
void ReferencePane::onContextMenuMarkers(const QPoint& pos) {
    runMenu(contextMenuMarkers(markersView_->indexAt(pos)));
}
void ReferencePane::onContextMenuScalebars(const QPoint& pos) {
    runMenu(contextMenuScalebars(scalebarsView_->indexAt(pos)));
}

// ---- Context slots ----

void ReferencePane::renameAt(QTreeView* view) {
    // The three tables share one contextIndex_, so the model comparison keeps an index recorded in
    // one table from being used to edit another.
    if (!scene_->activeChunk() || !contextIndex_.isValid() || contextIndex_.model() != view->model())
        return;
    // The label is in the first column whichever cell was clicked: a right click on row 4, column
    // 3 edits row 4, column 0.
    const QModelIndex label = contextIndex_.sibling(contextIndex_.row(), 0);
    view->setCurrentIndex(label);
    // Calling edit() directly doesn't depend on the view's edit triggers, so it also works for the
    // camera table, which is limited to the edit key.
    view->edit(label);
}

void ReferencePane::onContextCameraEnable() {
    if (const std::shared_ptr<Chunk> chunk = scene_->activeChunk())
        chunk->enableSelectedCameras(true);
}

void ReferencePane::onContextCameraDisable() {
    if (const std::shared_ptr<Chunk> chunk = scene_->activeChunk())
        chunk->enableSelectedCameras(false);
}

void ReferencePane::onContextCameraRename() {
    renameAt(camerasView_);
}
void ReferencePane::onContextMarkerRename() {
    renameAt(markersView_);
}
void ReferencePane::onContextScalebarRename() {
    renameAt(scalebarsView_);
}

void ReferencePane::onContextCameraRemove() {
    // The local shared pointer keeps the chunk alive while the question is open. Without a chunk,
    // the && below stops before anything is asked.
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (chunk && confirmCount(window(), "Remove %n cameras?", chunk->selectedCameraCount()))
        chunk->removeSelectedCameras();
}

void ReferencePane::onContextCameraResetTransform() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (chunk && confirmCount(window(), "Reset alignment for %n cameras?", chunk->selectedCameraCount()))
        chunk->resetSelectedCameras();
}

void ReferencePane::onContextCameraAlign() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk)
        return;
    // Only keys are handed on, together with the chunk they belong to. Unlike removal and reset,
    // this slot asks no question first.
    camera_commands::run(scene_->services(), CommandType::AlignCameras, chunk->selectedCameraKeys(), chunk);
}

void ReferencePane::onContextCameraFilter() {
    if (scene_->activeChunk())
        Q_EMIT filterPhotosBySelectionRequested();
}

void ReferencePane::onContextMarkerFilter() {
    if (scene_->activeChunk())
        Q_EMIT filterPhotosByMarkersRequested();
}

void ReferencePane::onContextCameraResetView() {
    if (!scene_->activeChunk())
        return;
    // The pane holds the camera weakly, so if it has gone since the menu was built, lock() gives
    // null and nothing is emitted.
    if (const std::shared_ptr<CameraBase> camera = contextCamera_.lock())
        Q_EMIT lookThroughRequested(camera->key());
}

void ReferencePane::onContextCameraShowInfo() {
    if (!scene_->activeChunk())
        return;
    // The locked pointer also keeps the camera alive for as long as the dialog shows it.
    if (const std::shared_ptr<CameraBase> camera = contextCamera_.lock()) {
        InformationDialog dialog(this);
        dialog.photoInfo(camera);
        execWidgetDialog(scene_->services(), dialog);
    }
}

void ReferencePane::onContextMarkerShowInfo() {
    if (!scene_->activeChunk())
        return;
    if (const std::shared_ptr<MarkerBase> marker = contextMarker_.lock()) {
        InformationDialog dialog(this);
        dialog.markerInfo(marker);
        execWidgetDialog(scene_->services(), dialog);
    }
}

void ReferencePane::onContextCameraCreateScalebar() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk)
        return;
    const auto cameras = chunk->camerasByKeys(chunk->selectedCameraKeys());
    // Tested again here because the entry was enabled from the selection as it stood when the menu
    // was built. The indexing below relies on it.
    if (cameras.size() == 2)
        chunk->addCameraScalebar(cameras[0], cameras[1]);
}

void ReferencePane::onContextMarkerCreateScalebar() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk)
        return;
    const auto markers = chunk->markersByKeys(chunk->selectedMarkerKeys());
    if (markers.size() == 2)
        chunk->addMarkerScalebar(markers[0], markers[1]);
}

// Check and uncheck change what takes part in georeferencing, which is saved with the project:
// the tables announce each item, and the project is marked modified when any flag was there to
// change.
void ReferencePane::setCameraReferenceEnabled(bool enabled) {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk)
        return;
    // Tests whether a reference exists, not whether it is already checked, so checking an already
    // checked camera still reports the project as modified. With no referenced camera selected, no
    // signal is sent.
    const bool any = anyWith(chunk->camerasByKeys(chunk->selectedCameraKeys()),
                             [](const CameraBase& camera) { return hasCameraReference(camera.reference); });
    camerasModel_->setReferenceEnabledForSelection(enabled);
    if (any)
        Q_EMIT projectModified();
}

void ReferencePane::setMarkerReferenceEnabled(bool enabled) {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk)
        return;
    // For a marker only the location counts, the same test that enables the menu entries.
    const bool any = anyWith(chunk->markersByKeys(chunk->selectedMarkerKeys()),
                             [](const MarkerBase& marker) { return marker.reference.locationSet; });
    markersModel_->setReferenceEnabledForSelection(enabled);
    if (any)
        Q_EMIT projectModified();
}

void ReferencePane::setScalebarReferenceEnabled(bool enabled) {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk)
        return;
    // For a scale bar the reference is its distance, so that flag decides.
    const bool any = anyWith(chunk->scalebarsByKeys(chunk->selectedScalebarKeys()),
                             [](const ScalebarBase& scalebar) { return scalebar.reference.distanceSet; });
    scalebarsModel_->setReferenceEnabledForSelection(enabled);
    if (any)
        Q_EMIT projectModified();
}

void ReferencePane::onContextCameraCheck() {
    setCameraReferenceEnabled(true);
}
void ReferencePane::onContextCameraUncheck() {
    setCameraReferenceEnabled(false);
}
void ReferencePane::onContextMarkerCheck() {
    setMarkerReferenceEnabled(true);
}
void ReferencePane::onContextMarkerUncheck() {
    setMarkerReferenceEnabled(false);
}
void ReferencePane::onContextScalebarCheck() {
    setScalebarReferenceEnabled(true);
}
void ReferencePane::onContextScalebarUncheck() {
    setScalebarReferenceEnabled(false);
}

// Clearing only drops the set flags; the stored numbers aren't touched. Each changed camera
// announces itself, but the project is reported once: with five cameras selected and two of them
// referenced, there are two emitModified() calls and one projectModified().
void ReferencePane::onContextCameraClear() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk)
        return;
    bool changed = false;
    for (const auto& camera : chunk->camerasByKeys(chunk->selectedCameraKeys())) {
        if (!camera || !hasCameraReference(camera->reference))
            continue;
        camera->reference.locationSet = camera->reference.rotationSet = false;
        // Sent after both flags are down, so a listener reading the camera back sees the cleared
        // state.
        camera->emitModified(CameraBase::ReferenceChanged);
        changed = true;
    }
    if (changed)
        Q_EMIT projectModified();
}

void ReferencePane::onContextMarkerClear() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk)
        return;
    bool changed = false;
    for (const auto& marker : chunk->markersByKeys(chunk->selectedMarkerKeys())) {
        // Markers without a location are passed over, so they announce no change and don't mark
        // the project as modified.
        if (!marker || !marker->reference.locationSet)
            continue;
        marker->reference.locationSet = false;
        marker->emitModified();
        changed = true;
    }
    if (changed)
        Q_EMIT projectModified();
}

void ReferencePane::onContextScalebarClear() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk)
        return;
    bool changed = false;
    for (const auto& scalebar : chunk->scalebarsByKeys(chunk->selectedScalebarKeys())) {
        if (!scalebar || !scalebar->reference.distanceSet)
            continue;
        // The flag goes down before emitModified(), as for cameras and markers; the distance value
        // itself stays.
        scalebar->reference.distanceSet = false;
        scalebar->emitModified();
        changed = true;
    }
    if (changed)
        Q_EMIT projectModified();
}

void ReferencePane::onContextMarkerCreate() {
    if (const std::shared_ptr<Chunk> chunk = scene_->activeChunk())
        chunk->addMarker();
}

// Acts on the whole marker selection rather than the clicked row, so the number in the question
// can be greater than one.
void ReferencePane::onContextMarkerRemove() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (chunk && confirmCount(window(), "Remove %n markers?", chunk->selectedMarkerCount()))
        chunk->removeSelectedMarkers();
}

void ReferencePane::onContextScalebarRemove() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    // The count is taken first and a refusal or an empty selection ends here, so the removal runs
    // only after a Yes.
    if (chunk && confirmCount(window(), "Remove %n scale bars?", chunk->selectedScalebarCount()))
        chunk->removeSelectedScalebars();
}
