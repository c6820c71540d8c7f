/*
 * Builds the dock with the toolbar, the site list and the dataset list, and carries out their
 * context menu commands. A right click first resolves the item under the cursor to a live object
 * and keeps it as the context; the menu's actions then run slots that read that context. Site
 * commands act on the clicked site, while Remove and Convert for datasets act on the whole
 * selection and use the clicked dataset only as a condition. Changes go to the Scene or its sites,
 * and the lists follow from the Scene's signals.
 */
#include "viewer/gui/workspace_pane.h"

#include <algorithm>

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include "viewer/datasets/dataset.h"
#include "viewer/gui/actions.h"
#include "viewer/gui/command_convert.h"
#include "viewer/gui/dataset_opening.h"
#include "viewer/gui/properties_dialog.h"
#include "viewer/gui/site_lists.h"
#include "viewer/gui/viewer_ui.h"
#include "viewer/scene/scene.h"
#include "viewer/scene/site.h"

namespace viewer {

namespace {

// Items carry ids, not pointers: the objects are looked up in the live playlist.
std::shared_ptr<Site> siteOf(const Scene& scene, const QListWidgetItem* item) {
    // itemAt gives null over the empty part of a list, which ends up here as "no site".
    if (!item)
        return nullptr;
    const quint64 id = item->data(Qt::UserRole).toULongLong();
    for (const auto& site : scene.sites())
        if (listId(site) == id)
            return site;
    return nullptr;
}

// Searches the current site only, since the dataset list shows no other. An item whose dataset has
// left that site gives null.
std::shared_ptr<Dataset> datasetOf(const Scene& scene, const QListWidgetItem* item) {
    const std::shared_ptr<Site> site = scene.currentSite();
    if (!item || !site)
        return nullptr;
    const quint64 id = item->data(Qt::UserRole).toULongLong();
    for (const auto& dataset : site->datasets())
        if (listId(dataset) == id)
            return dataset;
    return nullptr;
}

}  // namespace

WorkspacePane::WorkspacePane(ViewerUi& ui, Scene& scene, Actions* actions, QWidget* parent,
                             Qt::WindowFlags flags)
    : QDockWidget(parent, flags), ui_(ui), scene_(scene) {
    auto* layout = new QVBoxLayout();
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Vertical);
    toolBar_ = new QToolBar(tr("Actions"));

    sites_ = new ListSites(scene, this);
    sites_->setViewMode(QListView::ListMode);
    sites_->setResizeMode(QListView::Adjust);
    sites_->setIconSize(QSize(192, 108));
    sites_->setContextMenuPolicy(Qt::CustomContextMenu);
    sites_->setMovement(QListView::Static);
    sites_->setWordWrap(true);
    // Has to follow setMovement: Static movement switches dragging and dropping off in QListView,
    // and this turns them on again.
    sites_->setDragDropMode(QAbstractItemView::DragDrop);

    datasets_ = new ListDatasets(scene, this);
    datasets_->setContextMenuPolicy(Qt::CustomContextMenu);
    datasets_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    datasets_->setDragDropMode(QAbstractItemView::DragDrop);

    splitter_->addWidget(sites_);
    splitter_->addWidget(datasets_);
    layout->addWidget(toolBar_, 0);
    layout->addWidget(splitter_, 0);
    // A dock takes a single widget, so the layout sits on a plain one. The splitter and toolbar,
    // made without a parent, get their owner through this layout.
    auto* content = new QWidget();
    content->setLayout(layout);
    setWidget(content);

    toolBar_->setIconSize(QSize(16, 16));
    // Without actions the toolbar stays empty, and a null action among the three is skipped.
    if (actions) {
        for (QAction* action :
             {actions->openPlaylist.data(), actions->savePlaylist.data(), actions->unloadAll.data()})
            if (action)
                toolBar_->addAction(action);
    }

    actionSiteAdd = new QAction(this);
    actionSiteRemove = new QAction(this);
    actionSiteThumbnail = new QAction(this);
    actionSiteProperties = new QAction(this);
    actionDatasetAdd = new QAction(this);
    QIcon open;
    // Two sizes of one icon; Qt picks the one that suits the place where it is drawn.
    open.addFile(":/images/icon16_open.png");
    open.addFile(":/images/icon32_open.png");
    actionDatasetAdd->setIcon(open);
    actionDatasetRemove = new QAction(this);
    actionDatasetConvert = new QAction(this);

    connect(sites_, &QWidget::customContextMenuRequested, this, &WorkspacePane::onContextMenuSites);
    connect(datasets_, &QWidget::customContextMenuRequested, this, &WorkspacePane::onContextMenuDatasets);
    connect(actionSiteAdd, &QAction::triggered, this, &WorkspacePane::onContextSiteAdd);
    connect(actionSiteRemove, &QAction::triggered, this, &WorkspacePane::onContextSiteRemove);
    connect(actionSiteThumbnail, &QAction::triggered, this, &WorkspacePane::onContextSiteCreateThumbnail);
    connect(actionSiteProperties, &QAction::triggered, this, &WorkspacePane::onContextSiteProperties);
    connect(actionDatasetAdd, &QAction::triggered, this, &WorkspacePane::onContextDatasetAdd);
    connect(actionDatasetRemove, &QAction::triggered, this, &WorkspacePane::onContextDatasetRemove);
    connect(actionDatasetConvert, &QAction::triggered, this, &WorkspacePane::onContextDatasetConvert);
    // Comes after all seven actions exist, because it dereferences each of them.
    retranslateUi();
}

