// ".e57" point export: one scan in data3D with Cartesian coordinates as scaled 32-bit integers in
// output coordinates and optional 8-bit colours, written by our own E57 layer: the 48-byte file
// header, 1024-byte physical pages each closed by its CRC-32C, one compressed-vector binary section
// of bit-packed data packets and the XML section last.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "document/products/points_files.h"
#include "formats/points/point_export_walk.h"

namespace e57_export {

constexpr uint32_t kPageSize = 1024;
constexpr uint32_t kPageLogical = 1020;
constexpr uint32_t kBlockRecords = 10240;
constexpr uint32_t kRecordBytes = 16;

// CRC-32C (Castagnoli) of the bytes, as the pages carry it.
uint32_t crc32c(const unsigned char* bytes, size_t size);
// A new random GUID in registry form {XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}, Y in 8..B.
std::string makeGuidText();

}  // namespace e57_export

// Capabilities 6 (binary, colours); colours on by default. The grid of the integers is chosen
// from the exact box of the exported points, so every point lies between the prototype's limits.
// The points reach the file in blocks of 10240 records; each block is one or more data packets of
// at most 64 KiB. The file replaces `path` only once complete: false, leaving `path` as it was,
// without a cloud (tie points: without points or tracks) or on a write error. A selection with no
// point gives a valid file of zero records whose limits and bounds are the offset.
class PointsWriterE57 : public PointsWriter {
public:
    PointsWriterE57();
    int capabilities() const override { return 6; }
    bool writeFile(const DenseCloud& cloud, const std::string& path, ProgressCallback* progress) override;
    bool writePointCloud(const PointCloud& cloud, const std::string& path,
                         ProgressCallback* progress) override;

    // (v - offset) / scale rounded half away from zero, limited to +-2147483647.
    std::array<int32_t, 3> quantize(const vector3d& output) const;
    // The point tests and, when the point passes, its 16-byte record (x, y, z, red, green, blue,
    // class) at `record`; false, writing nothing, otherwise.
    bool fillRecord(unsigned char* record, const ExportedPoint& point, bool regionActive,
                    bool clipActive) const;
    // The XML section for `recordCount` records of the binary section at physical `fileOffset`,
    // from the fields below.
    std::string createStructure(uint64_t recordCount, uint64_t fileOffset) const;

    // The grid and the output box of the last write.
    vector3d scale{0.001, 0.001, 0.001};
    vector3d offset{0, 0, 0};
    box3d bounds = box3d::empty();
};
