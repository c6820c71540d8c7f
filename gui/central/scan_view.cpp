/*
 * Opens cameras and models as tabs in a splitter of tab groups and keeps one group marked active.
 * Requests come in through callbacks placed in the photo views' and photos pane's shared hook
 * tables, through scene signals and through the application's focus signal. After construction,
 * the active group changes here by markActive followed by onCurrentWidgetChanged, so the toolbar
 * and view actions follow the flag. Groups are looked up among the splitter's widgets at each
 * call, so a group index holds only until a group is added or pruned.
 */
#include "gui/central/scan_view.h"

#include <vector>

#include <QApplication>
#include <QPointer>
#include <QTabBar>
#include <QToolBar>

#include "document/chunk.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "gui/central/tab_group.h"
#include "gui/panes/photos_pane.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"
#include "gui/views/photo/photo_view.h"

ScanView::ScanView(Scene& scene, QWidget* parent) : QSplitter(Qt::Horizontal, parent), scene_(scene) {
    auto* first = new TabGroup(scene_);
    first->setActive(true);
    addWidget(first);
    connect(&scene_, &Scene::workspaceLoaded, this, &ScanView::onWorkspaceModified);
    connect(&scene_, &Scene::workspaceModified, this, &ScanView::onWorkspaceModified);
    connect(&scene_, &Scene::chunkModified, this, &ScanView::onChunkModified);
    connect(qApp, &QApplication::focusChanged, this, &ScanView::onFocusChanged);
    // The hooks capture a bare this pointer and live outside the area, so the destructor has to
    // clear them before the object goes.
    photo_view::neighbours().currentView = [this] { return currentView(); };
    // The photo views step through the photos pane's rows; the pane opens photos and moves the
    // model view through the area.
    photo_view::neighbours().openNext = [](const std::shared_ptr<CameraBase>& camera) {
        // Looked up at each step, so the pane may be created after the area; without one the step
        // does nothing.
        if (PhotosPane* pane = PhotosPane::instance())
            pane->openNext(camera);
    };
    photo_view::neighbours().openPrev = [](const std::shared_ptr<CameraBase>& camera) {
        if (PhotosPane* pane = PhotosPane::instance())
            pane->openPrev(camera);
    };
    photos_pane::Neighbours& pane = photos_pane::neighbours();
    pane.showCameraInMainView = [this](const std::shared_ptr<CameraBase>& camera) { openCamera(camera); };
    pane.showCameraInNewTab = [this](const std::shared_ptr<CameraBase>& camera) { openCameraNewTab(camera); };
    pane.resetViewpointToCamera = [this](const std::shared_ptr<CameraBase>& camera) {
        resetViewpoint(camera);
    };
}

ScanView::~ScanView() {
    photo_view::neighbours().currentView = nullptr;
    photo_view::neighbours().openNext = nullptr;
    photo_view::neighbours().openPrev = nullptr;
    photos_pane::Neighbours& pane = photos_pane::neighbours();
    pane.showCameraInMainView = nullptr;
    pane.showCameraInNewTab = nullptr;
    pane.resetViewpointToCamera = nullptr;
    // The model view outlives this part of the area while the base class deletes the groups.
    for (int g = 0; g < groupCount(); ++g) {
        for (int i = 0; i < group(g)->count(); ++i) {
            // The replacement check captures nothing, so asking it while the groups are being
            // deleted does not reach back into this object.
            if (auto* view = qobject_cast<ModelView*>(group(g)->widget(i)))
                view->setCurrentViewCheck([] { return false; });
        }
    }
    // Deleting the groups below moves the focus; the area is no longer one to hand it to.
    disconnect(qApp, &QApplication::focusChanged, this, &ScanView::onFocusChanged);
}

QSize ScanView::sizeHint() const {
    return QSize(600, 400);
}

int ScanView::groupCount() const {
    int groups = 0;
    for (int i = 0; i < count(); ++i)
        groups += qobject_cast<TabGroup*>(widget(i)) ? 1 : 0;
    return groups;
}

// The index counts tab groups, not splitter positions: it is decremented just when the cast
// succeeds. With two groups and index 1, the first compares 1 and leaves 0, the second compares 0
// and is returned. A negative or too large index gives null.
TabGroup* ScanView::group(int index) const {
    for (int i = 0; i < count(); ++i) {
        auto* found = qobject_cast<TabGroup*>(widget(i));
        if (found && index-- == 0)
            return found;
    }
    return nullptr;
}

