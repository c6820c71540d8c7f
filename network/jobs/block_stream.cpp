/*
 * Saves camera blocks to a binary cache stream and loads them back, one at a time or all together.
 * A stream starts with a block count and a table of absolute offsets, followed by one record per
 * block. The offsets are computed from record sizes before any record is written, so the size
 * constants, the writer and the reader must change together. Within a record, sections that others
 * index into come first, which lets the reader check references as it goes. Errors travel through
 * the stream's failed state and surface as a false return.
 */
#include "network/jobs/block_stream.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "foundation/utf8.h"
#include "network/jobs/binary_io.h"
#include "processing/sfm/camera_block.h"

namespace network::jobs {

namespace {

using binary::readValue;
using binary::writeValue;

// Bytes each element takes in the stream, not its size in memory. Each value must equal the sum of
// the fields written for that element, since offsets and count checks are derived from it. A
// camera, for example, is six 4-byte words (24), twelve doubles for rotation and reference (96)
// and one weight (8), which gives 128.
constexpr std::uint64_t kSensorSize = 128;
constexpr std::uint64_t kStationSize = 32;
constexpr std::uint64_t kCameraSize = 128;
constexpr std::uint64_t kMarkerSize = 88;
constexpr std::uint64_t kProjectionSize = 24;
constexpr std::uint64_t kScalebarSize = 32;
constexpr std::uint64_t kPointSize = 40;
// Thirteen doubles (3 translation, 9 rotation, 1 scale) make 104 bytes, and three 4-byte flags add
// 12.
constexpr std::uint64_t kTransformSize = 116;
// A marker with a zero weight is taken as exact; its record carries this weight instead.
constexpr double kExactReferenceWeight = 10000000000.0;
// 10 MiB of stream buffer.
constexpr std::size_t kBlockStreamBuffer = 0xA00000;

// Flags take a whole 4-byte word, which the record sizes count on.
void writeBool(std::ostream& out, bool value) {
    writeValue(out, static_cast<std::uint32_t>(value ? 1 : 0));
}

// Any nonzero word counts as true. On a stream that has already failed the word stays 0 and the
// result is false, so callers have to check the stream before relying on it.
bool readBool(std::istream& in) {
    std::uint32_t word = 0;
    readValue(in, word);
    return word != 0;
}

void writeDoubles(std::ostream& out, const double* values, std::size_t count) {
    out.write(reinterpret_cast<const char*>(values), static_cast<std::streamsize>(count * sizeof(double)));
}

void readDoubles(std::istream& in, double* values, std::size_t count) {
    in.read(reinterpret_cast<char*>(values), static_cast<std::streamsize>(count * sizeof(double)));
}

// Reads a section count and checks that its elements can be in what is left.
bool readCount(std::istream& in, std::uint64_t width, std::uint64_t& count) {
    return readValue(in, count) && binary::fits(in, count, width);
}

// Checks one scalebar end. Kind 0 indexes the markers and kind 1 the stations; any other kind is
// refused. Index -1 is accepted with kind 0 only. Both sections must already be loaded, because
// their sizes are the limits.
bool validEnd(std::int32_t index, std::int32_t kind, const CameraBlock& block) {
    if (index == -1)
        return kind == 0;
    if (index < 0)
        return false;
    if (kind == 0)
        return static_cast<std::uint64_t>(index) < block.markers.size();
    if (kind == 1)
        return static_cast<std::uint64_t>(index) < block.stations.size();
    return false;
}

// Only points with the kBlockValid bit are stored. The record size, the section count and the
// packing buffer all use this number, so it has to apply the same test as the loop that packs the
// points.
std::uint64_t validPointCount(const CameraBlock& block) {
    std::uint64_t count = 0;
    for (const BlockPoint& point : block.points)
        count += (point.flags & kBlockValid) ? 1 : 0;
    return count;
}

// The buffer is installed before the file is opened, because some standard libraries ignore
// pubsetbuf on an open file. The stream keeps using the caller's vector, so that vector must
// outlive the stream. Existing content at the path is discarded.
bool openBuffered(utf8::ofstream& out, std::vector<char>& buffer, const std::string& path) {
    buffer.resize(kBlockStreamBuffer);
    out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    out.open(path.c_str(), std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out);
}

}  // namespace

// Computes the exact number of bytes writeBlockRecord produces for the block; a mismatch would
// shift the offset of every later record. The 6 * 8 covers the counts of sensors, stations,
// cameras, markers, scalebars and points. Projections have no count of their own, as each marker
// carries its own number. An empty block takes 48 + 116 = 164 bytes.
std::uint64_t blockRecordSize(const CameraBlock& block) {
    std::uint64_t projections = 0;
    for (const BlockMarker& marker : block.markers)
        projections += marker.projections.size();
    return 6 * 8 + kTransformSize + kSensorSize * block.sensors.size() +
           kStationSize * block.stations.size() + kCameraSize * block.cameras.size() +
           kMarkerSize * block.markers.size() + kProjectionSize * projections +
           kScalebarSize * block.scalebars.size() + kPointSize * validPointCount(block);
}

// Writes the sections in the fixed order readBlockRecord expects. When a value can't be stored, it
// sets the failed state and returns false, leaving the bytes already written in the stream.
bool writeBlockRecord(std::ostream& out, const CameraBlock& block) {
    writeValue(out, static_cast<std::uint64_t>(block.sensors.size()));
    for (const BlockSensor& sensor : block.sensors) {
        const Calibration& c = sensor.calibration;
        writeValue(out, static_cast<std::int32_t>(c.type));
        // A zero word the reader consumes and drops; it is part of the 128 bytes of a sensor.
        writeValue(out, std::uint32_t(0));
        writeValue(out, c.width);
        writeValue(out, c.height);
        const double values[12] = {c.fx, c.fy, c.cx, c.cy, c.skew, c.k1,
                                   c.k2, c.k3, c.k4, c.p1, c.p2,   c.distortionLimit};
        writeDoubles(out, values, 12);
        writeValue(out, static_cast<std::int32_t>(sensor.key));
        writeBool(out, sensor.fixed);
    }
    writeValue(out, static_cast<std::uint64_t>(block.stations.size()));
    for (const BlockStation& station : block.stations) {
        writeValue(out, station.groupKey);
        writeBool(out, station.valid);
        writeDoubles(out, station.position, 3);
    }
    writeValue(out, static_cast<std::uint64_t>(block.cameras.size()));
    for (const BlockCamera& camera : block.cameras) {
        // Indices are stored in 32 bits, so a larger one is refused rather than cut down to a
        // different, plausible index.
        if (camera.sensor > UINT32_MAX || camera.station > UINT32_MAX) {
            out.setstate(std::ios::failbit);
            return false;
        }
        writeValue(out, static_cast<std::uint32_t>(camera.sensor));
        writeValue(out, static_cast<std::uint32_t>(camera.station));
        writeValue(out, static_cast<std::int32_t>(camera.key));
        writeBool(out, camera.valid);
        writeBool(out, camera.hasReference);
        writeValue(out, std::uint32_t(0));
        writeDoubles(out, camera.rotation, 9);
        writeDoubles(out, camera.reference, 3);
        writeValue(out, camera.referenceWeight);
    }
    writeValue(out, static_cast<std::uint64_t>(block.markers.size()));
    for (const BlockMarker& marker : block.markers) {
        if (marker.projections.size() > UINT32_MAX) {
            out.setstate(std::ios::failbit);
            return false;
        }
        writeDoubles(out, marker.position, 3);
        writeValue(out, std::int32_t(0));
        writeValue(out, static_cast<std::uint32_t>(marker.projections.size()));
        writeBool(out, marker.valid);
        writeBool(out, marker.singleStation);
        writeBool(out, marker.referenceExact);
        writeBool(out, marker.hasReference);
        writeDoubles(out, marker.reference, 3);
        // The choice follows the referenceExact flag, not the weight itself. The marker's own
        // weight isn't stored in that case, so after loading an exact marker with a reference has
        // 1e10 as its referenceWeight.
        writeValue(out, marker.referenceExact ? kExactReferenceWeight : marker.referenceWeight);
        writeValue(out, marker.projectionWeight);
    }
    // Projections of all markers follow the whole marker section, in marker order. The reader
    // splits this run again using the number stored in each marker.
    for (const BlockMarker& marker : block.markers)
        for (const BlockMarkerProjection& projection : marker.projections) {
            if (projection.camera > UINT32_MAX) {
                out.setstate(std::ios::failbit);
                return false;
            }
            writeValue(out, static_cast<std::uint32_t>(projection.camera));
            writeValue(out, std::uint32_t(0));
            writeValue(out, projection.x);
            writeValue(out, projection.y);
        }
    writeValue(out, static_cast<std::uint64_t>(block.scalebars.size()));
    for (const BlockScalebar& bar : block.scalebars) {
        writeValue(out, bar.end0IsCamera);
        writeValue(out, bar.end1IsCamera);
        writeValue(out, bar.end0);
        writeValue(out, bar.end1);
        writeValue(out, bar.distance);
        writeValue(out, bar.weight);
    }
    // Points are most of a block: packed in memory and written at once rather than field by field.
    const std::uint64_t validPoints = validPointCount(block);
    writeValue(out, validPoints);
    // Sized for exactly the valid points, so the write position below ends at the end of the
    // buffer.
    std::vector<char> points(validPoints * kPointSize);
    char* at = points.data();
    for (const BlockPoint& point : block.points) {
        if (!(point.flags & kBlockValid))
            continue;
        if (point.track >= block.tracks.size()) {
            out.setstate(std::ios::failbit);
            return false;
        }
        // What is stored is the value held in block.tracks, not the point's index into it. The
        // layout is 4 bytes of track value, 4 of flags, 24 of position and 8 of scale, 40 in all.
        std::memcpy(at, &block.tracks[point.track], 4);
        std::memcpy(at + 4, &point.flags, 4);
        std::memcpy(at + 8, point.position, 24);
        std::memcpy(at + 32, &point.scale, 8);
        at += kPointSize;
    }
    if (!points.empty())
        out.write(points.data(), static_cast<std::streamsize>(points.size()));
    const ChunkTransform& t = block.transform;
    const double translation[3] = {t.storedTranslation.x, t.storedTranslation.y, t.storedTranslation.z};
    writeDoubles(out, translation, 3);
    // Translation, rotation and scale are written whether or not they are set; the three flags
    // after them tell the reader which ones to apply.
    for (int i = 0; i < 9; ++i)
        writeValue(out, t.storedRotation[i]);
    writeValue(out, t.storedScale);
    writeBool(out, t.translationSet);
    writeBool(out, t.rotationSet);
    writeBool(out, t.scaleSet);
    return static_cast<bool>(out);
}

// Loads one record from the current position, replacing the block's sections as it goes. On a
// false return the block may be partly overwritten and shouldn't be used. Reads on a failed stream
// do nothing, so several loops run on to their end and leave the check to the next section's
// count.
bool readBlockRecord(std::istream& in, CameraBlock& block) {
    std::uint64_t count = 0;
    if (!readCount(in, kSensorSize, count))
        return false;
    block.sensors.assign(count, BlockSensor());
    for (BlockSensor& sensor : block.sensors) {
        Calibration& c = sensor.calibration;
        std::int32_t type = 0;
        std::uint32_t zero = 0;
        readValue(in, type);
        readValue(in, zero);
        c.type = type;
        readValue(in, c.width);
        readValue(in, c.height);
        double values[12] = {};
        readDoubles(in, values, 12);
        c.fx = values[0], c.fy = values[1], c.cx = values[2], c.cy = values[3], c.skew = values[4];
        c.k1 = values[5], c.k2 = values[6], c.k3 = values[7], c.k4 = values[8];
        c.p1 = values[9], c.p2 = values[10], c.distortionLimit = values[11];
        // Passing through a signed word keeps all 32 bits: 4294967295 is stored as -1 and comes
        // back as 4294967295.
        std::int32_t key = 0;
        readValue(in, key);
        sensor.key = static_cast<std::uint32_t>(key);
        sensor.fixed = readBool(in);
    }
    if (!readCount(in, kStationSize, count))
        return false;
    block.stations.assign(count, BlockStation());
    for (BlockStation& station : block.stations) {
        readValue(in, station.groupKey);
        station.valid = readBool(in);
        readDoubles(in, station.position, 3);
    }
    if (!readCount(in, kCameraSize, count))
        return false;
    block.cameras.assign(count, BlockCamera());
    for (BlockCamera& camera : block.cameras) {
        std::uint32_t sensor = 0, station = 0, zero = 0;
        std::int32_t key = 0;
        readValue(in, sensor);
        readValue(in, station);
        readValue(in, key);
        // Sensors and stations are already loaded, so both indices can be checked here. A bad
        // index fails the stream, and the check after the loop ends the load.
        if (in && (sensor >= block.sensors.size() || station >= block.stations.size()))
            in.setstate(std::ios::failbit);
        camera.sensor = sensor;
        camera.station = station;
        camera.key = static_cast<std::uint32_t>(key);
        camera.valid = readBool(in);
        const bool reference = readBool(in);
        readValue(in, zero);
        readDoubles(in, camera.rotation, 9);
        double location[3] = {};
        double weight = 0.0;
        readDoubles(in, location, 3);
        readValue(in, weight);
        // The reference bytes are always consumed to keep the position right, but applied only
        // when the flag is set; otherwise the camera keeps its default values.
        if (reference) {
            camera.hasReference = 1;
            std::copy(location, location + 3, camera.reference);
            camera.referenceWeight = weight;
        }
    }
    if (!in || !readCount(in, kMarkerSize, count))
        return false;
    block.markers.assign(count, BlockMarker());
    // Held aside because the projections come only after the last marker.
    std::vector<std::uint32_t> projectionCounts(count);
    std::uint64_t projections = 0;
    for (std::uint64_t m = 0; m < count; ++m) {
        BlockMarker& marker = block.markers[m];
        std::int32_t value = 0;
        readDoubles(in, marker.position, 3);
        readValue(in, value);
        readValue(in, projectionCounts[m]);
        marker.valid = readBool(in);
        marker.singleStation = readBool(in);
        marker.referenceExact = readBool(in);
        const bool reference = readBool(in);
        double location[3] = {};
        double weight = 0.0;
        readDoubles(in, location, 3);
        readValue(in, weight);
        readValue(in, marker.projectionWeight);
        // Leaves at once, so a number from a failed read is never added to the projection total.
        if (!in)
            return false;
        if (reference) {
            marker.hasReference = 1;
            std::copy(location, location + 3, marker.reference);
            marker.referenceWeight = weight;
        }
        projections += projectionCounts[m];
    }
    // Tests the total before any marker is resized. A single marker can claim up to 4294967295
    // projections, so without this a damaged number could trigger a huge allocation.
    if (!binary::fits(in, projections, kProjectionSize))
        return false;
    for (std::uint64_t m = 0; m < count; ++m) {
        BlockMarker& marker = block.markers[m];
        marker.projections.resize(projectionCounts[m]);
        for (BlockMarkerProjection& projection : marker.projections) {
            std::uint32_t camera = 0, zero = 0;
            readValue(in, camera);
            readValue(in, zero);
            readValue(in, projection.x);
            readValue(in, projection.y);
            if (!in || camera >= block.cameras.size()) {
                in.setstate(std::ios::failbit);
                return false;
            }
            projection.camera = camera;
        }
    }
    if (!readCount(in, kScalebarSize, count))
        return false;
    block.scalebars.assign(count, BlockScalebar());
    for (BlockScalebar& bar : block.scalebars) {
        readValue(in, bar.end0IsCamera);
        readValue(in, bar.end1IsCamera);
        readValue(in, bar.end0);
        readValue(in, bar.end1);
        readValue(in, bar.distance);
        readValue(in, bar.weight);
        // Ends are checked only while the stream is good, since after a failed read they don't
        // hold stored values.
        if (in &&
            (!validEnd(bar.end0, bar.end0IsCamera, block) || !validEnd(bar.end1, bar.end1IsCamera, block)))
            in.setstate(std::ios::failbit);
    }
    if (!in || !readCount(in, kPointSize, count))
        return false;
    // The count fits in what is left, so the section can be read at once.
    std::vector<char> points(count * kPointSize);
    if (count != 0 && !in.read(points.data(), static_cast<std::streamsize>(points.size())))
        return false;
    block.points.assign(count, BlockPoint());
    block.tracks.assign(count, 0);
    const char* at = points.data();
    for (std::uint64_t i = 0; i < count; ++i, at += kPointSize) {
        BlockPoint& point = block.points[i];
        std::memcpy(&block.tracks[i], at, 4);
        std::memcpy(&point.flags, at + 4, 4);
        std::memcpy(point.position, at + 8, 24);
        std::memcpy(&point.scale, at + 32, 8);
        // Points and tracks are renumbered to match one to one. If the valid points used tracks 5
        // and 9 with values 70 and 81, the loaded block has tracks {70, 81} and the points refer
        // to 0 and 1.
        point.track = static_cast<std::uint32_t>(i);
    }
    // No observations came along: every track's run is empty until the chunk refills them.
    block.ofs.assign(count + 1, 0);
    block.obs.clear();
    block.fre.clear();
    block.lines.clear();

    // The flags come after the values in the stream, so the values wait in locals. The block's
    // transform is touched only once everything has been read, and parts whose flag is off keep
    // the stored value they had.
    double translation[3] = {}, rotation[9] = {}, scale = 1.0;
    readDoubles(in, translation, 3);
    readDoubles(in, rotation, 9);
    readValue(in, scale);
    const bool hasTranslation = readBool(in);
    const bool hasRotation = readBool(in);
    const bool hasScale = readBool(in);
    if (!in)
        return false;
    ChunkTransform& t = block.transform;
    t.translationSet = hasTranslation;
    t.rotationSet = hasRotation;
    t.scaleSet = hasScale;
    if (hasTranslation)
        t.storedTranslation = vector3d(translation[0], translation[1], translation[2]);
    if (hasRotation)
        for (int i = 0; i < 9; ++i)
            t.storedRotation[i] = rotation[i];
    if (hasScale)
        t.storedScale = scale;
    return true;
}

// Writes the count, the offset table and then the records. Offsets count from the start of the
// stream and readers seek to them as absolute positions, so writing has to begin at position 0.
bool writeBlockStream(std::ostream& out, const std::vector<std::shared_ptr<CameraBlock>>& blocks) {
    // The braces make a vector with one element, the block count. Parentheses would create that
    // many zeros instead.
    std::vector<std::uint64_t> table{blocks.size()};
    // The first record starts right after the count and the table. With two blocks that is 8 * 2 +
    // 8 = 24, and if the first block is empty the second starts at 24 + 164 = 188.
    std::uint64_t offset = 8 * blocks.size() + 8;
    for (const auto& block : blocks) {
        // A null block is refused before any byte goes out, as the table is written only after
        // this loop.
        if (!block) {
            out.setstate(std::ios::failbit);
            return false;
        }
        table.push_back(offset);
        offset += blockRecordSize(*block);
    }
    out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size() * 8));
    for (const auto& block : blocks)
        if (!writeBlockRecord(out, *block))
            return false;
    return static_cast<bool>(out);
}

