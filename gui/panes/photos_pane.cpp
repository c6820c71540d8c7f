#include "gui/panes/photos_pane.h"

#include <QAction>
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

#include "document/workspace.h"
#include "gui/panes/item_model_photos.h"
#include "gui/panes/selection_model_photos.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"

namespace photos_pane_parts {

PhotosPane* currentPane = nullptr;

struct ModeRow {
    int iconSide;  // 0: the list's size stays
    bool list;
};
// Large, Medium, Small, Details.
const ModeRow kModes[4] = {{192, true}, {96, true}, {48, true}, {0, false}};

}  // namespace photos_pane_parts

using namespace photos_pane_parts;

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
    static const Overlay overlays[] = {
        {ItemModelPhotos::StateDisabled, "disable.png"},
        {ItemModelPhotos::StateDepthMap, "depth_map.png"},
        {ItemModelPhotos::StateMarkerPinned, "marker_pinned.png"},
        {ItemModelPhotos::StateMarker, "marker.png"},
        {ItemModelPhotos::StateMarkerInactive, "marker_inactive.png"},
    };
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

PhotosPane::PhotosPane(Scene* scene, QWidget* parent, Qt::WindowFlags flags, bool startThumbnailLoader)
    : QDockWidget(parent, flags) {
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
    if (currentPane == this)
        currentPane = nullptr;
}

PhotosPane* PhotosPane::instance() {
    return currentPane;
}

void PhotosPane::setupViews() {
    listPhotos_ = new QListView;
    listPhotos_->setObjectName(QStringLiteral("panePhotos_listPhotos"));
    listPhotos_->setModel(model_);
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
    treePhotos_->sortByColumn(0, Qt::AscendingOrder);
    treePhotos_->setContextMenuPolicy(Qt::CustomContextMenu);
    treePhotos_->setRootIsDecorated(false);
    treePhotos_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    treePhotos_->setDragDropMode(QAbstractItemView::DropOnly);
    treePhotos_->setAcceptDrops(true);
    treePhotos_->setDragEnabled(false);
    treePhotos_->hide();
}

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
    const ModeRow& row = kModes[mode];
    model_->setShowThumbnails(row.list);
    listPhotos_->setVisible(row.list);
    treePhotos_->setVisible(!row.list);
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
    selectViewMode((viewMode_ + 1) % 4);
}

// ---- Masks, filters and the document ----

void PhotosPane::onShowMasks() {
    model_->setShowMasks(!model_->showMasks());
    updateActions();
}

void PhotosPane::onResetFilter() {
    model_->resetCameraFilter();
    model_->resetMarkerFilter();
    selectionModel_->updateSelection();
    updateActions();
}

void PhotosPane::onWorkspaceLoaded(Workspace*) {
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
    filterActions_.filterReset->setEnabled(model_->isCameraFilterActive());
    actShowMasks_->setChecked(model_->showMasks());
}

// ---- Camera commands, context menu and activation: not wired to the document yet ----

void PhotosPane::onItemActivated(QModelIndex) {}
void PhotosPane::onContextMenuTree(QPoint) {}
void PhotosPane::onContextMenuList(QPoint) {}
void PhotosPane::onContextMenu(QModelIndex) {}
void PhotosPane::onContextCameraOpen() {}
void PhotosPane::onContextCameraOpenNewTab() {}
void PhotosPane::onContextPhotosAdd() {}
void PhotosPane::onContextPhotosAlign() {}
void PhotosPane::onContextPhotosReset() {}
void PhotosPane::onContextPhotosAnalyze() {}
void PhotosPane::onContextImportMasks() {}
void PhotosPane::onContextExportMasks() {}
void PhotosPane::onContextInvertMasks() {}
void PhotosPane::onContextExportDepth() {}
void PhotosPane::onContextResetView() {}
void PhotosPane::onContextInfo() {}
void PhotosPane::onContextRelocate() {}
void PhotosPane::onContextViewMatches() {}
void PhotosPane::onContextFilterSelection() {}
void PhotosPane::onPhotosEnable() {}
void PhotosPane::onPhotosDisable() {}
void PhotosPane::onPhotosRemove() {}
void PhotosPane::onPhotosMove() {}
void PhotosPane::onPhotosAssignGroup() {}
void PhotosPane::onRotateLeft() {}
void PhotosPane::onRotateRight() {}
