// The stored parts of a sparse point cloud: the colour of every tie-point track, the points, and
// the image measurements of each camera. Each part is a record array that lives in a file of its
// own and is read on first use.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ProgressCallback;

// One record per track; its index in the Tracks part is the track index that points and
// projections name.
struct PointCloudTrack {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

// A tie point in internal chunk coordinates (a group point: an offset from the group's centre).
// Flags: bit 0 valid, bit 1 selected; a point without the valid bit counts as removed but keeps
// its place so that recorded indices stay meaningful.
struct PointCloudPoint {
    float x = 0;
    float y = 0;
    float z = 0;
    uint32_t flags = 0;
    uint32_t track = 0;
};

// The measured position of a track in one camera's image, in pixels.
struct PointCloudProjection {
    float x = 0;
    float y = 0;
    uint32_t track = 0;
};

static_assert(sizeof(PointCloudTrack) == 3, "a track record is three bytes");
static_assert(sizeof(PointCloudPoint) == 20, "a point record is twenty bytes");
static_assert(sizeof(PointCloudProjection) == 12, "a projection record is twelve bytes");

// What the three part classes share: the records, the count of records the part's file holds
// while they are not in memory, the file path and the loaded and modified flags. A new part has
// no records, count 0, no path and both flags set.
//
// The generation changes whenever the part's records are replaced or moved as a whole (made,
// cloned, loaded, sorted, compacted), so that an undo record taken on it can tell a part that
// merely has the same number of records. Code that reorders records in place calls
// renewGeneration.
//
// Only load locks (the pool mutex of the part's address); records, counts and flags are changed
// by the one thread that edits the cloud.
template <class Record>
class PointCloudPart {
public:
    using RecordType = Record;

    PointCloudPart(const PointCloudPart&) = delete;
    PointCloudPart& operator=(const PointCloudPart&) = delete;

    std::vector<Record>& records() { return records_; }
    const std::vector<Record>& records() const { return records_; }
    // The records in memory while loaded, the stored count otherwise.
    uint64_t recordCount() const { return isLoaded() ? records_.size() : count_; }
    uint64_t storedCount() const { return count_; }
    void setCount(uint64_t count) { count_ = count; }

    // UTF-8, '/' separators; empty until the part is given a file.
    std::string& path() { return path_; }
    const std::string& path() const { return path_; }

    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    void setLoaded(bool loaded) { loaded_.store(loaded, std::memory_order_release); }
    bool isModified() const { return modified_.load(std::memory_order_acquire); }
    void setModified(bool modified) { modified_.store(modified, std::memory_order_release); }

    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    void renewGeneration();

    // The line of the last failed read of the file ("can't load point cloud: <path>: <why>", as
    // printed), so that a later use of the unread part can give the same reason; empty once a
    // read starts or succeeds.
    std::string refusal() const;
    void setRefusal(const std::string& line);

protected:
    PointCloudPart();
    ~PointCloudPart() = default;

    // Lazy load: under the pool mutex of this part, unless loaded, opens path (with a 10 MiB
    // stream buffer when bigBuffer) and reads it with read. On success sets loaded and clears
    // modified; on failure prints "can't load point cloud: " and the path, and leaves the part
    // unloaded and without records, as it does after a read that whole, when given, refuses.
    template <class Read>
    bool loadFrom(bool bigBuffer, Read read, const std::function<bool()>& whole);
    // Writes through a temporary file beside path, creating path's last folder level; clears
    // modified on success. False, with modified still set, when path is empty or any step fails.
    template <class Write>
    // Writes the file through writeFileReplacing; modified is cleared once it is in place (within
    // a save's FileTransaction, at its commit).
    bool saveWith(Write write);
    // The records copied into target, whose count becomes this part's record count.
    void copyInto(PointCloudPart& target) const;

private:
    std::vector<Record> records_;
    uint64_t count_ = 0;
    std::string path_;
    std::string refusal_;  // under the pool mutex of this part
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
    std::atomic<uint64_t> generation_;
};

class PointCloudTracks : public PointCloudPart<PointCloudTrack> {
public:
    PointCloudTracks() = default;
    // Lazy load of the track-colour file; progress may be null. whole, when given, is asked
    // after the read before the part is taken as loaded.
    bool load(ProgressCallback* progress, const std::function<bool()>& whole = nullptr);
    bool save(ProgressCallback* progress);
    // A new loaded, modified part with a copy of the records and, as its count, this part's record
    // count; no path. Does not load: callers take the source through a loading accessor first. Of
    // a part that is not loaded: an unloaded, unmodified part of the same path and stored count.
    std::shared_ptr<PointCloudTracks> clone() const;
};

class PointCloudPoints : public PointCloudPart<PointCloudPoint> {
public:
    PointCloudPoints() = default;
    bool load(ProgressCallback* progress, const std::function<bool()>& whole = nullptr);
    // Only valid points reach the file.
    bool save(ProgressCallback* progress);
    std::shared_ptr<PointCloudPoints> clone() const;
    // Records in memory with the valid bit.
    uint64_t validCount() const;
};

class PointCloudProjections : public PointCloudPart<PointCloudProjection> {
public:
    PointCloudProjections() = default;
    // One small file per camera: read through the stream's own buffer, without progress.
    bool load(const std::function<bool()>& whole = nullptr);
    bool save();
    std::shared_ptr<PointCloudProjections> clone() const;
};
