/*
 * Keeps the parts of a tie-point cloud and hands them out, reading a part from its file when a
 * loading accessor first needs it. Accessors copy a shared reference under the class lock and
 * release it before any load; setters release it before they emit a signal and mark the owner
 * frame. Points and projections refer to tracks by index, so loading checks these indices against
 * the track count, and appending and extracting renumber them. Copying loads the parts first,
 * while the other whole-cloud operations take the records as they are in memory.
 */
#include "document/tie_points/point_cloud.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>

#include "document/document_store.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo_load_watch.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud_cmd.h"
#include "document/tie_points/small_geometry.h"

sigslot::signal<PointCloud*> PointCloud::modified;
sigslot::signal<PointCloud*> PointCloud::selChanged;

namespace {

// Loads a part when present and not loaded; the result of the load is not reported. A part whose
// file another save replaced since the document opened it, or while it was read, stays unread
// and empty; a refused part keeps the refusal's line (the store's, or its own read's).
template <class Part>
std::shared_ptr<Part> loaded(std::shared_ptr<Part> part, const std::shared_ptr<Frame>& frame) {
    std::string late;
    if (part && !part->isLoaded() &&
        !readLate(
            frame, part->path(), "point cloud",
            [&](const LateReadCheck& whole) { return part->load(nullptr, whole); }, &late) &&
        !late.empty())
        part->setRefusal(late);
    return part;
}

// Overload resolution prefers this plain function to the template for projections, whose load
// takes the check alone, without the leading argument the other parts have.
std::shared_ptr<PointCloudProjections> loaded(std::shared_ptr<PointCloudProjections> part,
                                              const std::shared_ptr<Frame>& frame) {
    std::string late;
    if (part && !part->isLoaded() &&
        !readLate(
            frame, part->path(), "point cloud", [&](const LateReadCheck& whole) { return part->load(whole); },
            &late) &&
        !late.empty())
        part->setRefusal(late);
    return part;
}

// Loads part (not loaded), refusing a file with a record (a `kind`) of a track the cloud does not
// have: a reader would drop it, and a save write the rest back as the whole. The refusal names the
// record and is kept as the part's.
template <class Part, class Load>
void loadNamingTracks(const std::shared_ptr<Part>& part, std::uint64_t trackTotal,
                      const std::shared_ptr<Frame>& frame, const char* kind, const Load& load) {
    std::string refused;
    const bool read = readLate(
        frame, part->path(), "point cloud",
        [&](const LateReadCheck& whole) {
            // The check handed to load runs once the records can be read. It asks first whether
            // the file is still whole, so that records of a file replaced during the read are not
            // blamed for a bad track; whole may be empty, hence the test before the call.
            return load([&] {
                if (whole && !whole())
                    return false;
                const auto& records = part->records();
                for (std::size_t i = 0; i < records.size(); ++i)
                    if (records[i].track >= trackTotal) {
                        // The index is printed as a signed number, so a record that holds NoTrack
                        // (0xFFFFFFFF) is reported as track -1.
                        const std::string line = "can't load point cloud: " + part->path() + ": " + kind +
                                                 " " + std::to_string(i) + " names track " +
                                                 std::to_string(static_cast<std::int32_t>(records[i].track)) +
                                                 ", of " + std::to_string(trackTotal) + " tracks";
                        std::cout << line << std::endl;
                        noteFileRefusal(line);
                        refused = line;
                        return false;
                    }
                return true;
            });
        },
        &refused);
    // The text may come from the track check above or through the pointer given to readLate. A
    // failure without a text leaves the part's refusal as it was.
    if (!read && !refused.empty())
        part->setRefusal(refused);
}

std::shared_ptr<PointCloudPoints> loadedPoints(std::shared_ptr<PointCloudPoints> part,
                                               const std::shared_ptr<PointCloudTracks>& tracks,
                                               const std::shared_ptr<Frame>& frame) {
    // Without a Tracks part there is no count to compare with, so the points are read unchecked. A
    // null or already loaded part also goes this way and comes back unchanged.
    if (!part || part->isLoaded() || !tracks)
        return loaded(part, frame);
    loadNamingTracks(part, tracks->recordCount(), frame, "point",
                     [&](const std::function<bool()>& whole) { return part->load(nullptr, whole); });
    return part;
}

template <class Part>
std::shared_ptr<Part> findIn(const std::map<int32_t, std::shared_ptr<Part>>& map, int32_t key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

template <class Part>
std::set<int32_t> keysOf(const std::map<int32_t, std::shared_ptr<Part>>& map) {
    std::set<int32_t> keys;
    // The map yields its keys in ascending order, so the hint at the end is right for each
    // insertion and building the set takes linear time.
    for (const auto& entry : map)
        keys.insert(keys.end(), entry.first);
    return keys;
}

// The part under key, made empty when the entry is missing or null.
template <class Part>
Part& partUnder(std::map<int32_t, std::shared_ptr<Part>>& map, int32_t key) {
    // Indexing creates a null entry for a missing key, so the one test below covers both a missing
    // and a null part.
    auto& part = map[key];
    if (!part)
        part = std::make_shared<Part>();
    return *part;
}

template <class Part>
void eraseKeys(std::map<int32_t, std::shared_ptr<Part>>& map, const std::set<int32_t>& keys) {
    for (int32_t key : keys)
        map.erase(key);
}

}  // namespace

// A new cloud has a Tracks part from the start; extractTracks relies on this when it writes
// colours straight into its result.
PointCloud::PointCloud() : tracks_(std::make_shared<Tracks>()), meta_(std::make_shared<MetaData>()) {}

PointCloud::~PointCloud() = default;

// A static inside the function is created on first use, and the language makes that safe between
// threads, so the lock also works during the start-up of other statics.
Mutex& PointCloud::classMutex() {
    static Mutex mutex;
    return mutex;
}

// ---- Parts ----

std::shared_ptr<PointCloud::Tracks> PointCloud::tracksRef() const {
    // The returned copy shares ownership, so the part outlives a later setTracks or reset for as
    // long as the caller holds it.
    MutexLock lock(classMutex());
    return tracks_;
}

std::shared_ptr<PointCloud::Points> PointCloud::pointsRef() const {
    MutexLock lock(classMutex());
    return points_;
}

std::shared_ptr<PointCloud::Points> PointCloud::groupPointsRef(int32_t groupId) const {
    MutexLock lock(classMutex());
    return findIn(groupPoints_, groupId);
}

std::shared_ptr<PointCloud::Projections> PointCloud::projectionsRef(int32_t cameraKey) const {
    MutexLock lock(classMutex());
    return findIn(projections_, cameraKey);
}

std::shared_ptr<PointCloud::Tracks> PointCloud::tracks() const {
    return loaded(tracksRef(), frame());
}

// Points, as projections, name tracks of the cloud.
std::shared_ptr<PointCloud::Points> PointCloud::points() const {
    // The track limit comes from the record count of the Tracks part, which is known before that
    // part is read, so asking for points does not load the colours.
    return loadedPoints(pointsRef(), tracksRef(), frame());
}

std::shared_ptr<PointCloud::Points> PointCloud::groupPoints(int32_t groupId) const {
    return loadedPoints(groupPointsRef(groupId), tracksRef(), frame());
}

std::shared_ptr<PointCloud::Projections> PointCloud::projections(int32_t cameraKey) const {
    const std::shared_ptr<Projections> part = projectionsRef(cameraKey);
    const std::shared_ptr<Tracks> tracks = tracksRef();
    if (!part || part->isLoaded() || !tracks)
        return loaded(part, frame());
    loadNamingTracks(part, tracks->recordCount(), frame(), "projection",
                     [&](const std::function<bool()>& whole) { return part->load(whole); });
    return part;
}

std::shared_ptr<PointCloud::Projections> PointCloud::projections(
    const std::shared_ptr<Camera>& camera) const {
    return camera ? projections(camera->key()) : nullptr;
}

// Tests for the key alone: an entry with a null part counts as present, although projections then
// returns null.
bool PointCloud::hasProjections(int32_t cameraKey) const {
    MutexLock lock(classMutex());
    return projections_.count(cameraKey) != 0;
}

bool PointCloud::hasProjections(const std::shared_ptr<Camera>& camera) const {
    return camera && hasProjections(camera->key());
}

// Comparison and assignment share one lock, so no other setter can come between them. The inner
// block ends the lock before the signal, because a slot may call an accessor that takes the same
// lock.
template <class Part>
void PointCloud::replacePart(std::shared_ptr<Part> PointCloud::*member, const std::shared_ptr<Part>& part) {
    {
        MutexLock lock(classMutex());
        if (this->*member == part)
            return;
        this->*member = part;
    }
    emitModified();
    if (!part || part->isModified())
        markFrameModified();
}

// A null part is stored as a null entry and does not erase the key. The key then still appears in
// groupIds or cameraKeys, which is one reason why loops over these keys test the part they get.
template <class Part>
void PointCloud::storeInMap(std::map<int32_t, std::shared_ptr<Part>> PointCloud::*map, int32_t key,
                            const std::shared_ptr<Part>& part) {
    {
        MutexLock lock(classMutex());
        (this->*map)[key] = part;
    }
    emitModified();
    if (!part || part->isModified())
        markFrameModified();
}

void PointCloud::setTracks(const std::shared_ptr<Tracks>& part) {
    replacePart(&PointCloud::tracks_, part);
}

void PointCloud::setPoints(const std::shared_ptr<Points>& part) {
    replacePart(&PointCloud::points_, part);
}

void PointCloud::setGroupPoints(int32_t groupId, const std::shared_ptr<Points>& part) {
    storeInMap(&PointCloud::groupPoints_, groupId, part);
}

void PointCloud::setProjections(int32_t cameraKey, const std::shared_ptr<Projections>& part) {
    storeInMap(&PointCloud::projections_, cameraKey, part);
}

void PointCloud::setProjections(const std::shared_ptr<Camera>& camera,
                                const std::shared_ptr<Projections>& part) {
    if (camera)
        setProjections(camera->key(), part);
}

void PointCloud::removeGroupPoints(int32_t groupId) {
    {
        MutexLock lock(classMutex());
        groupPoints_.erase(groupId);
    }
    emitModified();
    markFrameModified();
}

void PointCloud::removeProjections(int32_t cameraKey) {
    MutexLock lock(classMutex());
    projections_.erase(cameraKey);
}

void PointCloud::removeProjections(const std::shared_ptr<Camera>& camera) {
    if (camera)
        removeProjections(camera->key());
}

uint64_t PointCloud::trackCount() const {
    const auto part = tracksRef();
    return part ? part->recordCount() : 0;
}

// Puts a new Tracks object in place and leaves the old one untouched, so a caller that still holds
// the old part keeps its records. The valid count becomes 0, a known result, and not the -1 that
// stands for not counted.
void PointCloud::reset() {
    {
        MutexLock lock(classMutex());
        tracks_ = std::make_shared<Tracks>();
        projections_.clear();
        points_.reset();
        groupPoints_.clear();
        validCount_ = 0;
        selectedCount_ = 0;
    }
    emitModified();
    markFrameModified();
}

// ---- Owner, signals ----

void PointCloud::setFrame(const std::weak_ptr<Frame>& frame) {
    // Two weak references of which neither orders before the other share the same owner. This
    // comparison also works for expired and for empty references, where comparing locked pointers
    // could not tell two dead frames apart.
    if (!frame_.owner_before(frame) && !frame.owner_before(frame_))
        return;
    frame_ = frame;
}

std::shared_ptr<Chunk> PointCloud::chunk() const {
    const auto owner = frame();
    return owner ? owner->chunk() : nullptr;
}

void PointCloud::markFrameModified() const {
    if (const auto owner = frame())
        owner->setModified(true, 0);
}

// A change made while signals are blocked is dropped, not queued: unblocking emits nothing, so
// whoever blocks has to emit once afterwards if listeners should know.
void PointCloud::emitModified() {
    if (!signalsBlocked_)
        modified.emit(this);
}

void PointCloud::emitSelChanged() {
    if (!signalsBlocked_)
        selChanged.emit(this);
}

// Returns the former state so that nested callers can put it back: an inner caller that gets true
// restores true, and the outer block stays in force.
bool PointCloud::blockSignals(bool block) {
    const bool previous = signalsBlocked_;
    signalsBlocked_ = block;
    return previous;
}

// ---- Maintenance ----

std::set<int32_t> PointCloud::groupIds() const {
    MutexLock lock(classMutex());
    return keysOf(groupPoints_);
}

// A snapshot lets a loop call projectionsRef, which takes the lock itself, without holding the
// lock across the loop. A key may be gone by the time it is looked up, and the lookup then gives
// null.
std::set<int32_t> PointCloud::cameraKeys() const {
    MutexLock lock(classMutex());
    return keysOf(projections_);
}

void PointCloud::removeProjectionsOfCameras(const std::set<int32_t>& keys) {
    MutexLock lock(classMutex());
    eraseKeys(projections_, keys);
}

void PointCloud::removePointsOfGroups(const std::set<int32_t>& ids) {
    MutexLock lock(classMutex());
    eraseKeys(groupPoints_, ids);
}

void PointCloud::compactValidPoints() {
    const auto part = pointsRef();
    if (!part)
        return;
    std::vector<Point>& points = part->records();
    // Maps an old position to the new one. For points that are valid, invalid, valid it becomes
    // {0, NoTrack, 1}: a projection with index 2 then gets 1, and one with index 1 gets NoTrack.
    std::vector<uint32_t> map(points.size(), NoTrack);
    size_t w = 0;
    for (size_t j = 0; j < points.size(); ++j) {
        if (points[j].flags & Valid) {
            // w never passes j, so compacting in place overwrites no point that is still to be
            // read.
            points[w] = points[j];
            map[j] = static_cast<uint32_t>(w++);
        }
    }
    points.resize(w);
    part->renewGeneration();
    for (int32_t key : cameraKeys()) {
        const auto projections = projectionsRef(key);
        if (!projections)
            continue;
        // Projections that lose their point are marked and stay in the list, so its length is
        // unchanged and a later pass has to drop them.
        for (Projection& projection : projections->records())
            projection.track = projection.track < map.size() ? map[projection.track] : NoTrack;
    }
}

// A linear merge of two sorted lists. Counts {1:1, 4:2} with projections of tracks 1 and 3 become
// {1:2, 3:1, 4:2}. The projections must be strictly increasing: a track repeated in them would get
// a second entry and not a higher count.
void PointCloud::mergeTrackCounts(std::vector<TrackCount>& counts, const Projections& projections) {
    const std::vector<Projection>& list = projections.records();
    std::vector<TrackCount> merged;
    merged.reserve(counts.size() + list.size());
    size_t i = 0, j = 0;
    while (i < counts.size() && j < list.size()) {
        const uint32_t a = counts[i].track;
        const uint32_t b = list[j].track;
        if (a == b) {
            merged.push_back({a, counts[i].count + 1});
            ++i;
            ++j;
        } else if (a < b) {
            merged.push_back(counts[i++]);
        } else {
            merged.push_back({b, 1});
            ++j;
        }
    }
    // The loop ends when one list runs out, so at most one of the two tails copied here has
    // anything left.
    merged.insert(merged.end(), counts.begin() + static_cast<std::ptrdiff_t>(i), counts.end());
    for (; j < list.size(); ++j)
        merged.push_back({list[j].track, 1});
    counts.swap(merged);
}

// ---- Whole-cloud operations ----

void PointCloud::append(const PointCloud* other, const matrix4d& matrix) {
    if (!other)
        return;
    if (!tracks_)
        tracks_ = std::make_shared<Tracks>();
    // Has to be taken before the colours are added, since it is the index the first appended track
    // gets. With 100 tracks here, track 5 of the other cloud becomes 105.
    const uint32_t d = static_cast<uint32_t>(tracks_->records().size());
    if (other->tracks_) {
        const auto& colours = other->tracks_->records();
        tracks_->records().insert(tracks_->records().end(), colours.begin(), colours.end());
    }
    for (const auto& entry : other->projections_) {
        if (!entry.second)
            continue;
        auto& mine = partUnder(projections_, entry.first).records();
        // Records are copied by value, so the other cloud keeps its own indices. The raised
        // indices lie above those already here, so joining two clean lists gives a list that is
        // still strictly increasing.
        for (Projection projection : entry.second->records()) {
            projection.track += d;
            mine.push_back(projection);
        }
    }
    // Main points and group directions go through this one single-precision matrix, so positions
    // lose the extra digits of the double matrix.
    float M[16];
    toFloatMatrix4(matrix.m, M);
    if (other->points_) {
        if (!points_)
            points_ = std::make_shared<Points>();
        for (Point point : other->points_->records()) {
            const float p[3] = {point.x, point.y, point.z};
            float q[3];
            projectPoint(M, p, q);
            point.x = q[0];
            point.y = q[1];
            point.z = q[2];
            point.track += d;
            points_->records().push_back(point);
        }
    }
    for (const auto& entry : other->groupPoints_) {
        if (!entry.second)
            continue;
        auto& mine = partUnder(groupPoints_, entry.first).records();
        for (Point point : entry.second->records()) {
            const float v[3] = {point.x, point.y, point.z};
            float turned[3];
            // Group points hold directions from a camera centre, not positions, so they are turned
            // and brought back to unit length and not projected like the main points. The same
            // array serves as input and output of the normalising step.
            normalizeVector3(transformDirection3x4(M, v, turned), turned);
            point.x = turned[0];
            point.y = turned[1];
            point.z = turned[2];
            point.track += d;
            mine.push_back(point);
        }
    }
}

std::shared_ptr<PointCloud> PointCloud::copy() const {
    auto result = std::make_shared<PointCloud>();
    result->validCount_ = validCount_;
    result->selectedCount_ = selectedCount_;
    result->meta_ = meta_->clone();
    // The loading accessor reads a part that is not in memory yet, so the clone does not depend on
    // what was used before. Results go straight into the members, which avoids a signal for each
    // part.
    if (const auto part = tracks())
        result->tracks_ = part->clone();
    if (const auto part = points())
        result->points_ = part->clone();
    for (int32_t id : groupIds())
        if (const auto part = groupPoints(id))
            result->groupPoints_[id] = part->clone();
    for (int32_t key : cameraKeys())
        if (const auto part = projections(key))
            result->projections_[key] = part->clone();
    return result;
}

namespace {

// The records of source whose track has an entry in table, renumbered by it.
template <class Part>
std::shared_ptr<Part> extractFrom(const Part& source, const std::vector<uint32_t>& table) {
    auto part = std::make_shared<Part>();
    // Records keep their order in source while their numbers follow the table. An ascending track
    // list therefore keeps a sorted part sorted, whereas the list {5, 2} turns records of tracks
    // 2, 5 into 1, 0.
    for (auto record : source.records()) {
        // The bounds test also catches records already marked NoTrack, which lie past the end of
        // the table and are dropped.
        const uint32_t renumbered = record.track < table.size() ? table[record.track] : PointCloud::NoTrack;
        if (renumbered == PointCloud::NoTrack)
            continue;
        record.track = renumbered;
        part->records().push_back(record);
    }
    return part;
}

}  // namespace

std::shared_ptr<PointCloud> PointCloud::extractTracks(const std::vector<uint32_t>& list) const {
    auto result = std::make_shared<PointCloud>();
    result->meta_ = meta_->clone();
    const auto tracksPart = tracksRef();
    const size_t trackTotal = tracksPart ? tracksPart->records().size() : 0;
    // Maps an old track to its new index. With 5 tracks, the list {4, 2, 4, 9} sets table[4] = 0
    // and table[2] = 1; the second 4 and the 9 are skipped. The size is that of the records in
    // memory, so an unread Tracks part gives an empty table and a cloud without records.
    std::vector<uint32_t> table(trackTotal, NoTrack);
    if (tracksPart) {
        for (uint32_t t : list) {
            if (t >= trackTotal || table[t] != NoTrack)
                continue;
            // The size before the push is the index the colour is about to get, so this line has
            // to come first.
            table[t] = static_cast<uint32_t>(result->tracks_->records().size());
            result->tracks_->records().push_back(tracksPart->records()[t]);
        }
    }
    int64_t valid = 0, selected = 0;
    // Adds up over the main and the group points, so both totals cover the whole new cloud. A
    // point with the selected bit but not the valid one is left out of both.
    const auto count = [&](const Points& part) {
        for (const Point& point : part.records()) {
            valid += (point.flags & Valid) ? 1 : 0;
            selected += (point.flags & (Valid | Selected)) == (Valid | Selected) ? 1 : 0;
        }
    };
    for (int32_t key : cameraKeys()) {
        const auto part = projectionsRef(key);
        if (!part)
            continue;
        auto extracted = extractFrom(*part, table);
        // Cameras and groups without a remaining record get no entry, unlike the main points
        // below, which get a part even when it is empty.
        if (!extracted->records().empty())
            result->projections_[key] = extracted;
    }
    if (const auto part = pointsRef()) {
        result->points_ = extractFrom(*part, table);
        count(*result->points_);
    }
    for (int32_t id : groupIds()) {
        const auto part = groupPointsRef(id);
        if (!part)
            continue;
        auto extracted = extractFrom(*part, table);
        if (extracted->records().empty())
            continue;
        count(*extracted);
        result->groupPoints_[id] = extracted;
    }
    // Replaces the -1 of the new cloud, so validPointCount has a finished count and need not go
    // through the points again.
    result->validCount_ = valid;
    result->selectedCount_ = selected;
    return result;
}