TabGroup* ScanView::activeGroup() const {
    for (int i = 0; i < groupCount(); ++i) {
        if (group(i)->isActive())
            return group(i);
    }
    return nullptr;
}

ModelView* ScanView::modelView() const {
    for (int g = 0; g < groupCount(); ++g) {
        const TabGroup* tabs = group(g);
        for (int i = 0; i < tabs->count(); ++i) {
            if (auto* view = qobject_cast<ModelView*>(tabs->widget(i)))
                return view;
        }
    }
    return nullptr;
}

QWidget* ScanView::currentView() const {
    const TabGroup* active = activeGroup();
    return active ? active->currentWidget() : nullptr;
}

// Goes to the leftmost widget, not the active group, so a rebuild while the second group is active
// still lands in the first.
void ScanView::setupModelView(int stereoMode) {
    if (auto* first = qobject_cast<TabGroup*>(widget(0)))
        first->setupModelView(stereoMode);
}

PhotoView* ScanView::findPhotoView(const CameraBase* camera) const {
    for (int g = 0; g < groupCount(); ++g) {
        if (PhotoView* view = group(g)->findPhotoView(camera))
            return view;
    }
    return nullptr;
}

// Clearing the flag everywhere first leaves exactly one active group. The argument must not be
// null, and the toolbar is not touched here: callers follow up with onCurrentWidgetChanged.
void ScanView::markActive(TabGroup* chosen) {
    for (int g = 0; g < groupCount(); ++g) {
        group(g)->setActive(false);
        group(g)->update();
    }
    chosen->setActive(true);
    // The tab bar draws the selected tab by the flag.
    for (int g = 0; g < groupCount(); ++g)
        group(g)->tabBar()->update();
    chosen->update();
}

void ScanView::showView(QWidget* view) {
    if (!view)
        return;
    TabGroup* holder = nullptr;
    for (int g = 0; !holder && g < groupCount(); ++g) {
        if (group(g)->indexOf(view) >= 0)
            holder = group(g);
    }
    if (!holder)
        return;
    // Activated before the tab switch, so the switch happens in the group that currentView reads.
    // If the view is already its group's current tab, setCurrentWidget changes nothing, and the
    // explicit call below is what hands over the toolbar.
    markActive(holder);
    onCurrentWidgetChanged();
    holder->setCurrentWidget(view);
    // The focus change can re-enter onFocusChanged, which finds the group active already and stops
    // there.
    view->setFocus(Qt::OtherFocusReason);
}

void ScanView::activateGroup(TabGroup* chosen) {
    if (!chosen)
        return;
    markActive(chosen);
    onCurrentWidgetChanged();
}

void ScanView::pruneGroups() {
    // The group count is read again on each pass, so the last group stays even when it is empty.
    for (int i = 0; i < count() && groupCount() > 1;) {
        auto* tabs = qobject_cast<TabGroup*>(widget(i));
        if (tabs && tabs->count() == 0) {
            // Detached now, deleted once the slot that emptied it has returned.
            tabs->hide();
            // Detaching takes the group out of the splitter at once and the next widget slides
            // into position i, so i must not advance.
            tabs->setParent(nullptr);
            tabs->deleteLater();
            continue;
        }
        ++i;
    }
    if (groupCount() == 1) {
        markActive(group(0));
        onCurrentWidgetChanged();
    }
}

void ScanView::moveTab(TabGroup* source, int index) {
    if (!source || index < 0 || index >= source->count())
        return;
    TabGroup* target = nullptr;
    for (int g = 0; !target && g < groupCount(); ++g) {
        if (group(g) != source)
            target = group(g);
    }
    // Moving the sole tab of the sole group would create a new group and prune the old one, ending
    // where it began.
    if (!target && source->count() == 1)
        return;
    QWidget* view = source->widget(index);
    // Read before the removal, after which the index names another tab or none. removeTab does not
    // delete the page, so the view can be added to the target.
    const QString text = source->tabText(index);
    source->removeTab(index);
    if (!target) {
        target = new TabGroup(scene_);
        addWidget(target);
    }
    target->addTab(view, text);
    target->setCurrentWidget(view);
    view->setFocus(Qt::OtherFocusReason);
    // The focus change activates the target; without an active window there is none, and the
    // move activates it itself.
    if (!target->isActive())
        activateGroup(target);
    // Comes last, once the target holds its tab; earlier, a newly made empty target would itself
    // qualify for removal.
    pruneGroups();
}

