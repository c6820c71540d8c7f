// The sparse tie-point cloud of a frame: track colours, points, the points of camera groups and
// each camera's projections, kept in separately stored parts that are read on first use, with
// maintenance, selection, measures, undoable removal and triangulation.
// PointCloud's members are in point_cloud.cpp (parts, owner, copies and the list operations),
// point_cloud_cleanup.cpp (the consistency pass and its repairs), point_cloud_selection.cpp,
// point_cloud_measures.cpp, point_cloud_cmd.cpp (the undoable edits, beside the undo record)
// and point_cloud_triangulation.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "document/records/sigslot.h"
#include "document/tie_points/point_cloud_parts.h"
#include "document/tie_points/view_projection.h"
#include "foundation/image.h"
#include "foundation/threads.h"
#include "numerics/matrix.h"

class Camera;
class Chunk;
class Frame;
class MetaData;
class PointCloudCmd;
class ProgressCallback;
class WorldTransform;

// Held by shared pointer. The parts are shared objects too: a caller may keep a part after the
// cloud replaced or removed it; it then no longer belongs to the cloud.
//
// Locking: one class lock for all clouds guards the part references (tracks, points and the
// two maps) only, each access on its own; it is never held while a part loads or saves or a
// signal is emitted, so that slots may call back. Records, counts, stacks and flags are not
// locked: the one thread that edits the document (or the task that builds the cloud) changes
// them. Loading a part takes the pool mutex of its address, so that a part is read once.
//
// Points and projections name their track by its index in the Tracks part. A clean cloud (see
// cleanup) has every list strictly increasing in track index and below the track count.
class PointCloud : public std::enable_shared_from_this<PointCloud> {
public:
    using Track = PointCloudTrack;
    using Point = PointCloudPoint;
    using Projection = PointCloudProjection;
    using Tracks = PointCloudTracks;
    using Points = PointCloudPoints;
    using Projections = PointCloudProjections;

    // Bits of Point::flags; a point counts as selected only with both.
    enum PointFlags : uint32_t { Valid = 1, Selected = 2 };
    // The track index that names no track; marks records for removal.
    static constexpr uint32_t NoTrack = 0xFFFFFFFFu;

    // A track index and the number of cameras (of one station) that observe it.
    struct TrackCount {
        uint32_t track;
        int32_t count;
    };

    // Class-wide signals carrying the cloud; emitted on the changing thread with no lock held,
    // unless the cloud's signals are blocked.
    static sigslot::signal<PointCloud*> modified;
    static sigslot::signal<PointCloud*> selChanged;

    // No frame, an empty Tracks part (loaded and modified), no points, empty maps, new metadata,
    // valid-point count -1 (not counted), selected-point count 0, empty stacks.
    PointCloud();
    ~PointCloud();
    PointCloud(const PointCloud&) = delete;
    PointCloud& operator=(const PointCloud&) = delete;

    static Mutex& classMutex();

    std::shared_ptr<MetaData> meta() const { return meta_; }

    // ---- Parts ----
    // References copied under the lock; nothing is loaded; null when absent.
    std::shared_ptr<Tracks> tracksRef() const;
    std::shared_ptr<Points> pointsRef() const;
    std::shared_ptr<Points> groupPointsRef(int32_t groupId) const;
    std::shared_ptr<Projections> projectionsRef(int32_t cameraKey) const;
    // The same, loaded first when present and not loaded. A failed load is not reported: the
    // part comes back unloaded and empty, and the next access tries again.
    std::shared_ptr<Tracks> tracks() const;
    std::shared_ptr<Points> points() const;
    std::shared_ptr<Points> groupPoints(int32_t groupId) const;
    std::shared_ptr<Projections> projections(int32_t cameraKey) const;
    // Through the key of the camera's chunk-wide record; null for a null camera.
    std::shared_ptr<Projections> projections(const std::shared_ptr<Camera>& camera) const;
    bool hasProjections(int32_t cameraKey) const;
    bool hasProjections(const std::shared_ptr<Camera>& camera) const;

