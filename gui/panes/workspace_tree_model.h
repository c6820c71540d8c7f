// The item model behind the workspace pane's tree: the workspace, its chunks and below each chunk
// the folders of cameras (grouped), markers and scale bars and one item per product of the first
// frame. Items mirror the document through weak references and are reconciled with it on
// refresh(), by identity and key, so that rows, selection and expansion of what still exists
// survive. The model watches nothing: its tree view calls refresh() once per batch of document
// changes. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QFont>
#include <QIcon>
#include <QItemSelection>
#include <QString>
#include <QStringList>

class CameraBase;
class CameraGroup;
class Chunk;
class MarkerBase;
class QMimeData;
class ScalebarBase;
class Scene;
class Workspace;

// The kind codes of the tree's items; the values are fixed (the tree view tests them).
enum WorkspaceItemKind : std::int32_t {
    ItemWorkspace = 0,
    ItemChunk = 1,
    ItemCameraGroup = 2,
    ItemCamera = 3,
    ItemModel = 4,
    ItemMarker = 5,
    ItemScalebar = 6,
    ItemCameras = 7,
    ItemMarkers = 8,
    ItemScalebars = 9,
    ItemTiePoints = 10,
    ItemDepthMaps = 11,
    ItemDenseCloud = 12,
};

// One node of the tree. A filled item holds only the reference its kind names; none is strong,
// so a document object that goes away leaves an empty reference until the next refresh.
class WorkspaceItem {
public:
    explicit WorkspaceItem(WorkspaceItem* parent = nullptr) : parent(parent) {}
    WorkspaceItem(const WorkspaceItem&) = delete;
    WorkspaceItem& operator=(const WorkspaceItem&) = delete;

    // Null when row is negative or not below the child count.
    WorkspaceItem* child(int row) const;
    int childCount() const;
    // The position among the parent's children; 0 for the top item.
    int row() const;
    // Inserts count unfilled items at row; false when row is negative or above the child count.
    bool insertChildren(int row, int count);
    // Destroys the children row .. row + count - 1; the range must lie within the children.
    bool removeChildren(int row, int count);

    QString label;
    std::int32_t kind = -1;
    std::weak_ptr<CameraGroup> cameraGroup;
    std::weak_ptr<CameraBase> camera;
    std::weak_ptr<MarkerBase> marker;
    std::weak_ptr<ScalebarBase> scalebar;
    std::weak_ptr<Chunk> chunk;
    bool active = false;
    std::vector<std::unique_ptr<WorkspaceItem>> children;
    WorkspaceItem* parent = nullptr;
};

class ItemModelWorkspace : public QAbstractItemModel {
    Q_OBJECT

public:
    // What a drop does with the document: photo files added to a chunk (an empty chunk makes new
    // chunks), and the document's selected cameras and groups moved into a chunk or group. The
    // defaults are the add-photos operation and Workspace::moveCameras; tests replace them.
    using AddPhotoFiles =
        std::function<bool(std::shared_ptr<Chunk>& chunk, const std::vector<std::string>& files)>;
    using MoveCameras = std::function<void(Workspace& workspace, const std::shared_ptr<Chunk>& chunk,
                                           const std::shared_ptr<CameraGroup>& group)>;

    // The top item stays unfilled until the first refresh. The scene must outlive the model.
    explicit ItemModelWorkspace(Scene& scene, QObject* parent = nullptr);
    ~ItemModelWorkspace() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Edit role: the text goes to the object's label setter, unchecked; the item is left to the
    // next refresh. False only for an invalid index.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    // Both need a valid parent; with an invalid one they change nothing and give false.
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Brings the whole tree up to date with the scene's workspace (removals and insertions in
    // maximal runs), then one dataChanged over everything. Without a workspace only the top label
    // is renewed.
    void refresh();
    // The ranges of items whose document objects are selected, one per run of siblings.
    QItemSelection documentSelection() const;

    // The index's item; null for an invalid index.
    static WorkspaceItem* itemOf(const QModelIndex& index);
    // The chunk of the nearest chunk item from item up; empty when none or gone.
    static std::shared_ptr<Chunk> chunkOf(const WorkspaceItem* item);

    void setDropHandlers(AddPhotoFiles addPhotoFiles, MoveCameras moveCameras);

private:
    QModelIndex indexOfItem(WorkspaceItem* item) const;
    // Removes the unmatched rows and inserts the unmatched new children, each in maximal runs;
    // matches[i] is the existing row that shows new child i, or -1.
    void reconcileRows(WorkspaceItem* item, const QModelIndex& index, std::vector<int> matches);
    void refreshChunks(WorkspaceItem* top, const Workspace& workspace);
    void refreshChunk(WorkspaceItem* item, const std::shared_ptr<Chunk>& chunk);
    void refreshCameras(WorkspaceItem* folder, const std::shared_ptr<Chunk>& chunk);
    void refreshGroup(WorkspaceItem* item, const std::vector<std::shared_ptr<CameraBase>>& cameras);
    void refreshMarkers(WorkspaceItem* folder, const std::shared_ptr<Chunk>& chunk);
    void refreshScalebars(WorkspaceItem* folder, const std::shared_ptr<Chunk>& chunk);
    void selectChildren(const WorkspaceItem* item, QItemSelection& selection) const;
    QIcon groupIcon(const WorkspaceItem* item) const;

    WorkspaceItem top_;
    WorkspaceItem* topItem_ = &top_;
    QIcon iconWorkspace_, iconChunkEnabled_, iconChunkDisabled_, iconPhotoEnabled_, iconPhotoDisabled_,
        iconStation_, iconStationDisabled_, iconDepthMaps_, iconMesh_, iconMarker_, iconScalebar_,
        iconFolder_, iconFolderDisabled_, iconPoints_, iconDensePoints_;
    QFont normalFont_;
    QFont boldFont_;
    Scene& scene_;
    AddPhotoFiles addPhotoFiles_;
    MoveCameras moveCameras_;
};
