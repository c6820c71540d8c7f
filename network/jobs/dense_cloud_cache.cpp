/*
 * Turns the work lists and results of the dense cloud job into files and back. Each packed format
 * has a put/get pair that walks the same fields in the same order, so the two sides must be
 * changed together, along with the record size constants in the header. Readers check a stored
 * count against the bytes left before they allocate for it, then decode from a memory buffer.
 * Depth maps, their calibrations and colour images are one file per camera key; the bulky ones are
 * handled in OpenMP loops that report failure through a shared atomic flag, while the small XML
 * files are handled serially afterwards.
 */
#include "network/jobs/dense_cloud_cache.h"

#include <omp.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <sstream>

#include "camera/corrected_calibration.h"
#include "document/images/image_files.h"
#include "document/images/stored_images.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "foundation/utf8.h"
#include "network/jobs/binary_io.h"
#include "network/jobs/job_cache.h"
#include "project/calibration_xml.h"

namespace network::jobs {

namespace {

using binary::fits;
using binary::readValue;
using binary::seekTo;
using binary::writeValue;

// Packs into and out of a byte buffer, so that a record is one write and one read.
class RecordWriter {
public:
    // Keeps a reference and appends, so the string must outlive the writer and whatever it already
    // holds stays in front.
    explicit RecordWriter(std::string& bytes) : bytes_(bytes) {}
    template <typename T>
    void put(const T& value) {
        // Copies the object representation, so T has to be a plain fixed-width value. Callers name
        // T explicitly to pin the stored width whatever type the field has.
        const char* p = reinterpret_cast<const char*>(&value);
        bytes_.append(p, sizeof(T));
    }
    void putDoubles(const double* values, int count) {
        for (int i = 0; i < count; ++i)
            put(values[i]);
    }

private:
    std::string& bytes_;
};

// The counterpart of RecordWriter over a raw pointer. It knows no end: the caller must have
// checked that the buffer holds the whole record before the first get.
class RecordReader {
public:
    explicit RecordReader(const char* bytes) : at_(bytes) {}
    template <typename T>
    T get() {
        T value;
        // memcpy makes the read valid at whatever alignment the cursor has, which a cast to T*
        // would not.
        std::memcpy(&value, at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    void getDoubles(double* values, int count) {
        for (int i = 0; i < count; ++i)
            values[i] = get<double>();
    }

private:
    const char* at_;
};

// Writes 120 bytes: 4 for the type, 4 of filler, 16 for the two sizes and 12 doubles of 8 bytes.
// kCalibrationRecordSize and the sizes built on it depend on this sum.
void putCalibration(RecordWriter& out, const Calibration& c) {
    out.put<std::int32_t>(c.type);
    // Zero filler that puts the 64-bit width at offset 8 and makes the output the same for equal
    // input.
    out.put<std::uint32_t>(0);
    out.put<std::uint64_t>(c.width);
    out.put<std::uint64_t>(c.height);
    // The order in this array is the file format; getCalibration assigns v[0] to v[11] by the same
    // positions.
    const double values[12] = {c.fx, c.fy, c.cx, c.cy, c.skew, c.k1,
                               c.k2, c.k3, c.k4, c.p1, c.p2,   c.distortionLimit};
    out.putDoubles(values, 12);
}

void getCalibration(RecordReader& in, Calibration& c) {
    c.type = in.get<std::int32_t>();
    // The filler value is dropped, but it has to be read so that the cursor moves on to the width.
    in.get<std::uint32_t>();
    c.width = in.get<std::uint64_t>();
    c.height = in.get<std::uint64_t>();
    double v[12];
    in.getDoubles(v, 12);
    c.fx = v[0];
    c.fy = v[1];
    c.cx = v[2];
    c.cy = v[3];
    c.skew = v[4];
    c.k1 = v[5];
    c.k2 = v[6];
    c.k3 = v[7];
    c.k4 = v[8];
    c.p1 = v[9];
    c.p2 = v[10];
    c.distortionLimit = v[11];
}

// The plain calibration followed by four correction terms: 120 + 32 = 152 bytes.
void putCalibrationBlock(RecordWriter& out, const CorrectedCalibration& c) {
    putCalibration(out, c);
    const double terms[4] = {c.offset, c.logScale, c.cosTerm, c.sinTerm};
    out.putDoubles(terms, 4);
}

void getCalibrationBlock(RecordReader& in, CorrectedCalibration& c) {
    getCalibration(in, c);
    // These are separate statements because the order of the reads matters; each one moves the
    // cursor by 8 bytes.
    c.offset = in.get<double>();
    c.logScale = in.get<double>();
    c.cosTerm = in.get<double>();
    c.sinTerm = in.get<double>();
}

// Every field of the pair except its angle, which only the camera selection uses.
void putWarpParams(std::string& bytes, const StereoPair& pair) {
    // Appends exactly kWarpParamsRecordSize bytes: 8 for the keys, 2 * 128 for the poses, 2 * 152
    // for the calibration blocks and 16 for the last four integers, 584 together. A new field
    // needs the constant raised too, or the offsets and the reader's stride go wrong.
    RecordWriter out(bytes);
    out.put<std::int32_t>(pair.firstKey);
    out.put<std::int32_t>(pair.secondKey);
    out.putDoubles(pair.firstPose.data(), 16);
    out.putDoubles(pair.secondPose.data(), 16);
    putCalibrationBlock(out, pair.firstCalibration);
    putCalibrationBlock(out, pair.secondCalibration);
    out.put<std::int32_t>(pair.width);
    out.put<std::int32_t>(pair.height);
    out.put<std::int32_t>(pair.disparityOffset);
    out.put<std::int32_t>(pair.disparityCount);
}

// Needs kWarpParamsRecordSize readable bytes at the pointer. The angle is not stored and is left
// as the caller had it.
void getWarpParams(const char* bytes, StereoPair& pair) {
    RecordReader in(bytes);
    pair.firstKey = in.get<std::int32_t>();
    pair.secondKey = in.get<std::int32_t>();
    in.getDoubles(pair.firstPose.data(), 16);
    in.getDoubles(pair.secondPose.data(), 16);
    getCalibrationBlock(in, pair.firstCalibration);
    getCalibrationBlock(in, pair.secondCalibration);
    pair.width = in.get<std::int32_t>();
    pair.height = in.get<std::int32_t>();
    pair.disparityOffset = in.get<std::int32_t>();
    pair.disparityCount = in.get<std::int32_t>();
}

// Must match byte for byte what writeDepthGroups emits for a group, since the offset table is
// computed from it before the groups are written. Two items with 1 and 0 pairs give 4 + (8 + 584)
// + 8 = 604.
std::uint64_t groupRecordSize(const DepthMapGroup& group) {
    std::uint64_t size = 4;
    for (const DepthWorkItem& item : group)
        size += 8 + kWarpParamsRecordSize * item.pairs.size();
    return size;
}

// One group record at the read position; counts bounded by the bytes left.
bool readGroupRecord(std::istream& in, DepthMapGroup& items) {
    std::uint32_t n = 0;
    // An item takes at least 8 bytes, its key and its pair count, so a count that passes this test
    // cannot make the assign below allocate out of proportion to the file.
    if (!readValue(in, n) || !fits(in, n, 8))
        return false;
    // Earlier contents are replaced here, so a failure further down leaves the caller with a
    // partly filled group that must not be used.
    items.assign(n, DepthWorkItem());
    std::string record;
    for (DepthWorkItem& item : items) {
        std::uint32_t m = 0;
        // The pair count is checked against what is left after this item's header, before the
        // buffer is resized for it.
        if (!readValue(in, item.key) || !readValue(in, m) || !fits(in, m, kWarpParamsRecordSize))
            return false;
        // One buffer serves the items in turn and keeps its capacity between them. With m equal to
        // 0 it is empty and the item simply has no pairs.
        record.resize(kWarpParamsRecordSize * m);
        in.read(record.data(), static_cast<std::streamsize>(record.size()));
        if (!in)
            return false;
        item.pairs.assign(m, StereoPair());
        for (std::uint32_t j = 0; j < m; ++j) {
            StereoPair& pair = item.pairs[j];
            // Starts from default values so that the angle, which getWarpParams does not set, is
            // well defined.
            pair = StereoPair();
            getWarpParams(record.data() + kWarpParamsRecordSize * j, pair);
        }
    }
    return static_cast<bool>(in);
}

// Each group owns an 8-byte table entry, so the count is bounded by the bytes behind it. Both
// group readers rely on this before they index the table or allocate for it.
bool readGroupCount(std::istream& in, std::uint64_t& count) {
    return readValue(in, count) && fits(in, count, 8);
}

}  // namespace

// Layout: a 64-bit group count, one 64-bit absolute offset per group, then the group records back
// to back. The table is worked out in memory first, so the file is written front to back without
// seeking.
bool writeDepthGroups(const std::string& path, const std::vector<DepthMapGroup>& groups) {
    std::string table;
    RecordWriter head(table);
    head.put<std::uint64_t>(groups.size());
    // The first group starts right after the count and the table: with two groups, 8 * 2 + 8 = 24.
    // Each later offset adds the size of the group before it.
    std::uint64_t offset = 8 * groups.size() + 8;
    for (const DepthMapGroup& group : groups) {
        head.put<std::uint64_t>(offset);
        offset += groupRecordSize(group);
    }
    utf8::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(table.data(), static_cast<std::streamsize>(table.size()));
    std::string pairs;
    for (const DepthMapGroup& group : groups) {
        writeValue<std::uint32_t>(out, static_cast<std::uint32_t>(group.size()));
        for (const DepthWorkItem& item : group) {
            writeValue<std::int32_t>(out, item.key);
            writeValue<std::uint32_t>(out, static_cast<std::uint32_t>(item.pairs.size()));
            // The buffer is reused per item, so it must be emptied or the previous item's pairs
            // would be written again.
            pairs.clear();
            for (const StereoPair& pair : item.pairs)
                putWarpParams(pairs, pair);
            out.write(pairs.data(), static_cast<std::streamsize>(pairs.size()));
        }
    }
    // Closing flushes the buffer, and a full disk may show only then. Stream errors stick, so the
    // single check after it also covers the writes above.
    out.close();
    return static_cast<bool>(out);
}

bool readDepthGroup(const std::string& path, std::uint64_t g, DepthMapGroup& items) {
    utf8::ifstream in(path.c_str(), std::ios::binary);
    std::uint64_t count = 0, offset = 0;
    // The order of the tests matters: g is compared only with a count that has been read and
    // bounded, which also keeps 8 * (g + 1) below from overflowing.
    if (!in || !readGroupCount(in, count) || g >= count)
        return false;
    // Entry g lies behind the 8-byte count, so group 1 has its offset at byte 16. The offset
    // itself comes from the file and may point anywhere; the seek and the record reader have to
    // reject a bad one.
    if (!seekTo(in, 8 * (g + 1)) || !readValue(in, offset) || !seekTo(in, offset))
        return false;
    return readGroupRecord(in, items);
}

bool readDepthGroups(const std::string& path, std::vector<DepthMapGroup>& groups) {
    utf8::ifstream in(path.c_str(), std::ios::binary);
    std::uint64_t count = 0;
    if (!in || !readGroupCount(in, count))
        return false;
    // The table is read whole before the first seek, because reading a group moves the stream away
    // from it.
    std::vector<std::uint64_t> offsets(count);
    for (std::uint64_t& offset : offsets)
        if (!readValue(in, offset))
            return false;
    groups.assign(count, DepthMapGroup());
    for (std::uint64_t g = 0; g < count; ++g)
        if (!seekTo(in, offsets[g]) || !readGroupRecord(in, groups[g]))
            return false;
    return static_cast<bool>(in);
}

bool writeCameraVolumes(const std::string& path, const CameraVolumes& volumes) {
    utf8::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    std::string bytes;
    RecordWriter record(bytes);
    record.put<std::uint32_t>(static_cast<std::uint32_t>(volumes.size()));
    for (const auto& [key, volume] : volumes) {
        // The key is stored as signed 32 bits and cast back to unsigned on reading, which restores
        // the same map key.
        record.put<std::int32_t>(static_cast<std::int32_t>(key));
        // The depth limit goes before the bounds, and the reader follows that order. A record is 4
        // + 5 * 4 + 128 + 120 = 272 bytes, which is kCameraVolumeRecordSize.
        record.put<float>(volume.maxDepth);
        record.put<float>(volume.xMin);
        record.put<float>(volume.yMin);
        record.put<float>(volume.xMax);
        record.put<float>(volume.yMax);
        record.putDoubles(volume.transform.data(), 16);
        putCalibration(record, volume.calibration);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

bool readCameraVolumes(const std::string& path, CameraVolumes& volumes) {
    utf8::ifstream in(path.c_str(), std::ios::binary);
    std::uint32_t count = 0;
    if (!in || !readValue(in, count) || !fits(in, count, kCameraVolumeRecordSize))
        return false;
    // The record size constant is 64 bits wide, so the product with a 32-bit count does not wrap.
    std::string bytes(kCameraVolumeRecordSize * count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in)
        return false;
    // Cleared only after the records have been read in full, so a failed read leaves the caller's
    // map as it was.
    volumes.clear();
    RecordReader record(bytes.data());
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t key = record.get<std::int32_t>();
        CameraVolume volume;
        volume.maxDepth = record.get<float>();
        volume.xMin = record.get<float>();
        volume.yMin = record.get<float>();
        volume.xMax = record.get<float>();
        volume.yMax = record.get<float>();
        record.getDoubles(volume.transform.data(), 16);
        getCalibration(record, volume.calibration);
        volumes[static_cast<std::uint32_t>(key)] = volume;
    }
    return true;
}

bool writeRegions(const std::string& path, const std::vector<Region>& regions) {
    utf8::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    std::string bytes;
    RecordWriter record(bytes);
    record.put<std::uint32_t>(static_cast<std::uint32_t>(regions.size()));
    for (const Region& region : regions) {
        // Nine doubles of rotation, then three of centre and three of size: 72 + 48 = 120 bytes,
        // which is kRegionRecordSize.
        record.putDoubles(region.rotation.data(), 9);
        const double rest[6] = {region.center.x, region.center.y, region.center.z,
                                region.size.x,   region.size.y,   region.size.z};
        record.putDoubles(rest, 6);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

bool readRegions(const std::string& path, std::vector<Region>& regions) {
    utf8::ifstream in(path.c_str(), std::ios::binary);
    std::uint32_t count = 0;
    if (!in || !readValue(in, count) || !fits(in, count, kRegionRecordSize))
        return false;
    std::string bytes(kRegionRecordSize * count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in)
        return false;
    // Replaces what the vector held, whatever its length, and is reached only once the bytes are
    // in memory, so a failure leaves it unchanged.
    regions.assign(count, Region());
    RecordReader record(bytes.data());
    for (Region& region : regions) {
        record.getDoubles(region.rotation.data(), 9);
        double rest[6];
        record.getDoubles(rest, 6);
        region.center = {rest[0], rest[1], rest[2]};
        region.size = {rest[3], rest[4], rest[5]};
    }
    return true;
}

// Copies the key groups into the index groups that the shared partition writer takes. Empty groups
// are passed on too, so group positions are kept.
bool writeFilterGroups(const std::string& path, const std::vector<CameraKeyGroup>& groups) {
    std::vector<IndexGroup> lists;
    lists.reserve(groups.size());
    for (const CameraKeyGroup& group : groups)
        lists.emplace_back(group.begin(), group.end());
    return writeGroupPartition(lists, path);
}

bool readFilterGroups(const std::string& path, std::vector<CameraKeyGroup>& groups) {
    std::vector<IndexGroup> lists;
    if (!readGroupPartition(path, lists))
        return false;
    // The caller's groups are replaced only after the partition has been read successfully.
    groups.clear();
    for (const IndexGroup& list : lists)
        groups.emplace_back(list.begin(), list.end());
    return true;
}

// The writer, the reader and the lister of depth maps build the name here, so they stay in step. A
// changed pattern would no longer find files already in a folder.
std::string depthMapFile(const std::string& folder, std::int32_t key) {
    return folder + "/depth" + std::to_string(key) + ".exr";
}

std::string depthCalibrationFile(const std::string& folder, std::int32_t key) {
    return folder + "/depth" + std::to_string(key) + ".xml";
}

std::string colorImageFile(const std::string& folder, std::int32_t key) {
    return folder + "/color" + std::to_string(key) + ".jpg";
}

bool writeDepthMapFiles(const std::string& folder, const DepthMaps& maps,
                        const std::set<std::int32_t>& keys) {
    // The OpenMP loop needs an integer index, which a set does not offer, hence the copy into a
    // vector.
    const std::vector<std::int32_t> list(keys.begin(), keys.end());
    const int n = static_cast<int>(list.size());
    std::int64_t start = elapsedMilliseconds();
    // Worker threads share this flag. An OpenMP loop cannot be left with break or return, so a
    // failing iteration clears it and the remaining ones skip their work.
    std::atomic<bool> ok{true};
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; ++i) {
        if (!ok)
            continue;
        const std::shared_ptr<DepthMap> map = maps.find(list[static_cast<std::size_t>(i)]);
        if (!map) {
            ok = false;
            continue;
        }
        // Each iteration opens a different file, as the keys are distinct, so the threads need no
        // lock for writing.
        utf8::ofstream out(depthMapFile(folder, list[static_cast<std::size_t>(i)]).c_str(),
                           std::ios::binary | std::ios::trunc);
        out.write(map->data.data(), static_cast<std::streamsize>(map->data.size()));
        out.close();
        if (!out)
            ok = false;
    }
    // The parallel loop ends with a barrier, so the flag is final here and the message is printed
    // once, by one thread. Files already written stay in the folder.
    if (!ok) {
        std::cout << "can't save depth maps" << std::endl;
        return false;
    }
    std::cout << timingLine("depth maps saved in ", elapsedMilliseconds() - start) << std::endl;
    start = elapsedMilliseconds();
    // Reached only when the depth maps are saved. This pass is serial, so it can stop at the first
    // failure.
    for (const std::int32_t key : list) {
        const std::shared_ptr<DepthMap> map = maps.find(key);
        if (!map) {
            ok = false;
            break;
        }
        utf8::ofstream out(depthCalibrationFile(folder, key).c_str(), std::ios::binary | std::ios::trunc);
        const bool written = writeCalibrationXml(out, map->calibration);
        out.close();
        // Two failures are told apart from success: the XML writer's own result, and a stream
        // error that may appear only on close.
        if (!written || !out) {
            ok = false;
            break;
        }
    }
    if (!ok) {
        std::cout << "can't save calibrations" << std::endl;
        return false;
    }
    std::cout << timingLine("calibrations saved in ", elapsedMilliseconds() - start) << std::endl;
    return true;
}

bool readDepthMapFiles(const std::string& folder, DepthMaps& maps, const std::set<std::int32_t>& keys) {
    const std::vector<std::int32_t> list(keys.begin(), keys.end());
    const int n = static_cast<int>(list.size());
    std::int64_t start = elapsedMilliseconds();
    std::atomic<bool> ok{true};
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; ++i) {
        if (!ok)
            continue;
        const std::int32_t key = list[static_cast<std::size_t>(i)];
        utf8::ifstream in(depthMapFile(folder, key).c_str(), std::ios::binary);
        in.seekg(0, std::ios::end);
        // The position at the end gives the file size. A file that did not open yields -1, as does
        // a failing tellg, and both are caught below.
        const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
        in.seekg(0);
        if (!in || size < 0) {
            ok = false;
            continue;
        }
        auto map = std::make_shared<DepthMap>();
        map->data.resize(static_cast<std::size_t>(size));
        in.read(map->data.data(), size);
        // Fails if fewer bytes arrive than the size measured above.
        if (!in) {
            ok = false;
            continue;
        }
        // The entry is added only with its data complete. Several threads may be in this call at
        // once, each with its own key.
        maps.setDepthMap(key, map);
    }
    if (!ok) {
        std::cout << "can't load depth maps" << std::endl;
        return false;
    }
    std::cout << timingLine("depth maps loaded in ", elapsedMilliseconds() - start) << std::endl;
    start = elapsedMilliseconds();
    // Needs the entries made by the first pass: each is looked up again and completed in place
    // through the shared pointer. A failure leaves the maps loaded so far in the collection.
    for (const std::int32_t key : list) {
        utf8::ifstream in(depthCalibrationFile(folder, key).c_str(), std::ios::binary);
        // Parsed into a local first, so the map's calibration changes only when the XML was read
        // successfully.
        Calibration calibration;
        const std::shared_ptr<DepthMap> map = maps.find(key);
        if (!map || !readCalibrationXml(in, calibration)) {
            ok = false;
            break;
        }
        map->calibration = calibration;
    }
    if (!ok) {
        std::cout << "can't load calibrations" << std::endl;
        return false;
    }
    std::cout << timingLine("calibrations loaded in ", elapsedMilliseconds() - start) << std::endl;
    return true;
}

bool listDepthMapFiles(const std::string& folder, DepthMaps& maps, const std::set<std::int32_t>& keys) {
    const std::int64_t start = elapsedMilliseconds();
    for (const std::int32_t key : keys) {
        auto map = std::make_shared<DepthMap>();
        map->path = depthMapFile(folder, key);
        // The depth data is not read here, so a missing file has to be noticed now rather than on
        // first use, when this function can no longer report it.
        if (!utf8::isRegularFile(map->path)) {
            std::cout << "can't load depth maps" << std::endl;
            return false;
        }
        utf8::ifstream in(depthCalibrationFile(folder, key).c_str(), std::ios::binary);
        if (!readCalibrationXml(in, map->calibration)) {
            std::cout << "can't load calibrations" << std::endl;
            return false;
        }
        // Marks the data as still in the file named by path, and as not changed since, in contrast
        // to readDepthMapFiles, which fills data at once.
        map->loaded = false;
        map->modified = false;
        // Entries are added one key at a time, so after a failure the collection holds the keys
        // before the failing one.
        maps.setDepthMap(key, map);
    }
    std::cout << timingLine("calibrations loaded in ", elapsedMilliseconds() - start) << std::endl;
    return true;
}

bool readColorImages(const std::string& folder, const std::vector<std::shared_ptr<Camera>>& cameras,
                     std::vector<std::shared_ptr<image<unsigned char>>>& images) {
    const std::int64_t start = elapsedMilliseconds();
    // Sized before the loop so that each thread fills only its own slot. This keeps the images in
    // camera order without a lock; slots that were not loaded stay null.
    images.assign(cameras.size(), nullptr);
    const int n = static_cast<int>(cameras.size());
    std::atomic<bool> ok{true};
    const ChannelLayout rgb = ChannelLayout::fromPreset(ChannelLayout::RGB);
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; ++i) {
        if (!ok)
            continue;
        const std::size_t at = static_cast<std::size_t>(i);
        // A null camera gives a null image and so fails the whole call, like an image that cannot
        // be loaded.
        image<unsigned char>* loaded =
            cameras[at] ? loadImage(colorImageFile(folder, cameras[at]->key()), rgb, 0) : nullptr;
        if (!loaded) {
            ok = false;
            continue;
        }
        // The slot takes ownership of the raw pointer returned by the loader.
        images[at].reset(loaded);
    }
    if (!ok) {
        std::cout << "can't load color maps" << std::endl;
        return false;
    }
    std::cout << timingLine("color maps loaded in ", elapsedMilliseconds() - start) << std::endl;
    return true;
}

}  // namespace network::jobs
