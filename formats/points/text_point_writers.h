// Text point exports, one point a line: XYZ (".txt"), the point-set format (text or binary
// records after a text header) and OBJ vertices without faces. Each file replaces `path` only
// once complete; a write returns false, leaving `path` as it was, without a cloud (tie points:
// without frame, points, or for XYZ and PTS tracks) or when the file cannot be written.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "document/products/points_files.h"
#include "formats/points/point_export_walk.h"

// "x y z[ r g b][ nx ny nz]" in fixed notation, positions with outputPositionDecimals(precision) digits
// and normals with `precision`. Capabilities 13 (text,
// colours, normals); normals off, colours on by default. No header.
class PointsWriterXYZ : public PointsWriter {
public:
    PointsWriterXYZ();
    int capabilities() const override { return 13; }
    bool writeFile(const DenseCloud& cloud, const std::string& path, ProgressCallback* progress) override;
    bool writePointCloud(const PointCloud& cloud, const std::string& path,
                         ProgressCallback* progress) override;

    void writePoint(const ExportedPoint& point, const vector3d& world, std::string& bytes) const;
};

// "[Expe/PointSet/Binary/0.2]" (or "Ascii") header with its properties and "nofpoints N", then
// records of float position, normal and uchar colour (12, 24, 15 or 27 bytes) or their text
// lines. Positions are rounded to single precision before the point tests and after toWorld.
// Capabilities 15; normals, colours and binary on by default.
class PointsWriterPTS : public PointsWriter {
public:
    PointsWriterPTS();
    int capabilities() const override { return 15; }
    bool writeFile(const DenseCloud& cloud, const std::string& path, ProgressCallback* progress) override;
    bool writePointCloud(const PointCloud& cloud, const std::string& path,
                         ProgressCallback* progress) override;

    void writeHeader(uint64_t count, std::ostream& out) const;
    void writePoint(const ExportedPoint& point, const vector3f& world, std::string& bytes) const;
};

// "v x y z" lines (outputPositionDecimals(precision) digits), each followed by "vn nx ny nz" with normals
// (`precision` digits). Capabilities 9 (text, normals);
// normals on by default. Tie points need no tracks.
class PointsWriterOBJ : public PointsWriter {
public:
    PointsWriterOBJ();
    int capabilities() const override { return 9; }
    bool writeFile(const DenseCloud& cloud, const std::string& path, ProgressCallback* progress) override;
    bool writePointCloud(const PointCloud& cloud, const std::string& path,
                         ProgressCallback* progress) override;

    void writePoint(const ExportedPoint& point, const vector3d& world, std::string& bytes) const;
};
