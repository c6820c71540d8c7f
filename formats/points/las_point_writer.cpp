/*
 * Writes dense clouds and tie points as LAS files whose header is written twice. Both entry points
 * wrap the writer in a LasHooks and hand it to the shared export walk, which calls back for the
 * header, the points and the closing step. The first header call picks the grid from the box of
 * the passing points and stores it in the writer; the records are then quantised on that grid.
 * Closing copies the integer extent from the tally and writes the real header over the first. Grid
 * and extent live in the writer, so one writer serves one export at a time.
 */
#include "formats/points/las_point_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "document/products/dense_cloud.h"
#include "document/tie_points/point_cloud.h"

namespace las_point_export {

using point_export::Tally;

constexpr uint32_t kHeaderSize = 227;
constexpr uint32_t kRecordHeaderSize = 54;
const char kSoftware[] = "Velmoro Lumakorde";

// Appends the value's bytes in the machine's own order, so the little-endian LAS fields rely on a
// little-endian host. Callers name T where the width matters: a plain 26 would be deduced as int
// and take four bytes instead of two.
template <class T>
void put(std::string& bytes, T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

// Cuts or zero-pads to exactly `field` bytes. A text that fills the field gets no terminating
// zero; "LASF_Projection" in 16 bytes gets one.
void putText(std::string& bytes, const char* text, size_t field) {
    std::string padded(text, std::min(field, std::strlen(text)));
    padded.resize(field, '\0');
    bytes += padded;
}

// One variable-length record: its 54-byte header and the data.
void putRecord(std::string& bytes, uint16_t id, const std::string& data) {
    put<uint16_t>(bytes, 0);
    putText(bytes, "LASF_Projection", 16);
    put<uint16_t>(bytes, id);
    put<uint16_t>(bytes, static_cast<uint16_t>(data.size() & 0xFFFF));
    // An empty description completes the record header: 2 + 16 + 2 + 2 + 32 = 54 bytes.
    bytes.append(32, '\0');
    bytes += data;
}

// The key records: from the output system's GeoTIFF keys when it is geographic or projected,
// else the fixed directory of a local system.
std::string keyRecords(const WorldTransform& transform, uint32_t& recordCount) {
    std::vector<uint16_t> keys;
    std::vector<double> doubles;
    std::string ascii;
    const CoordinateSystem& crs = transform.crs();
    if (!(transform.isProjected() && (crs.isGeographic() || crs.isProjected()) &&
          crs.toGeoTiffKeys(keys, doubles, ascii) && !keys.empty())) {
        keys = {1, 1, 0, 4, 1024, 0, 1, 0, 1025, 0, 1, 1, 2048, 0, 1, 0, 2054, 0, 1, 9001};
        // A failed key conversion may have left values here, which would otherwise go out as
        // records the fixed directory does not refer to.
        doubles.clear();
        ascii.clear();
    }
    std::string records;
    std::string data;
    for (uint16_t key : keys)
        put(data, key);
    putRecord(records, 34735, data);
    recordCount = 1;
    if (!doubles.empty()) {
        data.clear();
        for (double value : doubles)
            put(data, value);
        putRecord(records, 34736, data);
        ++recordCount;
    }
    if (!ascii.empty()) {
        putRecord(records, 34737, ascii);
        ++recordCount;
    }
    return records;
}

class LasHooks : public point_export::Hooks {
public:
    LasHooks(PointsWriterLAS& las, double resolution) : Hooks(las), las(las), resolution(resolution) {}
    bool usesNormals() const override { return false; }
    bool needsFrame() const override { return false; }
    // The grid is chosen from the exact box of the exported points.
    bool countsPoints() const override { return true; }

    // Runs before any point: writePoint needs the grid set here. The header goes out with count 0
    // to reserve its space.
    void writeHeader(const Tally& prePass, std::ostream& out) override {
        const ScaleAndOffset grid = chooseScaleAndOffset(prePass.box, resolution, las.worldTransform);
        las.scale = grid.scale;
        las.offset = grid.offset;
        for (int i = 0; i < 3; ++i) {
            las.minimum[i] = 2147483647;
            las.maximum[i] = -2147483647;
        }
        // Taken before the first header byte, because close seeks back to it.
        start = out.tellp();
        las.writeHeader(0, out);
    }
    bool writePoint(const ExportedPoint& point, std::string& bytes, Tally& tally) const override {
        vector3d world;
        if (!passes(point, world))
            return false;
        las.writePoint(point, world, bytes, tally);
        ++tally.count;
        return true;
    }
    // The second header has the length of the first, since the key records depend only on the
    // output system; it therefore ends just where the points begin. Changing worldTransform or
    // exportColors during a write would break this.
    bool close(const Tally& written, std::ostream& out) override {
        for (int i = 0; i < 3; ++i) {
            las.minimum[i] = written.minimum[i];
            las.maximum[i] = written.maximum[i];
        }
        // The stream could not tell its position, so the header cannot be completed and the export
        // fails.
        if (start == std::streampos(-1))
            return false;
        out.seekp(start);
        las.writeHeader(written.count, out);
        out.seekp(0, std::ios::end);
        return !out.fail() && !out.bad();
    }

    PointsWriterLAS& las;
    const double resolution;
    std::streampos start = -1;
};

}  // namespace las_point_export

PointsWriterLAS::PointsWriterLAS() {
    exportColors = true;
}

void PointsWriterLAS::writeHeader(uint64_t count, std::ostream& out) const {
    using las_point_export::put;
    uint32_t recordCount = 0;
    const std::string records = las_point_export::keyRecords(worldTransform, recordCount);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const uint32_t points = static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFFFu));

    // Order and width of these fields fix the offsets readers use: 131 bytes up to the scale, then
    // 24 for scale, 24 for offset and 48 for the extent, 227 in all.
    std::string header;
    header += "LASF";
    put<uint16_t>(header, 1);  // file source
    put<uint16_t>(header, 0);  // global encoding
    header.append(16, '\0');   // project GUID
    header += '\1';
    header += '\2';
    las_point_export::putText(header, las_point_export::kSoftware, 32);
    las_point_export::putText(header, las_point_export::kSoftware, 32);
    // tm_yday counts from 0 and the field from 1, so 1 January is stored as 1.
    put<uint16_t>(header, static_cast<uint16_t>(utc.tm_yday + 1));
    put<uint16_t>(header, static_cast<uint16_t>(utc.tm_year + 1900));
    put<uint16_t>(header, las_point_export::kHeaderSize);
    put<uint32_t>(header, las_point_export::kHeaderSize + static_cast<uint32_t>(records.size()));
    put<uint32_t>(header, recordCount);
    header += static_cast<char>(exportColors ? 2 : 0);
    put<uint16_t>(header, exportColors ? 26 : 20);
    put<uint32_t>(header, points);
    // The count for first returns equals the total because each record is marked return 1 of 1;
    // the four other return counts stay 0.
    put<uint32_t>(header, points);
    for (int i = 0; i < 4; ++i)
        put<uint32_t>(header, 0);
    for (int i = 0; i < 3; ++i)
        put<double>(header, scale[i]);
    for (int i = 0; i < 3; ++i)
        put<double>(header, offset[i]);
    for (int i = 0; i < 3; ++i) {
        // Without points the integer extent holds its start values: the fields say 0.
        put<double>(header, count ? maximum[i] * scale[i] + offset[i] : 0.0);
        put<double>(header, count ? minimum[i] * scale[i] + offset[i] : 0.0);
    }
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(records.data(), static_cast<std::streamsize>(records.size()));
}

