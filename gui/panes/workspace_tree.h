// The workspace pane's tree view over ItemModelWorkspace. It follows the scene's document
// signals (each only records what changed and posts one zero-delay update, so any number of
// signals between two passes of the event loop cost at most one refresh), keeps its selection
// and the document's equal both ways, opens cameras, models and dense clouds on activation,
// renames in place, takes drops (the model decides what they do) and tells the preview which
// camera is current. GUI thread only.
#pragma once

#include <functional>
#include <memory>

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
    };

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

Q_SIGNALS:
    // The camera is borrowed for the call and may be null.
    void signal_open_thumb(CameraBase* camera);
    void signal_reset_thumb();

protected:
    // Remembers the index under the pointer and its objects as the context targets; the menus
    // themselves are built elsewhere.
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private Q_SLOTS:
    void onItemActivated(const QModelIndex& index);
    void onContextRename();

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
};
