// The consistency pass of the sparse cloud and the list repairs and filters it is made of.
#include <algorithm>
#include <iostream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"

namespace {

// True only when the track indices strictly ascend and all lie below trackCount. Strict ascent
// also rules out duplicates, so with 10 tracks {0, 2, 9} passes while {0, 2, 10} and {1, 3, 3}
// fail. An empty list passes.
template <class Part>
bool consistent(const Part& part, uint64_t trackCount) {
    const auto& records = part.records();
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].track >= trackCount)
            return false;
        if (i > 0 && records[i].track <= records[i - 1].track)
            return false;
    }
    return true;
}

// Marks bad records with NoTrack but leaves them in the list, and adds to the two counters without
// resetting them, so one pair can total several parts. With 10 tracks, {1, 3, 3, 12, 4} is sorted
// to {1, 3, 3, 4, 12} and ends as {1, NoTrack, NoTrack, 4, NoTrack}, adding 1 to invalid and 2 to
// multiple.
template <class Part>
void markInvalid(Part& part, uint64_t trackCount, uint64_t& invalid, uint64_t& multiple) {
    auto& records = part.records();
    const auto byTrack = [](const auto& a, const auto& b) { return a.track < b.track; };
    // The scan below finds duplicates only as neighbours, so the list must be sorted first. The
    // generation is renewed here only if the order really changes.
    if (!std::is_sorted(records.begin(), records.end(), byTrack)) {
        std::stable_sort(records.begin(), records.end(), byTrack);
        part.renewGeneration();
    }
    for (size_t i = 0; i < records.size();) {
        const uint32_t track = records[i].track;
        // Tested before the range check, so that a record marked earlier is not counted as
        // invalid.
        if (track == PointCloud::NoTrack) {
            ++i;
        } else if (track >= trackCount) {
            records[i++].track = PointCloud::NoTrack;
            ++invalid;
        } else {
            size_t end = i + 1;
            while (end < records.size() && records[end].track == track)
                ++end;
            // The whole run is marked, with no record kept as the right one, and multiple grows by
            // the full run length.
            if (end - i > 1) {
                for (size_t j = i; j < end; ++j)
                    records[j].track = PointCloud::NoTrack;
                multiple += end - i;
            }
            i = end;
        }
    }
}

template <class Part>
void removeMarked(Part& part) {
    auto& records = part.records();
    const auto end = std::remove_if(records.begin(), records.end(),
                                    [](const auto& r) { return r.track == PointCloud::NoTrack; });
    // Nothing was marked, so the part keeps its generation.
    if (end == records.end())
        return;
    records.erase(end, records.end());
    part.renewGeneration();
}

// A repaired clone of part, or null when part is consistent with trackCount.
template <class Part>
std::shared_ptr<Part> repaired(const std::shared_ptr<Part>& part, uint64_t trackCount, uint64_t& invalid,
                               uint64_t& multiple) {
    // Null tells the caller to skip its setter, so a consistent part stays the same object in the
    // cloud.
    if (!part || consistent(*part, trackCount))
        return nullptr;
    // The repair works on the clone; the stored part stays as it was until the caller sets the new
    // one.
    auto clone = part->clone();
    markInvalid(*clone, trackCount, invalid, multiple);
    removeMarked(*clone);
    return clone;
}

// A clone of part with every track index t replaced by table[t] (NoTrack past the table) and the
// marked records dropped.
template <class Part>
std::shared_ptr<Part> renumbered(const std::shared_ptr<Part>& part, const std::vector<uint32_t>& table) {
    if (!part)
        return nullptr;
    auto clone = part->clone();
    for (auto& record : clone->records())
        record.track = record.track < table.size() ? table[record.track] : PointCloud::NoTrack;
    // Drops both the records whose track was removed and those past the table. The table built in
    // removeUnderobservedTracks ascends over the kept tracks, so a sorted list stays sorted.
    removeMarked(*clone);
    return clone;
}