    // Replace the reference. The same part again changes nothing; otherwise emits modified and,
    // when the part is null or modified, marks the owner frame modified (a part just read from
    // the project leaves the frame alone).
    void setTracks(const std::shared_ptr<Tracks>& part);
    void setPoints(const std::shared_ptr<Points>& part);
    // Store the part under the key (also the same one again); emit modified; mark the frame
    // modified when the part is null or modified.
    void setGroupPoints(int32_t groupId, const std::shared_ptr<Points>& part);
    void setProjections(int32_t cameraKey, const std::shared_ptr<Projections>& part);
    void setProjections(const std::shared_ptr<Camera>& camera, const std::shared_ptr<Projections>& part);
    // Erases the entry; emits modified and marks the frame modified, also when it was absent.
    void removeGroupPoints(int32_t groupId);
    // Erases the entry; no signal, no frame mark.
    void removeProjections(int32_t cameraKey);
    void removeProjections(const std::shared_ptr<Camera>& camera);

    // The Tracks part's record count (the stored count while not loaded); 0 without one.
    uint64_t trackCount() const;
    int64_t selectedPointCount() const { return selectedCount_; }

    // A new empty Tracks part, no points, no group points, no projections, both counts 0; emits
    // modified and marks the frame. Stacks, metadata and frame stay.
    void reset();

    // ---- Owner, signals ----
    std::shared_ptr<Frame> frame() const { return frame_.lock(); }
    // Nothing when the reference already leads to that frame. Called by Frame::setPointCloud.
    void setFrame(const std::weak_ptr<Frame>& frame);
    // The owner frame's chunk; null without one.
    std::shared_ptr<Chunk> chunk() const;
    // Frame::setModified(true, 0) on the owner frame, which emits nothing.
    void markFrameModified() const;
    void emitModified();
    void emitSelChanged();
    bool blockSignals(bool block);
    bool signalsBlocked() const { return signalsBlocked_; }

    // ---- Maintenance ----
    // Snapshots of the keys of the two maps, taken under the lock.
    std::set<int32_t> groupIds() const;
    std::set<int32_t> cameraKeys() const;
    // Erase those entries under the lock; no signal, no frame mark.
    void removeProjectionsOfCameras(const std::set<int32_t>& keys);
    void removePointsOfGroups(const std::set<int32_t>& ids);
    // Moves the valid main points to the front in order and shrinks the list to them; each
    // projection's track index t, read as the position of a point, becomes that point's new
    // position, or NoTrack when the point was invalid or t is not below the former number of
    // points. Works on the records in memory; no lock, no signal.
    void compactValidPoints();
    // Merges one camera's projections (sorted by track) into counts (sorted by track): a track in
    // both gets its count raised by 1, a new one enters with 1.
    static void mergeTrackCounts(std::vector<TrackCount>& counts, const Projections& projections);

    // The consistency pass after alignment, loading and camera removal. Drops the projections of
    // cameras and the points of groups the chunk no longer has ("removed projections for N
    // cameras", "removed points for N groups"); repairs lists whose track indices are not
    // strictly increasing or not below the track count ("removed N invalid indices", "removed N
    // multiple indices"); drops tracks seen fewer than twice with their records ("removed N
    // tracks"); drops empty parts; disables points seen from fewer than two viewpoints
    // ("disabled N points"). Each line only when N is positive. Recounts the valid points and
    // emits modified when indices were removed or points disabled.
    void cleanup();

