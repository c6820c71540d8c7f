// The reference dock: the camera, marker and scale-bar reference tables of the active chunk,
// stacked in a splitter under a toolbar that imports and exports reference files, reads the
// photos' GPS tags, converts the references to another system, recomputes the chunk transform and
// switches what the numeric columns show. Document signals only post one deferred refresh. Boxes
// and file dialogs go through the shell's functions; the option dialogs, the settings store and
// commands through the user-interface services. GUI thread only.
#pragma once

#include <QDockWidget>
#include <QModelIndex>
#include <QPoint>

#include <cstdint>
#include <memory>

#include "gui/shell/context_actions.h"

class CameraBase;
class Chunk;
class ItemModelReferenceCameras;
class ItemModelReferenceMarkers;
class ItemModelReferenceScalebars;
class MarkerBase;
class QAction;
class QItemSelectionModel;
class QMenu;
class QSplitter;
class QToolBar;
class QTreeView;
class ReferenceItemModel;
class ScalebarBase;
struct ReferenceFormat;
class Scene;
class SelectionModelReferenceCameras;
class SelectionModelReferenceMarkers;
class SelectionModelReferenceScalebars;
class Workspace;

class ReferencePane : public QDockWidget {
    Q_OBJECT

public:
    // scene must outlive the pane. startErrorWorker false leaves the camera table's error worker
    // unstarted (tests).
    explicit ReferencePane(Scene* scene, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags(),
                           bool startErrorWorker = true);
    ~ReferencePane() override;

    // 0 local (also without a chunk or system), 1 geographic, 2 projected, 3 projected with the
    // south-oriented Transverse Mercator.
    int coordinateKind() const;
    void updateActions();
    void applyCoordinateKind();

    ItemModelReferenceCameras* camerasModel() const { return camerasModel_; }
    ItemModelReferenceMarkers* markersModel() const { return markersModel_; }
    ItemModelReferenceScalebars* scalebarsModel() const { return scalebarsModel_; }
    QTreeView* camerasView() const { return camerasView_; }
    QTreeView* markersView() const { return markersView_; }
    QTreeView* scalebarsView() const { return scalebarsView_; }
    QToolBar* toolBar() const { return toolbar_; }
    QAction* importAction() const { return actImport_; }
    QAction* exportAction() const { return actExport_; }
    QAction* importExifAction() const { return actImportExif_; }
    QAction* convertAction() const { return actConvert_; }
    QAction* updateAction() const { return actUpdate_; }
    QAction* settingsAction() const { return actSettings_; }
    QAction* viewSourceAction() const { return actViewSource_; }
    QAction* viewErrorsAction() const { return actViewErrors_; }
    QAction* viewEstimatedAction() const { return actViewEstimated_; }
    // How many deferred refreshes ran with work to do.
    int refreshCount() const { return refreshCount_; }

    // The actions a context menu request would show, in order (null for a separator), with the
    // context target and index stored as the menu would; an empty list shows no menu.
    QList<QAction*> contextMenuCameras(const QModelIndex& index);
    QList<QAction*> contextMenuMarkers(const QModelIndex& index);
    QList<QAction*> contextMenuScalebars(const QModelIndex& index);
    // The menu of such a list, parented to the pane; null for an empty list.
    std::unique_ptr<QMenu> contextMenu(const QList<QAction*>& actions);

