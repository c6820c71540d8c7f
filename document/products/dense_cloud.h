// The dense point cloud of a frame: an octree of 10-byte points with a class byte per point.
// DenseCloud's members are in dense_cloud.cpp, except its selection, undoable edits and history
// (dense_cloud_edits.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/records/sigslot.h"
#include "foundation/image.h"
#include "numerics/matrix.h"

class Chunk;
class DenseCloud;
class DenseCloudCmd;
class DenseCloudSelection;
class Frame;
class MetaData;
class ProgressCallback;
class WorldTransform;
struct ViewProjection;
struct WindowPoint;

// Class byte bits: the class number (0-63), a bit that class changes leave alone, and the removed
// mark that every count, bound, edit and writer skips.
constexpr uint8_t kDenseClassMask = 0x3F;
constexpr uint8_t kDenseKeptBit = 0x40;
constexpr uint8_t kDenseRemovedBit = 0x80;

// The deepest octree a cloud or a file may have: 256 x 2^31 cells per axis is far beyond any
// reconstruction, and the bound keeps every power of two of the geometry finite and exact.
constexpr int32_t kMaxDenseCloudDepth = 32;

// One point, packed. The position is in units of its node's spacing inside the node's cube.
struct DensePoint {
    uint8_t x = 0, y = 0, z = 0;
    int8_t nx = 0, ny = 0, nz = 0;  // unit normal x 127
    uint8_t red = 0, green = 0, blue = 0;
    uint8_t classByte = 0;

    bool removed() const { return (classByte & kDenseRemovedBit) != 0; }
};
static_assert(sizeof(DensePoint) == 10, "dense points are 10 packed bytes");

// A node owns the points [first, first + count). Child i takes the upper half of its parent on x
// when bit 0 of i is set, on y for bit 1, on z for bit 2; -1 marks a missing child.
struct DenseNode {
    uint64_t first = 0;
    uint64_t count = 0;
    int32_t children[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

    bool isLeaf() const;
};

// A point handed to the octree builder: position in the cloud's own coordinates, unit normal,
// colour and class byte.
struct DenseInputPoint {
    float x = 0, y = 0, z = 0;
    float nx = 0, ny = 0, nz = 0;
    uint8_t red = 0, green = 0, blue = 0;
    uint8_t classByte = 0;
};
static_assert(sizeof(DenseInputPoint) == 28, "input points are 28 bytes");

// Depth-first cursor over a cloud's nodes: the root, then each node's children in ascending
// number, so nodes come in lexicographic order of their octant paths. Valid while the cloud's
// node array is unchanged.
class DenseCloudIterator {
public:
    // On the root with the root cube as box; at the end at once for a cloud without nodes.
    explicit DenseCloudIterator(const DenseCloud& cloud);

    // Into the existing child with the lowest number unless skipChildren() was called on this
    // node, else to the next existing sibling of the nearest ancestor that has one.
    void next();
    // Steps until the cursor stands on a node of `level` (-1: the deepest level) or at the end.
    void nextAtLevel(int32_t level);
    // The next step does not descend into the current node.
    void skipChildren() { skip_ = true; }

    bool valid() const { return node_ >= 0 && child_ >= 0; }
    int32_t node() const { return node_; }
    // The child number of the current node in its parent; 0 for the root.
    int32_t childNumber() const { return child_; }
    // The number of ancestors: 0 for the root.
    int32_t level() const { return static_cast<int32_t>(stack_.size()); }
    const box3d& box() const { return box_; }
    // The child numbers from the root down to the current node; empty for the root.
    std::string path() const;

    // The current node's points; 0 and null at the end.
    uint64_t pointCount() const;
    const DensePoint* points() const;
    bool isPointValid(uint64_t i) const;
    // Position of point i in the cloud's own coordinates: box minimum + byte x spacing per axis;
    // (0, 0, 0) at the end.
    vector3d point(uint64_t i) const;
    // The point spacing of the current level, 2^(depth - level - 1) x cell size per axis.
    vector3d cellSize() const;

private:
    struct State {
        int32_t node;
        int32_t child;
        box3d box;
    };
    static void halve(box3d& box, int32_t octant);