void printCount(uint64_t count, const char* before, const char* after) {
    if (count > 0)
        std::cout << before << count << after << std::endl;
}

}  // namespace

bool PointCloud::isConsistent(const Points& part, uint64_t trackCount) {
    return consistent(part, trackCount);
}

bool PointCloud::isConsistent(const Projections& part, uint64_t trackCount) {
    return consistent(part, trackCount);
}

// Only marks; the marks stay in the list until removeMarkedPoints is called.
void PointCloud::markInvalidIndices(Points& part, uint64_t trackCount, uint64_t& invalid,
                                    uint64_t& multiple) {
    markInvalid(part, trackCount, invalid, multiple);
}

void PointCloud::markInvalidIndices(Projections& part, uint64_t trackCount, uint64_t& invalid,
                                    uint64_t& multiple) {
    markInvalid(part, trackCount, invalid, multiple);
}

void PointCloud::removeMarkedPoints(Points& part) {
    removeMarked(part);
}

void PointCloud::removeMarkedProjections(Projections& part) {
    removeMarked(part);
}

// ---- The consistency pass ----

void PointCloud::cleanup() {
    // The order matters. Projections of cameras that are gone must not count as observations, and
    // duplicates must go before tracks are counted: a track seen twice by one camera and once by
    // another is left with one projection and is removed. Both steps can empty a list, so empty
    // parts are dropped after them. The point count comes last because disabling changes the valid
    // flags.
    removeStaleCamerasAndGroups();
    bool changed = repairTrackIndices();
    removeUnderobservedTracks();
    removeEmptyParts();
    // The call stands on the left of || so that it runs even when changed is already true.
    changed = disableUnderobservedPoints() || changed;
    updatePointCount();
    if (changed)
        emitModified();
}

void PointCloud::removeStaleCamerasAndGroups() {
    const auto owner = chunk();
    if (!owner)
        return;
    const auto frameBase = owner->frameBase();
    // Starts from all camera keys the cloud holds and erases those the frame base still knows;
    // what remains is stale. The groups below are handled the same way.
    std::set<int32_t> cameras = cameraKeys();
    for (auto it = cameras.begin(); it != cameras.end();)
        it = frameBase->camera(*it) ? cameras.erase(it) : std::next(it);
    std::set<int32_t> groups = groupIds();
    for (auto it = groups.begin(); it != groups.end();)
        it = frameBase->cameraGroup(*it) ? groups.erase(it) : std::next(it);
    if (!cameras.empty()) {
        removeProjectionsOfCameras(cameras);
        printCount(cameras.size(), "removed projections for ", " cameras");
    }
    if (!groups.empty()) {
        removePointsOfGroups(groups);
        printCount(groups.size(), "removed points for ", " groups");
    }
}

bool PointCloud::repairTrackIndices() {
    const auto trackPart = tracks();
    // Without a track list there is no count to check indices against, so the parts are left
    // alone.
    if (!trackPart)
        return false;
    const uint64_t T = trackPart->records().size();
    uint64_t invalid = 0, multiple = 0;
    if (auto clone = repaired(points(), T, invalid, multiple))
        setPoints(clone);
    for (int32_t id : groupIds())
        if (auto clone = repaired(groupPoints(id), T, invalid, multiple))
            setGroupPoints(id, clone);
    for (int32_t key : cameraKeys())
        if (auto clone = repaired(projections(key), T, invalid, multiple))
            setProjections(key, clone);
    printCount(invalid, "removed ", " invalid indices");
    printCount(multiple, "removed ", " multiple indices");
    return invalid > 0 || multiple > 0;
}

