// The workspace pane's tree view over ItemModelWorkspace. It follows the scene's document
// signals (each only records what changed and posts one zero-delay update, so any number of
// signals between two passes of the event loop cost at most one refresh), keeps its selection
// and the document's equal both ways, opens cameras, models and dense clouds on activation,
// renames in place, takes drops (the model decides what they do) and tells the preview which
// camera is current. GUI thread only.
#pragma once

#include <functional>
#include <memory>

#include <QColor>
#include <QTreeView>

#include "gui/shell/context_actions.h"

class CameraBase;
class CameraGroup;
class Chunk;
class DenseCloud;
class Frame;
class ItemModelWorkspace;
class MarkerBase;
class MeshModel;
class PointCloud;
class QAction;
class QMenu;
class ScalebarBase;
class Scene;
class Workspace;

class TreeWorkspace : public QTreeView {
    Q_OBJECT

public:
    // Where activation shows things: the main window's central area fills these in; an empty
    // function does nothing.
    struct Views {
        std::function<void(const std::shared_ptr<CameraBase>&)> showCamera;
        std::function<void(const std::shared_ptr<MeshModel>&)> showMesh;
        std::function<void(const std::shared_ptr<DenseCloud>&)> showDenseCloud;
        // The context menus' hand-overs: the model view looks through the camera; the photos
        // pane filters by the document's selection or by the selected markers.
        std::function<void(const std::shared_ptr<CameraBase>&)> lookThrough;
        std::function<void()> filterBySelection;
        std::function<void()> filterByMarkers;
    };
    // The colour dialog of "Change Color...": the colour chosen, an invalid one when cancelled.
    using ColorChooser = std::function<QColor(const QColor& initial, QWidget* parent)>;

    // Builds the view and its model over the scene (which must outlive it) and shows the
    // scene's workspace at once.
    explicit TreeWorkspace(Scene& scene, QWidget* parent = nullptr);
    ~TreeWorkspace() override;

    QSize sizeHint() const override;

    // The full refresh: the model brought up to date and the document's selection applied, with
    // the tree's signals blocked; the workspace item expanded; the preview told again.
    void refresh();

    ItemModelWorkspace* workspaceModel() const { return model_; }
    void setViews(Views views) { views_ = std::move(views); }
    // QColorDialog::getColor unless replaced (tests answer here).
    void setColorChooser(ColorChooser chooser) { chooseColor_ = std::move(chooser); }

    // Stores the context targets of the index (an invalid one: empty space) and builds its menu,
    // parented to the top-level window, with the enabled and ticked states set; null when the
    // item's kind has no entries. contextMenuEvent shows it modally.
    std::unique_ptr<QMenu> contextMenu(const QModelIndex& index);

Q_SIGNALS:
    // The camera is borrowed for the call and may be null.
    void signal_open_thumb(CameraBase* camera);
    void signal_reset_thumb();

protected:
    // The menu of the item under the pointer (contextMenu), shown modally at the pointer.
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private Q_SLOTS:
    void onItemActivated(const QModelIndex& index);
    void onContextChunkCreateCameraGroup();
    void onContextChunkCreateMarker();
    void onContextRename();
    void onContextChunkEnable();
    void onContextChunkDisable();
    void onContextChunkRemove();
    void onContextChunkAdd();
    void onContextChunkDuplicate();
    void onContextChunkSplit();
    void onContextChunkSetActive();
    void onContextChunkAddPhotos();
    void onContextChunkRemoveMasks();
    void onContextChunkRemoveMarkers();
    void onContextChunkRemoveDepthMaps();
    void onContextChunkRemoveDenseClouds();
    void onContextChunkRemoveModels();
    void onContextChunkRemoveTextures();
    void onContextChunkResetTransform();
    void onContextChunkSetMasterChannel();
    void onContextChunkInfo();
    void onContextCameraCreateScalebar();
    void onContextCameraGroupAddPhotos();
    void onContextCameraGroupSetTypeFolder();
    void onContextCameraGroupSetTypeStation();
    void onContextCameraGroupExportPanorama();
    void onContextCameraEnable();
    void onContextCameraDisable();
    void onContextCameraRemove();
    void onContextCameraExportDepth();
    void onContextCameraAlignSelected();
    void onContextCameraResetView();
    void onContextCameraResetTransform();
    void onContextCameraAssignGroup();
    void onContextCameraInfo();
    void onContextCameraMove();
    void onContextMarkerRemove();
    void onContextMarkerCreateScalebar();
    void onContextMarkerInfo();
    void onContextScalebarRemove();
    void onContextFilterByMarkers();
    void onContextFilterBySelection();
    void onContextModelRemove();
    void onContextModelRemoveTexture();
    void onContextModelChangeColor();
    void onContextPointsRemove();
    void onContextDepthRemove();
    void onContextDenseRemove();

