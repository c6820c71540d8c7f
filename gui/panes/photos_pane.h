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

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "gui/shell/context_actions.h"
#include "numerics/matrix.h"

class Camera;
class CameraBase;
enum class CommandType : int;
class Chunk;
class Frame;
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
class UiServices;
class Workspace;
struct Mesh;

namespace photos_pane {

// Rays against every face of a mesh, for the few rays of one filter: faces are taken in runs of
// consecutive faces (neighbours in space, as meshes are stored) whose padded boxes let a ray pass
// over a run it cannot meet. The mesh must not change while the caster lives.
class MeshRayCaster {
public:
    explicit MeshRayCaster(const Mesh& mesh);
    // The smallest ray parameter t > 0 at which origin + t·direction meets a face; the largest
    // float when none does. Faces naming a vertex outside the mesh are skipped.
    float nearestHit(const vector3f& origin, const vector3f& direction) const;

private:
    struct Run {
        vector3f min, max;
        std::size_t begin = 0, end = 0;
    };
    const Mesh& mesh_;
    std::vector<Run> runs_;
};

// MeshRayCaster(mesh).nearestHit(origin, direction).
float nearestMeshHit(const Mesh& mesh, const vector3f& origin, const vector3f& direction);
// The aligned cameras of the frame in which the point (chunk coordinates) falls inside the image
// ([0, width) x [0, height)) and, when the frame has a mesh, whose ray from the centre towards the
// point meets no face before 0.99 of the way (the nearest hit, as every face were tested).
std::set<std::int32_t> camerasSeeingPoint(const Frame& frame, const vector3d& point);

// What the pane needs of the main window and the central area, which sit above it: they install
// these when they are built. An unset function does nothing (no view to open the photo in, no
// dialog to show).
struct Neighbours {
    // The main window's forwarding to the central area.
    std::function<void(const std::shared_ptr<CameraBase>&)> showCameraInMainView;
    std::function<void(const std::shared_ptr<CameraBase>&)> showCameraInNewTab;
    // The first model view looks through the camera.
    std::function<void(const std::shared_ptr<CameraBase>&)> resetViewpointToCamera;
    // The camera's information and its matches, each in a modal dialog over the pane, through the
    // services of the pane's scene.
    std::function<void(UiServices& ui, QWidget* parent, const std::shared_ptr<Camera>&)> showCameraInfo;
    std::function<void(UiServices& ui, QWidget* parent, std::int32_t cameraKey)> showCameraMatches;
    // The parent of the pane's questions and menus; the pane's own window when unset.
    std::function<QWidget*()> mainWindow;
    // Runs a context menu modally at the cursor; QMenu::exec when unset (tests pick an entry).
    std::function<void(QMenu&)> execMenu;
};

// The one instance of the process.
Neighbours& neighbours();

}  // namespace photos_pane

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

    // Filters for the views and the other panes; each replaces the camera filter, sets or clears
    // the marker filter, resynchronises the selection and updates the actions. Without an active
    // chunk (or, but for the first, an active frame) both filters are cleared.
    // Only the cameras selected in the document.
    void filterBySelection();
    // The photos on which the selected markers of the frame are placed or fall inside the image,
    // ordered by marker status.
    void filterByMarkers();
    // The photos that see a selected valid tie point; none without a sparse cloud.
    void filterByPoints();
    // The aligned photos that see the point (chunk coordinates), unless the frame's mesh hides it.
    void filterByPoint(double x, double y, double z);

    // The photo after or before the camera in the rows' current order, wrapping at the ends; the
    // first or the last row for a camera not listed; nothing without rows.
    void openNext(const std::shared_ptr<CameraBase>& camera);
    void openPrev(const std::shared_ptr<CameraBase>& camera);
    // Selects only the row's camera in the document, makes the row current, scrolls to it and
    // opens it in the main view.
    void openCameraAt(int row);

    // The context menu of the row (invalid: empty space) that a right click opens, its entries
    // reading the camera the row names; null without an active chunk or active frame.
    std::unique_ptr<QMenu> contextMenu(const QModelIndex& index);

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
    // The end of every filter: the selection taken again from the document, the actions updated.
    void filtersChanged();
    // Fills the context menu of the row (invalid: empty space) and returns the camera it names in
    // the active frame; empty when the menu holds only "Add Photos...".
    std::shared_ptr<Camera> fillContextMenu(QMenu& menu, const QModelIndex& index,
                                            const std::shared_ptr<Chunk>& chunk);
    // The context camera while it lives and still belongs to the active chunk's active frame.
    std::shared_ptr<Camera> contextCamera() const;
    // Runs the command kind on the pane selection with the active chunk.
    void runOnPaneSelection(CommandType type);
    QWidget* dialogParent();

    Scene* scene_ = nullptr;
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
