#include "document/tie_points/point_cloud_parts.h"

#include <exception>
#include <functional>
#include <iostream>

#include "document/images/file_transaction.h"
#include "document/images/image_files.h"
#include "document/photos/photo_load_watch.h"
#include "document/tie_points/point_cloud_ply.h"
#include "foundation/file_stamp.h"
#include "foundation/threads.h"
#include "foundation/utf8.h"

namespace {

// Tracks and points files are read through a buffer this large.
const size_t kStreamBuffer = 10 << 20;

std::atomic<uint64_t>& generationCounter() {
    static std::atomic<uint64_t> counter{0};
    return counter;
}

}  // namespace

template <class Record>
PointCloudPart<Record>::PointCloudPart() : generation_(generationCounter().fetch_add(1) + 1) {}

template <class Record>
void PointCloudPart<Record>::renewGeneration() {
    generation_.store(generationCounter().fetch_add(1) + 1, std::memory_order_release);
}

template <class Record>
std::string PointCloudPart<Record>::refusal() const {
    MutexLock lock(mutexPool().mutexFor(this));
    return refusal_;
}

template <class Record>
void PointCloudPart<Record>::setRefusal(const std::string& line) {
    MutexLock lock(mutexPool().mutexFor(this));
    refusal_ = line;
}

template <class Record>
template <class Read>
bool PointCloudPart<Record>::loadFrom(bool bigBuffer, Read read, const std::function<bool()>& whole) {
    MutexLock lock(mutexPool().mutexFor(this));
    if (isLoaded())
        return true;
    refusal_.clear();
    // Declared before the stream, which must let go of it first.
    std::vector<char> buffer(bigBuffer ? kStreamBuffer : 0);
    utf8::ifstream in;
    if (bigBuffer)
        in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    in.open(path_.c_str(), std::ios_base::in | std::ios_base::binary);
    bool ok = false;
    try {
        ok = in && read(in);
    } catch (...) {
        records_.clear();
        throw;
    }
    if (!ok) {
        records_.clear();
        records_.shrink_to_fit();
        // The file and what is wrong with it, as every product's read says it; noted for a job that
        // fails for want of it.
        const std::string line = "can't load point cloud: " + path_ + ": " +
                                 (isFolderAt(path_) ? std::string(kFolderInPlaceOfFile)
                                  : in.is_open()    ? std::string("the file is damaged")
                                                    : std::string("the file cannot be read"));
        std::cout << line << std::endl;
        noteFileRefusal(line);
        refusal_ = line;
        return false;
    }
    in.close();
    if (whole && !whole()) {
        records_.clear();
        records_.shrink_to_fit();
        return false;
    }
    renewGeneration();
    setModified(false);
    setLoaded(true);
    return true;
}

template <class Record>
template <class Write>
bool PointCloudPart<Record>::saveWith(Write write) {
    const size_t slash = path_.rfind('/');
    // One folder level; an existing folder is fine and a failure shows when the file is written.
    if (slash != std::string::npos && slash > 0)
        FileTransaction::makeFolder(path_.substr(0, slash));
    if (!writeFileReplacing(path_, write))
        return false;
    // Cleared once the file is in place: within a save's transaction, at its commit.
    FileTransaction::whenCommitted([this] { setModified(false); });
    return true;
}

template <class Record>
void PointCloudPart<Record>::copyInto(PointCloudPart& target) const {
    // A part whose file was not read (or did not read) has no records to copy: the copy names
    // that file, unread, so that a save reads it then or refuses naming it, never writing it empty.
    if (!isLoaded()) {
        target.path_ = path_;
        target.count_ = count_;
        target.setLoaded(false);
        target.setModified(false);
        return;
    }
    target.records_ = records_;
    target.count_ = recordCount();
}

template class PointCloudPart<PointCloudTrack>;
template class PointCloudPart<PointCloudPoint>;
template class PointCloudPart<PointCloudProjection>;

bool PointCloudTracks::load(ProgressCallback* progress, const std::function<bool()>& whole) {
    return loadFrom(
        true, [&](std::istream& in) { return readTrackColorsPly(this, progress, in); }, whole);
}

bool PointCloudTracks::save(ProgressCallback* progress) {
    return saveWith([&](std::ostream& out) { return writeTrackColorsPly(this, progress, out); });
}

std::shared_ptr<PointCloudTracks> PointCloudTracks::clone() const {
    auto copy = std::make_shared<PointCloudTracks>();
    copyInto(*copy);
    return copy;
}

bool PointCloudPoints::load(ProgressCallback* progress, const std::function<bool()>& whole) {
    return loadFrom(
        true, [&](std::istream& in) { return readPointsPly(this, progress, in); }, whole);
}

bool PointCloudPoints::save(ProgressCallback* progress) {
    return saveWith([&](std::ostream& out) { return writePointsPly(this, progress, out); });
}

std::shared_ptr<PointCloudPoints> PointCloudPoints::clone() const {
    auto copy = std::make_shared<PointCloudPoints>();
    copyInto(*copy);
    return copy;
}

uint64_t PointCloudPoints::validCount() const {
    uint64_t count = 0;
    for (const PointCloudPoint& point : records())
        count += point.flags & 1;
    return count;
}

bool PointCloudProjections::load(const std::function<bool()>& whole) {
    return loadFrom(
        false, [&](std::istream& in) { return readProjectionsPly(this, in); }, whole);
}

bool PointCloudProjections::save() {
    return saveWith([&](std::ostream& out) { return writeProjectionsPly(this, out); });
}

std::shared_ptr<PointCloudProjections> PointCloudProjections::clone() const {
    auto copy = std::make_shared<PointCloudProjections>();
    copyInto(*copy);
    return copy;
}