    // ---- Repair passes over one list (no lock, no flag, no signal) ----
    // Strictly increasing track indices, each below trackCount; an empty list is consistent.
    static bool isConsistent(const Points& part, uint64_t trackCount);
    static bool isConsistent(const Projections& part, uint64_t trackCount);
    // Sorts an out-of-order list by track; then marks with NoTrack every record whose index is
    // trackCount or more (adding 1 to invalid each) and every record of a run of two or more
    // equal indices (adding the run's length to multiple). Records already marked are skipped.
    static void markInvalidIndices(Points& part, uint64_t trackCount, uint64_t& invalid, uint64_t& multiple);
    static void markInvalidIndices(Projections& part, uint64_t trackCount, uint64_t& invalid,
                                   uint64_t& multiple);
    // Drops the marked records, keeping the order of the others.
    static void removeMarkedPoints(Points& part);
    static void removeMarkedProjections(Projections& part);
    // Drops main points whose mean squared reprojection error over the aligned cameras with a
    // sensor is not below maxError² (pixels), and points seen by fewer than two of them; a
    // projection's track index is read as the position of its point, and afterwards names the
    // point's new position. Projections of dropped points, or whose index names no point, are
    // dropped. Prints "<N> far points removed". Needs an owner frame with a chunk; works on the
    // records in memory.
    void removeFarPoints(double maxError);

    // ---- Selection (window pixels from the view's lower-left corner, y up) ----
    // mode 0 replaces the selection, -1 subtracts, any other value adds. The shape tools need
    // the chunk (through the owner frame); without it only the clear of mode 0 happens. They
    // test the main points in memory (nothing is loaded) and the group points of groups with an
    // aligned camera, placed at that camera's centre.
    void clearSelection();
    uint64_t countSelectedPoints() const;
    // Stores countSelectedPoints() and emits selChanged.
    void updateSelection();
    // Toggles the selected bit of valid points, clears it on invalid ones; then updateSelection.
    void invertSelection();
    // Rectangle between two corners: the left and bottom edges belong to it, the right and top
    // edges do not; dragged in any direction it selects the same points.
    void selectRectangle(const ViewProjection& view, const WindowPoint& corner1, const WindowPoint& corner2,
                         int mode);
    // Points strictly inside the circle.
    void selectCircle(const ViewProjection& view, const WindowPoint& centre, double radius, int mode);
    // Sets (add) or clears the selected bit of the valid points inside the shape: a rectangle
    // from origin with extent, or a circle around origin with radius extent.x. Changes flags
    // only.
    void selectInShape(const ViewProjection& view, const WindowPoint& origin, const WindowPoint& extent,
                       bool isCircle, bool add);
    // Points whose window pixel is non-zero in the mask (channel 0, row 0 at the bottom). A null
    // mask stops after the clear of mode 0.
    void selectFreeform(const ViewProjection& view, const image<unsigned char>* mask, int mode);

    // ---- Measures ----
    // The box of the valid main points in output coordinates. With a region (not null): the
    // exact bounds of those inside it (empty box when none). Without: per axis the 10th to 90th
    // percentile of all valid points (values of rank n/10 and 9n/10, in single precision); the
    // empty box for fewer than two.
    box3d boundsOf(const WorldTransform& transform, const Region& region) const;
    box3d boundsOf(const matrix4d& matrix, const Region& region) const;
    // Rows: the directions of largest, middle and smallest spread of the valid main points, a
    // right-handed orthonormal frame; the identity without valid points.
    matrix3d principalAxes() const;
    // Count, root-mean-square and largest reprojection error (pixels) of the camera's matched
    // projections; all 0 for a null or unaligned camera or one without projections. Relies on
    // points and projections sorted by track: out-of-order projections are partly missed.
    void cameraError(const std::shared_ptr<Camera>& camera, uint64_t& count, double& rms, double& max) const;
    // The same over every camera of the owner frame that has projections.
    void reprojectionError(uint64_t& count, double& rms, double& max) const;
    // Valid points of the main and group lists (loaded on demand).
    uint64_t countValidPoints() const;
    // The cached count, computed on first use.
    int64_t validPointCount();
    void updatePointCount();
    // Projections in memory per track in memory; 0 without tracks.
    double effectiveOverlap() const;