// Loads a single block through its table slot without reading the others. Slot 2, for example, is
// at byte 8 * 2 + 8 = 24. An index at or beyond the stored count returns false.
bool readBlockRecordAt(std::istream& in, std::uint64_t index, CameraBlock& block) {
    std::uint64_t count = 0, offset = 0;
    if (!binary::seekTo(in, 0) || !readValue(in, count) || index >= count)
        return false;
    if (!binary::seekTo(in, 8 * index + 8) || !readValue(in, offset) || !binary::seekTo(in, offset))
        return false;
    return readBlockRecord(in, block);
}

// Loads every block in table order. The count is read at the current position while the offsets
// are absolute, so the stream should stand at its start.
bool readBlockStream(std::istream& in, std::vector<std::shared_ptr<CameraBlock>>& blocks) {
    std::uint64_t count = 0;
    // Each record holds at least its counts and transform beside its table slot.
    if (!readValue(in, count) || !binary::fits(in, count, 8 + 6 * 8 + kTransformSize))
        return false;
    // The check above bounds this allocation: each block needs at least 8 + 48 + 116 = 172 bytes,
    // so with 1000 bytes left after the count at most 5 blocks are accepted.
    std::vector<std::uint64_t> offsets(count);
    if (count != 0)
        in.read(reinterpret_cast<char*>(offsets.data()), static_cast<std::streamsize>(count * 8));
    if (!in)
        return false;
    // Entries stay null until their record has loaded completely. After a failure the list can
    // therefore hold loaded blocks followed by nulls.
    blocks.assign(count, nullptr);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!binary::seekTo(in, offsets[i]))
            return false;
        auto block = std::make_shared<CameraBlock>();
        if (!readBlockRecord(in, *block))
            return false;
        blocks[i] = block;
    }
    return static_cast<bool>(in);
}