    const DenseCloud* cloud_;
    int32_t node_ = -1;
    int32_t child_ = -1;
    box3d box_;
    std::vector<State> stack_;
    bool skip_ = false;
};

// Held by shared pointer only. The cloud has no lock: its operations run on the calling thread and
// must not overlap with other use of the same cloud, except load(), which several threads may call
// at once (the first reads the file, under the pool mutex of the cloud's address).
class DenseCloud : public std::enable_shared_from_this<DenseCloud> {
public:
    // A new cloud: no nodes, identity transform, colour 0xffb08080, loaded and modified.
    static std::shared_ptr<DenseCloud> create();
    ~DenseCloud();
    DenseCloud(const DenseCloud&) = delete;
    DenseCloud& operator=(const DenseCloud&) = delete;

    // Class-wide signals with the changed cloud; nothing is emitted while signals are blocked.
    static sigslot::signal<DenseCloud*> modified;
    static sigslot::signal<DenseCloud*> selChanged;

    // ---- Octree geometry and storage ----
    // Minimum corner of the root cube, in the cloud's own coordinates.
    const vector3d& origin() const { return origin_; }
    // Spacing of the byte coordinates at the deepest level, per axis.
    const vector3d& cellSize() const { return cellSize_; }
    // Number of levels: the root is level 0, the leaves level depth - 1.
    int32_t depth() const { return depth_; }
    // 256 x 2^(depth - 1) x cell size per axis.
    vector3d rootSide() const;
    std::vector<DensePoint>& points() { return points_; }
    const std::vector<DensePoint>& points() const { return points_; }
    std::vector<DenseNode>& nodes() { return nodes_; }
    const std::vector<DenseNode>& nodes() const { return nodes_; }

    // Cloud coordinates to chunk coordinates; the identity at creation.
    const matrix4d& transform() const { return transform_; }
    void setTransform(const matrix4d& transform) { transform_ = transform; }

    // Points not removed in the leaves, as last counted.
    uint64_t pointCount() const { return pointCount_; }
    void setPointCount(uint64_t count) { pointCount_ = count; }
    // Counts the points with the removed bit clear in all nodes without children (0 without nodes).
    void updatePointCount();

    bool hasColors() const { return hasColors_; }
    void setHasColors(bool hasColors) { hasColors_ = hasColors; }
    // Drawing colour: red, green and blue in the low three bytes.
    uint32_t color() const { return color_; }
    void setColor(uint32_t color) { color_ = color; }
    // Processing facts; never null.
    const std::shared_ptr<MetaData>& meta() const { return meta_; }