void PointCloud::removeUnderobservedTracks() {
    const auto trackPart = tracks();
    if (!trackPart)
        return;
    const auto& colours = trackPart->records();
    // Holds projections per track at first, then is overwritten below to become the table from old
    // to new indices.
    std::vector<uint32_t> counter(colours.size(), 0);
    for (int32_t key : cameraKeys())
        if (const auto part = projections(key))
            for (const Projection& projection : part->records())
                if (projection.track < counter.size())
                    ++counter[projection.track];
    // When each track has two or more projections, the Tracks part and all index lists stay
    // untouched.
    if (std::none_of(counter.begin(), counter.end(), [](uint32_t n) { return n < 2; }))
        return;
    auto kept = std::make_shared<Tracks>();
    uint64_t removed = 0;
    for (size_t t = 0; t < counter.size(); ++t) {
        // Counts {3, 1, 2} become the table {0, NoTrack, 1}: track 1 goes and track 2 moves down
        // to 1.
        if (counter[t] < 2) {
            counter[t] = NoTrack;
            ++removed;
        } else {
            counter[t] = static_cast<uint32_t>(kept->records().size());
            kept->records().push_back(colours[t]);
        }
    }
    printCount(removed, "removed ", " tracks");
    // An index is a position in the track list, so points, group points and projections must all
    // be renumbered along with it.
    setTracks(kept);
    if (auto clone = renumbered(points(), counter))
        setPoints(clone);
    for (int32_t id : groupIds())
        if (auto clone = renumbered(groupPoints(id), counter))
            setGroupPoints(id, clone);
    for (int32_t key : cameraKeys())
        if (auto clone = renumbered(projections(key), counter))
            setProjections(key, clone);
}

void PointCloud::removeEmptyParts() {
    // Keys are gathered first and removed after both loops, so no removal happens while the keys
    // are being walked.
    std::set<int32_t> cameras, groups;
    for (int32_t key : cameraKeys()) {
        const auto part = projections(key);
        if (!part || part->records().empty())
            cameras.insert(key);
    }
    for (int32_t id : groupIds()) {
        const auto part = groupPoints(id);
        if (!part || part->records().empty())
            groups.insert(id);
    }
    if (!cameras.empty())
        removeProjectionsOfCameras(cameras);
    if (!groups.empty())
        removePointsOfGroups(groups);
}

namespace {

// Clears the valid bit of a valid point and counts it.
void disable(PointCloudPoint& point, uint64_t& disabled) {
    // Points already disabled are not counted, so a repeated pass over the same data reports no
    // change.
    if (point.flags & PointCloud::Valid) {
        point.flags &= ~uint32_t(PointCloud::Valid);
        ++disabled;
    }
}

}  // namespace

// A main point stays valid with two viewpoints, where a station is one viewpoint and each other
// aligned camera is one. A group point instead needs two aligned cameras of its own station. So a
// track seen only by two cameras of one station loses its main point but keeps its group point.
// Flags are only cleared here, never set again.
bool PointCloud::disableUnderobservedPoints() {
    const auto owner = frame();
    if (!owner)
        return false;
    const auto trackPart = tracks();
    // Without tracks T is 0, and all points then fail the range test below.
    const size_t T = trackPart ? trackPart->records().size() : 0;
    // Stations count once per track, however many of their cameras see it.
    std::map<int32_t, std::vector<TrackCount>> stations;
    std::vector<uint64_t> viewpoints(T, 0);
    std::vector<std::shared_ptr<Projections>> single;
    for (int32_t key : cameraKeys()) {
        const auto camera = owner->camera(key);
        const auto part = projections(key);
        if (!camera || !camera->base()->aligned() || !part)
            continue;
        const auto group = camera->group();
        if (group && group->type() == CameraGroup::Station)
            mergeTrackCounts(stations[group->key()], *part);
        else
            single.push_back(part);
    }
    for (const auto& station : stations)
        for (const TrackCount& entry : station.second)
            if (entry.track < T)
                ++viewpoints[entry.track];
    for (const auto& part : single)
        for (const Projection& projection : part->records())
            if (projection.track < T)
                ++viewpoints[projection.track];

    uint64_t disabled = 0;
    // A part changed in place must be written again: its file still holds the points valid.
    const auto markIfChanged = [&disabled](const auto& part, uint64_t before) {
        if (disabled != before)
            part->setModified(true);
    };
    if (const auto part = points()) {
        const uint64_t before = disabled;
        for (Point& point : part->records())
            if (point.track >= T || viewpoints[point.track] < 2)
                disable(point, disabled);
        markIfChanged(part, before);
    }
    // Used for a group without counts from a station, whose valid points are then all disabled.
    const std::vector<TrackCount> none;
    for (int32_t id : groupIds()) {
        const auto part = groupPoints(id);
        if (!part)
            continue;
        const auto it = stations.find(id);
        const std::vector<TrackCount>& list = it == stations.end() ? none : it->second;
        // Points and counts are walked together and j never moves back, so both must ascend by
        // track. The points get that order from repairTrackIndices.
        size_t j = 0;
        const uint64_t before = disabled;
        for (Point& point : part->records()) {
            while (j < list.size() && list[j].track < point.track)
                ++j;
            if (j == list.size() || list[j].track != point.track || list[j].count < 2)
                disable(point, disabled);
        }
        markIfChanged(part, before);
    }
    printCount(disabled, "disabled ", " points");
    return disabled > 0;
}