// Sets the texts at construction and again on each language change, when tr looks them up in the
// translators installed by then.
void WorkspacePane::retranslateUi() {
    const struct {
        QAction* action;
        const char *text, *tip;
    } texts[] = {
        {actionSiteAdd, "Add Site", "Add empty site"},
        {actionSiteRemove, "Remove", "Remove selected site"},
        {actionSiteThumbnail, "Update Default View", "Update default view"},
        {actionSiteProperties, "Properties...", "Change site properties"},
        {actionDatasetAdd, "Add Datasets...", "Add datasets to site"},
        {actionDatasetRemove, "Remove", "Remove selected datasets"},
        {actionDatasetConvert, "Convert...", "Convert selected datasets"},
    };
    for (const auto& t : texts) {
        t.action->setText(tr(t.text));
        t.action->setStatusTip(tr(t.tip));
    }
}

void WorkspacePane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDockWidget::changeEvent(event);
}

// Sets contextSite_ on every call, so a click beside the items clears the site of an earlier menu.
// The menu only shows the pane's actions; they belong to the pane and outlive it.
std::unique_ptr<QMenu> WorkspacePane::siteMenu(const QPoint& pos) {
    contextSite_ = siteOf(scene_, sites_->itemAt(pos));
    auto menu = std::make_unique<QMenu>();
    if (contextSite_) {
        menu->addAction(actionSiteRemove);
        menu->addAction(actionSiteThumbnail);
        menu->addSeparator();
        menu->addAction(actionSiteProperties);
    } else {
        menu->addAction(actionSiteAdd);
    }
    return menu;
}

// Add is offered even beside the items because it works on the current site, not on a clicked
// dataset. Remove and Convert need a dataset under the cursor.
std::unique_ptr<QMenu> WorkspacePane::datasetMenu(const QPoint& pos) {
    contextDataset_ = datasetOf(scene_, datasets_->itemAt(pos));
    auto menu = std::make_unique<QMenu>();
    menu->addAction(actionDatasetAdd);
    if (contextDataset_) {
        menu->addSeparator();
        menu->addAction(actionDatasetRemove);
        menu->addAction(actionDatasetConvert);
    }
    return menu;
}

void WorkspacePane::onContextMenuSites(const QPoint& pos) {
    // The position given is relative to the list and serves to find the item; exec needs a screen
    // position, hence the cursor's. The temporary menu lives until exec returns, which is after
    // the chosen action has run.
    siteMenu(pos)->exec(QCursor::pos());
}

void WorkspacePane::onContextMenuDatasets(const QPoint& pos) {
    datasetMenu(pos)->exec(QCursor::pos());
}

void WorkspacePane::onContextSiteAdd() {
    scene_.addSite()->setTitle("Untitled");
}

void WorkspacePane::onContextSiteRemove() {
    if (!contextSite_)
        return;
    scene_.removeSite(contextSite_.get());
    // The context held the site alive through the removal. Dropping it lets the site go and makes
    // a second trigger do nothing.
    contextSite_.reset();
}

void WorkspacePane::onContextSiteCreateThumbnail() {
    if (contextSite_ && thumbnailRequest_)
        thumbnailRequest_();
}

void WorkspacePane::onContextSiteProperties() {
    if (!contextSite_)
        return;
    // The dialog runs its own event loop, in which contextSite_ may change. This copy keeps the
    // site alive for the raw pointer given to the dialog and for the setters below.
    const std::shared_ptr<Site> site = contextSite_;
    PropertiesDialog dialog(ui_, this);
    dialog.title = site->title();
    dialog.description = site->description();
    dialog.author = site->author();
    dialog.site = site.get();
    // The dialog edits copies of the texts, so leaving it any other way than by accepting changes
    // nothing in the site.
    if (ui_.runDialog(dialog) != QDialog::Accepted)
        return;
    site->setTitle(dialog.title);
    site->setDescription(dialog.description);
    site->setAuthor(dialog.author);
    // Sent after all three setters, so that listeners read the complete new texts.
    scene_.notifySiteModified(site.get(), 2);
}

void WorkspacePane::onContextDatasetAdd() {
    openDatasets(ui_, scene_, scene_.currentSite());
}

// Turns the selected items into owning pointers, which stay valid when the list is rebuilt and its
// items are deleted. An item with no live dataset is left out.
std::vector<std::shared_ptr<Dataset>> WorkspacePane::selectedDatasets() const {
    std::vector<std::shared_ptr<Dataset>> selected;
    for (const QListWidgetItem* item : datasets_->selectedItems())
        if (auto dataset = datasetOf(scene_, item))
            selected.push_back(dataset);
    return selected;
}

void WorkspacePane::onContextDatasetRemove() {
    if (!contextDataset_)
        return;
    // Collected before anything is removed, as a rebuild of the list would lose the selection.
    // With d1 and d3 selected and the menu opened on d3, both are removed.
    const std::vector<std::shared_ptr<Dataset>> selected = selectedDatasets();
    const std::shared_ptr<Site> site = scene_.currentSite();
    if (!site)
        return;
    for (const auto& dataset : selected)
        site->removeDataset(dataset.get());
    // This one notification covers the whole batch, after the last removal.
    scene_.notifySiteModified(site.get(), 1);
}

void WorkspacePane::onContextDatasetConvert() {
    if (!contextDataset_)
        return;
    // The command gets its own list of datasets, so later changes of the selection do not alter
    // what is converted.
    CommandConvert command(ui_, selectedDatasets());
    command.openPlaylist = openPlaylist;
    command.execute();
}

}  // namespace viewer
