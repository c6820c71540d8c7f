// The photos dock: the cameras of the active chunk as a wrapping list of thumbnails in three
// sizes or as a details table, over one photos model and one selection shared by both views, with
// a toolbar of the most used camera commands. Filters are cleared whenever a workspace is loaded
// or the active chunk changes. One pane per process (PhotosPane::instance()); GUI thread only.
#pragma once

#include <QDockWidget>
#include <QIcon>
#include <QModelIndex>
#include <QPoint>
#include <QStyledItemDelegate>

#include <memory>

#include "gui/shell/context_actions.h"

class Camera;
class ItemModelPhotos;
class QAction;
class QListView;
class QMenu;
class QToolBar;
class QToolButton;
class QTreeView;
class QWidgetAction;
class Scene;
class SelectionModelPhotos;
class Workspace;

// Paints the state icons of an item over its thumbnail, each into the 16 x 16 square 2 pixels in
// from the item's top and right edges, later ones over earlier ones. Every item takes the view's
// whole icon square, so that the list's layout stays when thumbnails replace the placeholder.
class ListPhotosDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class PhotosPane : public QDockWidget {
    Q_OBJECT

public:
    enum ViewMode { ViewNone = -1, ViewLarge = 0, ViewMedium = 1, ViewSmall = 2, ViewDetails = 3 };

    // Builds the views around a new photos model following scene (which must outlive the pane),
    // and starts in Medium.
    explicit PhotosPane(Scene* scene, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags(),
                        bool startThumbnailLoader = true);
    ~PhotosPane() override;

    // The pane built last and not yet destroyed; null before.
    static PhotosPane* instance();

    int viewMode() const { return viewMode_; }
    ItemModelPhotos* model() const { return model_; }
    SelectionModelPhotos* selectionModel() const { return selectionModel_; }
    QListView* listView() const { return listPhotos_; }
    QTreeView* detailsView() const { return treePhotos_; }
    QToolBar* toolBar() const { return toolbar_; }
    QToolButton* viewButton() const { return viewButton_; }
    QAction* showMasksAction() const { return actShowMasks_; }
    QAction* changeAction() const { return actChange_; }
    QAction* largeAction() const { return actLarge_; }
    QAction* mediumAction() const { return actMedium_; }
    QAction* smallAction() const { return actSmall_; }
    QAction* detailsAction() const { return actDetails_; }
    const CameraActions& cameraActions() const { return cameraActions_; }
    const FilterActions& filterActions() const { return filterActions_; }

protected:
    void changeEvent(QEvent* event) override;

private Q_SLOTS:
    void onItemActivated(QModelIndex index);
    void onContextMenuTree(QPoint pos);
    void onContextMenuList(QPoint pos);
    void onContextMenu(QModelIndex index);
    void onContextCameraOpen();
    void onContextCameraOpenNewTab();
    void onContextPhotosAdd();
    void onContextPhotosAlign();
    void onContextPhotosReset();
    void onContextPhotosAnalyze();
    void onContextImportMasks();
    void onContextExportMasks();
    void onContextInvertMasks();
    void onContextExportDepth();
    void onContextResetView();
    void onContextInfo();
    void onContextRelocate();
    void onContextViewMatches();
    void onContextFilterSelection();
    void onPhotosEnable();
    void onPhotosDisable();
    void onPhotosRemove();
    void onPhotosMove();
    void onPhotosAssignGroup();
    void onRotateLeft();
    void onRotateRight();
    void onResetFilter();
    void onShowMasks();
    void onViewLarge();
    void onViewMedium();
    void onViewSmall();
    void onViewDetails();
    void onViewChange();
    void updateActions();
    void onWorkspaceLoaded(Workspace* doc);
    void onWorkspaceModified(Workspace* doc, int flags);

private:
    void setupViews();
    void setupToolBar();
    void connectActions(Scene* scene);
    void retranslate();
    // Applies one row of the view-mode table; no check of the current mode.
    void applyViewMode(int mode);
    void selectViewMode(int mode);

    QListView* listPhotos_ = nullptr;
    QTreeView* treePhotos_ = nullptr;
    ItemModelPhotos* model_ = nullptr;
    SelectionModelPhotos* selectionModel_ = nullptr;
    QAction* actShowMasks_ = nullptr;
    QAction* actChange_ = nullptr;
    QAction* actLarge_ = nullptr;
    QAction* actMedium_ = nullptr;
    QAction* actSmall_ = nullptr;
    QAction* actDetails_ = nullptr;
    QToolButton* viewButton_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QWidgetAction* viewButtonAction_ = nullptr;
    QIcon iconLarge_, iconMedium_, iconSmall_, iconDetails_;
    std::weak_ptr<Camera> contextCamera_;
    QToolBar* toolbar_ = nullptr;
    int viewMode_ = ViewNone;
    CameraActions cameraActions_;
    FilterActions filterActions_;
};