void PointsWriterLAS::writePoint(const ExportedPoint& point, const vector3d& world, std::string& bytes,
                                 point_export::Tally& tally) const {
    using las_point_export::put;
    int32_t xyz[3];
    for (int i = 0; i < 3; ++i) {
        // Adding 0.5 before the truncating cast rounds to the nearest step: offset 100, scale
        // 0.001 and world 100.0126 give 13.1, stored as 13 and read back as 100.013.
        double v = (world[i] - offset[i]) * (1.0 / scale[i]) + 0.5;
        if (!(v >= 0))
            v = 0;  // below the grid, or not a number
        // The limits must come before the cast, which is undefined for values outside int32_t.
        if (v > 2147483647.0)
            v = 2147483647.0;
        xyz[i] = static_cast<int32_t>(v);
        // The extent takes the stored integers, not the exact positions, so the header agrees with
        // the records.
        tally.minimum[i] = std::min(tally.minimum[i], xyz[i]);
        tally.maximum[i] = std::max(tally.maximum[i], xyz[i]);
    }
    const double k = (point.green * 0.59 + point.red * 0.3) + point.blue * 0.11;
    // Truncates to a byte, then times 257 spreads 0..255 over 0..65535. Colour (10, 20, 30) gives
    // 18.1, so 18 * 257 = 4626.
    const uint16_t intensity = static_cast<uint16_t>((static_cast<unsigned>(k) % 256) * 257);
    char record[26];
    std::memcpy(record, xyz, 12);
    std::memcpy(record + 12, &intensity, 2);
    record[14] = 0x49;  // return 1 of 1, scan direction flag
    record[15] = static_cast<char>(point.classCode);
    record[16] = 0;
    record[17] = 0;
    const uint16_t source = 1;
    std::memcpy(record + 18, &source, 2);
    if (exportColors) {
        const uint16_t rgb[3] = {static_cast<uint16_t>(point.red * 257),
                                 static_cast<uint16_t>(point.green * 257),
                                 static_cast<uint16_t>(point.blue * 257)};
        std::memcpy(record + 20, rgb, 6);
    }
    // Without colours the last six bytes of the buffer are unset and must stay out of the file.
    bytes.append(record, exportColors ? 26 : 20);
}

bool PointsWriterLAS::writeFile(const DenseCloud& cloud, const std::string& path,
                                ProgressCallback* progress) {
    const vector3d cell = cloud.cellSize();
    las_point_export::LasHooks hooks(*this, std::min(cell.x, std::min(cell.y, cell.z)));
    return point_export::writeDenseFile(cloud, hooks, path, progress);
}

bool PointsWriterLAS::writePointCloud(const PointCloud& cloud, const std::string& path,
                                      ProgressCallback* progress) {
    las_point_export::LasHooks hooks(*this, 0.25 * estimateSparseSpacing(cloud));
    return point_export::writeSparseFile(cloud, hooks, path, progress);
}