    // ---- Building ----
    // Prepares an empty octree for the box: depth 1 with side 256 x resolution, doubled (depth
    // + 1) while smaller than the largest box side, at most kMaxDenseCloudDepth levels; origin the
    // box minimum. Returns the root side. A resolution that is not a positive finite number
    // leaves depth 1 (the octree cannot hold points then).
    double reset(const box3d& box, double resolution);
    // Sets the three values and empties points and nodes; depth is clamped to 1..kMaxDenseCloudDepth.
    void setGrid(const vector3d& origin, const vector3d& cellSize, int32_t depth);
    // Builds the octree of the points with the current grid; with fillLevels the inner levels are
    // filled and the points counted. Returns true. heard (may be empty) is called between the
    // passes and within the long ones (buildDenseOctree, buildDenseCloudLevels); what it throws
    // leaves here with the cloud unfinished, for the caller to drop.
    bool buildFrom(const std::vector<DenseInputPoint>& input, bool fillLevels,
                   const std::function<void()>& heard = {});
    // Appends a node of the given points without children and links it below the root along
    // `path` (child numbers from the root; empty appends the root). A missing inner step prints
    // "missing leaf node" and leaves the new node unlinked.
    void insertNode(const std::string& path, uint64_t first, uint64_t count);
    // Joins a cloud of the same grid (origin, cell size and depth exactly equal; false and no
    // change otherwise): nodes are rebuilt in octant-path order, a node present in both holding
    // other's points followed by this cloud's. Transform, meta, selection and history stay.
    bool merge(const DenseCloud& other);
    // Builds the points into this cloud (empty) or into a cloud of the same grid merged into
    // this one; the inner levels are filled and the points counted.
    bool addPoints(const std::vector<DenseInputPoint>& input);
    // Recomputes the level-of-detail points of every inner node from its children.
    void buildLevels();
    // Leaves a cloud as its files can hold it: each leaf of the deepest level keeps the first of
    // its live points in each cell of its 256-cell grid, live points in ascending Morton order of
    // their cells (x in the lowest bit) followed by its removed points; other leaves keep their
    // points as they are. The inner levels are rebuilt and the points counted. Returns the number
    // of live points dropped. Clears both history stacks, whose point indices no longer hold.
    // heard (may be empty) is called every so many points and within the levels' rebuild; what it
    // throws before the rebuild leaves the cloud as it was, and after it the cloud unfinished,
    // for the caller to drop.
    uint64_t keepOnePointPerCell(const std::function<void()>& heard = {});
    // Drops the live points of the leaves whose position, mapped by the transform with homogeneous
    // division, the region does not contain (Region::contains, the test the point exports make);
    // a null region keeps everything. Removed points stay. When anything goes, leaves left empty
    // and inner nodes left without children go too (the root stays), the inner levels are rebuilt,
    // the points counted and both history stacks cleared. Returns the number of points dropped.
    uint64_t cropToRegion(const Region& region);

    // ---- Queries ----
    // A cursor on the first node of `level` (-1: the deepest) in pre-order, or at the end.
    DenseCloudIterator beginNodes(int32_t level) const;
    // Box of the live points in chunk coordinates mapped by `world` (homogeneous division; the
    // WorldTransform in its projected form through its projection, with toWorld),
    // counting only points inside the region (all points for a null region or a region of zero
    // size). Levels are scanned from the root: the first one with more than 1000 counted points
    // gives the box, else the deepest. Empty box without points.
    box3d boundsOf(const matrix4d& world, const Region* region) const;
    box3d boundsOf(const WorldTransform& world, const Region* region) const;

    // A loaded, modified cloud with copies of the grid, transform, points, nodes, point count,
    // colours and meta; no path, frame, selection or history.
    std::shared_ptr<DenseCloud> copy() const;

    // ---- Storage ----
    const std::string& path() const { return path_; }
    void setPath(const std::string& path) { path_ = path; }
    // When not empty, the path must resolve inside this folder to be read or written.
    const std::string& projectFolder() const { return projectFolder_; }
    void setProjectFolder(const std::string& folder) { projectFolder_ = folder; }
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    void setLoaded(bool loaded) { loaded_.store(loaded, std::memory_order_release); }
    bool isModified() const { return modified_; }
    void setModified(bool modified) { modified_ = modified; }

    // Reads the file at path unless loaded: ".oc3" (any case) through the OC3 reader, any other
    // extension through the OCT reader. Success sets loaded and clears modified; failure (also a
    // path outside the project folder) prints "can't load dense cloud: " and the path, empties
    // points and nodes and changes no flag, so the cloud stays not loaded.
    bool load(ProgressCallback* progress);
    // The line the last failed load printed; empty before any, and once one succeeded.
    std::string loadRefusal() const;
    // Writes the file at path (OC3 for ".oc3", else OCT), making its last folder level first; the
    // file is replaced only once complete. Success clears modified (within a save's
    // FileTransaction, when it commits).
    bool save(ProgressCallback* progress);
    // Empties points, nodes and both history stacks.
    void clear();
    // Prints "warning: unloading modified dense cloud" when modified, clears and marks the cloud
    // not loaded; path and modified stay, so the next access reads the file again. Returns true.
    bool unload();

    // ---- Owner ----
    std::shared_ptr<Frame> frame() const { return frame_.lock(); }
    void setFrame(const std::weak_ptr<Frame>& frame);
    // The chunk of the owner frame; empty without one.
    std::shared_ptr<Chunk> chunk() const;