    void onCameraGroupModified(CameraGroup* group, int mask);
    void onCameraSelected(CameraBase* camera);
    void onCameraEnabled(CameraBase* camera);
    void onCameraModified(CameraBase* camera, int mask);
    void onMarkerSelected(MarkerBase* marker);
    void onMarkerModified(MarkerBase* marker);
    void onScalebarSelected(ScalebarBase* scalebar);
    void onScalebarModified(ScalebarBase* scalebar);
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int mask);
    void onChunkSelected(Chunk* chunk);
    void onChunkEnabled(Chunk* chunk);
    void onChunkModified(Chunk* chunk, int mask);
    void onFrameModified(Frame* frame, int mask);
    void onPointCloudModified(PointCloud* cloud);
    void onModelModified(MeshModel* model, int mask);
    void onDenseCloudModified(DenseCloud* cloud);

    void onUpdateUI();

private:
    void retranslate();
    void postRefresh();
    void postSelection();
    void post();
    void syncSelection();
    void updatePreview();
    // The context menus (workspace_tree_context.cpp).
    void connectContextActions();
    void fillChunkMenu(QMenu& menu, const std::shared_ptr<Chunk>& chunk);
    void fillCameraGroupMenu(QMenu& menu);
    void fillCameraMenu(QMenu& menu, const std::shared_ptr<Chunk>& chunk);
    void fillModelMenu(QMenu& menu, const std::shared_ptr<Chunk>& chunk);
    void fillMarkerMenu(QMenu& menu, const std::shared_ptr<Chunk>& chunk);
    // True only for Yes on the question, over the top-level window.
    bool confirm(const QString& text);
    // After Yes on the question with n = the selected chunks (nothing asked or done for none),
    // the operation on each selected chunk, re-reading the chunk count at every step.
    void forSelectedChunks(const char* question, const std::function<void(Chunk&)>& operation);
    void setGroupTypeOfSelected(int type);
    void setCamerasOfSelectedEnabled(bool enabled);

    Scene& scene_;
    QPersistentModelIndex contextIndex_;
    std::weak_ptr<Chunk> contextChunk_;
    std::weak_ptr<CameraGroup> contextCameraGroup_;
    std::weak_ptr<CameraBase> contextCamera_;
    std::weak_ptr<MarkerBase> contextMarker_;
    std::weak_ptr<ScalebarBase> contextScalebar_;
    ChunkActions chunkActions_;
    CameraGroupActions cameraGroupActions_;
    CameraActions cameraActions_;
    MarkerActions markerActions_;
    ScalebarActions scalebarActions_;
    ModelActions modelActions_;
    FilterActions filterActions_;
    QAction* actChunkAdd_ = nullptr;
    QAction* actTiePointsRemove_ = nullptr;
    QAction* actDenseCloudRemove_ = nullptr;
    QAction* actDepthMapsRemove_ = nullptr;
    bool updatePosted_ = false;
    bool refreshPending_ = false;
    bool selectionPending_ = false;
    ItemModelWorkspace* model_ = nullptr;
    Views views_;
    ColorChooser chooseColor_;
};