void ScanView::closeStalePhotoViews() {
    // Closing a group's last photo can remove the group and shift the indices, so the walk uses a
    // snapshot whose pointers turn null when a group is deleted.
    std::vector<QPointer<TabGroup>> groups;
    for (int g = 0; g < groupCount(); ++g)
        groups.emplace_back(group(g));
    for (const QPointer<TabGroup>& tabs : groups) {
        if (!tabs)
            continue;
        const std::shared_ptr<Workspace> workspace = scene_.workspace();
        // Runs backwards so that closing tab i does not move the tabs still to be checked.
        for (int i = tabs->count() - 1; i >= 0; --i) {
            auto* view = qobject_cast<PhotoView*>(tabs->widget(i));
            if (!view)
                continue;
            const std::shared_ptr<Camera> camera = view->camera();
            const std::shared_ptr<Chunk> chunk = camera ? camera->base()->chunk() : nullptr;
            // A view is stale when its camera is gone, has no chunk, or belongs to another
            // workspace. Without a scene workspace, all photo views are stale.
            const bool current = chunk && workspace && chunk->workspace() == workspace;
            if (!current)
                tabs->closeView(view);
        }
    }
}

void ScanView::openCamera(const std::shared_ptr<CameraBase>& camera) {
    if (!camera)
        return;
    // Searched in all groups before the active one is asked, so a camera open in the inactive
    // group comes forward there instead of gaining a second view.
    if (PhotoView* open = findPhotoView(camera.get())) {
        showView(open);
        return;
    }
    if (TabGroup* active = activeGroup())
        active->openCamera(camera);
}

void ScanView::openCameraNewTab(const std::shared_ptr<CameraBase>& camera) {
    if (!camera)
        return;
    if (PhotoView* open = findPhotoView(camera.get())) {
        showView(open);
        return;
    }
    if (TabGroup* active = activeGroup())
        active->openCameraNewTab(camera);
}

void ScanView::openMesh(MeshModel* mesh) {
    showChunkInModelView(mesh ? mesh->chunk() : nullptr);
}

void ScanView::openDenseCloud(DenseCloud* cloud) {
    showChunkInModelView(cloud ? cloud->chunk() : nullptr);
}

// A null mesh or cloud arrives as a null chunk, which clears the active chunk; the model view
// still comes forward.
void ScanView::showChunkInModelView(const std::shared_ptr<Chunk>& chunk) {
    // The chunk shown already (a project without an active chunk shows its first) stays as it is:
    // setting it would change the stored key and mark an unchanged project modified.
    if (const std::shared_ptr<Workspace> workspace = scene_.workspace())
        if (workspace->activeChunk() != chunk)
            workspace->setActiveChunk(chunk);
    showView(modelView());
}

QToolBar* ScanView::toolbar() const {
    return window()->findChild<QToolBar*>(QStringLiteral("Toolbar"));
}

void ScanView::onCurrentWidgetChanged() {
    QWidget* current = currentView();
    if (!current)
        return;
    Actions& actions = Actions::instance();
    // Detached before the cast, so a current widget that takes no view actions leaves them
    // detached. With no current widget at all, the early return keeps the previous state.
    actions.detachViewActions();
    auto* view = dynamic_cast<ViewActionsClient*>(current);
    if (!view)
        return;
    if (QToolBar* bar = toolbar()) {
        if (view->viewActionsKind() == ViewActionsClient::ViewKind::Model)
            actions.fillModelViewToolBar(bar);
        else
            actions.fillPhotoViewToolBar(bar);
    }
    // Runs without a toolbar too, since the actions are shared beyond it.
    view->attachViewActions(actions);
}

void ScanView::resetViewpoint(const std::shared_ptr<CameraBase>& camera) {
    if (ModelView* view = modelView())
        view->resetViewpoint(camera);
}

void ScanView::onFocusChanged(QWidget*, QWidget* now) {
    // Null means the application has lost the focus; the active group is kept for its return.
    if (!now)
        return;
    for (int g = 0; g < groupCount(); ++g) {
        TabGroup* tabs = group(g);
        // Focus outside the groups, such as in a pane, matches none of them, so a camera opened
        // from there still goes to the group last active.
        if ((tabs == now || tabs->isAncestorOf(now)) && !tabs->isActive()) {
            activateGroup(tabs);
            return;
        }
    }
}

void ScanView::onWorkspaceModified() {
    closeStalePhotoViews();
}

// The chunk and mask are ignored because the check walks the open photo views and compares them
// with the current workspace.
void ScanView::onChunkModified(Chunk*, int) {
    closeStalePhotoViews();
}