bool writeBlocks(const std::vector<std::shared_ptr<CameraBlock>>& blocks, const std::string& path) {
    // Declared before the stream so that it is destroyed after it; the stream may still flush from
    // this memory while closing.
    std::vector<char> buffer;
    utf8::ofstream out;
    if (!openBuffered(out, buffer, path) || !writeBlockStream(out, blocks))
        return false;
    // Closing flushes what is still buffered. Doing it here lets a failed last write, such as on a
    // full disk, show up in the result, which a destructor couldn't report.
    out.close();
    return static_cast<bool>(out);
}

// Produces an ordinary stream with one entry, so readBlock finds the block at position 0. A null
// block returns false, but by then the file has already been opened and emptied.
bool writeBlock(const std::shared_ptr<CameraBlock>& block, const std::string& path) {
    return writeBlocks({block}, path);
}

// The position is the block's index in the offset table, not a byte offset.
bool readBlock(const std::string& path, std::uint64_t position, CameraBlock& block) {
    utf8::ifstream in(path.c_str(), std::ios::binary);
    return in && readBlockRecordAt(in, position, block);
}

bool readBlocks(const std::string& path, std::vector<std::shared_ptr<CameraBlock>>& blocks) {
    utf8::ifstream in(path.c_str(), std::ios::binary);
    return in && readBlockStream(in, blocks);
}

}  // namespace network::jobs
