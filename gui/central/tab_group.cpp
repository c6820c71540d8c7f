/*
 * Holds a group's views as tabs and keeps the surrounding ScanView informed. Opening a camera goes
 * from a search of the existing photo tabs to reusing or appending a view, and the switch of the
 * current tab is passed to the area through onCurrentChanged. Closing goes through closeView,
 * whose tab removal reaches tabRemoved and lets the area prune its groups. The area is found by
 * casting parentWidget(), so in a group with another parent, or none, these notices are skipped.
 * TabStyle reads the group's active flag each time a tab is drawn.
 */
#include "gui/central/tab_group.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QStyleOptionTab>
#include <QTabBar>

#include "document/records/camera.h"
#include "gui/central/scan_view.h"
#include "gui/views/model/model_view.h"
#include "gui/views/photo/photo_view.h"

// QProxyStyle takes ownership of a base style passed in. The group is only pointed to and must
// stay alive while this style draws.
TabStyle::TabStyle(TabGroup* group, QStyle* base) : QProxyStyle(base), group_(group) {}

void TabStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const {
    if (element == CE_TabBarTab && group_ && !group_->isActive()) {
        if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option)) {
            // The option is const and belongs to the caller, so the change is made on a copy. For
            // a selected tab, Enabled|Selected becomes Selected alone; an unselected tab's copy
            // goes on unchanged.
            QStyleOptionTab greyed(*tab);
            if (greyed.state & State_Selected) {
                greyed.state &= ~State_Enabled;
                // The styles take the text colour from the palette's current group, not the state.
                greyed.palette.setCurrentColorGroup(QPalette::Disabled);
            }
            QProxyStyle::drawControl(element, &greyed, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

int TabStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize TabStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                 const QWidget* widget) const {
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

TabGroup::TabGroup(Scene& scene, QWidget* parent) : QTabWidget(parent), scene_(scene) {
    setTabsClosable(true);
    setDocumentMode(false);
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // A child of the group, made after the tab bar: it outlives the bar it styles.
    auto* style = new TabStyle(this);
    style->setParent(this);
    tabBar()->setStyle(style);
    connect(this, &QWidget::customContextMenuRequested, this, &TabGroup::onContextMenuRequested);
    connect(this, &QTabWidget::currentChanged, this, &TabGroup::onCurrentChanged);
    connect(this, &QTabWidget::tabCloseRequested, this, &TabGroup::onTabCloseRequested);
}

TabGroup::~TabGroup() {
    // The views go with the base class, which reports their tabs' removal: not to this group.
    disconnect(this, nullptr, this, nullptr);
}

QSize TabGroup::sizeHint() const {
    return QSize(600, 400);
}

// Cameras are compared by the address of their base object, not by label, so two cameras with
// equal labels keep separate tabs. A photo view that has no camera yet is passed over.
PhotoView* TabGroup::findPhotoView(const CameraBase* camera) const {
    if (!camera)
        return nullptr;
    for (int i = 0; i < count(); ++i) {
        auto* view = qobject_cast<PhotoView*>(widget(i));
        if (!view)
            continue;
        const std::shared_ptr<Camera> shown = view->camera();
        if (shown && shown->base().get() == camera)
            return view;
    }
    return nullptr;
}

void TabGroup::openCamera(const std::shared_ptr<CameraBase>& camera) {
    if (!camera)
        return;
    if (PhotoView* open = findPhotoView(camera.get())) {
        setCurrentWidget(open);
        return;
    }
    // The current photo tab, else the lowest one, else a new tab.
    PhotoView* reuse = qobject_cast<PhotoView*>(currentWidget());
    // The loop runs only if the current tab is not a photo view, for example when the model is in
    // front, and stops at the first photo view it finds.
    for (int i = 0; !reuse && i < count(); ++i)
        reuse = qobject_cast<PhotoView*>(widget(i));
    if (!reuse) {
        appendPhotoView(camera);
        return;
    }
    const int target = indexOf(reuse);
    setTabText(target, QString::fromStdString(camera->label()));
    // The tab is brought forward before the camera is set, so handlers of the switch run while the
    // view still holds its previous camera.
    setCurrentIndex(target);
    reuse->setCamera(camera);
}

void TabGroup::openCameraNewTab(const std::shared_ptr<CameraBase>& camera) {
    if (!camera)
        return;
    if (PhotoView* open = findPhotoView(camera.get())) {
        setCurrentWidget(open);
        return;
    }
    appendPhotoView(camera);
}

// The camera must not be null, since its label is read here; both callers check that first. addTab
// makes the tab widget the view's parent.
void TabGroup::appendPhotoView(const std::shared_ptr<CameraBase>& camera) {
    auto* view = new PhotoView(scene_);
    const int target = addTab(view, QString::fromStdString(camera->label()));
    setCurrentIndex(target);
    view->setCamera(camera);
}

void TabGroup::setupModelView(int stereoMode) {
    ModelView* old = nullptr;
    for (int i = 0; !old && i < count(); ++i)
        old = qobject_cast<ModelView*>(widget(i));
    // A view that accepts the mode in place is kept with its tab and state; only a refusal leads
    // to a replacement.
    if (old && old->trySetStereoMode(stereoMode))
        return;
    // The new view goes in before the old one leaves, so that the group never empties (an empty
    // first group would be pruned while a second one exists).
    auto* view = new ModelView(scene_, nullptr, stereoMode);
    // The check compares against the area's current view at the time it is called, so its answer
    // follows later tab switches. It holds plain pointers and does not keep the area or the view
    // alive.
    if (auto* area = qobject_cast<ScanView*>(parentWidget()))
        view->setCurrentViewCheck([area, view] { return area->currentView() == view; });
    // Inserting at 0 shifts the old model view by one, say from tab 0 to tab 1. closeView looks it
    // up by widget, so the shift does no harm.
    insertTab(0, view, QCoreApplication::translate("ModelView", "Model"));
    // Taking the button off the right side leaves the model tab without a close button there;
    // onTabCloseRequested also ignores tabs that are not photo views.
    tabBar()->setTabButton(0, QTabBar::RightSide, nullptr);
    if (old)
        closeView(old);
    view->resetView();
}

// Photo tabs are left alone because their titles are camera labels, not translated text.
void TabGroup::retranslateTabs() {
    for (int i = 0; i < count(); ++i) {
        if (qobject_cast<ModelView*>(widget(i)))
            setTabText(i, QCoreApplication::translate("ModelView", "Model"));
    }
}

// A widget that is not in this group is ignored. removeTab does not delete the page, so the
// pointer is still good for the close() that follows.
void TabGroup::closeView(QWidget* view) {
    const int index = indexOf(view);
    if (index < 0)
        return;
    // The tab goes at once, so that the area's state holds before the view's deferred deletion.
    removeTab(index);
    view->close();
}

std::unique_ptr<QMenu> TabGroup::contextMenu(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    auto* area = qobject_cast<ScanView*>(parentWidget());
    if (!area)
        return nullptr;
    QWidget* view = widget(index);
    area->showView(view);
    // The menu's handlers run later and receive no index, so the tab is remembered here. They
    // check it against count() again, as tabs may have gone in the meantime.
    contextTab_ = index;
    // Without a parent: an entry may remove the group while the menu is still up.
    auto menu = std::make_unique<QMenu>();
    QAction* closeOthers = menu->addAction(tr("Close Other Tabs"));
    connect(closeOthers, &QAction::triggered, this, &TabGroup::onContextCloseOtherTabs);
    // Moving is offered for photo views only, so the model view's menu has just the one entry.
    if (qobject_cast<PhotoView*>(view)) {
        menu->addSeparator();
        QAction* move = menu->addAction(tr("Move to Other Tab Group"));
        connect(move, &QAction::triggered, this, &TabGroup::onContextMove);
    }
    return menu;
}

void TabGroup::paintEvent(QPaintEvent* event) {
    QTabWidget::paintEvent(event);
}

void TabGroup::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateTabs();
    QTabWidget::changeEvent(event);
}

void TabGroup::tabRemoved(int index) {
    QTabWidget::tabRemoved(index);
    if (auto* area = qobject_cast<ScanView*>(parentWidget()))
        area->pruneGroups();
}

void TabGroup::onContextMenuRequested(const QPoint& pos) {
    // The position arrives in the group's coordinates, while tabAt expects the bar's. A click
    // beside the tabs gives -1, for which contextMenu returns no menu.
    const int index = tabBar()->tabAt(tabBar()->mapFrom(this, pos));
    std::unique_ptr<QMenu> menu = contextMenu(index);
    if (menu)
        menu->exec(mapToGlobal(pos));
}

void TabGroup::onTabCloseRequested(int index) {
    if (auto* view = qobject_cast<PhotoView*>(widget(index)))
        closeView(view);
}

void TabGroup::onCurrentChanged(int) {
    if (auto* area = qobject_cast<ScanView*>(parentWidget()))
        area->onCurrentWidgetChanged();
}

void TabGroup::onContextCloseOtherTabs() {
    if (contextTab_ < 0 || contextTab_ >= count())
        return;
    // Counting down keeps the unvisited indexes valid while tabs are removed. With Model, A, B, C
    // and contextTab_ 2, it closes C at 3, keeps B at 2, closes A at 1 and leaves Model at 0.
    for (int i = count() - 1; i >= 0; --i) {
        auto* view = qobject_cast<PhotoView*>(widget(i));
        if (view && i != contextTab_)
            closeView(view);
    }
}

void TabGroup::onContextMove() {
    if (contextTab_ < 0 || contextTab_ >= count())
        return;
    if (auto* area = qobject_cast<ScanView*>(parentWidget()))
        area->moveTab(this, contextTab_);
}