// ---- Far points ----

void PointCloud::removeFarPoints(double maxError) {
    const auto owner = frame();
    const auto part = pointsRef();
    // Returns before anything is changed.
    if (!owner || !owner->chunk() || !part)
        return;
    std::vector<Point>& points = part->records();
    const size_t m = points.size();
    std::vector<uint64_t> observations(m, 0);
    std::vector<double> squares(m, 0.0);
    for (int32_t key : cameraKeys()) {
        const auto camera = owner->camera(key);
        const auto list = projectionsRef(key);
        if (!camera || !list || !camera->base()->hasSensor() || !camera->base()->aligned())
            continue;
        const CameraBase& base = *camera->base();
        for (const Projection& projection : list->records()) {
            // In this filter a projection's track is used as a position in the point list, not
            // matched against the points' own track fields.
            const uint32_t j = projection.track;
            if (j >= m)
                continue;
            const vector4d X = {points[j].x, points[j].y, points[j].z, 1.0};
            const ImagePoint e = base.reprojectionError(X, ImagePoint(projection.x, projection.y));
            squares[j] += e.u * e.u + e.v * e.v;
            ++observations[j];
        }
    }
    // New positions of the kept points; m marks a dropped one.
    std::vector<size_t> position(m, m);
    const double limit = maxError * maxError;
    size_t kept = 0;
    for (size_t j = 0; j < m; ++j) {
        // Compares mean squares, so no root is needed. Residuals 1 and 3 give a mean of 5, kept
        // for maxError 3 (limit 9) but dropped for 2 (limit 4); a mean equal to the limit is
        // dropped too. The count test comes first and prevents a division by zero. A NaN mean
        // fails the comparison, so that point is dropped.
        if (observations[j] >= 2 && limit > squares[j] / static_cast<double>(observations[j])) {
            // kept never exceeds j, so compacting in place does not overwrite a point still to be
            // read.
            points[kept] = points[j];
            position[j] = kept++;
        }
    }
    const size_t removed = m - kept;
    points.resize(kept);
    part->renewGeneration();
    // Lists of cameras skipped in the error sum are rewritten as well, since the points have moved
    // for them too. If point 0 is dropped and point 1 kept, a projection with track 1 gets track
    // 0.
    for (int32_t key : cameraKeys()) {
        const auto list = projectionsRef(key);
        if (!list)
            continue;
        auto& records = list->records();
        size_t w = 0;
        for (const Projection& projection : records) {
            // An index past the points names none: its projection goes with the dropped ones.
            if (projection.track >= m || position[projection.track] == m)
                continue;
            // projection may be this very record; its old track is still intact when the next line
            // looks up the new position.
            records[w] = projection;
            records[w++].track = static_cast<uint32_t>(position[projection.track]);
        }
        records.resize(w);
        list->renewGeneration();
    }
    if (removed > 0)
        std::cout << removed << " far points removed" << std::endl;
}