    const CameraActions& cameraActions() const { return cameraActions_; }
    const MarkerActions& markerActions() const { return markerActions_; }
    const ScalebarActions& scalebarActions() const { return scalebarActions_; }
    const FilterActions& filterActions() const { return filterActions_; }
    QAction* addMarkerAction() const { return addMarkerAction_; }
    QAction* cameraCheckAction() const { return cameraCheckAction_; }
    QAction* cameraUncheckAction() const { return cameraUncheckAction_; }
    QAction* cameraClearAction() const { return cameraClearAction_; }
    QAction* markerCheckAction() const { return markerCheckAction_; }
    QAction* markerUncheckAction() const { return markerUncheckAction_; }
    QAction* markerClearAction() const { return markerClearAction_; }
    QAction* scalebarCheckAction() const { return scalebarCheckAction_; }
    QAction* scalebarUncheckAction() const { return scalebarUncheckAction_; }
    QAction* scalebarClearAction() const { return scalebarClearAction_; }

Q_SIGNALS:
    // The project has unsaved changes; the main window marks itself modified.
    void projectModified();
    // Requests for what the main window owns: the photo of a camera in the main view, the model
    // view at a camera, and the photos pane's filters.
    void showCameraRequested(std::int32_t cameraKey);
    void lookThroughRequested(std::int32_t cameraKey);
    void filterPhotosBySelectionRequested();
    void filterPhotosByMarkersRequested();

public Q_SLOTS:
    void onImport();
    void onExport();
    void onImportExif();
    void onConvert();
    void onUpdate();
    void onSettings();
    void onViewSource();
    void onViewErrors();
    void onViewEstimated();
    void onUpdateUI();
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int mask);
    void onChunkModified(Chunk* chunk, int mask);
    void onContextMenuCameras(const QPoint& pos);
    void onContextMenuMarkers(const QPoint& pos);
    void onContextMenuScalebars(const QPoint& pos);
    void onItemActivatedCameras(const QModelIndex& index);

    void onContextCameraEnable();
    void onContextCameraDisable();
    void onContextCameraRename();
    void onContextCameraRemove();
    void onContextCameraResetTransform();
    void onContextCameraAlign();
    void onContextCameraFilter();
    void onContextCameraResetView();
    void onContextCameraShowInfo();
    void onContextCameraCreateScalebar();
    void onContextCameraCheck();
    void onContextCameraUncheck();
    void onContextCameraClear();
    void onContextMarkerCreate();
    void onContextMarkerRemove();
    void onContextMarkerFilter();
    void onContextMarkerCreateScalebar();
    void onContextMarkerRename();
    void onContextMarkerShowInfo();
    void onContextMarkerCheck();
    void onContextMarkerUncheck();
    void onContextMarkerClear();
    void onContextScalebarRemove();
    void onContextScalebarRename();
    void onContextScalebarCheck();
    void onContextScalebarUncheck();
    void onContextScalebarClear();

protected:
    void changeEvent(QEvent* event) override;

private:
    void setupTable(QTreeView* view, ReferenceItemModel* model, QItemSelectionModel* selection);
    void retranslateUi();
    void requestRefresh();
    void setViewMode(int mode);
    void renameAt(QTreeView* view);
    void setCameraReferenceEnabled(bool enabled);
    void setMarkerReferenceEnabled(bool enabled);
    void setScalebarReferenceEnabled(bool enabled);
    void runMenu(const QList<QAction*>& actions);
    // The character-separated import after the file was chosen; false when its dialog was cancelled.
    bool importCsv(const std::shared_ptr<Chunk>& chunk, const QString& path, bool& read);
    void createUnmatchedMarkers(const std::shared_ptr<Chunk>& chunk, const ReferenceFormat& format);

    Scene* scene_;
    ItemModelReferenceCameras* camerasModel_ = nullptr;
    ItemModelReferenceMarkers* markersModel_ = nullptr;
    ItemModelReferenceScalebars* scalebarsModel_ = nullptr;
    SelectionModelReferenceCameras* camerasSelection_ = nullptr;
    SelectionModelReferenceMarkers* markersSelection_ = nullptr;
    SelectionModelReferenceScalebars* scalebarsSelection_ = nullptr;
    QTreeView* camerasView_ = nullptr;
    QTreeView* markersView_ = nullptr;
    QTreeView* scalebarsView_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    CameraActions cameraActions_;
    MarkerActions markerActions_;
    ScalebarActions scalebarActions_;
    FilterActions filterActions_;
    QAction* addMarkerAction_ = nullptr;
    QAction* cameraCheckAction_ = nullptr;
    QAction* cameraUncheckAction_ = nullptr;
    QAction* cameraClearAction_ = nullptr;
    QAction* markerCheckAction_ = nullptr;
    QAction* markerUncheckAction_ = nullptr;
    QAction* markerClearAction_ = nullptr;
    QAction* scalebarCheckAction_ = nullptr;
    QAction* scalebarUncheckAction_ = nullptr;
    QAction* scalebarClearAction_ = nullptr;
    std::weak_ptr<CameraBase> contextCamera_;
    std::weak_ptr<MarkerBase> contextMarker_;
    std::weak_ptr<ScalebarBase> contextScalebar_;
    QModelIndex contextIndex_;
    QAction* actImport_ = nullptr;
    QAction* actExport_ = nullptr;
    QAction* actImportExif_ = nullptr;
    QAction* actConvert_ = nullptr;
    QAction* actUpdate_ = nullptr;
    QAction* actSettings_ = nullptr;
    QAction* actViewSource_ = nullptr;
    QAction* actViewErrors_ = nullptr;
    QAction* actViewEstimated_ = nullptr;
    bool updatePending_ = false;
    bool refreshRequested_ = false;
    int refreshCount_ = 0;
};