    // ---- Edits with undo ----
    // Runs a new command forward; on success empties the redo stack, stacks it, marks the
    // changed parts and the frame modified and emits modified.
    bool execute(const std::shared_ptr<PointCloudCmd>& command);
    // Moves the newest command to the other stack whatever its result; marks and emits as
    // execute does. False for an empty stack or a command that no longer applies.
    bool undo();
    bool redo();
    bool canUndo() const;
    bool canRedo() const;
    // Undoable removal of the valid selected points (crop false) or of the valid unselected
    // ones (crop true); nothing without a selected point. Emits modified once more at the end.
    void removePoints(bool crop);
    void cropSelection() { removePoints(true); }
    // Sorts every points and projections list in memory by track index (not stably).
    void sortByTrack();
    // Maps the main points (loaded on demand) through the 4x4 matrix with homogeneous division.
    void transformPoints(const matrix4f& matrix);
    // Appends other's content: its tracks after this cloud's, its projections and points with
    // their track indices raised by the former track count, main points mapped through the
    // matrix (in single precision), group directions turned by its rotation and normalised.
    // Loads nothing, emits nothing; counts stay.
    void append(const PointCloud* other, const matrix4d& matrix);
    // An independent deep copy of the loaded parts, counts and metadata, without frame or stacks.
    std::shared_ptr<PointCloud> copy() const;
    // A cloud of the listed tracks only, renumbered 0, 1, 2 ... in list order. Listed indices
    // at or past the track count, and repeats, are skipped. Uses the parts in memory.
    std::shared_ptr<PointCloud> extractTracks(const std::vector<uint32_t>& tracks) const;

    // ---- Triangulation ----
    // Gives positions to invalid main points from their track's projections in the aligned
    // cameras with a sensor (linear triangulation, at least two cameras) and makes valid those
    // whose largest reprojection error is at most |maxError| pixels. The point at index i is
    // triangulated from the projections of its own track index. Returns how many became valid;
    // 0 without an owner frame. Recounts both counts and emits modified and selChanged.
    uint64_t addPoints(double maxError);

private:
    friend class PointCloudCmd;

    template <class Part>
    void replacePart(std::shared_ptr<Part> PointCloud::*member, const std::shared_ptr<Part>& part);
    template <class Part>
    void storeInMap(std::map<int32_t, std::shared_ptr<Part>> PointCloud::*map, int32_t key,
                    const std::shared_ptr<Part>& part);
    // Marks the parts a command changed modified, marks the frame and emits modified.
    void afterCommand(PointCloudCmd& command);
    // The steps of cleanup; see there.
    void removeStaleCamerasAndGroups();
    bool repairTrackIndices();
    void removeUnderobservedTracks();
    void removeEmptyParts();
    bool disableUnderobservedPoints();
    // The window matrix of a view times the chunk transform; false without a chunk.
    bool windowTransform(const ViewProjection& view, matrix4d& M, std::shared_ptr<Chunk>& chunk) const;
    // Calls mark(point, group centre or null) for every valid point that a shape tool tests.
    template <class Mark>
    void forEachShapePoint(const std::shared_ptr<Chunk>& chunk, Mark mark);

    std::shared_ptr<Tracks> tracks_;
    std::shared_ptr<Points> points_;
    std::map<int32_t, std::shared_ptr<Points>> groupPoints_;
    std::map<int32_t, std::shared_ptr<Projections>> projections_;
    std::shared_ptr<MetaData> meta_;
    std::weak_ptr<Frame> frame_;
    int64_t validCount_ = -1;
    int64_t selectedCount_ = 0;
    std::deque<std::shared_ptr<PointCloudCmd>> undoStack_;
    std::deque<std::shared_ptr<PointCloudCmd>> redoStack_;
    bool signalsBlocked_ = false;
};