    bool blockSignals(bool block);
    bool signalsBlocked() const { return signalsBlocked_; }
    void emitModified();
    void emitSelChanged();

    // ---- Selection (modes: 0 replace, 1 add, -1 subtract) ----
    // The current selection, shared; null when none.
    std::shared_ptr<DenseCloudSelection> selection() const { return selection_; }
    // Length in bytes of the current selection's tree; 0 without a selection.
    uint64_t selectionSize() const { return selectionSize_; }
    void setSelectionSize(uint64_t size) { selectionSize_ = size; }
    // Stores the selection (null allowed) and emits selChanged.
    void setSelection(const std::shared_ptr<DenseCloudSelection>& selection);
    void clearSelection() { setSelection(nullptr); }
    // Combines with the current selection; the current object is never changed in place, so a
    // copy held elsewhere keeps its content. Without a current selection only modes 0 and 1 store
    // the new one; every other mode does nothing.
    void select(const std::shared_ptr<DenseCloudSelection>& selection, int mode);
    // Stores the inverse of the current selection; nothing without one.
    void invertSelection();
    // A new selection of the points inside a shape drawn in the model view (window pixels from the
    // lower-left corner, x right, y up), combined by select() with the mode. Points are mapped by
    // windowMatrix(view); only points at depths -1 to 1 can be selected.
    void selectRectangle(const ViewProjection& view, const WindowPoint& a, const WindowPoint& b, int mode);
    void selectCircle(const ViewProjection& view, const WindowPoint& centre, double radius, int mode);
    void selectFreeform(const ViewProjection& view, const image<unsigned char>& mask, int mode);
    // The view's window matrix times the chunk transform (when the cloud has a chunk) times the
    // cloud's own transform.
    matrix4d windowMatrix(const ViewProjection& view) const;

    // ---- Undoable edits (class filters: -1 for every class) ----
    // Each records the class-byte changes of the points it touches in every node (levels of
    // detail included), executes them and returns true; false, with no command stored and no
    // signal, when no point would change. Removed points never change.
    bool removePoints(int classFilter);
    bool removeSelectedPoints(int classFilter);
    bool cropSelectedPoints(int classFilter);
    // Sets the class bits of the matching points to `to`, keeping bits 6 and 7. False without
    // any change for a class outside 0-63.
    bool assignClass(int to, int from);
    bool assignClassToSelection(int to, int from);
    // Applies a recorded command and stores it for undo; false, changing nothing, when it does
    // not apply.
    bool execute(const std::shared_ptr<DenseCloudCmd>& command);
    // Move the newest command to the other stack, whatever its result, mark the cloud modified,
    // emit modified and return the command's result; false for an empty stack.
    bool undo();
    bool redo();
    // The newest command exists and applies to the cloud as it is now.
    bool canUndo() const;
    bool canRedo() const;

protected:
    DenseCloud();

private:
    // Shared frame of the five edits; `record` fills the command.
    template <class Record>
    bool edit(Record record);

    std::weak_ptr<DenseCloud> self_;
    vector3d origin_;
    vector3d cellSize_;
    int32_t depth_ = 1;
    matrix4d transform_;
    std::vector<DensePoint> points_;
    std::vector<DenseNode> nodes_;
    std::shared_ptr<DenseCloudSelection> selection_;
    uint64_t pointCount_ = 0;
    uint64_t selectionSize_ = 0;
    bool hasColors_ = false;
    uint32_t color_ = 0xffb08080u;
    std::shared_ptr<MetaData> meta_;
    std::weak_ptr<Frame> frame_;
    std::deque<std::shared_ptr<DenseCloudCmd>> undoStack_;
    std::deque<std::shared_ptr<DenseCloudCmd>> redoStack_;
    std::string path_;
    std::string projectFolder_;
    std::atomic<bool> loaded_{true};
    std::string loadRefusal_;
    bool modified_ = true;
    bool signalsBlocked_ = false;
};
